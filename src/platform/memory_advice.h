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

// Gives the whole pages inside [data, data + size) back; they read as zeros when touched again.
void release_pages(void* data, std::size_t size);

// Hands the heap's free memory back to the system (what freed tables leave behind would otherwise
// stay resident until the heap reuses it).
void return_free_heap();

}  // namespace tolvane::platform
