#include "ui/window/input_queue.h"

#include <algorithm>

namespace tolvane::ui {
namespace {

// GLFW's key codes: the keys that type text lie below 256, with the keypad's digits and signs
// (its Enter excepted); the modifier keys are 340 to 347.
bool types_text(int code) { return (code >= 32 && code < 256) || (code >= 320 && code <= 334) || code == 336; }
bool is_modifier(int code) { return code >= 340 && code <= 347; }
constexpr int kTabKey = 258;

}  // namespace

FrameInput InputQueue::take_frame() {
    FrameInput frame;
    const bool keyboard_waits = m_keyboard_wait > 0;
    if (m_keyboard_wait > 0) --m_keyboard_wait;
    auto key_changed = [&](int code) {
        return std::any_of(frame.keys.begin(), frame.keys.end(),
                           [code](const FrameInput::KeyChange& k) { return k.code == code; });
    };
    bool key_pressed = false;      // a key went down in this frame
    int acting_presses = 0;        // presses of keys other than modifiers in this frame
    bool typing_key_last = false;  // the last key event pressed a key that types, and no character followed it
    bool typed = false;            // characters came in this frame
    // The state the frame ends with goes with it.
    auto finish = [&] {
        frame.buttons = m_buttons;
        frame.mouse = m_mouse;
        frame.mods = m_mods;
        return frame;
    };
    while (!m_events.empty()) {
        const InputEvent& e = m_events.front();
        bool ends_frame = false;
        switch (e.kind) {
            case InputEvent::Kind::Key:
                if (keyboard_waits || key_changed(e.code)) return finish();
                if (key_pressed && e.mods != m_mods) return finish();
                if (e.down && typed) return finish();
                frame.keys.push_back({e.code, e.down});
                m_mods = e.mods;
                key_pressed = key_pressed || e.down;
                // The next field takes the keyboard a frame after Tab: what follows waits for it.
                if (e.down && e.code == kTabKey) m_keyboard_wait = std::max(m_keyboard_wait, 1);
                if (!is_modifier(e.code)) {
                    if (e.down && e.code >= 0) ++acting_presses;
                    typing_key_last = e.down && types_text(e.code);
                }
                break;
            case InputEvent::Kind::Char:
                if (keyboard_waits) return finish();
                // Only the press of the key that typed it may come before a character.
                if (acting_presses > 1 || (acting_presses == 1 && !typing_key_last)) return finish();
                frame.characters.push_back(e.character);
                typed = true;
                typing_key_last = false;
                break;
            case InputEvent::Kind::MouseButton:
                if (e.code >= 0 && e.code < kInputMouseButtons) {
                    if (m_buttons[static_cast<std::size_t>(e.code)] == e.down) break;  // no change
                    m_buttons[static_cast<std::size_t>(e.code)] = e.down;
                    if (!e.down) m_keyboard_wait = kKeyboardWaitAfterClick;
                    ends_frame = true;
                }
                break;
            case InputEvent::Kind::CursorPos:
                m_mouse = MousePosition{e.x, e.y};
                break;
            case InputEvent::Kind::CursorLeft:
                // A drag that leaves the window goes on following the pointer.
                if (std::none_of(m_buttons.begin(), m_buttons.end(), [](bool b) { return b; })) m_mouse.reset();
                break;
            case InputEvent::Kind::Scroll:
                frame.wheel_x += e.x;
                frame.wheel_y += e.y;
                break;
            case InputEvent::Kind::Focus:
                frame.focus = e.down;
                if (!e.down) m_mods = 0;  // keys let go elsewhere are not reported
                break;
        }
        m_events.pop_front();
        if (ends_frame) break;
    }
    return finish();
}

}  // namespace tolvane::ui
