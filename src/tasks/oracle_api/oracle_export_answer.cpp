// The task export's download stored on disk as it arrives, then decoded and unpacked from there a
// piece at a time: the answer, the package and its files are never held whole in memory.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "logger/logger.h"
#include "platform/files/file_replace.h"
#include "platform/files/mapped_file.h"
#include "platform/files/memory_advice.h"
#include "platform/files/utf8_path.h"
#include "tasks/oracle_api/oracle_export.h"
#include "util/base64.h"
#include "util/json_reader.h"

namespace tolvane::oracle {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAnswerFileName = "answer.part";
constexpr std::string_view kPackageFileName = "package.part";

std::string cannot_write(const fs::path& path, int error_code) {
    return fmt::format("Cannot write {}: {}", platform::path_to_utf8(path), std::strerror(error_code));
}

platform::ReplaceOptions plain_file() {
    platform::ReplaceOptions options;
    options.create_folder = false;
    options.flush_folder = false;
    return options;
}

// The answer's body, written to a file of the destination folder as it arrives. An attempt that is
// asked again starts the file afresh.
class AnswerFile final : public http::BodySink {
public:
    explicit AnswerFile(const PackageDestination& destination) : m_destination(destination) {}

    bool begin() override {
        m_file.reset();
        if (!m_folder) {
            auto made = m_destination.folder ? m_destination.folder()
                                             : Result<fs::path, std::string>(unexpected(std::string("no folder")));
            if (!made) {
                m_failure = made.error();
                m_folder_failed = true;
                return false;
            }
            m_folder = *made;
        }
        m_file = std::make_unique<platform::ReplacementFile>(path(), plain_file());
        return healthy();
    }
    bool write(std::string_view piece) override {
        m_file->write(piece);
        return healthy();
    }
    std::string failure() const override { return m_failure; }

    // After a whole successful answer: the file in place.
    Result<fs::path, std::string> commit() {
        if (!m_file && !begin()) return unexpected(m_failure);
        auto failed = m_file->commit();
        m_file.reset();
        if (failed) return unexpected(cannot_write(path(), failed->error_code));
        return path();
    }
    void discard() { m_file.reset(); }
    // The folder could not be made: its own error stands, nothing was stored.
    bool folder_failed() const { return m_folder_failed; }
    const std::optional<fs::path>& folder() const { return m_folder; }

private:
    fs::path path() const { return *m_folder / platform::path_from_utf8(std::string(kAnswerFileName)); }
    bool healthy() {
        if (const auto& failed = m_file->failed()) {
            m_failure = cannot_write(path(), failed->error_code);
            return false;
        }
        return true;
    }

    const PackageDestination& m_destination;
    std::optional<fs::path> m_folder;
    std::unique_ptr<platform::ReplacementFile> m_file;
    std::string m_failure;
    bool m_folder_failed = false;
};

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// A text handed over in pieces, trimmed of white space at both ends as it goes (white space inside
// it reaches the decoder, which refuses it), decoded as Base64 into a file.
class Base64File {
public:
    Base64File(const fs::path& path, std::size_t piece) : m_path(path), m_piece(piece), m_file(path, plain_file()) {}

