#include "util/revision.h"

#include <atomic>

namespace tolvane {

std::uint64_t Revision::next() {
    // The one source of revision numbers, so that no two objects of a run share one.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tolvane
