#pragma once
// The window's input events in the order they came, handed to the toolkit a frame at a time so
// that no transition is lost. Dear ImGui 1.86 only sees the state of each key and button at the
// start of a frame: a key pressed and released between two frames (a keyboard tool, a remote
// desktop, a fast typist) would never be seen as pressed. Here each key and button changes at
// most once per frame, and the loop draws on while events wait.
//
// Plain logic without a window: the window layer fills it from its callbacks and applies each
// FrameInput to the toolkit.
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace tolvane::ui {

inline constexpr int kInputMouseButtons = 5;
// Modifier flags of a key event: the modifiers held once the event is applied.
inline constexpr int kModCtrl = 1, kModShift = 2, kModAlt = 4, kModSuper = 8;
// Frames that keys and characters typed after a click wait, so that what the click opened (a
// field, a dialog) has taken the keyboard before they arrive.
inline constexpr int kKeyboardWaitAfterClick = 3;

struct InputEvent {
    enum class Kind { Key, Char, MouseButton, CursorPos, CursorLeft, Scroll, Focus };
    Kind kind = Kind::Key;
    int code = 0;            // Key: the key code; MouseButton: the button (0 = left)
    bool down = false;       // Key, MouseButton: pressed; Focus: gained
    unsigned character = 0;  // Char
    double x = 0, y = 0;     // CursorPos: position; Scroll: offsets
    // Key: the modifiers held, as the window system reports them with the key. Taken from here
    // rather than from the modifier keys' own events, which the window layer drops when one is
    // pressed twice within a millisecond (a keyboard tool's chords).
    int mods = 0;

    static InputEvent key(int code, bool down, int mods = 0) { return {Kind::Key, code, down, 0, 0, 0, mods}; }
    static InputEvent text(unsigned c) { return {Kind::Char, 0, false, c, 0, 0}; }
    static InputEvent button(int b, bool down) { return {Kind::MouseButton, b, down, 0, 0, 0}; }
    static InputEvent cursor(double x, double y) { return {Kind::CursorPos, 0, false, 0, x, y}; }
    static InputEvent left() { return {Kind::CursorLeft, 0, false, 0, 0, 0}; }
    static InputEvent scroll(double dx, double dy) { return {Kind::Scroll, 0, false, 0, dx, dy}; }
    static InputEvent focus(bool gained) { return {Kind::Focus, 0, gained, 0, 0, 0}; }
};

struct MousePosition {
    double x = 0, y = 0;
    bool operator==(const MousePosition&) const = default;
};

// What one frame is told.
struct FrameInput {
    struct KeyChange {
        int code = 0;
        bool down = false;
        bool operator==(const KeyChange&) const = default;
    };
    std::vector<KeyChange> keys;       // in order; each key at most once
    std::vector<unsigned> characters;  // typed text, in order
    // The buttons held and the pointer's place during the frame (none: outside the window).
    std::array<bool, kInputMouseButtons> buttons{};
    std::optional<MousePosition> mouse;
    double wheel_x = 0, wheel_y = 0;
    std::optional<bool> focus;  // the window gained (true) or lost (false) the keyboard
    int mods = 0;               // the modifiers held during the frame (kMod* flags)
};

class InputQueue {
public:
    void push(const InputEvent& event) { m_events.push_back(event); }
    bool empty() const { return m_events.empty(); }
    std::size_t size() const { return m_events.size(); }
    // The pointer's place before any event told it (the window opened under it).
    void set_mouse(std::optional<MousePosition> at) { m_mouse = at; }

    // Takes the events for the next frame, in order, stopping before the first that would change
    // a key or button a second time, before a key event whose modifiers differ from those of a
    // key pressed earlier in the frame (each key is seen with the modifiers held when it was
    // pressed), after a button's change (the click is seen where it happened, and what follows
    // sees its effect), and before keys and characters while they wait after a click.
    // The toolkit's text fields take a frame's characters before its keys, so a frame also ends
    // before a character that follows a key press (Backspace then "a") and before a key press
    // that follows characters; only a character key's own press stays with the character it
    // typed. After Tab, keys and characters wait a frame for the next field to take the keyboard.
    // Keeps the button and pointer state between frames.
    FrameInput take_frame();

private:
    std::deque<InputEvent> m_events;
    std::array<bool, kInputMouseButtons> m_buttons{};
    std::optional<MousePosition> m_mouse;
    int m_mods = 0;
    int m_keyboard_wait = 0;
};

}  // namespace tolvane::ui
