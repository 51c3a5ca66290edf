#pragma once

// The one CSV dialect of every file the program writes or reads: comma, double
// quote (doubled inside quotes, no escape character), LF when writing, LF, CR
// or CR LF when reading, no BOM written (a leading UTF-8 BOM is skipped), the
// header record first, ragged records accepted, cells trimmed when read.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "util/result.h"

namespace tolvane {

struct CsvTable {
    std::vector<std::string> csv_headers;
    CsvRows csv_rows;

    friend bool operator==(const CsvTable&, const CsvTable&) = default;
};

// Builds CSV bytes one record at a time, in the dialect of rows_to_csv_bytes.
// Growing the buffer may throw std::bad_alloc.
class CsvRecordWriter {
public:
    void reserve(std::size_t bytes);
    // Appends one record, every cell byte for byte (quoted where needed).
    void append(const std::vector<std::string>& cells);
    void append(const RowView& cells);
    // Bytes written so far.
    std::size_t size() const { return m_pos; }
    std::string_view text_from(std::size_t offset) const;
    ByteString take();
    // Empties the buffer of bytes the caller has taken (text_from(0)); what follows is written as
    // it would be after them, so output written in pieces equals output written whole.
    void clear_taken();

private:
    template <class Cells>
    void append_cells(const Cells& cells);
    void reserve_more(std::size_t extra);
    void grow(std::size_t bytes);

    ByteString m_out;
    std::size_t m_pos = 0;
    std::size_t m_taken = 0;  // bytes handed out before the buffer's start
};

// About the size of the CSV text of these records, unquoted (a reservation
// hint for CsvRecordWriter).
std::size_t estimated_csv_size(const std::vector<std::string>& headers, const CsvRows& rows);

// Writes the header record and then one record per row, every cell byte for
// byte. A cell is quoted only when it holds a comma, a double quote, CR or LF
// (or, first in the output, starts with U+FEFF, which would otherwise read
// back as a byte-order mark); a record that would be empty (no cell, or one
// empty cell) is written as `""`. The only failure is memory for the output,
// reported as an error instead of empty bytes.
Result<ByteString> rows_to_csv_bytes(const std::vector<std::string>& headers, const CsvRows& rows);

// The same bytes handed to `sink` a few megabytes at a time, never held whole. Stops when `sink`
// returns false. The only failure of its own is memory for one piece.
Status rows_to_csv_pieces(const std::vector<std::string>& headers, const CsvRows& rows,
                          const std::function<bool(std::string_view)>& sink);

// Bounds of what one CSV file may bring into the records: its header names are kept with the
// project in the settings file, its cells in the table store. No Oracle setup value comes near.
inline constexpr std::size_t kMaxCsvHeaderLineBytes = 1u << 20;
inline constexpr std::size_t kMaxCsvCellBytes = 4u << 20;

// Why `bytes` oversteps those bounds, or none: "its header line is longer than {} bytes" or "a
// cell of its line {} is longer than {} bytes" (lines counted from 1 as records start). One pass,
// nothing allocated unless a bound is passed.
std::optional<std::string> csv_bounds_problem(std::string_view bytes);

// The same answer as parse_csv_bytes(bytes).has_value(), reading only as far as the first record
// that holds something: a readability test that builds no table of the whole file.
bool csv_first_record_readable(std::string_view bytes);

// Parses a whole buffer. None only when the first record is not valid UTF-8;
// a later record that is not valid UTF-8 is left out. Blank lines give no
// record; headers and cells lose leading and trailing Unicode white space.
std::optional<CsvTable> parse_csv_bytes(std::string_view bytes);
std::optional<CsvTable> parse_csv_bytes(std::span<const std::uint8_t> bytes);
// The same over a read-only mapping of a whole file (platform::MappedFile), and only such: the
// pages already parsed are given back as the parse goes, so that the file's bytes and its cells
// are not both resident.
std::optional<CsvTable> parse_mapped_csv(std::string_view mapped);
// The same read in pieces of about `piece_bytes` (whole records), each piece's rows handed to
// `take` in order and freed before the next is read; gives the header record. None as for
// parse_csv_bytes.
std::optional<std::vector<std::string>> parse_mapped_csv_in_pieces(std::string_view mapped, std::size_t piece_bytes,
                                                                   const std::function<void(const CsvRows&)>& take);
// The same for a scan that may stop early: each piece is handed over with the header record,
// and reading ends once `take` answers false.
using CsvPieceScan = std::function<bool(const std::vector<std::string>& headers, const CsvRows& rows)>;
std::optional<std::vector<std::string>> scan_mapped_csv_in_pieces(std::string_view mapped, std::size_t piece_bytes,
                                                                  const CsvPieceScan& take);

}  // namespace tolvane
