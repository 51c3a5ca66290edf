// The Logs tab over a real App: the level filter, the colours, Clear and Export to each place the
// file can go.
#include "app/logs_actions.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "support/app_fixture.h"
#include "support/ui/harness.h"

namespace tolvane {
namespace {

using testing::AppFixture;
using ui_test::Harness;
namespace fs = std::filesystem;

// The tests below name these lines by position, so a new line belongs at the end. Position 5 has
// no tag, and position 6 has two, of which the more severe one, not the first, decides both filter
// and colour.
const std::vector<std::string> kLines = {
    "10:00:00 [TRACE] t",
    "10:00:01 [DEBUG] d",
    "10:00:02 [INFO] i",
    "10:00:03 [WARN] w",
    "10:00:04 [ERROR] e",
    "no tag at all",
    "10:00:05 [INFO] message quoting [ERROR] text",
};

// Replaces the whole log instead of adding to it, so a test that wants one more line passes the
// full list again. The lock covers the swap because the lines are shared with the app.
void fill(App& app, const std::vector<std::string>& lines) {
    std::lock_guard lock(app.log_lines->mutex);
    app.log_lines->lines.assign(lines.begin(), lines.end());
}

// Binary mode keeps line breaks as they are on disk, so the comparison is byte for byte. A file
// that cannot be opened also reads as "", so a caller expecting an empty file must check first
// that it exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogsTab, TheLevelFilterShowsTheChosenLevelAndMoreSevere) {
    // Position 5, the untagged line, appears under TRACE but is hidden from DEBUG upwards. VERBOSE
    // is not a known level and hides nothing. Position 6 stays even under ERROR because of the tag
    // it quotes.
    struct Case {
        const char* level;
        std::vector<int> shown;  // positions in kLines
    } cases[] = {
        {"TRACE", {0, 1, 2, 3, 4, 5, 6}},
        {"DEBUG", {1, 2, 3, 4, 6}},
        {"INFO", {2, 3, 4, 6}},
        {"WARN", {3, 4, 6}},
        {"ERROR", {4, 6}},
        {"VERBOSE", {0, 1, 2, 3, 4, 5, 6}},
    };
    AppFixture fixture;
    auto app = fixture.make();
    EXPECT_EQ(app->views.logs_level_filter, "INFO");
    fill(*app, kLines);
    app->views.active_tab = MainTab::Logs;
    Harness ui;
    ui.run_app(*app, 2);
    for (const Case& c : cases) {
        if (ui.find(c.level)) {
            ASSERT_TRUE(ui.click_app(*app, c.level)) << c.level;
        } else {
            app::set_logs_level_filter(*app, c.level);  // not offered on screen
        }
        // Both ways of choosing, the click and the direct call, must end in the same stored
        // filter, which the next check reads.
        EXPECT_EQ(app->views.logs_level_filter, c.level);
        std::vector<std::string> expected;
        for (int i : c.shown) expected.push_back(kLines[static_cast<std::size_t>(i)]);
        EXPECT_EQ(app::filtered_log_lines(*app->log_lines, app->views.logs_level_filter), expected) << c.level;
    }
}

// The log opens at its newest line and follows new ones while it is at the bottom.
TEST(LogsTab, OpensAtTheNewestLine) {
    AppFixture fixture;
    auto app = fixture.make();
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i) many.push_back("10:00:00 [INFO] line " + std::to_string(i));
    fill(*app, many);
    Harness ui;
    ui.run_app(*app, 2);  // the Projects tab first
    // The log is filled before this tab is first drawn, so the scroll position checked below comes
    // from opening the tab and not from following lines as they arrive.
    app->views.active_tab = MainTab::Logs;
    ui.run_app(*app, 3);
    // ImGui builds a child window's name from its parent's name and its own id, hence the search
    // for a part of it. Windows from earlier frames stay in the list, so Active picks one that is
    // being drawn now. The cast gives both returns the same type, which the lambda's deduced
    // return type needs.
    auto log_area = [] {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string_view(w->Name).find("##log_area") != std::string_view::npos) return w;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    ImGuiWindow* area = log_area();
    ASSERT_TRUE(area);
    // Without this, a log short enough to fit would pass the next check with 0 equal to 0.
    EXPECT_GT(area->ScrollMax.y, 0.0f);
    EXPECT_FLOAT_EQ(area->Scroll.y, area->ScrollMax.y);

    many.push_back("10:00:01 [INFO] newest");
    fill(*app, many);
    // The extra line raises ScrollMax, so a view that stayed where it was would now be short of
    // the bottom. Several frames are drawn because ImGui settles content size and scrolling a
    // frame late.
    ui.run_app(*app, 3);
    area = log_area();
    ASSERT_TRUE(area);
    EXPECT_FLOAT_EQ(area->Scroll.y, area->ScrollMax.y);
}

TEST(LogsTab, LinesTakeTheColourOfTheirMostSevereTag) {
    struct Case {
        std::size_t line;
        app::LogLineTone tone;
    } cases[] = {{0, app::LogLineTone::Trace}, {1, app::LogLineTone::Debug}, {2, app::LogLineTone::Normal},
                 {3, app::LogLineTone::Warn},  {4, app::LogLineTone::Error}, {5, app::LogLineTone::Normal},
                 {6, app::LogLineTone::Error}};
    for (const Case& c : cases) EXPECT_EQ(app::log_line_tone(kLines[c.line]), c.tone) << kLines[c.line];

    const ThemePalette& dark = ThemePalette::dark();
    const ThemePalette& light = ThemePalette::light();
    EXPECT_EQ(app::log_tone_colour(dark, app::LogLineTone::Debug), (Rgba{0x8C, 0x9B, 0xAF, 255}));
    EXPECT_EQ(app::log_tone_colour(light, app::LogLineTone::Trace), (Rgba{0xA0, 0xAF, 0xC3, 255}));
    EXPECT_EQ(app::log_tone_colour(light, app::LogLineTone::Normal), (Rgba{0x0F, 0x14, 0x1E, 255}));
    EXPECT_EQ(app::log_tone_colour(dark, app::LogLineTone::Error), (Rgba{0xE7, 0x4C, 0x3C, 255}));
    EXPECT_EQ(app::log_tone_colour(dark, app::LogLineTone::Warn), (Rgba{0xE6, 0x7E, 0x22, 255}));
}

