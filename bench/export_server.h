#pragma once
// A loopback stand-in for the export end points, for the benchmarks that load a task: the export
// request is accepted as process 7, which has finished, and its package is streamed from disk.
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::bench {

inline void serve_export_package(httplib::Server& server, const std::string& task_code,
                                 const std::filesystem::path& package) {
    const std::string accepted = R"({"TaskCode":")" + task_code + R"(","SetupTaskCSVExportProcess":[{"ProcessId":7}]})";
    server.Post(R"(.*setupTaskCSVExports)", [accepted](const httplib::Request&, httplib::Response& res) {
        res.set_content(accepted, "application/json");
    });
    server.Get(R"(.*/enclosure/FileContent)", [package](const httplib::Request&, httplib::Response& res) {
        const std::size_t size = std::filesystem::file_size(package);
        auto file = std::make_shared<std::ifstream>(package, std::ios::binary);
        res.set_content_provider(size, "application/octet-stream",
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::vector<char> chunk(std::min<std::size_t>(length, 1 << 20));
                                     file->seekg(static_cast<std::streamoff>(offset));
                                     file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                                     sink.write(chunk.data(), static_cast<std::size_t>(file->gcount()));
                                     return true;
                                 });
    });
    server.Get(R"(.*SetupTaskCSVExportProcess/7)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ProcessId":7,"ProcessCompletedFlag":true})", "application/json");
    });
}

}  // namespace tolvane::bench
