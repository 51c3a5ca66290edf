// The widget layer as tests drive it: every item recorded under the label a user reads, clicks
// and typing reaching the widgets, and the Alt clipboard shortcuts in text fields.
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/ui/harness.h"
#include "ui/window/keyboard.h"
#include "util/utf8.h"

namespace tolvane::ui {
namespace {

using ui_test::Harness;

TEST(ProbeLabel, TheTextBeforeHashesElseTheNameAfterThem) {
    struct Case {
        const char* label;
        const char* shown;
    } cases[] = {
        {"Save", "Save"}, {"Save##form", "Save"},      {"Update###save", "Update"},
        {"##url", "url"}, {"###password", "password"}, {"", ""},
        {"a#b", "a#b"},  // one hash is text
    };
    for (const auto& c : cases) EXPECT_EQ(probe_label(c.label), c.shown) << c.label;
}

TEST(ProbeName, WhatFollowsTheHashesElseEmpty) {
    struct Case {
        const char* label;
        const char* name;
    } cases[] = {
        {"Save", ""}, {"Save##form", "form"}, {"Update###save", "save"}, {"##url", "url"}, {"", ""}, {"a#b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_name(c.label), c.name) << c.label;
}

TEST(WidgetLayer, NamedTextsAreRecordedAsShownUnderTheirName) {
    Harness ui;
    ui.run([] {
        button("Open##task T1 open");
        named_text("grid.footer", "12 rows");
        invisible_button("##tab_logs", ImVec2(110, 28), "Journaux");
    });
    const ProbeItem* footer = ui.find_named("grid.footer");
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->label, "12 rows");
    EXPECT_EQ(footer->id, 0u);
    EXPECT_GT(footer->w, 0);
    const ProbeItem* open = ui.find_named("task T1 open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->label, "Open");
    EXPECT_NE(open->id, 0u);
    // A painted tab: what the user reads, under a name that no language changes.
    const ProbeItem* tab = ui.find_named("tab_logs");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->label, "Journaux");
}

TEST(DrawnText, LongTextsAreCutAtACharacterWithAnEllipsis) {
    const std::string ellipsis = "\xe2\x80\xa6";
    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;  // bytes of `text` drawn before the ellipsis; its whole size: drawn as is
    } cases[] = {
        {"short", "Project A", 9},
        {"exactly the most", std::string(kDrawnTextMaxBytes, 'a'), kDrawnTextMaxBytes},
        {"one byte more", std::string(kDrawnTextMaxBytes + 1, 'a'), kDrawnTextMaxBytes - 3},
        // Two-byte characters: the cut falls inside one, so that character goes too.
        {"accented",
         [] {
             std::string t;
             for (int i = 0; i < 10000; ++i) t += "\xc3\xa9";
             return t;
         }(),
         kDrawnTextMaxBytes - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string scratch;
        const std::string_view drawn = drawable_text(c.text, scratch);
        if (c.kept == c.text.size()) {
            EXPECT_EQ(drawn.data(), c.text.data());  // no copy
            continue;
        }
        EXPECT_EQ(drawn, c.text.substr(0, c.kept) + ellipsis);
        EXPECT_LE(drawn.size(), kDrawnTextMaxBytes);
        EXPECT_TRUE(utf8::is_valid(drawn));
    }
}

// A name of 20,000 characters, as a file may bring one, in the status toast, on the project card
// and the dashboard, in a label and a hover text: each is drawn cut and the frame ends (ImGui
// stops the program when a window holds more vertices than 16-bit indices reach).
TEST(DrawnText, TwentyThousandCharactersDrawWithoutEndingTheProgram) {
    const std::string name(20000, 'N');
    {
        Harness ui;
        ui.run([&] {
            label_text(name);
            named_text("long", name);
            button("Hover me");
            tooltip(name);
            tooltip_text(name);
        });
        const ProbeItem* hover = ui.find("Hover me");
        ASSERT_NE(hover, nullptr);
        ui.move_mouse(ImVec2(hover->x + hover->w / 2, hover->y + hover->h / 2));
        ui.run(
            [&] {
                named_text("long", name);
                button("Hover me");
                tooltip(name);
            },
            3);
        const ProbeItem* long_text = ui.find_named("long");
        ASSERT_NE(long_text, nullptr);
        EXPECT_TRUE(long_text->label.ends_with("\xe2\x80\xa6"));
        EXPECT_LE(long_text->label.size(), kDrawnTextMaxBytes);
    }
    testing::AppFixture fixture;
    auto app = fixture.make();
    Project project;
    project.id = 1;
    project.name = name;
    app->projects.push_back(project);
    app->set_status("Import failed: Cannot create folder /tmp/" + name + ": File name too long", StatusKind::Error);
    Harness ui;
    ui.run_app(*app, 2);
    const ProbeItem* status = ui.find_named("status");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->label.starts_with("Import failed: Cannot create folder /tmp/NNN"));
    EXPECT_TRUE(status->label.ends_with("\xe2\x80\xa6"));
    app->views.open_project = 1;
    ui.run_app(*app, 2);
    EXPECT_TRUE(app->status_message.has_value());
}

struct Form {
    int saves = 0;
    bool remember = false;
    std::string name;
    std::string secret = "pw";
    int auth = 0;
    std::vector<std::string> methods = {"Basic Auth", "OAuth2", "SSO"};

