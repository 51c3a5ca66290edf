// A large task as a user meets it in the real program: the built tolvane-setup started on a
// private Xvfb display, clicked and typed into with xdotool at the rectangles its widget probe
// records, one fresh program per measure, pinned to one core (bench::one_core: the last of the
// cores this benchmark may use, 7 under taskset -c 2-7, or BENCH_ONE_CORE) or on all of them;
// quiet, or busy: one spinning process on each of the other cores, each pinned to its core, as on a machine busy with
// other jobs. The program is the Release build of scripts/bench; the widget probe compiled in (which records nothing
// unless TOLVANE_WIDGET_PROBE names a file) is its only difference from the shipped build. The program writes each
// frame's times to the file that TOLVANE_FRAME_TIMES names: its own work (input, the app's update, the screens, up to
// the end of the render data) and the whole frame (with Mesa's software rasteriser drawing and the swap).
//
//   open   a task of N rows x 40 (1,000,000 rows: about 376 MB of CSV, one business object)
//          opened from the task list by clicking it: the longest frame until the grid shows
//          rows, then until the delayed save after it; the peak above the idle program (the
//          kernel's peak from wait4 at the end, less VmRSS read once idle before the click) / CSV;
//   edit   in that task, a cell double-clicked, ten keys typed, Enter: the longest frame
//          until the edited copy is on disk and has not changed for a while; the process's CPU
//          time meanwhile (/proc/<pid>/stat), that of the UI thread, and that of its threads
//          other than the UI thread and Mesa's rasteriser threads (the writes); the bytes the
//          program wrote meanwhile (written_MB, /proc/<pid>/io) against the copy's size;
//   leave  a second cell typed into, then "← Back" clicked at once: the longest frame until the
//          task list shows and the edited copy has settled; what stays resident on the task list;
//   close  the window closed with the task open (SIGTERM, as the window's close button does):
//          the longest frame until the program has ended; whether anything was written, and the
//          size of the settings file it leaves;
//   load   a task of about 82 MB of CSV (dense rows of 40 cells, or narrow rows of 8) loaded
//          from a fake Oracle service on loopback by clicking the task's load button: the longest
//          frame until the task shows as loaded; the peak above idle / CSV (at the end, and before
//          the close: loaded_peak_x). The program's waits
//          between Oracle's status polls are shortened (TOLVANE_PROBE_TIME_SCALE): the duration
//          counts the download and the reading, not Oracle's pace.
//
//   tasks  a project of 10,000 tasks on its task list, quiet or while busy-looping children keep
//          all the cores but the last busy: a text typed into the name filter a key every 90 ms,
//          then taken back, until the list shows the rows of each text: the longest frame meanwhile;
//   close_tasks  that project with every listed task ticked, the window closed at once (SIGTERM):
//          the last frames' longest, the time until the window is gone (window_gone_s) and until
//          the program has ended, and whether the settings file then holds the 10,000 tasks
//          ticked (saved: 1).
//
// Arguments: rows, one_core, busy. Counters: work_ms and frame_ms (the longest frame's own work and whole time),
// work_cpu_ms (the longest frame's own work in processor time of the window thread: what is left when
// other work held its core), slow_frames (frames over 100 ms), peak_x, duration_s, cpu_s. Xvfb runs unpinned in
// every setting.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "clocks.h"
#include "cores.h"
#include "export_server.h"
#include "project/records/records.h"
#include "settings/app_settings.h"
#include "settings/credential_store.h"
#include "support/window_driver.h"
#include "task_fixture.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_driver;
using bench::now_seconds;

const fs::path kBinary = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-setup";
constexpr const char* kProjectName = "Large project";
constexpr const char* kTaskName = "Large task";
// Longer than the delayed save of the settings (5 s after a change), so that a write it causes
// falls inside the measure.
constexpr double kSettleSeconds = 7.0;

