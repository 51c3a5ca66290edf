/*
 * Turns cells that arrive in ascending row order into worksheet XML and deflates it in pieces, so
 * memory holds the links, one row, the piece being filled and a few in flight. A row gathers until
 * a cell of a later row or finish() arrives; write_row then sorts it, appends its XML and ships
 * the piece once it reaches 128 KiB. Pieces deflates on workers or on the calling thread, but
 * calls the sink on the calling thread, in submission order, adding up sizes and CRC. Those totals
 * can be read only after finish().
 */
#include "project/xlsx/sheet_stream.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace tolvane::xlsx {
namespace {

// Pieces are deflated on their own, each primed with the 32 KiB before it; small enough that a
// few in flight stay far below the size of the file written.
constexpr std::size_t kPieceSize = 128u << 10;
// Deflate cannot refer back further than 32 KiB, so a longer dictionary would gain nothing.
constexpr std::size_t kDictSize = 32u << 10;
constexpr int kLevel = 6;
// zlib takes at most this much input at once.
constexpr std::size_t kMaxChunk = 1u << 30;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Copies the runs between special characters whole: `from` marks the first byte not yet copied,
// and the append after the loop takes the rest. Quotes need an entity only inside an attribute
// value.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* entity = nullptr;
        if (c == '&') {
            entity = "&amp;";
        } else if (c == '<') {
            entity = "&lt;";
        } else if (c == '>') {
            entity = "&gt;";
        } else if (c == '"' && attribute) {
            entity = "&quot;";
        } else {
            continue;
        }
        out.append(text.data() + from, i - from);
        out.append(entity);
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

// The longest 64-bit number has 20 digits, so the buffer cannot overflow and the result code needs
// no check.
void append_number(std::string& out, std::uint64_t n) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    out.append(buffer, end);
}

void append_reference(std::string& out, std::uint32_t row, std::uint32_t col) {
    char letters[8];
    int n = 0;
    // Column letters have no zero digit, hence the minus one at each step. Column 27 starts as c =
    // 28: 27 % 26 gives 'B', then c = 27 / 26 = 1 gives 'A', and the reversed letters read "AB".
    // The 64-bit counter keeps the largest column from wrapping to 0.
    for (std::uint64_t c = std::uint64_t{col} + 1; c > 0; c = (c - 1) / 26)
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0) out.push_back(letters[--n]);
    append_number(out, std::uint64_t{row} + 1);
}

// Deflates `in` into `out` (appended); `flush` Z_SYNC_FLUSH or Z_FINISH.
bool deflate_into(z_stream& zs, std::string_view in, int flush, std::string& out) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t chunk = std::min(in.size() - at, kMaxChunk);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        zs.avail_in = static_cast<uInt>(chunk);
        at += chunk;
        const bool end = at == in.size();
        // The flush mode goes only with the last chunk; earlier chunks let zlib keep its state
        // open. Empty input still makes one call with `flush`, so that an empty text gets its
        // proper ending.
        const int mode = end ? flush : Z_NO_FLUSH;
        for (;;) {
            const std::size_t before = out.size();
            // Grown a little at a time: the output is a fraction of the input.
            const std::size_t room = 32u << 10;
            out.resize(before + room);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            zs.avail_out = static_cast<uInt>(room);
            const int rc = deflate(&zs, mode);
            out.resize(before + room - zs.avail_out);
            if (rc == Z_STREAM_END) return true;
            // Z_BUF_ERROR only says that no progress was possible, as when the call before ended
            // exactly at the end of its room. It is no failure, and the check below then leaves
            // the loop.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            // Done with this input once zlib leaves room unused.
            if (zs.avail_in == 0 && zs.avail_out > 0) break;
        }
        if (end) return true;
    }
}

}  // namespace

std::string cell_name(std::uint32_t row, std::uint32_t col) {
    std::string out;
    append_reference(out, row, col);
    return out;
}

