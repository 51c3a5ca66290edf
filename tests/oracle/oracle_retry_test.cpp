// An offering export's status check and download are asked again after a transient fault; its
// creation never is.
#include <gtest/gtest.h>

#include "support/transient_faults.h"

#include "oracle/oracle_test_support.h"
#include "tasks/oracle_api/oracle_offering_export.h"

namespace tolvane::oracle {
namespace {

using testing::ScriptedAnswer;

using testing::Fault;
using testing::fault_on;
using testing::name_of;
using testing::posts_to;

// Runs a whole offering export six times, with each of three faults striking once, either at the
// status check or at the download. Every run must still end with CSV files, since those two
// requests are repeated. The create must reach the server just once, because repeating it would
// start a second export.
TEST(TransientFaults, AnOfferingExportSurvivesOneFaultOnItsPollOrDownload) {
    for (bool on_download : {false, true}) {
        for (Fault fault : {Fault::ServerError, Fault::Dropped, Fault::Cut}) {
            SCOPED_TRACE(std::string(on_download ? "download " : "poll ") + name_of(fault));
            testing::FakeOracle fake;
            testing::FastCall call;
            http::Client client;
            ConnectionCredentials creds = testing::credentials_for(fake);
            std::optional<std::string> language = std::string("en-US");
            fake.set_offerings({{{"FeatureCode", "FIN"}, {"FeatureName", "Financials"}}});
            fake.set_offering_package("FIN", testing::sample_package());

            auto started = create_offering_export(client, creds, language, "FIN", std::nullopt, call.options);
            ASSERT_TRUE(started) << started.error();
            // Scripted only after the create, so that the fault cannot hit it. The download URL
            // contains the poll's path as well, but the poll is sent first and meets the fault.
            fake.script(fault_on(on_download ? "/enclosure/FileContent" : "/SetupOfferingCSVExportProcess/", fault));
            auto done =
                check_offering_export_completed(client, creds, language, "FIN", started->process_id, call.options);
            ASSERT_TRUE(done) << done.error();
            EXPECT_TRUE(*done);
            auto package = download_offering_csv(client, creds, language, started->dl_url, call.options);
            ASSERT_TRUE(package) << package.error();
            EXPECT_FALSE(package->csv_files.empty());
            // Recovery must come from repeating the failed GET, not from starting over with a new
            // export.
            EXPECT_EQ(posts_to(fake, "/setupOfferingCSVExports"), 1u);
        }
    }
}

}  // namespace
}  // namespace tolvane::oracle
