// Workbooks made to hurt the reader: each one, read as a setup document and as a mapping-set
// workbook with the default limits, must end with a clear error in a process whose peak memory
// stays under 1 GB. Each case runs in a child process of its own, so that its peak is its own
// and a crash shows as a failed case instead of ending the test program.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project/setup_doc/import.h"
#include "project/setup_doc/mapping_workbook.h"
#include "project/setup_doc/place.h"
#include "support/temp_folder.h"
#include "support/zip_fixture.h"

namespace tolvane::xlsx {
namespace {

using testing::make_zip;
using testing::TempDir;
using testing::ZipItem;

constexpr long kMaxPeakKb = 1024 * 1024;  // 1 GB

std::string sheet_part(const std::string& rows) {
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           rows + "</sheetData></worksheet>";
}

std::string strings_part(const std::string& items, const std::string& prolog = "") {
    return R"(<?xml version="1.0"?>)" + prolog +
           R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + items + "</sst>";
}

// A setup document's first rows: a task sheet that reads as one when nothing else stops it.
std::string task_rows(const std::string& code, const std::string& data_cell) {
    return R"(<row r="1"><c r="A1" t="inlineStr"><is><t>TaskCode</t></is></c><c r="B1" t="inlineStr"><is><t>)" + code +
           R"(</t></is></c></row><row r="4"><c r="A4" t="inlineStr"><is><t># BO: B</t></is></c></row>)"
           R"(<row r="5"><c r="A5" t="inlineStr"><is><t>H</t></is></c></row><row r="6">)" +
           data_cell + "</row>";
}

// Sheets named S1.. (or as given), sheet i in "xl/worksheets/sheet<i>.xml" unless `shared_part`
// makes every sheet use the first one.
std::vector<ZipItem> workbook(const std::vector<std::string>& sheets, const std::string& strings,
                              std::size_t sheet_count = 0, const std::string& workbook_prolog = "") {
    const std::size_t n = sheet_count != 0 ? sheet_count : sheets.size();
    std::string list, rels;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t part = sheet_count != 0 ? 1 : i;
        list += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId" +
                std::to_string(i) + "\"/>";
        rels += "<Relationship Id=\"rId" + std::to_string(i) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" +
                std::to_string(part) + ".xml\"/>";
    }
    rels +=
        R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
    std::vector<ZipItem> items = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0"?>)" + workbook_prolog +
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
             R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
             list + "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
             rels + "</Relationships>"},
        {"xl/sharedStrings.xml", strings},
    };
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        items.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheets[i]});
    }
    return items;
}

void put_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes `declared` as the unpacked size of entry `name` in its local and central headers: a
// ZIP that lies about what an entry unpacks to.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t declared) {
    for (std::size_t at = 0; at + 46 < zip.size(); ++at) {
        if (zip.compare(at, 4, "PK\x03\x04") == 0) {
            const std::size_t len =
                static_cast<unsigned char>(zip[at + 26]) | (static_cast<unsigned char>(zip[at + 27]) << 8);
            if (zip.compare(at + 30, len, name) == 0 && len == name.size()) put_le32(zip, at + 22, declared);
        } else if (zip.compare(at, 4, "PK\x01\x02") == 0) {
            const std::size_t len =
                static_cast<unsigned char>(zip[at + 28]) | (static_cast<unsigned char>(zip[at + 29]) << 8);
            if (zip.compare(at + 46, len, name) == 0 && len == name.size()) put_le32(zip, at + 24, declared);
        }
    }
    return zip;
}

// A child process reads `path` both ways and gives back the two outcomes; the parent gets its
// peak memory.
struct Outcome {
    std::string setup_doc;
    std::string mapping;
    long peak_kb = 0;
    bool exited = false;
};