TEST(LogsTab, ClearEmptiesTheLogAndALaterExportWritesAnEmptyFile) {
    AppFixture fixture;
    AppSettings settings;
    settings.default_file_path = (fixture.dir.path / "out").string();
    // Export does not create a missing default folder, so it has to be there before the click.
    fs::create_directories(fixture.dir.path / "out");
    auto app = fixture.make(settings);
    fill(*app, kLines);
    app->views.active_tab = MainTab::Logs;
    Harness ui;
    ui.run_app(*app, 2);
    ASSERT_TRUE(ui.click_app(*app, "Clear"));
    EXPECT_TRUE(app->log_lines->lines.empty());
    ASSERT_TRUE(ui.click_app(*app, "Export to File"));
    const fs::path file = fixture.dir.path / "out" / "tolvane-logs.txt";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(read_file(file), "");
}

TEST(LogsTab, ExportGoesToEachPlaceWithEveryLineAndNoFinalBreak) {
    enum class Where { DefaultPath, Documents, NoDocuments };
    for (Where where : {Where::DefaultPath, Where::Documents, Where::NoDocuments}) {
        AppFixture fixture;
        AppSettings settings;
        const fs::path chosen = fixture.dir.path / "chosen";
        const fs::path documents = fixture.dir.path / "Documents";
        fs::create_directories(chosen);
        fs::create_directories(documents);
        if (where == Where::DefaultPath) settings.default_file_path = chosen.string();
        auto app = fixture.make(settings);
        fill(*app, kLines);
        app->views.logs_level_filter = "ERROR";  // the export ignores the filter

        std::optional<fs::path> documents_arg;
        // The DefaultPath case passes a Documents folder too, which shows that the folder from the
        // settings wins when both are given.
        if (where != Where::NoDocuments) documents_arg = documents;
        fs::path expected;
        switch (where) {
            case Where::DefaultPath:
                expected = chosen / "tolvane-logs.txt";
                break;
            case Where::Documents:
                // Only Documents itself was made above, so the Tolvane folder inside it has to
                // come from the export. The chosen folder gets the file directly, with no folder
                // added.
                expected = documents / "Tolvane" / "tolvane-logs.txt";
                break;
            case Where::NoDocuments:
                expected = fs::path(".") / "tolvane-logs.txt";
                break;
        }
        // "." is the working folder: run this case from the temporary folder.
        const fs::path cwd = fs::current_path();
        fs::current_path(fixture.dir.path);
        auto written = app::export_logs(*app, documents_arg);
        // The working folder belongs to the whole process. It is put back before the first ASSERT,
        // which would otherwise leave the test early and keep later ones in the temporary folder.
        fs::current_path(cwd);

        ASSERT_EQ(written, std::optional<fs::path>(expected)) << static_cast<int>(where);
        // The returned path stays relative in the NoDocuments case, and the working folder is
        // already restored, so it is resolved against the temporary folder here.
        const fs::path on_disk = expected.is_relative() ? fixture.dir.path / expected : expected;
        std::string joined;
        // The break goes before each line but the first: seven lines give six breaks and none at
        // the end.
        for (std::size_t i = 0; i < kLines.size(); ++i) joined += (i ? "\n" : "") + kLines[i];
        EXPECT_EQ(read_file(on_disk), joined);
        ASSERT_TRUE(app->status_message);
        EXPECT_EQ(app->status_message->kind, StatusKind::Success);
        EXPECT_EQ(app->status_message->text, "Logs exported to: " + expected.string());
        // Written through a temporary file: nothing else is left beside it.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(on_disk.parent_path())) ++entries;
        // Without Documents the file lands in the temporary folder itself, beside the "chosen" and
        // "Documents" folders made above, so a count of one cannot hold there.
        if (where != Where::NoDocuments) {
            EXPECT_EQ(entries, 1u);
        }
    }
}

TEST(LogsTab, ExportFailuresAreErrorsAndAMissingDefaultFolderIsNotCreated) {
    AppFixture fixture;
    const fs::path missing = fixture.dir.path / "no" / "such";
    AppSettings settings;
    settings.default_file_path = missing.string();
    auto app = fixture.make(settings);
    fill(*app, kLines);
    // The Documents argument is a folder that exists, yet the export must fail: a bad default
    // folder is reported, not replaced by the next place.
    EXPECT_FALSE(app::export_logs(*app, fixture.dir.path));
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(app->status_message->text.starts_with("Export failed: ")) << app->status_message->text;
    EXPECT_FALSE(fs::exists(missing));

    // Documents/Tolvane cannot be made when a file holds the name Documents: the write reports it.
    AppFixture other;
    auto second = other.make();
    const fs::path documents = other.dir.path / "Documents";
    // The unnamed stream is closed at the end of this statement, so the file is in place before
    // the export runs.
    std::ofstream(documents) << "a file";
    EXPECT_FALSE(app::export_logs(*second, documents));
    ASSERT_TRUE(second->status_message);
    EXPECT_EQ(second->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(second->status_message->text.starts_with("Export failed: "));
}

}  // namespace
}  // namespace tolvane
