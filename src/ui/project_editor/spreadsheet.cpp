/*
 * Draws a task's table as an editable grid and applies what the user does to it. Each frame,
 * show_spreadsheet reads the keys, moves the cursor, picks the rows the filter leaves and computes
 * a layout. The drawing functions then lay out the part in view and note clicks, ticks and drags
 * in a GridActions, which apply_grid_actions carries out afterwards; typed text is the exception
 * and goes into the table while drawing. Rows have two numberings: cursor, selection and edits use
 * working rows, while geometry uses display positions, and Shown converts between them. Cursor,
 * selection, drag and open cell persist between frames in GridState.
 */
#include "ui/project_editor/spreadsheet.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/editor/grid_actions.h"
#include "project/editor/clipboard_tsv.h"
#include "project/editor/column_filter.h"
#include "project/editor/row_ops.h"
#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {

// The threshold is where the labels gain a fourth digit: 999 rows end at "#999" and get 38 pixels,
// 1000 rows end at "#1000" and get 50. The grid passes the full row count, so filtering does not
// shift the columns.
float grid_row_number_width(std::size_t row_count) { return row_count < 1000 ? 38.0f : 50.0f; }

// Opens two ID levels and a group, which grid_row_end must close in the same window. Just the top
// left corner of rect is used; items placed in the row need positions of their own.
void grid_row_ui(const ImRect& rect, const char* id, std::size_t index) {
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::PushID(id);
    ImGui::PushID(static_cast<int>(index));
    ImGui::BeginGroup();
}

// Undoes grid_row_ui in reverse: the group first, then one PopID for each of its two PushID calls.
void grid_row_end() {
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::PopID();
}

// Returns the text as drawn, which shown_cell_text may have changed to suit the cell's width. The
// result is also empty when the cell lies outside the clip rectangle, so an empty return does not
// mean an empty cell. The view may point into text or scratch, so both must outlive its use.
std::string_view grid_cell_text(const ImRect& rect, std::string_view text, float size, ImU32 colour, bool strike,
                                std::string& scratch) {
    if (text.empty()) return {};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImRect clip(draw->GetClipRectMin(), draw->GetClipRectMax());
    if (!clip.Overlaps(rect)) return {};
    // Narrows the clip to the part of the cell that is in view, so long text stops at the cell's
    // edge instead of running into its neighbour.
    clip.ClipWithFull(rect);
    const std::string_view shown = editor::shown_cell_text(text, rect.GetWidth(), scratch);
    ImFont* f = font(TextStyle::Body);
    // Centred vertically and rounded down to a whole pixel: a cell 22 high at y = 100 with text of
    // size 13 gives 100 + 4.5, drawn at 104.
    const ImVec2 pos(rect.Min.x + 4.0f, std::floor(rect.Min.y + (rect.GetHeight() - size) * 0.5f));
    const ImVec4 clip4(clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y);
    draw_text(draw, f, size, pos, colour, shown, 0.0f, &clip4);
    if (strike) {
        const float width = f->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x;
        const float y = std::floor(rect.GetCenter().y) + 0.5f;
        // The clip given to draw_text does not apply to AddLine, so the line needs its own. It
        // need not be intersected with the current clip, because clip already lies inside it.
        draw->PushClipRect(clip.Min, clip.Max, false);
        draw->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + width, y), colour, 1.0f);
        draw->PopClipRect();
    }
    return shown;
}

// Places an invisible handle six pixels wide across the right edge of the header cell, three to
// each side, and appends a new width while it is dragged. Nothing is resized here; the caller must
// store the width before the next frame.
void grid_column_resize(const ImRect& header_cell, std::size_t column, float width,
                        std::vector<std::pair<std::size_t, float>>& width_changes) {
    const float x = header_cell.Max.x;
    ImGui::SetCursorScreenPos(ImVec2(x - 3.0f, header_cell.Min.y));
    ImGui::PushID("colresize");
    ImGui::PushID(static_cast<int>(column));
    ImGui::InvisibleButton("##handle", ImVec2(6.0f, std::max(1.0f, header_cell.GetHeight())));
    probe_last_item(fmt::format("colresize {}", column), fmt::format("colresize {}", column));
    const bool active = ImGui::IsItemActive();
    if (ImGui::IsItemHovered() || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (active) {
        const float dx = ImGui::GetIO().MouseDelta.x;
        if (dx != 0.0f) {
            // Adds this frame's mouse movement to the width passed in, so a drag builds up through
            // the stored width: 120 with dx = 5 asks for 125, and the next frame starts from
            // there. Movement past a limit is dropped, so the column follows again as soon as the
            // pointer turns back.
            width_changes.emplace_back(column,
                                       std::clamp(width + dx, editor::kMinColumnWidth, editor::kMaxColumnWidth));
        }
    }
    ImGui::PopID();
    ImGui::PopID();
}

namespace {

// Tooltips opened inside the grid keep the usual padding (the grid itself lays out without).
void grid_tooltip(const std::string& text) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    tooltip_text(text);
    ImGui::PopStyleVar();
}

// colours_of fills this by position, so the order of the fields must match the order of its
// initialisers.
struct GridColours {
    ImU32 row_even, row_odd, hover, unticked, selected, edited_bg, edited_text, text, muted, white, accent, lines,
        lines_soft, loading;
};

// Scales alpha along with the colour channels, so the result is fainter as well as darker: a
// channel of 200 at k = 0.55 becomes 110. k has to stay between 0 and 1, since the product is cast
// to eight bits without clamping.
ImU32 scaled(const Rgba& c, float k) {
    auto ch = [k](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * k)); };
    return IM_COL32(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

GridColours colours_of(const ThemePalette& p) {
    return GridColours{to_u32(p[2]),  to_u32(p[3]),  to_u32(p[5]),         to_u32(p[28]), to_u32(p[6]),
                       to_u32(p[32]), to_u32(p[33]), to_u32(p[8]),         to_u32(p[10]), IM_COL32(255, 255, 255, 255),
                       to_u32(p[12]), to_u32(p[21]), scaled(p[21], 0.55f), to_u32(p[16])};
}

// What the keys of this frame ask for.
struct KeyInput {
    // The steps are -1, 0 or 1, and at most one of the two is non-zero.
    int row_step = 0;
    int col_step = 0;
    // Set by a navigation key even when clamping leaves the cursor in place; it also makes the
    // grid scroll back to the cursor.
    bool moved = false;
    // Follows Shift whether or not a key moved the cursor; it has an effect just together with
    // moved.
    bool extend = false;
    bool clear = false;
    bool copy = false;
    bool paste = false;
};

// Also true for the repeats of a held key, so holding an arrow keeps the cursor walking.
bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); }

