#pragma once
// What tests see of a frame (test builds only, TOLVANE_WIDGET_PROBE): the label, id and screen
// rectangle of every interactive item that the widget layer drew. In-process tests read it from
// the context; the program writes it to the file named by the environment variable
// TOLVANE_WIDGET_PROBE after each drawn frame, one JSON object per line and item:
//   {"frame":3,"label":"Settings","name":"","id":2766071519,"x":246,"y":4,"w":110,"h":28}
// in window pixels. Texts that tests read are recorded too, as items with id 0 and a name.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace tolvane::ui {

struct ProbeItem {
    std::uint64_t frame = 0;
    std::string label;  // as shown; for an item shown without a label, the name after its "##"
    std::string name;   // what follows "##" in the ImGui label, or a recorded text's name; else empty
    ImGuiID id = 0;
    float x = 0, y = 0, w = 0, h = 0;

    ImVec2 centre() const { return ImVec2(x + w / 2, y + h / 2); }
};

// The label a user reads for an ImGui label: the text before "##"; when that is empty, the name
// after the "##" (or "###").
std::string probe_label(std::string_view imgui_label);
// The name of an ImGui label: what follows its "##" (or "###"); empty when it has none.
std::string probe_name(std::string_view imgui_label);

#ifdef TOLVANE_WIDGET_PROBE

class WidgetProbe {
public:
    void begin_frame(std::uint64_t frame);
    void record(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, std::string_view name = {});
    const std::vector<ProbeItem>& items() const { return m_items; }
    // The first item of the last frame with that label (or name); null when none.
    const ProbeItem* find(std::string_view label) const;
    const ProbeItem* find_named(std::string_view name) const;
    // Replaces `path` atomically (written beside it, then renamed).
    bool write_file(const std::filesystem::path& path) const;

private:
    std::uint64_t m_frame = 0;
    std::vector<ProbeItem> m_items;
};

// The probe of the current ImGui context (kept in its io.UserData); null when none is attached.
void attach_probe(WidgetProbe* probe);
WidgetProbe* current_probe();

#endif

// Records the last submitted item under `label` (as shown) when a probe is attached; does nothing
// in a shipped build. For custom widgets that screens build from ImGui parts.
void probe_last_item(std::string_view label, std::string_view name = {});

// Records the last submitted item as a text that tests read: `shown` as the label, under `name`.
void probe_text(std::string_view name, std::string_view shown);

// Records a text painted without an item (a grid cell) at its rectangle, under `name`.
void probe_rect(std::string_view name, std::string_view shown, ImVec2 min, ImVec2 max);

// True when a probe records this frame (test builds with a probe attached): callers skip building
// names otherwise.
bool probe_recording();

}  // namespace tolvane::ui
