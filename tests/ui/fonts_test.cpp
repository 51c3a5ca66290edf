// Text in the scripts users' data holds is drawn with its glyphs: the noted glyphs are baked from
// the embedded cuts or the system's Noto fonts, and nothing beyond the fixed ranges is baked
// before a text needs it.
#include "ui/fonts.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "ui/window/app_frame.h"
#include "support/app_fixture.h"

namespace tolvane::ui {
namespace {

// A context of its own whose atlas holds the fonts as the program installs them.
struct Atlas {
    ImGuiContext* context = ImGui::CreateContext();
    Atlas() { ImGui::SetCurrentContext(context); }
    ~Atlas() { ImGui::DestroyContext(context); }
    int height() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        return h;
    }
};

// One character of each script, as UTF-8, with its code point.
struct Sample {
    const char* script;
    const char* text;
    ImWchar code;
};
const Sample kSamples[] = {
    {"CJK", "\xe6\x97\xa5", 0x65E5},     // 日
    {"Hangul", "\xed\x95\x9c", 0xD55C},  // 한
    {"Arabic", "\xd8\xa8", 0x0628},      // ب
    {"Hebrew", "\xd7\xa9", 0x05E9},      // ש
    {"Cyrillic", "\xd0\x96", 0x0416},    // Ж
    {"Greek", "\xce\xa9", 0x03A9},       // Ω
    {"Thai", "\xe0\xb8\x81", 0x0E01},    // ก
};

TEST(Fonts, NotedGlyphsOfEveryScriptAreBakedAndOnlyThose) {
    Atlas plain;
    install_fonts(ImGui::GetIO(), 1.0f);
    const int plain_height = plain.height();
    for (const Sample& s : kSamples)
        EXPECT_EQ(font(TextStyle::Body)->FindGlyphNoFallback(s.code), nullptr) << s.script << ": not baked unasked";

    GlyphCache glyphs;
    EXPECT_FALSE(glyphs.note("Acme \xc3\xa9t\xc3\xa9 2024 \xe2\x80\x94"));  // Latin, dash: fixed ranges
    EXPECT_FALSE(glyphs.needs_rebuild());
    std::string all;
    for (const Sample& s : kSamples) all += s.text;
    EXPECT_TRUE(glyphs.note("Projet " + all));
    EXPECT_TRUE(glyphs.needs_rebuild());
    EXPECT_FALSE(glyphs.note(all)) << "already noted";

    Atlas rich;
    install_fonts(ImGui::GetIO(), 1.0f, &glyphs);
    EXPECT_FALSE(glyphs.needs_rebuild());
    for (TextStyle style : {TextStyle::Body, TextStyle::Bold, TextStyle::Heading, TextStyle::Small}) {
        for (const Sample& s : kSamples) EXPECT_NE(font(style)->FindGlyphNoFallback(s.code), nullptr) << s.script;
    }
    // A CJK ideograph not noted is not baked: the atlas holds what is in use, not whole scripts.
    EXPECT_EQ(font(TextStyle::Body)->FindGlyphNoFallback(0x6708), nullptr);  // 月
    EXPECT_LE(rich.height(), plain_height * 2);

    // Noting a new glyph asks for a rebuild, which then holds it.
    EXPECT_TRUE(glyphs.note("\xe6\x9c\x88"));
    rebuild_fonts(ImGui::GetIO(), 1.0f, glyphs);
    EXPECT_NE(font(TextStyle::Body)->FindGlyphNoFallback(0x6708), nullptr);
}

TEST(Fonts, TheFrameNotesNamesFromTheUsersData) {
    testing::AppFixture fx;
    auto app = fx.make();
    Project p;
    p.id = 1;
    p.name = "\xe6\x97\xa5\xe6\x9c\xac";  // 日本
    TaskState t;
    t.task_code = "T1";
    t.task_name = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";  // שלום
    p.task_states = {t};
    app->projects = {p};
    app->connections = {testing::AppFixture::connection(1, "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
                                                        "https://x", "u", "p")};  // Москва
    GlyphCache glyphs;
    note_text_glyphs(*app, glyphs);
    EXPECT_TRUE(glyphs.glyphs().contains(0x65E5));
    EXPECT_TRUE(glyphs.glyphs().contains(0x041C));
    EXPECT_FALSE(glyphs.glyphs().contains(0x05E9)) << "task names are read for the open project";

    app->views.open_project = 1;
    note_text_glyphs(*app, glyphs);
    EXPECT_TRUE(glyphs.glyphs().contains(0x05E9));
    app->runtime->shutdown();
}

// The names of a long task list are read a share per frame: every one is noted after a few
// frames, and read again when the list changes.
TEST(Fonts, TheNamesOfALongTaskListAreNotedOverAFewFrames) {
    testing::AppFixture fx;
    auto app = fx.make();
    Project p;
    p.id = 1;
    const std::size_t n = 2 * kTaskNamesPerFrame + 1;
    for (std::size_t i = 0; i < n; ++i) {
        TaskState t;
        t.task_code = "T" + std::to_string(i);
        t.task_name = "Setup item " + std::to_string(i);
        p.task_states.push_back(std::move(t));
    }
    p.task_states.back().task_name = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";  // שלום, the last task
    app->projects = {p};
    app->views.open_project = 1;
    GlyphCache glyphs;
    int frames = 0;
    for (; frames < 10 && !glyphs.glyphs().contains(0x05E9); ++frames) note_text_glyphs(*app, glyphs);
    EXPECT_EQ(frames, 3) << "three shares of the names";

    // A name that came later, with the list's rows built again.
    app->projects[0].task_states[0].task_name = "\xe6\x9c\x88";  // 月
    app->views.task_list.task_list_cache = std::make_shared<const TaskListCache>();
    for (frames = 0; frames < 10 && !glyphs.glyphs().contains(0x6708); ++frames) note_text_glyphs(*app, glyphs);
    EXPECT_EQ(frames, 1);
    app->runtime->shutdown();
}

// The code points of a UTF-8 text; a byte that starts no sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// Every text of both catalogues is drawn with glyphs the fonts hold: a symbol the fonts lack (an
// emoji beyond 16 bits, which the toolkit cannot even hold) is written as its icon substitute.
TEST(Fonts, EveryCatalogueTextIsDrawnWithGlyphsTheFontsHold) {
    Atlas atlas;
    install_fonts(ImGui::GetIO(), 1.0f);
    const I18n texts;
    for (std::string_view language : {kLanguageEnglish, kLanguageFrench}) {
        const Catalogue* catalogue = texts.catalogue(language);
        ASSERT_NE(catalogue, nullptr) << language;
        ASSERT_FALSE(catalogue->empty()) << language;
        for (const auto& [key, text] : *catalogue) {
            for (char32_t c : code_points(text)) {
                if (c == '\n' || c == '\t') continue;
                const bool drawn = c <= 0xFFFF && c != 0xFFFD &&
                                   font(TextStyle::Body)->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr &&
                                   font(TextStyle::Bold)->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
                EXPECT_TRUE(drawn) << language << " " << key << ": U+" << std::hex << static_cast<std::uint32_t>(c)
                                   << " in \"" << text << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace tolvane::ui
