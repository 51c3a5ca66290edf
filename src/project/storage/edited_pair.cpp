#include "project/storage/edited_pair.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <mutex>

#include "platform/files/file_identity.h"
#include "platform/files/file_replace.h"
#include "platform/files/mapped_file.h"
#include "platform/files/utf8_path.h"
#include "project/storage/storage_paths.h"
#include "project/storage/zip/zip_deflate.h"

namespace tolvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCopySuffix = ".edited.csv";
constexpr std::string_view kSideSuffix = ".editmeta.json";

fs::path pair_file(const fs::path& dir, std::string_view stem, std::string_view suffix) {
    return dir / platform::path_from_utf8(std::string(stem) + std::string(suffix));
}

// One state of the pair as a side file records it.
struct PairEntry {
    std::uint64_t revision = 0;
    std::optional<EditedCopyMark> copy;
    std::optional<EditMeta> lists;
};

// What a side file holds: its entries, newest first; `marked` false for an older side file,
// whose lists go with whatever copy is there.
struct SideFile {
    bool marked = false;
    std::vector<PairEntry> entries;
};

std::optional<EditedCopyMark> mark_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto bytes = value.find("bytes");
    const auto crc = value.find("crc32");
    if (bytes == value.end() || crc == value.end() || !bytes->is_number_unsigned() || !crc->is_number_unsigned())
        return std::nullopt;
    const std::uint64_t crc_value = crc->get<std::uint64_t>();
    if (crc_value > UINT32_MAX) return std::nullopt;
    return EditedCopyMark{bytes->get<std::uint64_t>(), static_cast<std::uint32_t>(crc_value)};
}

std::uint64_t revision_of(const nlohmann::json& value) {
    const auto r = value.find("revision");
    return r != value.end() && r->is_number_unsigned() ? r->get<std::uint64_t>() : 0;
}

// An entry with a "copy" member; none when the member is there but unreadable.
std::optional<PairEntry> entry_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto copy = value.find("copy");
    if (copy == value.end()) return std::nullopt;
    PairEntry entry;
    entry.revision = revision_of(value);
    if (!copy->is_null()) {
        entry.copy = mark_from_json(*copy);
        if (!entry.copy) return std::nullopt;
    }
    entry.lists = edit_meta_from_json(value);
    return entry;
}

std::optional<SideFile> read_side_file(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    SideFile side;
    if (!doc.contains("copy")) {
        side.entries.push_back(PairEntry{revision_of(doc), std::nullopt, edit_meta_from_json(doc)});
        return side;
    }
    side.marked = true;
    if (auto top = entry_from_json(doc)) side.entries.push_back(std::move(*top));
    if (const auto previous = doc.find("previous"); previous != doc.end()) {
        if (auto entry = entry_from_json(*previous)) side.entries.push_back(std::move(*entry));
    }
    return side;
}

// The state of the pair on disk: the copy's mark and the entry of the side file that belongs to
// it (lists none when no entry does).
struct DiskPair {
    std::optional<EditedCopyMark> copy;
    PairEntry state;
    std::uint64_t newest_revision = 0;
};

DiskPair consistent_state(const std::optional<EditedCopyMark>& copy, const std::optional<SideFile>& side) {
    DiskPair disk;
    disk.copy = copy;
    disk.state.copy = copy;
    if (!side) return disk;
    for (const PairEntry& entry : side->entries) disk.newest_revision = std::max(disk.newest_revision, entry.revision);
    if (!side->marked) {
        if (!side->entries.empty()) disk.state.lists = side->entries.front().lists;
        disk.state.revision = disk.newest_revision;
        return disk;
    }
    for (const PairEntry& entry : side->entries) {
        if (entry.copy == copy) {
            disk.state = entry;
            return disk;
        }
    }
    disk.state.revision = disk.newest_revision;
    return disk;
}

void append_entry(std::string& out, const PairEntry& entry) {
    out += fmt::format("\"revision\":{},\"copy\":", entry.revision);
    if (entry.copy) {
        out += fmt::format("{{\"bytes\":{},\"crc32\":{}}}", entry.copy->bytes, entry.copy->crc32);
    } else {
        out += "null";
    }
    if (entry.lists) {
        // The lists as the older form writes them, so that older readers still find them.
        const std::string lists = edit_meta_json(entry.lists->row_visible, entry.lists->row_source_indices);
        out += ',';
        out.append(lists, 1, lists.size() - 2);
    }
}

