#include "project/xlsx/xlsx_reader.h"

#include "platform/file_read.h"
#include "project/storage/zip_reader.h"
#include "util/utf8.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <new>
#include <unordered_map>

namespace tolvane::xlsx {
namespace {

constexpr std::uint32_t kMaxRows = 1'048'576;
constexpr std::uint32_t kMaxColumns = 16'384;

// Element and attribute names without their namespace prefix: files from other programs may
// write "x:sheet" where ours write "sheet".
std::string_view local_name(const char* name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool is(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node.name()) == name;
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (is(c, name)) return c;
    }
    return {};
}

// Attribute by local name; `prefixed` asks for one written with a prefix (r:id), since the plain
// "id" of the same element would be another attribute.
const char* attribute(const pugi::xml_node& node, std::string_view name, bool prefixed = false) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view full(a.name());
        if (local_name(a.name()) != name) continue;
        if (prefixed != (full.find(':') != std::string_view::npos)) continue;
        return a.value();
    }
    return nullptr;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Part names are case-insensitive in the package format; a leading "/" marks them absolute.
std::string part_key(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return lower_ascii(name);
}

// Resolves a relationship target against the folder of the part that holds the relationship.
std::string resolve_target(std::string_view base_folder, std::string_view target) {
    std::vector<std::string> parts;
    auto push_path = [&](std::string_view path) {
        std::size_t pos = 0;
        while (pos <= path.size()) {
            const auto slash = path.find('/', pos);
            const std::string_view piece =
                path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
            if (piece == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!piece.empty() && piece != ".") {
                parts.emplace_back(piece);
            }
            if (slash == std::string_view::npos) break;
            pos = slash + 1;
        }
    };
    if (!target.starts_with('/')) push_path(base_folder);
    push_path(target);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::string folder_of(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape "_xHHHH_" starting at `pos`, or -1.
int escape_at(std::string_view text, std::size_t pos) {
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return -1;
    int value = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        const int h = hex_value(text[pos + i]);
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

struct Relationship {
    std::string type;
    std::string target;
};

struct Placed {
    std::uint32_t row;
    std::uint32_t column;
    XlsxCell cell;
};

}  // namespace

std::string unescape_xlsx_text(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const int unit = escape_at(text, pos);
        if (unit < 0) {
            out += text[pos++];
            continue;
        }
        char32_t cp = static_cast<char32_t>(unit);
        std::size_t used = 7;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escape_at(text, pos + 7);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                used = 14;
            } else {
                cp = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        utf8::append(out, cp);
        pos += used;
    }
    return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view ref) {
    std::size_t pos = 0;
    std::uint32_t column = 0;
    while (pos < ref.size() && pos < 4) {
        char c = ref[pos];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
        ++pos;
    }
    if (pos == 0 || column > kMaxColumns || pos == ref.size()) return std::nullopt;
    std::uint32_t row = 0;
    const auto [end, ec] = std::from_chars(ref.data() + pos, ref.data() + ref.size(), row);
    if (ec != std::errc() || end != ref.data() + ref.size() || row == 0 || row > kMaxRows) return std::nullopt;
    return std::pair{row - 1, column - 1};
}

struct XlsxReader::Impl {
    XlsxLimits limits;
    std::vector<std::uint8_t> bytes;
    std::optional<zip::ZipArchive> archive;
    std::unordered_map<std::string, zip::ZipEntryInfo> entries;  // by part_key
    std::uint64_t unpacked_total = 0;
    std::vector<std::string> sheet_names;
    std::vector<std::string> sheet_parts;
    std::vector<std::string> shared_strings;

    // The bytes of one part; none with `error` set when it is missing or cannot be unpacked.
    std::optional<std::vector<std::uint8_t>> read_part(const std::string& name, std::string& error) {
        const auto it = entries.find(part_key(name));
        if (it == entries.end()) {
            error = fmt::format("the part \"{}\" is missing", name);
            return std::nullopt;
        }
        const zip::ZipEntryInfo& info = it->second;
        if (info.size > limits.max_part_bytes) {
            error = fmt::format("the part \"{}\" unpacks to {} bytes, more than the {} allowed", name, info.size,
                                limits.max_part_bytes);
            return std::nullopt;
        }
        if (unpacked_total + info.size > limits.max_total_bytes) {
            error = fmt::format("the workbook unpacks to more than {} bytes; refused as a possible ZIP bomb",
                                limits.max_total_bytes);
            return std::nullopt;
        }
        unpacked_total += info.size;
        auto content = zip::decompress_entry(info, archive->raw_data(info), error);
        if (!content) error = fmt::format("the part \"{}\" cannot be unpacked: {}", name, error);
        return content;
    }

    // Parses one part in place of its buffer; the document refers into `buffer`.
    bool parse_part(const std::string& name, std::vector<std::uint8_t>& buffer, pugi::xml_document& doc,
                    std::string& error) {
        auto content = read_part(name, error);
        if (!content) return false;
        buffer = std::move(*content);
        const auto result = doc.load_buffer_inplace(buffer.data(), buffer.size(),
                                                    pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
        if (!result) {
            error = fmt::format("the part \"{}\" is not valid XML: {} at byte {}", name, result.description(),
                                result.offset);
            return false;
        }
        return true;
    }

    // The relationships of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels") by id; an
    // absent relationships part gives none.
    bool relationships(const std::string& part, std::map<std::string, Relationship>& out, std::string& error) {
        const std::string folder = folder_of(part);
        const std::string file = part.substr(folder.empty() ? 0 : folder.size() + 1);
        const std::string rels = folder.empty() ? "_rels/" + file + ".rels" : folder + "/_rels/" + file + ".rels";
        if (!entries.contains(part_key(rels))) return true;
        std::vector<std::uint8_t> buffer;
        pugi::xml_document doc;
        if (!parse_part(rels, buffer, doc, error)) return false;
        const pugi::xml_node root = doc.document_element();
        for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
            if (!is(r, "Relationship")) continue;
            const char* id = attribute(r, "Id");
            const char* target = attribute(r, "Target");
            const char* mode = attribute(r, "TargetMode");
            if (id == nullptr || target == nullptr) continue;
            if (mode != nullptr && std::string_view(mode) == "External") continue;
            const char* type = attribute(r, "Type");
            out[id] = Relationship{type != nullptr ? type : "", resolve_target(folder, target)};
        }
        return true;
    }

    bool load(std::string& error) {
        zip::ZipReadError zip_error;
        archive = zip::ZipArchive::open(bytes, zip_error);
        if (!archive) {
            error = fmt::format("the file is not an XLSX workbook (not a readable ZIP archive: {})",
                                zip_error.description);
            return false;
        }
        if (archive->size() > limits.max_entries) {
            error = fmt::format("the workbook holds {} parts, more than the {} allowed; refused as a possible ZIP bomb",
                                archive->size(), limits.max_entries);
            return false;
        }
        if (std::string overlap = archive->overlapping_entries(); !overlap.empty()) {
            error = fmt::format("{}; refused as a possible ZIP bomb", overlap);
            return false;
        }
        for (std::size_t i = 0; i < archive->size(); ++i) {
            zip::ZipReadError entry_error;
            // Parts this reader cannot open are reported only when they are needed.
            if (auto info = archive->entry(i, entry_error)) {
                if (!zip::is_directory_name(info->name)) entries.emplace(part_key(info->name), std::move(*info));
            }
        }

        std::string workbook_part = "xl/workbook.xml";
        std::map<std::string, Relationship> root_rels;
        if (!relationships("", root_rels, error)) return false;
        for (const auto& [id, rel] : root_rels) {
            if (rel.type.ends_with("/officeDocument")) {
                workbook_part = rel.target;
                break;
            }
        }
        if (!entries.contains(part_key(workbook_part))) {
            error = "the file is not an XLSX workbook (it holds no workbook part)";
            return false;
        }
        std::map<std::string, Relationship> rels;
        if (!relationships(workbook_part, rels, error)) return false;

        std::vector<std::uint8_t> buffer;
        pugi::xml_document doc;
        if (!parse_part(workbook_part, buffer, doc, error)) return false;
        const pugi::xml_node sheets = child(doc.document_element(), "sheets");
        for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
            if (!is(s, "sheet")) continue;
            const char* name = attribute(s, "name");
            const char* rid = attribute(s, "id", true);
            if (name == nullptr || rid == nullptr) {
                error = fmt::format("the part \"{}\" lists a sheet without a name or a relationship", workbook_part);
                return false;
            }
            const auto rel = rels.find(rid);
            std::string target;
            if (rel != rels.end()) {
                if (!rel->second.type.empty() && !rel->second.type.ends_with("/worksheet")) continue;
                target = rel->second.target;
            }
            if (target.empty()) {
                error = fmt::format("the sheet \"{}\" has no worksheet part", name);
                return false;
            }
            sheet_names.emplace_back(name);
            sheet_parts.push_back(std::move(target));
        }

        std::string strings_part;
        for (const auto& [id, rel] : rels) {
            if (rel.type.ends_with("/sharedStrings")) strings_part = rel.target;
        }
        if (strings_part.empty() && entries.contains(part_key("xl/sharedStrings.xml"))) {
            strings_part = "xl/sharedStrings.xml";
        }
        return strings_part.empty() || load_shared_strings(strings_part, error);
    }

    bool load_shared_strings(const std::string& part, std::string& error) {
        std::vector<std::uint8_t> buffer;
        pugi::xml_document doc;
        if (!parse_part(part, buffer, doc, error)) return false;
        // The declared count is not trusted for reserving memory.
        for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling()) {
            if (!is(si, "si")) continue;
            if (shared_strings.size() >= limits.max_shared_strings) {
                error = fmt::format("the shared-string table holds more than {} strings", limits.max_shared_strings);
                return false;
            }
            shared_strings.push_back(rich_text(si));
        }
        return true;
    }

    // The text of a string item: its <t>, or its runs' <t> joined; phonetic runs are left out.
    static std::string rich_text(const pugi::xml_node& item) {
        std::string text;
        for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
            if (is(c, "t")) {
                text += c.text().get();
            } else if (is(c, "r")) {
                if (const pugi::xml_node t = child(c, "t")) text += t.text().get();
            }
        }
        return unescape_xlsx_text(text);
    }

    std::optional<XlsxSheet> read_sheet(std::size_t index, std::string& error) {
        if (index >= sheet_parts.size()) {
            error = fmt::format("there is no sheet number {}", index + 1);
            return std::nullopt;
        }
        const std::string& part = sheet_parts[index];
        std::vector<std::uint8_t> buffer;
        pugi::xml_document doc;
        if (!parse_part(part, buffer, doc, error)) return std::nullopt;
        const pugi::xml_node data = child(doc.document_element(), "sheetData");

        std::vector<Placed> cells;
        std::int64_t row_index = -1;
        for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
            if (!is(row, "row")) continue;
            if (const char* r = attribute(row, "r")) {
                std::uint32_t n = 0;
                const std::string_view rv(r);
                const auto [end, ec] = std::from_chars(rv.data(), rv.data() + rv.size(), n);
                if (ec != std::errc() || end != rv.data() + rv.size() || n == 0 || n > kMaxRows) {
                    error = fmt::format("the part \"{}\" holds a row number \"{}\" that is not valid", part, rv);
                    return std::nullopt;
                }
                row_index = n - 1;
            } else {
                ++row_index;
            }
            if (row_index >= kMaxRows) {
                error = fmt::format("the part \"{}\" holds more than {} rows", part, kMaxRows);
                return std::nullopt;
            }
            std::int64_t column_index = -1;
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (!is(c, "c")) continue;
                std::uint32_t at_row = static_cast<std::uint32_t>(row_index);
                if (const char* r = attribute(c, "r")) {
                    const auto ref = parse_cell_reference(r);
                    if (!ref) {
                        error = fmt::format("the part \"{}\" holds a cell reference \"{}\" that is not valid", part, r);
                        return std::nullopt;
                    }
                    at_row = ref->first;
                    column_index = ref->second;
                } else {
                    ++column_index;
                }
                if (column_index >= kMaxColumns) {
                    error = fmt::format("the part \"{}\" holds more than {} columns", part, kMaxColumns);
                    return std::nullopt;
                }
                auto cell = read_cell(c, error);
                if (!cell) {
                    error = fmt::format("the part \"{}\": {}", part, error);
                    return std::nullopt;
                }
                if (cell->kind == XlsxCell::Kind::Empty) continue;
                if (cells.size() >= limits.max_cells) {
                    error = fmt::format("the sheet holds more than {} cells", limits.max_cells);
                    return std::nullopt;
                }
                cells.push_back({at_row, static_cast<std::uint32_t>(column_index), std::move(*cell)});
            }
        }
        return place(std::move(cells), error);
    }

    std::optional<XlsxCell> read_cell(const pugi::xml_node& c, std::string& error) const {
        const char* type_attr = attribute(c, "t");
        const std::string_view type = type_attr != nullptr ? type_attr : "n";
        const pugi::xml_node v = child(c, "v");
        if (type == "inlineStr") {
            const pugi::xml_node is_node = child(c, "is");
            if (!is_node) return XlsxCell{};
            return XlsxCell::make_text(rich_text(is_node));
        }
        if (!v) return XlsxCell{};
        const std::string_view value = v.text().get();
        if (type == "s") {
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            if (ec != std::errc() || end != value.data() + value.size() || index >= shared_strings.size()) {
                error = fmt::format("a cell refers to the shared string \"{}\", which does not exist", value);
                return std::nullopt;
            }
            return XlsxCell::make_text(shared_strings[index]);
        }
        if (type == "b") return XlsxCell::make_bool(value == "1" || value == "true");
        if (type == "e") return XlsxCell{XlsxCell::Kind::Error, 0, std::string(value)};
        if (type == "str" || type == "d") return XlsxCell::make_text(unescape_xlsx_text(value));
        double number = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (ec == std::errc() && end == value.data() + value.size()) return XlsxCell::make_number(number);
        // A value that is no number is kept as the text it holds.
        return XlsxCell::make_text(std::string(value));
    }

    std::optional<XlsxSheet> place(std::vector<Placed> cells, std::string& error) const {
        XlsxSheet sheet;
        if (cells.empty()) return sheet;
        std::uint32_t min_row = kMaxRows, max_row = 0, min_col = kMaxColumns;
        for (const auto& p : cells) {
            min_row = std::min(min_row, p.row);
            max_row = std::max(max_row, p.row);
            min_col = std::min(min_col, p.column);
        }
        sheet.first_row = min_row;
        sheet.first_column = min_col;
        // Row lengths first, so that the area's size is checked before it is allocated.
        std::vector<std::uint32_t> lengths(static_cast<std::size_t>(max_row - min_row) + 1, 0);
        for (const auto& p : cells) {
            auto& len = lengths[p.row - min_row];
            len = std::max(len, p.column - min_col + 1);
        }
        std::uint64_t total = 0;
        for (auto len : lengths) total += len;
        if (total > limits.max_cells) {
            error = fmt::format("the sheet's used area holds more than {} cells", limits.max_cells);
            return std::nullopt;
        }
        sheet.rows.resize(lengths.size());
        for (std::size_t i = 0; i < lengths.size(); ++i) sheet.rows[i].resize(lengths[i]);
        // A later cell of the same place wins, as it would on a second write.
        for (auto& p : cells) sheet.rows[p.row - min_row][p.column - min_col] = std::move(p.cell);
        return sheet;
    }
};

