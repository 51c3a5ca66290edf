// The window's input queue: each frame gets every transition in order, no key or button changes
// twice in one frame, a click is seen where it happened, and typing after a click waits for what
// the click opened.
#include "ui/window/input_queue.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/ui/harness.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

constexpr int kCtrl = 341, kAlt = 342, kC = 'C', kV = 'V', kA = 'A', kB = 'B', kX = 'X', kDown = 264;
constexpr int kEnter = 257, kTab = 258, kBackspace = 259;
constexpr int C = kModCtrl;

std::string key_name(int code) {
    switch (code) {
        case kCtrl:
            return "ctrl";
        case kAlt:
            return "alt";
        case kDown:
            return "down";
        case kEnter:
            return "enter";
        case kTab:
            return "tab";
        case kBackspace:
            return "bs";
        default:
            return std::string(1, char(code));
    }
}

// A frame written compactly: "+C" key C pressed, "-C" released, "'a" typed, "B+"/"B-" left button,
// "@x,y" pointer, "~dy" wheel, "^ctrl"/"^none" the modifiers held from now on, "none" nothing.
std::string describe(const FrameInput& f, const std::optional<MousePosition>& before,
                     const std::array<bool, kInputMouseButtons>& buttons_before, int mods_before) {
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    if (f.mouse != before && f.mouse)
        add("@" + std::to_string(int(f.mouse->x)) + "," + std::to_string(int(f.mouse->y)));
    if (f.buttons[0] != buttons_before[0]) add(f.buttons[0] ? "B+" : "B-");
    for (const auto& k : f.keys) add((k.down ? "+" : "-") + key_name(k.code));
    for (unsigned c : f.characters) add("'" + std::string(1, char(c)));
    if (f.wheel_y != 0) add("~" + std::to_string(int(f.wheel_y)));
    if (f.mods != mods_before) add(f.mods == kModCtrl ? "^ctrl" : f.mods == 0 ? "^none" : "^" + std::to_string(f.mods));
    return out.empty() ? "none" : out;
}

std::vector<std::string> frames_of(const std::vector<InputEvent>& events, int frames) {
    InputQueue queue;
    for (const InputEvent& e : events) queue.push(e);
    std::vector<std::string> out;
    std::optional<MousePosition> mouse;
    std::array<bool, kInputMouseButtons> buttons{};
    int mods = 0;
    for (int i = 0; i < frames; ++i) {
        FrameInput f = queue.take_frame();
        out.push_back(describe(f, mouse, buttons, mods));
        mouse = f.mouse;
        buttons = f.buttons;
        mods = f.mods;
    }
    EXPECT_TRUE(queue.empty());
    return out;
}

using E = InputEvent;

