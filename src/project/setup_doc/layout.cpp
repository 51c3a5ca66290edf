/*
 * Lays out the index cover, _Meta, _Manifest and the task sheets, cell by cell. The positions, key
 * texts and block markers written here are what import.cpp looks for, so a change to them has to
 * be made on both sides. The index fills a sheet that is passed in, while the other writers add
 * their own to the book. A failed write is returned at once, leaving the sheet partly filled,
 * except for a few cosmetic calls whose result is dropped. The image helpers take size and
 * resolution straight from the logo's bytes, and a failure there costs only the logo.
 */
#include "project/setup_doc/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "project/setup_doc/segments.h"
#include "project/xlsx/xlsx_write_util.h"
#include "util/base64.h"
#include "platform/files/utf8_path.h"

namespace tolvane::setup_doc {

namespace {

// Images larger than this are not taken as a logo (the file is read whole).
constexpr std::uintmax_t kMaxLogoBytes = 32u << 20;
// Excel's usual column width, in characters. Giving it explicitly lets the text format be set on
// whole columns without changing how wide they look.
constexpr double kDefaultColumnWidth = 8.43;

CellFormatSpec bold() { return CellFormatSpec().set_bold(); }
// The text format keeps Excel from turning a code such as 0010, typed into the cell later, into
// the number 10.
CellFormatSpec text() { return CellFormatSpec().set_text(); }
CellFormatSpec wrapped() { return CellFormatSpec().set_text().set_wrap(); }
CellFormatSpec link() { return CellFormatSpec().set_underline().set_font(kLinkColour); }
CellFormatSpec filled_bold(std::uint32_t fill) {
    return CellFormatSpec().set_bold().set_font(contrast_font_color(fill)).set_fill(fill);
}

// The casts come before the shifts: a byte of 0x80 or more shifted by 24 as a plain int would not
// fit its positive range.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t le32(const unsigned char* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>((p[1] << 8) | p[0]); }

// Needs 24 bytes: the 8-byte signature, the length and type of the first chunk, then width at 16
// and height at 20. A missing or damaged pHYs chunk does not fail the image, it only leaves the
// resolution unset.
std::optional<ImageInfo> png_info(const unsigned char* p, std::size_t n) {
    if (n < 24 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
    ImageInfo info{be32(p + 16), be32(p + 20)};
    for (std::size_t at = 8; at + 8 <= n;) {
        const std::uint32_t length = be32(p + at);
        const unsigned char* type = p + at + 4;
        // pHYs has to stand before the image data, so the walk can end here without going through
        // the pixels.
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        // The data holds two densities of 4 bytes each and a unit byte at at + 16; unit 1 means
        // pixels per metre. 3780 per metre times 0.0254 gives about 96 dpi.
        if (std::memcmp(type, "pHYs", 4) == 0 && length >= 9 && at + 17 <= n && p[at + 16] == 1) {
            info.x_dpi = be32(p + at + 8) * 0.0254;
            info.y_dpi = be32(p + at + 12) * 0.0254;
        }
        // Tested before the jump, so a false length cannot carry `at` far out of range. The
        // subtraction cannot wrap, because the loop condition holds at + 8 <= n. A chunk takes 12
        // bytes besides its data: length, type and checksum.
        if (length > n - at - 8) break;
        at += 12 + std::size_t(length);
    }
    return info;
}

// Walks the segments after the 2-byte start marker up to the first frame header, the only place
// the size is taken from. The JFIF density comes earlier in the file, so it is already known by
// then.
std::optional<ImageInfo> jpeg_info(const unsigned char* p, std::size_t n) {
    ImageInfo info;
    bool sized = false;
    for (std::size_t at = 2; at + 4 <= n && !sized;) {
        if (p[at] != 0xFF) return std::nullopt;
        const unsigned char marker = p[at + 1];
        // A marker may be preceded by extra 0xFF fill bytes; moving on by one keeps the last of
        // them as the marker's prefix.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const std::uint16_t length = be16(p + at + 2);
        // The length counts its own two bytes but not the marker. Once this holds, the whole
        // segment lies in the buffer, and the length tests below are enough to keep reads of
        // `body` in bounds.
        if (length < 2 || at + 2 + length > n) return std::nullopt;
        const unsigned char* body = p + at + 4;
        if (marker == 0xE0 && length >= 16 && std::memcmp(body, "JFIF\0", 5) == 0) {
            const unsigned char units = body[7];
            const double x = be16(body + 8), y = be16(body + 10);
            // Unit 1 is dots per inch and 2 is dots per centimetre. Other units give only an
            // aspect ratio, so the resolution stays unset.
            if (units == 1) info.x_dpi = x, info.y_dpi = y;
            if (units == 2) info.x_dpi = x * 2.54, info.y_dpi = y * 2.54;
        }
        // C0 to CF are frame headers except C4, C8 and CC, which mark tables or are reserved; read
        // as frames, those would yield a nonsense size.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && length >= 7) {
            // Height is stored before width, after one byte of sample precision.
            info.height = be16(body + 1);
            info.width = be16(body + 3);
            sized = true;
        }
        at += 2 + length;
    }
    if (!sized) return std::nullopt;
    return info;
}

double or_default_dpi(double dpi) { return dpi > 0 && std::isfinite(dpi) ? dpi : 96.0; }

// Gives nothing for a path that is not a regular file, an empty or oversized file, or one that
// yields fewer bytes than its reported size. The size is checked before the buffer is allocated.
std::optional<std::string> read_logo(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path file = platform::path_from_utf8(path);
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size == 0 || size > kMaxLogoBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

// Whether every text of the task's sheet reads back the same from a cell of its own.
bool reads_back_inline(const SetupDocTask& task) {
    auto all = [](const std::vector<std::string>& texts) {
        return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return xlsx::reads_back_inline(t); });
    };
    if (!xlsx::reads_back_inline(task.task_code) || !xlsx::reads_back_inline(task.task_name)) return false;
    if (task.functional_area_code && !xlsx::reads_back_inline(*task.functional_area_code)) return false;
    for (const SetupDocBlock& block : task.blocks) {
        if (!xlsx::reads_back_inline(block.bo_code) || !all(block.headers)) return false;
        for (const auto& row : block.delta_rows) {
            if (!all(row)) return false;
        }
    }
    return true;
}

}  // namespace

