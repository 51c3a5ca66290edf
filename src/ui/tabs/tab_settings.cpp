// The Settings page: five framed sections and Save Settings. The page only draws and forwards;
// what each control does is in app/settings_actions.h.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "app/settings_actions.h"
#include "ui/fonts.h"
#include "ui/style.h"
#include "ui/tabs/tabs.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

constexpr float kPageWidth = 760.0f;
constexpr float kPadding = 14.0f;
constexpr float kLabelWidth = 210.0f;

// A section: its content is drawn on the front channel, the rounded frame behind it once its
// height is known.
class Section {
public:
    Section(const ThemePalette& palette, const std::string& title)
        : m_palette(palette), m_draw(ImGui::GetWindowDrawList()) {
        m_width = std::min(kPageWidth, ImGui::GetContentRegionAvail().x);
        m_start = ImGui::GetCursorScreenPos();
        m_draw->ChannelsSplit(2);
        m_draw->ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos(ImVec2(m_start.x + kPadding, m_start.y + kPadding));
        ImGui::BeginGroup();
        // Long texts wrap inside the frame.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner_width());
        {
            FontScope bold(TextStyle::Bold);
            coloured_text(to_u32(palette.text_primary()), title);
        }
        space(2.0f);
        const ImVec2 rule = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(inner_width(), 1));
        m_draw->AddLine(ImVec2(rule.x, rule.y + 0.5f), ImVec2(rule.x + inner_width(), rule.y + 0.5f),
                        to_u32(palette.border()), 1.0f);
        ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
    }
    ~Section() {
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        const float bottom = ImGui::GetItemRectMax().y + kPadding;
        const ImVec2 end(m_start.x + m_width, bottom);
        m_draw->ChannelsSetCurrent(0);
        m_draw->AddRectFilled(m_start, end, to_u32(m_palette.bg_surface()), 8.0f);
        m_draw->AddRect(m_start, end, to_u32(m_palette.border()), 8.0f, 0, 1.0f);
        m_draw->ChannelsMerge();
        ImGui::SetCursorScreenPos(m_start);
        ImGui::Dummy(ImVec2(m_width, bottom - m_start.y));
        ImGui::Dummy(ImVec2(0, 10 - ImGui::GetStyle().ItemSpacing.y));
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    float inner_width() const { return m_width - 2 * kPadding; }

private:
    const ThemePalette& m_palette;
    ImDrawList* m_draw;
    ImVec2 m_start;
    float m_width = 0;
};

// The row's label in its 210-point column (wrapped when longer); the controls follow on its line.
void row_label(const ThemePalette& palette, const std::string& text) {
    const float x = ImGui::GetCursorPosX();
    ImGui::PushTextWrapPos(x + kLabelWidth - 8.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette.text_secondary()));
    ImGui::AlignTextToFramePadding();
    label_text(text);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::SameLine(kLabelWidth);
}

// A hint under the controls: small, indented by the label column, then 4 of space.
void hint_line(const Rgba& colour, const std::string& text) {
    ImGui::Indent(kLabelWidth);
    {
        FontScope small(TextStyle::Small);
        coloured_text(to_u32(colour), text);
    }
    ImGui::Unindent(kLabelWidth);
    ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
}

// A choice drawn selected in text_on_accent, otherwise in text_primary.
bool choice(const ThemePalette& palette, const char* label, bool selected, ImVec2 size = ImVec2(0, 0)) {
    return palette_choice(palette, label, selected, size);
}

