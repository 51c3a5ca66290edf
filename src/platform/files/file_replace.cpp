/*
 * Gives a file new content through a temporary file, which is flushed and closed before it takes
 * the target's name. There are three ways in: replace_file writes one buffer through
 * write_flushed, ReplacementFile keeps its temporary file open between pieces until commit, and
 * replace_with_written_file starts from a file already on disk. All three meet in
 * rename_and_flush, the point after which the old content is gone. Errors travel as an optional
 * ReplaceFailure, with Windows errors turned into errno values first. A FlushFolder failure
 * differs from the others: the rename has already happened, so nothing is rolled back.
 */
#include "platform/files/file_replace.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/files/utf8_path.h"

#ifdef _WIN32
#include "platform/win_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane::platform {
namespace fs = std::filesystem;

namespace {

// Both hooks are shared by the whole process and atomic, so one can be set while other threads are
// flushing.
std::atomic<FlushObserver> g_flush_observer{nullptr};
std::atomic<FlushFault> g_flush_fault{nullptr};

void observe(FlushKind kind, const fs::path& path) {
    // Loaded once into a local: with separate loads for the test and the call, switching the
    // observer off in between would make this call null.
    if (FlushObserver observer = g_flush_observer.load(std::memory_order_acquire)) observer(kind, path);
}

int injected_fault(FlushKind kind, const fs::path& path) {
    FlushFault fault = g_flush_fault.load(std::memory_order_acquire);
    return fault != nullptr ? fault(kind, path) : 0;
}

constexpr std::string_view kTempTag = ".tmp";
constexpr std::size_t kSuffixDigits = 16;

std::string random_suffix() {
    // Each draw is 32 bits, padded to eight hex digits (10 becomes 0000000a), so the suffix is
    // exactly kSuffixDigits long. The name checks below cut names apart by that fixed length.
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

ReplaceFailure failure(ReplaceFailure::Step step, int code, fs::path path) {
    return ReplaceFailure{step, code, std::move(path)};
}

// The error is dropped because callers are either giving the file up or already hold the failure
// worth reporting.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Creates `folder` and what is missing above it; `made` gets the folders it created, deepest
// first.
std::optional<ReplaceFailure> make_folder(const fs::path& folder, std::vector<fs::path>& made) {
    made.clear();
    if (folder.empty()) return std::nullopt;
    std::vector<fs::path> missing;
    // The list has to be taken before create_directories, which does not say what it made. With
    // only /a present, /a/b/c gives {/a/b/c, /a/b}. A relative path ends at the empty path; a root
    // is its own parent and needs the break below.
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code ec;
        // An error while looking also ends the walk, and create_directories then decides whether
        // the folder can be had.
        if (fs::exists(at, ec) || ec) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failure(ReplaceFailure::Step::CreateFolder, ec.value(), folder);
    // Handed over only on success, so after a failure `made` is empty and no folder is flushed for
    // it.
    made = std::move(missing);
    return std::nullopt;
}

// A folder made for the file exists for good only once its parent is flushed; deepest first, so
// that each is flushed before the entry naming it.
std::optional<ReplaceFailure> flush_made_folders(const std::vector<fs::path>& made) {
    for (const fs::path& folder : made) {
        // The parent holds the entry that names the new folder. For {/a/b/c, /a/b} this flushes
        // /a/b and then /a; the first failure ends the loop.
        if (auto failed = flush_folder(folder.parent_path())) return failed;
    }
    return std::nullopt;
}

#ifdef _WIN32
// Writes all of `bytes` to `handle`; 0, else the errno of the failure.
int write_all(HANDLE handle, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile counts in 32 bits, so larger content goes in pieces of at most 1 GiB: 2.5 GiB
        // takes calls of 1, 1 and 0.5 GiB when each is written in full.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) return last_errno_from_win32();
        done += written;
    }
    return 0;
}

// A new temporary file (never one that is there already), or, for a fixed temporary name, that
// file emptied; a link at that name is replaced, never followed.
HANDLE create_temp(const fs::path& temp, bool fixed_name) {
    // The share mode of 0 keeps others from opening the file while it is being written. It also
    // means the handle must be closed before the file can be deleted or renamed by name.
    return ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, fixed_name ? CREATE_ALWAYS : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::optional<ReplaceFailure> write_flushed(const fs::path& temp, std::string_view bytes,
                                            const ReplaceOptions& options) {
    const HANDLE handle = create_temp(temp, options.temp_path.has_value());
    if (handle == INVALID_HANDLE_VALUE) return failure(ReplaceFailure::Step::Write, last_errno_from_win32(), temp);
    int code = write_all(handle, bytes);
    if (code == 0) {
        observe(FlushKind::File, temp);
        if (!::FlushFileBuffers(handle)) code = last_errno_from_win32();
    }
    // A failed close counts as a failed write, but must not hide an earlier error code.
    if (!::CloseHandle(handle) && code == 0) code = last_errno_from_win32();
    if (code == 0) return std::nullopt;
    ::DeleteFileW(temp.c_str());
    return failure(ReplaceFailure::Step::Write, code, temp);
}
#else
std::optional<ReplaceFailure> write_flushed(const fs::path& temp, std::string_view bytes,
                                            const ReplaceOptions& options) {
    // A fixed temporary name may hold an older leftover: it is truncated, never followed.
    const int flags = options.temp_path ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)
                                        : (O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    // The mode counts only when this call creates the file, and the umask may take bits away: 0666
    // under a umask of 022 gives 0644.
    const int fd = ::open(temp.c_str(), flags, static_cast<mode_t>(options.mode));
    if (fd < 0) return failure(ReplaceFailure::Step::Write, errno, temp);
    // Takes errno by value, because the close and unlink inside may change it before the failure
    // is built.
    const auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failure(ReplaceFailure::Step::Write, code, temp);
    };
    // An older temporary file may carry a wider mode.
    if (options.temp_path && ::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write may take only part of the range: if 4 of 10 bytes are taken, the next turn
        // starts at offset 4 with 6 left.
        done += static_cast<std::size_t>(n);
    }
    observe(FlushKind::File, temp);
    if (::fsync(fd) != 0) return fail(errno);
    // Does not go through `fail`, which would close the descriptor a second time; by then its
    // number could belong to a file another thread has opened.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return failure(ReplaceFailure::Step::Write, code, temp);
    }
    return std::nullopt;
}
#endif

