// The column filter allocates nothing per cell: accented cells are lower-cased into reused
// memory. Every allocation of this test program is counted (the count is only read here).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "project/editor/column_filter.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// The replacements pair malloc with free on purpose; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tolvane::editor {
namespace {

TEST(ColumnFilterMemory, NoAllocationPerCell) {
    struct Case {
        const char* name;
        std::string cell;
        std::string typed;
    };
    const std::vector<Case> cases = {
        {"accented cells, ASCII text", "Soci\u00e9t\u00e9 G\u00e9n\u00e9rale \u00c9tats-Unis d'Am\u00e9rique", "qzx"},
        {"accented cells, accented text", "Soci\u00e9t\u00e9 G\u00e9n\u00e9rale \u00c9tats-Unis d'Am\u00e9rique",
         "\u00e9tats-unis x"},
        {"ASCII cells", "Purchasing Business Unit Vision Operations", "qzx"},
    };
    constexpr std::size_t kRows = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> plain(kRows, std::vector<std::string>{c.cell, "ABC", c.cell});
        const CsvRows rows(plain);
        const std::string needle = prepare_filter_text(c.typed);
        // One run first: the reused memory of the thread grows to its size once.
        ASSERT_TRUE(filtered_row_indices(std::nullopt, needle, rows, rows.size(), 1));
        const std::size_t before = g_allocations.load();
        auto found = filtered_row_indices(std::nullopt, needle, rows, rows.size(), 1);
        const std::size_t made = g_allocations.load() - before;
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->empty());
        EXPECT_LT(made, 64u) << "allocations for " << 3 * kRows << " cells";
    }
}

}  // namespace
}  // namespace tolvane::editor
