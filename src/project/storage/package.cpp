/*
 * Turns a package, given as ZIP bytes or Base64 text, into CSV and XML files held in memory, and
 * reads a few facts from its metadata. Both file-reading routes end in read_package_zip, where
 * split_package unpacks the entries, has csv_entry_names_fault vet the names and only then sorts
 * them by ending. parse_csv_package_metadata goes its own way: it opens the archive itself and
 * unpacks a single entry. XML is never parsed, only searched for literal tags by xml_tag_texts and
 * task_sequences_of. A bad package gives an error text for the user, whereas bad metadata just
 * gives none.
 */
#include "project/storage/package.h"
#include "util/text.h"

#include "util/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "logger/logger.h"
#include "project/transco/csv_dialect.h"
#include "project/storage/storage_paths.h"

namespace tolvane {
namespace {

constexpr const char* kZipTarget = "tolvane_setup::tasks::zip_utils";

// Lower-casing the whole name with full Unicode rules and testing the ASCII ending is the same
// as an ASCII case-insensitive test of the ending: no non-ASCII character lower-cases to one of
// ".", "c", "s", "v", "x", "m" or "l".
bool ends_with_ci(std::string_view name, std::string_view lower_suffix) {
    // The suffix must already be in lower case, because only the name's characters are folded:
    // "DATA.CSV" matches ".csv", but nothing matches ".CSV".
    if (name.size() < lower_suffix.size()) return false;
    const auto tail = name.substr(name.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::string package_zip_error_text(const zip::ZipReadError& error) {
    switch (error.stage) {
        case zip::ZipReadError::Stage::Archive:
            return fmt::format("ZIP read error: {}", error.description);
        case zip::ZipReadError::Stage::Entry:
            return fmt::format("ZIP entry error: {}", error.description);
        case zip::ZipReadError::Stage::ReadEntry:
            return fmt::format("ZIP read entry error: {}", error.description);
        case zip::ZipReadError::Stage::OutOfMemory:
            return fmt::format("Not enough memory to read the package ({})", error.description);
    }
    // Reached only by a stage value outside the cases above; the description then goes out without
    // a prefix.
    return error.description;
}

namespace {

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

// "+"? digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // One leading plus is allowed, so "+7" gives 7, while "+", "-1" and an empty text give none.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // "4294967295" passes and "4294967296" gives none.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> first_non_empty(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

// Pairs each task name with the first sequence number found between it and the next task name, or
// the end of the text. With A followed by 2, B without a number, then A followed by 5, the result
// is just A with 2. The order is that of the text.
std::vector<std::pair<std::string, std::uint32_t>> task_sequences_of(std::string_view text) {
    static constexpr std::string_view kOpen = "<TaskShortName>";
    static constexpr std::string_view kClose = "</TaskShortName>";
    static constexpr std::string_view kSeqOpen = "<Sequence>";
    static constexpr std::string_view kSeqClose = "</Sequence>";
    std::vector<std::pair<std::string, std::uint32_t>> out;
    std::unordered_set<std::string> taken;
    std::size_t cursor = 0;
    for (;;) {
        const std::size_t open = text.find(kOpen, cursor);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find(kClose, open + kOpen.size());
        if (close == std::string_view::npos) break;
        std::string name = trimmed(text.substr(open + kOpen.size(), close - open - kOpen.size()));
        cursor = close + kClose.size();
        const std::size_t next = text.find(kOpen, cursor);
        // Ending the block at the next task name keeps a task without a number from borrowing the
        // number of the task after it.
        const std::string_view block =
            text.substr(cursor, next == std::string_view::npos ? std::string_view::npos : next - cursor);
        const std::size_t seq_open = block.find(kSeqOpen);
        if (seq_open == std::string_view::npos) continue;
        const std::size_t seq_close = block.find(kSeqClose, seq_open + kSeqOpen.size());
        if (seq_close == std::string_view::npos) continue;
        const auto number =
            parse_u32(text::trim(block.substr(seq_open + kSeqOpen.size(), seq_close - seq_open - kSeqOpen.size())));
        // A name is marked as taken only together with a valid number, so a first mention with a
        // missing or malformed number does not shut out a later good one.
        if (!number || name.empty() || taken.contains(name)) continue;
        taken.insert(name);
        out.emplace_back(std::move(name), *number);
    }
    return out;
}

// Decodes padded Base64 and accepts just one spelling of any byte sequence: no blanks or line
// breaks, no missing padding, no stray bits. Empty text gives an empty vector, not an error. On
// failure `error` says what is wrong and at which offset in the text.
std::optional<std::vector<std::uint8_t>> strict_base64(std::string_view text, std::string& error) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) {
        error = fmt::format("length {} is not a multiple of 4", text.size());
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the third and fourth place of the last group; anywhere else
            // "=" falls through to value(), which rejects it.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            // The pad test comes first and refuses a symbol after padding: "QQ=A" fails at offset
            // 3.
            if (pad > 0 || (v[k] = value(c)) < 0) {
                error = fmt::format("invalid symbol at offset {}", i + k);
                return std::nullopt;
            }
        }
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // Padding leaves bits of the last symbol that reach no output byte, and they must be zero.
        // "QQ==" makes n 0x410000 and gives the byte 0x41; "QR==" makes n 0x411000, whose low 16
        // bits are not zero, and is refused at offset 1, the R.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
            error = fmt::format("invalid last symbol at offset {}", i + 3 - pad);
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

}  // namespace

// Both slash and backslash separate folders, whatever the platform. Only the last ending is cut:
// "in/BO1.v2.csv" gives "BO1.v2". A name whose only dot comes first, such as ".csv", is kept whole
// rather than becoming an empty stem.
std::string entry_file_stem(std::string_view entry_name) {
    const std::size_t sep = entry_name.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? entry_name : entry_name.substr(sep + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(last);
    return std::string(last.substr(0, dot));
}

namespace {

// The CSV entries become files "{stem}.csv" of one task folder, so each must stay inside its
// folder and its stem must be a usable file name that no other entry and no edited copy of the
// folder uses: otherwise one entry would silently replace another, or be taken for the user's
// edits. Other entries never become files, so their names are not checked.
}  // namespace

// Gives the first fault as a text for the user, or an empty text when all CSV names can be stored.
// The order of tests matters: the whole entry name is checked before its folders are cut off,
// since the stem of a path that leaves the package would look harmless on its own.
std::string csv_entry_names_fault(const std::vector<std::string>& names) {
    // Maps a stem to the entry that claimed it. The pointers lead into `names`, which stays
    // unchanged during the loop, so the message can name both entries.
    std::unordered_map<std::string, const std::string*> taken;
    for (const auto& name : names) {
        if (zip::is_directory_name(name) || !ends_with_ci(name, ".csv")) continue;
        if (!is_safe_entry_name(name)) {
            return fmt::format(
                "ZIP entry error: entry name \"{}\" points outside the package folder; the package "
                "was refused",
                name);
        }
        std::string stem = entry_file_stem(name);
        if (!is_safe_path_component(stem)) {
            return fmt::format("ZIP entry error: {}", unsafe_component_reason("business object code", stem));
        }
        // "BO1.edited.csv" has the stem "BO1.edited" and would land on the edited copy of BO1.
        if (stem.ends_with(".edited")) {
            return fmt::format(
                "ZIP entry error: entry \"{}\" would be stored as {}.csv, the name of an edited copy; "
                "the package was refused",
                name, stem);
        }
        // Folders do not tell entries apart: "a/BO1.csv" and "b/BO1.csv" share the stem BO1, so
        // the second one fails here.
        const auto [it, fresh] = taken.emplace(stem, &name);
        if (!fresh) {
            return fmt::format(
                "ZIP entry error: entries \"{}\" and \"{}\" would both be stored as {}.csv; the "
                "package was refused",
                *it->second, name, stem);
        }
    }
    return {};
}

// Uses the same tests by which split_package sorts entries, so a change to one has to be made in
// the other as well.
bool is_csv_entry_name(std::string_view name) {
    return !zip::is_directory_name(std::string(name)) && ends_with_ci(name, ".csv");
}

bool is_xml_entry_name(std::string_view name) {
    return !zip::is_directory_name(std::string(name)) && !ends_with_ci(name, ".csv") && ends_with_ci(name, ".xml");
}

namespace {

Result<PackageZipFiles> split_package(std::span<const std::uint8_t> bytes, const zip::ZipLimits& limits) {
    auto read = zip::read_all_entries(bytes, limits);
    if (read.error) return unexpected(package_zip_error_text(*read.error));
    // Checked before anything is handed out, so a package that would lose an entry is refused
    // whole. Entries that are neither CSV nor XML are dropped whatever their names.
    std::vector<std::string> names;
    // Names are copied before the loop below moves names and contents out of the entries.
    names.reserve(read.entries.size());
    for (const auto& entry : read.entries) names.push_back(entry.name);
    if (std::string fault = csv_entry_names_fault(names); !fault.empty()) return unexpected(std::move(fault));
    PackageZipFiles files;
    for (auto& entry : read.entries) {
        if (zip::is_directory_name(entry.name)) continue;
        if (ends_with_ci(entry.name, ".csv")) {
            // A CSV file is known by its stem from here on, while an XML file keeps its full entry
            // name.
            files.csv_files.push_back(PackageFile{entry_file_stem(entry.name), std::move(entry.content)});
        } else if (ends_with_ci(entry.name, ".xml")) {
            files.xml_files.push_back(PackageFile{std::move(entry.name), std::move(entry.content)});
        }
    }
    return files;
}

}  // namespace

Result<PackageZipFiles> read_package_zip(std::span<const std::uint8_t> bytes, const zip::ZipLimits& limits) {
    try {
        // Callers get running out of memory as an ordinary error, wherever in unpacking or sorting
        // it happens.
        return split_package(bytes, limits);
    } catch (const std::bad_alloc&) {
        return unexpected(std::string("Not enough memory to read the package"));
    }
}

Result<std::vector<PackageFile>> decode_package_file_content(std::string_view base64_text,
                                                             const zip::ZipLimits& limits) {
    std::string error;
    auto bytes = strict_base64(base64_text, error);
    if (!bytes) return unexpected(fmt::format("Base64 decode error: {}", error));
    auto files = read_package_zip(*bytes, limits);
    if (!files) return unexpected(files.error());
    // XML files of the package are dropped here. The explicit move is needed because a member of a
    // local object is not moved by a plain return.
    return std::move(files->csv_files);
}

Result<PackageTaskNames> task_names_from_package_zip(std::span<const std::uint8_t> bytes) {
    auto files = read_package_zip(bytes);
    if (!files) return unexpected(files.error());
    PackageTaskNames out;
    for (const auto& xml : files->xml_files) {
        const std::string text = utf8_lossy(xml.content);
        const auto codes = xml_tag_texts(text, "TaskCode");
        const auto names = xml_tag_texts(text, "TaskName");
        // Codes and names are matched by position within one XML file, and the surplus of the
        // longer list is ignored. Codes T1 and T2 with an empty name and "Two" give only T2, as an
        // empty text still holds its place.
        const std::size_t m = std::min(codes.size(), names.size());
        for (std::size_t i = 0; i < m; ++i) {
            if (!codes[i].empty() && !names[i].empty()) out.task_names[codes[i]] = names[i];
        }
        if (m > 0) {
            LOG_INFO(kZipTarget, "XML parsing: extracted {} task name mappings from {} codes and {} names", m,
                     codes.size(), names.size());
        }
    }
    out.csv_files = std::move(files->csv_files);
    return out;
}

namespace {

// Looks for the metadata entry and takes the first whose name fits, in any folder of the archive.
// If that entry is faulty, the result is none and no later entry is tried.
std::optional<CsvPackageMetadata> read_metadata(std::span<const std::uint8_t> bytes, const zip::ZipLimits& limits) {
    zip::ZipReadError error;
    auto archive = zip::ZipArchive::open(bytes, error);
    if (!archive) return std::nullopt;
    // ends_with_ci expects its suffix in lower case, so the constant is folded before use.
    std::string lower_name(kCsvMetadataFileName);
    std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto info = archive->entry(i, error);
        if (!info) return std::nullopt;
        if (zip::is_directory_name(info->name) || !ends_with_ci(info->name, lower_name)) continue;
        std::uint64_t total = 0;
        // Checked before decompressing, so an entry over the limits is never unpacked. A non-empty
        // text means it is over.
        if (!zip::check_entry_limits(*info, total, limits).empty()) return std::nullopt;
        std::string fault;
        auto content = zip::decompress_entry(*info, archive->raw_data(*info), fault);
        if (!content) return std::nullopt;
        const std::string text = utf8_lossy(*content);
        CsvPackageMetadata meta;
        // An empty element does not hide a later filled one: texts "" and "BO" give "BO".
        meta.object_type = first_non_empty(xml_tag_texts(text, "ObjectType"));
        meta.object_short_name = first_non_empty(xml_tag_texts(text, "ObjectShortName"));
        meta.task_short_names = unique_texts(xml_tag_texts(text, "TaskShortName"));
        meta.business_object_short_names = unique_texts(xml_tag_texts(text, "BusinessObjectShortName"));
        meta.task_sequences = task_sequences_of(text);
        return meta;
    }
    return std::nullopt;
}

}  // namespace

std::optional<CsvPackageMetadata> parse_csv_package_metadata(std::span<const std::uint8_t> bytes,
                                                             const zip::ZipLimits& limits) {
    try {
        return read_metadata(bytes, limits);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // taken as a package without metadata file, like every other fault
    }
}

// Gives the trimmed text of each element in order, by plain search. Only an opening tag without
// attributes matches, and entities stay as written. Empty texts are kept because
// task_names_from_package_zip pairs two such lists by position; callers that do not want them
// filter them out.
std::vector<std::string> xml_tag_texts(std::string_view text, std::string_view tag) {
    const std::string open = fmt::format("<{}>", tag);
    const std::string close = fmt::format("</{}>", tag);
    std::vector<std::string> out;
    std::size_t cursor = 0;
    for (;;) {
        const std::size_t a = text.find(open, cursor);
        if (a == std::string_view::npos) break;
        const std::size_t start = a + open.size();
        const std::size_t b = text.find(close, start);
        // An element that is never closed ends the search, and the texts found before it still
        // count.
        if (b == std::string_view::npos) break;
        out.push_back(trimmed(text.substr(start, b - start)));
        cursor = b + close.size();
    }
    return out;
}

// Keeps the order of first appearance: A, an empty text, B, A gives A, B.
std::vector<std::string> unique_texts(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& t : texts) {
        if (t.empty() || !seen.insert(t).second) continue;
        out.push_back(t);
    }
    return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Accepts the signature of a local file header, or that of the end record with which an archive
// without entries begins. Only four bytes are looked at, so true does not mean the archive can be
// opened.
bool looks_like_zip(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return false;
    return (bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6);
}

}  // namespace tolvane