#ifdef _WIN32
// ReplaceFileW keeps the target's attributes and security; it needs a target, and where it
// cannot finish (it may already have moved the target away) the move below still puts the new
// file in place. The move is written through before it returns.
int move_over(const fs::path& temp, const fs::path& path) {
    // A folder is never replaced by a file, as rename() refuses on Linux; some file systems
    // would move the file over it.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ::ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return 0;
    if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return last_errno_from_win32();
}
#else
int move_over(const fs::path& temp, const fs::path& path) {
    std::error_code ec;
    // The name changes over in one step, so someone opening `path` gets either the old file or the
    // complete new one. This needs both paths on one file system, which matters when the caller
    // chooses temp_path.
    fs::rename(temp, path, ec);
    return ec.value();
}
#endif

std::optional<ReplaceFailure> rename_and_flush(const fs::path& temp, const fs::path& path, bool flush) {
    // Nothing was replaced, so the temporary file is of no more use. The failure names the target,
    // unlike write failures, which name the temporary file.
    if (const int code = move_over(temp, path)) {
        remove_quietly(temp);
        return failure(ReplaceFailure::Step::Rename, code, path);
    }
    if (!flush) return std::nullopt;
    return flush_folder(path.parent_path());
}

// A rename that happened is followed by the flushes of the folders made for it, even when the
// folder's own flush failed; the first failure is reported.
std::optional<ReplaceFailure> after_rename(std::optional<ReplaceFailure> renamed, const std::vector<fs::path>& made) {
    // Without a rename there is no new entry to make durable. A failure for which written() holds
    // goes on, because the file is in place and its new parent folders still need flushing.
    if (renamed && !renamed->written()) return renamed;
    auto flushed = flush_made_folders(made);
    return renamed ? renamed : flushed;
}

bool is_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string ReplaceFailure::reason() const {
    return fmt::format("{} (os error {})", std::strerror(error_code), error_code);
}

namespace {

constexpr std::size_t kMaxComponent = 255;
// The stand-in for a name whose temporary name would not fit in one name.
constexpr std::string_view kShortBase = "tolvane";

// Counts the leading dot, the tag and the digits: 1 + 4 + 16 leaves 234 bytes for the name. A name
// of 235 bytes gets kShortBase instead.
bool fits_whole(std::string_view name) { return 1 + name.size() + kTempTag.size() + kSuffixDigits <= kMaxComponent; }

}  // namespace

std::string replace_temp_name(std::string_view name) {
    return fmt::format(".{}{}{}", fits_whole(name) ? name : kShortBase, kTempTag, random_suffix());
}