    void draw() {
        if (button("Save##form")) ++saves;
        checkbox("Remember", &remember);
        input_text("##name", name);
        input_password("##password", secret);
        combo("##auth", auth, methods);
    }
};

TEST(WidgetLayer, RecordsEveryItemAndClicksReachThem) {
    Harness ui;
    Form form;
    auto draw = [&] { form.draw(); };
    ui.run(draw, 2);

    std::vector<std::string> labels;
    for (const ProbeItem& item : ui.items()) {
        labels.push_back(item.label);
        EXPECT_GT(item.w, 0) << item.label;
        EXPECT_GT(item.h, 0) << item.label;
        EXPECT_NE(item.id, 0u) << item.label;
        EXPECT_EQ(item.frame, ui.frame_number() - 1);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Save", "Remember", "name", "password", "auth"}));
    // Items follow each other down the window.
    EXPECT_LT(ui.find("Save")->y, ui.find("Remember")->y);

    ASSERT_TRUE(ui.click("Save", draw));
    EXPECT_EQ(form.saves, 1);
    ASSERT_TRUE(ui.click("Remember", draw));
    EXPECT_TRUE(form.remember);

    ASSERT_TRUE(ui.click("name", draw));
    ui.type("Fusion é");
    ui.run(draw);
    EXPECT_EQ(form.name, "Fusion é");

    // The drop-down opens on a click and records its entries under their texts.
    ASSERT_TRUE(ui.click("auth", draw));
    ASSERT_NE(ui.find("SSO"), nullptr);
    ASSERT_TRUE(ui.click("SSO", draw));
    EXPECT_EQ(form.auth, 2);
    ui.run(draw);
    EXPECT_EQ(ui.find("SSO"), nullptr) << "the drop-down closed";

    EXPECT_FALSE(ui.click("Nothing like this", draw));
    EXPECT_EQ(form.saves, 1);
}

TEST(WidgetLayer, DisabledColouredButtonNeverFires) {
    Harness ui;
    int clicks = 0;
    bool enabled = false;
    auto draw = [&] {
        if (colored_button("Save##c", IM_COL32_WHITE, IM_COL32(65, 105, 225, 255), ImVec2(0, 0), enabled)) ++clicks;
    };
    ui.run(draw, 2);
    ASSERT_TRUE(ui.click("Save", draw));
    EXPECT_EQ(clicks, 0);
    enabled = true;
    ASSERT_TRUE(ui.click("Save", draw));
    EXPECT_EQ(clicks, 1);
}

// Screens lay rows of buttons out from button_width: it must be the width the button takes, its
// hidden "##" part left out, whatever the label.
TEST(WidgetLayer, ButtonWidthIsTheWidthOfTheButtonDrawn) {
    const char* labels[] = {"Save", "Save##form", "Enregistrer les param\u00e8tres##settings", "\u2715##toggle"};
    for (const char* label : labels) {
        Harness ui;
        float measured = 0.0f;
        ui.run([&] {
            measured = button_width(label);
            button(label);
        });
        ASSERT_EQ(ui.items().size(), 1u) << label;
        EXPECT_FLOAT_EQ(ui.items().front().w, measured) << label;
    }
}

// A coloured text is drawn as a label, and recorded for tests only when it is given a name.
TEST(WidgetLayer, ColouredTextIsRecordedUnderItsNameOnly) {
    Harness ui;
    ui.run([] {
        coloured_text(IM_COL32(200, 0, 0, 255), "no name");
        coloured_text(IM_COL32(200, 0, 0, 255), "3 rows match", "diff.notice");
    });
    ASSERT_EQ(ui.items().size(), 1u);
    EXPECT_EQ(ui.items().front().name, "diff.notice");
    EXPECT_EQ(ui.items().front().label, "3 rows match");
}

// The filter field shows its clear button only while it holds text; the button empties it and
// reports the change, as typing does.
TEST(WidgetLayer, FilterBoxClearsItsTextWithItsButton) {
    Harness ui;
    std::string text;
    int changes = 0;
    auto draw = [&] {
        if (filter_box("##find", "Filter", text, 120.0f)) ++changes;
    };
    ui.run(draw, 2);
    EXPECT_EQ(ui.find_named("find_clear"), nullptr);
    ASSERT_NE(ui.find_named("find"), nullptr);
    EXPECT_FLOAT_EQ(ui.find_named("find")->w, 120.0f);
    ASSERT_TRUE(ui.click("find", draw));
    ui.type("ab");
    ui.run(draw);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(changes, 1);
    const ProbeItem* clear = ui.find_named("find_clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->label, "\u00d7");
    ASSERT_TRUE(ui.click("\u00d7", draw));
    EXPECT_EQ(text, "");
    EXPECT_EQ(changes, 2);
    ui.run(draw);
    EXPECT_EQ(ui.find_named("find_clear"), nullptr);
}

// Alt+A/C/X/V in a focused text field act as select all, copy, cut and paste; Ctrl+Alt (AltGr)
// chords are left alone.
TEST(ClipboardShortcuts, AltChordsWorkInTextFieldsAndAltGrIsLeftAlone) {
    Harness ui;
    std::string text = "hello";
    bool paste_noted = false;
    auto draw = [&] {
        ShortcutFix fix = fix_clipboard_shortcuts(ImGui::GetIO());
        paste_noted = paste_noted || fix.paste;
        input_text("##field", text);
        restore_modifiers(ImGui::GetIO(), fix);
    };
    auto chord = [&](int key, ui_test::Mods mods) {
        ui.key_down(key, mods);
        ui.run(draw);
        ui.key_up(key);
        ui.run(draw);
    };
    ui.run(draw, 2);
    ASSERT_TRUE(ui.click("field", draw));

    chord(ui_test::kKeyA, {.alt = true});
    chord(ui_test::kKeyC, {.alt = true});
    EXPECT_EQ(ui.clipboard, "hello");
    EXPECT_FALSE(ui.io().KeyCtrl) << "the rewritten modifiers do not outlive their frame";

    ui.clipboard = "untouched";
    chord(ui_test::kKeyC, {.ctrl = true, .alt = true});
    EXPECT_EQ(ui.clipboard, "untouched");

    chord(ui_test::kKeyA, {.alt = true});
    chord(ui_test::kKeyX, {.shift = true, .alt = true});  // Shift does not matter
    EXPECT_EQ(ui.clipboard, "hello");
    EXPECT_EQ(text, "");

    ui.clipboard = "pasted";
    EXPECT_FALSE(paste_noted);
    chord(ui_test::kKeyV, {.alt = true});
    EXPECT_TRUE(paste_noted);
    EXPECT_EQ(text, "pasted");
}

TEST(ClipboardShortcuts, LetterTypedWithTheChordIsDropped) {
    Harness ui;
    std::string text;
    auto draw = [&] {
        ShortcutFix fix = fix_clipboard_shortcuts(ImGui::GetIO());
        input_text("##field", text);
        restore_modifiers(ImGui::GetIO(), fix);
    };
    ui.run(draw, 2);
    ASSERT_TRUE(ui.click("field", draw));
    ui.key_down(ui_test::kKeyV, {.alt = true});
    ui.type("v");
    ui.clipboard = "x";
    ui.run(draw);
    ui.key_up(ui_test::kKeyV);
    ui.type("w");  // other typing is kept
    ui.run(draw);
    EXPECT_EQ(text, "xw");
}

}  // namespace
}  // namespace tolvane::ui