// Other work keeping the machine busy: one spinning process on each core this benchmark may use
// but the one the one-core runs use. The processes end with this object, or with the
// benchmark if it dies first.
class BusyCores {
public:
    explicit BusyCores(bool on) {
        if (!on) return;
        const int spared = bench::one_core();
        for (int cpu : bench::usable_cpus()) {
            if (cpu == spared) continue;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                std::atomic<unsigned long> spin{0};
                for (;;) spin.fetch_add(1, std::memory_order_relaxed);
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : m_pids) ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// A measure that could not be driven to its end; the benchmark skips with the reason.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Frame {
    double work_s = 0, total_s = 0, start_s = 0, work_cpu_s = 0;
};

struct Longest {
    double work_s = 0, total_s = 0, work_cpu_s = 0;
    std::size_t frames = 0;
    std::size_t slow = 0;  // frames over 100 ms
};

// The longest frames among those that started within [from, to].
Longest longest_between(const std::vector<Frame>& frames, double from, double to) {
    Longest out;
    for (const Frame& f : frames) {
        if (f.start_s < from || f.start_s > to) continue;
        out.work_s = std::max(out.work_s, f.work_s);
        out.total_s = std::max(out.total_s, f.total_s);
        out.work_cpu_s = std::max(out.work_cpu_s, f.work_cpu_s);
        ++out.frames;
        out.slow += f.total_s > 0.1;
    }
    return out;
}

// A field of /proc/<pid>/status in bytes (the kB figures), 0 when gone.
double status_bytes(pid_t pid, const char* field) {
    const std::string text = read_file(fmt::format("/proc/{}/status", pid));
    const std::size_t at = text.find(std::string(field) + ":");
    if (at == std::string::npos) return 0;
    return std::strtod(text.c_str() + at + std::strlen(field) + 1, nullptr) * 1024.0;
}

// User and system CPU seconds from a /proc stat file (process or thread), 0 when gone.
double stat_cpu_seconds(const fs::path& stat) {
    const std::string text = read_file(stat);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // After the name: state is field 3 of the line, utime 14 and stime 15.
    if (fields.size() < 13) return 0;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / ticks;
}

// Bytes the process has handed to write calls (its whole life, threads that ended included).
double written_bytes(pid_t pid) {
    const std::string text = read_file(fmt::format("/proc/{}/io", pid));
    const std::size_t at = text.find("wchar:");
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + 6, nullptr);
}

// The process's CPU time, and the part spent by the UI thread and by Mesa's rasteriser threads.
// What is left is the background work (jobs, writers), threads that have ended included.
struct CpuSplit {
    double process_s = 0, ui_s = 0, raster_s = 0;
    double background_s() const { return process_s - ui_s - raster_s; }
};

CpuSplit cpu_split(pid_t pid) {
    CpuSplit out;
    const fs::path proc = fmt::format("/proc/{}", pid);
    out.process_s = stat_cpu_seconds(proc / "stat");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proc / "task", ec)) {
        const std::string tid = entry.path().filename().string();
        const double seconds = stat_cpu_seconds(entry.path() / "stat");
        if (tid == std::to_string(pid))
            out.ui_s = seconds;
        else if (read_file(entry.path() / "comm").starts_with("llvmpipe"))
            out.raster_s += seconds;
    }
    return out;
}

CpuSplit operator-(const CpuSplit& a, const CpuSplit& b) {
    return {a.process_s - b.process_s, a.ui_s - b.ui_s, a.raster_s - b.raster_s};
}

// What a file is on disk: a replaced file comes with a new inode.
struct FileState {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileState& o) const {
        return exists == o.exists && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileState file_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_ino, st.st_size, st.st_mtim};
}

