#pragma once
// Helpers of the storage tests: a temporary folder, external commands (python3, zip, unzip)
// that build or list archives independently of our own code, and a hand-made ZIP builder for
// archives no tool writes (Zstandard entries, lying headers).
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "support/temp_folder.h"

namespace tolvane::test {

namespace fs = std::filesystem;

using TempDir = tolvane::testing::TempDir;

inline ByteString bytes_of(std::string_view s) { return ByteString(s.begin(), s.end()); }
inline std::string text_of(const ByteString& b) { return std::string(b.begin(), b.end()); }

inline ByteString read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return ByteString((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, const ByteString& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void write_text(const fs::path& p, std::string_view text) { write_bytes(p, bytes_of(text)); }
inline std::string read_text(const fs::path& p) { return text_of(read_bytes(p)); }

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs a shell command (test input only, fixed strings) and captures its output. The Windows
// test run has no POSIX shell nor these readers: every command fails there, and the tests that
// judge archives with them skip (TOLVANE_NEED_OUTSIDE_READERS).
inline CommandResult run_command([[maybe_unused]] const std::string& command) {
    CommandResult r;
#ifdef _WIN32
    r.output = "no shell in the Windows test run";
#else
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    const int rc = pclose(pipe);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
    return r;
}

inline bool have_tool(const std::string& name) { return run_command("command -v " + name + " >/dev/null").status == 0; }

// Runs a Python script (written to a file in `dir`) with python3.
inline CommandResult run_python(const fs::path& dir, const std::string& script) {
    const auto file = dir / "script.py";
    write_text(file, script);
    return run_command("cd '" + dir.string() + "' && python3 '" + file.string() + "'");
}

#ifdef _WIN32
#define TOLVANE_NEED_OUTSIDE_READERS() GTEST_SKIP() << "Python and Info-ZIP are not in the Windows test run"
#else
#define TOLVANE_NEED_OUTSIDE_READERS() static_cast<void>(0)
#endif

// One entry of a hand-made archive: `stored` goes in as is; sizes and CRC as given.
struct RawEntry {
    std::string name;
    std::uint16_t method = 0;
    ByteString stored;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint16_t flags = 0;
    // >= 0: no local header or data of its own; the directory points at that earlier entry's
    // (the trick of archives that unpack one blob many times).
    int same_data_as = -1;
};

inline std::uint32_t crc_of(const ByteString& data) {
    return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

inline RawEntry stored_entry(std::string name, const ByteString& content) {
    return RawEntry{std::move(name), 0, content, crc_of(content), static_cast<std::uint32_t>(content.size()), 0};
}

inline RawEntry zstd_entry(std::string name, const ByteString& content) {
    ByteString out(ZSTD_compressBound(content.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    out.resize(n);
    return RawEntry{std::move(name), 93, out, crc_of(content), static_cast<std::uint32_t>(content.size()), 0};
}

inline ByteString build_raw_zip(const std::vector<RawEntry>& entries) {
    ByteString out;
    auto p16 = [&](std::uint32_t v) {
        out.push_back(v & 0xFF);
        out.push_back((v >> 8) & 0xFF);
    };
    auto p32 = [&](std::uint32_t v) {
        p16(v & 0xFFFF);
        p16(v >> 16);
    };
    std::vector<std::uint32_t> offsets;
    for (const auto& e : entries) {
        if (e.same_data_as >= 0) {
            offsets.push_back(offsets.at(static_cast<std::size_t>(e.same_data_as)));
            continue;
        }
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        p32(0x04034b50);
        p16(e.method == 93 ? 63 : 20);
        p16(e.flags);
        p16(e.method);
        p16(0);
        p16((1 << 5) | 1);
        p32(e.crc);
        p32(static_cast<std::uint32_t>(e.stored.size()));
        p32(e.size);
        p16(static_cast<std::uint32_t>(e.name.size()));
        p16(0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.stored.begin(), e.stored.end());
    }
    const auto cd = static_cast<std::uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        p32(0x02014b50);
        p16(0x0314);
        p16(e.method == 93 ? 63 : 20);
        p16(e.flags);
        p16(e.method);
        p16(0);
        p16((1 << 5) | 1);
        p32(e.crc);
        p32(static_cast<std::uint32_t>(e.stored.size()));
        p32(e.size);
        p16(static_cast<std::uint32_t>(e.name.size()));
        p16(0);
        p16(0);
        p16(0);
        p16(0);
        p32(0);
        p32(offsets[i]);
        out.insert(out.end(), e.name.begin(), e.name.end());
    }
    const auto cd_size = static_cast<std::uint32_t>(out.size()) - cd;
    p32(0x06054b50);
    p16(0);
    p16(0);
    p16(static_cast<std::uint32_t>(entries.size()));
    p16(static_cast<std::uint32_t>(entries.size()));
    p32(cd_size);
    p32(cd);
    p16(0);
    return out;
}

// Every regular file below `dir`, relative, sorted; a cheap picture of a folder to compare
// before and after a failed operation.
inline std::vector<std::pair<std::string, ByteString>> snapshot(const fs::path& dir) {
    std::vector<std::pair<std::string, ByteString>> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), dir).string(), read_bytes(e.path()));
        if (e.is_directory()) out.emplace_back(fs::relative(e.path(), dir).string() + "/", ByteString{});
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tolvane::test
