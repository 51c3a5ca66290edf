#pragma once
// The desktop services a screen asks for: native file dialogs (zenity on Linux, the system's
// open and save dialogs on Windows) and opening a file or folder with its default program
// (xdg-open; ShellExecuteW on Windows). Behind an interface so that tests answer them.
// Dialogs are modal: they block the calling frame until the user closes them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::platform {

struct FileFilter {
    std::string name;                     // "ERP Project"
    std::vector<std::string> extensions;  // without dot: {"zip"}
};

struct OpenFileRequest {
    std::string title;
    std::filesystem::path start_folder;
    FileFilter filter;
};

struct SaveFileRequest {
    std::string title;
    std::filesystem::path start_folder;
    std::string proposed_name;
    FileFilter filter;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The chosen path, or none when the user cancelled (or no dialog could be shown).
    virtual std::optional<std::filesystem::path> open_file(const OpenFileRequest& request) = 0;
    virtual std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) = 0;
    // Empty on success, else why the program could not be started. Does not wait.
    virtual std::string open_path(const std::filesystem::path& path) = 0;
};

// Linux: zenity for the dialogs, xdg-open for opening, both started with an argument vector.
// Windows: IFileOpenDialog / IFileSaveDialog and ShellExecuteW.
std::shared_ptr<Desktop> make_system_desktop();

// The zenity argument vectors (exposed for tests).
std::vector<std::string> zenity_open_argv(const OpenFileRequest& request);
std::vector<std::string> zenity_save_argv(const SaveFileRequest& request);

}  // namespace tolvane::platform