// One program started on the shared X server, in a private home, with its task data.
class WindowRun {
public:
    WindowRun(const std::string& display, bool one_core) : m_display(display), m_one_core(one_core) {
        std::string pattern = (fs::temp_directory_path() / "tolvane-window-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw Failure("no temporary folder");
        m_root = pattern;
        fs::create_directories(home());
        fs::create_directories(m_root / "run");
        fs::permissions(m_root / "run", fs::perms::owner_all);
    }
    ~WindowRun() {
        if (m_app.pid > 0 && m_app.running()) {
            ::kill(m_app.pid, SIGKILL);
            m_app.wait_for(10s);
        }
        std::error_code ec;
        // WINDOW_BENCH_KEEP names a folder that keeps the last run's frame record, for a closer look.
        if (const char* keep = std::getenv("WINDOW_BENCH_KEEP"); keep != nullptr && *keep != '\0')
            fs::copy_file(frames_file(), fs::path(keep) / "frames.txt", fs::copy_options::overwrite_existing, ec);
        fs::remove_all(m_root, ec);
    }
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    fs::path home() const { return m_root / "home"; }
    double settings_bytes() const {
        std::error_code ec;
        const auto size = fs::file_size(settings_path_in(home()), ec);
        return ec ? 0 : static_cast<double>(size);
    }
    fs::path exports() const { return m_root / "exports"; }
    fs::path task_folder(const char* task) const { return exports() / task; }
    pid_t pid() const { return m_app.pid; }

    void write_settings(const AppSettings& settings) const {
        write_file(settings_path_in(home()), app_settings_to_json(settings));
    }

    void start(std::vector<std::string> extra_env = {}) {
        std::vector<std::string> argv;
        if (m_one_core) argv = {"/usr/bin/taskset", "-c", std::to_string(bench::one_core())};
        argv.push_back(kBinary.string());
        std::vector<std::string> env = {"HOME=" + home().string(),
                                        "XDG_CONFIG_HOME=" + (home() / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (m_root / "run").string(),
                                        "DISPLAY=" + m_display,
                                        "PATH=/usr/bin:/bin",
                                        "LIBGL_ALWAYS_SOFTWARE=1",
                                        "TOLVANE_WIDGET_PROBE=" + probe_file().string(),
                                        "TOLVANE_FRAME_TIMES=" + frames_file().string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        m_app = spawn(argv, env, m_root / "out.txt", m_root / "err.txt");
        if (m_app.pid <= 0) throw Failure("the program could not be started");
    }

    // The item of the probe's last frame that matches, once one does (within `limit`).
    Rect await(const std::function<bool(const Rect&)>& match, const std::string& what, double limit = 60) {
        const double end = now_seconds() + limit;
        while (now_seconds() < end) {
            for (const Rect& r : read_probe(probe_file()))
                if (match(r)) return r;
            if (!m_app.running()) fail("the program ended while waiting for " + what);
            std::this_thread::sleep_for(20ms);
        }
        if (!fs::exists(probe_file()))
            fail("the program records no widgets: it must be built with -DTOLVANE_WIDGET_PROBE=ON");
        fail("never shown: " + what);
    }
    Rect named(const std::string& name, double limit = 60) {
        return await([&](const Rect& r) { return r.name == name; }, "##" + name, limit);
    }
    Rect labelled(const std::string& label, double limit = 60) {
        return await([&](const Rect& r) { return r.label == label; }, label, limit);
    }
    bool shown_named(const std::string& name) const {
        for (const Rect& r : read_probe(probe_file()))
            if (r.name == name) return true;
        return false;
    }

    void press(const Rect& r) {
        if (!click(m_display, r)) fail("could not click " + r.label + " ##" + r.name);
    }
    void xdo(std::vector<std::string> args) {
        const std::string what = args.empty() ? "" : args.front();
        if (!xdotool(m_display, std::move(args))) fail("xdotool " + what + " failed");
    }

    // Opened on the task list of the project, as a user does: its card, then its Tasks view.
    void open_task_list(const std::string& task_row_name) {
        const Rect card = labelled(kProjectName);
        // A click on the card away from its buttons.
        press(Rect{"", 0, card.x, card.y + card.h - 20, 40, 10, ""});
        press(named("view_1"));
        named(task_row_name);
    }

    // Waits until the program has drawn no frame for `quiet` seconds.
    void wait_quiet(double quiet, double limit = 120) {
        const double end = now_seconds() + limit;
        std::uintmax_t size = 0;
        double since = now_seconds();
        while (now_seconds() < end) {
            std::error_code ec;
            const std::uintmax_t now = fs::file_size(frames_file(), ec);
            if (now != size) {
                size = now;
                since = now_seconds();
            } else if (now_seconds() - since >= quiet) {
                return;
            }
            if (!m_app.running()) fail("the program ended while settling");
            std::this_thread::sleep_for(20ms);
        }
        fail("the program never stopped drawing");
    }

    // Waits until `file` exists and has not changed for `quiet` seconds; when it was last seen to
    // change (now_seconds), and how many changes from `before` were seen (a replaced file shows
    // as one; two replacements between two looks 20 ms apart as one too).
    struct Settled {
        double last_change_s = 0;
        int changes = 0;
    };
    Settled wait_file_settled(const fs::path& file, const FileState& before, double quiet, double limit = 600) {
        const double end = now_seconds() + limit;
        Settled out;
        FileState seen = before;
        double since = now_seconds();
        while (now_seconds() < end) {
            const FileState now = file_state(file);
            if (!(now == seen)) {
                seen = now;
                since = out.last_change_s = now_seconds();
                ++out.changes;
            } else if (seen.exists && now_seconds() - since >= quiet) {
                return out;
            }
            if (!m_app.running()) fail("the program ended before " + file.filename().string() + " settled");
            std::this_thread::sleep_for(20ms);
        }
        fail(file.filename().string() + " never settled");
    }

    // Double-clicks the cell, types `text` and presses Return; waits until the grid shows it.
    // When Return was sent (now_seconds).
    double type_into_cell(const std::string& cell, const std::string& text) {
        press(named(cell));
        std::this_thread::sleep_for(600ms);  // apart from the double click
        xdo({"click", "--repeat", "2", "--delay", "60", "1"});
        named("cell_edit", 30);
        xdo({"type", "--delay", "8", text});
        const double entered = now_seconds();
        xdo({"key", "Return"});
        await([&](const Rect& r) { return r.name == cell && r.label == text; }, "the typed cell " + cell, 60);
        return entered;
    }

    // Closes the window as its close button does; the program's end (now_seconds).
    double close() {
        if (::kill(m_app.pid, SIGTERM) != 0) fail("SIGTERM could not be sent");
        const auto status = m_app.wait_for(600s);
        const double ended = now_seconds();
        if (status != std::optional<int>(0))
            fail(status ? fmt::format("exit status {}", *status) : "no end after SIGTERM");
        return ended;
    }
    // The kernel's peak resident size of the ended program.
    double peak_bytes() const { return static_cast<double>(m_app.usage.ru_maxrss) * 1024.0; }

    std::vector<Frame> frames() const {
        std::vector<Frame> out;
        for (const std::string& line : lines_of(read_file(frames_file()))) {
            long long work = 0, total = 0, start = 0, work_cpu = 0;
            if (std::sscanf(line.c_str(), "%lld %lld %lld %lld", &work, &total, &start, &work_cpu) < 3) continue;
            out.push_back({static_cast<double>(work) / 1e6, static_cast<double>(total) / 1e6,
                           static_cast<double>(start) / 1e6, static_cast<double>(work_cpu) / 1e6});
        }
        return out;
    }

    [[noreturn]] void fail(const std::string& what) const {
        std::string log = read_file(m_root / "err.txt");
        if (log.size() > 2000) log = "..." + log.substr(log.size() - 2000);
        throw Failure(what + "\n" + log);
    }

private:
    fs::path probe_file() const { return m_root / "probe.jsonl"; }
    fs::path frames_file() const { return m_root / "frames.txt"; }

    std::string m_display;
    bool m_one_core;
    fs::path m_root;
    Process m_app;
};

// One X server for the whole program; none when Xvfb or xdotool is missing.
struct Display {
    std::string missing;  // why there is none
    fs::path logs;
    XServer x;

    Display() {
        auto xvfb = find_program("Xvfb");
        if (!xvfb)
            missing = "Xvfb is not installed";
        else if (!find_program("xdotool"))
            missing = "xdotool is not installed";
        else if (!find_program("taskset"))
            missing = "taskset is not installed";
        else if (!fs::exists(kBinary))
            missing = "the program is not built: " + kBinary.string();
        if (!missing.empty()) return;
        logs = fs::temp_directory_path() / fmt::format("tolvane-window-bench-x-{}", ::getpid());
        fs::create_directories(logs);
        missing = x.start(*xvfb, logs);
    }
    ~Display() {
        x.stop();
        std::error_code ec;
        if (!logs.empty()) fs::remove_all(logs, ec);
    }
};

Display& display() {
    static Display d;
    return d;
}

// The project holding the large task, its business object linked from the fixture (the program
// replaces files, never writes into the source CSV).
AppSettings large_task_settings(WindowRun& run, std::size_t rows) {
    const fs::path folder = run.task_folder(bench::kLargeTask);
    fs::create_directories(folder);
    const std::string object = std::string(bench::kTaskObject) + ".csv";
    std::error_code ec;
    fs::create_hard_link(bench::large_task_folder(rows) / object, folder / object, ec);
    if (ec) fs::copy_file(bench::large_task_folder(rows) / object, folder / object);
    write_file(folder / "ASM_SETUP_CSV_METADATA.xml", "<?xml version=\"1.0\"?><CsvPackage/>");
    AppSettings s;
    Project p;
    p.id = 1;
    p.name = kProjectName;
    p.export_folder = run.exports().string();
    TaskState t;
    t.task_code = bench::kLargeTask;
    t.task_name = kTaskName;
    t.load_status = LoadStatus::loaded();
    p.task_states = {t};
    s.projects = {p};
    s.project_id_counter = 2;
    return s;
}

const std::string kTaskRow = fmt::format("task {} open", bench::kLargeTask);
const fs::path kEdited = fmt::format("{}.edited.csv", bench::kTaskObject);

// The program started on the task list of the large task, idle; its resident size then.
double start_on_task_list(WindowRun& run, std::size_t rows) {
    run.write_settings(large_task_settings(run, rows));
    run.start();
    run.open_task_list(kTaskRow);
    run.wait_quiet(1.0);
    return status_bytes(run.pid(), "VmRSS");
}

// Clicks the task in the list; when the grid shows its first rows (now_seconds).
double open_task(WindowRun& run) {
    run.press(run.named(kTaskRow));
    run.named("cell 0 0", 600);
    return now_seconds();
}

struct Row {
    double work_s = 0, total_s = 0, duration_s = 0;
    double peak_bytes = 0, idle_bytes = 0;
};

void set_common(benchmark::State& state, const Longest& longest, double duration_s) {
    state.counters["work_ms"] = 1000 * longest.work_s;
    state.counters["work_cpu_ms"] = 1000 * longest.work_cpu_s;
    state.counters["frame_ms"] = 1000 * longest.total_s;
    state.counters["duration_s"] = duration_s;
    state.counters["frames"] = static_cast<double>(longest.frames);
    state.counters["slow_frames"] = static_cast<double>(longest.slow);
}

void measure_open(benchmark::State& state, WindowRun& run, std::size_t rows, double csv) {
    const double idle = start_on_task_list(run, rows);
    const double clicked = now_seconds();
    const double shown = open_task(run);
    const double hwm_shown = status_bytes(run.pid(), "VmHWM");
    // The delayed save and whatever else the opening leaves to do.
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    run.wait_quiet(1.0);
    const double settled = now_seconds();
    const double held = status_bytes(run.pid(), "VmRSS");
    run.close();
    const auto frames = run.frames();
    set_common(state, longest_between(frames, clicked, shown), shown - clicked);
    const Longest after = longest_between(frames, clicked, settled);
    state.counters["settle_work_ms"] = 1000 * after.work_s;
    state.counters["settle_frame_ms"] = 1000 * after.total_s;
    state.counters["settle_slow_frames"] = static_cast<double>(after.slow);
    state.counters["peak_x"] = (run.peak_bytes() - idle) / csv;
    state.counters["shown_peak_x"] = (hwm_shown - idle) / csv;
    state.counters["held_x"] = (held - idle) / csv;
}

void measure_edit(benchmark::State& state, WindowRun& run, std::size_t rows, double csv) {
    const double idle = start_on_task_list(run, rows);
    open_task(run);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    run.wait_quiet(1.0);
    const fs::path edited = run.task_folder(bench::kLargeTask) / kEdited;
    const FileState before = file_state(edited);
    const CpuSplit cpu0 = cpu_split(run.pid());
    const double written0 = written_bytes(run.pid());
    const double start = now_seconds();
    // Ten keys.
    const double entered = run.type_into_cell("cell 5 4", "Typed text");
    const auto settled = run.wait_file_settled(edited, before, kSettleSeconds);
    const double end = now_seconds();
    const CpuSplit cpu = cpu_split(run.pid()) - cpu0;
    const double written = written_bytes(run.pid()) - written0;
    run.close();
    // From Return to the edited copy's last change.
    set_common(state, longest_between(run.frames(), start, end), settled.last_change_s - entered);
    state.counters["cpu_s"] = cpu.process_s;
    state.counters["ui_cpu_s"] = cpu.ui_s;
    state.counters["raster_cpu_s"] = cpu.raster_s;
    state.counters["bg_cpu_s"] = cpu.background_s();
    state.counters["writes_seen"] = settled.changes;
    // Every byte the program wrote meanwhile (the frame and probe records too) against the copy.
    state.counters["written_MB"] = written / 1e6;
    state.counters["copy_MB"] = static_cast<double>(file_state(edited).size) / 1e6;
    state.counters["peak_x"] = (run.peak_bytes() - idle) / csv;
}

void measure_leave(benchmark::State& state, WindowRun& run, std::size_t rows, double csv) {
    const double idle = start_on_task_list(run, rows);
    open_task(run);
    const fs::path edited = run.task_folder(bench::kLargeTask) / kEdited;
    run.type_into_cell("cell 5 4", "Revised text");
    run.wait_file_settled(edited, FileState{}, kSettleSeconds);
    run.wait_quiet(1.0);
    // Another burst, and straight back to the task list.
    const FileState before = file_state(edited);
    const double burst = now_seconds();
    run.type_into_cell("cell 6 4", "Again");
    const double clicked = now_seconds();
    run.press(run.named("editor_back"));
    run.named(kTaskRow, 600);
    const double listed = now_seconds();
    const auto written = run.wait_file_settled(edited, before, kSettleSeconds);
    run.wait_quiet(1.0);
    const double settled = now_seconds();
    const double left = status_bytes(run.pid(), "VmRSS");
    run.close();
    const auto frames = run.frames();
    set_common(state, longest_between(frames, clicked, settled), listed - clicked);
    const Longest typing = longest_between(frames, burst, clicked);
    state.counters["burst_work_ms"] = 1000 * typing.work_s;
    state.counters["left_MB"] = (left - idle) / 1e6;
    state.counters["writes_seen"] = written.changes;
    state.counters["peak_x"] = (run.peak_bytes() - idle) / csv;
}

void measure_close(benchmark::State& state, WindowRun& run, std::size_t rows, double csv) {
    const double idle = start_on_task_list(run, rows);
    open_task(run);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    run.wait_quiet(1.0);
    const fs::path folder = run.task_folder(bench::kLargeTask);
    const double asked = now_seconds();
    const double ended = run.close();
    set_common(state, longest_between(run.frames(), asked, ended), ended - asked);
    // Nothing was edited: nothing is written.
    state.counters["wrote"] = fs::exists(folder / kEdited) ? 1 : 0;
    state.counters["settings_MB"] = run.settings_bytes() / 1e6;
    state.counters["peak_x"] = (run.peak_bytes() - idle) / csv;
}

void measure_load(benchmark::State& state, WindowRun& run, std::size_t mb, bool narrow, double csv) {
    httplib::Server server;
    bench::serve_export_package(server, bench::kLoadTask, bench::load_package_path(mb, narrow));
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::Server& server;
        std::thread& thread;
        ~Stop() {
            server.stop();
            thread.join();
        }
    } stop{server, serving};

    AppSettings s;
    Connection source;
    source.id = 1;
    source.name = "Source";
    source.url = fmt::format("http://127.0.0.1:{}/", port);
    auto password = encrypt_credential("s3cret", credential_key_at_startup());
    if (!password) throw Failure("the password could not be encrypted");
    source.auth_method = BasicAuth{"consultant", *password};
    s.connections = {source};
    s.connection_id_counter = 2;
    Project p;
    p.id = 1;
    p.name = kProjectName;
    p.source_connection_id = 1;
    p.export_folder = run.exports().string();
    TaskState t;
    t.task_code = bench::kLoadTask;
    t.task_name = "Loaded task";
    p.task_states = {t};
    s.projects = {p};
    s.project_id_counter = 2;
    fs::create_directories(run.exports());
    run.write_settings(s);
    run.start({"TOLVANE_PROBE_TIME_SCALE=20"});
    const std::string button = fmt::format("task {} download", bench::kLoadTask);
    const std::string status = fmt::format("task {} download_status", bench::kLoadTask);
    run.open_task_list(button);
    run.wait_quiet(1.0);
    const double idle = status_bytes(run.pid(), "VmRSS");

    const double clicked = now_seconds();
    run.press(run.named(button));
    // "⬇ ..." once loaded, "✗ ..." after an error.
    const Rect done = run.await(
        [&](const Rect& r) {
            return r.name == status && (r.label.starts_with("\u2B07") || r.label.starts_with("\u2717"));
        },
        "the task loaded", 600);
    if (done.label.starts_with("\u2717")) run.fail("the load failed: " + done.label);
    const double loaded = now_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    run.wait_quiet(1.0);
    const double settled = now_seconds();
    const double held = status_bytes(run.pid(), "VmRSS");
    const double hwm_settled = status_bytes(run.pid(), "VmHWM");
    run.close();
    const auto frames = run.frames();
    set_common(state, longest_between(frames, clicked, loaded), loaded - clicked);
    state.counters["loaded_peak_x"] = (hwm_settled - idle) / csv;
    const Longest after = longest_between(frames, clicked, settled);
    state.counters["settle_work_ms"] = 1000 * after.work_s;
    state.counters["peak_x"] = (run.peak_bytes() - idle) / csv;
    state.counters["held_x"] = (held - idle) / csv;
}

constexpr std::size_t kManyTasks = 10000;

// A project of many tasks over twenty modules, in the statuses a migration gives them.
AppSettings many_tasks_settings(WindowRun& run, std::size_t count) {
    AppSettings s;
    Project p;
    p.id = 1;
    p.name = kProjectName;
    p.export_folder = run.exports().string();
    fs::create_directories(run.exports());
    for (int m = 0; m < 20; ++m)
        p.offerings.push_back(Offering{fmt::format("ORA_MODULE_{:02}", m), fmt::format("Module {}", m), {}, "Y", {}});
    for (std::size_t i = 0; i < count; ++i) {
        TaskState t;
        t.task_code = fmt::format("TASK_{}", i);
        t.task_name = fmt::format("{} setup item {}", i % 3 ? "Manage" : "Define", (i * 7919) % count);
        if (i % 17) t.module = fmt::format("ORA_MODULE_{:02}", i % 20);
        t.hidden = i % 23 == 0;
        switch (i % 4) {
            case 0:
                t.load_status = LoadStatus::loaded();
                t.loaded_at = "2026-12-01 10:00:00";
                break;
            case 1:
                t.load_status = LoadStatus::failed("HTTP 500");
                break;
            default:
                break;
        }
        t.source_env_url = "https://dev-fa.example.com";
        if (i % 6 == 0) {
            t.import_status = ImportStatus::imported();
            t.import_date = "2026-12-02 11:00:00";
        }
        if (i % 11 == 0) p.setup_doc_tasks.insert(t.task_code);
        p.task_states.push_back(std::move(t));
    }
    s.projects = {p};
    s.project_id_counter = 2;
    return s;
}

// The program on the task list of the project of many tasks, idle.
void start_on_many_tasks(WindowRun& run) {
    run.write_settings(many_tasks_settings(run, kManyTasks));
    run.start();
    run.open_task_list("tasks.count");
    run.wait_quiet(1.0);
}

// Waits until the task count reads `shown`/total.
void await_count(WindowRun& run, std::size_t shown) {
    const std::string label = fmt::format("{}/{}", shown, kManyTasks);
    run.await([&](const Rect& r) { return r.name == "tasks.count" && r.label == label; }, "the count " + label, 120);
}

// How many tasks the list shows for a name filter (hidden ones are not shown).
std::size_t listed_for(const AppSettings& s, const std::string& typed) {
    std::size_t n = 0;
    for (const TaskState& t : s.projects[0].task_states) {
        std::string name = t.task_name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!t.hidden && name.find(typed) != std::string::npos) ++n;
    }
    return n;
}

void measure_typing(benchmark::State& state, WindowRun& run, bool busy_cores) {
    start_on_many_tasks(run);
    const AppSettings settings = many_tasks_settings(run, kManyTasks);
    const std::string text = "setup item 12";
    BusyCores busy(busy_cores);
    run.press(run.named("tasks.filter"));
    std::this_thread::sleep_for(300ms);
    const double start = now_seconds();
    run.xdo({"type", "--delay", "90", text});
    await_count(run, listed_for(settings, text));
    const double typed = now_seconds();
    std::vector<std::string> back = {"key", "--delay", "90"};
    for (int i = 0; i < 6; ++i) back.push_back("BackSpace");
    run.xdo(back);
    await_count(run, listed_for(settings, text.substr(0, text.size() - 6)));
    run.wait_quiet(1.0);
    const double end = now_seconds();
    run.close();
    const auto frames = run.frames();
    set_common(state, longest_between(frames, start, end), typed - start);
    state.counters["start_s"] = start;
    state.counters["typed_s"] = typed;
    state.counters["end_s"] = end;
    const Longest typing = longest_between(frames, start, typed);
    state.counters["typing_work_ms"] = 1000 * typing.work_s;
    state.counters["typing_work_cpu_ms"] = 1000 * typing.work_cpu_s;
}

void measure_close_tasks(benchmark::State& state, WindowRun& run) {
    start_on_many_tasks(run);
    {
        BusyCores busy(true);
        // Every listed task ticked, then the window closed before the delayed save.
        run.press(run.named("tasks.all"));
        run.wait_quiet(1.0);
        const double asked = now_seconds();
        if (::kill(run.pid(), SIGTERM) != 0) run.fail("SIGTERM could not be sent");
        // The window is gone once no visible window of the program is left.
        double gone = 0;
        const std::string pid = std::to_string(run.pid());
        while (gone == 0 && now_seconds() - asked < 120) {
            if (!xdotool(display().x.display, {"search", "--onlyvisible", "--pid", pid}))
                gone = now_seconds();
            else
                std::this_thread::sleep_for(5ms);
        }
        const double ended = run.close();
        const auto frames = run.frames();
        set_common(state, longest_between(frames, asked, ended), ended - asked);
        state.counters["window_gone_s"] = gone > 0 ? gone - asked : -1;
    }
    const auto saved = deserialize_app_settings(read_file(settings_path_in(run.home())));
    std::size_t ticked = 0, tasks = 0;
    if (saved && saved.value().projects.size() == 1) {
        for (const TaskState& t : saved.value().projects[0].task_states) {
            ++tasks;
            ticked += t.selected;
        }
    }
    // Hidden tasks are not listed, so not ticked by All.
    std::size_t listed = 0;
    for (std::size_t i = 0; i < kManyTasks; ++i) listed += i % 23 != 0;
    state.counters["saved"] = tasks == kManyTasks && ticked == listed ? 1 : 0;
    state.counters["settings_MB"] = run.settings_bytes() / 1e6;
}

enum class TasksMeasure { Typing, Close };

template <TasksMeasure kind>
void BM_ManyTasksWindow(benchmark::State& state) {
    Display& d = display();
    if (!d.missing.empty()) return state.SkipWithError(d.missing.c_str());
    const bool one_core = state.range(0) != 0;
    const bool busy = state.range(1) != 0;
    try {
        for (auto _ : state) {
            WindowRun run(d.x.display, one_core);
            if (kind == TasksMeasure::Typing)
                measure_typing(state, run, busy);
            else
                measure_close_tasks(state, run);
        }
    } catch (const Failure& failure) {
        state.SkipWithError(failure.what());
    }
}

// Typing is measured quiet and busy; the close always busy.
void typing_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"one_core", "busy"});
    for (long one_core : {1L, 0L})
        for (long busy : {0L, 1L}) b->Args({one_core, busy});
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

