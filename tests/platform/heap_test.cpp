// The heap as the program sets it up: what a worker thread frees goes back to the system, even
// after a large block has been freed before (which, left alone, makes glibc keep later blocks in
// the threads' own heaps). Each case runs in a forked child: the heap's settings are the process's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/memory_advice.h"
#include "support/child_process.h"

namespace tolvane::platform {
namespace {

std::size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * 4096;
}

TEST(Heap, WhatAWorkerThreadFreesLeavesMemory) {
    const test::ChildOutcome child = test::run_in_child([] {
        configure_heap();
        // A large download freed first, as a load does before it reads its rows.
        void* download = std::malloc(std::size_t{24} << 20);
        static_cast<volatile char*>(download)[0] = 1;
        std::free(download);
        const std::size_t before = resident_bytes();
        // A worker's blocks of several sizes, all written, then all freed.
        std::thread worker([] {
            std::vector<void*> blocks;
            for (std::size_t size : {std::size_t{600} << 10, std::size_t{900} << 10, std::size_t{3} << 20})
                for (int i = 0; i < 8; ++i) {
                    auto* block = static_cast<char*>(std::malloc(size));
                    for (std::size_t at = 0; at < size; at += 4096) block[at] = 1;
                    blocks.push_back(block);
                }
            for (void* block : blocks) std::free(block);
        });
        worker.join();
        return_free_heap();
        const std::size_t after = resident_bytes();
        return std::to_string((after - std::min(after, before)) >> 20);
    });
    ASSERT_TRUE(child.returned) << "signal " << child.signal;
    // 36 MB were written; what stays is at most the trim threshold and a little.
    EXPECT_LE(std::stoul(child.text), 6u) << "MB still resident";
}

}  // namespace
}  // namespace tolvane::platform
