#pragma once
// Hints to the kernel about large buffers.

#include <cstddef>

namespace tolvane::platform {

// Buffers from this size on are worth huge pages: filling them then takes one page fault per
// 2 MB instead of one per 4 KB.
inline constexpr std::size_t kHugePageWorthy = std::size_t{4} << 20;
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Asks for huge pages over the whole 2 MB pages inside [data, data + size); a hint only, ignored
// for small buffers and where the kernel does not offer them.
void advise_huge_pages(void* data, std::size_t size);

// Maps the whole pages inside [data, data + size) in one call, before they are written: far
// cheaper than one page fault per page where faults are costly (virtual machines). A hint only.
void prefault(void* data, std::size_t size);

// Gives the whole pages inside [data, data + size) back. On Linux they read as zeros when touched
// again (as the file's bytes in a mapped file); on Windows they keep their contents.
void release_pages(void* data, std::size_t size);

// `size` bytes (a multiple of `alignment`) on an `alignment` boundary, given back with
// free_aligned (never with free: Windows keeps aligned blocks apart); null when memory is short.
void* allocate_aligned(std::size_t alignment, std::size_t size);
void free_aligned(void* data);
// Sets the heap up for large tables read and freed on several threads; called once at start-up,
// before other threads run. Left alone, glibc raises its thresholds after the first large block
// is freed, so that later large blocks come from the threads' own heaps, whose freed tops stay
// resident (return_free_heap does not reach them): a parallel read then holds far more than it
// keeps.
void configure_heap();

// Hands the heap's free memory back to the system (what freed tables leave behind would otherwise
// stay resident until the heap reuses it).
void return_free_heap();

}  // namespace tolvane::platform
