// Readers of outside input under a memory budget: a package, a project ZIP or a task's files
// that do not fit fail with a clear error and the program goes on. Each case runs in a forked
// child held to a little more address space than the test program maps already, so an escaped
// std::bad_alloc ends only that child.
#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <csignal>

#include "project/records/mapping_sets.h"
#include "project/storage/package.h"
#include "project/storage/zip/project_zip.h"
#include "project/storage/task_reload.h"
#include "storage/storage_fixtures.h"
#include "support/child_process.h"

namespace tolvane {
namespace {

using test::bytes_of;
using test::TempDir;

constexpr std::size_t kHeadroom = 48u << 20;
constexpr std::size_t kTooBig = 256u << 20;  // well beyond the headroom

// A Zstandard entry of `size` zero bytes, compressed in steps so that the test never holds them.
test::RawEntry zstd_zeros(std::string name, std::size_t size) {
    const ByteString block(1u << 20, 0);
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ByteString out;
    ByteString buffer(ZSTD_CStreamOutSize());
    uLong crc = crc32(0L, Z_NULL, 0);
    const uLong block_crc = crc32(0L, block.data(), static_cast<uInt>(block.size()));
    for (std::size_t done = 0; done < size; done += block.size()) {
        const bool last = done + block.size() >= size;
        ZSTD_inBuffer in{block.data(), block.size(), 0};
        for (;;) {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(o.pos));
            if (last ? left == 0 : in.pos == in.size) break;
        }
        crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(block.size()));
    }
    ZSTD_freeCCtx(cctx);
    return test::RawEntry{
        std::move(name), 93, out, static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(size), 0};
}

void expect_clean_failure(const test::ChildOutcome& outcome, const std::string& expected_start) {
    ASSERT_FALSE(outcome.timed_out);
    ASSERT_TRUE(outcome.returned) << "the child ended on signal " << outcome.signal
                                  << " (SIGABRT: an uncaught exception)";
    EXPECT_EQ(outcome.text.rfind(expected_start, 0), 0u) << outcome.text;
}

TEST(OutOfMemory, PackageThatDoesNotFitFailsWithAClearError) {
    const ByteString zip =
        test::build_raw_zip({test::stored_entry("Small.csv", bytes_of("h\n1\n")), zstd_zeros("Data/Big.csv", kTooBig)});
    const auto outcome = test::run_in_child(
        [&] {
            auto files = read_package_zip(zip);
            return files ? std::string("read") : files.error();
        },
        kHeadroom);
    expect_clean_failure(outcome,
                         "Not enough memory to read the package (unpacking entry \"Data/Big.csv\" of 268435456 bytes)");
}

TEST(OutOfMemory, ProjectZipThatDoesNotFitFailsWithAClearError) {
    TempDir dir;
    const auto path = dir / "project.zip";
    test::write_bytes(
        path,
        test::build_raw_zip(
            {test::stored_entry("project.json", bytes_of(R"({"id":1,"name":"P","created_at":"c","updated_at":"u"})")),
             zstd_zeros("csv/T.csv", kTooBig)}));
    const auto outcome = test::run_in_child(
        [&] {
            auto read = read_project_zip(path);
            return read ? std::string("read") : fmt_app_error(read.error());
        },
        kHeadroom);
    expect_clean_failure(outcome, "Settings I/O error: Not enough memory to read the project ZIP");
}

TEST(OutOfMemory, TaskFilesThatDoNotFitLeaveTheTaskAsItWas) {
    for (std::size_t file_size : {std::size_t(64u << 20), std::size_t(24u << 20)}) {
        SCOPED_TRACE(file_size);
        TempDir dir;
        {
            // A business-object file larger than the budget, written without holding it whole.
            test::write_text(dir / "T/A.csv", "H1,H2\n");
            std::ofstream out(dir / "T/A.csv", std::ios::app | std::ios::binary);
            const std::string rows = [] {
                std::string r;
                while (r.size() < (1u << 20)) r += "value,other value\n";
                return r;
            }();
            for (std::size_t done = 0; done < file_size; done += rows.size()) out << rows;
        }
        TaskState task;
        task.task_code = "T";
        task.load_status = LoadStatus::failed("kept");
        const TaskState before = task;
        const auto outcome = test::run_in_child(
            [&] {
                TaskState t = before;
                auto r = reload_task_from_disk(t, dir.path(), MappingSetSelection({}, t));
                if (r) return std::string("read");
                return r.error() + (t == before ? "" : " (task changed)");
            },
            kHeadroom);
        ASSERT_TRUE(outcome.returned) << "signal " << outcome.signal;
        EXPECT_EQ(outcome.text, "Not enough memory to read the files of task T");
    }
}

}  // namespace
}  // namespace tolvane