// WantTextInput is refreshed once per frame, so the comparison with the active input field also
// catches one that took focus since then.
bool text_field_has_focus() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return ImGui::GetIO().WantTextInput || (g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID);
}

// While a text field has focus the result stays at its defaults, so that arrows, Delete and the
// clipboard chords act on the field and not on the selected cells.
KeyInput read_keys(const GridState& grid) {
    KeyInput in;
    // An open cell field owns the keyboard, also in the frames before it has taken it.
    if (text_field_has_focus() || grid.grid_edit_cell) return in;
    const ImGuiIO& io = ImGui::GetIO();
    // Overwrites both steps, so two keys in one frame do not add up to a diagonal: Down and Right
    // together give (0, 1).
    auto move = [&](int dr, int dc) {
        in.row_step = dr;
        in.col_step = dc;
        in.moved = true;
    };
    // Checked in this order; a later key of the same frame replaces the earlier move.
    if (pressed(ImGuiKey_Tab)) move(0, 1);
    if (pressed(ImGuiKey_DownArrow)) move(1, 0);
    if (pressed(ImGuiKey_UpArrow)) move(-1, 0);
    if (pressed(ImGuiKey_LeftArrow)) move(0, -1);
    if (pressed(ImGuiKey_RightArrow)) move(0, 1);
    if (pressed(ImGuiKey_Enter)) move(1, 0);
    in.extend = io.KeyShift;
    in.clear = pressed(ImGuiKey_Delete) || pressed(ImGuiKey_Backspace);
    const bool command = io.KeyCtrl || io.KeySuper || io.KeyAlt;
    // Without repeat, unlike the movement keys, so holding the chord copies or pastes once.
    in.copy = command && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false);
    in.paste = command && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V), false);
    if (in.copy || in.paste) {
        // The letter typed with the chord is not text for anybody else.
        ImGuiIO& w = ImGui::GetIO();
        auto& q = w.InputQueueCharacters;
        // Walks backwards because erasing shifts the later entries down; going forwards would skip
        // the character after each erased one.
        for (int i = q.Size - 1; i >= 0; --i) {
            const ImWchar c = q[i];
            if ((in.copy && (c == 'c' || c == 'C')) || (in.paste && (c == 'v' || c == 'V'))) q.erase(q.Data + i);
        }
    }
    return in;
}

// Just the sign of step counts. The value may lie past the end if the table has shrunk: 9 with
// count 5 becomes 4 for either direction. The test for 0 keeps the unsigned subtraction from
// wrapping, and an empty range gives 0.
std::size_t clamp_step(std::size_t value, int step, std::size_t count) {
    if (count == 0) return 0;
    if (step < 0) return value == 0 ? 0 : std::min(value - 1, count - 1);
    if (step > 0) return std::min(value + 1, count - 1);
    return std::min(value, count - 1);
}

// Without a cursor, the first movement key selects cell (0, 0) whatever its direction. Otherwise
// the cursor steps through working rows, not display positions, and the selection end goes with
// it.
void apply_cursor_move(GridState& grid, const KeyInput& in, std::size_t row_count, std::size_t column_count) {
    if (!in.moved) return;
    GridCell next{0, 0};
    if (grid.grid_cursor) {
        next.row = clamp_step(grid.grid_cursor->row, in.row_step, row_count);
        next.column = clamp_step(grid.grid_cursor->column, in.col_step, column_count);
        grid.grid_cursor = next;
        grid.grid_selection_end = next;
        // With Shift the anchor stays and the selection stretches: from (2, 1), Shift and Down
        // leave the anchor at row 2 and put the end at row 3, so both rows are selected.
        if (!in.extend || !grid.grid_anchor) grid.grid_anchor = next;
    } else {
        grid.grid_cursor = grid.grid_anchor = grid.grid_selection_end = next;
    }
    if (grid.grid_edit_cell && !(*grid.grid_edit_cell == next)) grid.grid_edit_cell.reset();
}

struct Selection {
    bool exists = false;
    // Both ends are inclusive. With exists false the zeros still look like cell (0, 0), so exists
    // has to be tested first.
    std::size_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    bool covers(std::size_t r, std::size_t c) const { return exists && r >= r0 && r <= r1 && c >= c0 && c <= c1; }
};

// Orders the two corners, since a drag may go in any direction: anchor (5, 3) and end (2, 4) give
// rows 2 to 5 and columns 3 to 4. The result is not limited to the table's size, so loops over it
// check their own bounds.
Selection selection_of(const GridState& grid) {
    Selection s;
    if (!grid.grid_anchor || !grid.grid_selection_end) return s;
    s.exists = true;
    s.r0 = std::min(grid.grid_anchor->row, grid.grid_selection_end->row);
    s.r1 = std::max(grid.grid_anchor->row, grid.grid_selection_end->row);
    s.c0 = std::min(grid.grid_anchor->column, grid.grid_selection_end->column);
    s.c1 = std::max(grid.grid_anchor->column, grid.grid_selection_end->column);
    return s;
}

// What the user did while the grid was drawn; applied after the drawing.
struct GridActions {
    // Holds the state to set, not just the fact of a click; empty means the box was left alone.
    std::optional<bool> check_all;
    std::optional<std::size_t> row_click;
    std::optional<GridCell> cell_click;
    std::optional<GridCell> drag_target;
    bool drag_started = false;
    std::optional<GridCell> open_edit;
    std::optional<std::size_t> revert_row;
    std::optional<std::size_t> tick_row;
    // The new text is already in the table by then; the flag makes apply_grid_actions report the
    // change.
    bool edited = false;
    bool typed = false;  // the edit came from keys typed into the cell's field
    // Pairs of column and new width; a later pair for the same column wins.
    std::vector<std::pair<std::size_t, float>> width_changes;
};

