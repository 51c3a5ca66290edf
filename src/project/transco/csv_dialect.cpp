#include "project/transco/csv_dialect.h"
#include "util/utf8.h"
#include "util/text.h"
#include "platform/process/cpu_count.h"
#include "platform/files/memory_advice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane {

namespace {

// The word-at-a-time scans below read bytes in little-endian order.
static_assert(std::endian::native == std::endian::little);

// Writer classes, OR-ed over a cell's bytes: 1 forces quoting, 2 is a double
// quote (forces quoting and is doubled).
constexpr unsigned char kQuoteNeeded = 1, kDoubleQuote = 2;

constexpr std::array<unsigned char, 256> make_writer_classes() {
    std::array<unsigned char, 256> classes{};
    classes[static_cast<unsigned char>(',')] = kQuoteNeeded;
    classes[static_cast<unsigned char>('\r')] = kQuoteNeeded;
    classes[static_cast<unsigned char>('\n')] = kQuoteNeeded;
    classes[static_cast<unsigned char>('"')] = kDoubleQuote;
    return classes;
}
constexpr auto kWriterClasses = make_writer_classes();

// True when a byte of `text` makes a cell need quotes (comma, CR, LF, double quote).
bool needs_quotes(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (_mm_movemask_epi8(hit) != 0) return true;
    }
#endif
    for (; i < n; ++i)
        if (kWriterClasses[static_cast<unsigned char>(p[i])] != 0) return true;
    return false;
}

// Reader stop bytes of an unquoted field.
constexpr std::array<bool, 256> make_field_stops() {
    std::array<bool, 256> stops{};
    stops[static_cast<unsigned char>(',')] = true;
    stops[static_cast<unsigned char>('\r')] = true;
    stops[static_cast<unsigned char>('\n')] = true;
    return stops;
}
constexpr auto kFieldStops = make_field_stops();

template <class Cells>
bool record_is_blank(const Cells& cells) {
    return cells.size() == 0 || (cells.size() == 1 && std::string_view(cells[0]).empty());
}

std::size_t estimated_size(const std::vector<std::string>& cells) {
    std::size_t size = cells.size() + 3;
    for (const std::string& cell : cells) size += cell.size();
    return size;
}

std::size_t estimated_size(const RowView& cells) { return cells.size() + 3 + cells.text_size(); }

// Inputs above this size are split at record starts and read by a few
// threads; each part is read exactly as the whole would be.
constexpr std::size_t kBytesPerPart = 4 << 20;
constexpr unsigned kMaxParts = 8;
// How much read input of a mapped file is given back at a time.
constexpr std::size_t kReleaseStep = 8 << 20;

class Parser {
public:
    // `release_read`: the input is a read-only file mapping whose pages may be given back once
    // read (touched again, they are read from the file anew).
    Parser(const char* begin, const char* end, bool release_read = false)
        : m_pos(begin), m_end(end), m_release_read(release_read) {}

    // The header record, then the rows in pieces of about `piece_bytes` handed to `take` one
    // after the other (single-threaded: a piece is freed before the next is read) until it
    // answers false.
    std::optional<std::vector<std::string>> run_in_pieces(std::size_t piece_bytes, const CsvPieceScan& take) {
        static constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (static_cast<std::size_t>(m_end - m_pos) >= 3 && std::string_view(m_pos, 3) == kBom) m_pos += 3;
        // Checked a step at a time (cut where no character continues), each step's pages leaving
        // memory after it; the pieces read them again.
        bool all_valid = true;
        for (const char* at = m_pos; all_valid && at < m_end;) {
            const char* stop = at + std::min(kReleaseStep, static_cast<std::size_t>(m_end - at));
            while (stop < m_end && (static_cast<unsigned char>(*stop) & 0xC0) == 0x80) ++stop;
            all_valid = utf8::is_valid(std::string_view(at, static_cast<std::size_t>(stop - at)));
            if (m_release_read) platform::release_pages(const_cast<char*>(at), static_cast<std::size_t>(stop - at));
            at = stop;
        }
        std::vector<std::string> headers;
        skip_line_ends();
        if (m_pos == m_end) return headers;
        const char* header_begin = m_pos;
        {
            TableArena header;
            read_record(header);
            headers = header.end_row().to_vector();
        }
        if (!all_valid &&
            !utf8::is_valid(std::string_view(header_begin, static_cast<std::size_t>(m_pos - header_begin)))) {
            return std::nullopt;
        }
        while (true) {
            skip_line_ends();
            if (m_pos == m_end) break;
            Parser walker(m_pos, m_end);
            const char* target = m_pos + std::min(piece_bytes, static_cast<std::size_t>(m_end - m_pos));
            while (true) {
                walker.skip_line_ends();
                if (walker.m_pos >= target || walker.m_pos == m_end) break;
                walker.skip_record();
            }
            Parser piece(m_pos, walker.m_pos, m_release_read);
            CsvRows rows;
            piece.read_rows(rows, all_valid);
            m_pos = walker.m_pos;
            if (!take(headers, rows)) break;
        }
        return headers;
    }

