/*
 * Builds a workbook under a temporary name and puts it in place of the target at the end. Cells go
 * either to libxlsxwriter, which writes them at the close, or to a SheetStream, whose deflated
 * pieces are appended to one scratch file for the whole book. A streamed sheet is also added to
 * the library, as an empty worksheet, so that save() can close the library's file first and then
 * merge the streamed cells into the final one. Sheets point back to their book for its format
 * cache and text buffer, so the book must outlive them.
 */
#include "project/setup_doc/sheets/xlsx_book.h"

#include "platform/files/file_replace.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "platform/process/cpu_count.h"
#include "project/xlsx/sheet_stream.h"
#include "project/xlsx/streamed_package.h"
#include "project/xlsx/xlsx_write_util.h"
#include "util/utf8.h"
#include "platform/files/utf8_path.h"

namespace tolvane::setup_doc {
namespace fs = std::filesystem;

namespace {

// The process id keeps two running programs apart and the atomic counter keeps apart the names
// made on several threads of one: "a.xlsx" may become "a.xlsx.tmp-812-0", then "a.xlsx.tmp-812-1".
fs::path temp_path_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    fs::path temp = target;
    temp += platform::path_from_utf8(fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1)));
    return temp;
}

// libxlsxwriter reads 0 as "no colour"; black has its own value.
lxw_color_t lxw_colour(std::uint32_t rgb) {
    return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : static_cast<lxw_color_t>(rgb);
}

Status check(lxw_error error) {
    if (error == LXW_NO_ERROR) return ok();
    return unexpected(xlsx_error_text(error));
}

// The writer takes 32-bit rows and 16-bit columns: check before they are cut.
Status check_cell(std::size_t row, std::size_t col) {
    // Both limits are counts, so an index equal to one is already outside. Unchecked, column 65536
    // would be cut to 16 bits and land in column 0.
    if (row >= LXW_ROW_MAX || col >= LXW_COL_MAX) return check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    return ok();
}

// The longest text a cell holds, in characters, as the library counts them.
constexpr std::size_t kMaxCellChars = 32767;

bool too_long_for_a_cell(std::string_view text) {
    // A text never has more characters than bytes, so the count is needed only for long ones.
    if (text.size() <= kMaxCellChars) return false;
    std::size_t chars = 0;
    // UTF-8 continuation bytes look like 10xxxxxx and are skipped, which counts one per character:
    // 20000 two-byte characters are 40000 bytes but still fit.
    for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars > kMaxCellChars;
}

// Output pieces are gathered to this size before they go to the file.
constexpr std::size_t kWriteBuffer = 64u << 10;
// Deflating the cells keeps up with writing them on a few threads; more would only hold more
// pieces in memory.
constexpr unsigned kMaxDeflateThreads = 3;

}  // namespace

std::string xlsx_error_text(int error) { return lxw_strerror(static_cast<lxw_error>(error)); }

std::string xlsx_file_error_text(int error, int os_error) {
    // Only for these codes does the system's error number say something about the failure; for
    // others it may be left over from an unrelated call.
    switch (error) {
        case LXW_ERROR_CREATING_XLSX_FILE:
        case LXW_ERROR_CREATING_TMPFILE:
        case LXW_ERROR_READING_TMPFILE:
        case LXW_ERROR_ZIP_FILE_OPERATION:
        case LXW_ERROR_ZIP_FILE_ADD:
        case LXW_ERROR_ZIP_CLOSE:
            break;
        default:
            return xlsx_error_text(error);
    }
    // The writer reports every failed write of the file as one generic zip error: the system's
    // error number says what went wrong.
    switch (os_error) {
        // No cause was recorded, so the library's own text is the best there is.
        case 0:
            return xlsx_error_text(error);
        case ENOSPC:
            return "the disk is full";
#ifdef EDQUOT
        case EDQUOT:
            return "the disk quota is used up";
#endif
        default:
            return std::strerror(os_error);
    }
}

std::string xlsx_cell_text(std::string_view text) {
    if (utf8::is_valid(text)) return xlsx::escape_xlsx_text(text);
    return xlsx::escape_xlsx_text(utf8::decode_lossy(text));
}

// The result points either into the caller's text or into m_cell, which cell_text overwrites too.
// Use it before either is called again and while the caller's text lives.
std::string_view XlsxBook::cell_view(std::string_view text) {
    if (!utf8::is_valid(text)) {
        m_cell = xlsx_cell_text(text);
        return m_cell;
    }
    // A cheap test for what may need escaping: a text without "_x" cannot hold the "_xHHHH_" form
    // and is returned as it came.
    if (text.find("_x") != std::string_view::npos) {
        m_cell = xlsx::escape_xlsx_text(text);
        return m_cell;
    }
    return text;
}

