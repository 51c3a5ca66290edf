// The window's input queue: each frame gets every transition in order, no key or button changes
// twice in one frame, a click is seen where it happened, and typing after a click waits for what
// the click opened.
#include "ui/input_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace tolvane::ui {
namespace {

constexpr int kCtrl = 341, kC = 'C', kA = 'A', kB = 'B', kDown = 264;

// A frame written compactly: "+C" key C pressed, "-C" released, "'a" typed, "B+"/"B-" left button,
// "@x,y" pointer, "~dy" wheel, "none" nothing.
std::string describe(const FrameInput& f, const std::optional<MousePosition>& before,
                     const std::array<bool, kInputMouseButtons>& buttons_before) {
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    if (f.mouse != before && f.mouse) add("@" + std::to_string(int(f.mouse->x)) + "," + std::to_string(int(f.mouse->y)));
    if (f.buttons[0] != buttons_before[0]) add(f.buttons[0] ? "B+" : "B-");
    for (const auto& k : f.keys) add((k.down ? "+" : "-") + (k.code == kCtrl ? std::string("ctrl") : k.code == kDown ? std::string("down") : std::string(1, char(k.code))));
    for (unsigned c : f.characters) add("'" + std::string(1, char(c)));
    if (f.wheel_y != 0) add("~" + std::to_string(int(f.wheel_y)));
    return out.empty() ? "none" : out;
}

std::vector<std::string> frames_of(const std::vector<InputEvent>& events, int frames) {
    InputQueue queue;
    for (const InputEvent& e : events) queue.push(e);
    std::vector<std::string> out;
    std::optional<MousePosition> mouse;
    std::array<bool, kInputMouseButtons> buttons{};
    for (int i = 0; i < frames; ++i) {
        FrameInput f = queue.take_frame();
        out.push_back(describe(f, mouse, buttons));
        mouse = f.mouse;
        buttons = f.buttons;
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
         {E::key(kCtrl, true), E::key(kC, true), E::key(kC, false), E::key(kCtrl, false)},
         {"+ctrl +C", "-C -ctrl", "none"}},
        {"one key struck twice", {E::key(kDown, true), E::key(kDown, false), E::key(kDown, true), E::key(kDown, false)},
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

// Any burst of key strokes, however packed between frames: a frame that asks "pressed now?" (down
// now, up in the frame before) sees every stroke, in order.
TEST(InputQueueTest, EveryStrokeOfABurstIsSeenAsAPress) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::vector<int> keys = {kA, kB, kC, kDown, kCtrl};
    for (int round = 0; round < 50; ++round) {
        InputQueue queue;
        std::vector<int> sent;
        const int strokes = 1 + static_cast<int>(random() % 40);
        for (int s = 0; s < strokes; ++s) {
            const int key = keys[random() % keys.size()];
            sent.push_back(key);
            queue.push(E::key(key, true));
            if (random() % 4 == 0) queue.push(E::text('x'));
            queue.push(E::key(key, false));
        }
        std::map<int, bool> down;
        std::vector<int> seen;
        for (int frame = 0; frame < 4 * strokes + 4 && !queue.empty(); ++frame) {
            const std::map<int, bool> before = down;
            for (const auto& k : queue.take_frame().keys) {
                down[k.code] = k.down;
                const auto was = before.find(k.code);
                if (k.down && (was == before.end() || !was->second)) seen.push_back(k.code);
            }
        }
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(seen, sent);
    }
}

}  // namespace
}  // namespace tolvane::ui