    std::optional<CsvTable> run() {
        static constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (static_cast<std::size_t>(m_end - m_pos) >= 3 && std::string_view(m_pos, 3) == kBom) m_pos += 3;
        // Most inputs are valid throughout: one check up front spares the
        // per-record checks.
        const bool all_valid = utf8::is_valid(std::string_view(m_pos, static_cast<std::size_t>(m_end - m_pos)));

        CsvTable table;
        skip_line_ends();
        if (m_pos == m_end) return table;
        const char* header_begin = m_pos;
        {
            TableArena header;
            read_record(header);
            table.csv_headers = header.end_row().to_vector();
        }
        if (!all_valid &&
            !utf8::is_valid(std::string_view(header_begin, static_cast<std::size_t>(m_pos - header_begin)))) {
            return std::nullopt;
        }

        const std::vector<const char*> bounds = part_bounds();
        if (bounds.size() <= 2) {
            read_rows(table.csv_rows, all_valid);
            return table;
        }
        const std::size_t parts = bounds.size() - 1;
        // Each part counts its records first, so that the list of rows is made once at its full
        // size and every part places its rows straight into its own stretch of it: no list per
        // part beside the whole one.
        std::vector<std::size_t> counts(parts);
        run_parts(parts, [&](std::size_t k) { counts[k] = Parser(bounds[k], bounds[k + 1]).count_records(); });
        std::vector<std::size_t> firsts(parts + 1, 0);
        for (std::size_t k = 0; k < parts; ++k) firsts[k + 1] = firsts[k] + counts[k];
        table.csv_rows.resize_views(firsts[parts]);
        CsvRows& views = table.csv_rows;
        std::vector<std::shared_ptr<TableArena>> arenas(parts);
        std::vector<std::size_t> placed(parts, 0);
        std::vector<TextTable> beyond(parts);  // rows past a part's count (none where counts agree)
        run_parts(parts, [&](std::size_t k) {
            Parser part(bounds[k], bounds[k + 1], m_release_read);
            const std::size_t first = firsts[k];
            arenas[k] = part.read_rows_into(all_valid, [&](const RowView& row) {
                if (placed[k] < counts[k]) {
                    views.set_view(first + placed[k]++, row);
                } else {
                    beyond[k].push_view(row);
                }
            });
        });
        for (const std::shared_ptr<TableArena>& arena : arenas) table.csv_rows.share_storage(arena);
        // Rows left out (not valid UTF-8) leave gaps: then the rows close up, in order.
        bool whole = true;
        for (std::size_t k = 0; k < parts; ++k) whole = whole && placed[k] == counts[k] && beyond[k].empty();
        if (!whole) {
            CsvRows rows;
            std::size_t total = 0;
            for (std::size_t k = 0; k < parts; ++k) total += placed[k] + beyond[k].size();
            rows.reserve(total);
            for (const std::shared_ptr<TableArena>& arena : arenas) rows.share_storage(arena);
            for (std::size_t k = 0; k < parts; ++k) {
                for (std::size_t i = 0; i < placed[k]; ++i) rows.push_view(views[firsts[k] + i]);
                for (const RowView& row : beyond[k]) rows.push_view(row);
            }
            table.csv_rows = std::move(rows);
        }
        return table;
    }

private:
    // Runs part(k) for k in [0, parts) on threads of their own (part 0 on this one) and waits
    // for all; the first failure is rethrown here.
    template <class Part>
    static void run_parts(std::size_t parts, const Part& part) {
        std::vector<std::exception_ptr> failures(parts);
        auto run = [&](std::size_t k) {
            try {
                part(k);
            } catch (...) {
                // Rethrown on the calling thread after the join.
                failures[k] = std::current_exception();
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(parts - 1);
        for (std::size_t k = 1; k < parts; ++k) {
            // Short of memory a thread may not start: that part is read here instead, since
            // leaving with threads still running would end the program.
            try {
                threads.emplace_back(run, k);
            } catch (const std::system_error&) {
                run(k);
            }
        }
        run(0);
        for (std::thread& thread : threads) thread.join();
        for (const std::exception_ptr& failure : failures) {
            if (failure) std::rethrow_exception(failure);
        }
    }

    // The records from the current position to the end, as read_rows would read them (rows left
    // out for their UTF-8 included).
    std::size_t count_records() {
        std::size_t n = 0;
        while (true) {
            skip_line_ends();
            if (m_pos == m_end) return n;
            skip_record();
            ++n;
        }
    }

    void skip_line_ends() {
        while (m_pos < m_end && (*m_pos == '\n' || *m_pos == '\r')) ++m_pos;
    }

    // Reads every record from the current position to the end as rows.
    void read_rows(TextTable& rows, bool all_valid) {
        rows.share_storage(read_rows_into(all_valid, [&](const RowView& row) { rows.push_view(row); }));
    }

    // The same, each row handed to `place` in order; gives the storage of their cells.
    template <class Place>
    std::shared_ptr<TableArena> read_rows_into(bool all_valid, const Place& place) {
        // The cells take at most the bytes they are read from, plus their ends: one block for
        // all (pages never written cost nothing).
        const auto size = static_cast<std::size_t>(m_end - m_pos);
        auto arena = std::make_shared<TableArena>(size + size / 2 + 64);
        const char* kept = m_pos;  // read input from here on is still resident
        while (true) {
            skip_line_ends();
            if (m_pos == m_end) break;
            if (m_release_read && static_cast<std::size_t>(m_pos - kept) >= kReleaseStep) {
                // The cells are in the arena by now: the mapped bytes behind them leave memory.
                platform::release_pages(const_cast<char*>(kept), static_cast<std::size_t>(m_pos - kept));
                kept = m_pos;
            }
            const char* record_begin = m_pos;
            read_record(*arena);
            if (!all_valid &&
                !utf8::is_valid(std::string_view(record_begin, static_cast<std::size_t>(m_pos - record_begin)))) {
                arena->discard_row();
                continue;
            }
            place(arena->end_row());
        }
        if (m_release_read) platform::release_pages(const_cast<char*>(kept), static_cast<std::size_t>(m_end - kept));
        arena->release_unused();
        return arena;
    }

    // Record starts that cut the rest of the input into parts of about
    // kBytesPerPart bytes (at most kMaxParts, one per usable CPU), plus
    // the end. Found by walking the records without building them, since a
    // quoted field may hold line ends.
    std::vector<const char*> part_bounds() const {
        const auto size = static_cast<std::size_t>(m_end - m_pos);
        const unsigned cpus = platform::usable_cpu_count();
        const std::size_t parts = std::min<std::size_t>({size / kBytesPerPart, cpus, kMaxParts});
        std::vector<const char*> bounds{m_pos};
        if (parts < 2) {
            bounds.push_back(m_end);
            return bounds;
        }
        Parser walker(m_pos, m_end);
        const std::size_t step = size / parts;
        while (bounds.size() < parts) {
            const char* target = bounds.front() + step * bounds.size();
            while (true) {
                walker.skip_line_ends();
                if (walker.m_pos >= target || walker.m_pos == m_end) break;
                walker.skip_record();
            }
            if (walker.m_pos == m_end) break;
            bounds.push_back(walker.m_pos);
        }
        bounds.push_back(m_end);
        return bounds;
    }

    // Moves past one record as read_record would, building nothing.
    void skip_record() {
        while (true) {
            if (*m_pos == '"') {
                ++m_pos;
                while (true) {
                    const void* found = std::memchr(m_pos, '"', static_cast<std::size_t>(m_end - m_pos));
                    if (found == nullptr) {
                        m_pos = m_end;
                        return;
                    }
                    const char* quote = static_cast<const char*>(found);
                    if (quote + 1 < m_end && quote[1] == '"') {
                        m_pos = quote + 2;
                        continue;
                    }
                    m_pos = quote + 1;
                    break;
                }
            }
            skip_to_field_stop();
            if (m_pos < m_end && *m_pos == ',') {
                ++m_pos;
                if (m_pos == m_end) return;
                continue;
            }
            return;
        }
    }

    // Short cells are copied as 16 bytes (the arena and the input have room
    // past them), which beats a call per cell.
    void add_cell(TableArena& arena, std::string_view text) const {
        const std::size_t n = text.size();
        if (n == 0) {
            arena.commit_cell(0);
            return;
        }
        if (n <= 16 && m_end - text.data() >= 16) {
            char* out = arena.cell_space(16);
            std::memcpy(out, text.data(), 16);
        } else {
            char* out = arena.cell_space(n);
            if (n != 0) std::memcpy(out, text.data(), n);
        }
        arena.commit_cell(n);
    }

    // Reads one record, as the open row of `arena`, starting at a non-line-end
    // byte; stops on its line end (not consumed) or at the end of input.
    void read_record(TableArena& arena) {
        while (true) {
            if (*m_pos == '"') {
                read_quoted_field(arena);
            } else {
                const char* start = m_pos;
                skip_to_field_stop();
                add_cell(arena, text::trim(std::string_view(start, static_cast<std::size_t>(m_pos - start))));
            }
            if (m_pos < m_end && *m_pos == ',') {
                ++m_pos;
                if (m_pos == m_end) {
                    add_cell(arena, {});
                    return;
                }
                continue;
            }
            return;
        }
    }

    void read_quoted_field(TableArena& arena) {
        m_scratch.clear();
        ++m_pos;  // opening quote
        while (m_pos < m_end) {
            const void* found = std::memchr(m_pos, '"', static_cast<std::size_t>(m_end - m_pos));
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
        const std::string_view cell = text::trim(m_scratch);
        char* out = arena.cell_space(cell.size());
        if (!cell.empty()) std::memcpy(out, cell.data(), cell.size());
        arena.commit_cell(cell.size());
    }

    // Moves to the next comma, CR or LF (or the end), eight bytes at a time.
    void skip_to_field_stop() {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
        auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
        while (m_end - m_pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_pos, sizeof word);
            const std::uint64_t hits = zero_bytes(word ^ (kOnes * ',')) | zero_bytes(word ^ (kOnes * '\r')) |
                                       zero_bytes(word ^ (kOnes * '\n'));
            if (hits != 0) {
                // The lowest flagged byte is exact (borrows only run upwards).
                m_pos += std::countr_zero(hits) / 8;
                return;
            }
            m_pos += 8;
        }
        while (m_pos < m_end && !kFieldStops[static_cast<unsigned char>(*m_pos)]) ++m_pos;
    }

    const char* m_pos;
    const char* m_end;
    bool m_release_read = false;
    std::string m_scratch;
};

}  // namespace

// The buffer's capacity is reserved ahead (address space only), while its
// size, which is what gets zero-filled and so touched, grows a few megabytes
// at a time: fresh memory is costly, and an estimate may be generous.
constexpr std::size_t kTouchAhead = 4 << 20;

void CsvRecordWriter::grow(std::size_t bytes) {
    if (bytes > m_out.capacity()) {
        ByteString larger;
        larger.reserve(std::max(bytes, 2 * m_out.capacity()));
        larger.assign(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_out.swap(larger);
    }
    const std::size_t size = std::min(m_out.capacity(), std::max(bytes, m_out.size() + kTouchAhead));
    platform::prefault(m_out.data() + m_out.size(), size - m_out.size());
    m_out.resize(size);
}

void CsvRecordWriter::reserve(std::size_t bytes) {
    if (bytes > m_out.capacity()) {
        ByteString larger;
        larger.reserve(bytes);
        larger.assign(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_out.swap(larger);
    }
}

void CsvRecordWriter::reserve_more(std::size_t extra) {
    if (m_pos + extra > m_out.size()) grow(m_pos + extra);
}

template <class Cells>
void CsvRecordWriter::append_cells(const Cells& cells) {
    if (record_is_blank(cells)) {
        reserve_more(3);
        std::memcpy(m_out.data() + m_pos, "\"\"\n", 3);
        m_pos += 3;
        return;
    }
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string_view cell = cells[c];
        unsigned char classes = 0;
        for (unsigned char ch : cell) classes |= kWriterClasses[ch];
        // A first cell opening with U+FEFF would read back as a byte-order
        // mark and be lost; quoted, it stays data.
        const bool leading_bom = m_taken == 0 && m_pos == 0 && c == 0 && cell.starts_with("\xEF\xBB\xBF");
        const bool quoted = (classes & (kQuoteNeeded | kDoubleQuote)) != 0 || leading_bom;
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
}

void CsvRecordWriter::append(const std::vector<std::string>& cells) { append_cells(cells); }

void CsvRecordWriter::append(const RowView& cells) {
    // A row stored whole with no byte that needs quotes is copied cell by cell, its bytes looked
    // at once for the whole row (the output's first cell is checked for a leading mark instead).
    const std::optional<std::string_view> text = cells.contiguous_text();
    if (!text || record_is_blank(cells) || (m_taken == 0 && m_pos == 0) || needs_quotes(*text)) {
        append_cells(cells);
        return;
    }
    reserve_more(text->size() + cells.size());
    unsigned char* out = m_out.data() + m_pos;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string_view cell = cells[c];
        if (c != 0) *out++ = ',';
        std::memcpy(out, cell.data(), cell.size());
        out += cell.size();
    }
    *out++ = '\n';
    m_pos = static_cast<std::size_t>(out - m_out.data());
}

std::string_view CsvRecordWriter::text_from(std::size_t offset) const {
    return {reinterpret_cast<const char*>(m_out.data()) + offset, m_pos - offset};
}

void CsvRecordWriter::clear_taken() {
    m_taken += m_pos;
    m_pos = 0;
}

ByteString CsvRecordWriter::take() {
    m_out.resize(m_pos);
    // A reservation that turned out much too large is not kept by the caller.
    // Past the written bytes a large buffer was touched only a few megabytes
    // ahead, so a large output keeps its capacity instead of being copied.
    if (m_out.capacity() > m_pos + m_pos / 2 + 4096 && m_pos <= 4 * kTouchAhead) m_out.shrink_to_fit();
    m_pos = 0;
    return std::move(m_out);
}

std::size_t estimated_csv_size(const std::vector<std::string>& headers, const CsvRows& rows) {
    std::size_t size = estimated_size(headers);
    for (const RowView& row : rows) size += estimated_size(row);
    return size;
}

Result<ByteString> rows_to_csv_bytes(const std::vector<std::string>& headers, const CsvRows& rows) {
    const std::size_t estimate = estimated_csv_size(headers, rows);
    try {
        CsvRecordWriter writer;
        writer.reserve(estimate);
        writer.append(headers);
        for (const RowView& row : rows) writer.append(row);
        return writer.take();
    } catch (const std::bad_alloc&) {
        return unexpected(fmt::format("Cannot write CSV: not enough memory for {} bytes", estimate));
    } catch (const std::length_error&) {
        return unexpected(fmt::format("Cannot write CSV: {} bytes is too large", estimate));
    }
}

Status rows_to_csv_pieces(const std::vector<std::string>& headers, const CsvRows& rows,
                          const std::function<bool(std::string_view)>& sink) {
    constexpr std::size_t kPiece = 4u << 20;
    try {
        CsvRecordWriter writer;
        writer.reserve(2 * kPiece);
        writer.append(headers);
        for (const RowView& row : rows) {
            writer.append(row);
            if (writer.size() < kPiece) continue;
            if (!sink(writer.text_from(0))) return ok();
            writer.clear_taken();
        }
        if (writer.size() > 0) sink(writer.text_from(0));
        return ok();
    } catch (const std::bad_alloc&) {
        return unexpected(fmt::format("Cannot write CSV: not enough memory for {} bytes", 2 * kPiece));
    }
}

bool csv_first_record_readable(std::string_view bytes) {
    bool quoted = false;
    bool content = false;  // a byte other than blanks and line ends so far
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            quoted = !quoted;
            content = true;
        } else if (!quoted && c == '\n') {
            if (!content) continue;
            std::optional<CsvTable> head = parse_csv_bytes(bytes.substr(0, i + 1));
            if (!head) return false;
            if (!head->csv_headers.empty() || !head->csv_rows.empty()) return true;
            break;  // only other white space so far: the whole text decides
        } else if (c != ' ' && c != '\t' && c != '\r') {
            content = true;
        }
    }
    return parse_csv_bytes(bytes).has_value();
}