XlsxReader::XlsxReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
XlsxReader::XlsxReader(XlsxReader&&) noexcept = default;
XlsxReader& XlsxReader::operator=(XlsxReader&&) noexcept = default;
XlsxReader::~XlsxReader() = default;

std::optional<XlsxReader> XlsxReader::open_bytes(std::vector<std::uint8_t> bytes, std::string& error,
                                                 const XlsxLimits& limits) {
    try {
        auto impl = std::make_unique<Impl>();
        impl->limits = limits;
        impl->bytes = std::move(bytes);
        if (!impl->load(error)) return std::nullopt;
        return XlsxReader(std::move(impl));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the workbook";
        return std::nullopt;
    }
}

std::optional<XlsxReader> XlsxReader::open_file(const std::filesystem::path& path, std::string& error,
                                                const XlsxLimits& limits) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > limits.max_file_bytes) {
        error = fmt::format("the file is {} bytes, more than the {} allowed", size, limits.max_file_bytes);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    try {
        if (auto failure = platform::read_regular_file(path, bytes)) {
            error = failure->reason();
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the file";
        return std::nullopt;
    }
    return open_bytes(std::move(bytes), error, limits);
}

const std::vector<std::string>& XlsxReader::sheet_names() const { return m_impl->sheet_names; }

std::optional<XlsxSheet> XlsxReader::read_sheet(std::size_t index, std::string& error) {
    try {
        return m_impl->read_sheet(index, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the sheet";
        return std::nullopt;
    }
}

}  // namespace tolvane::xlsx
