/*
 * Opens an XLSX workbook from memory or disk and hands out its cells row by row, or as one area of
 * rows. Opening checks the ZIP archive, maps its parts, follows the relationships to the workbook
 * part, lists the worksheets and decodes the shared strings; this must succeed before a sheet can
 * be read. Small parts become an XML tree, while shared strings and worksheets are streamed
 * through a scanner that tracks each token's place on a stack. Size and count limits are checked
 * along the way, several of them running over the whole workbook. Failures come back as a false or
 * empty result with a message in `error`.
 */
#include "project/xlsx/xlsx_reader.h"

#include "platform/files/file_read.h"
#include "project/storage/zip/zip_reader.h"
#include "project/xlsx/xml_scan.h"
#include "util/utf8.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <new>
#include <unordered_map>

namespace tolvane::xlsx {
namespace {

// Row numbers in a file run from 1 to this value and are stored from 0, so a stored row is below
// it. That lets `place` use it as a starting minimum that no real cell can exceed.
constexpr std::uint32_t kMaxRows = 1'048'576;
// The number of column XFD: X=24, F=6, D=4 gives 24*676 + 6*26 + 4 = 16384. Stored columns count
// from 0, so the last one is 16383.
constexpr std::uint32_t kMaxColumns = 16'384;

// Element and attribute names without their namespace prefix: files from other programs may
// write "x:sheet" where ours write "sheet".
std::string_view local_name(const char* name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The type test passes over the text nodes, which the tree keeps even for white space between
// elements.
bool is(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node.name()) == name;
}

// Looks at direct children and gives the first match. With no match it returns a null node, whose
// own children are none, so callers can loop over the result without a test.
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
        // The match is exact both ways: asking for the plain name refuses a prefixed attribute
        // just as asking for the prefixed one refuses the plain. The value returned points into
        // the parsed document and is lost with it.
        if (prefixed != (full.find(':') != std::string_view::npos)) continue;
        return a.value();
    }
    return nullptr;
}

// Changes the letters A to Z and leaves other bytes alone, so UTF-8 names stay intact and the
// result does not depend on the locale.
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
    // A stack of path pieces: ".." drops the last one and is ignored at the package root, "." and
    // empty pieces vanish. From "xl/worksheets", the target "../media/a.png" becomes
    // "xl/media/a.png". The result carries no leading slash.
    std::vector<std::string> parts;
    auto push_path = [&](std::string_view path) {
        std::size_t pos = 0;
        // The bound includes the end itself: after a trailing slash `pos` equals the size, the
        // last piece is empty and is dropped, and the loop leaves by the break.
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
    // A target with a leading slash starts at the package root, so the base folder must not be put
    // before it.
    if (!target.starts_with('/')) push_path(base_folder);
    push_path(target);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// "xl/workbook.xml" gives "xl"; a name without a slash lies in the root and gives an empty string.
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
    // Seven characters must remain from `pos`, which keeps the fixed offsets below within the
    // text. The "x" must be lower case; the four digits may be of either case. "_x000D_" gives 13.
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return -1;
    int value = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        const int h = hex_value(text[pos + i]);
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

std::string_view xml_trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// `target` is already resolved to a name from the package root; `type` is empty when the file
// gives none, and `load` then accepts it as a worksheet.
struct Relationship {
    std::string type;
    std::string target;
};

// A cell that owns its text, with zero-based row and column, kept between the streaming of a sheet
// and the layout in `place`.
struct Placed {
    std::uint32_t row;
    std::uint32_t column;
    XlsxCell cell;
};

}  // namespace