bool is_replace_temp_name(std::string_view name) {
    const std::size_t tail = kTempTag.size() + kSuffixDigits;
    // At least one character must stand between the dot and the tag, so the shortest match has 1 +
    // 1 + 4 + 16 = 22 bytes.
    if (name.size() < 1 + tail + 1 || name.front() != '.') return false;
    const std::string_view end = name.substr(name.size() - tail);
    return end.substr(0, kTempTag.size()) == kTempTag && is_hex(end.substr(kTempTag.size()));
}

bool is_replace_temp_name_for(std::string_view target_name, std::string_view name) {
    if (!is_replace_temp_name(name)) return false;
    // Cuts off the dot in front and the 20 bytes at the end: ".a.txt.tmp0123456789abcdef" has 26
    // bytes, which leaves the 5 of "a.txt". Targets too long to fit share kShortBase, so a
    // leftover of one matches them all.
    const std::string_view base = name.substr(1, name.size() - 1 - kTempTag.size() - kSuffixDigits);
    return base == (fits_whole(target_name) ? target_name : kShortBase);
}

std::size_t remove_replace_leftovers(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The name cannot tell a leftover from a temporary file still being written, so no writer
        // should be at work in `folder` during this call.
        if (!is_replace_temp_name(path_to_utf8(it->path().filename()))) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::error_code rm;
        // A file that cannot be removed, or is already gone, is not counted and does not stop the
        // sweep.
        if (fs::remove(it->path(), rm)) ++removed;
    }
    return removed;
}

std::optional<ReplaceFailure> replace_file(const fs::path& path, std::string_view bytes,
                                           const ReplaceOptions& options) {
    const fs::path folder = path.parent_path();
    std::vector<fs::path> made;
    if (options.create_folder) {
        if (auto failed = make_folder(folder, made)) return failed;
    }
    // The generated name lies in the target's own folder, which keeps the later rename within one
    // folder.
    const fs::path temp = options.temp_path ? *options.temp_path
                                            : folder / path_from_utf8(replace_temp_name(path_to_utf8(path.filename())));
    if (auto failed = write_flushed(temp, bytes, options)) return failed;
    return after_rename(rename_and_flush(temp, path, options.flush_folder), made);
}

ReplacementFile::ReplacementFile(fs::path path, const ReplaceOptions& options)
    : m_path(std::move(path)), m_flush_folder(options.flush_folder) {
    const fs::path folder = m_path.parent_path();
    if (options.create_folder) {
        // m_temp is still empty and no file is open here, so later writes are ignored and discard
        // has nothing to remove.
        if ((m_failure = make_folder(folder, m_made_folders))) return;
    }
    // The name is made here even when options.temp_path is set; that option is not read by this
    // class.
    m_temp = folder / path_from_utf8(replace_temp_name(path_to_utf8(m_path.filename())));
    open_temp(options);
}

#ifndef _WIN32
void ReplacementFile::open_temp(const ReplaceOptions& options) {
    m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode));
    if (m_fd < 0) m_failure = failure(ReplaceFailure::Step::Write, errno, m_temp);
}

