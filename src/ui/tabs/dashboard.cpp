/*
 * Draws the dashboard of the open project from top to bottom: title, action buttons, progress bars
 * of running jobs, the grid of figures, the exports button, and the connections and dates. Drawing
 * and acting are kept apart: a click only pushes a request holding the project's id and, where
 * needed, a small copied value. That keeps the project reference and the figures usable until the
 * end of the frame. The tiles are measured first and drawn second, so that they share one size.
 */
#include "ui/tabs/project_views.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app/projects/dashboard_actions.h"
#include "app/discovery/launch_discovery.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

using app::TileFilter;

// Text sizes before `text_scale()` is applied. Measuring in `tile_size` and drawing in `stat_tile`
// both use these constants, so a change here keeps the two in step.
constexpr float kValueSize = 22.0f;
constexpr float kCaptionSize = 11.0f;
constexpr float kCaptionGap = 2.0f;
const ImVec2 kTilePadding(16.0f, 12.0f);
constexpr float kTileMinWidth = 120.0f;
constexpr float kColumnSpacing = 40.0f;
constexpr float kRowSpacing = 12.0f;

// A filled action button with its tooltip; true when clicked.
bool action_button(const std::string& label, ImU32 text, ImU32 fill, ImVec2 size, const std::string& hint) {
    // The button grows when a translation is longer than its fixed width.
    const float needed = button_width(label);
    bool clicked = colored_button(label.c_str(), text, fill, ImVec2(std::max(size.x, needed), size.y));
    tooltip(hint);
    return clicked;
}

void dashboard_actions(App& app, std::uint32_t project_id) {
    const ImU32 on_accent = to_u32(app.palette.text_on_accent());
    // Only the horizontal gap is fixed at 8; the vertical one is passed through, because the style
    // variable can only be pushed as a pair.
    const ImVec2 spacing(8.0f, ImGui::GetStyle().ItemSpacing.y);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);
    if (action_button("\u2193  " + app.i18n.t("dashboard.download_offerings") + "##download_offerings", on_accent,
                      to_u32(app.palette.accent()), ImVec2(140, 28), app.i18n.t("dashboard.download_offerings_hint"))) {
        app.views.requests.push([project_id](App& a) { app::download_project_offerings(a, project_id); });
    }
    ImGui::SameLine();
    if (action_button("\u2191  " + app.i18n.t("dashboard.upload_to_dest") + "##upload_to_dest", on_accent,
                      to_u32(app.palette.status_success()), ImVec2(140, 28),
                      app.i18n.t("dashboard.upload_to_dest_hint"))) {
        app.views.requests.push([project_id](App& a) { app::upload_project_to_destination(a, project_id); });
    }
    ImGui::SameLine();
    if (action_button("\u27F3  " + app.i18n.t("dashboard.load_tasks_per_task") + "##load_tasks", on_accent,
                      to_u32(app.palette.accent()), ImVec2(170, 28),
                      app.i18n.t("dashboard.load_tasks_per_task_hint"))) {
        app.views.requests.push([project_id](App& a) { app::load_project_tasks(a, project_id); });
    }
    ImGui::PopStyleVar();
}

// A job's progress bar and, when the job can be stopped, its Cancel button.
void progress_row(App& app, std::uint32_t project_id, const app::ProgressRow& row) {
    const tasks::JobProgress::Snapshot& progress = row.progress;
    const std::string text = app::progress_text(app.i18n, row);
    // Bar and button of one height, the button's text centred in its 22 points.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 2.0f));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_u32(app.palette.accent()));
    // Room for the 90 wide Cancel button and the gap before it: with the interface's spacing of 8
    // that is 98 of the 100. In a row 600 wide the bar gets 500, or all 600 when the job can't be
    // stopped.
    const float room = row.stoppable ? 100.0f : 0.0f;
    ImGui::ProgressBar(app::progress_fraction(progress), ImVec2(ImGui::GetContentRegionAvail().x - room, 22.0f),
                       text.c_str());
    ImGui::PopStyleColor();
    if (row.stoppable) {
        ImGui::SameLine();
        // Each kind has its own id suffix, so the Cancel buttons of a data load and a download
        // stay separate when both rows are on screen.
        const char* name = row.kind == app::ProgressKind::DataLoad ? "##cancel_data_load" : "##cancel_download";
        if (colored_button((app.i18n.t("connection.cancel") + name).c_str(), to_u32(app.palette.text_on_accent()),
                           to_u32(app.palette.status_error()), ImVec2(90, 22))) {
            // `kind` is copied into the request, since `row` is a reference that need not outlive
            // this draw.
            app.views.requests.push(
                [project_id, kind = row.kind](App& a) { app::cancel_progress_row(a, project_id, kind); });
        }
    }
    ImGui::PopStyleVar();
}

