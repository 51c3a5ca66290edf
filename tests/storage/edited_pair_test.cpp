// An edited copy and its side file replaced as one pair: a write stopped between the two files
// reads back as the last pair written whole, older projects read as before, a write rewrites only
// what changed, every replace is flushed before its rename and the folder after it, and the
// temporary files of an interrupted write are removed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/files/file_replace.h"
#include "project/storage/edited_pair.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "storage/storage_fixtures.h"

namespace tolvane {
namespace {

using test::bytes_of;
using test::TempDir;
namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// What the flush observer saw, with what the target held at that moment.
struct FlushLog {
    struct Seen {
        platform::FlushKind kind;
        fs::path path;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    std::function<void(platform::FlushKind, const fs::path&)> also;
};
FlushLog* g_flushes = nullptr;

void record_flush(platform::FlushKind kind, const fs::path& path) {
    std::lock_guard lock(g_flushes->mutex);
    g_flushes->seen.push_back({kind, path});
    if (g_flushes->also) g_flushes->also(kind, path);
}

struct WatchedFlushes {
    FlushLog log;
    WatchedFlushes() {
        g_flushes = &log;
        platform::set_flush_observer(&record_flush);
    }
    ~WatchedFlushes() {
        platform::set_flush_observer(nullptr);
        g_flushes = nullptr;
    }
    std::size_t count(platform::FlushKind kind) {
        std::size_t n = 0;
        for (const auto& s : log.seen) n += s.kind == kind;
        return n;
    }
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A write stopped at `point` (as a kill would stop it) leaves the pair that was whole before it,
// or the new one once it is whole; never the new copy with the old lists or the reverse.
TEST(EditedPair, AWriteStoppedBetweenItsTwoFilesReadsAsTheLastWholePair) {
    struct Case {
        std::string_view point;
        ByteString copy;  // the second write's copy
        bool second_whole;
    };
    const ByteString four = bytes_of("K,V\na,1\nb,2\nc,3\nd,4\n");
    const ByteString five = bytes_of("K,V\na,1\nb,2\nc,3\nd,4\n,\n");
    const std::vector<Case> cases = {
        {kPairWriteStarted, five, false},
        {kPairSideFileReplaced, five, false},  // the copy is still the old one
        {kPairCopyReplaced, five, true},
        {kPairSideFileReplaced, four, true},  // same copy: the side file alone makes the pair
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(write_edited_pair(dir.path(), "BO", four, {true, false, true, true}, {0, 1, 2, 3}));
        const std::vector<bool> ticks(c.copy == five ? 5 : 4, true);
        std::vector<std::uint64_t> sources = {0, 1, 2, 3};
        if (c.copy == five) sources.push_back(kNoSourceRow);
        EXPECT_THROW(write_edited_pair(dir.path(), "BO", c.copy, ticks, sources,
                                       [&](std::string_view at) {
                                           if (at == c.point) throw Stop("killed");
                                       }),
                     Stop);
        const EditedPair pair = read_edited_pair(dir.path(), "BO");
        ASSERT_TRUE(pair.rows && pair.meta) << c.point;
        if (c.second_whole) {
            EXPECT_EQ(pair.rows->size(), ticks.size()) << c.point;
            EXPECT_EQ(pair.meta->row_visible, ticks) << c.point;
            EXPECT_EQ(pair.revision, 2u) << c.point;
        } else {
            EXPECT_EQ(pair.rows->to_vectors(), (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}})) << c.point;
            EXPECT_EQ(pair.meta->row_visible, (std::vector<bool>{true, false, true, true})) << c.point;
            EXPECT_EQ(pair.revision, 1u) << c.point;
        }
        // The next write starts from the whole pair, so a second stop still finds it.
        ASSERT_TRUE(write_edited_pair(dir.path(), "BO", five, std::vector<bool>(5, false), {0, 1, 2, 3, kNoSourceRow}));
        EXPECT_EQ(read_edited_pair(dir.path(), "BO").meta->row_visible, std::vector<bool>(5, false)) << c.point;
    }
}

// The same through the business objects' reload: the unticked row stays unticked, as upload reads it.
TEST(EditedPair, ReloadNeverTicksARowOfAHalfWrittenPair) {
    TempDir dir;
    const fs::path task_dir = dir / "T";
    test::write_text(task_dir / "BO.csv", "K,V\na,1\nb,2\nc,3\nd,4\n");
    ASSERT_TRUE(write_edited_pair(task_dir, "BO", bytes_of("K,V\na,1\nb,2\nc,3\nd,4\n"), {true, false, true, true},
                                  {0, 1, 2, 3}));
    EXPECT_THROW(write_edited_pair(task_dir, "BO", bytes_of("K,V\na,1\nb,2\nc,3\nd,4\ne,5\n"),
                                   {true, false, true, true, true}, {0, 1, 2, 3, kNoSourceRow},
                                   [](std::string_view at) {
                                       if (at == kPairSideFileReplaced) throw Stop("killed");
                                   }),
                 Stop);
    TaskState task;
    task.task_code = "T";
    ASSERT_TRUE(reload_task_from_disk(task, dir.path(), {}));
    ASSERT_EQ(task.business_objects.size(), 1u);
    EXPECT_EQ(task.business_objects[0].csv_rows->size(), 4u);
    EXPECT_EQ(task.business_objects[0].row_visible, (std::vector<bool>{true, false, true, true}));
}

// Files of older projects, and files a user changed by hand, read as before: a side file without
// the copy's mark goes with whatever copy is there when the lengths fit.
TEST(EditedPair, OlderAndForeignFilesReadAsBefore) {
    struct Case {
        const char* what;
        std::optional<std::string> copy;
        std::optional<std::string> side;
        std::optional<std::size_t> rows;
        std::optional<std::vector<bool>> ticks;
    };
    const std::vector<Case> cases = {
        {"copy without side file", "K\nx\ny\n", std::nullopt, 2, std::nullopt},
        {"side file without revision or mark", "K\nx\ny\n",
         R"({"row_source_indices":[0,1],"row_visible":[false,true]})", 2, std::vector<bool>{false, true}},
        {"side file without copy", std::nullopt, R"({"row_source_indices":[0],"row_visible":[false]})", std::nullopt,
         std::vector<bool>{false}},
        {"marked side file, copy changed by hand", "K\nz\n",
         R"({"revision":3,"copy":{"bytes":7,"crc32":1},"row_source_indices":[0],"row_visible":[false]})", 1,
         std::nullopt},
        {"side file that is no JSON", "K\nx\n", "not json", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.copy) test::write_text(dir / "BO.edited.csv", *c.copy);
        if (c.side) test::write_text(dir / "BO.editmeta.json", *c.side);
        const EditedPair pair = read_edited_pair(dir.path(), "BO");
        EXPECT_EQ(pair.rows ? std::optional<std::size_t>(pair.rows->size()) : std::nullopt, c.rows) << c.what;
        EXPECT_EQ(pair.meta ? std::optional<std::vector<bool>>(pair.meta->row_visible) : std::nullopt, c.ticks)
            << c.what;
    }
}

// The new side file keeps the older form's members, so an older reader still finds the lists.
TEST(EditedPair, TheSideFileStillReadsAsTheOlderForm) {
    TempDir dir;
    ASSERT_TRUE(write_edited_pair(dir / "T", "BO", bytes_of("K\nx\ny\n"), {false, true}, {1, 0}));
    EXPECT_EQ(read_edit_meta(dir.path(), "T", "BO"), (EditMeta{{false, true}, {1, 0}}));
}

// A write rewrites only what changed: nothing at all for the same table, the side file alone for
// a tick, both for a changed cell.
TEST(EditedPair, AWriteReplacesOnlyTheFilesThatChange) {
    TempDir dir;
    const ByteString copy = bytes_of("K\nx\ny\n");
    ASSERT_TRUE(write_edited_pair(dir.path(), "BO", copy, {true, true}, {0, 1}));
    struct Case {
        const char* what;
        ByteString copy;
        std::vector<bool> ticks;
        bool side, copy_written;
    };
    const std::vector<Case> cases = {
        {"unchanged", copy, {true, true}, false, false},
        {"a tick", copy, {false, true}, true, false},
        {"a cell", bytes_of("K\nx\nw\n"), {false, true}, true, true},
        {"unchanged again", bytes_of("K\nx\nw\n"), {false, true}, false, false},
    };
    for (const Case& c : cases) {
        WatchedFlushes flushes;
        auto done = write_edited_pair(dir.path(), "BO", c.copy, c.ticks, {0, 1});
        ASSERT_TRUE(done) << c.what;
        EXPECT_EQ(done->side_file_written, c.side) << c.what;
        EXPECT_EQ(done->copy_written, c.copy_written) << c.what;
        EXPECT_EQ(flushes.count(platform::FlushKind::File), std::size_t(c.side) + std::size_t(c.copy_written))
            << c.what;
    }
}

// A write remembers what it wrote, but never past a change made to the files by someone else:
// a copy or side file changed since (in place, same size, even with its modification time put
// back) is written again, and a write whose
// copy cannot be made leaves the pair and no temporary file.
TEST(EditedPair, AFileChangedSinceTheLastWriteIsWrittenAgain) {
    TempDir dir;
    const ByteString copy = bytes_of("K\nx\ny\n");
    ASSERT_TRUE(write_edited_pair(dir.path(), "BO", copy, {true, true}, {0, 1}));
    const fs::path copy_path = dir.path() / "BO.edited.csv";
    const fs::path side_path = dir.path() / "BO.editmeta.json";
    const auto overwrite_in_place = [](const fs::path& path, char from, char to) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), {});
        std::replace(text.begin(), text.end(), from, to);
        file.seekp(0);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    };
    overwrite_in_place(copy_path, 'y', 'z');
    auto done = write_edited_pair(dir.path(), "BO", copy, {true, true}, {0, 1});
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->copy_written);
    EXPECT_EQ(test::read_text(copy_path), "K\nx\ny\n");