const char* XlsxBook::cell_text(std::string_view text) {
    if (!utf8::is_valid(text)) {
        m_cell = xlsx_cell_text(text);
    } else if (text.find("_x") != std::string_view::npos) {
        m_cell = xlsx::escape_xlsx_text(text);
    } else {
        // Copied even when unchanged: the library wants a terminated C string, and a string_view
        // need not end in a zero.
        m_cell.assign(text);
    }
    return m_cell.c_str();
}

Status XlsxSheet::write_text(std::size_t row, std::size_t col, std::string_view text, const CellFormatSpec& format) {
    return write_text(row, col, text, m_book->format(format));
}

Status XlsxSheet::write_text(std::size_t row, std::size_t col, std::string_view text, lxw_format* format) {
    if (auto s = check_cell(row, col); !s) return s;
    if (m_stream != nullptr) {
        const std::string_view value = m_book->cell_view(text);
        // The stream bypasses the library's own length check, so it is made here, on the escaped
        // text, since that is what the cell stores.
        if (too_long_for_a_cell(value)) return check(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
        // As the library does: an empty text is a blank cell that keeps its format, or nothing.
        if (value.empty() && format == nullptr) return ok();
        // Asking for the index also registers the format in the workbook's table on first use, so
        // it has to happen before the library's book is closed. Index 0 is the default format.
        const auto style = format != nullptr ? static_cast<std::uint32_t>(lxw_format_get_xf_index(format)) : 0u;
        const auto r = static_cast<std::uint32_t>(row);
        const auto c = static_cast<std::uint32_t>(col);
        const bool taken = value.empty() ? m_stream->blank(r, c, style) : m_stream->text(r, c, style, value);
        return taken ? ok() : check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    }
    return check(worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                        m_book->cell_text(text), format));
}

Status XlsxSheet::write_link(std::size_t row, std::size_t col, const std::string& target, std::string_view text,
                             const CellFormatSpec& format) {
    if (auto s = check_cell(row, col); !s) return s;
    if (m_stream != nullptr) {
        constexpr std::string_view kInternal = "internal:";
        if (!std::string_view(target).starts_with(kInternal))
            return unexpected(std::string("A sheet written row by row links only inside the workbook"));
        // The cell comes first, so that a refused one leaves no link behind.
        if (auto s = write_text(row, col, text, m_book->format(format)); !s) return s;
        // The stream gets the bare location: "internal:'Sheet'!A1" is passed on as "'Sheet'!A1".
        m_stream->link(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col),
                       std::string_view(target).substr(kInternal.size()));
        return ok();
    }
    const std::string shown = xlsx_cell_text(text);
    return check(worksheet_write_url_opt(m_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                         target.c_str(), m_book->format(format), shown.c_str(), nullptr));
}

Status XlsxSheet::set_columns(std::uint16_t first, std::uint16_t last, double width,
                              const std::optional<CellFormatSpec>& format) {
    // Column settings go to the library's worksheet for streamed sheets as well; only cells and
    // links take the other way. A null format leaves the columns with the default one.
    lxw_format* f = format ? m_book->format(*format) : nullptr;
    return check(worksheet_set_column(m_sheet, first, last, width, f));
}

void XlsxSheet::freeze_rows(std::uint32_t rows) { worksheet_freeze_panes(m_sheet, rows, 0); }

void XlsxSheet::hide_gridlines() { worksheet_gridlines(m_sheet, LXW_HIDE_ALL_GRIDLINES); }

Status XlsxSheet::insert_image(std::uint32_t row, std::uint16_t col, const std::string& bytes, double scale) {
    lxw_image_options options{};
    // One factor for both axes keeps the proportions: 0.5 shows a 200 by 100 image as 100 by 50.
    options.x_scale = scale;
    options.y_scale = scale;
    return check(worksheet_insert_image_buffer_opt(
        m_sheet, row, col, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &options));
}

// Nothing is written to disk yet: the library only remembers the name until it is closed, so a
// folder that cannot be written to shows up as an error of save().
Result<std::unique_ptr<XlsxBook>> XlsxBook::create(const fs::path& target) {
    fs::path temp = temp_path_beside(target);
    lxw_workbook_options options{};
    // Lets the package and its parts grow past the 4 GiB limit of the plain zip format.
    options.use_zip64 = LXW_TRUE;
    // The writer takes UTF-8 names on every platform.
    const std::string temp_name = platform::path_to_utf8(temp);
    lxw_workbook* book = workbook_new_opt(temp_name.c_str(), &options);
    if (book == nullptr) return unexpected(std::string("Not enough memory to create the workbook"));
    return std::unique_ptr<XlsxBook>(new XlsxBook(book, std::move(temp), target));
}