std::optional<std::string> csv_bounds_problem(std::string_view bytes) {
    bool quoted = false;
    std::size_t cell_start = 0;
    std::size_t line = 1;
    bool in_header = true;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        const bool end_of_record = !quoted && (c == '\n' || c == '\r');
        if (in_header && (end_of_record || i + 1 == n) && i + (end_of_record ? 0 : 1) > kMaxCsvHeaderLineBytes) {
            return fmt::format("its header line is longer than {} bytes", kMaxCsvHeaderLineBytes);
        }
        if (c == '"') {
            quoted = !quoted;  // a doubled quote toggles twice
        } else if (!quoted && (c == ',' || end_of_record)) {
            cell_start = i + 1;
            if (end_of_record) {
                in_header = false;
                if (c == '\n' || i + 1 == n || bytes[i + 1] != '\n') ++line;
            }
            continue;
        }
        if (i + 1 - cell_start > kMaxCsvCellBytes) {
            if (in_header) return fmt::format("its header line is longer than {} bytes", kMaxCsvHeaderLineBytes);
            return fmt::format("a cell of its line {} is longer than {} bytes", line, kMaxCsvCellBytes);
        }
    }
    return std::nullopt;
}

std::optional<CsvTable> parse_csv_bytes(std::string_view bytes) {
    return Parser(bytes.data(), bytes.data() + bytes.size()).run();
}

std::optional<CsvTable> parse_mapped_csv(std::string_view mapped) {
    return Parser(mapped.data(), mapped.data() + mapped.size(), /*release_read=*/true).run();
}

std::optional<std::vector<std::string>> parse_mapped_csv_in_pieces(std::string_view mapped, std::size_t piece_bytes,
                                                                   const std::function<void(const CsvRows&)>& take) {
    return scan_mapped_csv_in_pieces(mapped, piece_bytes, [&](const std::vector<std::string>&, const CsvRows& rows) {
        take(rows);
        return true;
    });
}

std::optional<std::vector<std::string>> scan_mapped_csv_in_pieces(std::string_view mapped, std::size_t piece_bytes,
                                                                  const CsvPieceScan& take) {
    return Parser(mapped.data(), mapped.data() + mapped.size(), /*release_read=*/true)
        .run_in_pieces(std::max<std::size_t>(piece_bytes, 1), take);
}

std::optional<CsvTable> parse_csv_bytes(std::span<const std::uint8_t> bytes) {
    return parse_csv_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tolvane