// The working rows the grid shows, in display order: all of them, or the filter's list.
struct Shown {
    // Must be in ascending order and free of duplicates, because position() searches it by halves.
    const std::vector<std::size_t>* list = nullptr;  // null: every row
    std::size_t count = 0;
    // Does not check p, so callers keep it below count. The row returned may lie past the end of
    // the table when the filter result is older than the table, which callers test for.
    std::size_t row(std::size_t p) const { return list ? (*list)[p] : p; }
    // The display position of a working row, if shown.
    std::optional<std::size_t> position(std::size_t r) const {
        if (!list) return r < count ? std::optional<std::size_t>(r) : std::nullopt;
        // With the list {2, 5, 9}, row 5 is found at position 1, while row 6 stops at the entry 9,
        // which differs, and so counts as hidden.
        auto it = std::lower_bound(list->begin(), list->end(), r);
        if (it == list->end() || *it != r) return std::nullopt;
        return static_cast<std::size_t>(it - list->begin());
    }
};

// The widgets write straight into GridState. This frame's rows have been chosen by then, so a new
// filter text or column takes effect in the next frame.
void filter_bar(App& app, const std::vector<std::string>& headers, const Shown& shown, std::size_t row_count,
                bool computing, const GridColours& c) {
    GridState& grid = app.views.grid;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(icon::kSearch);
    ImGui::SameLine();
    std::string preview = app.i18n.t("editor.all_columns");
    // A column without a header can still be chosen: with no headers the grid counts one column,
    // so column 0 passes the check in show_spreadsheet and is shown as "Col 0".
    if (grid.grid_filter_column) {
        preview = *grid.grid_filter_column < headers.size() ? headers[*grid.grid_filter_column]
                                                            : fmt::format("Col {}", *grid.grid_filter_column);
    }
    ImGui::SetNextItemWidth(150.0f);
    if (begin_combo("##csv_filter_col", preview.c_str())) {
        ImGui::PushStyleColor(ImGuiCol_Text, c.text);
        if (selectable((app.i18n.t("editor.all_columns") + "##col_all").c_str(), !grid.grid_filter_column))
            grid.grid_filter_column.reset();
        for (std::size_t i = 0; i < headers.size(); ++i) {
            // Keeps columns with the same header apart, since the label alone would give them the
            // same ID.
            ImGui::PushID(static_cast<int>(i));
            const bool is = grid.grid_filter_column && *grid.grid_filter_column == i;
            if (selectable(headers[i].c_str(), is)) grid.grid_filter_column = i;
            ImGui::PopID();
        }
        ImGui::PopStyleColor();
        end_combo();
    }
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, c.muted);
    filter_box("##csv_filter_text", app.i18n.t("editor.filter_value_hint").c_str(), grid.grid_filter_text, 160.0f);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    std::string count = fmt::format("{}/{} {}", shown.count, row_count, app.i18n.t("editor.rows_word"));
    if (computing) count += " \xc2\xb7 " + app.i18n.t("editor.computing");
    FontScope small(TextStyle::Small);
    ImGui::PushStyleColor(ImGuiCol_Text, c.muted);
    named_text("filter.count", count);
    ImGui::PopStyleColor();
}

// Builds the lines first and opens no tooltip when there are none, as for a short unedited cell.
// Callers pass edited as true just for a column that exists in the source row.
void cell_tooltip(App& app, const TaskState& task, std::size_t r, std::size_t col, std::string_view text, bool edited) {
    std::vector<std::string> lines;
    // The length is in bytes: 20 plain letters give no value line, but 11 letters of two bytes
    // each make 22 and do.
    if (text.size() > 20 || text.find('\n') != std::string_view::npos)
        lines.push_back(app.i18n.labelled(app.i18n.t("editor.tip_value"), text));
    if (edited) {
        const auto s = editor::source_row_of(task, r);
        // Reads the source cell without a bounds check; draw_grid_rows has compared col with the
        // source row's length before setting edited.
        if (s) lines.push_back(app.i18n.labelled(app.i18n.t("editor.tip_orig"), (*task.csv_rows_raw)[*s][col]));
        lines.push_back(app.i18n.t("editor.tip_manual_edit"));
    }
    if (lines.empty()) return;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::BeginTooltip();
    // The padding is taken when the tooltip window begins, so it can be dropped before the content
    // is drawn.
    ImGui::PopStyleVar();
    {
        // The inner scope restores the font before EndTooltip, while the tooltip is still the
        // current window.
        FontScope small(TextStyle::Small);
        for (const std::string& line : lines) label_text(line);
    }
    ImGui::EndTooltip();
}

// ---- Layout: where columns and rows lie, in content coordinates -------------------------------

struct GridLayout {
    std::vector<float> widths;  // of the listed columns
    // One entry more than widths and starting at 0: widths {100, 60} give {0, 100, 160}. Measured
    // from cells_x0, not from the edge of the grid.
    std::vector<float> lefts;   // left edge of each listed column, then the right edge of the last
    // cells_x0 is where the cells begin, after the number, tick and revert columns. total_w covers
    // the listed columns alone, though a row may have further cells.
    float rownum_w = 0, cells_x0 = 0, total_w = 0, total_h = 0;

    float column_left(std::size_t col) const {
        if (col < widths.size()) return lefts[col];
        // A row may hold more cells than there are listed columns; the extra ones share a fixed
        // width. With two columns ending at 160, column 3 starts one such width after 160.
        return lefts.back() + static_cast<float>(col - widths.size()) * kGridCellWidthBeyondList;
    }
    float column_width(std::size_t col) const { return col < widths.size() ? widths[col] : kGridCellWidthBeyondList; }
    // The first column whose right edge is past x (content x of the cells).
    std::size_t first_column_at(float x) const {
        // Searches the right edges, so a point on a border belongs to the column to its right:
        // with edges 100 and 160, x = 99 gives 0 and x = 100 gives 1. From 160 on it gives 2, the
        // number of listed columns, meaning past the list. lefts must have at least its leading 0.
        const auto it = std::upper_bound(lefts.begin() + 1, lefts.end(), x);
        return static_cast<std::size_t>(it - (lefts.begin() + 1));
    }
};

// The full row count sets the width of the number column and the shown count sets the height, so a
// filter shortens the scroll range but leaves the columns where they are.
GridLayout grid_layout(std::vector<float> widths, std::size_t row_count, std::size_t shown_count) {
    GridLayout l;
    l.widths = std::move(widths);
    l.rownum_w = grid_row_number_width(row_count);
    l.cells_x0 = l.rownum_w + kGridTickWidth + kGridRevertWidth;
    l.lefts.assign(l.widths.size() + 1, 0.0f);
    for (std::size_t i = 0; i < l.widths.size(); ++i) l.lefts[i + 1] = l.lefts[i] + l.widths[i];
    l.total_w = l.lefts.back() + l.cells_x0;
    l.total_h = static_cast<float>(shown_count) * kGridRowHeight + kGridHeaderHeight;
    return l;
}

