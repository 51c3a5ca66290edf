#pragma once
// Drives screens without a window: an ImGui context with the program's fonts and style and no
// renderer, a widget probe that records every interactive item, a captured clipboard, and input
// set by hand. For test builds (TOLVANE_WIDGET_PROBE); link tolvane_ui_harness.
//
//   ui_test::Harness ui;
//   auto app = fixture.make();
//   ui.run_app(*app);                          // one whole program frame: housekeeping, poll_jobs,
//                                              // tab bar, central panel, toast
//   ASSERT_TRUE(ui.click_app(*app, "Logs"));   // press and release at the item's centre
//   EXPECT_EQ(app->views.active_tab, MainTab::Logs);
//
//   ui.run([&] { ui::input_text("##name", text); });     // any draw function, inside a window
//   ui.click("##name" ...) / ui.type("abc") / ui.key(ui_test::kKeyC, {.alt = true})
//
// Items are found by the label a user reads (ProbeItem::label): "Save" for "Save##form", "name"
// for "##name". Only items drawn in the last frame are found.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "state/app.h"
#include "ui/widget_probe.h"

namespace tolvane::ui_test {

// Key codes as the window layer reports them (GLFW's).
inline constexpr int kKeyA = 'A', kKeyC = 'C', kKeyV = 'V', kKeyX = 'X', kKeyY = 'Y', kKeyZ = 'Z';
inline constexpr int kKeyEnter = 257, kKeyEscape = 256, kKeyTab = 258, kKeyBackspace = 259, kKeyDelete = 261;
inline constexpr int kKeyRight = 262, kKeyLeft = 263, kKeyDown = 264, kKeyUp = 265, kKeyHome = 268, kKeyEnd = 269;

struct Mods {
    bool ctrl = false, shift = false, alt = false, super = false;
};

class Harness {
public:
    explicit Harness(ImVec2 display = ImVec2(1280, 800));
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Frames of `draw`, inside a full-window ImGui window (run) or as is (run_raw, for code that
    // makes its own windows). The toolkit's default style; run_app uses the program's.
    void run(const std::function<void()>& draw, int frames = 1);
    void run_raw(const std::function<void()>& draw, int frames = 1);
    // Frames of the whole program (ui::update_app) over `app`.
    void run_app(App& app, int frames = 1, bool close_requested = false);

    // The items of the last frame.
    const std::vector<ui::ProbeItem>& items() const;
    const ui::ProbeItem* find(std::string_view label) const;
    // The first item of the last frame recorded under that name (after "##", or a named text).
    const ui::ProbeItem* find_named(std::string_view name) const;

    // Moves the mouse to the item's centre, presses the left button for one frame of `draw`,
    // releases it in the next, then runs one more. False (and no click) when the last frame did
    // not draw the item.
    bool click(std::string_view label, const std::function<void()>& draw);
    bool click_app(App& app, std::string_view label);
    void move_mouse(ImVec2 pos) { m_io->MousePos = pos; }

    // Input for the next frame: typed text, or one key pressed with modifiers (released in the
    // frame after). Run frames to let widgets see them.
    void type(std::string_view text);
    void key_down(int key, Mods mods = {});
    void key_up(int key);

    ImGuiIO& io() { return *m_io; }
    std::string clipboard;
    std::uint64_t frame_number() const { return m_frame; }

private:
    void frame(const std::function<void()>& draw, bool wrap);

    ImGuiContext* m_context = nullptr;
    ImGuiIO* m_io = nullptr;
    ui::WidgetProbe m_probe;
    std::uint64_t m_frame = 0;
};

}  // namespace tolvane::ui_test