// Negative window bits give raw Deflate without a zlib header or checksum, which is what a ZIP
// entry holds. The output starts without a dictionary, so it can follow other flushed output. Any
// zlib failure is thrown as std::bad_alloc, after the stream has been released.
void deflate_text(std::string_view text, bool last, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    const bool ok = deflate_into(zs, text, last ? Z_FINISH : Z_SYNC_FLUSH, out);
    deflateEnd(&zs);
    if (!ok) throw std::bad_alloc();
}

// Raw pieces in, deflated pieces out to the sink in their order, on worker threads when there
// are more than one. At most a few pieces are in flight; their buffers are used again.
struct SheetStream::Pieces {
    struct Job {
        std::string raw;
        std::string dict;
        std::string out;
        std::uint32_t crc = 0;
        bool done = false;
        bool failed = false;
    };

    DeflatedSink sink;
    unsigned threads = 1;
    bool failed = false;
    std::string tail;  // the last bytes of the piece before, the next one's dictionary
    // Owns the submitted jobs in sheet order. It belongs to the calling thread alone; workers see
    // the jobs through the plain pointers in `queue`, so a job has to stay here or in emit_front
    // until it is done.
    std::deque<std::unique_ptr<Job>> in_flight;
    std::vector<std::unique_ptr<Job>> spare;
    std::uint64_t raw_size = 0;
    std::uint64_t deflated_size = 0;
    std::uint32_t crc = 0;

    // Guards `queue`, `stopping` and the done and failed flags that workers set. The totals,
    // `tail`, `spare` and the outer `failed` are touched by the calling thread only and need no
    // lock.
    std::mutex mutex;
    std::condition_variable wake_worker;
    std::condition_variable wake_owner;
    std::deque<Job*> queue;
    std::vector<std::thread> workers;
    bool stopping = false;

    z_stream own{};  // the calling thread's, when it deflates itself
    bool own_ready = false;

    // The workers use the queue and the jobs, so they are joined before the members go away, even
    // when finish() was not called.
    ~Pieces() {
        stop();
        if (own_ready) deflateEnd(&own);
    }

