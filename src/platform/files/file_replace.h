#pragma once
// Replacing a user's file as one step: the new bytes go to a temporary file beside it, which is
// flushed to disk before it is renamed over the old one, and the folder is flushed after the
// rename. A power cut then leaves either the old file or the new one, never an empty one. Every
// writer of a user's file (settings, edited copies and their side files, task folders, exports)
// goes through here.
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

struct ReplaceFailure {
    enum class Step { CreateFolder, Write, Rename, FlushFolder };
    Step step = Step::Write;
    int error_code = 0;
    std::filesystem::path path;  // the folder (CreateFolder, FlushFolder), else the temporary file or target
    // The system's text: "No space left on device (os error 28)".
    std::string reason() const;
    // The new content is in place: only a folder flush after the rename failed, so the file is
    // written but a power cut may still undo it.
    bool written() const { return step == Step::FlushFolder; }
};

struct ReplaceOptions {
    // The temporary file's path; none: a hidden name beside the target that is_replace_temp_name
    // recognises (made anew for every write, so two writers never share one).
    std::optional<std::filesystem::path> temp_path;
    unsigned mode = 0644;
    // The folder is created when missing; each folder made is flushed in its parent after the
    // rename.
    bool create_folder = true;
    // The folder is flushed after the rename; a writer of many new files in one folder flushes it
    // once itself.
    bool flush_folder = true;
};

// Writes `bytes` as `path`'s new content. On failure the old file is as it was and no temporary
// file is left behind.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                           const ReplaceOptions& options = {});

// A new version of `path` written in pieces, for content too large to hold whole: the pieces go
// to a temporary file beside it (named as replace_file names it), and commit() flushes that file,
// renames it over `path` and flushes the folder. Dropped without a commit, it is removed.
class ReplacementFile {
public:
    explicit ReplacementFile(std::filesystem::path path, const ReplaceOptions& options = {});
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Appends a piece; after a failure, pieces are ignored.
    void write(std::string_view piece);
    // The first failure so far.
    const std::optional<ReplaceFailure>& failed() const { return m_failure; }
    // Replaces `path` with what was written; the first failure, if any, and `path` stays as it was.
    std::optional<ReplaceFailure> commit();
    // Removes the temporary file; `path` stays as it was.
    void discard();

private:
    // Creates the temporary file at m_temp; m_failure says when it cannot.
    void open_temp(const ReplaceOptions& options);
    // Flushes and closes the temporary file: 0, else the errno of the step that failed (a file
    // whose flush failed stays open for discard to close).
    int flush_and_close();
    void close_file();

    std::filesystem::path m_path;
    std::filesystem::path m_temp;
    std::vector<std::filesystem::path> m_made_folders;
    bool m_flush_folder = true;
#ifdef _WIN32
    void* m_handle = nullptr;  // the temporary file's HANDLE
#else
    int m_fd = -1;
#endif
    std::optional<ReplaceFailure> m_failure;
};

// For a file written by another library into `temp`: flushes it, renames it over `path` and
// flushes the folder. The temporary file is removed on failure.
std::optional<ReplaceFailure> replace_with_written_file(const std::filesystem::path& temp,
                                                        const std::filesystem::path& path);

// Flushes a file or a folder (after renames in it) to disk. File systems that cannot flush a
// folder count as done.
std::optional<ReplaceFailure> flush_file(const std::filesystem::path& path);
std::optional<ReplaceFailure> flush_folder(const std::filesystem::path& folder);

// The hidden temporary name replace_file gives a new version of `name`: ".{name}.tmp{16 hex}"
// (".tolvane.tmp{16 hex}" when that would not fit in one name).
std::string replace_temp_name(std::string_view name);
// A name replace_file made: a leftover of a write that a kill or power cut interrupted.
bool is_replace_temp_name(std::string_view name);
// A name replace_temp_name gives a new version of `target_name`.
bool is_replace_temp_name_for(std::string_view target_name, std::string_view name);
// Removes such leftovers from `folder` (not below it); gives how many were removed.
std::size_t remove_replace_leftovers(const std::filesystem::path& folder);

// Tests watch the flushes through this observer (one at a time; null switches it off).
enum class FlushKind { File, Folder };
using FlushObserver = void (*)(FlushKind kind, const std::filesystem::path& path);
void set_flush_observer(FlushObserver observer);
// Tests make a flush fail through this: a non-zero result is the error the flush fails with
// (null switches it off).
using FlushFault = int (*)(FlushKind kind, const std::filesystem::path& path);
void set_flush_fault(FlushFault fault);

}  // namespace tolvane::platform
