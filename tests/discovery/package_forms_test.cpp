// Oracle answers a package download with the ZIP as Base64 text; the JSON FileContent member and
// raw bytes are read too. Discovery, resumed downloads and the package they keep for later
// discoveries work whichever form carried the package.
#include <fstream>

#include "discovery_test_support.h"
#include "project/storage/package.h"
#include "tasks/orchestrator/offering_downloads.h"

namespace tolvane::testing {
namespace {

ByteString file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return ByteString(text.begin(), text.end());
}

TEST(PackageForms, DiscoveryAndResumedDownloadsReadEveryForm) {
    const std::string names_xml =
        "<Tasks><Task><TaskCode>T1</TaskCode><TaskName>Manage Things</TaskName></Task></Tasks>";
    const std::string package =
        manifest_package({"T1", "T2"}, {{"T1.csv", "H\nv\n"}, {"META/TaskNames.xml", names_xml}});
    for (PackageForm form : {PackageForm::Base64Text, PackageForm::JsonFileContent, PackageForm::RawZip}) {
        SCOPED_TRACE(static_cast<int>(form));
        SourceApp s;
        s.oracle.set_package_form(form);
        s.oracle.set_strict_members(true);
        s.oracle.set_offering_package("OFF1", package);
        s.project().offerings = {offering("OFF1")};  // no areas: the whole offering

        // Discovery reads the manifest from the package itself.
        app::start_discovery(*s.app, kProjectId);
        ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; }));
        EXPECT_EQ(codes_of(s.project()), (std::vector<std::string>{"T1", "T2"}));
        EXPECT_FALSE(log_has("no ASM_SETUP_CSV_METADATA.xml in export"));

        // A resumed download keeps the package as a ZIP, names its tasks from it, and a later
        // discovery is served by that ZIP without asking Oracle.
        s.project().task_states.clear();
        s.project().discovery_done.clear();
        s.project().offering_exports_in_progress = {s.started_export("OFF1")};
        app::resume_offering_downloads(*s.app, kProjectId);
        ASSERT_TRUE(s.pump([&] { return !s.app->jobs.download_job; }));
        const ByteString kept = file_bytes(s.data_folder() / "OFF1.zip");
        EXPECT_EQ(kept, ByteString(package.begin(), package.end()));
        ASSERT_EQ(codes_of(s.project()), std::vector<std::string>{"T1"});
        EXPECT_EQ(s.project().task_states[0].task_name, "Manage Things");

        s.oracle.clear_requests();
        app::rediscover_tasks(*s.app, kProjectId);
        ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; }));
        EXPECT_TRUE(s.oracle.requests_to("setupOfferingCSVExports").empty());
        EXPECT_EQ(s.project().discovery_done.at("OFF1|"), (std::vector<std::string>{"T1", "T2"}));
    }
}

}  // namespace
}  // namespace tolvane::testing
