/*
 * Reads a whole regular file into a string or byte vector and turns away folders, pipes, devices
 * and the like. Both public overloads call the read_into template, which has one version for POSIX
 * and one for Windows. A failure carries either an error code or the kind of thing found, and
 * reason turns it into text.
 */
#include "platform/files/file_read.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane::platform {

std::string FileReadFailure::reason() const {
    // A filled `kind` wins over the error code, which is 0 in that case.
    if (!kind.empty()) return fmt::format("it is {}, not a regular file", kind);
    return fmt::format("{} (os error {})", std::strerror(error_code), error_code);
}

namespace {

#ifndef _WIN32
std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

template <class Buffer>
std::optional<FileReadFailure> read_into(const std::filesystem::path& path, Buffer& out) {
    out.clear();
    // O_NONBLOCK: opening a named pipe must not wait for a writer. It changes nothing for a
    // regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileReadFailure{errno, {}};
    // Closes the descriptor on every way out, including an exception from resize.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Swapping with an empty buffer gives the memory back; clear alone would keep the capacity.
    auto fail = [&](FileReadFailure failure) {
        Buffer().swap(out);
        return failure;
    };
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the answer concerns the very file
    // being read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return fail({errno, {}});
    if (!S_ISREG(st.st_mode)) return fail({0, kind_of(st.st_mode)});
    out.resize(static_cast<std::size_t>(st.st_size));  // may throw std::bad_alloc
    std::size_t done = 0;
    for (;;) {
        // Into the buffer while it has room; past its end (a file that grew, or one that reports
        // no size) through a small probe, so that the buffer stays the size of the file.
        char probe[4096];
        // For a file reported as 10 bytes that grew to 15, the first read can fill the buffer, the
        // probe then brings 5 more, and a last probe returns 0. Even an unchanged file needs that
        // last probe to see its end.
        const bool into_buffer = done < out.size();
        void* target = into_buffer ? static_cast<void*>(out.data() + done) : static_cast<void*>(probe);
        const std::size_t room = into_buffer ? out.size() - done : sizeof probe;
        const ssize_t n = ::read(fd, target, room);
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR) continue;
            return fail({errno, {}});
        }
        if (n == 0) break;
        if (!into_buffer) {
            const auto* bytes = reinterpret_cast<const typename Buffer::value_type*>(probe);
            // The buffer grows by exactly `n`, so `done` stays equal to its size and later reads
            // keep using the probe.
            out.insert(out.end(), bytes, bytes + n);
        }
        done += static_cast<std::size_t>(n);
    }
    if (done < out.size()) out.resize(done);  // the file shrank meanwhile
    return std::nullopt;
}
#else
template <class Buffer>
std::optional<FileReadFailure> read_into(const std::filesystem::path& path, Buffer& out) {
    out.clear();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return FileReadFailure{ec.value(), {}};
    if (std::filesystem::is_directory(status)) return FileReadFailure{0, "a folder"};
    if (!std::filesystem::is_regular_file(status)) return FileReadFailure{0, "not a plain file"};
    std::ifstream in(path, std::ios::binary);
    // The stream gives no cause for a failed open, so it is reported as access denied.
    if (!in) return FileReadFailure{EACCES, {}};
    const auto size = std::filesystem::file_size(path, ec);
    out.resize(ec ? 0 : static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Cuts the buffer to what was really read, in case the file shrank after its size was taken.
    out.resize(static_cast<std::size_t>(in.gcount()));
    // A short read sets only the end and fail flags; bad means a real input error.
    if (in.bad()) return FileReadFailure{EIO, {}};
    return std::nullopt;
}
#endif

}  // namespace

std::optional<FileReadFailure> read_regular_file(const std::filesystem::path& path, std::string& out) {
    return read_into(path, out);
}

std::optional<FileReadFailure> read_regular_file(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    return read_into(path, out);
}

}  // namespace tolvane::platform