    static bool deflate_job(z_stream& zs, Job& job) {
        // A reset keeps the level and the raw format but forgets the earlier input, so one
        // z_stream serves many jobs. The dictionary has to be set after it and before the first
        // deflate call. An inflater needs no copy of it: those bytes are the ones it has just
        // produced.
        if (deflateReset(&zs) != Z_OK) return false;
        if (!job.dict.empty() && deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(job.dict.data()),
                                                      static_cast<uInt>(job.dict.size())) != Z_OK)
            return false;
        job.out.clear();
        if (!deflate_into(zs, job.raw, Z_SYNC_FLUSH, job.out)) return false;
        uLong c = crc32(0L, Z_NULL, 0);
        for (std::size_t at = 0; at < job.raw.size(); at += kMaxChunk) {
            const std::size_t n = std::min(job.raw.size() - at, kMaxChunk);
            c = crc32(c, reinterpret_cast<const Bytef*>(job.raw.data() + at), static_cast<uInt>(n));
        }
        job.crc = static_cast<std::uint32_t>(c);
        return true;
    }

    void work() {
        z_stream zs{};
        const bool ready = deflateInit2(&zs, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock lock(mutex);
                wake_worker.wait(lock, [&] { return stopping || !queue.empty(); });
                // Stopping alone does not end the loop: jobs still queued are worked off first.
                if (queue.empty()) break;
                job = queue.front();
                queue.pop_front();
            }
            // Without a usable z_stream the job is still marked done, as failed; otherwise
            // emit_front would wait for it forever.
            const bool ok = ready && deflate_job(zs, *job);
            {
                std::lock_guard lock(mutex);
                job->failed = !ok;
                job->done = true;
            }
            wake_owner.notify_all();
        }
        if (ready) deflateEnd(&zs);
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake_worker.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
    }

    // Hands the oldest piece to the sink once it is deflated.
    void emit_front() {
        std::unique_ptr<Job> job = std::move(in_flight.front());
        in_flight.pop_front();
        if (threads > 1) {
            std::unique_lock lock(mutex);
            wake_owner.wait(lock, [&] { return job->done; });
        }
        if (job->failed) failed = true;
        if (!failed) {
            // crc32_combine joins two checksums from the length of the second part, so pieces can
            // be summed on different threads and merged here in order. Pieces are not empty, so a
            // raw size of 0 means this is the first.
            crc = raw_size == 0
                      ? job->crc
                      : static_cast<std::uint32_t>(crc32_combine(crc, job->crc, static_cast<z_off_t>(job->raw.size())));
            raw_size += job->raw.size();
            deflated_size += job->out.size();
            if (!sink(job->out)) failed = true;
        }
        job->done = false;
        job->failed = false;
        // The job keeps its string buffers for a later piece, also after a failure.
        spare.push_back(std::move(job));
    }

    void deflate_here(Job& job) {
        if (!own_ready) own_ready = deflateInit2(&own, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        job.failed = !own_ready || !deflate_job(own, job);
        job.done = true;
    }

    // Takes the piece's bytes, leaving `piece` empty (with the buffer of an earlier piece).
    // `last`: no piece follows; a sheet of one piece needs no threads.
    void submit(std::string& piece, bool last) {
        if (failed || piece.empty()) {
            piece.clear();
            return;
        }
        std::unique_ptr<Job> job;
        if (!spare.empty()) {
            job = std::move(spare.back());
            spare.pop_back();
        } else {
            job = std::make_unique<Job>();
        }
        job->raw.swap(piece);
        piece.clear();
        // The job takes the tail of the piece before as its dictionary, and the tail is then
        // refilled from this piece. This must happen here, in submission order, as the workers
        // finish in no fixed order.
        job->dict.swap(tail);
        const std::size_t keep = std::min(job->raw.size(), kDictSize);
        tail.assign(job->raw, job->raw.size() - keep, keep);
        Job* raw_job = job.get();
        in_flight.push_back(std::move(job));
        if (threads > 1 && workers.empty() && !last) {
            for (unsigned t = 0; t < threads; ++t) {
                try {
                    workers.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    break;  // fewer threads do the same work
                }
            }
            // If no thread could be started, the calling thread deflates this piece and those that
            // follow.
            if (workers.empty()) threads = 1;
        }
        if (threads <= 1 || workers.empty()) {
            deflate_here(*raw_job);
            emit_front();
            return;
        }
        {
            // After queueing, the calling thread waits on the oldest jobs until no more than
            // `threads` are in flight. With 4 threads, the fifth piece makes submit wait for the
            // first. This is what bounds memory when the workers or the sink are slow.
            std::lock_guard lock(mutex);
            queue.push_back(raw_job);
        }
        wake_worker.notify_one();
        while (in_flight.size() > threads) emit_front();
    }

    void drain() {
        while (!in_flight.empty()) emit_front();
        stop();
    }
};

SheetStream::SheetStream(DeflatedSink sink, unsigned threads) : m_pieces(std::make_unique<Pieces>()) {
    m_pieces->sink = std::move(sink);
    m_pieces->threads = std::max(1u, threads);
    m_xml.reserve(kPieceSize + (16u << 10));
}

SheetStream::~SheetStream() = default;

// A refused piece does not make text() or blank() return false; later pieces are dropped quietly.
// A caller who wants to stop early has to ask here.
bool SheetStream::sink_failed() const { return m_pieces->failed; }

bool SheetStream::enter_row(std::uint32_t row, std::uint32_t col) {
    if (m_finished) return false;
    if (!m_any_row) {
        m_any_row = true;
        m_row = row;
    } else if (row < m_row) {
        return false;
    } else if (row > m_row) {
        write_row();
        m_row = row;
    }
    // An equal column counts as unsorted too, because write_row drops duplicates only on its
    // sorting path. Columns 3, 5, 5 therefore take that path.
    if (!m_row_cells.empty() && col <= m_row_cells.back().col) m_sorted = false;
    m_min_row = std::min(m_min_row, row);
    m_max_row = std::max(m_max_row, row);
    m_min_col = std::min(m_min_col, col);
    m_max_col = std::max(m_max_col, col);
    ++m_cells;
    return true;
}