// The part of the grid in view this frame: its child window's geometry and the rows and columns
// that are laid out.
struct GridView {
    // Where content position (0, 0) falls on screen. It moves as the grid scrolls, while view
    // stays put.
    ImVec2 origin;
    ImRect view;
    ImDrawList* draw = nullptr;
    ImVec2 mouse;
    bool mouse_in_view = false;
    // Display positions from p_first up to but not including p_end, and the first column in view.
    std::size_t p_first = 0, p_end = 0, c_first = 0;
    // The right edge of the view measured from cells_x0; a column that starts at or past it is not
    // drawn.
    float cells_right_view = 0;
};

// Keeps the cursor in view after a key move.
void keep_cursor_in_view(const GridState& grid, const Shown& shown, const GridLayout& l, const ImRect& view) {
    if (!grid.grid_cursor) return;
    // A cursor row hidden by the filter has no position, so the grid then scrolls sideways at
    // most.
    if (auto p = shown.position(grid.grid_cursor->row)) {
        const float top = kGridHeaderHeight + static_cast<float>(*p) * kGridRowHeight;
        const float view_h = view.GetHeight();
        // The pinned header covers the top of the view, so its height is taken off to place the
        // row right below it. With a header of 26 and rows of 22, position 10 has its top at 246;
        // a scroll of 300 goes back to 220.
        if (top - kGridHeaderHeight < ImGui::GetScrollY())
            ImGui::SetScrollY(top - kGridHeaderHeight);
        else if (top + kGridRowHeight > ImGui::GetScrollY() + view_h)
            ImGui::SetScrollY(top + kGridRowHeight - view_h);
    }
    // The number, tick and revert columns scroll with the cells. Taking their width off the target
    // means that going to column 0 scrolls to 0 and brings them back into view.
    const float left = l.cells_x0 + l.column_left(grid.grid_cursor->column);
    const float right = left + l.column_width(grid.grid_cursor->column);
    if (left - l.cells_x0 < ImGui::GetScrollX())
        ImGui::SetScrollX(left - l.cells_x0);
    else if (right > ImGui::GetScrollX() + view.GetWidth())
        ImGui::SetScrollX(right - view.GetWidth());
}

// Visible rows and columns of the current child window.
GridView grid_view(const GridLayout& l, const Shown& shown) {
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    GridView v;
    // ImGui has already taken the scroll offset off this position, so view.Min minus origin below
    // gives the current scroll.
    v.origin = win->DC.CursorStartPos;
    v.view = win->InnerClipRect;
    v.draw = win->DrawList;
    v.mouse = ImGui::GetIO().MousePos;
    // The flag keeps this true while an item is held down, as it is during a drag over the cells.
    v.mouse_in_view =
        v.view.Contains(v.mouse) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const float sy = v.view.Min.y - v.origin.y;
    const float sx = v.view.Min.x - v.origin.x;
    // Clamped before the cast, since a negative float cannot be converted to an unsigned type.
    // With a header of 26, rows of 22, a scroll of 100 and a view 200 high, the first position is
    // floor(74 / 22) = 3 and the end is ceil(274 / 22) = 13.
    v.p_first = static_cast<std::size_t>(std::max(0.0f, std::floor((sy - kGridHeaderHeight) / kGridRowHeight)));
    v.p_end = std::min<std::size_t>(
        shown.count, static_cast<std::size_t>(
                         std::max(0.0f, std::ceil((sy + v.view.GetHeight() - kGridHeaderHeight) / kGridRowHeight))));
    v.c_first = l.first_column_at(std::max(0.0f, sx - l.cells_x0));
    v.cells_right_view = sx + v.view.GetWidth() - l.cells_x0;
    return v;
}

// ---- Drawing: each part records what the user did in GridActions -------------------------------

// The header row: "#", the check-all box, the column names and their resize handles.
void draw_grid_header(App& app, const std::vector<std::string>& headers, const GridLayout& l, const GridView& v,
                      bool all_checked, bool rows_pending, const GridColours& c, GridActions& act) {
    ImDrawList* draw = v.draw;
    const ImVec2 origin = v.origin;
    // Taken from the view rather than the origin, which pins the header while rows scroll beneath
    // it; its x positions come from the origin, so it scrolls sideways with the columns.
    const float header_y = v.view.Min.y;
    draw->AddRectFilled(ImVec2(v.view.Min.x, header_y), ImVec2(v.view.Max.x, header_y + kGridHeaderHeight), c.row_odd);
    draw->AddLine(ImVec2(v.view.Min.x, header_y + kGridHeaderHeight - 0.5f),
                  ImVec2(v.view.Max.x, header_y + kGridHeaderHeight - 0.5f), c.lines);
    grid_row_ui(ImRect(ImVec2(origin.x, header_y), ImVec2(origin.x + l.total_w, header_y + kGridHeaderHeight)),
                "gridhdr", 0);
    std::string scratch;
    grid_cell_text(ImRect(ImVec2(origin.x, header_y), ImVec2(origin.x + l.rownum_w, header_y + kGridHeaderHeight)), "#",
                   kGridSmallTextSize, c.muted, false, scratch);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + l.rownum_w + 2.0f, header_y + 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
    // Until the filter's rows for the current text are in, the shown rows are not the ones the
    // user will see: the box would tick rows the filter hides.
    bool checked = all_checked;
    ImGui::BeginDisabled(rows_pending);
    if (checkbox("##check_all", &checked) && !rows_pending) act.check_all = checked;
    ImGui::EndDisabled();
    // A disabled item does not count as hovered by default, and the box is disabled just when the
    // waiting hint is needed.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        grid_tooltip(app.i18n.t(rows_pending ? "editor.check_filtered_wait" : "editor.check_filtered_hint"));
    ImGui::PopStyleVar();
    // Reads lefts and widths by header index, so the layout must hold at least one width per
    // header.
    for (std::size_t col = v.c_first; col < headers.size() && l.lefts[col] < v.cells_right_view; ++col) {
        const ImRect cell(ImVec2(origin.x + l.cells_x0 + l.lefts[col], header_y),
                          ImVec2(origin.x + l.cells_x0 + l.lefts[col + 1], header_y + kGridHeaderHeight));
        grid_cell_text(cell, headers[col], kGridCellTextSize, c.text, false, scratch);
        draw->AddLine(ImVec2(cell.Max.x - 0.5f, cell.Min.y), ImVec2(cell.Max.x - 0.5f, cell.Max.y), c.lines);
        // Not while an item is held, so that no tooltip follows the pointer during a resize or a
        // selection drag.
        if (!ImGui::IsAnyItemActive() && v.mouse_in_view && cell.Contains(v.mouse)) grid_tooltip(headers[col]);
        grid_column_resize(cell, col, l.widths[col], act.width_changes);
    }
    grid_row_end();
}