// Decodes each escape once, from left to right, and goes on behind it without looking at its own
// output. So "_x005F_x000D_" becomes "_" followed by the plain characters "x000D_", which is how a
// text that looks like an escape is stored literally.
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
            // Characters above U+FFFF are written as two escapes holding a surrogate pair.
            // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both escapes,
            // 14 characters, are consumed.
            const int low = escape_at(text, pos + 7);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                used = 14;
            } else {
                // A high half without its low half becomes the replacement character. `used` stays
                // 7, so whatever follows is still decoded for itself.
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

// Gives row and column in that order, both from 0: "AB12" has column 1*26 + 2 = 28 and row 12, so
// the result is {11, 27}. Lower-case letters are accepted; "$A$1" is not, since it does not start
// with a letter.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view ref) {
    std::size_t pos = 0;
    std::uint32_t column = 0;
    // Stopping after four letters keeps `column` from overflowing. Four letters are already too
    // many, as "AAAA" is 18279, and a fifth would fail as a row number.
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
    // The digits must reach the end of the text, so "A1B" and "A1:B2" are refused, as is row 0,
    // which would wrap around when 1 is subtracted.
    if (ec != std::errc() || end != ref.data() + ref.size() || row == 0 || row > kMaxRows) return std::nullopt;
    return std::pair{row - 1, column - 1};
}

// The state of one open workbook. `limits` and `bytes` must be set before `load`, which opens the
// archive over `bytes` and fills the tables; reading sheets afterwards changes only the running
// totals.
struct XlsxReader::Impl {
    XlsxLimits limits;
    std::vector<std::uint8_t> bytes;
    std::optional<zip::ZipArchive> archive;
    // Of two parts whose names differ only in case or leading slashes, the first in the archive is
    // kept, because `emplace` does not replace.
    std::unordered_map<std::string, zip::ZipEntryInfo> entries;  // by part_key
    // Grows by a part's unpacked size whenever `entry_for` grants it and is not reduced later, so
    // reading the same sheet twice counts it twice.
    std::uint64_t unpacked_total = 0;
    // `sheet_names` and `sheet_parts` run in parallel: a sheet's index picks its name in one and
    // its resolved part name in the other, so both must grow together.
    std::vector<std::string> sheet_names;
    std::vector<std::string> sheet_parts;
    // Each shared string once, back to back; string i ends at shared_ends[i].
    std::string shared_text;
    // The strings "ab", "" and "cde" give the ends 2, 2 and 5; string 1 then runs from 2 to 2 and
    // is empty. The size of this table is the number of shared strings.
    std::vector<std::uint64_t> shared_ends;
    // What the cells handed out so far hold, the whole workbook together.
    std::uint64_t handed_text = 0;
    std::uint64_t handed_cells = 0;

    std::size_t shared_count() const { return shared_ends.size(); }
    // The caller must check `i` against `shared_count`. The view points into `shared_text`, which
    // is filled during `load` and not changed afterwards, so it stays valid for the life of this
    // object.
    std::string_view shared(std::size_t i) const {
        const std::uint64_t begin = i == 0 ? 0 : shared_ends[i - 1];
        return std::string_view(shared_text).substr(begin, shared_ends[i] - begin);
    }

    // The entry of a part within the limits, counted into the workbook's total; none with `error`
    // set when it is missing or too large.
    const zip::ZipEntryInfo* entry_for(const std::string& name, std::uint64_t max_bytes, std::string& error) {
        const auto it = entries.find(part_key(name));
        if (it == entries.end()) {
            error = fmt::format("the part \"{}\" is missing", name);
            return nullptr;
        }
        const zip::ZipEntryInfo& info = it->second;
        if (info.size > max_bytes) {
            error = fmt::format("the part \"{}\" unpacks to {} bytes, more than the {} allowed", name, info.size,
                                max_bytes);
            return nullptr;
        }
        // Both size tests come before anything is unpacked, and a refused part is not added to the
        // total.
        if (unpacked_total + info.size > limits.max_total_bytes) {
            error = fmt::format("the workbook unpacks to more than {} bytes; refused as a possible ZIP bomb",
                                limits.max_total_bytes);
            return nullptr;
        }
        unpacked_total += info.size;
        return &info;
    }

    // The most raw bytes one XML token may take. An entity such as "&quot;" spends six bytes on
    // one, hence the factor; the fixed 64 KiB leaves room when the cell limit is small. Capping
    // the limit at 2^40 first keeps the product from overflowing.
    std::size_t max_token() const {
        // Raw XML of a text may be several times its decoded size (entities).
        return static_cast<std::size_t>(std::min<std::uint64_t>(limits.max_cell_bytes, 1ull << 40) * 6 + (64u << 10));
    }