void language_theme_section(App& app, const ThemePalette& palette) {
    Section section(palette, app.i18n.t("settings.language_section"));

    row_label(palette, app.i18n.t("settings.language"));
    const bool english = app.i18n.current_language() == "English";
    const std::string english_text = app.i18n.t("settings.english");
    const std::string french_text = app.i18n.t("settings.french");
    ImGui::SetNextItemWidth(200);
    if (begin_combo("##settings_language", english ? english_text.c_str() : french_text.c_str())) {
        if (choice(palette, english_text.c_str(), english))
            app.views.requests.push([](App& a) { app::choose_language(a, "English"); });
        if (choice(palette, french_text.c_str(), app.i18n.current_language() == "Francais"))
            app.views.requests.push([](App& a) { app::choose_language(a, "Francais"); });
        end_combo();
    }

    row_label(palette, app.i18n.t("settings.theme"));
    const bool dark = app.theme == "dark";
    const std::string dark_text = app.i18n.t("settings.theme_dark");
    const std::string light_text = app.i18n.t("settings.theme_light");
    const float choice_width =
        std::max(ImGui::CalcTextSize(dark_text.c_str()).x, ImGui::CalcTextSize(light_text.c_str()).x) + 24.0f;
    if (choice(palette, dark_text.c_str(), dark, ImVec2(choice_width, ImGui::GetFrameHeight())))
        app.views.requests.push([](App& a) { app::choose_theme(a, "dark"); });
    ImGui::SameLine();
    if (choice(palette, light_text.c_str(), !dark, ImVec2(choice_width, ImGui::GetFrameHeight())))
        app.views.requests.push([](App& a) { app::choose_theme(a, "light"); });

    row_label(palette, app.i18n.t("settings.api_language"));
    const std::string shown = app::shown_api_language(app);
    ImGui::SetNextItemWidth(200);
    if (begin_combo("##settings_api_language", shown.c_str())) {
        for (std::string_view language : app::kApiLanguages) {
            const std::string text(language);
            if (choice(palette, text.c_str(), text == shown))
                app.views.requests.push([language](App& a) { app::choose_api_language(a, language); });
        }
        end_combo();
    }
    hint_line(palette.text_muted(), app.i18n.t("settings.api_language_hint"));

    row_label(palette, app.i18n.t("settings.excel_separator"));
    std::string separator = app.settings_manager.settings.excel_list_separator.value_or("");
    ImGui::SetNextItemWidth(60);
    if (input_text("##excel_separator", separator))
        app.views.requests.push([separator](App& a) { app::set_excel_separator(a, separator); });
}

void bulk_import_concurrency_slider(App& app, const ThemePalette& palette) {
    row_label(palette, app.i18n.t("settings.bulk_import_concurrency"));
    int value = static_cast<int>(app::shown_concurrency(app.settings_manager.settings.bulk_import_concurrency));
    ImGui::SetNextItemWidth(240);
    if (ImGui::SliderInt("##bulk_import_concurrency", &value, static_cast<int>(app::kMinConcurrency),
                         static_cast<int>(app::kMaxConcurrency), "%d", ImGuiSliderFlags_AlwaysClamp))
        app.views.requests.push([value](App& a) { app::set_concurrency(a, static_cast<std::uint32_t>(value)); });
    probe_last_item("bulk_import_concurrency");
}

void upload_section(App& app, const ThemePalette& palette) {
    Section section(palette, app.i18n.t("settings.upload_section"));
    bulk_import_concurrency_slider(app, palette);
    if (app::parallel_uploads(app))
        hint_line(palette.status_warning(), app.i18n.t("settings.bulk_import_parallel_warning"));
    else
        hint_line(palette.text_secondary(), app.i18n.t("settings.bulk_import_sequential"));
}