// What one tile shows. `colour` points into the palette, so a Tile must not be kept beyond the
// draw; `caption_key` is a translation key, looked up once for measuring and again for drawing.
struct Tile {
    const Rgba* colour;
    const char* caption_key;
    std::size_t value;
    std::optional<TileFilter> filter;  // none: not clickable
};

// The outer size of a tile for these texts, on one line each without wrapping. The width is the
// widest of 120, value and caption, plus 16 on either side: texts of 40 and 150 give 182, while
// two short ones give 152. The height stacks value, gap and caption between paddings of 12.
ImVec2 tile_size(const std::string& value, const std::string& caption) {
    const ImVec2 v = font(TextStyle::Heading)->CalcTextSizeA(kValueSize * text_scale(), FLT_MAX, 0.0f, value.c_str());
    const ImVec2 c = font(TextStyle::Small)->CalcTextSizeA(kCaptionSize * text_scale(), FLT_MAX, 0.0f, caption.c_str());
    const float inner = std::max({kTileMinWidth, v.x, c.x});
    return ImVec2(inner + 2 * kTilePadding.x, v.y + kCaptionGap + c.y + 2 * kTilePadding.y);
}

// One framed tile of `size`; true when a clickable tile was clicked.
bool stat_tile(App& app, ImVec2 size, const Rgba& colour, const std::string& caption, const std::string& value,
               bool clickable, const std::string& hint) {
    // Read before the button or dummy is submitted, because either one moves the cursor on and the
    // painting below needs the tile's own corner.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    bool clicked = false;
    if (clickable) {
        // The button reserves the space and takes the click, while the look is painted over it
        // afterwards. Its id comes from the caption, so the captions of clickable tiles must
        // differ from each other.
        clicked = invisible_button(("##tile_" + caption).c_str(), size, caption);
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            tooltip_text(hint);
        }
    } else {
        // Takes up the same space as the button would, so the grid stays aligned while the tile
        // can't be clicked.
        ImGui::Dummy(size);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    draw->AddRectFilled(min, max, to_u32(app.palette.bg_surface()), 8.0f);
    draw->AddRect(min, max, to_u32(app.palette.border()), 8.0f, 0, 1.0f);
    const ImVec2 value_pos(min.x + kTilePadding.x, min.y + kTilePadding.y);
    const float value_size = kValueSize * text_scale();
    draw_text(draw, font(TextStyle::Heading), value_size, value_pos, to_u32(colour), value);
    // At a text scale of 1 the caption starts 36 below the tile's top: 12 of padding, 22 for the
    // value and a gap of 2.
    const ImVec2 caption_pos(value_pos.x, value_pos.y + value_size + kCaptionGap);
    draw_text(draw, font(TextStyle::Small), kCaptionSize * text_scale(), caption_pos,
              to_u32(app.palette.text_secondary()), caption);
    return clicked;
}