// Weighs the channels by perceived brightness, from 0 to 255, and takes black text above 150.
// Yellow FFFF00 comes to about 226 and gets black; blue 0000FF comes to about 29 and gets white.
std::uint32_t contrast_font_color(std::uint32_t fill) {
    const float r = static_cast<float>((fill >> 16) & 0xFF);
    const float g = static_cast<float>((fill >> 8) & 0xFF);
    const float b = static_cast<float>(fill & 0xFF);
    float luma = 0.299f * r;
    luma += 0.587f * g;
    luma += 0.114f * b;
    return luma > 150.0f ? 0x000000u : 0xFFFFFFu;
}

// The name is put in quotes and a quote inside it is doubled, or the link would end early: O'Neil
// becomes internal:'O''Neil'!A1.
std::string internal_sheet_link(const std::string& sheet_name) {
    std::string out = "internal:'";
    for (char c : sheet_name) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    out += "'!A1";
    return out;
}

// The first task with a URL set decides, even if that URL is an empty string. Tasks with other
// environments are not reported.
std::string first_source_env(const Project& project) {
    for (const TaskState& task : project.task_states) {
        if (task.source_env_url) return *task.source_env_url;
    }
    return {};
}

std::string first_dest_env(const Project& project) {
    for (const TaskState& task : project.task_states) {
        if (task.dest_env_url) return *task.dest_env_url;
    }
    return {};
}

// The writers here place it in column 3 of row 0, a cell the import does not look at in any of
// their sheets.
Status write_index_backlink(XlsxSheet& sheet, std::uint32_t row, std::uint16_t col) {
    return sheet.write_link(row, col, internal_sheet_link(kIndexSheet), kBacklinkText, link());
}

