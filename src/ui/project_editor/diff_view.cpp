/*
 * Draws the comparison between a task's source table and its mapped result as a scrolling,
 * colour-coded grid. show_diff_view fetches the task and the latest computed model, shows a notice
 * when there is nothing to compare, and otherwise draws the summary, the legend and the grid. The
 * grid works in absolute coordinates: a layout step finds the rows in view, those are painted, and
 * the header is painted over them. Counts and the list of rows that are not deleted are cached in
 * the app per model revision. Column drags are collected while drawing and stored on the task
 * afterwards.
 */
#include "ui/project_editor/diff_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/grid_actions.h"
#include "project/editor/diff_model.h"
#include "project/records/mapping_sets.h"
#include "ui/fonts.h"
#include "ui/project_editor/spreadsheet.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

using editor::DiffKind;
using editor::DiffModel;
using editor::DiffRow;

constexpr float kDiffTextSize = 10.0f;
constexpr float kDiffHeaderTextSize = 10.5f;

// The colours of one kind: row background and text of its status and changed cells.
struct KindLook {
    ImU32 bg;
    ImU32 text;
};

struct DiffColours {
    KindLook transco, manual, added, deleted;
    ImU32 neutral_bg, neutral_text, header_bg, lines, lines_soft, muted, accent, green, red, orange, yellow_text;

    const KindLook& of(DiffKind kind) const {
        // Deleted leaves the switch and shares the final return, so a value outside the listed
        // kinds also gets a look.
        switch (kind) {
            case DiffKind::Transco:
                return transco;
            case DiffKind::Manual:
                return manual;
            case DiffKind::Added:
                return added;
            case DiffKind::Deleted:
                break;
        }
        return deleted;
    }
};

// Multiplies all four channels, alpha included, so the result is both darker and more transparent:
// 200 at 0.55 becomes 110. The factor must not exceed 1, or a channel could overflow its byte.
ImU32 scaled(const Rgba& c, float k) {
    auto ch = [k](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * k)); };
    return IM_COL32(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

DiffColours colours_of(const ThemePalette& p) {
    DiffColours c;
    c.transco = {to_u32(p[30]), to_u32(p[31])};
    c.manual = {to_u32(p[32]), to_u32(p[33])};
    c.added = {to_u32(p[26]), to_u32(p[27])};
    c.deleted = {to_u32(p[28]), to_u32(p[29])};
    c.neutral_bg = to_u32(p.bg_surface());
    c.neutral_text = to_u32(p.text_primary());
    c.header_bg = to_u32(p.bg_subtle());
    c.lines = to_u32(p.border());
    c.lines_soft = scaled(p.border(), 0.55f);
    c.muted = to_u32(p.text_muted());
    c.accent = to_u32(p.accent());
    c.green = to_u32(p.status_success());
    c.red = to_u32(p.status_error());
    c.orange = to_u32(p.status_warning());
    // The same palette entry as the manual text, so the summary count matches the text of
    // hand-edited cells.
    c.yellow_text = to_u32(p[33]);
    return c;
}

constexpr DiffKind kKinds[] = {DiffKind::Transco, DiffKind::Manual, DiffKind::Added, DiffKind::Deleted};
// Paired by index with cache.counts, which is filled by the numeric value of DiffKind, so this
// order must follow the enum. The colour lists in the summary and the legend follow it too.
constexpr const char* kKindKeys[] = {"diff.transco", "diff.manual", "diff.added", "diff.deleted"};

// Fixed widths by digit count: 99 rows give 46, 100 give 56 and 1000 give 68. The overload that
// measures the labels uses this as its lower bound.
float status_column_width(std::size_t source_rows) {
    if (source_rows < 100) return 46.0f;
    if (source_rows < 1000) return 56.0f;
    return 68.0f;
}

// The counts and the non-deleted positions of the model, derived once per model.
const DiffViewCache& derived(App& app, const DiffModel& model) {
    DiffViewCache& cache = app.views.editor.diff_cache;
    // Both revision and row count must match for the cached lists to be reused. The returned
    // reference points into the app's state and its contents are replaced when another model comes
    // along.
    if (cache.model_revision == model.revision.value && cache.model_size == model.rows.size()) return cache;
    cache = DiffViewCache{};
    cache.model_revision = model.revision.value;
    cache.model_size = model.rows.size();
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        ++cache.counts[static_cast<std::size_t>(model.rows[i].kind)];
        // These are positions in model.rows, not row numbers of a table, so they mean something
        // only together with this model.
        if (model.rows[i].kind != DiffKind::Deleted) cache.without_deleted.push_back(i);
    }
    return cache;
}

