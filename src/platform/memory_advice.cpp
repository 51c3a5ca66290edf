/*
 * Narrows a byte range to the whole pages inside it and passes advice on them to madvise. The
 * start is rounded up and the end down, so a range without a whole page is left alone. The result
 * of madvise is ignored.
 */
#include "platform/memory_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace tolvane::platform {

void advise_huge_pages(void* data, std::size_t size) {
    if (data == nullptr || size < kHugePageWorthy) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // With 2 MB pages, a buffer from 3 MB to 9 MB is advised from 4 MB to 8 MB.
    const std::uintptr_t first = (begin + kHugePageSize - 1) & ~(kHugePageSize - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePageSize - 1);
    if (last <= first) return;
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void prefault(void* data, std::size_t size) {
    constexpr std::uintptr_t kPage = 4096;
    if (data == nullptr) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~(kPage - 1);
    if (last <= first) return;
#ifdef MADV_POPULATE_WRITE
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}

void release_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kPage = 4096;
    if (data == nullptr) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounding inward matters here: dropping a partly covered page would also wipe a neighbour's
    // bytes.
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~(kPage - 1);
    if (last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace tolvane::platform