std::string side_file_text(const PairEntry& now, const PairEntry& before) {
    std::string out = "{";
    append_entry(out, now);
    out += ",\"previous\":{";
    append_entry(out, before);
    out += "}}";
    return out;
}

std::string write_failed(const fs::path& path, const platform::ReplaceFailure& failed) {
    if (failed.step == platform::ReplaceFailure::Step::CreateFolder)
        return fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(failed.path),
                           std::strerror(failed.error_code));
    return fmt::format("Cannot write {}: {}", platform::path_to_utf8(path), std::strerror(failed.error_code));
}

std::string_view text_of(const ByteString& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint32_t crc_of(std::string_view bytes, std::uint32_t running) {
    if (const zip::FastDeflate* fast = zip::FastDeflate::get())
        return fast->crc32(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), running);
    uLong crc = running;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

// Which version of a file a cached reading belongs to: a replace gives a new file (identity), and
// the change time is compared too, since a write in place may put the old modification time back.
using FileStamp = platform::FileIdentity;

std::optional<FileStamp> stamp_of(const fs::path& path) { return platform::file_identity(path); }

// What the last writes read or wrote of a few pairs, so that the next write of a large table
// neither reads its copy back to check it nor parses its side file again while neither changed.
struct KnownPair {
    fs::path copy_path;
    std::optional<FileStamp> copy_stamp;
    std::optional<EditedCopyMark> copy;
    std::optional<FileStamp> side_stamp;
    std::optional<SideFile> side;
};

class KnownPairs {
public:
    std::optional<KnownPair> find(const fs::path& copy_path) {
        std::lock_guard lock(m_mutex);
        for (const KnownPair& known : m_pairs)
            if (known.copy_path == copy_path) return known;
        return std::nullopt;
    }
    void keep(KnownPair pair) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_pairs, [&](const KnownPair& k) { return k.copy_path == pair.copy_path; });
        if (m_pairs.size() >= kKept) m_pairs.erase(m_pairs.begin());
        m_pairs.push_back(std::move(pair));
    }

private:
    static constexpr std::size_t kKept = 4;
    std::mutex m_mutex;
    std::vector<KnownPair> m_pairs;
};

KnownPairs& known_pairs() {
    static KnownPairs pairs;
    return pairs;
}

// The mark of the copy on disk, read through a small buffer: a large copy is never held (nor
// mapped, which would count it in the process's memory) to be checked.
std::optional<EditedCopyMark> read_file_mark(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<char> buffer(1u << 20);
    EditedCopyMark mark;
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(file.gcount());
        mark.crc32 = crc_of(std::string_view(buffer.data(), n), mark.crc32);
        mark.bytes += n;
    }
    if (file.bad()) return std::nullopt;
    return mark;
}

// The pair on disk as a write finds it, from what is known of it while its files are unchanged.
KnownPair pair_on_disk(const fs::path& copy_path, const fs::path& side_path) {
    const std::optional<KnownPair> known = known_pairs().find(copy_path);
    KnownPair now;
    now.copy_path = copy_path;
    // One file of the pair: what is known of it while its stamp holds, else read again.
    const auto take = [&](const fs::path& path, auto member_stamp, auto member_value, auto read) {
        auto& stamp = now.*member_stamp;
        stamp = stamp_of(path);
        if (known && stamp && (*known).*member_stamp == stamp) {
            now.*member_value = (*known).*member_value;
            return;
        }
        now.*member_value = read(path);
        // Changed while it was read: not kept.
        if (stamp_of(path) != stamp) stamp.reset();
    };
    take(copy_path, &KnownPair::copy_stamp, &KnownPair::copy, read_file_mark);
    take(side_path, &KnownPair::side_stamp, &KnownPair::side, read_side_file);
    return now;
}

}  // namespace

EditedCopyMark edited_copy_mark(std::string_view bytes) { return EditedCopyMark{bytes.size(), crc_of(bytes, 0)}; }

EditedPair read_edited_pair(const fs::path& dir, std::string_view stem) {
    EditedPair pair;
    if (!is_safe_path_component(stem)) return pair;
    std::optional<EditedCopyMark> mark;
    if (auto file = platform::MappedFile::open(pair_file(dir, stem, kCopySuffix))) {
        mark = edited_copy_mark(file->bytes());
        if (auto table = parse_csv_bytes(file->bytes())) pair.rows = std::move(table->csv_rows);
    }
    const DiskPair disk = consistent_state(mark, read_side_file(pair_file(dir, stem, kSideSuffix)));
    pair.meta = disk.state.lists;
    pair.revision = disk.state.revision;
    return pair;
}