TEST(InputQueueTest, EachFrameGetsItsShareInOrder) {
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        // What `xdotool key ctrl+c` sends between two frames: the copy must see Ctrl and C down.
        {"a chord pressed and released at once",
         {E::key(kCtrl, true, C), E::key(kC, true, C), E::key(kC, false, C), E::key(kCtrl, false, 0)},
         {"+ctrl +C ^ctrl", "-C -ctrl ^none", "none"}},
        // The modifier let go as the key goes down (keys that arrive a few at a time): the key is
        // seen with Ctrl held.
        {"a modifier that changes after a key went down",
         {E::key(kCtrl, true, C), E::key(kC, true, C), E::key(kCtrl, false, 0), E::key(kC, false, 0)},
         {"+ctrl +C ^ctrl", "-ctrl -C ^none", "none"}},
        {"a key pressed before its modifier",
         {E::key(kC, true, 0), E::key(kCtrl, true, C), E::key(kC, false, C)},
         {"+C", "+ctrl -C ^ctrl", "none"}},
        // The window layer drops a modifier pressed twice within a millisecond; the key's own
        // modifier state still says Ctrl.
        {"a chord whose Ctrl key was never reported",
         {E::key(kV, true, C), E::key(kV, false, C), E::key(kDown, true, 0)},
         {"+V ^ctrl", "-V +down ^none", "none"}},
        {"one key struck twice",
         {E::key(kDown, true), E::key(kDown, false), E::key(kDown, true), E::key(kDown, false)},
         {"+down", "-down", "+down", "-down", "none"}},
        {"typed letters keep their keys' order",
         {E::key(kA, true), E::text('a'), E::key(kA, false), E::key(kB, true), E::text('b'), E::key(kB, false)},
         {"+A 'a", "-A +B 'b", "-B", "none"}},
        // The press is seen where it happened, the move after it in the next frame.
        {"a click and a move",
         {E::cursor(10, 20), E::button(0, true), E::button(0, false), E::cursor(50, 60)},
         {"@10,20 B+", "B-", "@50,60", "none"}},
        {"keys typed after a click wait three frames",
         {E::cursor(5, 5), E::button(0, true), E::button(0, false), E::key(kA, true), E::text('a'), E::key(kA, false)},
         {"@5,5 B+", "B-", "none", "none", "none", "+A 'a", "-A"}},
        // Text fields take a frame's characters before its keys: a key pressed before a character
        // (or after one) is handed over in a frame of its own.
        {"a letter typed while Backspace is held",
         {E::key(kBackspace, true), E::key(kA, true), E::text('a'), E::key(kA, false), E::key(kBackspace, false)},
         {"+bs +A", "-A -bs 'a", "none"}},
        {"a character with no key of its own after Enter",
         {E::key(kEnter, true), E::text('x'), E::key(kEnter, false)},
         {"+enter", "-enter 'x", "none"}},
        {"Tab after a letter",
         {E::key(kA, true), E::text('a'), E::key(kTab, true), E::key(kTab, false), E::key(kA, false)},
         {"+A 'a", "+tab", "none", "-tab -A", "none"}},
        // Held with Ctrl, the letter would be ignored by the field.
        {"Ctrl after a letter",
         {E::text('x'), E::key(kCtrl, true, C), E::key(kC, true, C)},
         {"'x", "+ctrl +C ^ctrl", "none"}},
        // The Alt chord and its letter stay together, so that the keyboard fix-up drops the letter.
        {"an Alt chord with the letter it typed",
         {E::key(kAlt, true, kModAlt), E::key(kA, true, kModAlt), E::text('a'), E::key(kA, false, kModAlt)},
         {"+alt +A 'a ^4", "-A", "none"}},
        {"a press that changes nothing ends no frame", {E::button(0, false), E::key(kA, true)}, {"+A", "none"}},
        {"wheel turns add up", {E::scroll(0, 1), E::scroll(0, 2), E::key(kA, true)}, {"+A ~3", "none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(frames_of(c.events, static_cast<int>(c.frames.size())), c.frames);
    }
}

TEST(InputQueueTest, TheButtonsAndPointerLastUntilTheyChange) {
    InputQueue queue;
    queue.set_mouse(MousePosition{3, 4});
    EXPECT_EQ(queue.take_frame().mouse, (MousePosition{3, 4}));
    queue.push(E::button(0, true));
    queue.push(E::left());  // dragged out of the window: still followed
    queue.push(E::cursor(-5, 7));
    EXPECT_TRUE(queue.take_frame().buttons[0]);
    FrameInput dragging = queue.take_frame();
    EXPECT_TRUE(dragging.buttons[0]);
    EXPECT_EQ(dragging.mouse, (MousePosition{-5, 7}));
    queue.push(E::button(0, false));
    queue.push(E::left());
    EXPECT_FALSE(queue.take_frame().buttons[0]);
    EXPECT_FALSE(queue.take_frame().mouse.has_value());
    queue.push(E::focus(false));
    EXPECT_EQ(queue.take_frame().focus, std::optional<bool>(false));
    EXPECT_FALSE(queue.take_frame().focus.has_value());
}

// Any burst of key strokes and Ctrl chords, however packed between frames: a frame that asks
// "pressed now?" (down now, up in the frame before) sees every stroke, in order, with Ctrl held
// exactly for the chords.
TEST(InputQueueTest, EveryStrokeOfABurstIsSeenAsAPressWithItsModifier) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::vector<int> keys = {kA, kB, kC, kDown};
    for (int round = 0; round < 200; ++round) {
        std::vector<InputEvent> events;
        std::vector<std::pair<int, bool>> sent;
        const int strokes = 1 + static_cast<int>(random() % 40);
        for (int s = 0; s < strokes; ++s) {
            const int key = keys[random() % keys.size()];
            const bool chord = random() % 2 == 0;
            // Now and then the Ctrl key's own events never come (see above).
            const bool ctrl_reported = random() % 4 != 0;
            const int mods = chord ? C : 0;
            sent.emplace_back(key, chord);
            if (chord && ctrl_reported) events.push_back(E::key(kCtrl, true, C));
            events.push_back(E::key(key, true, mods));
            if (!chord && random() % 4 == 0) events.push_back(E::text('x'));
            const bool ctrl_first = chord && random() % 2 == 0;
            if (ctrl_first && ctrl_reported) events.push_back(E::key(kCtrl, false, 0));
            events.push_back(E::key(key, false, ctrl_first ? 0 : mods));
            if (chord && !ctrl_first && ctrl_reported) events.push_back(E::key(kCtrl, false, 0));
        }
        // The events arrive a few at a time between frames.
        InputQueue queue;
        std::map<int, bool> down;
        std::vector<std::pair<int, bool>> seen;
        std::size_t next = 0;
        for (int frame = 0; frame < 20 * strokes + 20 && (next < events.size() || !queue.empty()); ++frame) {
            for (int n = static_cast<int>(random() % 4); n > 0 && next < events.size(); --n) queue.push(events[next++]);
            const std::map<int, bool> before = down;
            const FrameInput f = queue.take_frame();
            for (const auto& k : f.keys) down[k.code] = k.down;
            for (const auto& k : f.keys) {
                const auto was = before.find(k.code);
                if (k.code != kCtrl && k.down && (was == before.end() || !was->second))
                    seen.emplace_back(k.code, (f.mods & kModCtrl) != 0);
            }
        }
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(seen, sent);
    }
}