void many_tasks_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"one_core", "busy"});
    for (long one_core : {1L, 0L}) b->Args({one_core, 1L});
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_ManyTasksWindow, TasksMeasure::Typing)->Name("BM_TaskListTypingWindow")->Apply(typing_args);
BENCHMARK_TEMPLATE(BM_ManyTasksWindow, TasksMeasure::Close)->Name("BM_CloseManyTasksWindow")->Apply(many_tasks_args);

enum class Measure { Open, Edit, Leave, Close };

template <Measure kind>
void BM_LargeTaskWindow(benchmark::State& state) {
    Display& d = display();
    if (!d.missing.empty()) return state.SkipWithError(d.missing.c_str());
    const auto rows = static_cast<std::size_t>(state.range(0));
    const bool one_core = state.range(1) != 0;
    const bool busy = state.range(2) != 0;
    const double csv = static_cast<double>(bench::large_task_fixture(rows));
    state.counters["csv_MB"] = csv / 1e6;
    try {
        for (auto _ : state) {
            BusyCores load(busy);
            WindowRun run(d.x.display, one_core);
            switch (kind) {
                case Measure::Open:
                    measure_open(state, run, rows, csv);
                    break;
                case Measure::Edit:
                    measure_edit(state, run, rows, csv);
                    break;
                case Measure::Leave:
                    measure_leave(state, run, rows, csv);
                    break;
                case Measure::Close:
                    measure_close(state, run, rows, csv);
                    break;
            }
        }
    } catch (const Failure& failure) {
        state.SkipWithError(failure.what());
    }
}

