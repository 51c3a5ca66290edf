#include "platform/files/memory_advice.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>

namespace tolvane::platform {

namespace {

struct Span {
    void* data;
    std::size_t size;
};

// The whole `page`-aligned pages inside [data, data + size); empty when there are none.
Span inner_pages(void* data, std::size_t size, std::uintptr_t page) {
    if (data == nullptr) return {nullptr, 0};
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + size) & ~(page - 1);
    if (last <= first) return {nullptr, 0};
    return {reinterpret_cast<void*>(first), last - first};
}

constexpr std::uintptr_t kPage = 4096;

}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
    if (size < kHugePageWorthy) return;
    const Span span = inner_pages(data, size, kHugePageSize);
    if (span.size == 0) return;
#if defined(MADV_HUGEPAGE)
    ::madvise(span.data, span.size, MADV_HUGEPAGE);
#endif
}

void prefault(void* data, std::size_t size) {
    const Span span = inner_pages(data, size, kPage);
    if (span.size == 0) return;
#if defined(_WIN32)
    WIN32_MEMORY_RANGE_ENTRY range{span.data, span.size};
    ::PrefetchVirtualMemory(::GetCurrentProcess(), 1, &range, 0);
#elif defined(MADV_POPULATE_WRITE)
    ::madvise(span.data, span.size, MADV_POPULATE_WRITE);
#endif
}

void release_pages(void* data, std::size_t size) {
    const Span span = inner_pages(data, size, kPage);
    if (span.size == 0) return;
#ifdef _WIN32
    // Unlocking pages that are not locked takes them out of the working set; this works for
    // mapped views too, which the discarding calls refuse.
    ::VirtualUnlock(span.data, span.size);
#else
    ::madvise(span.data, span.size, MADV_DONTNEED);
#endif
}

void* allocate_aligned(std::size_t alignment, std::size_t size) {
#ifdef _WIN32
    return ::_aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, size);
#endif
}

void free_aligned(void* data) {
#ifdef _WIN32
    ::_aligned_free(data);
#else
    std::free(data);
#endif
}

void configure_heap() {
#ifdef __GLIBC__
    // Fixed thresholds (setting either stops glibc from moving them): blocks from kMmapFrom on
    // get mappings of their own, unmapped when freed, and a heap's free top beyond kTrimFrom goes
    // back to the system on each large free, in every thread's heap.
    constexpr int kMmapFrom = 1 << 20;
    constexpr int kTrimFrom = 4 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kMmapFrom);
    ::mallopt(M_TRIM_THRESHOLD, kTrimFrom);
#endif
}

void return_free_heap() {
    // ThreadSanitizer's allocator owns the heap; glibc's trim would walk arenas it never made.
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
    ::malloc_trim(0);
#endif
}

}  // namespace tolvane::platform
