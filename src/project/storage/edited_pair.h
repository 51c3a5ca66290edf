#pragma once
// The user's edited copy of a table and its side file (tick list and row map) are one pair:
//   <dir>/<stem>.edited.csv      every working row
//   <dir>/<stem>.editmeta.json   {"revision":N,"copy":{"bytes":B,"crc32":C},"row_source_indices":[...],
//                                 "row_visible":[...],"previous":{...the pair before...}}
// The side file names the copy it was written for (its size and CRC-32) and carries the pair it
// replaces. A write replaces the side file first and the copy second, so a kill between the two
// leaves the old copy beside a side file that still holds the old copy's lists: a reader takes
// the entry whose mark fits the copy on disk, which is always the last pair written whole. A side
// file without a mark (older projects) is read as before: its lists, whatever copy is there.
//
// <dir> is the project folder for a task-level table (stem: the task code) and the task folder for
// a business object (stem: its code). Writers hold the folder lock (App::jobs.task_folder_writes).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "project/storage/storage.h"
#include "util/result.h"

namespace tolvane {

// The copy a side file was written for: none when there was no copy.
struct EditedCopyMark {
    std::uint64_t bytes = 0;
    std::uint32_t crc32 = 0;
    friend bool operator==(const EditedCopyMark&, const EditedCopyMark&) = default;
};
EditedCopyMark edited_copy_mark(std::string_view bytes);

struct EditedPair {
    // The edited copy's rows (its header record dropped); none when there is no readable copy.
    std::optional<CsvRows> rows;
    // The lists written with that copy; none when the side file has no entry for it. Callers still
    // check that they run parallel to the rows.
    std::optional<EditMeta> meta;
    // The revision of the pair read (0 for an older side file or none).
    std::uint64_t revision = 0;
};

// Reads the pair <dir>/<stem>.edited.csv and .editmeta.json. Throws std::bad_alloc.
EditedPair read_edited_pair(const std::filesystem::path& dir, std::string_view stem);

// Only the lists of the pair that fit the copy on disk, for a reader that takes the copy's rows
// itself: the copy is read through a small buffer to find its mark, never held whole.
std::optional<EditMeta> read_edited_pair_lists(const std::filesystem::path& dir, std::string_view stem);

// What a pair write did.
struct EditedPairWrite {
    bool side_file_written = false;
    bool copy_written = false;
    std::uint64_t revision = 0;
    // Written, but a folder flush after a rename failed: why, naming the folder; empty otherwise.
    std::string not_flushed;
};

// Named points a test may stop the write at (see tasks::StepHook).
inline constexpr std::string_view kPairWriteStarted = "edited_pair.started";
inline constexpr std::string_view kPairSideFileReplaced = "edited_pair.side_file_replaced";
inline constexpr std::string_view kPairCopyReplaced = "edited_pair.copy_replaced";
using PairStepHook = std::function<void(std::string_view point)>;

// The copy's bytes made in order: hands each piece to the sink (false: stop); an error stops the
// write and is given back.
using CopyPieces = std::function<Status(const std::function<bool(std::string_view)>& sink)>;

// Replaces the pair with the copy `copy_pieces` makes (the whole CSV, header record included) and
// the lists (one entry per working row). Writes only what changed: nothing when the pair on disk
// already holds these rows and lists, only the side file when the copy's bytes are the same. The
// copy is never held whole. `stem` must be a safe path component. Errors name the file.
Result<EditedPairWrite> write_edited_pair(const std::filesystem::path& dir, std::string_view stem,
                                          const CopyPieces& copy_pieces, const std::vector<bool>& row_visible,
                                          const std::vector<std::uint64_t>& row_source_indices,
                                          const PairStepHook& hook = {});
// The same for a copy already in memory.
Result<EditedPairWrite> write_edited_pair(const std::filesystem::path& dir, std::string_view stem,
                                          const ByteString& copy_bytes, const std::vector<bool>& row_visible,
                                          const std::vector<std::uint64_t>& row_source_indices,
                                          const PairStepHook& hook = {});

// Removes what interrupted writes left in the project folder and its task folders (temporary
// files of a replace). Only while nothing writes there (at start). Gives how many files went.
std::size_t remove_interrupted_writes(const std::filesystem::path& project_folder);

}  // namespace tolvane