std::optional<EditMeta> read_edited_pair_lists(const fs::path& dir, std::string_view stem) {
    if (!is_safe_path_component(stem)) return std::nullopt;
    return consistent_state(read_file_mark(pair_file(dir, stem, kCopySuffix)),
                            read_side_file(pair_file(dir, stem, kSideSuffix)))
        .state.lists;
}

Result<EditedPairWrite> write_edited_pair(const fs::path& dir, std::string_view stem, const CopyPieces& copy_pieces,
                                          const std::vector<bool>& row_visible,
                                          const std::vector<std::uint64_t>& row_source_indices,
                                          const PairStepHook& hook) {
    if (!is_safe_path_component(stem)) return unexpected(unsafe_component_reason("code", stem));
    const auto reach = [&](std::string_view point) {
        if (hook) hook(point);
    };
    reach(kPairWriteStarted);
    const fs::path copy_path = pair_file(dir, stem, kCopySuffix);
    const fs::path side_path = pair_file(dir, stem, kSideSuffix);
    KnownPair known = pair_on_disk(copy_path, side_path);
    const DiskPair disk = consistent_state(known.copy, known.side);

    // The copy goes to its temporary file as it is made, its mark taken on the way; it replaces
    // the copy only after the side file that names it.
    platform::ReplacementFile copy_file(copy_path);
    EditedCopyMark mark;
    const Status made = copy_pieces([&](std::string_view piece) {
        mark.crc32 = crc_of(piece, mark.crc32);
        mark.bytes += piece.size();
        copy_file.write(piece);
        return !copy_file.failed();
    });
    if (!made) return unexpected(made.error());
    if (const auto& failed = copy_file.failed()) return unexpected(write_failed(copy_path, *failed));

    PairEntry now;
    now.revision = disk.newest_revision + 1;
    now.copy = mark;
    now.lists = EditMeta{row_visible, row_source_indices};
    EditedPairWrite done;
    const bool same_copy = disk.copy == now.copy;
    if (same_copy) copy_file.discard();
    if (same_copy && disk.state.lists == now.lists) {
        done.revision = disk.state.revision;
        return done;
    }

    // The side file first: until the copy is replaced, its "previous" entry still fits the old copy.
    // A folder that could not be flushed after a rename leaves the file written: the pair goes on.
    const auto note_not_flushed = [&](const platform::ReplaceFailure& failed) {
        if (done.not_flushed.empty())
            done.not_flushed =
                fmt::format("Cannot flush folder {}: {}", platform::path_to_utf8(failed.path), failed.reason());
    };
    SideFile side{true, {now, disk.state}};
    if (auto failed = platform::replace_file(side_path, side_file_text(now, disk.state))) {
        if (!failed->written()) return unexpected(write_failed(side_path, *failed));
        note_not_flushed(*failed);
    }
    known.side_stamp = stamp_of(side_path);
    known.side = std::move(side);
    done.side_file_written = true;
    done.revision = now.revision;
    reach(kPairSideFileReplaced);
    if (!same_copy) {
        if (auto failed = copy_file.commit()) {
            if (!failed->written()) {
                known_pairs().keep(std::move(known));
                return unexpected(write_failed(copy_path, *failed));
            }
            note_not_flushed(*failed);
        }
        known.copy_stamp = stamp_of(copy_path);
        known.copy = mark;
        done.copy_written = true;
    }
    known_pairs().keep(std::move(known));
    reach(kPairCopyReplaced);
    return done;
}

Result<EditedPairWrite> write_edited_pair(const fs::path& dir, std::string_view stem, const ByteString& copy_bytes,
                                          const std::vector<bool>& row_visible,
                                          const std::vector<std::uint64_t>& row_source_indices,
                                          const PairStepHook& hook) {
    const auto whole = [&](const std::function<bool(std::string_view)>& sink) {
        sink(text_of(copy_bytes));
        return ok();
    };
    return write_edited_pair(dir, stem, whole, row_visible, row_source_indices, hook);
}

std::size_t remove_interrupted_writes(const fs::path& project_folder) {
    std::size_t removed = platform::remove_replace_leftovers(project_folder);
    std::error_code ec;
    fs::directory_iterator it(project_folder, ec);
    if (ec) return removed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Task folders only: a link is not followed out of the project folder, and hidden
        // folders (a download's staging) are not ours to clean here.
        if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
        if (platform::path_to_utf8(it->path().filename()).starts_with('.')) continue;
        removed += platform::remove_replace_leftovers(it->path());
    }
    return removed;
}

}  // namespace tolvane