    // Parses a small part into a tree; the document refers into `buffer`.
    bool parse_part(const std::string& name, std::vector<std::uint8_t>& buffer, pugi::xml_document& doc,
                    std::string& error) {
        const zip::ZipEntryInfo* info =
            entry_for(name, std::min(limits.max_part_bytes, limits.max_tree_part_bytes), error);
        if (info == nullptr) return false;
        auto content = zip::decompress_entry(*info, archive->raw_data(*info), error);
        if (!content) {
            error = fmt::format("the part \"{}\" cannot be unpacked: {}", name, error);
            return false;
        }
        // The tree will point into these bytes, so they must be in the caller's buffer before
        // parsing. Callers declare `buffer` ahead of `doc`, and thus the document is destroyed
        // first.
        buffer = std::move(*content);
        const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        // The bytes are searched as they are, before parsing, so the same words inside an XML
        // comment also get the part refused.
        if (text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!doctype") != std::string_view::npos) {
            error = fmt::format("the part \"{}\" holds a document type declaration, which workbooks do not use", name);
            return false;
        }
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
        // An empty `part` stands for the package itself: folder and file are both empty and the
        // name becomes "_rels/.rels". For "xl/workbook.xml" the folder is "xl" and the file name
        // starts at position 3, behind the slash.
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
            // An external target is an address outside the package; resolving it against the
            // folder would turn it into a false part name.
            if (mode != nullptr && std::string_view(mode) == "External") continue;
            const char* type = attribute(r, "Type");
            // When an id occurs twice, the later relationship replaces the earlier.
            out[id] = Relationship{type != nullptr ? type : "", resolve_target(folder, target)};
        }
        return true;
    }

    bool load(std::string& error) {
        zip::ZipReadError zip_error;
        archive = zip::ZipArchive::open(bytes, zip_error);
        if (!archive) {
            error =
                fmt::format("the file is not an XLSX workbook (not a readable ZIP archive: {})", zip_error.description);
            return false;
        }
        // The number of parts is checked before the loop below builds a map entry for each.
        if (archive->size() > limits.max_entries) {
            error = fmt::format("the workbook holds {} parts, more than the {} allowed; refused as a possible ZIP bomb",
                                archive->size(), limits.max_entries);
            return false;
        }
        // Entries that share the same packed bytes could unpack to a huge amount from a small
        // file, so the archive is refused before any part is unpacked.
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

        // The usual name, used when the package's relationships name no workbook. Only the end of
        // the type is compared, since the start of the address differs between the strict and the
        // transitional form of the format.
        std::string workbook_part = "xl/workbook.xml";
        std::map<std::string, Relationship> root_rels;
        if (!relationships("", root_rels, error)) return false;
        for (const auto& [id, rel] : root_rels) {
            if (rel.type.ends_with("/officeDocument")) {
                workbook_part = rel.target;
                break;
            }
        }
        // Tested here so that an ordinary ZIP file gets a message of its own and not merely that
        // of a missing part.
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
            // The relationship id is the prefixed "id" attribute, whatever the prefix is called.
            const char* rid = attribute(s, "id", true);
            if (name == nullptr || rid == nullptr) {
                error = fmt::format("the part \"{}\" lists a sheet without a name or a relationship", workbook_part);
                return false;
            }
            const auto rel = rels.find(rid);
            std::string target;
            if (rel != rels.end()) {
                // Other kinds of sheet, such as chart sheets, are passed over without an error.
                // Sheet indices therefore count the worksheets kept here and can differ from
                // positions in the workbook's own list.
                if (!rel->second.type.empty() && !rel->second.type.ends_with("/worksheet")) continue;
                target = rel->second.target;
            }
            // Reached when the id is unknown, which includes external relationships since
            // `relationships` drops them, or when the target resolves to nothing.
            if (target.empty()) {
                error = fmt::format("the sheet \"{}\" has no worksheet part", name);
                return false;
            }
            if (sheet_names.size() >= limits.max_sheets) {
                error = fmt::format("the workbook lists more than {} sheets", limits.max_sheets);
                return false;
            }
            sheet_names.emplace_back(name);
            sheet_parts.push_back(std::move(target));
        }

        std::string strings_part;
        for (const auto& [id, rel] : rels) {
            // There is no break here, so among several matches the last in order of id is taken. A
            // workbook that lacks the relationship can still have its strings found under the
            // usual name below.
            if (rel.type.ends_with("/sharedStrings")) strings_part = rel.target;
        }
        if (strings_part.empty() && entries.contains(part_key("xl/sharedStrings.xml"))) {
            strings_part = "xl/sharedStrings.xml";
        }
        // A workbook without shared strings is valid. The table then stays empty, and
        // `finish_cell` refuses a cell that refers to one.
        return strings_part.empty() || load_shared_strings(strings_part, error);
    }

    // Where a token sits, from its parent's place and its local name. Shared-string items and
    // inline strings share the text places.
    enum class Place : std::uint8_t { Other, Root, SheetData, Row, Cell, Value, Item, Run, Text };

    // Names count only under the right parent; below `Other` everything is `Other`. So a "t"
    // inside an "rPh" element of a shared string is not taken as text, and phonetic hints stay out
    // of the cell. The outermost element is `Root` whatever its name.
    static Place place_of(Place parent, std::string_view name, std::size_t depth) {
        if (depth == 0) return Place::Root;
        switch (parent) {
            case Place::Root:
                if (name == "sheetData") return Place::SheetData;
                if (name == "si") return Place::Item;
                break;
            case Place::SheetData:
                if (name == "row") return Place::Row;
                break;
            case Place::Row:
                if (name == "c") return Place::Cell;
                break;
            case Place::Cell:
                if (name == "v") return Place::Value;
                if (name == "is") return Place::Item;
                break;
            case Place::Item:
                if (name == "t") return Place::Text;
                if (name == "r") return Place::Run;
                break;
            case Place::Run:
                if (name == "t") return Place::Text;
                break;
            default:
                break;
        }
        return Place::Other;
    }

    // Appends a text token's decoded content; false (with `error`) for an entity the scanner
    // does not know or text past `max`.
    static bool append_text(const XmlToken& token, std::string& out, std::uint64_t max, const std::string& part,
                            std::string& error) {
        // Remembered so that a piece that goes past the limit can be taken off again. The limit
        // applies to all that `out` holds, so a text arriving in several tokens is measured as a
        // whole.
        const std::size_t before = out.size();
        if (token.cdata) {
            append_xml_cdata(token.text, out);
        } else if (!append_xml_text(token.text, out)) {
            error = fmt::format("the part \"{}\" is not valid XML: an unknown entity or character reference", part);
            return false;
        }
        if (out.size() > max) {
            out.resize(before);
            error = fmt::format("the part \"{}\" holds a text of more than {} bytes", part, max);
            return false;
        }
        return true;
    }

    // Collects the text of each "si" element, through its formatting runs, into one string. The
    // order of the items is their index, which is what cells of type "s" refer to.
    bool load_shared_strings(const std::string& part, std::string& error) {
        const zip::ZipEntryInfo* info = entry_for(part, limits.max_part_bytes, error);
        if (info == nullptr) return false;
        PartStream stream(*info, archive->raw_data(*info));
        XmlScanner scanner(stream, part, max_token());
        std::vector<Place> path;
        std::string item;
        XmlToken token;
        // The declared count is not trusted for reserving memory.
        for (;;) {
            if (!scanner.next(token, error)) return false;
            if (token.kind == XmlToken::Kind::Eof) break;
            if (token.kind == XmlToken::Kind::Start) {
                const Place parent = path.empty() ? Place::Other : path.back();
                const Place place = place_of(parent, token.name, path.size());
                if (place == Place::Item && parent == Place::Root) item.clear();
                if (token.self_closing) {
                    // An empty "<si/>" brings no end token, yet it must take its index; leaving it
                    // out would shift every later string by one.
                    if (place == Place::Item && parent == Place::Root && !end_item(item, error)) return false;
                } else {
                    path.push_back(place);
                }
            } else if (token.kind == XmlToken::Kind::End) {
                const Place place = path.back();
                path.pop_back();
                if (place == Place::Item && !path.empty() && path.back() == Place::Root && !end_item(item, error)) {
                    return false;
                }
            } else if (!path.empty() && path.back() == Place::Text) {
                // Escapes like "_x000D_" shrink when decoded, so the raw text may exceed the cell
                // limit here. The exact limit is applied in `finish_cell`, and a string too long
                // for a cell is refused only once a cell refers to it.
                if (!append_text(token, item, limits.max_cell_bytes * 6, part, error)) return false;
            }
        }
        return true;
    }

    // Stores the item under the next index. Escapes are decoded now, once for each string and not
    // once for each cell that uses it.
    bool end_item(const std::string& item, std::string& error) {
        if (shared_ends.size() >= limits.max_shared_strings) {
            error = fmt::format("the shared-string table holds more than {} strings", limits.max_shared_strings);
            return false;
        }
        if (item.find("_x") == std::string::npos) {
            shared_text += item;
        } else {
            shared_text += unescape_xlsx_text(item);
        }
        shared_ends.push_back(shared_text.size());
        return true;
    }

    // One cell while its element is read.
    struct PendingCell {
        std::uint32_t row = 0;
        std::uint32_t column = 0;
        XlsxCell::Kind kind = XlsxCell::Kind::Empty;
        double number = 0;
        bool shared = false;
        // For a shared cell this is the string's index, not a byte position. Offsets are kept in
        // place of views because the row's text can move in memory while it grows.
        std::uint64_t offset = 0;  // in the shared text, or in the row's own text
        std::uint64_t length = 0;
    };

    // One object serves a whole sheet, so its buffers keep their memory between rows. `cells`,
    // `text` and `views` belong to the current row; `value`, `inline_text`, `type` and the two
    // flags belong to the current cell and are reset when a cell starts.
    struct RowState {
        std::vector<PendingCell> cells;
        std::string text;  // texts of the row's cells that are not shared strings
        std::vector<XlsxCellView> views;
        std::string value, inline_text, scratch, type_scratch;
        std::string type;
        bool has_value = false, has_inline = false;
    };

    // Turns the element just closed into a pending cell (none for an empty one).
    bool finish_cell(RowState& st, std::uint32_t row, std::uint32_t column, std::string& error) {
        using Kind = XlsxCell::Kind;
        PendingCell cell{row, column};
        auto own_text = [&](std::string_view t, bool unescape) {
            cell.offset = st.text.size();
            if (unescape && t.find("_x") != std::string_view::npos) {
                st.text += unescape_xlsx_text(t);
            } else {
                st.text += t;
            }
            cell.length = st.text.size() - cell.offset;
        };
        // A cell without a type is a number.
        const std::string_view type = st.type.empty() ? std::string_view("n") : std::string_view(st.type);
        // Texts and ISO dates keep their outer white space and are handed out as text.
        const bool text_value = type == "str" || type == "d";
        // A number, an index or a flag may stand between white space ("<v> 12 </v>").
        const std::string_view value = text_value ? std::string_view(st.value) : xml_trimmed(st.value);
        if (type == "inlineStr") {
            // Without an "is" element there is no cell; with an empty one there is a text cell of
            // length zero.
            if (!st.has_inline) return true;
            cell.kind = Kind::Text;
            own_text(st.inline_text, true);
        } else if (!st.has_value || value.empty()) {
            // "<v/>" holds nothing, whatever its type says.
            return true;
        } else if (type == "s") {
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            // The whole value must be an index within the table, so "3a" and "-1" are errors too.
            if (ec != std::errc() || end != value.data() + value.size() || index >= shared_count()) {
                error = fmt::format("a cell refers to the shared string \"{}\", which does not exist", value);
                return false;
            }
            cell.kind = Kind::Text;
            cell.shared = true;
            cell.offset = index;
            // The full length counts towards the text total for each cell that refers to the
            // string. A table of few strings can otherwise swell to any size once `read_sheet`
            // copies the text per cell.
            cell.length = shared(index).size();
        } else if (type == "b") {
            cell.kind = Kind::Boolean;
            // Anything but "1" and "true" is false; no error is raised.
            cell.number = value == "1" || value == "true" ? 1.0 : 0.0;
        } else if (type == "e") {
            cell.kind = Kind::Error;
            own_text(value, false);
        } else if (type == "str" || type == "d") {
            cell.kind = Kind::Text;
            own_text(value, true);
        } else {
            double number = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The whole value must parse: "1.50" gives the number 1.5 and the text "1.50", while
            // "1,5" stops at the comma and becomes text. A value out of range, such as 1E999, also
            // ends up as text.
            if (ec == std::errc() && end == value.data() + value.size()) {
                // The number keeps the text it is written with: 1E+20 or INF has no other.
                cell.kind = Kind::Number;
                cell.number = number;
                own_text(value, false);
            } else {
                // A value that is no number is kept as the text it holds.
                cell.kind = Kind::Text;
                own_text(value, false);
            }
        }
        if (cell.length > limits.max_cell_bytes) {
            error = fmt::format("the cell in row {} column {} holds {} bytes of text, more than the {} allowed",
                                row + 1, column + 1, cell.length, limits.max_cell_bytes);
            return false;
        }
        if (handed_text + cell.length > limits.max_text_bytes) {
            error = fmt::format("the workbook's cells hold more than {} bytes of text", limits.max_text_bytes);
            return false;
        }
        if (handed_cells + 1 > limits.max_total_cells) {
            error = fmt::format("the workbook holds more than {} cells", limits.max_total_cells);
            return false;
        }
        // Counted as handed out from here: the visitor gets them with the row.
        handed_text += cell.length;
        handed_cells += 1;
        st.cells.push_back(cell);
        return true;
    }

    // Builds the views once the row is complete, when its text no longer moves. Rows without cells
    // are not shown to the visitor. Cells come in file order, unsorted.
    bool deliver_row(RowState& st, const XlsxRowVisitor& visit, std::string& error) {
        if (st.cells.empty()) return true;
        st.views.clear();
        for (const PendingCell& p : st.cells) {
            XlsxCellView v{p.row, p.column, p.kind, p.number, {}};
            if (p.shared) {
                v.text = shared(static_cast<std::size_t>(p.offset));
            } else if (p.length > 0) {
                v.text = std::string_view(st.text).substr(p.offset, p.length);
            }
            st.views.push_back(v);
        }
        const bool go_on = visit(st.views, error);
        // From here on the views into the row's text are void, so a visitor must copy what it
        // wants to keep.
        st.cells.clear();
        st.text.clear();
        // A visitor may stop without giving a reason; the caller still gets a message with the
        // false result.
        if (!go_on && error.empty()) error = "the reading was stopped";
        return go_on;
    }

    bool for_each_row(std::size_t index, const XlsxRowVisitor& visit, std::string& error) {
        if (index >= sheet_parts.size()) {
            error = fmt::format("there is no sheet number {}", index + 1);
            return false;
        }
        const std::string& part = sheet_parts[index];
        const zip::ZipEntryInfo* info = entry_for(part, limits.max_part_bytes, error);
        if (info == nullptr) return false;
        PartStream stream(*info, archive->raw_data(*info));
        XmlScanner scanner(stream, part, max_token());
        std::vector<Place> path;
        RowState st;
        // Starting at -1 lets the first row or cell without a reference land on 0 by the same
        // increment as later ones. The signed 64-bit type also holds a step past the last row
        // until it is checked.
        std::int64_t row_index = -1;
        std::int64_t column_index = -1;
        std::uint32_t cell_row = 0;
        std::array<std::pair<std::string_view, std::string_view>, 32> attributes;
        std::optional<std::string_view> reference, type;
        XmlToken token;
        const std::uint64_t max_text = limits.max_cell_bytes * 6;
        for (;;) {
            if (!scanner.next(token, error)) return false;
            if (token.kind == XmlToken::Kind::Eof) break;
            if (token.kind == XmlToken::Kind::Text) {
                if (path.empty()) continue;
                // Formula text and other content of a cell have the place `Other` and are dropped
                // here.
                if (path.back() == Place::Value && path.size() >= 2 && path[path.size() - 2] == Place::Cell) {
                    st.has_value = true;
                    if (!append_text(token, st.value, max_text, part, error)) return false;
                } else if (path.back() == Place::Text) {
                    if (!append_text(token, st.inline_text, max_text, part, error)) return false;
                }
                continue;
            }
            if (token.kind == XmlToken::Kind::End) {
                const Place place = path.back();
                path.pop_back();
                if (place == Place::Cell) {
                    if (!finish_cell(st, cell_row, static_cast<std::uint32_t>(column_index), error)) {
                        error = fmt::format("the part \"{}\": {}", part, error);
                        return false;
                    }
                } else if (place == Place::Row) {
                    // Handing out each row as it closes keeps the pending cells to one row at a
                    // time, whatever the size of the sheet.
                    if (!deliver_row(st, visit, error)) return false;
                }
                continue;
            }
            const Place parent = path.empty() ? Place::Other : path.back();
            const Place place = place_of(parent, token.name, path.size());
            // A self-closing element has no end token, so it must not go on the stack. A cell like
            // "<c r="B2"/>" therefore never reaches `finish_cell`, but it still moves the column
            // on.
            if (!token.self_closing) path.push_back(place);
            if (place == Place::Row || place == Place::Cell) {
                const auto count = split_attributes(token.attrs, attributes);
                if (!count) {
                    error = fmt::format("the part \"{}\" is not valid XML: a malformed attribute", part);
                    return false;
                }
                reference.reset();
                type.reset();
                for (std::size_t a = 0; a < *count; ++a) {
                    const auto& [name, raw] = attributes[a];
                    std::optional<std::string_view>* slot = name == "r" ? &reference : name == "t" ? &type : nullptr;
                    if (slot == nullptr) continue;
                    if (raw.find('&') == std::string_view::npos) {
                        *slot = raw;
                        continue;
                    }
                    // Both views may refer to decoded text at the same time, so each has a buffer
                    // of its own; sharing one would overwrite the reference with the type.
                    std::string& decoded = slot == &reference ? st.scratch : st.type_scratch;
                    decoded.clear();
                    if (!append_xml_text(raw, decoded, true)) {
                        error = fmt::format(
                            "the part \"{}\" is not valid XML: an unknown entity or character reference", part);
                        return false;
                    }
                    *slot = std::string_view(decoded);
                }
            }
            if (place == Place::Row) {
                if (const auto& r = reference) {
                    std::uint32_t n = 0;
                    const auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), n);
                    if (ec != std::errc() || end != r->data() + r->size() || n == 0 || n > kMaxRows) {
                        error = fmt::format("the part \"{}\" holds a row number \"{}\" that is not valid", part, *r);
                        return false;
                    }
                    // Numbers are taken as they come, without a check that they rise. After a row
                    // with r="5", index 4, a row without a number gets index 5.
                    row_index = n - 1;
                } else {
                    ++row_index;
                }
                if (row_index >= kMaxRows) {
                    error = fmt::format("the part \"{}\" holds more than {} rows", part, kMaxRows);
                    return false;
                }
                column_index = -1;
            } else if (place == Place::Cell) {
                // A cell's own reference wins over its row's number, so one delivered row may hold
                // cells of different rows. `row_index` is left as it was, and a following cell
                // without a reference uses it again.
                cell_row = static_cast<std::uint32_t>(row_index);
                if (const auto& r = reference) {
                    const auto ref = parse_cell_reference(*r);
                    if (!ref) {
                        error =
                            fmt::format("the part \"{}\" holds a cell reference \"{}\" that is not valid", part, *r);
                        return false;
                    }
                    cell_row = ref->first;
                    column_index = ref->second;
                } else {
                    // After "C1" a cell without a reference gets column index 3, which is D.
                    ++column_index;
                }
                if (column_index >= kMaxColumns) {
                    error = fmt::format("the part \"{}\" holds more than {} columns", part, kMaxColumns);
                    return false;
                }
                // Copied because the type is needed when the cell closes, several tokens after its
                // attributes were read.
                st.type.assign(type ? *type : std::string_view());
                st.value.clear();
                st.inline_text.clear();
                st.has_value = false;
                st.has_inline = false;
            } else if (place == Place::Value) {
                if (parent == Place::Cell) st.has_value = true;
            } else if (place == Place::Item && parent == Place::Cell) {
                st.has_inline = true;
            }
        }
        return true;
    }

    // Copies the text of each cell, as the views end with the visitor's call. The limit is tested
    // before each cell is added, so reading stops at the first one too many.
    std::optional<XlsxSheet> read_sheet(std::size_t index, std::string& error) {
        std::vector<Placed> cells;
        const bool read = for_each_row(
            index,
            [&](std::span<const XlsxCellView> row, std::string& visit_error) {
                for (const XlsxCellView& v : row) {
                    if (cells.size() >= limits.max_cells) {
                        visit_error = fmt::format("the sheet holds more than {} cells", limits.max_cells);
                        return false;
                    }
                    cells.push_back({v.row, v.column, XlsxCell{v.kind, v.number, std::string(v.text)}});
                }
                return true;
            },
            error);
        if (!read) return std::nullopt;
        return place(std::move(cells), error);
    }

    // Lays the cells out in rows that start at the smallest used row and column, each as long as
    // its last cell needs. B2, D2 and B4 give a first row and column of 1 and lengths 3, 0 and 1.
    // A sheet without cells gives an empty result, not a failure.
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
        // Gaps count as well: A1 and XFD1 are two cells but need a row of 16384. This can fail
        // where the count in `read_sheet` did not.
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
// Defined here, where `Impl` is complete, because destroying the owned object needs its full type.
// A reader that was moved from has no `Impl` left and can only be assigned to or destroyed.
XlsxReader::~XlsxReader() = default;