void diff_summary_header(const App& app, const DiffModel& model, const DiffViewCache& cache, std::size_t set_count,
                         const DiffColours& c) {
    // One colour per kind, in the order of kKindKeys.
    const ImU32 colours[] = {c.green, c.yellow_text, c.accent, c.red};
    std::vector<std::string> parts;
    // SameLine goes only between items; without this flag the first count would be pulled up
    // beside whatever was drawn before the summary.
    bool first = true;
    for (std::size_t k = 0; k < 4; ++k) {
        if (cache.counts[k] == 0) continue;
        if (!first) ImGui::SameLine();
        first = false;
        const std::string text = fmt::format("{} {}", cache.counts[k], app.i18n.t(kKindKeys[k]));
        ImGui::PushStyleColor(ImGuiCol_Text, colours[k]);
        label_text(text);
        ImGui::PopStyleColor();
        parts.push_back(text);
    }
    if (!first) ImGui::SameLine();
    std::string tail;
    // Unmatched source rows alone are enough to take this branch, so the line can report a total
    // of zero changes instead of claiming that there are no differences.
    if (!model.rows.empty() || model.unmatched_source_count != 0) {
        // A set count of zero is shown as 1.
        tail = fmt::format("{} | {}", app.i18n.t_count("diff.total_changes", model.rows.size()),
                           app.i18n.t_count("diff.mapping_sets_n", std::max<std::size_t>(set_count, 1)));
        label_text(tail);
    } else {
        tail = app.i18n.t("diff.no_differences");
        ImGui::PushStyleColor(ImGuiCol_Text, c.green);
        label_text(tail);
        ImGui::PopStyleColor();
    }
    parts.push_back(tail);
    // The whole line, for tests that read it.
    probe_text("diff.summary", fmt::format("{}", fmt::join(parts, "  ")));
}

void diff_legend(const App& app, const DiffColours& c) {
    const ImU32 dots[] = {c.transco.text, c.manual.text, c.accent, c.deleted.text};
    // Gives the first SameLine of the loop an item to follow, so the legend starts on a line of
    // its own.
    ImGui::Dummy(ImVec2(4.0f, 0.0f));
    FontScope small(TextStyle::Small);
    for (std::size_t k = 0; k < 4; ++k) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, dots[k]);
        ImGui::TextUnformatted("\u25cf");
        ImGui::PopStyleColor();
        ImGui::SameLine(0.0f, 3.0f);
        label_text(app.i18n.t(kKindKeys[k]));
    }
}

// Tooltips keep the usual padding (the grid itself lays out without).
void diff_cell_tooltip(const std::string& text) {
    // BeginTooltip reads the padding as the window begins, so the style can be popped right after
    // it and does not leak into the contents.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::BeginTooltip();
    ImGui::PopStyleVar();
    {
        FontScope small(TextStyle::Small);
        label_text(text);
    }
    ImGui::EndTooltip();
}

// A short label painted whole, clipped to its cell (the status column is too narrow for the
// grid's character-count shortening, which would cut "#12 map").
void label_text(const ImRect& rect, std::string_view text, float size, ImU32 colour) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec4 clip(rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y);
    // Centred vertically and floored to a whole pixel: text of size 10 in a cell 20 high starts 5
    // below the top.
    const ImVec2 pos(rect.Min.x + 3.0f, std::floor(rect.Min.y + (rect.GetHeight() - size) * 0.5f));
    draw_text(draw, font(TextStyle::Body), size, pos, colour, text, 0.0f, &clip);
}

std::string_view cell_of(const RowView* row, std::size_t column) {
    // A missing row and a row too short for the column both read as empty text, so callers need
    // not tell them apart.
    return row != nullptr && column < row->size() ? (*row)[column] : std::string_view();
}

