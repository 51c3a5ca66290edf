#pragma once
// A project moving one task, served by the source, from the source to the destination fake
// Oracle, with the App showing the project's Tasks view.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "logger/app_error.h"
#include "settings/manager.h"
#include "support/ui/ui_world.h"
#include "support/zip_fixture.h"

namespace tolvane::testing {

inline constexpr std::uint32_t kEditorProject = 1;
inline constexpr const char* kTaskCode = "SUPPLIERS";

// Two business objects: the header object, whose first row a rule of the "Codes" set maps, and
// the lines object.
inline std::string hdr_csv() { return "CODE,NAME\nUS01,Acme\nUS02,Beta\nFR01,Gamma\n"; }
inline std::string lines_csv() { return "CODE,LINE\nUS01,1\nUS01,2\n"; }
inline std::string editor_package() {
    return make_zip({{"A_HDR.csv", hdr_csv()},
                     {"B_LINES.csv", lines_csv()},
                     {"META/ASM_SETUP_CSV_METADATA.xml", "<?xml version=\"1.0\"?><CsvPackage/>"}});
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline MappingSet mapping_set(std::uint32_t id, std::string name, std::string find, std::string replace) {
    TranscoRule rule;
    rule.id = id * 10;
    rule.priority = 1;
    rule.find = std::move(find);
    rule.replace = std::move(replace);
    return MappingSet{id, std::move(name), {rule}};
}

struct EditorWorld : UiWorld {
    std::filesystem::path folder = fx.csv_exports / "Suppliers";

    explicit EditorWorld(bool with_sets = true) {
        AppSettings settings;
        settings.connections = {source_connection(1), dest_connection(2)};
        settings.connection_id_counter = 3;
        Project p;
        p.id = kEditorProject;
        p.name = "Suppliers";
        p.source_connection_id = 1;
        p.dest_connection_id = 2;
        p.export_folder = folder.string();
        if (with_sets) {
            p.mapping_sets = {mapping_set(11, "Codes", "US01", "DE01"), mapping_set(12, "Names", "Beta", "Bravo"),
                              mapping_set(13, "Unused", "nothing-matches", "x")};
        }
        TaskState t;
        t.task_code = kTaskCode;
        t.task_name = "Manage Suppliers";
        t.functional_area_code = "FA";
        p.task_states = {t};
        settings.projects = {p};
        settings.project_id_counter = 2;
        app = make_app(std::move(settings));
        app->jobs.upload_timeouts.standard = app->jobs.upload_timeouts.create = app->jobs.upload_timeouts.download =
            app->jobs.upload_timeouts.import_create = std::chrono::milliseconds(5000);
        source.add_task({kTaskCode, "Manage Suppliers", "Y", editor_package()});
        app->views.active_tab = MainTab::Projects;
        app->views.open_project = kEditorProject;
        app->views.project_view = ProjectView::Tasks;
    }

    // A fresh program on the settings file the last one saved, with the project open on its tasks.
    void restart_from_settings_file() {
        auto loaded = load_settings(fx.settings_path);
        ASSERT_TRUE(loaded) << fmt_app_error(loaded.error());
        app = make_app(std::move(loaded->manager.settings));
        app->views.open_project = kEditorProject;
        app->views.project_view = ProjectView::Tasks;
        app->views.active_tab = MainTab::Projects;
    }

    Project& project() { return *app->find_project(kEditorProject); }
    TaskState& task() { return project().task_states.front(); }
    BusinessObjectCsv* bo(const std::string& code) {
        for (BusinessObjectCsv& b : task().business_objects)
            if (b.bo_code == code) return &b;
        return nullptr;
    }

    // What the task list does when a task row is opened.
    void open_task(const std::string& code = kTaskCode) {
        app->views.open_task = code;
        app->views.editor.selected_bo.reset();
        app->views.editor.loaded_bo_key.reset();
    }

    // A click on the item with that label, then one frame so that the probe shows its outcome.
    bool click(std::string_view label) {
        if (!ui.click_app(*app, label)) return false;
        frame();
        return true;
    }
    // The same for an item found by its name (after "##"), where labels repeat.
    bool click_named(std::string_view name) {
        return press(
            name, [&] { frame(); }, true);
    }
    // A click with `draw` as the frame (a window drawn on its own).
    bool click_raw(std::string_view label, const std::function<void()>& draw) {
        return press(
            label, [&] { ui.run_raw(draw); }, false);
    }
    // A click on an empty corner of the window closes an open menu.
    void close_popup() {
        ui.move_mouse(ImVec2(1270, 790));
        ui.io().MouseDown[0] = true;
        frame();
        ui.io().MouseDown[0] = false;
        frame();
    }
    void leave() { ASSERT_TRUE(click_named("editor_back")); }
    const ui::ProbeItem* named(std::string_view name) const { return ui.find_named(name); }
    std::string named_text(std::string_view name) const {
        const ui::ProbeItem* item = ui.find_named(name);
        return item ? item->label : std::string("<not drawn>");
    }

    template <class Frame>
    bool press(std::string_view key, Frame run, bool by_name) {
        const auto find = [&] { return by_name ? ui.find_named(key) : ui.find(key); };
        const ui::ProbeItem* item = find();
        if (item == nullptr) return false;
        ui.move_mouse(item->centre());
        run();
        if ((item = find()) == nullptr) return false;
        ui.move_mouse(item->centre());
        ui.io().MouseDown[0] = true;
        run();
        ui.io().MouseDown[0] = false;
        run();
        run();
        return true;
    }

    // Opens the task and waits until its first business object shows in the editor.
    bool open_and_load(std::source_location where = std::source_location::current()) {
        open_task();
        return frames_until([&] { return ui.find("A_HDR") != nullptr && !app->jobs.load_job; },
                            "the first business object in the editor", where);
    }

    // Frames until the read of the open task's files that the first of them starts has been
    // collected.
    bool frames_until_read(std::source_location where = std::source_location::current()) {
        frame();
        return frames_until([&] { return !app->jobs.task_open_job; }, "the task's files read", where);
    }
};

}  // namespace tolvane::testing