Status write_meta_sheet(XlsxBook& book, const Project& project, const std::string& client,
                        const std::vector<SetupDocTask>& tasks, std::size_t mapping_set_count) {
    auto added = book.add_sheet(kMetaSheet);
    if (!added) return unexpected(added.error());
    XlsxSheet sheet = added.value();
    (void)sheet.set_columns(0, 0, 24, text());
    (void)sheet.set_columns(1, 1, 60, text());
    if (auto s = write_index_backlink(sheet, 0, 3); !s) return s;
    // Counts tasks with a manifest that is not empty, the same test that decides the "Replayable"
    // line of a task sheet and the rows of _Manifest.
    const std::size_t replayable = static_cast<std::size_t>(std::count_if(
        tasks.begin(), tasks.end(), [](const SetupDocTask& t) { return t.manifest && !t.manifest->empty(); }));
    // The import looks up "Project" and "Created" by these exact keys. TasksTotal covers the whole
    // project, while the two counts after it cover only the tasks passed in.
    const std::pair<const char*, std::string> rows[] = {
        {"Project", project.name},
        {"Client", client},
        {"Created", project.created_at},
        {"Updated", project.updated_at},
        {"SourceEnv", first_source_env(project)},
        {"DestEnv", first_dest_env(project)},
        {"TasksTotal", std::to_string(project.task_states.size())},
        {"TasksWithDelta", std::to_string(tasks.size())},
        {"TasksReplayable", std::to_string(replayable)},
        {"MappingSets", std::to_string(mapping_set_count)},
        {"GeneratedBy", kGeneratedBy},
    };
    std::size_t row = 0;
    for (const auto& [key, value] : rows) {
        if (auto s = sheet.write_text(row, 0, key, bold()); !s) return s;
        if (auto s = sheet.write_text(row, 1, value, text()); !s) return s;
        ++row;
    }
    return ok();
}

Status write_manifest_sheet(XlsxBook& book, const std::vector<SetupDocTask>& tasks) {
    auto added = book.add_sheet(kManifestSheet);
    if (!added) return unexpected(added.error());
    XlsxSheet sheet = added.value();
    if (auto s = sheet.set_columns(0, 0, 32); !s) return s;
    if (auto s = sheet.set_columns(1, 1, 80); !s) return s;
    if (auto s = sheet.write_text(0, 0, "TaskCode", bold()); !s) return s;
    if (auto s = sheet.write_text(0, 1, "ManifestBase64", bold()); !s) return s;
    if (auto s = write_index_backlink(sheet, 0, 3); !s) return s;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const SetupDocTask& task = tasks[i];
        // The row number follows the task's position, so a skipped task leaves a blank row;
        // read_manifest passes over rows without a code.
        if (!task.manifest || task.manifest->empty()) continue;
        const std::size_t row = i + 1;
        if (auto s = sheet.write_text(row, 0, task.task_code, text()); !s) return s;
        const std::string encoded = base64::encode(std::span<const std::uint8_t>(*task.manifest));
        std::size_t col = 1;
        // An Excel cell holds at most 32,767 characters, so long text runs on to the right: two
        // and a half chunks fill columns 1 to 3. Nothing is inserted between chunks, as the reader
        // simply joins them.
        for (std::size_t at = 0; at < encoded.size(); at += kManifestChunk, ++col) {
            if (auto s = sheet.write_text(row, col, std::string_view(encoded).substr(at, kManifestChunk), text()); !s)
                return s;
        }
    }
    return ok();
}