XlsxBook::XlsxBook(lxw_workbook* book, fs::path temp, fs::path target)
    : m_book(book), m_temp(std::move(temp)), m_target(std::move(target)) {}

XlsxBook::~XlsxBook() {
    // Frees a book that was never saved; save() has already taken the pointer and set it to null
    // otherwise.
    if (m_book != nullptr) lxw_workbook_free(m_book);
}

Result<XlsxSheet> XlsxBook::add_sheet(const std::string& name, bool row_by_row) {
    // Asked beforehand because adding a sheet reports a refusal only as null, without the reason.
    const lxw_error refused = workbook_validate_sheet_name(m_book, name.c_str());
    if (refused != LXW_NO_ERROR) return unexpected(xlsx_error_text(refused));
    lxw_worksheet* sheet = workbook_add_worksheet(m_book, name.c_str());
    if (sheet == nullptr) return unexpected(std::string("Cannot add the sheet"));
    // Sheets of both kinds are counted, since the position becomes the number in the part's file
    // name.
    ++m_sheets;
    // The sheet before is complete: its last pieces are deflated and its threads end.
    finish_streams();
    if (!row_by_row) return XlsxSheet(sheet, this);
    // Made at the first streamed sheet, so a book without any needs no scratch file.
    if (!m_body) m_body = std::make_unique<xlsx::ScratchFile>(temp_path_beside(m_target));
    xlsx::ScratchFile* body = m_body.get();
    auto stream =
        std::make_unique<xlsx::SheetStream>([body](std::string_view deflated) { return body->append(deflated); },
                                            std::min(platform::usable_cpu_count(), kMaxDeflateThreads));
    xlsx::SheetStream* raw = stream.get();
    // The scratch file's present size is where this sheet's cells begin: after 5000 bytes of
    // earlier sheets the offset is 5000. This holds only because the earlier streams were finished
    // above and append nothing more. The sheet's raw pointer stays good when the vector grows, as
    // the stream itself does not move.
    m_streamed.push_back({std::move(stream), m_sheets, m_body->size()});
    return XlsxSheet(sheet, this, raw);
}

void XlsxBook::finish_streams() {
    for (Streamed& s : m_streamed) {
        // This runs at each added sheet and again at the save, so streams that are already
        // finished are passed over.
        if (!s.stream->finished()) s.stream->finish();
    }
}

lxw_format* XlsxBook::format(const CellFormatSpec& spec) {
    // An unset colour enters the key as 0x1000000, one past the 24-bit range, so "no colour" and
    // black (0) get separate formats. The cached pointers belong to the workbook and end with it.
    const auto key = spec.key();
    if (auto it = m_formats.find(key); it != m_formats.end()) return it->second;
    lxw_format* f = workbook_add_format(m_book);
    if (spec.bold) format_set_bold(f);
    if (spec.italic) format_set_italic(f);
    if (spec.text) format_set_num_format(f, "@");
    if (spec.wrap) format_set_text_wrap(f);
    if (spec.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (spec.size > 0) format_set_font_size(f, spec.size);
    if (spec.font_color) format_set_font_color(f, lxw_colour(*spec.font_color));
    if (spec.fill) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, lxw_colour(*spec.fill));
    }
    m_formats.emplace(key, f);
    return f;
}

// The library writes its file to the temporary name; a failure leaves nothing there.
Status XlsxBook::close_library_book(lxw_workbook* book) {
    // Cleared first, so that an older error is not taken for the cause of this one.
    errno = 0;
    const lxw_error closed = workbook_close(book);
    // Copied at once, because removing the file below may change errno.
    const int os_error = errno;
    if (closed != LXW_NO_ERROR) {
        std::error_code ec;
        fs::remove(m_temp, ec);
        return unexpected(xlsx_file_error_text(closed, os_error));
    }
    return ok();
}

// Works once per book: the library's workbook is given up at the start, on success and on failure
// alike.
Status XlsxBook::save() {
    lxw_workbook* book = m_book;
    m_book = nullptr;  // workbook_close frees it, whatever it returns
    if (!m_streamed.empty()) {
        try {
            return save_streamed(book);
        } catch (const std::bad_alloc&) {
            // Memory may run out after the library has closed its file, which would then stay
            // behind.
            std::error_code ec;
            fs::remove(m_temp, ec);
            return unexpected(std::string("Not enough memory to write the workbook"));
        }
    }
    if (Status closed = close_library_book(book); !closed) return closed;
    if (auto failed = platform::replace_with_written_file(m_temp, m_target)) {
        // Here the target already holds the new workbook and only the folder's flush failed. It is
        // still returned as an error, with a text that says the file is there.
        if (failed->written())
            return unexpected(fmt::format("{} is written, but not yet flushed to disk: cannot flush folder {}: {}",
                                          platform::path_to_utf8(m_target), platform::path_to_utf8(failed->path),
                                          failed->reason()));
        return unexpected(fmt::format("{}: {}", platform::path_to_utf8(m_target),
                                      std::generic_category().message(failed->error_code)));
    }
    return ok();
}