// The inline editor of the open cell. It comes before the cells' hit area so that it gets the
// pointer; it is painted on the upper channel, above the cell backgrounds drawn after it.
void draw_edit_field(TaskState& task, GridState& grid, const Shown& shown, const GridLayout& l, const GridView& v,
                     const GridColours& c, GridActions& act) {
    if (!grid.grid_edit_cell) return;
    v.draw->ChannelsSetCurrent(1);
    const GridCell e = *grid.grid_edit_cell;
    const auto p = shown.position(e.row);
    // The filter may have hidden the open cell's row, or the table may have shrunk since the cell
    // was opened; either way no field is drawn.
    if (p && e.row < task.csv_rows->size() && e.column < (*task.csv_rows)[e.row].size()) {
        const float y = v.origin.y + kGridHeaderHeight + static_cast<float>(*p) * kGridRowHeight;
        const float x = v.origin.x + l.cells_x0 + l.column_left(e.column);
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        ImGui::SetNextItemWidth(l.column_width(e.column));
        // The field edits a copy, which is written back below when it changes.
        std::string text((*task.csv_rows)[e.row][e.column]);
        const bool edited = editor::cell_is_edited(task, e.row, e.column);
        ImGui::PushStyleColor(ImGuiCol_Text, edited ? c.edited_text : c.text);
        // The padding fills the field out to the row's height: text of 13 in a row of 22 gets 4.5
        // above and below.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, (kGridRowHeight - ImGui::GetFontSize()) * 0.5f));
        // Opened by a double click: the field takes the keyboard with its text selected,
        // so that typing replaces it and Escape leaves it as it was.
        if (ImGui::GetActiveID() != ImGui::GetID("##cell_edit")) ImGui::SetKeyboardFocusHere();
        if (input_text("##cell_edit", text, ImGuiInputTextFlags_AutoSelectAll)) {
            // Written at each change of the text rather than when the field closes, so the table
            // holds what has been typed so far.
            task.csv_rows->set_cell(e.row, e.column, text);
            act.edited = true;
            act.typed = true;
        }
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        // Losing the keyboard, by Enter, Escape or a click elsewhere, closes the field. Once
        // grid_edit_cell is empty, read_keys listens to the grid's keys again.
        if (ImGui::IsItemDeactivated()) grid.grid_edit_cell.reset();
    }
    v.draw->ChannelsSetCurrent(0);
}

// One hit area over the cells in view; the cell under the pointer is found by position. Records
// clicks, double clicks and drags; returns the hovered cell.
std::optional<GridCell> cells_hit_area(const TaskState& task, const GridState& grid, const Shown& shown,
                                       const GridLayout& l, const GridView& v, GridActions& act) {
    const ImVec2 origin = v.origin;
    // Starts below the pinned header and right of the row controls, so it covers neither. The
    // extra width on the right takes in cells beyond the listed columns, and the bottom stops at
    // the last shown row.
    const ImRect cells_area(
        ImVec2(std::max(v.view.Min.x, origin.x + l.cells_x0),
               std::max(v.view.Min.y + kGridHeaderHeight, origin.y + kGridHeaderHeight)),
        ImVec2(std::min(v.view.Max.x, origin.x + l.total_w + 4096.0f), std::min(v.view.Max.y, origin.y + l.total_h)));
    std::optional<GridCell> hovered;
    // An invisible button must not have a zero size; this happens when the filter leaves no rows.
    if (cells_area.GetWidth() <= 0 || cells_area.GetHeight() <= 0) return hovered;
    const std::size_t row_count = task.csv_rows->size();
    ImGui::SetCursorScreenPos(cells_area.Min);
    ImGui::InvisibleButton("##cells", cells_area.GetSize());
    // Tested by position instead of IsItemHovered, so a cell is still found while another item
    // holds the mouse. The area's bounds also keep the offsets below from going negative before
    // their casts.
    if (cells_area.Contains(v.mouse) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        const std::size_t p =
            static_cast<std::size_t>(std::floor((v.mouse.y - origin.y - kGridHeaderHeight) / kGridRowHeight));
        const float x = v.mouse.x - origin.x - l.cells_x0;
        std::size_t col = l.first_column_at(x);
        // Past the list the fixed width decides: with two listed columns, a point two and a half
        // such widths past their right edge falls in column 2 + 2 = 4.
        if (col >= l.widths.size())
            col = l.widths.size() + static_cast<std::size_t>((x - l.lefts.back()) / kGridCellWidthBeyondList);
        if (p < shown.count) {
            const std::size_t r = shown.row(p);
            // Rows may differ in length, so a point past the end of a short row hovers nothing.
            if (r < row_count && col < (*task.csv_rows)[r].size()) hovered = GridCell{r, col};
        }
    }
    // Clicks inside the open cell belong to its field; recorded here, they would select the cell
    // and close the field.
    if (hovered && !(grid.grid_edit_cell && *grid.grid_edit_cell == *hovered)) {
        // True in the frame the button goes down, so a cell is selected on press and a drag can
        // start from it at once.
        if (ImGui::IsItemActivated()) {
            act.cell_click = *hovered;
            act.drag_started = true;
        }
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) act.open_edit = *hovered;
    }
    // grid_drag_selecting is set after the drawing, so the first target of a drag is recorded in
    // the frame after the press.
    if (hovered && grid.grid_drag_selecting && ImGui::IsMouseDown(ImGuiMouseButton_Left)) act.drag_target = *hovered;
    return hovered;
}

