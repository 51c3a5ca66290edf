// Both workbook writers (setup document, mapping sets) when the file system refuses the bytes:
// the message names the cause in the user's words, not the writer's internal zip error, and
// nothing is left behind. Each fault is made in a forked child: a full tmpfs mounted in a mount
// namespace of its own (where the system allows it), and a file-size limit (always).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "project/setup_doc/export.h"
#include "project/setup_doc/mapping_workbook.h"
#include "setup_doc/setup_doc_fixture.h"
#include "support/child_process.h"

namespace tolvane::setup_doc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::string_view kSkip = "skip: ";

// Mounts a 64 KiB tmpfs on `folder`, visible to this process only, and fills it.
std::string mount_full_tmpfs(const fs::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string(kSkip) + "unshare: " + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string(kSkip) + "private mounts: " + std::strerror(errno);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        return std::string(kSkip) + "mount: " + std::strerror(errno);
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return std::string(kSkip) + "filler: " + std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {}
    ::close(fd);
    return {};
}

// Every file this process writes from now on stops at its first byte with EFBIG.
std::string limit_file_size(const fs::path&) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string(kSkip) + std::strerror(errno);
    return {};
}

struct Writer {
    const char* what;
    // Writes `project` into `folder`; gives the error text, empty on success.
    std::function<std::string(const fs::path& folder, const Project& project)> write;
};

struct Fault {
    const char* what;
    std::function<std::string(const fs::path& folder)> make;
    std::string cause;
};

TEST(WorkbookWriteFaultTest, FailedWriteNamesTheCauseAndLeavesNothing) {
    const std::vector<Writer> writers = {
        {"setup document",
         [](const fs::path& folder, const Project& project) -> std::string {
             SetupDocProgress progress;
             auto written = export_setup_doc(project, "c", std::nullopt, folder / "out.xlsx", std::nullopt,
                                             SetupDocColors{}, progress);
             return written ? std::string() : written.error();
         }},
        {"mapping sets",
         [](const fs::path& folder, const Project& project) {
             return mapping_workbook::export_mapping_sets_xlsx(folder / "out.xlsx", project.mapping_sets);
         }},
    };
    const std::vector<Fault> faults = {
        {"full disk", mount_full_tmpfs, "the disk is full"},
        {"file size limit", limit_file_size, std::strerror(EFBIG)},
    };
    for (const Writer& writer : writers) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(writer.what) + ", " + fault.what);
            TempDir dir;
            const fs::path folder = dir.path() / "out";
            fs::create_directories(folder);
            const Project project = test::sample_project(dir.path() / "data");
            const tolvane::test::ChildOutcome outcome = tolvane::test::run_in_child([&]() -> std::string {
                if (std::string refused = fault.make(folder); !refused.empty()) return refused;
                std::string error = writer.write(folder, project);
                // What the folder holds, seen from inside the fault.
                for (const auto& entry : fs::directory_iterator(folder))
                    if (entry.path().filename() != "filler") error += "\nleft: " + entry.path().filename().string();
                return error;
            });
            ASSERT_TRUE(outcome.returned) << "signal " << outcome.signal;
            if (outcome.text.starts_with(kSkip)) {
                std::cout << "[ SKIPPED CASE ] " << outcome.text << "\n";
                continue;
            }
            EXPECT_NE(outcome.text.find(": " + fault.cause), std::string::npos) << outcome.text;
            EXPECT_EQ(outcome.text.find("ZIP"), std::string::npos) << outcome.text;
            EXPECT_EQ(outcome.text.find("left: "), std::string::npos) << outcome.text;
        }
    }
}

// Rules whose texts deflate poorly, so that the workbook's cells take many pieces of the writer
// and most of the file.
std::vector<MappingSet> incompressible_sets() {
    std::vector<MappingSet> sets(1);
    sets[0].id = 1;
    sets[0].name = "Big";
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto hex = [&](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            out += "0123456789abcdef"[(seed >> 59) & 0xF];
        }
        return out;
    };
    for (std::uint32_t r = 0; r < 15000; ++r) {
        TranscoRule rule;
        rule.id = r + 1;
        rule.find = hex(40);
        rule.replace = hex(40);
        sets[0].rules.push_back(std::move(rule));
    }
    return sets;
}

// A fault once part of a large workbook is written (the file-size limit reached while its cells
// are written, or while the last bytes of the file are): the old file stays as it was, and
// nothing is left beside it.
TEST(WorkbookWriteFaultTest, AFaultMidWriteKeepsTheOldFileWhole) {
    const std::vector<MappingSet> sets = incompressible_sets();
    TempDir whole;
    ASSERT_EQ(mapping_workbook::export_mapping_sets_xlsx(whole / "out.xlsx", sets), "");
    const auto size = static_cast<rlim_t>(fs::file_size(whole / "out.xlsx"));
    ASSERT_GT(size, 1u << 20);
    // Written whole, its cells take many pieces of the writer and read back as they went in.
    std::uint32_t set_id = 1, rule_id = 1;
    const auto read = mapping_workbook::import_mapping_sets_xlsx(whole / "out.xlsx", set_id, rule_id);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.sets.size(), 1u);
    ASSERT_EQ(read.sets[0].rules.size(), sets[0].rules.size());
    for (std::size_t i = 0; i < sets[0].rules.size(); ++i) {
        ASSERT_EQ(read.sets[0].rules[i].find, sets[0].rules[i].find) << i;
        ASSERT_EQ(read.sets[0].rules[i].replace, sets[0].rules[i].replace) << i;
    }
    const struct {
        const char* what;
        rlim_t limit;
    } cases[] = {{"while the cells are written", 256u << 10}, {"at the end of the file", size - 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "out.xlsx";
        std::ofstream(target) << "old";
        const tolvane::test::ChildOutcome outcome = tolvane::test::run_in_child([&]() -> std::string {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.limit, c.limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string(kSkip) + std::strerror(errno);
            return mapping_workbook::export_mapping_sets_xlsx(target, sets);
        });
        ASSERT_TRUE(outcome.returned) << "signal " << outcome.signal;
        EXPECT_NE(outcome.text.find(std::string(": ") + std::strerror(EFBIG)), std::string::npos) << outcome.text;
        EXPECT_EQ(test::read_text(target), "old");
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"out.xlsx"});
    }
}

}  // namespace
}  // namespace tolvane::setup_doc