bool SheetStream::text(std::uint32_t row, std::uint32_t col, std::uint32_t style, std::string_view text) {
    if (!enter_row(row, col)) return false;
    // An offset is stored, not a pointer, since m_row_text may move as it grows.
    m_row_cells.push_back({col, style, m_row_text.size(), text.size(), false});
    m_row_text.append(text);
    return true;
}

bool SheetStream::blank(std::uint32_t row, std::uint32_t col, std::uint32_t style) {
    if (!enter_row(row, col)) return false;
    m_row_cells.push_back({col, style, 0, 0, true});
    return true;
}

void SheetStream::link(std::uint32_t row, std::uint32_t col, std::string_view location) {
    m_links.push_back({row, col, std::string(location)});
}

void SheetStream::write_row() {
    if (m_row_cells.empty()) return;
    if (!m_sorted) {
        // The stable sort keeps cells of one column in the order they came, so the last of a run
        // is the newest. Columns 2 "a", 0 "b", 2 "c" become b, a, c, and "a" is skipped because
        // its right neighbour has the same column.
        std::stable_sort(m_row_cells.begin(), m_row_cells.end(),
                         [](const Cell& a, const Cell& b) { return a.col < b.col; });
        // A later cell of the same place wins.
        std::vector<Cell> kept;
        kept.reserve(m_row_cells.size());
        for (std::size_t i = 0; i < m_row_cells.size(); ++i) {
            if (i + 1 < m_row_cells.size() && m_row_cells[i + 1].col == m_row_cells[i].col) continue;
            kept.push_back(m_row_cells[i]);
        }
        m_row_cells.swap(kept);
    }
    std::string& out = m_xml;
    out.append("<row r=\"");
    append_number(out, std::uint64_t{m_row} + 1);
    out.append("\">");
    for (const Cell& cell : m_row_cells) {
        out.append("<c r=\"");
        append_reference(out, m_row, cell.col);
        out.push_back('"');
        if (cell.style != 0) {
            out.append(" s=\"");
            append_number(out, cell.style);
            out.push_back('"');
        }
        if (cell.blank) {
            out.append("/>");
            continue;
        }
        const std::string_view value(m_row_text.data() + cell.offset, cell.length);
        // Without xml:space="preserve" a reader may drop spaces at the ends of the text.
        const bool keep_spaces = !value.empty() && (is_xml_space(value.front()) || is_xml_space(value.back()));
        out.append(keep_spaces ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>");
        append_escaped(out, value, false);
        out.append("</t></is></c>");
    }
    out.append("</row>");
    m_row_cells.clear();
    m_row_text.clear();
    m_sorted = true;
    // Checked between rows only, so a piece ends on a whole row and may exceed 128 KiB by the
    // length of that row.
    if (out.size() >= kPieceSize) ship_piece(false);
}

void SheetStream::ship_piece(bool last) {
    m_pieces->submit(m_xml, last);
    if (m_xml.capacity() < kPieceSize) m_xml.reserve(kPieceSize + (16u << 10));
}

bool SheetStream::finish() {
    if (m_finished) return !m_pieces->failed;
    write_row();
    ship_piece(true);
    m_pieces->drain();
    // Read after drain(), when the last piece has been counted. A second finish() returns the same
    // result without writing again.
    m_raw_size = m_pieces->raw_size;
    m_deflated_size = m_pieces->deflated_size;
    m_crc = m_pieces->crc;
    m_finished = true;
    // Swapping with an empty object gives the memory back, which clear() would not. The links stay
    // for hyperlinks_xml().
    std::string().swap(m_xml);
    std::string().swap(m_row_text);
    std::vector<Cell>().swap(m_row_cells);
    m_pieces->spare.clear();
    m_pieces->tail.clear();
    return !m_pieces->failed;
}

std::string SheetStream::hyperlinks_xml() const {
    if (m_links.empty()) return {};
    std::string out = "<hyperlinks>";
    for (const Link& link : m_links) {
        out.append("<hyperlink ref=\"");
        append_reference(out, link.row, link.col);
        out.append("\" location=\"");
        append_escaped(out, link.location, true);
        out.append("\"/>");
    }
    out.append("</hyperlinks>");
    return out;
}

}  // namespace tolvane::xlsx
