// The frame-time record read by the window benchmarks: one line per frame with the frame's own
// work, the whole frame, its start and the processor time of its work, in microseconds; nothing
// at all unless a file is named.
#include "ui/window/frame_times.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tolvane::ui {
namespace {

using namespace std::chrono_literals;
using Clock = FrameTimes::Clock;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(FrameTimes, RecordsNothingUnlessAFileIsNamed) {
    testing::TempFolder dir;
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        FrameTimes times(path);
        EXPECT_FALSE(times.on());
        times.record(Clock::now(), Clock::now(), Clock::now(), 1ms);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(FrameTimes, AppendsWorkTotalStartAndWorkCpuOfEachFrameInMicroseconds) {
    testing::TempFolder dir;
    const auto file = dir / "frames.txt";
    // A line already there (an earlier run) is kept: each run appends.
    std::ofstream(file) << "1 2 3\n";
    const Clock::time_point start{std::chrono::microseconds(5'000'000'123)};
    {
        FrameTimes times(file.c_str());
        ASSERT_TRUE(times.on());
        // Work of 1.5 ms (1.2 ms of it on a core) in a frame of 40.25 ms; then a frame whose swap
        // took nothing, its work all on the core (sub-microsecond parts cut off).
        times.record(start, start + 1500us, start + 40250us, 1200us);
        times.record(start + 50ms, start + 50ms + 7us, start + 50ms + 7us, 7999ns);
    }
    EXPECT_EQ(read_all(file),
              "1 2 3\n"
              "1500 40250 5000000123 1200\n"
              "7 7 5000050123 7\n");
}

TEST(FrameTimes, AFolderInPlaceOfTheFileTurnsTheRecordOff) {
    testing::TempFolder dir;
    FrameTimes times((dir / "").c_str());
    EXPECT_FALSE(times.on());
}

}  // namespace
}  // namespace tolvane::ui