// The grid of tiles, three to a row, all of one size; the filter of the tile clicked, if any.
std::optional<TileFilter> dashboard_tiles(App& app, const app::DashboardFigures& f) {
    const ThemePalette& p = app.palette;
    // A tile with `std::nullopt` is for display only. `TileFilter::None` is a real value, so the
    // total tasks tile can be clicked too.
    std::vector<Tile> tiles = {
        {&p.accent(), "dashboard.offerings", f.offerings, std::nullopt},
        {&p.accent(), "dashboard.functional_areas", f.functional_areas, std::nullopt},
        {&p.text_primary(), "dashboard.total_tasks", f.total_tasks, TileFilter::None},
        {&p.status_success(), "dashboard.downloaded", f.downloaded, TileFilter::OnlyWithData},
        {&p.status_success(), "dashboard.mapped", f.mapped, TileFilter::OnlyMapped},
        {&p.status_success(), "dashboard.uploaded", f.uploaded, std::nullopt},
        {&p.text_muted(), "dashboard.hidden", f.hidden, TileFilter::ShowHidden},
    };
    // The errors and unconfirmed tiles come last and only when they count something, so the seven
    // fixed tiles keep their places. Seven tiles make rows of 3, 3 and 1; with both extras the
    // grid is a full 3 by 3.
    if (f.errors > 0) tiles.push_back({&p.status_error(), "project.errors", f.errors, std::nullopt});
    if (f.unconfirmed > 0)
        tiles.push_back({&p.status_warning(), "dashboard.may_be_running", f.unconfirmed, std::nullopt});

    ImVec2 size(0, 0);
    for (const Tile& t : tiles) {
        const ImVec2 s = tile_size(std::to_string(t.value), app.i18n.t(t.caption_key));
        // Width and height are maximised separately, so the shared size may combine the width of
        // one tile with the height of another.
        size = ImVec2(std::max(size.x, s.x), std::max(size.y, s.y));
    }
    const std::string hint = app.i18n.t("dashboard.tile_hint");
    std::optional<TileFilter> clicked;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kColumnSpacing, kRowSpacing));
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // Tiles 0, 3 and 6 begin a new row; the others continue the current one.
        if (i % 3 != 0) ImGui::SameLine();
        const Tile& t = tiles[i];
        if (stat_tile(app, size, *t.colour, app.i18n.t(t.caption_key), std::to_string(t.value), t.filter.has_value(),
                      hint)) {
            clicked = t.filter;
        }
    }
    ImGui::PopStyleVar();
    return clicked;
}

void exports_folder_button(App& app, std::uint32_t project_id) {
    // The visible text and the hidden id go together into `button_width` and the button. The width
    // is at least 200 and grows with a longer translation.
    const std::string label =
        std::string(icon::kFolderOpen) + " " + app.i18n.t("dashboard.open_exports_folder") + "##open_exports_folder";
    const float needed = button_width(label);
    // The fill is fully transparent, so the pushed border is what outlines the button. Both pushes
    // are undone below whether or not it was clicked.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, to_u32(app.palette.border()));
    if (colored_button(label.c_str(), to_u32(app.palette.accent()), IM_COL32(0, 0, 0, 0),
                       ImVec2(std::max(200.0f, needed), 24.0f))) {
        app.views.requests.push([project_id](App& a) { app::open_project_exports_folder(a, project_id); });
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

}  // namespace

void show_project_dashboard(App& app) {
    // Both checks are needed: a project may be marked open while its id no longer names one.
    if (!app.views.open_project) return;
    const std::uint32_t id = *app.views.open_project;
    const Project* project = app.find_project(id);
    if (project == nullptr) return;
    // Worked out once, before anything is drawn, and then handed to the tiles, so measuring and
    // drawing use the same numbers.
    const app::DashboardFigures figures = app::dashboard_figures_for_frame(app, *project);

    {
        FontScope heading(TextStyle::Heading);
        coloured_text(to_u32(app.palette.text_primary()), app.i18n.t_arg("project.dashboard_title", project->name));
    }
    space(8);
    dashboard_actions(app, id);
    space(8);
    // The buttons act after the draw: the project found above stays valid while it is drawn.

    // Snapshots taken under each record's lock, so a row never shows a half-written record.
    for (const app::ProgressRow& row : app::project_progress_rows(app, id)) {
        space(6);
        progress_row(app, id, row);
        space(4);
    }
    space(12);
    ImGui::Separator();

    // The test asks whether a tile was clicked, not which filter it carries, so a click on total
    // tasks also queues a request, with `TileFilter::None`. The value is copied out because
    // `filter` ends with this block.
    if (auto filter = dashboard_tiles(app, figures)) {
        app.views.requests.push([id, chosen = *filter](App& a) { app::apply_tile_filter(a, id, chosen); });
    }

    if (project->export_folder) {
        space(12);
        exports_folder_button(app, id);
    }
    space(16);
    ImGui::Separator();

    label_text(
        fmt::format("{}: {}", app.i18n.t("project.source"), app::connection_name(app, project->source_connection_id)));
    label_text(fmt::format("{}: {}", app.i18n.t("project.destination"),
                           app::connection_name(app, project->dest_connection_id)));
    space(8);
    {
        FontScope small(TextStyle::Small);
        coloured_text(to_u32(app.palette.text_muted()),
                      fmt::format("{}: {}  |  {}: {}", app.i18n.t("dashboard.created"), project->created_at,
                                  app.i18n.t("project.updated"), project->updated_at));
    }
}

}  // namespace tolvane::ui
