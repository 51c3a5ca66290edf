/*
 * Builds an archive in memory from name and content pairs and returns its bytes as a string.
 */
#pragma once
// Test archives: a ZIP of named texts, written by our own ZIP writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "project/storage/zip/zip_writer.h"

namespace tolvane::testing {

struct ZipItem {
    std::string name;
    std::string content;
};

inline std::string make_zip(const std::vector<ZipItem>& items) {
    std::vector<zip::ZipWriteEntry> entries;
    entries.reserve(items.size());
    for (const auto& item : items) {
        // The span borrows the item's characters, so `items` must stay unchanged until the archive
        // is written.
        entries.push_back(
            {item.name, std::span(reinterpret_cast<const std::uint8_t*>(item.content.data()), item.content.size())});
    }
    auto outcome = zip::write_archive(entries, {});
    // Non-fatal: after a failed write the test continues with whatever bytes came back.
    EXPECT_FALSE(outcome.error.has_value());
    return std::string(outcome.bytes.begin(), outcome.bytes.end());
}

}  // namespace tolvane::testing
