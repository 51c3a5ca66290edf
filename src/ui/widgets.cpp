#include "ui/widgets.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "util/utf8.h"

namespace tolvane::ui {
namespace {

// Records the item just drawn under the label a user reads.
void probe(const char* label) {
#ifdef TOLVANE_WIDGET_PROBE
    probe_last_item(probe_label(label), probe_name(label));
#else
    (void)label;
#endif
}

}  // namespace

bool button(const char* label, ImVec2 size) {
    bool clicked = ImGui::Button(label, size);
    probe(label);
    return clicked;
}

bool small_button(const char* label) {
    bool clicked = ImGui::SmallButton(label);
    probe(label);
    return clicked;
}

bool colored_button(const char* label, ImU32 text, ImU32 fill, ImVec2 size, bool enabled) {
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::Button(label, size);
    probe(label);
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    return clicked && enabled;
}

bool invisible_button(const char* str_id, ImVec2 size, std::string_view shown_label) {
    bool clicked = ImGui::InvisibleButton(str_id, size);
    // Its name too, so that tests find it in any language.
    probe_last_item(shown_label, probe_name(str_id));
    return clicked;
}

bool selectable(const char* label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
    bool clicked = ImGui::Selectable(label, selected, flags, size);
    probe(label);
    return clicked;
}

bool checkbox(const char* label, bool* value) {
    bool changed = ImGui::Checkbox(label, value);
    probe(label);
    return changed;
}

bool input_text(const char* label, std::string& text, ImGuiInputTextFlags flags) {
    bool changed = ImGui::InputText(label, &text, flags);
    probe(label);
    return changed;
}

bool input_text_with_hint(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    bool changed = ImGui::InputTextWithHint(label, hint, &text, flags);
    probe(label);
    return changed;
}

bool filter_box(const char* label, const char* hint, std::string& text, float width) {
    ImGui::SetNextItemWidth(width);
    bool changed = input_text_with_hint(label, hint, text);
    if (!text.empty()) {
        ImGui::SameLine();
        const std::string clear = "\u00d7##" + probe_name(label) + "_clear";
        if (small_button(clear.c_str())) {
            text.clear();
            changed = true;
        }
    }
    return changed;
}

bool input_password(const char* label, std::string& text, bool shown, ImGuiInputTextFlags flags) {
    if (!shown) flags |= ImGuiInputTextFlags_Password;
    return input_text(label, text, flags);
}

void focus_when_shown(const char* str_id) {
    ImGuiStorage* seen = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(str_id);
    const int frame = ImGui::GetFrameCount();
    const int last = seen->GetInt(key, -2);
    seen->SetInt(key, frame);
    if (last != frame - 1) ImGui::SetKeyboardFocusHere();
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    bool open = ImGui::BeginCombo(label, preview, flags);
#ifdef TOLVANE_WIDGET_PROBE
    if (WidgetProbe* p = current_probe()) {
        // Once the popup has begun, the box is the item its window stack saved.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiLastItemData& box = open ? g.CurrentWindowStack.back().ParentLastItemDataBackup : g.LastItemData;
        p->record(probe_label(label), box.ID, box.Rect.Min, box.Rect.Max, probe_name(label));
    }
#endif
    return open;
}

void end_combo() { ImGui::EndCombo(); }

bool combo(const char* label, int& current, std::span<const std::string> items) {
    const bool valid = current >= 0 && static_cast<std::size_t>(current) < items.size();
    bool changed = false;
    if (begin_combo(label, valid ? items[static_cast<std::size_t>(current)].c_str() : "")) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            const bool is_current = static_cast<int>(i) == current;
            if (ImGui::Selectable(items[i].c_str(), is_current)) {
                changed = !is_current;
                current = static_cast<int>(i);
            }
            probe_last_item(items[i]);
            if (is_current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        end_combo();
    }
    return changed;
}

std::string_view drawable_text(std::string_view text, std::string& scratch) {
    if (text.size() <= kDrawnTextMaxBytes) return text;
    constexpr std::string_view kEllipsis = "\xe2\x80\xa6";
    // A cut inside a character would show a stray byte.
    scratch.assign(utf8::truncate_bytes(text, kDrawnTextMaxBytes - kEllipsis.size()));
    scratch += kEllipsis;
    return scratch;
}

void label_text(std::string_view text) {
    std::string scratch;
    const std::string_view shown = drawable_text(text, scratch);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
}

void tooltip_text(std::string_view text) {
    std::string scratch;
    const std::string_view shown = drawable_text(text, scratch);
    ImGui::SetTooltip("%.*s", static_cast<int>(shown.size()), shown.data());
}

void tooltip(std::string_view text, ImGuiHoveredFlags flags) {
    if (ImGui::IsItemHovered(flags)) tooltip_text(text);
}

void draw_text(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
               float wrap_width, const ImVec4* clip) {
    std::string scratch;
    const std::string_view shown = drawable_text(text, scratch);
    draw->AddText(font, size, pos, colour, shown.data(), shown.data() + shown.size(), wrap_width, clip);
}

void draw_text(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view text) {
    draw_text(draw, nullptr, 0.0f, pos, colour, text);
}

void named_text(std::string_view name, std::string_view shown) {
    std::string scratch;
    const std::string_view drawn = drawable_text(shown, scratch);
    ImGui::TextUnformatted(drawn.data(), drawn.data() + drawn.size());
    probe_text(name, drawn);
}

void coloured_text(ImU32 colour, std::string_view text, std::string_view name) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    if (name.empty())
        label_text(text);
    else
        named_text(name, text);
    ImGui::PopStyleColor();
}

void sized_text(std::string_view whole, float size, ImU32 colour, TextStyle style, bool in_row, float wrap_width) {
    std::string scratch;
    const std::string_view text = drawable_text(whole, scratch);
    ImFont* f = font(style);
    const float px = size * text_scale();
    const ImVec2 extent = f->CalcTextSizeA(px, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Centred on the line of the framed items beside it.
    const float line = in_row ? ImGui::GetFrameHeight() : extent.y;
    const float dy = std::max(0.0f, (line - extent.y) * 0.5f);
    draw_text(ImGui::GetWindowDrawList(), f, px, ImVec2(pos.x, pos.y + dy), colour, text, wrap_width);
    ImGui::Dummy(ImVec2(extent.x, std::max(extent.y, line)));
}

float text_scale() { return font(TextStyle::Body)->FontSize / 13.0f; }

void space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

float button_width(std::string_view label) {
    return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
           2.0f * ImGui::GetStyle().FramePadding.x;
}

void spinner(ImVec2 size, float radius, ImU32 colour, float sweep, int segments) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    const ImVec2 centre(at.x + size.x / 2.0f, at.y + size.y / 2.0f);
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, start, start + sweep, segments);
    draw->PathStroke(colour, 0, 2.0f);
}

}  // namespace tolvane::ui