// The texts the cell tooltips are made of, looked up once per frame.
struct DiffTexts {
    std::string before, after, mapped, deleted, tip_deleted_mapped, tip_deleted_edited, tip_new, tip_manual_edit,
        status_col;
    std::string colon;                  // ": ", or " : " in French
    std::array<std::string, 4> status;  // the status cell's label per kind ("#{} map")
};

// Borrowed pointers for one frame. Apart from `shown`, each must be set before the grid is drawn,
// since the drawing code dereferences them without a check.
struct GridInput {
    const DiffModel* model = nullptr;
    const std::vector<std::size_t>* shown = nullptr;  // positions into model->rows; null: every row
    std::size_t shown_count = 0;
    const CsvRows* source = nullptr;
    const CsvRows* working = nullptr;
    const std::vector<std::string>* headers = nullptr;
    const std::vector<float>* widths = nullptr;
    std::size_t columns = 1;
    float status_width = 46.0f;
};

// The rows in view, then the header band over them; resize drags go to `width_changes`.
// ---- Layout ----------------------------------------------------------------------------------

// Where the diff grid's columns and rows lie, and which rows are in view.
struct DiffLayout {
    ImVec2 origin;
    ImRect view;
    float content_w = 0, content_h = 0;
    std::size_t first = 0, end = 0;  // rows in view
};

float diff_column_width(const GridInput& in, std::size_t col) {
    // Columns past the end of the width list share one default width, so the header, the cells and
    // the total width agree on it.
    return col < in.widths->size() ? (*in.widths)[col] : kGridCellWidthBeyondList;
}

DiffLayout diff_layout(const GridInput& in) {
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    DiffLayout l;
    // The start position moves with scrolling, so its distance to the top of the view is the
    // amount scrolled.
    l.origin = win->DC.CursorStartPos;
    l.view = win->InnerClipRect;
    l.content_w = in.status_width;
    for (std::size_t col = 0; col < in.columns; ++col) l.content_w += diff_column_width(in, col);
    l.content_h = kGridHeaderHeight + kGridRowHeight * static_cast<float>(in.shown_count);
    const float top = l.view.Min.y - l.origin.y;
    // If the header were 24 high and rows 20, a scroll of 100 in a view 200 high would give rows 3
    // up to but not including 14. The lower bound of zero comes before the cast because converting
    // a negative float to an unsigned type is undefined.
    l.first = static_cast<std::size_t>(std::max(0.0f, std::floor((top - kGridHeaderHeight) / kGridRowHeight)));
    l.end = std::min(in.shown_count,
                     static_cast<std::size_t>(
                         std::max(0.0f, std::ceil((top + l.view.GetHeight() - kGridHeaderHeight) / kGridRowHeight))));
    return l;
}

// ---- What a cell shows ---------------------------------------------------------------------------

struct CellLook {
    ImU32 bg, text;
    std::string tip;  // empty: the value itself when long
};

// The colours and hover text of one cell from its mapped, source and working values and the
// rules that changed it.
CellLook diff_cell_look(const DiffRow& r, const KindLook& look, std::string_view m, std::string_view s,
                        std::string_view wk, const std::string& trace, const DiffTexts& t, const DiffColours& c) {
    // Starts from the look of the row's kind; added and deleted rows keep it for all their cells.
    CellLook out{look.bg, look.text, {}};
    switch (r.kind) {
        case DiffKind::Added:
            out.tip = fmt::format("{}{}{}", t.tip_new, t.colon, m);
            break;
        case DiffKind::Deleted:
            // A rule that changed the cell takes precedence over a manual edit in the hover text;
            // only without a trace are source and working values compared.
            if (!trace.empty()) {
                out.tip = fmt::format("{}\n{}{}{}\n{}\n{}{}{}", t.tip_deleted_mapped, t.before, t.colon, s, trace,
                                      t.mapped, t.colon, m);
            } else if (!s.empty() && wk != s) {
                out.tip =
                    fmt::format("{}\n{}{}{}\n{}{}{}", t.tip_deleted_edited, t.before, t.colon, s, t.after, t.colon, wk);
            } else {
                // Also reached when the source value is empty, which includes deleted rows that
                // have no source row.
                out.tip = fmt::format("{}{}{}", t.deleted, t.colon, m);
            }
            break;
        case DiffKind::Transco:
        case DiffKind::Manual:
            // In a changed row each cell is judged by itself, so a row of kind Manual can still
            // hold a cell in the rule colours. With no trace, a source of A and a working value of
            // A stay neutral, while A and B count as a manual edit.
            if (!trace.empty()) {
                out.bg = c.transco.bg, out.text = c.transco.text;
                out.tip = fmt::format("{}\n{}{}{}", trace, t.before, t.colon, s);
            } else if (wk == s) {
                // The hover text stays empty here, which makes draw_diff_row fall back to the
                // value itself when it is long.
                out.bg = c.neutral_bg, out.text = c.neutral_text;
            } else {
                out.bg = c.manual.bg, out.text = c.manual.text;
                out.tip =
                    fmt::format("{}\n{}{}{}\n{}{}{}", t.tip_manual_edit, t.before, t.colon, s, t.after, t.colon, wk);
            }
            break;
    }
    return out;
}