// The rows in view: row number, tick, revert button and cells.
void draw_grid_rows(App& app, const TaskState& task, const GridState& grid, const Shown& shown, const GridLayout& l,
                    const GridView& v, const Selection& sel, const std::optional<GridCell>& hovered,
                    std::size_t column_count, const GridColours& c, GridActions& act) {
    ImDrawList* draw = v.draw;
    const ImVec2 origin = v.origin;
    const std::size_t row_count = task.csv_rows->size();
    const bool recording = probe_recording();
    std::string scratch;
    for (std::size_t p = v.p_first; p < v.p_end; ++p) {
        const std::size_t r = shown.row(p);
        // A filter result computed before the table shrank can still name rows that are gone.
        if (r >= row_count) continue;
        const RowView& row = (*task.csv_rows)[r];
        const float y = origin.y + kGridHeaderHeight + static_cast<float>(p) * kGridRowHeight;
        // As wide as the listed columns, or wider if this row has extra cells, so that background
        // and hover reach its last cell.
        const ImRect row_rect(
            ImVec2(origin.x, y),
            ImVec2(origin.x + std::max(l.total_w, l.cells_x0 + l.column_left(row.size())), y + kGridRowHeight));
        grid_row_ui(row_rect, "gridrow", p);
        const bool ticked = row_is_visible(task.row_visible, r);
        // Stripes follow the display position, so they keep alternating when the filter leaves out
        // rows between. Being unticked overrides both the stripe and the hover colour.
        ImU32 bg = (p % 2 == 1) ? c.row_odd : c.row_even;
        if (!ticked)
            bg = c.unticked;
        else if (v.mouse_in_view && row_rect.Contains(v.mouse))
            bg = c.hover;
        draw->AddRectFilled(ImVec2(std::max(row_rect.Min.x, v.view.Min.x), y),
                            ImVec2(std::min(row_rect.Max.x, v.view.Max.x), y + kGridRowHeight), bg);

        // Row number.
        const bool row_selected = sel.exists && r >= sel.r0 && r <= sel.r1 && sel.c0 <= column_count - 1;
        // True when the selection spans the whole row, which turns the number white instead of the
        // accent colour. column_count is at least 1, so the subtraction cannot wrap.
        const bool row_full = row_selected && sel.c0 == 0 && sel.c1 >= column_count - 1;
        {
            FontScope small(TextStyle::Small);
            ImGui::PushStyleColor(ImGuiCol_Text, row_full ? c.white : row_selected ? c.accent : c.muted);
            ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
            // Counts from 1 for the user, so row 0 reads "#1". The part after the double hash is
            // not displayed and carries the working row into the ID.
            const std::string label = fmt::format("#{}##rownum {}", r + 1, r);
            if (selectable(label.c_str(), row_selected, 0, ImVec2(l.rownum_w, kGridRowHeight))) act.row_click = r;
            ImGui::PopStyleColor();
        }
        // Tick.
        ImGui::SetCursorScreenPos(ImVec2(origin.x + l.rownum_w, y));
        // The whole tick column is the click target; the mark is painted over it separately. The
        // toggle itself waits until the drawing is done.
        if (selectable(fmt::format("##tick {}", r).c_str(), ticked, 0, ImVec2(kGridTickWidth, kGridRowHeight)))
            act.tick_row = r;
        if (ticked) {
            const std::string_view mark = "\xe2\x9c\x94";  // ✔
            draw->AddText(font(TextStyle::Small), kGridCellTextSize,
                          ImVec2(origin.x + l.rownum_w + 5.0f, y + (kGridRowHeight - kGridCellTextSize) * 0.5f), c.text,
                          mark.data(), mark.data() + mark.size());
        }
        // Revert.
        if (editor::row_has_manual_edit(task, r)) {
            // Sized to its column, whatever the style's padding.
            ImGui::SetCursorScreenPos(ImVec2(origin.x + l.rownum_w + kGridTickWidth + 2.0f, y + 2.0f));
            FontScope small(TextStyle::Small);
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
            if (button(fmt::format("\xe2\x86\xa9##revert {}", r).c_str(),
                       ImVec2(kGridRevertWidth - 4.0f, kGridRowHeight - 4.0f)))
                act.revert_row = r;
            ImGui::PopStyleVar();
            if (ImGui::IsItemHovered()) grid_tooltip(app.i18n.t("editor.revert_hint"));
        }

        // Cells in view.
        const auto source = editor::source_row_of(task, r);
        // Stays null for a row without a source row, and then none of its cells is marked as
        // edited.
        const RowView* source_row = source ? &(*task.csv_rows_raw)[*source] : nullptr;
        // Goes by the row's own length, not the header count, so cells beyond the listed columns
        // are drawn too.
        for (std::size_t col = v.c_first; col < row.size(); ++col) {
            const float left = l.column_left(col);
            // Left edges increase with the column, so the rest of the row is out of view as well.
            if (left >= v.cells_right_view) break;
            const ImRect cell(ImVec2(origin.x + l.cells_x0 + left, y),
                              ImVec2(origin.x + l.cells_x0 + left + l.column_width(col), y + kGridRowHeight));
            const std::string_view text = row[col];
            // A cell past the end of the source row has nothing to be compared with and is not
            // marked.
            const bool edited = source_row && col < source_row->size() && text != (*source_row)[col];
            const bool selected = sel.covers(r, col);
            // The edited background takes precedence, so an edited cell keeps its colour when
            // selected.
            if (edited)
                draw->AddRectFilled(cell.Min, cell.Max, c.edited_bg);
            else if (selected)
                draw->AddRectFilled(cell.Min, cell.Max, c.selected);
            draw->AddLine(ImVec2(cell.Max.x - 0.5f, cell.Min.y), ImVec2(cell.Max.x - 0.5f, cell.Max.y), c.lines_soft);
            const bool editing =
                grid.grid_edit_cell && grid.grid_edit_cell->row == r && grid.grid_edit_cell->column == col;
            // The field on the upper channel already shows this text; drawing it here too would
            // put it underneath.
            if (!editing)
                grid_cell_text(cell, text, kGridCellTextSize, edited ? c.edited_text : c.text, false, scratch);
            if (recording) {
                const std::string shown_text(editing ? text : editor::shown_cell_text(text, cell.GetWidth(), scratch));
                probe_rect(fmt::format("cell {} {}", r, col), shown_text, cell.Min, cell.Max);
            }
            // Held back while the left button is down, so that tooltips do not cover the cells
            // during a drag.
            if (!editing && hovered && hovered->row == r && hovered->column == col &&
                !ImGui::IsMouseDown(ImGuiMouseButton_Left))
                cell_tooltip(app, task, r, col, text, edited);
        }
        grid_row_end();
    }
}

