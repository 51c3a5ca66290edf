#pragma once
// The widget layer: every interactive item of a screen goes through these wrappers, so that test
// builds can find and click it by the label the user reads (see widget_probe.h). Each takes a
// Dear ImGui label ("Text", "Text##id" or "##id") and behaves as the ImGui widget of that name.
// Screens build custom widgets from ImGui parts and call probe_last_item after them.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/widget_probe.h"

namespace tolvane::ui {

bool button(const char* label, ImVec2 size = ImVec2(0, 0));
bool small_button(const char* label);
// A button drawn with its own text and fill colours and a rounding of 6, as the coloured action
// buttons of the screens are; disabled buttons are drawn faded and never return true.
bool colored_button(const char* label, ImU32 text, ImU32 fill, ImVec2 size = ImVec2(0, 0), bool enabled = true);
// A click area of `size` with nothing drawn; `shown_label` is what the caller paints on it.
bool invisible_button(const char* str_id, ImVec2 size, std::string_view shown_label);
bool selectable(const char* label, bool selected, ImGuiSelectableFlags flags = 0, ImVec2 size = ImVec2(0, 0));
bool checkbox(const char* label, bool* value);

// Text fields over std::string; true when the text changed this frame.
bool input_text(const char* label, std::string& text, ImGuiInputTextFlags flags = 0);
bool input_text_with_hint(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);
// Masked unless `shown`.
bool input_password(const char* label, std::string& text, bool shown = false, ImGuiInputTextFlags flags = 0);
// Gives the keyboard to the next field drawn on the first frame that `str_id` is shown after a
// frame without it (a dialog or a row that has just opened), so that the user types at once. The
// field takes it in the next frame; pass ImGuiInputTextFlags_AutoSelectAll to have its text
// selected.
void focus_when_shown(const char* str_id);

// A filter field of `width` with its hint, followed while it holds text by a "×" button (named
// "<field name>_clear") that empties it. True when the text changed this frame, typed or cleared.
bool filter_box(const char* label, const char* hint, std::string& text, float width);

// A drop-down over `items`; `current` is the chosen index (-1: none). True when the choice changed.
// Each entry is a selectable recorded under its own text.
bool combo(const char* label, int& current, std::span<const std::string> items);
// For drop-downs with custom entries: begin_combo records the closed box; entries use selectable.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);
void end_combo();

// The most of one text that the window draws in one piece. ImGui counts a window's vertices with
// 16-bit indices, four to a glyph, and a wrapped text draws even its lines above the window's top
// edge: a name of some ten thousand characters in a toast would end the program.
inline constexpr std::size_t kDrawnTextMaxBytes = 2000;

// `text` as the window draws it: itself when it fits in kDrawnTextMaxBytes, else its longest
// start that does, cut at a character boundary, followed by "…" (held in `scratch`).
std::string_view drawable_text(std::string_view text, std::string& scratch);

// Every text drawn in one piece goes through drawable_text: a label (ImGui::TextUnformatted),
// the hover text of the last item (shown while ImGui::IsItemHovered(`flags`)), a tooltip
// (ImGui::SetTooltip, without printf formatting) and text painted into a draw list.
void label_text(std::string_view text);
void tooltip(std::string_view text, ImGuiHoveredFlags flags = 0);
void tooltip_text(std::string_view text);
void draw_text(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
               float wrap_width = 0.0f, const ImVec4* clip = nullptr);
void draw_text(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view text);

// A line of text that tests read: drawn as label_text draws it and recorded under `name` as drawn
// (see probe_text).
void named_text(std::string_view name, std::string_view shown);

// `text` in `colour`, drawn as label_text draws it, or with a `name` as named_text records it.
void coloured_text(ImU32 colour, std::string_view text, std::string_view name = {});

// Text at an exact point size in the given cut, laid out as one item: centred on the height of
// a framed item when it sits in a row of them (`in_row`), else as tall as its text, wrapped at
// `wrap_width` when that is above 0.
void sized_text(std::string_view text, float size, ImU32 colour, TextStyle style = TextStyle::Body, bool in_row = true,
                float wrap_width = 0.0f);

// The fonts are baked for the window's content scale: a drawn text's point size times this is
// its size in pixels.
float text_scale();

// An empty line of `height`.
void space(float height);

// The width of a framed button for `label` (its text before "##") in the current font.
float button_width(std::string_view label);

// The toolkit has no spinner: an arc of `sweep` radians turning with the clock, centred in an
// item of `size`.
void spinner(ImVec2 size, float radius, ImU32 colour, float sweep, int segments);

}  // namespace tolvane::ui