Status write_task_sheet(XlsxBook& book, const std::string& sheet_name, const SetupDocTask& task,
                        const SetupDocColors& colors) {
    // The answer covers the whole sheet and is needed when the sheet is added, so all texts are
    // tested before the first cell is written. One text that fails decides for all.
    auto added = book.add_sheet(sheet_name, reads_back_inline(task));
    if (!added) return unexpected(added.error());
    XlsxSheet sheet = added.value();
    // Each block's layout first (headers and split columns); its rows are then written one at a
    // time, without a segmented copy of the block.
    std::vector<SegmentLayout> layouts;
    layouts.reserve(task.blocks.size());
    std::size_t widest = 0;
    for (const SetupDocBlock& b : task.blocks) {
        layouts.push_back(segment_layout(b));
        widest = std::max(widest, layouts.back().headers.size());
    }
    // At least four columns, so that the link in column 3 is covered, and at most 16384, Excel's
    // limit, which also keeps the cast below in range. A widest block of two columns still formats
    // columns 1 to 3.
    const std::size_t text_columns = std::min<std::size_t>(std::max<std::size_t>(4, widest), 16384);
    (void)sheet.set_columns(0, 0, 22, text());
    (void)sheet.set_columns(1, static_cast<std::uint16_t>(text_columns - 1), kDefaultColumnWidth, text());

    const bool replayable = task.manifest && !task.manifest->empty();
    const std::pair<const char*, std::string> head[] = {
        {"TaskCode", task.task_code},
        {"TaskName", task.task_name},
        {"FuncArea", task.functional_area_code.value_or(std::string())},
        {"Replayable", replayable ? std::string("YES") : std::string(kNotReplayable)},
    };
    std::size_t row = 0;
    for (const auto& [key, value] : head) {
        if (auto s = sheet.write_text(row, 0, key, bold()); !s) return s;
        if (auto s = sheet.write_text(row, 1, value, text()); !s) return s;
        // Rows are written in order: the link back goes with the first one.
        if (row == 0) {
            if (auto s = write_index_backlink(sheet, 0, 3); !s) return s;
        }
        ++row;
    }

    // The head fills rows 0 to 3 and row 4 stays blank.
    row = 5;
    lxw_format* const label = book.format(filled_bold(colors.secondary));
    lxw_format* const header = book.format(filled_bold(colors.header));
    lxw_format* const plain = book.format(text());
    lxw_format* const multi_line = book.format(wrapped());
    TextRow split;
    for (std::size_t b = 0; b < task.blocks.size(); ++b) {
        const SetupDocBlock& block = task.blocks[b];
        const SegmentLayout& layout = layouts[b];
        if (auto s = sheet.write_text(row, 0, std::string(kBlockMarker) + block.bo_code, label); !s) return s;
        ++row;
        for (std::size_t c = 0; c < layout.headers.size(); ++c) {
            if (auto s = sheet.write_text(row, c, layout.headers[c], header); !s) return s;
        }
        ++row;
        std::string first;
        for (const TextRow& delta : block.delta_rows) {
            // Points at the row itself or at `split`, one buffer reused for all rows, so unsplit
            // rows are not copied.
            const TextRow* values = &delta;
            if (layout.any_split) {
                split = split_row_segments(delta, layout.columns);
                values = &split;
            }
            for (std::size_t c = 0; c < values->size(); ++c) {
                std::string_view value = (*values)[c];
                if (c == 0) {
                    // `value` becomes a view of `first`, which is declared outside the loops so
                    // that it is still alive at the write. Escaping comes after the split, because
                    // it is the sheet's first cell that read_task unescapes.
                    first = escape_first_data_cell(std::string(value));
                    value = first;
                }
                const bool wrap = value.find('\n') != std::string_view::npos;
                if (auto s = sheet.write_text(row, c, value, wrap ? multi_line : plain); !s) return s;
            }
            ++row;
        }
        // Leaves a blank row between blocks, which the import drops as a row of empty cells.
        ++row;
    }
    // Keeps the four head rows and the blank one in view while the blocks scroll.
    sheet.freeze_rows(5);
    return ok();
}

// Fits the logo into 240 by 80 pixels at 96 dpi, keeping its proportions; small images are
// enlarged. 480 by 80 at 96 dpi gives min(0.5, 1.0) = 0.5. At 192 dpi the image already shows at
// half size, so the factor doubles to 1.0.
double logo_scale(double width, double height, double x_dpi, double y_dpi) {
    if (width <= 0 || height <= 0) return 1.0;
    const double scale = std::min((240.0 / width) * (x_dpi / 96.0), (80.0 / height) * (y_dpi / 96.0));
    return scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

// The leading bytes choose the format, not the file name. Unknown formats and images with a zero
// side give nothing; a resolution that is absent or unusable becomes 96 dpi.
std::optional<ImageInfo> read_image_info(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::optional<ImageInfo> info;
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) {
        info = png_info(p, n);
    } else if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
        info = jpeg_info(p, n);
    } else if (n >= 54 && p[0] == 'B' && p[1] == 'M') {
        // BMP sizes are signed, and a negative height means the rows are stored top down, so only
        // the magnitude counts. The densities at 38 and 42 are per metre, as in PNG.
        const auto w = static_cast<std::int32_t>(le32(p + 18));
        const auto h = static_cast<std::int32_t>(le32(p + 22));
        info = ImageInfo{static_cast<std::uint32_t>(std::abs(w)), static_cast<std::uint32_t>(std::abs(h))};
        info->x_dpi = le32(p + 38) * 0.0254;
        info->y_dpi = le32(p + 42) * 0.0254;
    } else if (n >= 10 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)) {
        info = ImageInfo{le16(p + 6), le16(p + 8)};
    }
    if (!info || info->width == 0 || info->height == 0) return std::nullopt;
    info->x_dpi = or_default_dpi(info->x_dpi);
    info->y_dpi = or_default_dpi(info->y_dpi);
    return info;
}