// Keys and characters typed between two frames reach two text fields through the queue, a frame
// at a time as the window hands them over: each acts in the order it was typed.
TEST(InputQueueTest, TextFieldsActInTheOrderTyped) {
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::string first, second;  // the fields afterwards; the first held "xy", its cursor at the end
    };
    const std::vector<Case> cases = {
        {"Backspace then a",
         {E::key(kBackspace, true), E::key(kA, true), E::text('a'), E::key(kA, false), E::key(kBackspace, false)},
         "xa",
         ""},
        {"Enter then x",
         {E::key(kEnter, true), E::key(kX, true), E::text('x'), E::key(kX, false), E::key(kEnter, false)},
         "xy",
         ""},
        {"Tab then a",
         {E::key(kTab, true), E::key(kA, true), E::text('a'), E::key(kA, false), E::key(kTab, false)},
         "xy",
         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui_test::Harness ui;
        std::string first = "xy", second;
        const auto draw = [&] {
            input_text("##first", first);
            input_text("##second", second);
        };
        ui.run(draw);
        ASSERT_TRUE(ui.click("first", draw));
        ui.run(draw, 3);
        InputQueue queue;
        for (const InputEvent& e : c.events) queue.push(e);
        for (int frame = 0; frame < 8; ++frame) {
            // What the window does with each frame's share.
            const FrameInput f = queue.take_frame();
            ImGuiIO& io = ui.io();
            for (const auto& k : f.keys) io.KeysDown[k.code] = k.down;
            io.KeyCtrl = (f.mods & kModCtrl) != 0;
            io.KeyShift = (f.mods & kModShift) != 0;
            io.KeyAlt = (f.mods & kModAlt) != 0;
            for (unsigned ch : f.characters) io.AddInputCharacter(ch);
            ui.run(draw);
        }
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

}  // namespace
}  // namespace tolvane::ui
