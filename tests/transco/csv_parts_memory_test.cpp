// A large input read by several threads holds one list of rows: the parts place their rows in
// it, with no list of their own beside it. Every allocation of this test program is counted
// (live and peak bytes, only read here).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process/cpu_count.h"
#include "project/transco/csv_dialect.h"

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
}  // namespace

// The replacements pair malloc with free on purpose; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t bytes = ::malloc_usable_size(p);
    const std::size_t live = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tolvane {
namespace {

TEST(CsvReaderMemory, ALargeInputReadInPartsHoldsOneListOfRows) {
    if (platform::usable_cpu_count() < 3) GTEST_SKIP() << "read in one part on this machine";
    // Short rows, where the list of rows weighs most beside the cells; quoted line ends and
    // commas near wherever the cuts fall.
    CsvRows expected;
    std::string text = "A,B,C\n";
    for (std::size_t r = 0; text.size() < (24u << 20); ++r) {
        if (r % 7 == 3) {
            text += fmt::format("q{},\"two\nlines, one comma\",\n", r);
            expected.push_back({fmt::format("q{}", r), "two\nlines, one comma", ""});
        } else {
            text += fmt::format("r{},x,{}\n", r, r % 100);
            expected.push_back({fmt::format("r{}", r), "x", std::to_string(r % 100)});
        }
    }

    const std::size_t before = g_live.load();
    g_peak.store(before);
    std::optional<CsvTable> table = parse_csv_bytes(std::string_view(text));
    const std::size_t peak = g_peak.load() - before;
    ASSERT_TRUE(table);
    EXPECT_EQ(table->csv_headers, (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_EQ(table->csv_rows.size(), expected.size());
    EXPECT_TRUE(table->csv_rows == expected);
    // The list itself, and little else (the cells live in blocks of their own).
    const std::size_t list = table->csv_rows.size() * sizeof(RowView);
    EXPECT_LT(peak, list + list / 8) << "list of rows " << list << " bytes";
}

}  // namespace
}  // namespace tolvane