Status write_index_sheet(XlsxSheet& sheet, const Project& project, const std::string& client,
                         const std::optional<std::string>& logo_path, const std::vector<SetupDocIndexEntry>& entries,
                         const std::vector<std::string>& mapping_sheet_names, const SetupDocColors& colors,
                         const std::string& generated_at) {
    sheet.hide_gridlines();
    if (auto s = sheet.set_columns(0, 0, 34); !s) return s;
    if (auto s = sheet.set_columns(1, 1, 52); !s) return s;

    // The logo is a decoration: anything wrong with it leaves the cover without one.
    if (logo_path) {
        if (auto bytes = read_logo(*logo_path)) {
            if (auto info = read_image_info(*bytes)) {
                (void)sheet.insert_image(0, 0, *bytes, logo_scale(info->width, info->height, info->x_dpi, info->y_dpi));
            }
        }
    }

    if (auto s =
            sheet.write_text(5, 0, "Setup Document", CellFormatSpec().set_bold().set_size(20).set_font(colors.primary));
        !s)
        return s;
    if (auto s =
            sheet.write_text(6, 0, project.name, CellFormatSpec().set_bold().set_size(13).set_font(colors.secondary));
        !s)
        return s;
    const std::pair<const char*, std::string> facts[] = {
        {"Client", client},
        {"Generated", generated_at},
        {"Source env", first_source_env(project)},
        {"Dest env", first_dest_env(project)},
        {"Tool", kGeneratedBy},
    };
    // Five facts fill rows 8 to 12. The "Contents" bar has a fixed place at row 14, so a seventh
    // fact would land on it.
    std::size_t row = 8;
    for (const auto& [label, value] : facts) {
        if (auto s = sheet.write_text(row, 0, label, bold()); !s) return s;
        if (auto s = sheet.write_text(row, 1, value); !s) return s;
        ++row;
    }
    const CellFormatSpec bar = filled_bold(colors.primary).set_size(12);
    if (auto s = sheet.write_text(14, 0, "Contents", bar); !s) return s;
    (void)sheet.write_text(14, 1, "", bar);

    const CellFormatSpec section = CellFormatSpec().set_bold().set_italic().set_font(kSectionColour);
    // Positions float from here on. With two mapping sets the heading is at row 15, the links at
    // 16 and 17, a blank at 18, and "Tasks" at 19; without sets "Tasks" moves up to 15.
    row = 15;
    if (!mapping_sheet_names.empty()) {
        if (auto s = sheet.write_text(row++, 0, "Mapping sets", section); !s) return s;
        for (const std::string& name : mapping_sheet_names) {
            if (auto s = sheet.write_link(row++, 1, internal_sheet_link(name), name, link()); !s) return s;
        }
        ++row;
    }
    if (!entries.empty()) {
        if (auto s = sheet.write_text(row++, 0, "Tasks", section); !s) return s;
        const CellFormatSpec group = CellFormatSpec().set_bold().set_size(11).set_font(colors.secondary);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const SetupDocIndexEntry& entry = entries[i];
            // A heading is written whenever the label differs from the entry before, so entries
            // must come grouped by area; otherwise a heading would appear more than once.
            if (i == 0 || entry.functional_area_label != entries[i - 1].functional_area_label) {
                const std::string& label = entry.functional_area_label;
                if (auto s = sheet.write_text(row++, 0, label.empty() ? std::string("Other") : label, group); !s)
                    return s;
            }
            // A task without a name is shown by its sheet name, so the link always has the best
            // text at hand.
            const std::string& shown = entry.task_name.empty() ? entry.sheet_name : entry.task_name;
            if (auto s = sheet.write_link(row++, 1, internal_sheet_link(entry.sheet_name), shown, link()); !s) return s;
        }
    }
    return ok();
}

}  // namespace tolvane::setup_doc