// "#12 map": the row's number in its table and what happened to it.
std::string diff_row_status(const DiffRow& r, const DiffTexts& t) {
    // Indexes count from zero and labels from one, so source index 11 shows as 12. Rows without a
    // source counterpart are numbered by their place in the working table instead.
    std::size_t number = r.source_index + 1;
    if (r.kind == DiffKind::Added || (r.kind == DiffKind::Deleted && !r.has_source)) number = r.working_index + 1;
    return replace_placeholders(t.status[static_cast<std::size_t>(r.kind)], std::to_string(number));
}

// Wide enough for the status labels, in the user's language, of the largest row number.
float status_column_width(const DiffTexts& t, std::size_t rows) {
    float width = status_column_width(rows);
    // The largest number stands for all rows, and at least 1 is measured so that empty tables
    // still get a sensible width.
    const std::string number = std::to_string(std::max<std::size_t>(rows, 1));
    for (const std::string& label : t.status) {
        const std::string shown = replace_placeholders(label, number);
        const float text = font(TextStyle::Body)->CalcTextSizeA(kDiffTextSize, FLT_MAX, 0.0f, shown.c_str()).x;
        // The extra 8 covers the 3 of left inset used when drawing plus some room at the right. A
        // label measuring 52.3 needs 61, which wins over the fixed 56 for 250 rows.
        width = std::max(width, std::ceil(text + 8.0f));
    }
    return width;
}

// ---- Drawing ---------------------------------------------------------------------------------