std::optional<XlsxReader> XlsxReader::open_bytes(std::vector<std::uint8_t> bytes, std::string& error,
                                                 const XlsxLimits& limits) {
    try {
        auto impl = std::make_unique<Impl>();
        impl->limits = limits;
        impl->bytes = std::move(bytes);
        // On failure the half-filled `Impl` is dropped, so a caller never receives a reader whose
        // tables are incomplete.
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
    // Refuses an oversized file before its bytes are read. If the size cannot be found, the test
    // is skipped and the read below reports what is wrong.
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

const XlsxLimits& XlsxReader::limits() const { return m_impl->limits; }

// The unpacked size, taken from the archive's entry without unpacking or adding to the total. An
// unknown index and a missing part both give 0.
std::uint64_t XlsxReader::sheet_bytes(std::size_t index) const {
    if (index >= m_impl->sheet_parts.size()) return 0;
    const auto it = m_impl->entries.find(part_key(m_impl->sheet_parts[index]));
    return it == m_impl->entries.end() ? 0 : it->second.size;
}

// Running out of memory becomes an error message, also when it happens inside the visitor; other
// exceptions pass through. Rows handed out before a failure are not taken back.
bool XlsxReader::for_each_row(std::size_t index, const XlsxRowVisitor& visit, std::string& error) {
    try {
        return m_impl->for_each_row(index, visit, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the sheet";
        return false;
    }
}

std::optional<XlsxSheet> XlsxReader::read_sheet(std::size_t index, std::string& error) {
    try {
        return m_impl->read_sheet(index, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the sheet";
        return std::nullopt;
    }
}

}  // namespace tolvane::xlsx
