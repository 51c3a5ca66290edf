// Result<T, E>: value or error, including the case where both types are the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/result.h"

namespace tolvane {
namespace {

// Fallible helper for the first test: a character outside '0' to '9' takes the error path, any
// other becomes its distance from '0', so '7' gives 7.
Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

TEST(Result, HoldsAValueOrAnError) {
    auto ok_value = parse_digit('7');
    // ASSERT, not EXPECT, so a failure ends the test before the dereference below.
    ASSERT_TRUE(ok_value.has_value());
    EXPECT_EQ(*ok_value, 7);
    auto failed = parse_digit('x');
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "not a digit: x");
    EXPECT_EQ(failed.value_or(-1), -1);
}

TEST(Result, SameTypeForValueAndErrorStaysApart) {
    Result<std::string, std::string> value = std::string("v");
    // With both types std::string, only the unexpected() wrapper marks this as the error.
    Result<std::string, std::string> error = unexpected("e");
    EXPECT_TRUE(value.has_value());
    EXPECT_EQ(*value, "v");
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "e");
}

TEST(Result, MoveOnlyValuesAndVoidStatus) {
    Result<std::unique_ptr<int>> p = std::make_unique<int>(5);
    // unique_ptr can't be copied, so value() is called on an rvalue to move ownership out.
    std::unique_ptr<int> taken = std::move(p).value();
    EXPECT_EQ(*taken, 5);
    Status good = ok();
    Status bad = unexpected("disk full");
    EXPECT_TRUE(good.has_value());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "disk full");
}

}  // namespace
}  // namespace tolvane
