#pragma once
// Answers the file dialogs and records what was asked, in place of zenity and xdg-open.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tolvane::testing {

class FakeDesktop final : public platform::Desktop {
public:
    // The answers of the next dialogs, in order; none (or an empty queue) is a cancel.
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<platform::OpenFileRequest> open_requests;
    std::vector<platform::SaveFileRequest> save_requests;
    std::vector<std::filesystem::path> opened;

    std::optional<std::filesystem::path> open_file(const platform::OpenFileRequest& request) override {
        open_requests.push_back(request);
        return next();
    }
    std::optional<std::filesystem::path> save_file(const platform::SaveFileRequest& request) override {
        save_requests.push_back(request);
        return next();
    }
    std::string open_path(const std::filesystem::path& path) override {
        opened.push_back(path);
        return {};
    }

private:
    std::optional<std::filesystem::path> next() {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace tolvane::testing
