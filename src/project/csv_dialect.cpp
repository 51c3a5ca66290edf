/*
 * Reads and writes comma-separated UTF-8 text with double-quote quoting. For reading, a cursor
 * moves through the input and cuts it into records of trimmed cells; the first record becomes the
 * header. An invalid header fails the whole parse, while a later invalid record is left out. For
 * writing, records are appended to one growing buffer whose used length is tracked apart from its
 * size. The two sides depend on each other: the reader skips empty lines, so the writer gives a
 * blank record a quoted empty cell.
 */
#include "project/csv_dialect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace tolvane {

namespace {

// The word-at-a-time scans below read bytes in little-endian order.
static_assert(std::endian::native == std::endian::little);

// Tests eight bytes at once by their top bits, so eight bytes must be readable at p. The memcpy
// lets p have any alignment.
bool ascii_block(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

// Writer classes, OR-ed over a cell's bytes: 1 forces quoting, 2 is a double
// quote (forces quoting and is doubled), 4 is a non-ASCII byte (the cell must
// then be checked for UTF-8).
constexpr unsigned char kQuoteNeeded = 1, kDoubleQuote = 2, kNonAscii = 4;

constexpr std::array<unsigned char, 256> make_writer_classes() {
    std::array<unsigned char, 256> classes{};
    classes[static_cast<unsigned char>(',')] = kQuoteNeeded;
    classes[static_cast<unsigned char>('\r')] = kQuoteNeeded;
    classes[static_cast<unsigned char>('\n')] = kQuoteNeeded;
    classes[static_cast<unsigned char>('"')] = kDoubleQuote;
    for (std::size_t b = 0x80; b < 256; ++b) classes[b] = kNonAscii;
    return classes;
}
// Built at compile time, so that append classifies a cell with one table lookup per byte.
constexpr auto kWriterClasses = make_writer_classes();

// Reader stop bytes of an unquoted field.
constexpr std::array<bool, 256> make_field_stops() {
    std::array<bool, 256> stops{};
    stops[static_cast<unsigned char>(',')] = true;
    stops[static_cast<unsigned char>('\r')] = true;
    stops[static_cast<unsigned char>('\n')] = true;
    return stops;
}
constexpr auto kFieldStops = make_field_stops();

// Such a record would come out as a bare line end, which the reader skips; append therefore writes
// it differently.
bool record_is_blank(const std::vector<std::string>& cells) {
    return cells.empty() || (cells.size() == 1 && cells[0].empty());
}

// Row 0 stands for the header, so data rows are counted from 1 in messages.
std::string record_name(std::size_t row) {
    return row == 0 ? std::string("the header") : fmt::format("row {}", row);
}

std::size_t estimated_size(const std::vector<std::string>& cells) {
    // Commas and the line end take cells.size() bytes for a non-empty record, and 3 covers the
    // quoted form of a blank one. Added quotes are not counted in full, so the writer may still
    // have to grow.
    std::size_t size = cells.size() + 3;
    for (const std::string& cell : cells) size += cell.size();
    return size;
}

// Length of a White_Space character starting at `p` (0 when none).
std::size_t leading_space_length(const unsigned char* p, std::size_t n) {
    // Needs n to be at least 1. The longer forms check n before they look at p[1] or p[2].
    const unsigned char c = p[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0xC2) return 0;
    if (c == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
    if (n < 3) return 0;
    if (c == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;
    if (c == 0xE2 && p[1] == 0x80) {
        const unsigned char t = p[2];
        // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F; for example, E2 80 A8 is U+2028 and
        // gives 3.
        return (t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF ? 3 : 0;
    }
    if (c == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;
    if (c == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;
    return 0;
}

// Length of a White_Space character ending at `end` (0 when none).
std::size_t trailing_space_length(const unsigned char* begin, const unsigned char* end) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    // Needs a non-empty range, which the caller's loop condition ensures.
    const unsigned char c = end[-1];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    if (n >= 2 && end[-2] == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
    // Reuses the forward test on the last three bytes: E3 80 80 (U+3000) gives 3. A shorter match
    // there does not count, since it would not reach the end.
    if (n >= 3 && leading_space_length(end - 3, 3) == 3) return 3;
    return 0;
}

// Holds views into the caller's input, which must outlive the parser. run consumes the input, so
// one parser serves one parse.
class Parser {
public:
    explicit Parser(std::string_view input) : m_pos(input.data()), m_end(input.data() + input.size()) {}

    // Returns nullopt only for a header that is not valid UTF-8; empty input gives an empty table.
    std::optional<CsvTable> run() {
        static constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (static_cast<std::size_t>(m_end - m_pos) >= 3 && std::string_view(m_pos, 3) == kBom) m_pos += 3;
        // Most inputs are valid throughout: one check up front spares the
        // per-record checks.
        const bool all_valid = is_valid_utf8(std::string_view(m_pos, static_cast<std::size_t>(m_end - m_pos)));

        CsvTable table;
        table.csv_rows.reserve(static_cast<std::size_t>(std::count(m_pos, m_end, '\n')));
        bool have_header = false;
        std::size_t expected_cells = 0;
        CsvRow record;
        while (true) {
            while (m_pos < m_end && (*m_pos == '\n' || *m_pos == '\r')) ++m_pos;
            // Skipping line ends first means that CRLF and empty lines need no case of their own,
            // and that read_record has a byte to look at.
            if (m_pos == m_end) break;
            const char* record_begin = m_pos;
            record.clear();
            record.reserve(expected_cells);
            read_record(record);
            // Checked record by record only if the whole input failed, so that one bad row does
            // not cost the others. A bad byte inside a quoted field with line breaks drops that
            // whole record.
            const bool valid =
                all_valid || is_valid_utf8(std::string_view(record_begin, static_cast<std::size_t>(m_pos - record_begin)));
            if (!have_header) {
                if (!valid) return std::nullopt;
                have_header = true;
                expected_cells = record.size();
                table.csv_headers = std::move(record);
                record = CsvRow();
                continue;
            }
            if (!valid) continue;
            // Rows whose cell count differs from the header's are kept as they are, neither padded
            // nor cut.
            if (record.size() == expected_cells) {
                table.csv_rows.push_back(std::move(record));
                record = CsvRow();
            } else {
                // Keep the stored row's capacity exact; ragged rows are rare.
                table.csv_rows.emplace_back(std::make_move_iterator(record.begin()), std::make_move_iterator(record.end()));
            }
        }
        return table;
    }

private:
    // Reads one record starting at a non-line-end byte; stops on its line end
    // (not consumed) or at the end of input.
    void read_record(CsvRow& record) {
        while (true) {
            // Only a quote as the very first byte opens a quoted field; after a leading space it
            // is plain data.
            if (*m_pos == '"') {
                read_quoted_field(record);
            } else {
                const char* start = m_pos;
                skip_to_field_stop();
                record.emplace_back(trim_unicode_white_space(std::string_view(start, static_cast<std::size_t>(m_pos - start))));
            }
            if (m_pos < m_end && *m_pos == ',') {
                ++m_pos;
                // A comma at the end of input still announces a cell: "a," gives "a" and an empty
                // one. With a line end after the comma, the loop adds that empty cell itself.
                if (m_pos == m_end) {
                    record.emplace_back();
                    return;
                }
                continue;
            }
            return;
        }
    }

    // Collects the text in m_scratch, because doubled quotes make it differ from the input. For
    // "a""b"c followed by a comma, it appends a, one quote, b, and then c, giving a"bc.
    void read_quoted_field(CsvRow& record) {
        m_scratch.clear();
        ++m_pos;  // opening quote
        while (m_pos < m_end) {
            const void* found = std::memchr(m_pos, '"', static_cast<std::size_t>(m_end - m_pos));
            // No closing quote: the rest of the input, line ends included, becomes this cell.
            if (found == nullptr) {
                m_scratch.append(m_pos, m_end);
                m_pos = m_end;
                break;
            }
            const char* quote = static_cast<const char*>(found);
            m_scratch.append(m_pos, quote);
            if (quote + 1 < m_end && quote[1] == '"') {
                m_scratch.push_back('"');
                m_pos = quote + 2;
                continue;
            }
            m_pos = quote + 1;
            // Whatever follows the closing quote up to the field's end is data.
            const char* rest = m_pos;
            skip_to_field_stop();
            m_scratch.append(rest, m_pos);
            break;
        }
        // Quoted text is trimmed like unquoted text, and the cell gets its own copy, since
        // m_scratch is reused for the next quoted field.
        record.emplace_back(trim_unicode_white_space(m_scratch));
    }

    // Moves to the next comma, CR or LF (or the end), eight bytes at a time.
    void skip_to_field_stop() {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
        // Sets the top bit of each zero byte. A byte above a real zero may be flagged too, because
        // the subtraction borrows from it.
        auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
        while (m_end - m_pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_pos, sizeof word);
            // XOR turns a matching byte into zero. In "ab,cdefg" the comma is byte 2, so bit 23 is
            // the lowest set, and 23 / 8 moves the cursor by 2.
            const std::uint64_t hits =
                zero_bytes(word ^ (kOnes * ',')) | zero_bytes(word ^ (kOnes * '\r')) | zero_bytes(word ^ (kOnes * '\n'));
            if (hits != 0) {
                // The lowest flagged byte is exact (borrows only run upwards).
                m_pos += std::countr_zero(hits) / 8;
                return;
            }
            m_pos += 8;
        }
        while (m_pos < m_end && !kFieldStops[static_cast<unsigned char>(*m_pos)]) ++m_pos;
    }

    // Next byte to read; never moves past m_end.
    const char* m_pos;
    const char* m_end;
    std::string m_scratch;
};

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        // Skips plain ASCII in steps of 32 or 8 bytes; a block with a byte from 0x80 up is walked
        // byte by byte until the next ASCII block.
        if (end - p >= 32 && ascii_block(p) && ascii_block(p + 8) && ascii_block(p + 16) && ascii_block(p + 24)) {
            p += 32;
            continue;
        }
        if (end - p >= 8 && ascii_block(p)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t len;
        // Range allowed for the second byte. It is narrowed for four lead bytes: E0 and F0 to
        // refuse overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF. So
        // ED A0 80 fails, as A0 is above 9F.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Stray continuation bytes, C0, C1 and F5 upwards cannot start a character.
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this must come before p[1] is
        // read.
        if (static_cast<std::size_t>(end - p) < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t i = 2; i < len; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += len;
    }
    return true;
}

// Returns a part of the given text without copying, so the result lives only as long as that text
// does.
std::string_view trim_unicode_white_space(std::string_view text) {
    if (text.empty()) return text;
    // Most cells start and end with a printable ASCII character.
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return text;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    while (begin < end) {
        const std::size_t n = leading_space_length(begin, static_cast<std::size_t>(end - begin));
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const std::size_t n = trailing_space_length(begin, end);
        if (n == 0) break;
        end -= n;
    }
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// Grows the buffer's size and not just its capacity, because append writes through raw pointers;
// m_pos alone says how much is real output.
void CsvRecordWriter::reserve(std::size_t bytes) {
    if (bytes > m_out.size()) m_out.resize(bytes);
}

void CsvRecordWriter::reserve_more(std::size_t extra) {
    // At least doubles, so that many small appends do not each reallocate.
    if (m_pos + extra > m_out.size()) m_out.resize(std::max(m_out.size() * 2, m_pos + extra));
}

// Adds one whole record or nothing: a cell that is not valid UTF-8 sets m_pos back to the record's
// start, so earlier records stay intact.
Status CsvRecordWriter::append(const std::vector<std::string>& cells, std::size_t row) {
    if (record_is_blank(cells)) {
        reserve_more(3);
        std::memcpy(m_out.data() + m_pos, "\"\"\n", 3);
        m_pos += 3;
        return ok();
    }
    const std::size_t record_start = m_pos;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string& cell = cells[c];
        unsigned char classes = 0;
        for (unsigned char ch : cell) classes |= kWriterClasses[ch];
        if ((classes & kNonAscii) != 0 && !is_valid_utf8(cell)) {
            m_pos = record_start;
            return unexpected(
                fmt::format("Cannot write CSV: {}, column {} is not valid UTF-8 text", record_name(row), c + 1));
        }
        // A first cell opening with U+FEFF would read back as a byte-order
        // mark and be lost; quoted, it stays data.
        const bool leading_bom = m_pos == 0 && c == 0 && cell.starts_with("\xEF\xBB\xBF");
        const bool quoted = (classes & (kQuoteNeeded | kDoubleQuote)) != 0 || leading_bom;
        // Worst case for a quoted cell is every byte doubled, plus a comma and two quotes: 3 quote
        // characters need 6 + 3 = 9 bytes, and 10 are reserved. The pointer is taken afterwards,
        // since growing may move the buffer.
        reserve_more(quoted ? 2 * cell.size() + 4 : cell.size() + 2);
        unsigned char* out = m_out.data() + m_pos;
        if (c != 0) *out++ = ',';
        if (!quoted) {
            std::memcpy(out, cell.data(), cell.size());
            out += cell.size();
        } else {
            *out++ = '"';
            for (char ch : cell) {
                *out++ = static_cast<unsigned char>(ch);
                if (ch == '"') *out++ = '"';
            }
            *out++ = '"';
        }
        m_pos = static_cast<std::size_t>(out - m_out.data());
    }
    reserve_more(1);
    m_out[m_pos++] = '\n';
    return ok();
}

// Needs offset to be at most the written length. The view goes stale once the buffer grows or is
// taken.
std::string_view CsvRecordWriter::text_from(std::size_t offset) const {
    return {reinterpret_cast<const char*>(m_out.data()) + offset, m_pos - offset};
}

void CsvRecordWriter::truncate(std::size_t size) {
    // Only moves the end back; a larger size is ignored, and the next append overwrites the
    // dropped bytes.
    if (size < m_pos) m_pos = size;
}

ByteString CsvRecordWriter::take() {
    // Cuts off the reserved tail, which is not output. With 10000 bytes written, a capacity above
    // 10000 + 5000 + 4096 = 19096 is then given back.
    m_out.resize(m_pos);
    // A reservation that turned out much too large is not kept by the caller.
    if (m_out.capacity() > m_pos + m_pos / 2 + 4096) m_out.shrink_to_fit();
    m_pos = 0;
    return std::move(m_out);
}

std::size_t estimated_csv_size(const std::vector<std::string>& headers, const CsvRows& rows) {
    std::size_t size = estimated_size(headers);
    for (const CsvRow& row : rows) size += estimated_size(row);
    return size;
}

// The first bad cell ends the export with an error, and no partial output is returned. Memory
// failures are turned into error results too, naming the estimate rather than the exact size.
Result<ByteString> rows_to_csv_bytes(const std::vector<std::string>& headers, const CsvRows& rows) {
    const std::size_t estimate = estimated_csv_size(headers, rows);
    try {
        CsvRecordWriter writer;
        writer.reserve(estimate);
        if (auto written = writer.append(headers, 0); !written) return unexpected(std::move(written).error());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (auto written = writer.append(rows[r], r + 1); !written) return unexpected(std::move(written).error());
        }
        return writer.take();
    } catch (const std::bad_alloc&) {
        return unexpected(fmt::format("Cannot write CSV: not enough memory for {} bytes", estimate));
    } catch (const std::length_error&) {
        return unexpected(fmt::format("Cannot write CSV: {} bytes is too large", estimate));
    }
}

std::optional<CsvTable> parse_csv_bytes(std::string_view bytes) {
    return Parser(bytes).run();
}

std::optional<CsvTable> parse_csv_bytes(std::span<const std::uint8_t> bytes) {
    return parse_csv_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tolvane
