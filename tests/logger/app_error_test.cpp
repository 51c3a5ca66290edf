/*
 * Checks that text made from an AppError is a fixed lead chosen by the factory that built it,
 * followed by the detail unchanged: network("timed out") reads "Network error: timed out", and a
 * settings failure reads differently for I/O than for parsing.
 */
#include "logger/app_error.h"

#include <gtest/gtest.h>

using tolvane::AppError;
using tolvane::fmt_app_error;

TEST(AppError, TextForms) {
    const struct {
        AppError error;
        const char* text;
    } cases[] = {
        {AppError::settings_io("Permission denied (os error 13)"),
         "Settings I/O error: Permission denied (os error 13)"},
        {AppError::settings_parse("expected value at line 1 column 1"),
         "Settings parse error: expected value at line 1 column 1"},
        {AppError::network("timed out"), "Network error: timed out"},
        {AppError::crypto("Encrypted data too short"), "Cryptography error: Encrypted data too short"},
        {AppError::fingerprint("no adapter"), "Machine fingerprint error: no adapter"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_app_error(c.error), c.text);
}
