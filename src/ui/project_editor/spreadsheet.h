#pragma once
// The editor's spreadsheet grid: the working rows of the open task drawn by us, rows and columns
// both virtualised (only what is in view is laid out), with the filter bar above and the footer
// below. The drawing helpers are shared with the diff grid.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "project/editor/grid_layout.h"
#include "state/app.h"

namespace tolvane::ui {

inline constexpr float kGridHeaderHeight = 24.0f;
inline constexpr float kGridRowHeight = 23.0f;
inline constexpr float kGridTickWidth = 22.0f;
inline constexpr float kGridRevertWidth = 28.0f;
inline constexpr float kGridCellWidthBeyondList = 240.0f;
inline constexpr float kGridCellTextSize = 11.0f;
inline constexpr float kGridSmallTextSize = 10.0f;

// 38 points below 1000 working rows, else 50.
float grid_row_number_width(std::size_t row_count);

// A row's layout: the cursor placed at the rectangle's corner, laid out left to right, under the
// identity of (id, index). Close it with grid_row_end.
void grid_row_ui(const ImRect& rect, const char* id, std::size_t index);
void grid_row_end();

// Paints one cell's text: shortened to the cell (grid_layout.h), clipped to the cell and the
// window, left-aligned 4 points in and centred vertically; with `strike` a line through it.
// Gives the text as shown (empty when nothing was painted).
std::string_view grid_cell_text(const ImRect& rect, std::string_view text, float size, ImU32 colour, bool strike,
                                std::string& scratch);

// The resize handle at the right edge of a header cell: while dragged, appends (column, new width
// clamped to 56..640) to `width_changes`.
void grid_column_resize(const ImRect& header_cell, std::size_t column, float width,
                        std::vector<std::pair<std::size_t, float>>& width_changes);

using editor::auto_column_widths;

// Draws the grid of the task for one frame and applies what the user did in it. Nothing for a
// missing project or task; a note while the task has no rows.
void show_spreadsheet(App& app, std::uint32_t project_id, std::string_view task_code);

}  // namespace tolvane::ui
