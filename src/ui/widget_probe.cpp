#include "ui/widget_probe.h"

#include <imgui_internal.h>

#ifdef TOLVANE_WIDGET_PROBE
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <system_error>
#endif

namespace tolvane::ui {

std::string probe_label(std::string_view label) {
    auto hashes = label.find("##");
    if (hashes == std::string_view::npos) return std::string(label);
    if (hashes > 0) return std::string(label.substr(0, hashes));
    std::string_view rest = label.substr(2);
    if (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    return std::string(rest);
}

std::string probe_name(std::string_view label) {
    auto hashes = label.find("##");
    if (hashes == std::string_view::npos) return {};
    std::string_view rest = label.substr(hashes + 2);
    if (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    return std::string(rest);
}

#ifdef TOLVANE_WIDGET_PROBE

void WidgetProbe::begin_frame(std::uint64_t frame) {
    m_frame = frame;
    m_items.clear();
}

void WidgetProbe::record(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, std::string_view name) {
    m_items.push_back(
        ProbeItem{m_frame, std::string(label), std::string(name), id, min.x, min.y, max.x - min.x, max.y - min.y});
}

const ProbeItem* WidgetProbe::find(std::string_view label) const {
    for (const ProbeItem& item : m_items)
        if (item.label == label) return &item;
    return nullptr;
}

const ProbeItem* WidgetProbe::find_named(std::string_view name) const {
    for (const ProbeItem& item : m_items)
        if (item.name == name) return &item;
    return nullptr;
}

bool WidgetProbe::write_file(const std::filesystem::path& path) const {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const ProbeItem& item : m_items) {
            nlohmann::ordered_json line = {{"frame", item.frame},      {"label", item.label},
                                           {"name", item.name},        {"id", item.id},
                                           {"x", std::lround(item.x)}, {"y", std::lround(item.y)},
                                           {"w", std::lround(item.w)}, {"h", std::lround(item.h)}};
            out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        }
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

void attach_probe(WidgetProbe* probe) { ImGui::GetIO().UserData = probe; }

WidgetProbe* current_probe() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<WidgetProbe*>(ImGui::GetIO().UserData);
}

void probe_last_item(std::string_view label, std::string_view name) {
    WidgetProbe* probe = current_probe();
    if (!probe) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    probe->record(label, g.LastItemData.ID, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, name);
}

void probe_text(std::string_view name, std::string_view shown) {
    WidgetProbe* probe = current_probe();
    if (!probe) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    probe->record(shown, 0, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, name);
}

void probe_rect(std::string_view name, std::string_view shown, ImVec2 min, ImVec2 max) {
    if (WidgetProbe* probe = current_probe()) probe->record(shown, 0, min, max, name);
}

bool probe_recording() { return current_probe() != nullptr; }

#else

void probe_last_item(std::string_view, std::string_view) {}
void probe_text(std::string_view, std::string_view) {}
void probe_rect(std::string_view, std::string_view, ImVec2, ImVec2) {}
bool probe_recording() { return false; }

#endif

}  // namespace tolvane::ui
