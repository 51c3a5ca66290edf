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

// A code or a text from outside holding a line break or another control character stays inside
// its own record: one record is one line, and no forged record can start inside it.
TEST(MemoryLogger, OneRecordIsOneLine) {
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        {"first\nsecond", "first\\nsecond"},
        {"AP\r\n2024-01-01 00:00:00 [INFO] forged", "AP\\r\\n2024-01-01 00:00:00 [INFO] forged"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
        {"nel\xC2\x85ls\xE2\x80\xA8ps\xE2\x80\xA9", "nel\\u0085ls\\u2028ps\\u2029"},
        // Printable text passes unchanged: accents, other scripts, a bullet, a backslash, bad bytes.
        {"Caf\xC3\xA9 \xE6\x97\xA5 \xE2\x80\xA2 C:\\x \xC2\xA0 \xFF",
         "Caf\xC3\xA9 \xE6\x97\xA5 \xE2\x80\xA2 C:\\x \xC2\xA0 \xFF"},
        {"cut at the end \xC2", "cut at the end \xC2"},
    };
    auto lines = std::make_shared<LogLines>();
    MemoryLogger logger(lines);
    for (const Case& c : cases) {
        EXPECT_EQ(one_line(c.message), c.written);
        logger.log(Level::Error, "t", c.message);
        ASSERT_FALSE(lines->lines.empty());
        EXPECT_EQ(lines->lines.back().substr(19), " [ERROR] " + c.written);
    }
    EXPECT_EQ(lines->lines.size(), std::size(cases));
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