// Takes over the library's book and must free or close it on each return. The order matters: end
// the streams, look for their errors, close the library's file, then merge both into the
// replacement.
Status XlsxBook::save_streamed(lxw_workbook* book) {
    finish_streams();
    // Read after the streams end, since their last pieces are appended only then.
    const int body_error = m_body->error();
    const bool deflate_failed =
        std::any_of(m_streamed.begin(), m_streamed.end(), [](const Streamed& s) { return s.stream->sink_failed(); });
    if (body_error != 0 || deflate_failed) {
        // The library's book is not closed on this path, so it is freed here.
        lxw_workbook_free(book);
        // The scratch file's error goes first: a failed append also makes the stream's sink fail,
        // and the system's cause says more than the general text.
        if (body_error != 0) return unexpected(xlsx_file_error_text(LXW_ERROR_CREATING_TMPFILE, body_error));
        return unexpected(std::string("Cannot compress the sheet's cells"));
    }
    // The library writes the workbook with the streamed sheets empty; their cells join them in
    // the file that replaces the target.
    if (Status closed = close_library_book(book); !closed) return closed;
    std::vector<xlsx::StreamedPart> parts;
    for (const Streamed& s : m_streamed) {
        // The library numbers its parts in the order the sheets were added, so the third sheet is
        // "xl/worksheets/sheet3.xml". The part borrows the stream, which m_streamed keeps alive.
        parts.push_back({fmt::format("xl/worksheets/sheet{}.xml", s.number), s.stream.get(), s.body_offset});
    }
    platform::ReplaceOptions options;
    // The library's file was just written to the same folder, so the folder exists.
    options.create_folder = false;
    platform::ReplacementFile out(m_target, options);
    std::string buffer;
    buffer.reserve(kWriteBuffer);
    auto write = [&](std::string_view piece) {
        // Held bytes go out before a piece that does not fit, which keeps the order: with 60 KiB
        // held, a 10 KiB piece flushes the 60 and is then held itself. A piece of 64 KiB or more
        // is written directly, without a copy.
        if (buffer.size() + piece.size() > kWriteBuffer) {
            out.write(buffer);
            buffer.clear();
        }
        if (piece.size() >= kWriteBuffer) {
            out.write(piece);
        } else {
            buffer.append(piece);
        }
        // False tells the package writer that the output has failed.
        return !out.failed();
    };
    // A general input/output error is given when the output recorded no failure of its own.
    auto write_error = [&] { return out.failed() ? out.failed()->error_code : EIO; };
    auto failed = xlsx::write_streamed_package(m_temp, parts, *m_body, write, write_error);
    std::error_code ec;
    // The library's file has served its purpose, whether or not the merge succeeded.
    fs::remove(m_temp, ec);
    if (!failed) {
        // The last pieces are still in the buffer, and this write can fail like those before it,
        // so it is checked before the commit.
        out.write(buffer);
        if (out.failed()) failed = xlsx::PackageWriteError{write_error(), {}};
    }
    if (failed) {
        // Drops the unfinished replacement, so the target keeps its former content.
        out.discard();
        // A failure with its own text is passed on as it is; otherwise the system's error number
        // is put into words.
        if (!failed->text.empty()) return unexpected(failed->text);
        return unexpected(xlsx_file_error_text(LXW_ERROR_CREATING_XLSX_FILE, failed->os_error));
    }
    if (auto committed = out.commit()) {
        if (committed->written())
            return unexpected(fmt::format("{} is written, but not yet flushed to disk: cannot flush folder {}: {}",
                                          platform::path_to_utf8(m_target), platform::path_to_utf8(committed->path),
                                          committed->reason()));
        // A write failure that shows only at the commit, such as a full disk, gets the same words
        // as an earlier one; failures of other steps name the target and the system's message.
        if (committed->step == platform::ReplaceFailure::Step::Write)
            return unexpected(xlsx_file_error_text(LXW_ERROR_CREATING_XLSX_FILE, committed->error_code));
        return unexpected(fmt::format("{}: {}", platform::path_to_utf8(m_target),
                                      std::generic_category().message(committed->error_code)));
    }
    return ok();
}

}  // namespace tolvane::setup_doc
