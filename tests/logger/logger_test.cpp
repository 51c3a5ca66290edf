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

TEST(MemoryLogger, MultiLineMessageIsOneEntry) {
    auto lines = std::make_shared<LogLines>();
    MemoryLogger logger(lines);
    logger.log(Level::Error, "t", "first\nsecond");
    ASSERT_EQ(lines->lines.size(), 1u);
    EXPECT_TRUE(lines->lines.front().ends_with(" [ERROR] first\nsecond"));
}

// The process-wide facade: one logger, installed once; records above Info are dropped before
// their arguments are even evaluated.
TEST(LogFacade, InstallsOnceAndDropsDebugAndTraceUnformatted) {
    auto lines = std::make_shared<LogLines>();
    ASSERT_TRUE(install_logger(std::make_shared<MemoryLogger>(lines)));
    EXPECT_FALSE(install_logger(std::make_shared<MemoryLogger>(std::make_shared<LogLines>())));
    set_max_level(Level::Info);

    int formatted = 0;
    auto count = [&formatted] { return ++formatted; };
    LOG_DEBUG("tolvane_setup", "debug {}", count());
    LOG_TRACE("tolvane_setup", "trace {}", count());
    EXPECT_EQ(formatted, 0);
    LOG_ERROR("tolvane_setup", "e {}", count());
    LOG_WARN("tolvane_setup", "w {}", count());
    LOG_INFO("tolvane_setup::settings::manager", "i {}", count());
    EXPECT_EQ(formatted, 3);

    std::lock_guard lock(lines->mutex);
    ASSERT_EQ(lines->lines.size(), 3u);
    EXPECT_EQ(lines->lines[0].substr(19), " [ERROR] e 1");
    EXPECT_EQ(lines->lines[1].substr(19), " [WARN] w 2");
    // The target never shows in the line.
    EXPECT_EQ(lines->lines[2].substr(19), " [INFO] i 3");
}
