/*
 * Picks a folder that belongs to the user and writes texts into it as new files, with one
 * implementation for Windows and one for POSIX systems. private_message_folder creates the folder
 * through ensure_private_dir and returns it only if private_folder_ok accepts it;
 * write_new_private_file then takes that folder. The writer checks the folder again on a handle it
 * keeps open, since the path may have come to name something else between the two calls. Both
 * writers report failure as an errno value.
 */
#include "platform/files/private_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/files/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane::platform {
namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

bool is_plain_folder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::optional<fs::path> user_temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // The count excludes the terminator; when the buffer is too small it is the size needed
    // instead, and the buffer holds no usable path.
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return fs::path(std::wstring(buffer, n));
}

}  // namespace

std::optional<fs::path> private_message_folder() {
    const auto temp = user_temp_folder();
    if (!temp || !temp->is_absolute()) return std::nullopt;
    const fs::path dir = *temp / "tolvane";
    if (!ensure_private_dir(dir) || !private_folder_ok(dir)) return std::nullopt;
    return dir;
}

bool private_folder_ok(const fs::path& dir) { return is_plain_folder(::GetFileAttributesW(dir.c_str())); }

int write_new_private_file(const fs::path& dir, std::string_view name, std::string_view text) {
    // The folder is held open, and so can be neither renamed nor replaced by a link, while the
    // file is made in it.
    const HANDLE folder =
        ::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return last_errno_from_win32();
    BY_HANDLE_FILE_INFORMATION info{};
    // The attributes are read from the open handle, so the folder checked is the folder held. The
    // link itself was opened, not its target, so a link shows its reparse attribute here.
    if (!::GetFileInformationByHandle(folder, &info) || !is_plain_folder(info.dwFileAttributes)) {
        ::CloseHandle(folder);
        return EPERM;
    }
    const fs::path path = dir / path_from_utf8(name);
    // CREATE_NEW fails when the name is taken, and share mode 0 keeps others from opening the file
    // until it is closed.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int code = file == INVALID_HANDLE_VALUE ? last_errno_from_win32() : 0;
    if (file != INVALID_HANDLE_VALUE) {
        std::size_t done = 0;
        while (code == 0 && done < text.size()) {
            DWORD written = 0;
            // WriteFile takes a 32-bit count, so a 2.5 GiB text goes out as 1, 1 and 0.5 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
            if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr)) code = last_errno_from_win32();
            done += written;
        }
        if (!::CloseHandle(file) && code == 0) code = last_errno_from_win32();
        // A half-written file is removed while the folder is still held, which also frees the name
        // for another try.
        if (code != 0) ::DeleteFileW(path.c_str());
    }
    ::CloseHandle(folder);
    return code;
}

#else

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<fs::path> private_message_folder() {
    fs::path dir;
    // A relative value is passed over like an unset one, because it would name a different folder
    // for each working directory.
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && path_from_utf8(*runtime).is_absolute()) {
        dir = path_from_utf8(*runtime) / "tolvane";
    } else if (auto cache = env("XDG_CACHE_HOME"); cache && path_from_utf8(*cache).is_absolute()) {
        dir = path_from_utf8(*cache) / "tolvane" / "messages";
    } else if (auto home = env("HOME")) {
        dir = path_from_utf8(*home) / ".cache" / "tolvane" / "messages";
    } else {
        return std::nullopt;
    }
    // ensure_private_dir accepts an existing folder as it is, even through a link, so the check
    // has to follow it.
    if (!ensure_private_dir(dir) || !private_folder_ok(dir)) return std::nullopt;
    return dir;
}

bool private_folder_ok(const fs::path& dir) {
    struct stat st {};
    // lstat describes a link itself, which then fails the S_ISDIR test; stat would describe its
    // target.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // 077 covers the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0 and
    // stays.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

int write_new_private_file(const fs::path& dir, std::string_view name, std::string_view text) {
    // The folder is opened once without following a link; everything below goes through it.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return errno;
    struct stat st {};
    // Unlike private_folder_ok, this refuses an open mode and does not narrow it.
    if (::fstat(dir_fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(dir_fd);
        return EPERM;
    }
    const std::string file_name(name);
    // The name is resolved against the open descriptor, so renaming the folder meanwhile cannot
    // redirect the file.
    const int fd = ::openat(dir_fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved before close, which may overwrite errno.
    const int open_error = errno;
    ::close(dir_fd);
    if (fd < 0) return open_error;
    int code = 0;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            break;
        }
        // A write may be short: if 4 of 10 bytes went out, the next round starts at offset 4 with
        // 6 left.
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close; an earlier error takes precedence.
    if (::close(fd) != 0 && code == 0) code = errno;
    return code;
}

#endif

}  // namespace tolvane::platform
