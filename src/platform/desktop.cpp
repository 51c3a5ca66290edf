/*
 * Shows open and save dialogs and starts default programs, with one SystemDesktop per platform
 * behind the Desktop interface. On Windows a request becomes a DialogSetup, and show_dialog drives
 * the COM file dialog from it. Elsewhere the request becomes a zenity argument vector, and
 * run_dialog reads the chosen path from the program's output. On both routes a cancelled dialog
 * and one that could not be shown give the same empty result. The zenity vectors are built on
 * every platform, apart from running them.
 */
#include "platform/desktop.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "platform/process/command.h"
#include "platform/files/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#endif

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

// "ERP Project | *.zip *.ZIP": zenity matches patterns case-sensitively.
std::string filter_argument(const FileFilter& filter) {
    // An extension "zip" gives "*.zip *.ZIP", and "ZIP" gives one pattern because its upper case
    // is the same. Only a to z are changed, so the bytes of other UTF-8 letters stay intact.
    std::string out = "--file-filter=" + filter.name + " |";
    for (const std::string& ext : filter.extensions) {
        std::string upper = ext;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        out += " *." + ext;
        if (upper != ext) out += " *." + upper;
    }
    return out;
}

// A folder ends with "/" so zenity opens it rather than selecting it.
std::string folder_argument(const fs::path& folder) {
    std::error_code ec;
    // An empty folder means the current one. If no absolute path can be had the folder is used as
    // given, and if that is empty too the result is "/".
    fs::path absolute = folder.empty() ? fs::current_path(ec) : fs::absolute(folder, ec);
    if (ec) absolute = folder;
    std::string text = path_to_utf8(absolute);
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

#ifndef _WIN32
std::optional<fs::path> run_dialog(const std::vector<std::string>& argv) {
    // A person takes their time in a dialog: no practical time limit.
    CommandResult result = run_command(argv, CommandOptions{.time_limit = std::chrono::hours(24)});
    const auto* output = std::get_if<CommandOutput>(&result);
    // Covers a program that could not be run as well as a non-zero exit, which is how zenity
    // reports a cancelled dialog.
    if (output == nullptr || output->exit_code != 0) return std::nullopt;
    // zenity ends the path with a line break, which must go or it would become part of the file
    // name.
    std::string text = output->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return path_from_utf8(text);
}
#endif

#ifdef _WIN32

// Converts in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so no terminator is counted, and a failed measurement gives an empty string.
std::wstring wide_from_utf8(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// COM for the dialogs, apartment-threaded on the calling (window) thread, for as long as a dialog
// is up; a thread already in another apartment keeps it.
class ComScope {
public:
    ComScope() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        // CoInitializeEx also succeeds when the thread is already in this kind of apartment, and
        // each success needs its own CoUninitialize. A failure, such as a thread in another
        // apartment, must not be balanced.
        if (SUCCEEDED(m_result)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_result;
};

// Owns one COM reference and releases it on destruction; a copy would release it twice. put and
// put_void hand out the raw slot for a call to fill, so use them only while it is null, or the old
// reference is lost.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (m_ptr != nullptr) m_ptr->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T** put() { return &m_ptr; }
    void** put_void() { return reinterpret_cast<void**>(&m_ptr); }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }

private:
    T* m_ptr = nullptr;
};

// Filled by position in SystemDesktop, so the order of the fields matters. `save` picks the
// dialog, and `proposed_name` is used only when it is set.
struct DialogSetup {
    std::string title;
    fs::path start_folder;
    std::string proposed_name;
    FileFilter filter;
    bool save = false;
};

std::optional<fs::path> show_dialog(const DialogSetup& setup) {
    // Declared first so that it is destroyed last: the references below must be released before
    // COM is shut down on this thread.
    ComScope com;
    ComRef<IFileDialog> dialog;
    // Both dialog interfaces derive from IFileDialog, so either pointer fits in `dialog`.
    const HRESULT made = setup.save ? ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IFileSaveDialog, dialog.put_void())
                                    : ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IFileOpenDialog, dialog.put_void());
    if (FAILED(made) || dialog.get() == nullptr) return std::nullopt;

    FILEOPENDIALOGOPTIONS options = 0;
    // The flags are added to the dialog's own defaults rather than replacing them. FOS_NOCHANGEDIR
    // keeps browsing from moving the process's current folder, which is also the fallback start
    // folder below.
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    options |= setup.save ? FOS_OVERWRITEPROMPT : FOS_FILEMUSTEXIST;
    dialog->SetOptions(options);

    const std::wstring title = wide_from_utf8(setup.title);
    if (!title.empty()) dialog->SetTitle(title.c_str());

    // "*.zip;*.xlsx": the dialog matches without regard to case.
    const std::wstring filter_name = wide_from_utf8(setup.filter.name);
    std::wstring pattern;
    for (const std::string& ext : setup.filter.extensions) {
        if (!pattern.empty()) pattern += L';';
        pattern += L"*." + wide_from_utf8(ext);
    }
    if (!pattern.empty()) {
        // `spec` only points into `filter_name` and `pattern`, so both must stay alive and
        // unchanged through SetFileTypes.
        const COMDLG_FILTERSPEC spec{filter_name.c_str(), pattern.c_str()};
        dialog->SetFileTypes(1, &spec);
        // The index counts from 1.
        dialog->SetFileTypeIndex(1);
        // Added to a name typed without an extension. A non-empty pattern proves there is at least
        // one extension, so front() is valid.
        if (setup.save) dialog->SetDefaultExtension(wide_from_utf8(setup.filter.extensions.front()).c_str());
    }

    std::error_code ec;
    // The shell parses only full paths, hence the absolute form. If the folder cannot be resolved
    // the dialog still opens, in a place of its own choosing.
    const fs::path folder = setup.start_folder.empty() ? fs::current_path(ec) : fs::absolute(setup.start_folder, ec);
    if (!ec && !folder.empty()) {
        ComRef<IShellItem> item;
        if (SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, item.put_void())))
            dialog->SetFolder(item.get());
    }
    if (setup.save && !setup.proposed_name.empty()) dialog->SetFileName(wide_from_utf8(setup.proposed_name).c_str());

    // Modal to the program's window, which is the active one on this thread.
    if (FAILED(dialog->Show(::GetActiveWindow()))) return std::nullopt;  // cancelled too
    ComRef<IShellItem> result;
    if (FAILED(dialog->GetResult(result.put())) || result.get() == nullptr) return std::nullopt;
    PWSTR chosen = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || chosen == nullptr) return std::nullopt;
    // Copied first, because the shell allocated `chosen` and it is freed straight afterwards.
    fs::path path(chosen);
    ::CoTaskMemFree(chosen);
    if (path.empty()) return std::nullopt;
    return path;
}

