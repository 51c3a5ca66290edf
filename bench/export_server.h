/*
 * Registers one POST and two GET handlers on a server the caller owns and runs. The POST answer
 * carries the process id whose status route reports completion at once, so a client never waits
 * before downloading. Handlers capture copies and each download opens its own stream, so requests
 * share no mutable state.
 */
#pragma once
// A loopback stand-in for the export end points, for the benchmarks that load a task: the export
// request is accepted as process 7, which has finished, and its package is streamed from disk.
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.h"

namespace tolvane::bench {

// The strings and paths are captured by value because the handlers outlive this call. The
// environment is read here once, so a later change does not alter the download's form.
inline void serve_export_package(httplib::Server& server, const std::string& task_code,
                                 const std::filesystem::path& package) {
    const std::string accepted = R"({"TaskCode":")" + task_code + R"(","SetupTaskCSVExportProcess":[{"ProcessId":7}]})";
    server.Post(R"(.*setupTaskCSVExports)", [accepted](const httplib::Request&, httplib::Response& res) {
        res.set_content(accepted, "application/json");
    });
    // TOLVANE_BENCH_ANSWER=base64: the package as bare Base64 text, as Oracle may send it,
    // encoded piece by piece as it is sent.
    const char* form = std::getenv("TOLVANE_BENCH_ANSWER");
    const bool base64 = form != nullptr && std::string_view(form) == "base64";
    server.Get(R"(.*/enclosure/FileContent)", [package, base64](const httplib::Request&, httplib::Response& res) {
        const std::size_t size = std::filesystem::file_size(package);
        // The provider runs after this handler returns and must be copyable, which a stream is
        // not; hence the shared pointer.
        auto file = std::make_shared<std::ifstream>(package, std::ios::binary);
        if (base64) {
            // The declared length must match what is sent, padding included: 10 bytes give 12 / 3
            // * 4 = 16 symbols.
            res.set_content_provider((size + 2) / 3 * 4, "text/plain",
                                     [file, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Whole quanta around the asked range: 4 symbols per 3 bytes.
                                         const std::size_t first = offset / 4 * 3;
                                         // The extra 3 bytes make up for symbols skipped at the
                                         // front. With size 10, offset 6 and length 5, first is 3,
                                         // bytes is min(7, 9) = 7, giving 12 symbols; 2 are
                                         // skipped and 5 sent. Pieces ending before the file's end
                                         // are multiples of 3, so padding appears only at the end.
                                         const std::size_t bytes = std::min(
                                             size - first, (std::min<std::size_t>(length, 1 << 20) + 3) / 4 * 3 + 3);
                                         std::string chunk(bytes, '\0');
                                         file->seekg(static_cast<std::streamoff>(first));
                                         file->read(chunk.data(), static_cast<std::streamsize>(bytes));
                                         const std::string text = tolvane::base64::encode(chunk);
                                         const std::size_t skip = offset % 4;
                                         const std::size_t n = std::min(text.size() - skip, length);
                                         sink.write(text.data() + skip, n);
                                         return true;
                                     });
            return;
        }
        res.set_content_provider(size, "application/octet-stream",
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // At most 1 MiB is held per call; the server calls again with
                                     // a later offset for the rest.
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