// Row i of the shown rows: its status cell and the cells in view, with their hover texts.
void draw_diff_row(const GridInput& in, const DiffLayout& l, std::size_t i, bool hoverable, const DiffTexts& t,
                   const DiffColours& c, std::string& scratch) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool recording = probe_recording();
    // i counts shown rows and the list turns it into a model position: with {0, 2, 5} shown, i = 1
    // draws model row 2. The vertical place uses i itself, so hidden rows leave no gap.
    const DiffRow& r = in.model->rows[in.shown ? (*in.shown)[i] : i];
    const float y = l.origin.y + kGridHeaderHeight + kGridRowHeight * static_cast<float>(i);
    const ImRect row_rect(ImVec2(l.origin.x, y), ImVec2(l.origin.x + l.content_w, y + kGridRowHeight));
    // Opens the row's scope, which grid_row_end closes at the bottom; an early return between the
    // two would leave it open.
    grid_row_ui(row_rect, "gridrow", i);
    const KindLook& look = c.of(r.kind);
    // The whole row gets the colour of its kind, and below only cells with a different background
    // are filled again.
    draw->AddRectFilled(row_rect.Min, row_rect.Max, look.bg);

    // The mapped index must lie inside mapped_rows, as it is used without a range check.
    const RowView& mapped = in.model->mapped_rows[r.mapped_index];
    const RowView* source =
        r.has_source && r.source_index < in.source->size() ? &(*in.source)[r.source_index] : nullptr;
    // The model may be a step behind the task's current tables, so a row it refers to can be gone;
    // the cells then read as empty.
    const RowView* working = r.working_index < in.working->size() ? &(*in.working)[r.working_index] : nullptr;

    const std::string status = diff_row_status(r, t);
    const ImRect status_cell(row_rect.Min, ImVec2(row_rect.Min.x + in.status_width, row_rect.Max.y));
    label_text(status_cell, status, kDiffTextSize, look.text);
    if (recording) probe_rect(fmt::format("diff.row {}", i), status, status_cell.Min, status_cell.Max);

    float x = status_cell.Max.x;
    for (std::size_t col = 0; col < in.columns; ++col) {
        const float w = diff_column_width(in, col);
        const ImRect cell(ImVec2(x, y), ImVec2(x + w, y + kGridRowHeight));
        // Advanced before the visibility test, because skipped columns still take up their width.
        x += w;
        if (cell.Max.x < l.view.Min.x || cell.Min.x > l.view.Max.x) continue;
        const std::string_view m = cell_of(&mapped, col);
        std::string trace;
        // The trace may have fewer rows or columns than the table; a cell beyond it counts as
        // untouched by rules. Several rules on one cell are joined with commas.
        if (r.mapped_index < in.model->rule_trace.size()) {
            const auto lines = in.model->rule_trace[r.mapped_index];
            if (col < lines.size()) trace = fmt::format("{}", fmt::join(lines[col], ", "));
        }
        const CellLook shown = diff_cell_look(r, look, m, cell_of(source, col), cell_of(working, col), trace, t, c);
        if (shown.bg != look.bg) draw->AddRectFilled(cell.Min, cell.Max, shown.bg);
        grid_cell_text(cell, m, kDiffTextSize, shown.text, r.kind == DiffKind::Deleted, scratch);
        draw->AddLine(ImVec2(cell.Max.x - 0.5f, cell.Min.y), ImVec2(cell.Max.x - 0.5f, cell.Max.y), c.lines_soft);
        if (recording) probe_rect(fmt::format("diff.cell {} {}", i, col), m, cell.Min, cell.Max);
        // No hover text while the left button is down, so it does not get in the way of a drag.
        if (hoverable && cell.Contains(mouse) && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            if (!shown.tip.empty()) {
                diff_cell_tooltip(shown.tip);
            } else if (m.size() > 20 || m.find('\n') != std::string_view::npos) {
                diff_cell_tooltip(std::string(m));
            }
        }
    }
    grid_row_end();
}

// The header band, which stays at the top while the rows scroll under it; its resize handles
// record width changes.
void draw_diff_header(const GridInput& in, const DiffLayout& l, bool hoverable, const DiffTexts& t,
                      const DiffColours& c, std::string& scratch,
                      std::vector<std::pair<std::size_t, float>>& width_changes) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Scrolled down, the content starts above the view and the view's top wins, which pins the
    // band there. Unscrolled, the band sits at the top of the content.
    const float header_y = std::max(l.origin.y, l.view.Min.y);
    const ImRect band(ImVec2(l.origin.x, header_y), ImVec2(l.origin.x + l.content_w, header_y + kGridHeaderHeight));
    draw->AddRectFilled(band.Min, band.Max, c.header_bg);
    draw->AddLine(ImVec2(band.Min.x, band.Max.y - 0.5f), ImVec2(band.Max.x, band.Max.y - 0.5f), c.lines);
    grid_row_ui(band, "gridhdr", 0);
    const ImRect status_head(band.Min, ImVec2(band.Min.x + in.status_width, band.Max.y));
    label_text(status_head, t.status_col, kDiffTextSize, c.muted);
    float x = status_head.Max.x;
    for (std::size_t col = 0; col < in.columns; ++col) {
        const float w = diff_column_width(in, col);
        const ImRect cell(ImVec2(x, band.Min.y), ImVec2(x + w, band.Max.y));
        x += w;
        if (cell.Max.x < l.view.Min.x || cell.Min.x > l.view.Max.x) continue;
        const std::string_view name =
            col < in.headers->size() ? std::string_view((*in.headers)[col]) : std::string_view();
        grid_cell_text(cell, name, kDiffHeaderTextSize, c.neutral_text, false, scratch);
        draw->AddLine(ImVec2(cell.Max.x - 0.5f, cell.Min.y), ImVec2(cell.Max.x - 0.5f, cell.Max.y), c.lines);
        // An active item, such as a resize handle being dragged, suppresses the tooltip.
        if (hoverable && cell.Contains(mouse) && !ImGui::IsAnyItemActive()) {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
            ImGui::BeginTooltip();
            ImGui::PopStyleVar();
            // Qualified because the rectangle overload of label_text in the unnamed namespace
            // hides the one from ui.
            ui::label_text(name);
            ImGui::EndTooltip();
        }
        // The new width is only recorded here; this frame goes on with the old widths, so header
        // and rows stay aligned.
        grid_column_resize(cell, col, w, width_changes);
    }
    grid_row_end();
}