void BM_LoadTaskWindow(benchmark::State& state) {
    Display& d = display();
    if (!d.missing.empty()) return state.SkipWithError(d.missing.c_str());
    const auto mb = static_cast<std::size_t>(state.range(0));
    const bool narrow = state.range(1) != 0;
    const bool one_core = state.range(2) != 0;
    const double csv = static_cast<double>(bench::load_package_fixture(mb, narrow));
    state.counters["csv_MB"] = csv / 1e6;
    try {
        for (auto _ : state) {
            WindowRun run(d.x.display, one_core);
            measure_load(state, run, mb, narrow, csv);
        }
    } catch (const Failure& failure) {
        state.SkipWithError(failure.what());
    }
}

void large_task_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rows", "one_core", "busy"});
    for (long rows : {100000L, 1000000L})
        for (long one_core : {1L, 0L})
            for (long busy : {0L, 1L}) b->Args({rows, one_core, busy});
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_LargeTaskWindow, Measure::Open)->Name("BM_OpenTaskWindow")->Apply(large_task_args);
BENCHMARK_TEMPLATE(BM_LargeTaskWindow, Measure::Edit)->Name("BM_EditTaskWindow")->Apply(large_task_args);
BENCHMARK_TEMPLATE(BM_LargeTaskWindow, Measure::Leave)->Name("BM_LeaveTaskWindow")->Apply(large_task_args);
BENCHMARK_TEMPLATE(BM_LargeTaskWindow, Measure::Close)->Name("BM_CloseTaskWindow")->Apply(large_task_args);
BENCHMARK(BM_LoadTaskWindow)->Apply(bench::load_args);

}  // namespace
}  // namespace tolvane

BENCHMARK_MAIN();
