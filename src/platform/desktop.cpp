#include "platform/desktop.h"

#include <chrono>
#include <variant>

#include "platform/command.h"
#include "platform/utf8_path.h"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

// "ERP Project | *.zip *.ZIP": zenity matches patterns case-sensitively.
std::string filter_argument(const FileFilter& filter) {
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
    fs::path absolute = folder.empty() ? fs::current_path(ec) : fs::absolute(folder, ec);
    if (ec) absolute = folder;
    std::string text = path_to_utf8(absolute);
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

std::optional<fs::path> run_dialog(const std::vector<std::string>& argv) {
    // A person takes their time in a dialog: no practical time limit.
    CommandResult result = run_command(argv, CommandOptions{.time_limit = std::chrono::hours(24)});
    const auto* output = std::get_if<CommandOutput>(&result);
    if (output == nullptr || output->exit_code != 0) return std::nullopt;
    std::string text = output->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return path_from_utf8(text);
}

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

}  // namespace

std::vector<std::string> zenity_open_argv(const OpenFileRequest& request) {
    return {"zenity", "--file-selection", "--title=" + request.title,
            "--filename=" + folder_argument(request.start_folder), filter_argument(request.filter)};
}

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