// The rows in view, then the header over them; column resizes are recorded in `width_changes`.
void diff_grid_body(const GridInput& in, const DiffTexts& t, const DiffColours& c,
                    std::vector<std::pair<std::size_t, float>>& width_changes) {
    // Computed once and shared by rows and header, so both use the same origin and column range.
    const DiffLayout l = diff_layout(in);
    const bool hoverable = ImGui::IsWindowHovered() && l.view.Contains(ImGui::GetIO().MousePos);
    std::string scratch;
    // Runs zero times when the scroll position lies past the last row, since first may then exceed
    // end.
    for (std::size_t i = l.first; i < l.end; ++i) draw_diff_row(in, l, i, hoverable, t, c, scratch);
    // Painted after the rows so that it covers those sliding under it.
    draw_diff_header(in, l, hoverable, t, c, scratch, width_changes);
    ImGui::SetCursorPos(ImVec2(0, 0));
    // Only rows in view were submitted, so this empty item of the full content size is what gives
    // the child window its scroll range.
    ImGui::Dummy(ImVec2(l.content_w, l.content_h));
}

}  // namespace

// Draws the whole view for one task each frame. The steps narrow down in order: task found, tables
// present, model computed, rows left to show; each failed step but the first leaves a notice and
// ends the frame's work. From the model on, the lists handed to the grid are locals that must live
// until the child window is done.
void show_diff_view(App& app, std::uint32_t project_id, const std::string& task_code) {
    const DiffColours c = colours_of(app.palette);
    Project* project = nullptr;
    TaskState* task = app::find_grid_task(app, project_id, task_code, &project);
    if (task == nullptr) return;

    const bool loading = task->load_status.kind == LoadStatus::Kind::Loading;
    // Shared by the early exits, so that a table still loading is reported as such and not as
    // missing.
    const auto no_data = [&] {
        if (loading) {
            coloured_text(c.orange, app.i18n.t("editor.loading_data"), "diff.notice");
        } else {
            coloured_text(c.muted, app.i18n.t("diff.no_data_to_compare"), "diff.notice");
        }
    };
    if (!task->csv_rows || task->csv_rows->empty()) return no_data();
    // Without source rows only a setup document goes on, with a hint above the grid; other tasks
    // stop here.
    if (!task->csv_rows_raw || task->csv_rows_raw->empty()) {
        if (!task->is_setup_doc) return no_data();
        ImGui::PushTextWrapPos(0.0f);
        coloured_text(c.orange, app.i18n.t("diff.setup_doc_inject_hint"), "diff.setup_doc_hint");
        ImGui::PopTextWrapPos();
        space(2.0f);
    }

    const std::vector<MappingSet> sets = enabled_mapping_sets(*project, *task, app.views.editor.selected_bo);
    bool computing = false;
    // The result may belong to an earlier request; `computing` tells whether a newer one is under
    // way, and the summary then gets a note beside it.
    const GridDiffResult* result = app::grid_diff_result(app, *project, *task, sets, &computing);
    // Only a model of this table is shown, a step behind while the newer one is computed.
    if (result == nullptr || result->key.project_id != project_id || result->key.task_code != task_code ||
        result->key.loaded_bo != app.views.editor.loaded_bo_key) {
        coloured_text(c.muted, app.i18n.t("editor.computing"), "diff.notice");
        return;
    }
    const DiffModel& model = result->model;
    const DiffViewCache& cache = derived(app, model);
    // Filled by position, so the order here must follow the fields of DiffTexts; the four status
    // labels at the end are looked up by the numeric value of the kind.
    const DiffTexts texts{app.i18n.t("diff.before"),
                          app.i18n.t("diff.after"),
                          app.i18n.t("diff.mapped"),
                          app.i18n.t("diff.deleted"),
                          app.i18n.t("diff.tip_deleted_mapped"),
                          app.i18n.t("diff.tip_deleted_edited"),
                          app.i18n.t("diff.tip_new"),
                          app.i18n.t("editor.tip_manual_edit"),
                          app.i18n.t("diff.status_col"),
                          app.i18n.labelled("", ""),
                          {app.i18n.t("diff.status_transco"), app.i18n.t("diff.status_manual"),
                           app.i18n.t("diff.status_added"), app.i18n.t("diff.status_deleted")}};

    // Counts the sets the shown model was computed with, which can differ from the ones enabled
    // now.
    diff_summary_header(app, model, cache, result->sets.size(), c);
    if (computing) {
        ImGui::SameLine();
        coloured_text(c.muted, "\u00b7 " + app.i18n.t("editor.computing"), "diff.computing");
    }
    space(4.0f);
    const std::size_t deleted = cache.counts[static_cast<std::size_t>(DiffKind::Deleted)];
    // The box appears only when there are deleted rows. It is drawn before the check for an empty
    // grid, so a table whose only changes are hidden deletions can still be opened up.
    if (deleted > 0)
        checkbox((app.i18n.t_count("diff.show_deleted", deleted) + "##diff_show_deleted").c_str(),
                 &app.views.editor.diff_show_deleted);
    space(4.0f);

    GridInput in;
    in.model = &model;
    // A null list means every row of the model, deleted ones included.
    in.shown = app.views.editor.diff_show_deleted ? nullptr : &cache.without_deleted;
    in.shown_count = in.shown ? in.shown->size() : model.rows.size();
    if (in.shown_count == 0) {
        coloured_text(c.muted, app.i18n.t("diff.all_rows_match"), "diff.notice");
        return;
    }
    diff_legend(app, c);
    space(4.0f);

    static const CsvRows kNoRows;
    const std::vector<std::string> headers = task_column_headers(*task);
    // Starts from the widths stored on the task, together with the headers and the mapped rows.
    const std::vector<float> widths = auto_column_widths(task->column_widths, headers, model.mapped_rows);
    in.source = task->csv_rows_raw ? &*task->csv_rows_raw : &kNoRows;
    in.working = &*task->csv_rows;
    in.headers = &headers;
    in.widths = &widths;
    // At least one column, so the grid keeps a cell area beside the status column even without
    // headers.
    in.columns = std::max<std::size_t>(headers.size(), 1);
    // Row numbers may come from either table, so the longer one decides the width.
    in.status_width = status_column_width(texts, std::max(in.source->size(), in.working->size()));

    std::vector<std::pair<std::size_t, float>> width_changes;
    // Zero padding and spacing keep the cells flush with the child's edges and the content size
    // exact, since the layout adds up only row heights and column widths.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, c.neutral_bg);
    if (ImGui::BeginChild("csv_diff_grid", ImGui::GetContentRegionAvail(), false, ImGuiWindowFlags_HorizontalScrollbar))
        diff_grid_body(in, texts, c, width_changes);
    // EndChild is due whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);

    if (!width_changes.empty()) {
        // The task is looked up afresh before it is changed; if it cannot be found, the new widths
        // are dropped.
        TaskState* again = app::find_grid_task(app, project_id, task_code);
        if (again == nullptr) return;
        // Begins with the widths on display, so one drag stores all columns and not just the moved
        // one.
        std::vector<float> stored = widths;
        // Padded to the column count, so that dragging a column beyond the list is kept too.
        stored.resize(in.columns, kGridCellWidthBeyondList);
        // Changes apply in the order they were recorded, so the last one for a column wins;
        // columns out of range are ignored.
        for (const auto& [col, w] : width_changes)
            if (col < stored.size()) stored[col] = w;
        again->column_widths = std::move(stored);
        app.settings_dirty = true;
    }
}

}  // namespace tolvane::ui