void setup_doc_colors(App& app, const ThemePalette& palette, float right_edge) {
    row_label(palette, app.i18n.t("settings.doc_colors"));
    struct Entry {
        app::DocColour which;
        const char* key;
        const char* id;
    };
    const Entry entries[] = {{app::DocColour::Primary, "settings.doc_color_primary", "##doc_color_primary"},
                             {app::DocColour::Secondary, "settings.doc_color_secondary", "##doc_color_secondary"},
                             {app::DocColour::Header, "settings.doc_color_header", "##doc_color_header"}};
    for (const Entry& entry : entries) {
        {
            FontScope small(TextStyle::Small);
            ImGui::AlignTextToFramePadding();
            coloured_text(to_u32(palette.text_secondary()), app.i18n.t(entry.key));
        }
        ImGui::SameLine();
        const app::Rgb shown = app::shown_doc_colour(app, entry.which);
        float rgb[3] = {shown.r / 255.0f, shown.g / 255.0f, shown.b / 255.0f};
        if (ImGui::ColorEdit3(entry.id, rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
            auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
            const app::Rgb colour{byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
            app.views.requests.push([which = entry.which, colour](App& a) { app::set_doc_colour(a, which, colour); });
        }
        probe_last_item(probe_label(entry.id));
        ImGui::SameLine(0, 8 + ImGui::GetStyle().ItemSpacing.x);
    }
    // A button that would cross the frame goes under the swatches.
    const std::string reset = app.i18n.t("settings.doc_colors_reset");
    const float reset_width = ImGui::CalcTextSize(reset.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
    const bool wrap = ImGui::GetCursorScreenPos().x + reset_width > right_edge;
    if (wrap) {
        ImGui::NewLine();
        ImGui::Indent(kLabelWidth);
    }
    if (button(reset.c_str())) app.views.requests.push([](App& a) { app::reset_doc_colours(a); });
    if (wrap) ImGui::Unindent(kLabelWidth);
}

void setup_doc_section(App& app, const ThemePalette& palette) {
    Section section(palette, app.i18n.t("settings.doc_section"));
    row_label(palette, app.i18n.t("settings.logo_setting"));
    if (button((app.i18n.t("settings.pick_logo") + "##pick_logo").c_str()))
        app.views.requests.push([](App& a) { app::pick_logo(a); });
    const auto& logo = app.settings_manager.settings.logo_path;
    if (logo) {
        ImGui::SameLine();
        if (button((app.i18n.t("settings.clear_logo") + "##clear_logo").c_str()))
            app.views.requests.push([](App& a) { app::clear_logo(a); });
    }
    const auto& shown_logo = app.settings_manager.settings.logo_path;
    hint_line(palette.text_muted(), shown_logo ? *shown_logo : app.i18n.t("settings.no_logo"));
    setup_doc_colors(app, palette, ImGui::GetCursorScreenPos().x + section.inner_width());
}

void proxy_fields(App& app, const ThemePalette& palette) {
    ProxyForm& form = app.proxy_form;
    ImGui::BeginDisabled(!form.enabled);
    struct Field {
        const char* key;
        const char* id;
        float width;
        const char* hint;
        std::string* text;
        bool masked;
    };
    const Field fields[] = {
        {"settings.proxy_address", "##proxy_address", 240, "proxy.example.com", &form.address, false},
        {"settings.proxy_port", "##proxy_port", 80, "8080", &form.port, false},
        {"settings.proxy_username", "##proxy_username", 240, "", &form.username, false},
        {"settings.proxy_password", "##proxy_password", 240, "", &form.password, true},
    };
    for (const Field& field : fields) {
        row_label(palette, app.i18n.t(field.key));
        ImGui::SetNextItemWidth(field.width);
        const bool changed = field.masked ? input_password(field.id, *field.text)
                                          : input_text_with_hint(field.id, field.hint, *field.text);
        if (changed) app::proxy_form_changed(app);
    }
    ImGui::EndDisabled();
}

void proxy_section(App& app, const ThemePalette& palette) {
    Section section(palette, app.i18n.t("settings.proxy_section"));
    row_label(palette, app.i18n.t("settings.proxy_enabled"));
    if (checkbox("##proxy_enabled", &app.proxy_form.enabled)) app::proxy_form_changed(app);
    proxy_fields(app, palette);
    hint_line(palette.text_muted(), app.i18n.t("settings.proxy_hint"));
}

void default_path_section(App& app, const ThemePalette& palette) {
    Section section(palette, app.i18n.t("settings.advanced_section"));
    row_label(palette, app.i18n.t("settings.default_path"));
    std::string path = app.settings_manager.settings.default_file_path.value_or("");
    ImGui::SetNextItemWidth(320);
    if (input_text("##default_path", path))
        app.views.requests.push([path](App& a) { app::set_default_file_path(a, path); });
    hint_line(palette.text_muted(), app.i18n.t("settings.default_path_hint"));
}

constexpr float kSaveRowHeight = 2.0f + 30.0f + 12.0f;

void show_settings_page(App& app, const ThemePalette& palette) {
    language_theme_section(app, palette);
    upload_section(app, palette);
    setup_doc_section(app, palette);
    proxy_section(app, palette);
    default_path_section(app, palette);
}

void save_row(App& app, const ThemePalette& palette) {
    space(2.0f);
    if (colored_button((app.i18n.t("settings.save_settings") + "##save_settings").c_str(),
                       to_u32(palette.text_on_accent()), to_u32(palette.accent()), ImVec2(180, 30)))
        app.views.requests.push([](App& a) { a.save_settings_from_page(); });
    space(12.0f);
}

}  // namespace

void show_settings_tab(App& app) {
    const ThemePalette palette = app.palette;
    // The sections scroll; Save Settings stays below them in view, whatever the window's height.
    const float room = ImGui::GetContentRegionAvail().y - kSaveRowHeight - ImGui::GetStyle().ItemSpacing.y * 2.0f;
    ImGui::BeginChild("##settings_scroll", ImVec2(0, std::max(room, 60.0f)), false);
    show_settings_page(app, palette);
    ImGui::EndChild();
    save_row(app, palette);
}

}  // namespace tolvane::ui