Outcome read_in_child(const std::filesystem::path& path, const std::filesystem::path& place_root) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        auto imported = setup_doc::import_setup_doc(path);
        if (!imported) {
            out = imported.error();
        } else {
            auto placed = setup_doc::place_setup_doc_project(std::move(imported).value(), place_root, {});
            out = placed ? std::string("OK") : placed.error();
        }
        out += '\n';
        std::uint32_t set_counter = 1, rule_counter = 1;
        const auto mapping = mapping_workbook::import_mapping_sets_xlsx(path, set_counter, rule_counter);
        out += mapping.error.empty() ? std::string("OK") : mapping.error;
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Outcome outcome;
    outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.peak_kb = usage.ru_maxrss;
    const auto newline = text.find('\n');
    outcome.setup_doc = text.substr(0, newline);
    if (newline != std::string::npos) outcome.mapping = text.substr(newline + 1);
    return outcome;
}

TEST(HostileWorkbooks, EachEndsWithAClearErrorWithinMemory) {
    TempDir dir;
    const std::string plain_strings = strings_part("<si><t>x</t></si>");

    struct Case {
        std::string what;
        std::string bytes;
        std::string setup_doc_error;  // a piece of the setup-document import's error
        std::string mapping_error;    // the same for the mapping-set workbook ("OK": it reads)
    };
    std::vector<Case> cases;

    // A sheet that declares 3 GB: refused before anything is unpacked.
    cases.push_back({"ZIP bomb declaring its size",
                     with_declared_size(make_zip(workbook({sheet_part(task_rows("T", ""))}, plain_strings)),
                                        "xl/worksheets/sheet1.xml", 3'000'000'000u),
                     "unpacks to 3000000000 bytes, more than the", "unpacks to 3000000000 bytes"});
    // 64 MB of spaces that declare 1000 bytes: the inflating stops at the lie.
    cases.push_back(
        {"ZIP bomb lying about its size",
         with_declared_size(
             make_zip(workbook({sheet_part(task_rows("T", "") + std::string(64u << 20, ' '))}, plain_strings)),
             "xl/worksheets/sheet1.xml", 1000),
         "declared size of 1000 bytes", "declared size of 1000 bytes"});
    // Entities that expand to gigabytes in a parser that honours a DTD.
    std::string laughs = R"(<!DOCTYPE sst [<!ENTITY a0 "ha">)";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&a" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    cases.push_back({"DTD with nested entities in the shared strings",
                     make_zip(workbook({sheet_part(task_rows("T", ""))}, strings_part("<si><t>&a9;</t></si>", laughs))),
                     "document type declaration", "document type declaration"});
    cases.push_back({"DTD in the workbook part",
                     make_zip(workbook({sheet_part(task_rows("T", ""))}, plain_strings, 0,
                                       R"(<!DOCTYPE workbook [<!ENTITY e SYSTEM "file:///etc/passwd">]>)")),
                     "document type declaration", "document type declaration"});
    // Parts read into a tree are held to a smaller size: a tree is many times its text.
    cases.push_back({"a workbook part of 20 MB",
                     make_zip(workbook({sheet_part(task_rows("T", ""))}, plain_strings, 0,
                                       "<!--" + std::string(20u << 20, ' ') + "-->")),
                     "more than the 16777216 allowed", "more than the 16777216 allowed"});
    cases.push_back(
        {"an entity no DTD declares",
         make_zip(workbook({sheet_part(task_rows("T", R"(<c r="A6" t="inlineStr"><is><t>&e;</t></is></c>)"))},
                           plain_strings)),
         "unknown entity", "unknown entity"});
    // Five million tiny strings.
    std::string items;
    items.reserve(5'000'000 * 17);
    for (int i = 0; i < 5'000'000; ++i) items += "<si><t>x</t></si>";
    cases.push_back({"millions of shared strings",
                     make_zip(workbook({sheet_part(task_rows("T", ""))}, strings_part(items))),
                     "more than 4000000 strings", "more than 4000000 strings"});
    items = std::string();
    // One cell of 100 MB.
    cases.push_back({"a 100 MB cell",
                     make_zip(workbook({sheet_part(task_rows("T", R"(<c r="A6" t="inlineStr"><is><t>)" +
                                                                      std::string(100u << 20, 'a') + "</t></is></c>"))},
                                       plain_strings)),
                     "longer than", "longer than"});
    // One shared string of 3 MB that 100 cells refer to: 300 MB of cell text from a small file.
    std::string refs;
    for (int i = 0; i < 100; ++i) refs += R"(<c t="s"><v>0</v></c>)";
    cases.push_back({"a large shared string referred to by many cells",
                     make_zip(workbook({sheet_part(task_rows("T", refs))},
                                       strings_part("<si><t>" + std::string(3u << 20, 'b') + "</t></si>"))),
                     "bytes of text", "bytes of text"});
    // 1,000 sheets that all use one part referring twice to a string of 1 MB.
    cases.push_back({"1,000 sheets",
                     make_zip(workbook({sheet_part(task_rows("T", R"(<c t="s"><v>0</v></c><c t="s"><v>0</v></c>)"))},
                                       strings_part("<si><t>" + std::string(1u << 20, 'c') + "</t></si>"), 1000)),
                     "bytes of text", "bytes of text"});
    // Rules whose text grows the settings file: one shared string of 2 MiB as the Find of 100
    // rules, and one of 100 bytes in 2,000,000 cells (250,000 rules).
    std::string rule_rows = R"(<row><c t="inlineStr"><is><t>Find</t></is></c></row>)";
    for (int i = 0; i < 100; ++i) rule_rows += R"(<row><c t="s"><v>0</v></c></row>)";
    cases.push_back({"a 2 MiB shared string as the Find of 100 rules",
                     make_zip(workbook({sheet_part(rule_rows)},
                                       strings_part("<si><t>" + std::string(2u << 20, 'f') + "</t></si>"))),
                     "rule 1 (Find): the text holds 2097152 bytes, more than the 4096 allowed",
                     "rule 1 (Find): the text holds 2097152 bytes, more than the 4096 allowed"});
    rule_rows = R"(<row><c t="inlineStr"><is><t>Find</t></is></c></row>)";
    std::string eight;
    for (int c = 0; c < 8; ++c) eight += R"(<c t="s"><v>0</v></c>)";
    rule_rows.reserve(250'000 * (eight.size() + 11));
    for (int i = 0; i < 250'000; ++i) rule_rows += "<row>" + eight + "</row>";
    cases.push_back(
        {"a 100-byte shared string in 2,000,000 rule cells",
         make_zip(workbook({sheet_part(rule_rows)}, strings_part("<si><t>" + std::string(100, 'g') + "</t></si>"))),
         "more than 20000 mapping rules", "more than 20000 mapping rules"});
    rule_rows = std::string();
    // A task code that climbs out of the project folder.
    cases.push_back(
        {"a ../ task code",
         make_zip(workbook({sheet_part(task_rows("../../evil", R"(<c r="A6" t="inlineStr"><is><t>1</t></is></c>)"))},
                           plain_strings)),
         "task code", "OK"});

    const std::filesystem::path root = dir / "projects";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::filesystem::path file = dir / ("hostile" + std::to_string(i) + ".xlsx");
        {
            std::ofstream out(file, std::ios::binary);
            out << cases[i].bytes;
        }
        cases[i].bytes = std::string();
        const Outcome got = read_in_child(file, root);
        EXPECT_TRUE(got.exited) << cases[i].what << ": the reading process did not end normally";
        EXPECT_NE(got.setup_doc.find(cases[i].setup_doc_error), std::string::npos)
            << cases[i].what << ": " << got.setup_doc;
        EXPECT_NE(got.mapping.find(cases[i].mapping_error), std::string::npos) << cases[i].what << ": " << got.mapping;
        EXPECT_LT(got.peak_kb, kMaxPeakKb) << cases[i].what;
    }
    // Nothing was placed by any of them.
    EXPECT_FALSE(std::filesystem::exists(root) && !std::filesystem::is_empty(root));
}

}  // namespace
}  // namespace tolvane::xlsx
