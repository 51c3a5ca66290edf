#include "logger/logger.h"

#include <gtest/gtest.h>

using namespace tolvane::log;

TEST(MemoryLogger, KeepsNewest2000LinesInOrder) {
    auto lines = std::make_shared<LogLines>();
    MemoryLogger logger(lines);
    for (int i = 1; i <= 2000; ++i) logger.log(Level::Info, "t", fmt::format("record {}", i));
    ASSERT_EQ(lines->lines.size(), 2000u);
    EXPECT_TRUE(lines->lines.front().ends_with("] record 1"));
    logger.log(Level::Info, "t", "record 2001");
    ASSERT_EQ(lines->lines.size(), 2000u);
    EXPECT_TRUE(lines->lines.front().ends_with("] record 2"));
    EXPECT_TRUE(lines->lines.back().ends_with("] record 2001"));
}

TEST(MemoryLogger, LineFormat) {
    std::string line = format_line(Level::Warn, "careful");
    // "YYYY-MM-DD HH:MM:SS [WARN] careful"
    ASSERT_EQ(line.size(), 19u + std::string(" [WARN] careful").size());
    EXPECT_EQ(line.substr(19), " [WARN] careful");
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(format_line(Level::Error, "").substr(19), " [ERROR] ");
}