// ---- Requests: what was recorded, applied after the drawing, in order ---------------------------

struct GridFrame {
    std::uint32_t project_id = 0;
    // Borrowed from the caller of show_spreadsheet, so a GridFrame must not be kept beyond the
    // call.
    std::string_view task_code;
    // Taken before any change of this frame; column_count is at least 1.
    std::size_t row_count = 0, column_count = 0;
};

// The order of the steps carries meaning: clicks settle the selection before Delete clears it, and
// a double click opens its cell after the click has closed the previous one.
void apply_grid_actions(App& app, TaskState& task, GridState& grid, const GridFrame& f, const Shown& shown,
                        const GridActions& act, const KeyInput& keys, const std::vector<float>& widths) {
    const std::size_t row_count = f.row_count;
    bool changed = act.edited;
    if (act.check_all) {
        // Without a tick list, one with every row ticked is created first, so that a change to one
        // row leaves the others ticked. Rows added since the list was made also start out ticked.
        if (!task.row_visible) task.row_visible.emplace(row_count, true);
        task.row_visible->resize(row_count, true);
        // Reaches just the shown rows; those hidden by the filter keep their ticks.
        for (std::size_t p = 0; p < shown.count; ++p) {
            const std::size_t r = shown.row(p);
            if (r < row_count) task.row_visible->set(r, *act.check_all);
        }
        changed = true;
    }
    if (act.tick_row) {
        if (!task.row_visible) task.row_visible.emplace(row_count, true);
        task.row_visible->resize(row_count, true);
        task.row_visible->set(*act.tick_row, !(*task.row_visible)[*act.tick_row]);
        changed = true;
    }
    const bool shift = ImGui::GetIO().KeyShift;
    if (act.row_click) {
        const std::size_t r = *act.row_click;
        // A plain click selects the row from its first to its last column. With Shift the anchor
        // stays: anchor (2, 0) and a click on row 5 select rows 2 to 5.
        if (!shift) {
            grid.grid_anchor = GridCell{r, 0};
            grid.grid_selection_end = GridCell{r, f.column_count - 1};
        } else if (grid.grid_anchor) {
            grid.grid_selection_end = GridCell{r, f.column_count - 1};
        }
        grid.grid_cursor = GridCell{r, 0};
        grid.grid_edit_cell.reset();
    } else if (act.cell_click) {
        // With Shift and an anchor, just the selection end moves, which stretches the selection to
        // the clicked cell.
        grid.grid_cursor = *act.cell_click;
        grid.grid_selection_end = *act.cell_click;
        if (!shift || !grid.grid_anchor) grid.grid_anchor = *act.cell_click;
        grid.grid_edit_cell.reset();
        if (act.drag_started) grid.grid_drag_selecting = true;
    }
    // Comes after the click, so that the cell now under the pointer becomes the selection end
    // while the anchor stays where the press was.
    if (act.drag_target) grid.grid_selection_end = *act.drag_target;
    // Has to follow the click: the second press of a double click may record both, and the click
    // resets grid_edit_cell.
    if (act.open_edit) grid.grid_edit_cell = act.open_edit;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) grid.grid_drag_selecting = false;
    if (act.revert_row) app::revert_row_edits(app, f.project_id, f.task_code, *act.revert_row);

    // Read again after the clicks, so Delete in the same frame clears what has just been selected.
    const Selection now = selection_of(grid);
    if (keys.clear && now.exists) {
        // The selection may outlast rows or columns that have since gone, so both loops also stop
        // at the table's real size.
        for (std::size_t r = now.r0; r <= now.r1 && r < row_count; ++r) {
            for (std::size_t col = now.c0; col <= now.c1 && col < (*task.csv_rows)[r].size(); ++col) {
                // Skipped so that clearing cells that are already blank does not report a change.
                if ((*task.csv_rows)[r][col].empty()) continue;
                task.csv_rows->set_cell(r, col, "");
                changed = true;
            }
        }
    }
    if (changed) {
        if (!task.row_visible) task.row_visible.emplace(row_count, true);
        // One of the two notices is sent per frame. If typing coincides with another change, such
        // as a tick, the typing notice is the one sent.
        if (act.typed) {
            app::note_cell_typed(app, f.project_id, f.task_code);
        } else {
            app::note_table_changed(app, f.project_id, f.task_code);
        }
    }
    if (!act.width_changes.empty()) {
        // Starts from the widths as laid out, so the first drag also stores the other columns at
        // their present widths.
        std::vector<float> stored = widths;
        // Makes the list match the column count, with 140 for a column that had no width yet.
        stored.resize(f.column_count, 140.0f);
        for (const auto& [col, w] : act.width_changes)
            if (col < stored.size()) stored[col] = w;
        task.column_widths = std::move(stored);
        app.settings_dirty = true;
    }
}

// Copy and paste asked for by this frame's keys, once the selection is settled.
void apply_clipboard(App& app, TaskState& task, GridState& grid, const GridFrame& f, const KeyInput& keys,
                     const std::optional<std::string_view>& pasted) {
    // Before a copy of this frame replaces the clipboard text that `pasted` points into.
    if (pasted) app::paste_into_grid(app, f.project_id, f.task_code, *pasted);
    // Read after the paste, so a copy in the same frame uses the selection as the paste left it.
    const Selection now = selection_of(grid);
    if (keys.copy && now.exists) {
        // The bounds go in as two corners, row before column, whereas Selection lists both rows
        // before both columns.
        const std::string text = editor::cells_to_tsv(*task.csv_rows, {now.r0, now.c0, now.r1, now.c1});
        ImGui::SetClipboardText(text.c_str());
    }
}

void grid_footer(App& app, const GridFrame& f, const Selection& now, const GridColours& c) {
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::PushStyleColor(ImGuiCol_Text, c.muted);
    // Counts the whole table; the number of filtered rows stands in the filter bar.
    named_text("grid.footer", app.i18n.t_arg("editor.grid_rows", std::to_string(f.row_count)) + " x " +
                                  app.i18n.t_arg("editor.grid_cols", std::to_string(f.column_count)));
    ImGui::PopStyleColor();
    if (now.exists) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, c.accent);
        // Both ends are inclusive, hence the added 1: rows 2 to 5 count as 4.
        named_text("grid.selection",
                   "| " + app.i18n.t_arg("editor.grid_selected_rows", std::to_string(now.r1 - now.r0 + 1)) + " x " +
                       app.i18n.t_arg("editor.grid_selected_cols", std::to_string(now.c1 - now.c0 + 1)));
        ImGui::PopStyleColor();
    }
}

}  // namespace