void ReplacementFile::write(std::string_view piece) {
    // The second test covers an object already committed or discarded, which has no open file but
    // may have no failure either.
    if (m_failure || m_fd < 0) return;
    std::size_t done = 0;
    while (done < piece.size()) {
        const ssize_t n = ::write(m_fd, piece.data() + done, piece.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_failure = failure(ReplaceFailure::Step::Write, errno, m_temp);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int ReplacementFile::flush_and_close() {
    // Reached when commit is called again after a commit or a discard: there is nothing left to
    // flush, and the call must not report success.
    if (m_fd < 0) return EBADF;
    observe(FlushKind::File, m_temp);
    if (::fsync(m_fd) != 0) return errno;
    const int rc = ::close(m_fd);
    // Forgotten even when the close failed, so that close_file does not close the same number
    // again.
    m_fd = -1;
    return rc != 0 ? errno : 0;
}

void ReplacementFile::close_file() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
#else
void ReplacementFile::open_temp(const ReplaceOptions&) {
    const HANDLE handle = create_temp(m_temp, false);
    if (handle == INVALID_HANDLE_VALUE) {
        m_failure = failure(ReplaceFailure::Step::Write, last_errno_from_win32(), m_temp);
        // With CREATE_NEW, a file found at this name is not this object's, so the path is cleared
        // to keep discard from deleting it.
        m_temp.clear();
        return;
    }
    m_handle = handle;
}

void ReplacementFile::write(std::string_view piece) {
    if (m_failure || m_handle == nullptr) return;
    if (const int code = write_all(static_cast<HANDLE>(m_handle), piece))
        m_failure = failure(ReplaceFailure::Step::Write, code, m_temp);
}

int ReplacementFile::flush_and_close() {
    if (m_handle == nullptr) return EBADF;
    observe(FlushKind::File, m_temp);
    if (!::FlushFileBuffers(static_cast<HANDLE>(m_handle))) return last_errno_from_win32();
    const bool closed = ::CloseHandle(static_cast<HANDLE>(m_handle)) != 0;
    m_handle = nullptr;
    return closed ? 0 : last_errno_from_win32();
}

void ReplacementFile::close_file() {
    if (m_handle != nullptr) {
        ::CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
}
#endif

ReplacementFile::~ReplacementFile() { discard(); }

std::optional<ReplaceFailure> ReplacementFile::commit() {
    if (!m_failure) {
        if (const int code = flush_and_close()) m_failure = failure(ReplaceFailure::Step::Write, code, m_temp);
    }
    if (m_failure) {
        // Closes the file before removing it and leaves m_failure alone, so the first failure can
        // still be returned.
        discard();
        return m_failure;
    }
    auto renamed = rename_and_flush(m_temp, m_path, m_flush_folder);
    // The name is used up: either the file was renamed or rename_and_flush removed it. Clearing it
    // keeps the destructor from deleting by a name this object no longer owns.
    m_temp.clear();
    return after_rename(std::move(renamed), m_made_folders);
}

void ReplacementFile::discard() {
    close_file();
    if (!m_temp.empty()) {
        remove_quietly(m_temp);
        m_temp.clear();
    }
}

std::optional<ReplaceFailure> replace_with_written_file(const fs::path& temp, const fs::path& path) {
    // The other library's own handle is not available here, so the file is opened again by name
    // and flushed; this must come before the rename.
    if (auto failed = flush_file(temp)) {
        remove_quietly(temp);
        return failed;
    }
    return rename_and_flush(temp, path, true);
}

#ifdef _WIN32
std::optional<ReplaceFailure> flush_file(const fs::path& path) {
    observe(FlushKind::File, path);
    // FlushFileBuffers needs write access. The wide sharing lets this open succeed while others
    // hold the file open, as long as their own share modes allow writing.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failure(ReplaceFailure::Step::Write, last_errno_from_win32(), path);
    const int code = ::FlushFileBuffers(handle) ? 0 : last_errno_from_win32();
    ::CloseHandle(handle);
    if (code != 0) return failure(ReplaceFailure::Step::Write, code, path);
    return std::nullopt;
}

// A folder cannot be flushed on its own here; the move that changed it was written through.
std::optional<ReplaceFailure> flush_folder(const fs::path& folder) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    observe(FlushKind::Folder, dir);
    if (int code = injected_fault(FlushKind::Folder, dir)) return failure(ReplaceFailure::Step::FlushFolder, code, dir);
    return std::nullopt;
}
#else
namespace {

// Opens `path` with `flags` and flushes it: 0, or the errno of the open or of the flush. Where
// `unsupported_ok`, a file system that cannot flush it counts as done.
int fsync_path(const fs::path& path, int flags, bool unsupported_ok) {
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd);
    // Saved before the close can change it; it means something only when rc is not 0.
    const int code = errno;
    ::close(fd);
    if (rc == 0 || (unsupported_ok && (code == EINVAL || code == ENOTSUP))) return 0;
    return code;
}

}  // namespace

std::optional<ReplaceFailure> flush_file(const fs::path& path) {
    observe(FlushKind::File, path);
    if (int code = fsync_path(path, 0, false)) return failure(ReplaceFailure::Step::Write, code, path);
    return std::nullopt;
}

std::optional<ReplaceFailure> flush_folder(const fs::path& folder) {
    // A bare name such as "notes.txt" has an empty parent path, which open would refuse; its
    // folder is the current one.
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    observe(FlushKind::Folder, dir);
    if (int code = injected_fault(FlushKind::Folder, dir)) return failure(ReplaceFailure::Step::FlushFolder, code, dir);
    // Some file systems cannot flush a folder at all; the rename stands there anyway.
    if (int code = fsync_path(dir, O_DIRECTORY, true)) return failure(ReplaceFailure::Step::FlushFolder, code, dir);
    return std::nullopt;
}
#endif

// The release store pairs with the acquire load in observe, so what the caller set up beforehand
// is visible to the observer on other threads.
void set_flush_observer(FlushObserver observer) { g_flush_observer.store(observer, std::memory_order_release); }

void set_flush_fault(FlushFault fault) { g_flush_fault.store(fault, std::memory_order_release); }

}  // namespace tolvane::platform
