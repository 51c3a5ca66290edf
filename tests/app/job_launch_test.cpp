// What launchers share: the source credentials and the project data folder.
#include "app/job_launch.h"

#include <gtest/gtest.h>

#include "platform/files/utf8_path.h"
#include "support/app_fixture.h"
#include "util/text.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

Project project(std::uint32_t id, std::string name) {
    Project p;
    p.id = id;
    p.name = std::move(name);
    return p;
}

TEST(FolderNamePart, KeepsLettersDigitsUnderscoreAndDash) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Mon projet: été 2024", "Mon_projet__été_2024"},  // colon and space each become one "_"
        {"a/b\\c.d", "a_b_c_d"},
        {"Ünïcödé-Name_1", "Ünïcödé-Name_1"},
        {"日本語 テスト", "日本語_テスト"},
        {"..", "__"},
        {"", ""},
        {"tab\there", "tab_here"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::folder_name_part(c.name), c.expected) << c.name;
}

// A name too long for a folder (file systems take 255 bytes) is cut at a character, leaving room
// for a "_2" or a date after it.
TEST(FolderNamePart, ALongNameIsCutAtACharacter) {
    EXPECT_EQ(text::folder_name_part(std::string(20000, 'a')), std::string(text::kNamePartMaxBytes, 'a'));
    std::string accented;
    for (int i = 0; i < 2000; ++i) accented += "\xc3\xa9";
    std::string cut;
    for (std::size_t i = 0; i < text::kNamePartMaxBytes / 2; ++i) cut += "\xc3\xa9";
    EXPECT_EQ(text::folder_name_part(accented), cut);
    EXPECT_EQ(text::folder_name_part("x" + accented).size(), text::kNamePartMaxBytes - 1);  // never half a character

    testing::TempFolder dir;
    const fs::path root = dir.path / "csv_exports";
    std::vector<Project> projects{project(1, std::string(4096, 'p')), project(2, std::string(4096, 'p'))};
    const fs::path first = project_csv_exports_dir(projects, 1, root);
    EXPECT_EQ(first.filename().string().size(), text::kNamePartMaxBytes);
    ASSERT_TRUE(fs::create_directories(first));
    const fs::path second = project_csv_exports_dir(projects, 2, root);
    EXPECT_EQ(second.filename().string(), first.filename().string() + "_2");
    EXPECT_TRUE(fs::create_directories(second));
}

TEST(ProjectDataFolder, NameUnknownStoredAndTakenFolders) {
    testing::TempFolder dir;
    const fs::path root = dir.path / "csv_exports";
    std::vector<Project> projects{project(1, "Mon projet: été 2024"), project(2, "Other")};
    const fs::path named = platform::path_from_utf8("Mon_projet__été_2024");
    EXPECT_EQ(project_csv_exports_dir(projects, 1, root), root / named);
    EXPECT_EQ(project_csv_exports_dir(projects, 99, root), root / "unknown");

    // A stored folder is kept even when the name would give another one.
    projects[1].export_folder = (dir.path / "elsewhere").string();
    EXPECT_EQ(project_csv_exports_dir(projects, 2, root), dir.path / "elsewhere");

    // Never share: a folder that belongs to another project or exists on disk gets a suffix.
    projects.push_back(project(3, "Mon projet: été 2024"));
    projects[0].export_folder = platform::path_to_utf8(root / named);
    EXPECT_EQ(project_csv_exports_dir(projects, 3, root), root / platform::path_from_utf8("Mon_projet__été_2024_2"));
    fs::create_directories(root / platform::path_from_utf8("Mon_projet__été_2024_2"));
    EXPECT_EQ(project_csv_exports_dir(projects, 3, root), root / platform::path_from_utf8("Mon_projet__été_2024_3"));
}

// A folder on disk that no project records is its maker's when its marker names that project;
// a marker of another project, or none, keeps it someone else's.
TEST(ProjectDataFolder, AFolderMarkedByTheProjectIsItsOwn) {
    AppFixture fx;
    auto app = fx.make();
    const fs::path root = fx.dir.path / "csv_exports";
    Project alpha = project(1, "Alpha");
    alpha.created_at = "2026-01-02 03:04:05";
    app->projects.push_back(alpha);

    const fs::path made = prepare_project_data_folder(*app, 1, root);
    EXPECT_EQ(made, root / "Alpha");
    EXPECT_EQ(app->find_project(1)->export_folder, made.string());
    EXPECT_TRUE(app->settings_dirty);

    // The project lost its record of the folder (killed before the save): it finds it again.
    app->find_project(1)->export_folder.reset();
    EXPECT_EQ(project_csv_exports_dir(app->projects, 1, root), root / "Alpha");
    EXPECT_EQ(prepare_project_data_folder(*app, 1, root), root / "Alpha");

    // Another project of the same name, even with the same id after a settings reset, does not.
    Project same_id = alpha;
    same_id.created_at = "2026-05-06 07:08:09";
    EXPECT_EQ(project_csv_exports_dir({same_id}, 1, root), root / "Alpha_2");
    Project other = project(2, "Alpha");
    other.created_at = alpha.created_at;
    EXPECT_EQ(project_csv_exports_dir({other}, 2, root), root / "Alpha_2");
    fs::remove(root / "Alpha" / kFolderMarkerName);
    app->find_project(1)->export_folder.reset();
    EXPECT_EQ(project_csv_exports_dir(app->projects, 1, root), root / "Alpha_2") << "an unmarked folder is nobody's";
}

TEST(ResolveProjectSource, ErrorsAndCredentials) {
    AppFixture fx;
    auto app = fx.make();
    app->connections.push_back(AppFixture::connection(4, "Source", "http://127.0.0.1:9/", "alice", "pw-1"));
    app->projects.push_back(project(1, "P"));

    auto missing = resolve_project_source(*app, 7);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Project not found");

    auto unset = resolve_project_source(*app, 1);
    ASSERT_FALSE(unset.has_value());
    EXPECT_EQ(unset.error(), "No source connection selected");

    app->projects[0].source_connection_id = 5;
    auto gone = resolve_project_source(*app, 1);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "Connection not found");

    app->projects[0].source_connection_id = 4;
    auto ok = resolve_project_source(*app, 1);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok.value().base_url, "http://127.0.0.1:9/");
    EXPECT_EQ(ok.value().username, "alice");
    EXPECT_EQ(ok.value().password, "pw-1");
}

}  // namespace
}  // namespace tolvane::app
