// A task loaded from the source, written into a setup document, loaded from that document into
// a new project without a source, and uploaded from there into the destination.
#include <nlohmann/json.hpp>

#include "app/setup_docs/setup_doc_actions.h"
#include "project/setup_doc/export.h"

#include "upload_world.h"

namespace tolvane::testing {
namespace {

constexpr const char* kTask = "AP_PAY_TERMS";
// Differs from the destination's "<dest/>", so the uploaded zip shows which side its manifest came
// from.
const std::string kMeta = "<?xml version=\"1.0\"?><CsvPackage><TaskCode>AP_PAY_TERMS</TaskCode></CsvPackage>";

// Source and destination hold different rows for the same files, so each entry of the uploaded zip
// can be traced to its origin: "Net ..." rows come from the document, "D1" only from the
// destination, and a "T1" row would mean source data had leaked through.
TEST(SetupDocUpload, ADocumentReplaysIntoTheDestination) {
    UploadWorld w;
    w.source.add_task({kTask, "Payment terms", "Y",
                       make_zip({{"AP_TERMS.csv", "TERM_NAME,DAYS,NOTE\nNet 30,30,a\nNet 60,60,b\n"},
                                 {"AP_TERMS_LINES.csv", "TERM_ID,LINE\nT1,1\n"},
                                 {"ASM_SETUP_CSV_METADATA.xml", kMeta}})});
    w.dest.add_task({kTask, "Payment terms", "Y",
                     make_zip({{"AP_TERMS.csv", "TERM_NAME,DAYS,NOTE\nDest,1,x\n"},
                               {"AP_TERMS_LINES.csv", "TERM_ID,LINE\nD1,1\n"},
                               {"ASM_SETUP_CSV_METADATA.xml", "<dest/>"}})});
    // The rule matches the whole cell: "Net 30" becomes "Net 30 days", while "Net 60" stays as it
    // is.
    w.project().mapping_sets = {MappingSet{
        10,
        "Terms",
        {TranscoRule{.id = 100, .priority = 1, .find = "Net 30", .replace = "Net 30 days", .whole_cell = true}}}};
    w.load_task(kTask, "AP_FA");
    // A multi-line value edited by hand, and the rule's change.
    {
        // The edited file still holds the unmapped "Net 30"; the replacement is expected only in
        // the upload. The quoted line break must come through the workbook as part of one cell,
        // not as a new row.
        const std::string edited = "TERM_NAME,DAYS,NOTE\nNet 30,30,a\nNet 60,60,\"two\nlines\"\n";
        ASSERT_TRUE(write_bo_edited_csv_file(w.folder, kTask, "AP_TERMS", ByteString(edited.begin(), edited.end())));
        ASSERT_TRUE(write_edit_meta(w.folder, kTask, "AP_TERMS", {true, true}, {0, 1}));
    }
    w.task(kTask).business_objects.clear();  // the export reads the task back from its folder

    const auto doc = w.fx.dir.path / "replay.xlsx";
    setup_doc::SetupDocProgress progress;
    ASSERT_TRUE(setup_doc::export_setup_doc(w.project(), "Client", std::nullopt, doc, std::vector<std::string>{kTask},
                                            {}, progress)
                    .has_value());

    app::start_setup_doc_import(*w.app, doc, w.fx.csv_exports);
    // The slot empties only through the collect call, so the wait has to make it on each turn. An
    // empty slot does not prove success, hence the project count checked next.
    ASSERT_TRUE(wait_until("the setup document imported", [&] {
        app::collect_setup_doc_import(*w.app);
        return !w.app->jobs.setup_doc_import_slot;
    }));
    ASSERT_EQ(w.app->projects.size(), 2u) << w.app->status_message->text;
    Project& replay = w.app->projects.back();
    EXPECT_TRUE(replay.is_setup_doc);
    EXPECT_FALSE(replay.source_connection_id.has_value());
    EXPECT_NE(replay.export_folder, w.project().export_folder);
    replay.dest_connection_id = 2;
    // Kept so that the project can be looked up afresh once the frames have run, instead of
    // through the reference above.
    const std::uint32_t replay_id = replay.id;

    // The first status check already finds the import complete.
    w.dest.set_import_polls_until_complete(1);
    w.dest.set_import_log("<MESSAGE><TEXT>Import completed.</TEXT></MESSAGE>");
    app::import_task_to_destination(*w.app, replay_id, kTask);
    ASSERT_TRUE(frames_until_idle(*w.app));

    // The rows of the document, the destination's file for the object without rows, the
    // document's manifest last.
    auto posts = w.dest.requests_to("setupTaskCSVImports");
    // Requests are selected by path alone, so other methods are dropped before counting.
    std::erase_if(posts, [](const RecordedRequest& r) { return r.method != "POST"; });
    ASSERT_EQ(posts.size(), 1u);
    auto body = nlohmann::ordered_json::parse(posts[0].body);
    EXPECT_EQ(body["TaskCode"], kTask);
    auto zip = FakeOracle::base64_decode(body["SetupTaskCSVImportProcess"][0]["FileContent"].get<std::string>());
    ASSERT_TRUE(zip.has_value());
    // Compared as an ordered list, so the position of each entry counts as well as its bytes.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"AP_TERMS.csv", "TERM_NAME,DAYS,NOTE\nNet 30 days,30,a\nNet 60,60,\"two\nlines\"\n"},
        {"AP_TERMS_LINES.csv", "TERM_ID,LINE\nD1,1\n"},
        {"ASM_SETUP_CSV_METADATA.xml", kMeta}};
    EXPECT_EQ(zip_entries(*zip), expected);
    // Nothing was sent to the import path of the source, by any method.
    EXPECT_TRUE(w.source.requests_to("setupTaskCSVImports").empty());
    const Project* after = w.app->find_project(replay_id);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->task_states[0].import_status, ImportStatus::imported());
}

}  // namespace
}  // namespace tolvane::testing