// Call once per frame inside an open window. Changes to the table other than typing wait until
// drawing has ended, because the shown rows, the layout and the counts in GridFrame are all
// derived from its state beforehand.
void show_spreadsheet(App& app, std::uint32_t project_id, std::string_view task_code) {
    Project* project = nullptr;
    TaskState* task = app::find_grid_task(app, project_id, task_code, &project);
    if (task == nullptr) return;
    const GridColours c = colours_of(app.palette);
    if (!task->csv_rows) {
        const bool loading = task->load_status.kind == LoadStatus::Kind::Loading;
        ImGui::PushStyleColor(ImGuiCol_Text, loading ? c.loading : c.muted);
        named_text("grid.empty", app.i18n.t(loading ? "editor.loading_data" : "editor.no_data_to_edit"));
        ImGui::PopStyleColor();
        return;
    }
    app::poll_grid_jobs(app);
    GridState& grid = app.views.grid;

    // Derived for this frame only.
    const std::vector<std::string> headers = task_column_headers(*task);
    // At least one column even without headers, so that column_count - 1 stays valid wherever it
    // is used.
    const GridFrame f{project_id, task_code, task->csv_rows->size(), std::max<std::size_t>(headers.size(), 1)};

    // Input: the keys of this frame, and the clipboard when they paste.
    const KeyInput keys = read_keys(grid);
    // Done before the selection is read, so a key move is highlighted in this same frame.
    apply_cursor_move(grid, keys, f.row_count, f.column_count);
    // Valid until the clipboard is read again; not copied, since it may be very long.
    std::optional<std::string_view> pasted;
    if (keys.paste) {
        const char* clip = ImGui::GetClipboardText();
        // A missing clipboard text becomes an empty view, so pasted still has a value and the
        // paste is still carried out, with empty text.
        pasted = clip ? std::string_view(clip) : std::string_view();
    }

    // The chosen column may have gone with a change of table; clearing it here keeps the filter
    // request from naming it.
    if (grid.grid_filter_column && *grid.grid_filter_column >= f.column_count) grid.grid_filter_column.reset();
    bool computing = false;
    const GridFilterResult* filter = app::grid_filter_result(app, *project, *task, grid.grid_filter_column, &computing);
    Shown shown{nullptr, f.row_count};
    bool all_checked = true;
    // A result for another project, task or loaded table is ignored, since its row numbers mean
    // nothing here; the grid then shows every row.
    if (filter && filter->key.project_id == project_id && filter->key.task_code == task_code &&
        filter->key.loaded_bo == app.views.editor.loaded_bo_key) {
        // The last result for this table, perhaps a step behind while the newer one is computed.
        if (filter->rows) shown = Shown{&*filter->rows, filter->rows->size()};
        all_checked = filter->all_checked;
    }
    const std::string needle = editor::prepare_filter_text(grid.grid_filter_text);
    // While a new result is computed the old list stays up, unless the text has gone from empty to
    // filled or back. Clearing the box therefore shows all rows at once instead of leaving the old
    // matches.
    if (shown.list && computing && filter->needle.empty() != needle.empty()) shown = Shown{nullptr, f.row_count};
    // The rows shown are not yet those of the current filter text (or column, or table size).
    const bool rows_pending = computing && !needle.empty() &&
                              !(shown.list && filter->needle == needle && filter->column == grid.grid_filter_column &&
                                filter->key.row_count == f.row_count);

    filter_bar(app, headers, shown, f.row_count, computing, c);
    ImGui::Dummy(ImVec2(0, 2));

    // Layout, then drawing, which records what the user did.
    const GridLayout layout =
        grid_layout(auto_column_widths(task->column_widths, headers, *task->csv_rows), f.row_count, shown.count);
    GridActions act;
    // Taken after the keys but before the mouse, so a click changes the highlight in the next
    // frame.
    const Selection sel = selection_of(grid);
    const float footer_h = ImGui::GetTextLineHeightWithSpacing() + 2.0f;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The layout puts content position 0 at the child's corner and spaces everything itself, so
    // padding or item spacing would shift the rows away from their computed places.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, c.row_even);
    // Leaves room for the footer but keeps at least 60 pixels. EndChild below runs whether or not
    // this returns true, as ImGui requires for child windows.
    const bool open = ImGui::BeginChild("csv_edit_grid", ImVec2(avail.x, std::max(avail.y - footer_h, 60.0f)), false,
                                        ImGuiWindowFlags_HorizontalScrollbar);
    if (open) {
        // Just after a key move; done every frame, it would pull the user back whenever they
        // scroll away from the cursor.
        if (keys.moved) keep_cursor_in_view(grid, shown, layout, ImGui::GetCurrentWindow()->InnerClipRect);
        const GridView view = grid_view(layout, shown);
        // Channel 0 takes the rows and channel 1 the header and the open field, so merging paints
        // those two on top although they are drawn first.
        view.draw->ChannelsSplit(2);
        // Header first, so that its items take the pointer over the rows scrolling under it; its
        // drawing goes on the upper channel.
        view.draw->ChannelsSetCurrent(1);
        draw_grid_header(app, headers, layout, view, all_checked, rows_pending, c, act);
        view.draw->ChannelsSetCurrent(0);
        draw_edit_field(*task, grid, shown, layout, view, c, act);
        const std::optional<GridCell> hovered = cells_hit_area(*task, grid, shown, layout, view, act);
        draw_grid_rows(app, *task, grid, shown, layout, view, sel, hovered, f.column_count, c, act);
        view.draw->ChannelsMerge();

        // The content's extent: every filtered row and every column, laid out or not.
        ImGui::SetCursorPos(ImVec2(0, 0));
        // Items are submitted just for the rows in view, so without this the scroll range would
        // not reach the rest.
        ImGui::Dummy(ImVec2(layout.total_w, layout.total_h));
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    // Requests, applied in order.
    apply_grid_actions(app, *task, grid, f, shown, act, keys, layout.widths);
    // Reads the selection again, so the footer already counts a click of this frame.
    grid_footer(app, f, selection_of(grid), c);
    // Comes last because a paste may change the table's size, after which f, shown and layout
    // would no longer match it.
    apply_clipboard(app, *task, grid, f, keys, pasted);
}

}  // namespace tolvane::ui