#ifndef _WIN32  // times are put back with utimensat; the change time is Linux's
    // Changed in place with its modification time put back: the change time still tells.
    struct stat written {};
    ASSERT_EQ(::stat(copy_path.c_str(), &written), 0);
    overwrite_in_place(copy_path, 'y', 'z');
    const struct timespec times[2] = {written.st_atim, written.st_mtim};
    struct stat now {};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(::utimensat(AT_FDCWD, copy_path.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(copy_path.c_str(), &now), 0);
        if (now.st_ctim.tv_sec != written.st_ctim.tv_sec || now.st_ctim.tv_nsec != written.st_ctim.tv_nsec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(now.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
    ASSERT_EQ(now.st_size, written.st_size);
    done = write_edited_pair(dir.path(), "BO", copy, {true, true}, {0, 1});
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->copy_written);
    EXPECT_EQ(test::read_text(copy_path), "K\nx\ny\n");

#endif
    overwrite_in_place(side_path, '1', '0');  // the row map now says 0, 0
    done = write_edited_pair(dir.path(), "BO", copy, {true, true}, {0, 1});
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->side_file_written);
    EXPECT_FALSE(done->copy_written);
    EXPECT_EQ(read_edited_pair(dir.path(), "BO").meta->row_source_indices, (std::vector<std::uint64_t>{0, 1}));

    const auto failing = [](const std::function<bool(std::string_view)>& sink) -> Status {
        sink("K\nhalf");
        return unexpected(std::string("Cannot write CSV: not enough memory"));
    };
    auto refused = write_edited_pair(dir.path(), "BO", failing, {true}, {0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot write CSV: not enough memory");
    EXPECT_EQ(test::read_text(copy_path), "K\nx\ny\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"BO.edited.csv", "BO.editmeta.json"}));
}

// Every replace of a user's file is flushed while the old content still stands, and the folder
// after the new one took its place.
TEST(FileReplace, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfter) {
    TempDir dir;
    const fs::path target = dir / "sub" / "file.csv";
    test::write_text(target, "old");
    WatchedFlushes flushes;
    std::vector<std::string> at_file_flush, at_folder_flush;
    flushes.log.also = [&](platform::FlushKind kind, const fs::path&) {
        (kind == platform::FlushKind::File ? at_file_flush : at_folder_flush).push_back(test::read_text(target));
    };
    ASSERT_FALSE(platform::replace_file(target, "new"));
    ASSERT_EQ(flushes.log.seen.size(), 2u);
    EXPECT_EQ(flushes.log.seen[0].kind, platform::FlushKind::File);
    EXPECT_EQ(flushes.log.seen[0].path.parent_path(), target.parent_path());
    EXPECT_TRUE(platform::is_replace_temp_name(flushes.log.seen[0].path.filename().string()));
    EXPECT_EQ(flushes.log.seen[1].kind, platform::FlushKind::Folder);
    EXPECT_EQ(flushes.log.seen[1].path, target.parent_path());
    EXPECT_EQ(at_file_flush, std::vector<std::string>{"old"});
    EXPECT_EQ(at_folder_flush, std::vector<std::string>{"new"});
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.csv"});
}

// The writers of a user's files all go through the flushed replace: each leaves one file flush
// and one folder flush per file it replaces, and one more for each folder it had to make.
TEST(FileReplace, TheProjectFolderWritersFlushWhatTheyReplace) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> write;
        std::size_t files;
        std::size_t folders_made;
    };
    const std::vector<Case> cases = {
        {"edited pair",
         [](const fs::path& d) { return bool(write_edited_pair(d, "BO", bytes_of("K\nx\n"), {true}, {0})); }, 2, 0},
        {"task-level copy", [](const fs::path& d) { return bool(write_edited_csv_file(d, "T", bytes_of("K\nx\n"))); },
         1, 0},
        {"business-object file",
         [](const fs::path& d) { return bool(write_bo_csv_file(d, "T", "BO", bytes_of("K\nx\n"))); }, 1, 1},
        {"import log", [](const fs::path& d) { return bool(write_import_log_file(d, "T", bytes_of("log"))); }, 1, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WatchedFlushes flushes;
        ASSERT_TRUE(c.write(dir.path())) << c.what;
        EXPECT_EQ(flushes.count(platform::FlushKind::File), c.files) << c.what;
        EXPECT_EQ(flushes.count(platform::FlushKind::Folder), c.files + c.folders_made) << c.what;
    }
}

// A folder that a write makes is flushed in its parent after the rename, deepest first, so that
// a power cut cannot take the new file away with its folder; a folder that was there is not.
TEST(FileReplace, AFolderMadeForTheFileIsFlushedInItsParent) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> write;
    };
    const std::vector<Case> cases = {
        {"whole file", [](const fs::path& f) { return !platform::replace_file(f, "new"); }},
        {"file in pieces",
         [](const fs::path& f) {
             platform::ReplacementFile file(f);
             file.write("ne");
             file.write("w");
             return !file.commit();
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path target = dir / "a" / "b" / "file.csv";
        std::vector<fs::path> folders;
        {
            WatchedFlushes flushes;
            ASSERT_TRUE(c.write(target)) << c.what;
            for (const auto& seen : flushes.log.seen)
                if (seen.kind == platform::FlushKind::Folder) folders.push_back(seen.path);
        }
        EXPECT_EQ(folders, (std::vector<fs::path>{dir / "a" / "b", dir / "a", dir.path()})) << c.what;
        EXPECT_EQ(test::read_text(target), "new") << c.what;
        WatchedFlushes again;
        ASSERT_TRUE(c.write(target)) << c.what;
        EXPECT_EQ(again.count(platform::FlushKind::Folder), 1u) << c.what;
    }
}

int fail_folder_flushes(platform::FlushKind kind, const fs::path&) {
    return kind == platform::FlushKind::Folder ? EIO : 0;
}

// A folder flush that fails after the rename: the new content stands and the failure says that it
// is written, not yet flushed. The pair goes on to its copy and reports the same.
TEST(FileReplace, AFolderFlushFailingAfterTheRenameSaysTheFileIsWritten) {
    TempDir dir;
    platform::set_flush_fault(&fail_folder_flushes);
    const auto failed = platform::replace_file(dir / "f.csv", "new");
    const auto pair = write_edited_pair(dir.path(), "BO", bytes_of("K\nx\n"), {false}, {0});
    const Status whole = write_file_atomic(dir / "g.csv", bytes_of("g"));
    platform::set_flush_fault(nullptr);

    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->written());
    EXPECT_EQ(test::read_text(dir / "f.csv"), "new");
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_TRUE(pair->side_file_written);
    EXPECT_TRUE(pair->copy_written);
    EXPECT_NE(pair->not_flushed.find("Cannot flush folder " + dir.path().string()), std::string::npos)
        << pair->not_flushed;
    const EditedPair read = read_edited_pair(dir.path(), "BO");
    ASSERT_TRUE(read.rows && read.meta);
    EXPECT_EQ(read.rows->to_vectors(), (Rows{{"x"}}));
    EXPECT_EQ(read.meta->row_visible, std::vector<bool>{false});
    ASSERT_FALSE(whole);
    EXPECT_NE(whole.error().find("g.csv is written, but not yet flushed to disk"), std::string::npos) << whole.error();
    EXPECT_EQ(test::read_text(dir / "g.csv"), "g");
}

// A task folder swapped in for a new download: the project folder is flushed after the renames.
TEST(FileReplace, ASwappedTaskFolderIsFlushedIntoItsProjectFolder) {
    TempDir dir;
    std::optional<WatchedFlushes> staging(std::in_place);
    auto staged = stage_task_package(dir.path(), "T",
                                     {PackageFile{"A", bytes_of("K\nx\n")}, PackageFile{"B", bytes_of("K\ny\n")}},
                                     bytes_of("<m/>"));
    ASSERT_TRUE(staged);
    // Each file before its rename, the staging folder once after all of them.
    EXPECT_EQ(staging->count(platform::FlushKind::File), 3u);
    ASSERT_EQ(staging->count(platform::FlushKind::Folder), 1u);
    EXPECT_EQ(staging->log.seen.back().path, staged->staging);
    staging.reset();
    WatchedFlushes flushes;
    ASSERT_TRUE(swap_in_staged_package(dir.path(), "T", *staged));
    ASSERT_FALSE(flushes.log.seen.empty());
    EXPECT_EQ(flushes.log.seen.back().kind, platform::FlushKind::Folder);
    EXPECT_EQ(flushes.log.seen.back().path, dir.path());
}

// What a killed write left (its temporary files, in the project folder and in task folders) is
// removed; the user's own files, hidden or not, stay.
TEST(EditedPair, TheTemporaryFilesOfAnInterruptedWriteAreRemoved) {
    TempDir dir;
    const fs::path project = dir / "p";
    const std::string temp_copy = platform::replace_temp_name("BO.edited.csv");
    const std::string temp_task = platform::replace_temp_name("T.edited.csv");
    test::write_text(project / "T" / temp_copy, "half");
    test::write_text(project / "T" / "BO.csv", "K\nx\n");
    test::write_text(project / "T" / ".notes.tmp", "mine");
    test::write_text(project / temp_task, "half");
    test::write_text(project / ".hidden.tmp0123", "mine too");
    test::write_text(project / "T.csv", "K\nx\n");
    EXPECT_TRUE(platform::is_replace_temp_name(temp_copy));
    EXPECT_EQ(remove_interrupted_writes(project), 2u);
    EXPECT_EQ(names_in(project), (std::vector<std::string>{".hidden.tmp0123", "T", "T.csv"}));
    EXPECT_EQ(names_in(project / "T"), (std::vector<std::string>{".notes.tmp", "BO.csv"}));
}

}  // namespace
}  // namespace tolvane