    void feed(std::string_view text) {
        if (failed()) return;
        std::size_t i = 0;
        const std::size_t n = text.size();
        if (!m_started) {
            while (i < n && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
            if (i == n) return;
            m_started = true;
        } else if (m_held_space) {
            std::size_t j = i;
            while (j < n && is_ascii_space(static_cast<unsigned char>(text[j]))) ++j;
            if (j == n) return;
            // Not the end after all: the held white space is inside the text.
            decode(std::string_view(&*m_held_space, 1));
            return;
        }
        std::size_t end = n;
        while (end > i && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
        decode(text.substr(i, end - i));
        if (end < n) m_held_space = text[end];
    }

    // The decoded file in place, or why not.
    std::optional<UnpackFault> finish() {
        if (!failed()) {
            m_decoder.finish(m_out);
            flush();
        }
        if (!m_decoder.error().empty()) return UnpackFault{"Base64 decode error: " + m_decoder.error(), false};
        if (m_file.failed()) return UnpackFault{cannot_write(m_path, m_file.failed()->error_code), true};
        if (auto failed = m_file.commit()) return UnpackFault{cannot_write(m_path, failed->error_code), true};
        return std::nullopt;
    }

private:
    bool failed() const { return !m_decoder.error().empty() || m_file.failed().has_value(); }
    void decode(std::string_view text) {
        m_decoder.feed(text, m_out);
        if (m_out.size() >= m_piece) flush();
    }
    void flush() {
        m_file.write(m_out);
        m_out.clear();
    }

    fs::path m_path;
    std::size_t m_piece;
    platform::ReplacementFile m_file;
    base64::StreamDecoder m_decoder;
    std::string m_out;
    bool m_started = false;
    std::optional<char> m_held_space;
};

// Reads a mapped text in pieces, giving each piece's pages back once it was read.
template <class F>
void for_each_piece(std::string_view text, std::size_t piece, F&& take) {
    for (std::size_t pos = 0; pos < text.size(); pos += piece) {
        const std::string_view part = text.substr(pos, piece);
        take(part);
        platform::release_pages(const_cast<char*>(part.data()), part.size());
    }
}

// The raw text between the quotes of the FileContent member, when `text` is one JSON object
// whose FileContent member is a string; `repeated` when the object names it more than once.
std::optional<std::string_view> raw_file_content(std::string_view text, bool& repeated) {
    json::Reader reader(text, json::InputKind::Text);
    std::optional<std::string_view> content;
    int found = 0;
    const bool read = reader.read_object("a map", [&](json::Reader& r, std::string_view key) {
        if (key != "FileContent") return r.skip_value();
        ++found;
        content.reset();
        if (r.peek_ws() != '"') return r.skip_value();
        const std::size_t begin = r.offset();
        std::string_view ignored;
        if (!r.read_string_view(ignored)) return false;
        content = text.substr(begin + 1, r.offset() - begin - 2);
        return true;
    });
    repeated = found > 1;
    if (!read || !reader.end_document()) return std::nullopt;
    return content;
}

// Feeds the text of a JSON string (escapes still written out, none of them "\u") to `out`,
// unescaped.
void unescape_into(std::string_view raw, std::size_t piece, Base64File& out) {
    std::string scratch;
    bool escaped = false;
    for_each_piece(raw, piece, [&](std::string_view part) {
        if (!escaped && part.find('\\') == std::string_view::npos) {
            out.feed(part);
            return;
        }
        scratch.clear();
        for (char c : part) {
            if (!escaped && c == '\\') {
                escaped = true;
                continue;
            }
            if (escaped) {
                escaped = false;
                switch (c) {
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    default:
                        break;  // '"', '\\' and '/' stand for themselves
                }
            }
            scratch.push_back(c);
        }
        out.feed(scratch);
    });
}

// The package a text answer carries, decoded into `target` as decode_export_text would decode it.
std::optional<UnpackFault> decode_answer_text(std::string_view text, const fs::path& target, std::size_t piece) {
    bool ascii = true;
    bool unicode_escape = false;
    char before = 0;
    for_each_piece(text, piece, [&](std::string_view part) {
        for (char c : part) {
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            unicode_escape = unicode_escape || (before == '\\' && c == 'u');
            before = c;
        }
    });
    std::size_t lead = 0;
    while (lead < text.size() && is_ascii_space(static_cast<unsigned char>(text[lead]))) ++lead;
    const bool object = lead < text.size() && text[lead] == '{';
    std::optional<std::string_view> content;
    bool repeated = false;
    if (ascii && object && !unicode_escape) {
        content = raw_file_content(text, repeated);
        platform::release_pages(const_cast<char*>(text.data()), text.size());
    }
    if (!ascii || (object && (unicode_escape || repeated))) {
        // Beyond what the piecewise reading covers (text that is not ASCII, a JSON text whose
        // \u escapes or repeated members only a whole parse decides): decoded whole, as before.
        auto decoded = decode_export_text(std::string(text));
        if (!decoded) return UnpackFault{decoded.error(), false};
        platform::ReplacementFile file(target, plain_file());
        file.write(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
        if (auto failed = file.commit()) return UnpackFault{cannot_write(target, failed->error_code), true};
        return std::nullopt;
    }
    Base64File out(target, piece);
    if (content) {
        unescape_into(*content, piece, out);
    } else {
        for_each_piece(text, piece, [&](std::string_view part) { out.feed(part); });
    }
    return out.finish();
}

void remove_file(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

Result<UnpackedPackage, UnpackFault> unpack_export_answer(const fs::path& answer, const fs::path& folder,
                                                          std::size_t piece) {
    struct Removed {
        const fs::path& path;
        ~Removed() { remove_file(path); }
    } answer_removed{answer};
    UnpackOptions options;
    options.piece = piece;
    auto direct = unpack_package_file(answer, folder, options);
    if (direct || direct.error().storing) return direct;

    const fs::path package = folder / platform::path_from_utf8(std::string(kPackageFileName));
    std::optional<UnpackFault> fault;
    {
        auto mapped = platform::MappedFile::open(answer, /*populate=*/false);
        if (!mapped) {
            return unexpected(UnpackFault{
                fmt::format("Cannot read {}: {}", platform::path_to_utf8(answer), std::strerror(errno)), true});
        }
        const std::string_view text = mapped->bytes();
        // A body that is a ZIP was refused for what it holds: that is the reason to report, not a
        // Base64 error from reading it again as text.
        if (looks_like_zip({reinterpret_cast<const std::uint8_t*>(text.data()), std::min<std::size_t>(text.size(), 4)}))
            return direct;
        fault = decode_answer_text(text, package, piece);
    }
    remove_file(answer);
    if (fault) {
        remove_file(package);
        return unexpected(std::move(*fault));
    }
    auto unpacked = unpack_package_file(package, folder, options);
    remove_file(package);
    return unpacked;
}

Result<UnpackedPackage, std::string> export_task_into(const http::Client& client,
                                                      const ConnectionCredentials& credentials,
                                                      const std::string& task_code,
                                                      const std::optional<std::string>& api_language,
                                                      const CallOptions& options, const ExportProcessHooks& hooks,
                                                      const PackageDestination& destination) {
    auto awaited = await_task_export(client, credentials, task_code, api_language, options, hooks);
    if (!awaited) return unexpected(awaited.error());
    auto not_stored = [&](const std::string& reason) {
        return fmt::format("Task {} was not stored, its previous data is kept: {}", task_code, reason);
    };

    // 13-17: download into the folder, then decode and unpack from there.
    auto answer = std::make_shared<AnswerFile>(destination);
    RequestShape download{http::Method::Get, *awaited, false, false, &api_language, options.timeouts.download, {}};
    download.max_body = kMaxPackageAnswer;
    download.sink = answer;
    http::Outcome downloaded = send_idempotent(client, credentials, download, options);
    if (!downloaded) {
        answer->discard();
        if (downloaded.error().kind == http::ErrorKind::Storage && !answer->folder_failed())
            return unexpected(not_stored(downloaded.error().message));
        return unexpected(downloaded.error().message);
    }
    // An error page is Oracle's word on the export, not a package to decode.
    if (long status = downloaded.response().status; !is_success(status))
        return unexpected(fmt::format("HTTP {} downloading export for {}: {}", status_with_reason(status), task_code,
                                      cut_text(error_answer_message(downloaded.response()), 300)));
    if (downloaded.response().body_error) {
        answer->discard();
        return unexpected(*downloaded.response().body_error);
    }
    auto stored = answer->commit();
    if (!stored) return unexpected(answer->folder_failed() ? stored.error() : not_stored(stored.error()));
    auto unpacked = unpack_export_answer(*stored, *answer->folder(), destination.piece);
    if (!unpacked)
        return unexpected(unpacked.error().storing ? not_stored(unpacked.error().text) : unpacked.error().text);
    if (unpacked->csv_names.empty()) {
        if (unpacked->manifest)
            remove_file(*answer->folder() / platform::path_from_utf8(std::string(kCsvMetadataFileName)));
        return unexpected(no_csv_files_error());
    }
    LOG_INFO(kLogTarget, "Export task {}: completed \u2014 {} business-object CSV files, manifest={}", task_code,
             unpacked->csv_names.size(), unpacked->manifest ? "true" : "false");
    return std::move(*unpacked);
}

}  // namespace tolvane::oracle