// Each call makes a fresh dialog and keeps nothing between calls.
class SystemDesktop final : public Desktop {
public:
    std::optional<fs::path> open_file(const OpenFileRequest& request) override {
        return show_dialog({request.title, request.start_folder, {}, request.filter, false});
    }
    std::optional<fs::path> save_file(const SaveFileRequest& request) override {
        return show_dialog({request.title, request.start_folder, request.proposed_name, request.filter, true});
    }
    std::string open_path(const fs::path& path) override { return open_with_default_program(path_to_utf8(path)); }
};

#else

// Holds no state: the dialogs run in a separate zenity process, and the call waits for it to end.
class SystemDesktop final : public Desktop {
public:
    std::optional<fs::path> open_file(const OpenFileRequest& request) override {
        return run_dialog(zenity_open_argv(request));
    }
    std::optional<fs::path> save_file(const SaveFileRequest& request) override {
        return run_dialog(zenity_save_argv(request));
    }
    std::string open_path(const fs::path& path) override { return open_with_default_program(path_to_utf8(path)); }
};

#endif

}  // namespace

// Each element reaches zenity as one argument, so a title with spaces needs no quoting.
std::vector<std::string> zenity_open_argv(const OpenFileRequest& request) {
    return {"zenity", "--file-selection", "--title=" + request.title,
            "--filename=" + folder_argument(request.start_folder), filter_argument(request.filter)};
}

// The folder's trailing "/" joins it to the name: "/home/me/" and "plan.zip" give
// "/home/me/plan.zip", which opens that folder with the name filled in.
std::vector<std::string> zenity_save_argv(const SaveFileRequest& request) {
    return {"zenity",
            "--file-selection",
            "--save",
            "--confirm-overwrite",
            "--title=" + request.title,
            "--filename=" + folder_argument(request.start_folder) + request.proposed_name,
            filter_argument(request.filter)};
}

std::shared_ptr<Desktop> make_system_desktop() { return std::make_shared<SystemDesktop>(); }

}  // namespace tolvane::platform
