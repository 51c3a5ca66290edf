// A written setup document opened by two independent spreadsheet readers: LibreOffice (one
// headless conversion of every sheet to CSV) and Python's openpyxl.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>

#include "project/setup_doc/export.h"
#include "setup_doc/setup_doc_fixture.h"

namespace tolvane::setup_doc {
namespace {

using test::TempDir;

// status is the command's exit code, or -1 when the pipe could not be opened or the shell did not
// exit normally.
struct CommandRun {
    int status = -1;
    std::string output;
};

// Test commands only: fixed strings and paths of our own temporary folder.
CommandRun run(const std::string& command) {
    CommandRun r;
    // The redirect is added to the end of the text, so in a chain such as "cd ... && libreoffice
    // ..." it covers the last command, whose error messages then appear in the failure output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    // The pipe is read to its end before pclose, since a command with more output than the pipe
    // holds would otherwise block. Appending by count keeps zero bytes too.
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int rc = pclose(pipe);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// "command -v" is part of the shell and exits with 0 when the program is found, so nothing is
// started to probe for it.
bool have(const std::string& program) { return run("command -v " + program).status == 0; }

class ExternalReadersTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so both tests can rely on doc being
    // there.
    void SetUp() override {
        const Project project = test::sample_project(dir / "data");
        SetupDocProgress progress;
        doc = dir / "doc.xlsx";
        auto written = export_setup_doc(project, "Client", std::nullopt, doc, std::nullopt, {}, progress);
        ASSERT_TRUE(written.has_value()) << written.error();
    }
    TempDir dir;
    std::filesystem::path doc;
};

TEST_F(ExternalReadersTest, LibreOfficeConvertsEverySheet) {
    if (!have("libreoffice")) GTEST_SKIP() << "libreoffice is not installed (scripts/test installs it)";
    const auto out = dir / "csv";
    // Every sheet to its own CSV file (the last filter option, -1), UTF-8 (76), one run.
    const std::string command = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                                "' timeout 120 libreoffice -env:UserInstallation=file://" + (dir / "profile").string() +
                                " --headless --convert-to 'csv:Text - txt - csv "
                                "(StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' --outdir '" +
                                out.string() + "' '" + doc.string() + "'";
    // HOME and the profile folder lie in the temporary folder, which keeps the user's own
    // LibreOffice settings out of the run. A conversion that hangs is ended after 120 seconds with
    // a nonzero status.
    const CommandRun converted = run(command);
    ASSERT_EQ(converted.status, 0) << converted.output;
    EXPECT_EQ(converted.output.find("Error"), std::string::npos) << converted.output;
    std::map<std::string, std::string> sheets;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        sheets[entry.path().filename().string()] = test::read_text(entry.path());
    }
    // The same eight sheets are named in the SHEETS line of the openpyxl test. The lookups below
    // use operator[], which makes an empty text for an unknown name, so a misnamed file shows up
    // as a failed search.
    ASSERT_EQ(sheets.size(), 8u) << converted.output;
    EXPECT_NE(sheets["doc-_Meta.csv"].find("TasksWithDelta,3"), std::string::npos) << sheets["doc-_Meta.csv"];
    EXPECT_NE(sheets["doc-Index.csv"].find("Setup Document"), std::string::npos);
    const std::string& ap = sheets["doc-AP_SETUP.csv"];
    EXPECT_NE(ap.find("# BO: SUPPLIERS"), std::string::npos) << ap;
    // The cell holding "line1\nline2" was written as two segment columns, so its lines come out as
    // two neighbouring fields.
    EXPECT_NE(ap.find("S2,Beta edited,line1,line2"), std::string::npos) << ap;
    const std::string& gl = sheets["doc-GL_SETUP.csv"];
    // Here the line feed stayed inside one cell, which CSV shows as a quoted field running over
    // two lines.
    EXPECT_NE(gl.find("\"d\ne\""), std::string::npos) << gl;
    // In XLSX text _x0041_ is the escape for "A", so a literal one has to be escaped by the writer
    // to come back unchanged.
    EXPECT_NE(gl.find("L3 _x0041_,\"\xe2\x86\xa9"), std::string::npos) << gl;
}

TEST_F(ExternalReadersTest, OpenpyxlReadsCellsLinksAndPanes) {
    // The probe uses the same interpreter path as the real run, as another python3 on the PATH may
    // have other packages.
    if (run("/usr/bin/python3 -c 'import openpyxl'").status != 0) GTEST_SKIP() << "python3-openpyxl is not installed";
    // Each print gives one line starting with a tag. repr turns line feeds into \n, so a cell of
    // several lines still fits on its line.
    const std::string script = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print("SHEETS", "|".join(wb.sheetnames))
meta = wb["_Meta"]
print("META", meta["A8"].value, meta["B8"].value, meta["B1"].number_format)
ap = wb["AP_SETUP"]
print("AP", ap["A6"].value, ap["C7"].value, ap["C9"].value, ap["D9"].value, ap.freeze_panes)
print("FILL", ap["A6"].fill.fgColor.rgb, ap["A6"].font.color.rgb, ap["A7"].fill.fgColor.rgb)
print("LINK", ap["D1"].value, ap["D1"].hyperlink.location)
gl = wb["GL_SETUP"]
print("GL", repr(gl["A8"].value), repr(gl["C8"].value), gl["C8"].alignment.wrap_text, repr(gl["A9"].value))
idx = wb["Index"]
print("INDEX", idx["A6"].value, idx["A6"].font.sz, idx["B26"].value, idx["B26"].hyperlink.location, idx.sheet_view.showGridLines)
)";
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Python reads it.
    std::ofstream(dir / "check.py") << script;
    const CommandRun output_of_script =
        run("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + doc.string() + "'");
    ASSERT_EQ(output_of_script.status, 0) << output_of_script.output;
    const std::string M = "\xe2\x96\xb8";
    // The line feed added to each expected text pins the end of the line, so a longer value does
    // not pass. In the GL line the cell holds \# BO: L2 with one backslash; repr doubles it and
    // the C++ literal doubles it again.
    for (const std::string& line : {
             std::string("SHEETS Index|_Meta|_Manifest|Mapping Default|Mapping Sales_2024|GL_SETUP|FLAT|AP_SETUP"),
             std::string("META TasksWithDelta 3 @"),
             "AP # BO: SUPPLIERS Notes" + M + "1 line1 line2 A6",
             std::string("FILL FF2E5395 FFFFFFFF FFD9E1F2"),
             std::string("LINK \xe2\x86\xa9 Index 'Index'!A1"),
             std::string("GL '\\\\# BO: L2' 'd\\ne' True 'L3 _x0041_'"),
             std::string("INDEX Setup Document 20.0 Manage Suppliers 'AP_SETUP'!A1 False"),
         }) {
        EXPECT_NE(output_of_script.output.find(line + "\n"), std::string::npos) << line << "\n--- got:\n"
                                                                                << output_of_script.output;
    }
}

}  // namespace
}  // namespace tolvane::setup_doc
