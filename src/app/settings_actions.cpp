/*
 * Applies edits of the user's preferences to App and to the settings record inside it, and gives
 * back the values to show for them. The setters change memory and raise settings_dirty; nothing
 * here writes to disk. Typed texts go through texts_within before they are stored, so a refused
 * separator or path returns with the old value and the flag untouched. Document colours are kept
 * as hexadecimal text, and doc_colour_setting is the one place that maps a DocColour to its field,
 * for reading, setting and resetting alike.
 */
#include "app/settings_actions.h"

#include "util/text.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/discovery/launch_discovery.h"
#include "app/text_bounds.h"

namespace tolvane::app {

void choose_language(App& app, std::string_view language) {
    if (app.i18n.has_language(language)) app.i18n.set_language(language);
    app.settings_dirty = true;
}

void choose_theme(App& app, std::string_view theme) {
    app.theme = std::string(theme);
    // Derived from app.theme, so the name has to be assigned first.
    app.palette = ThemePalette::for_theme(app.theme);
    app.settings_dirty = true;
}

std::string shown_api_language(const App& app) { return app.api_language.value_or("en-US"); }

void choose_api_language(App& app, std::string_view language) {
    // Stored before the fetches start, so that they find the new language in App.
    app.api_language = std::string(language);
    app.settings_dirty = true;
    std::vector<std::uint32_t> ids;
    // The ids are copied out first because start_task_name_fetch gets a mutable App: a loop
    // directly over app.projects would break if the list changed under it.
    for (const Project& project : app.projects) ids.push_back(project.id);
    for (std::uint32_t id : ids) start_task_name_fetch(app, id);
}

namespace {
void set_optional_text(App& app, std::optional<std::string>& field, const std::string& text) {
    if (text.empty())
        field.reset();
    else
        field = text;
    app.settings_dirty = true;
}
}  // namespace

void set_excel_separator(App& app, const std::string& text) {
    if (!texts_within(app, {{"common.input_excel_separator", text}}, kSettingsFieldMaxBytes)) return;
    set_optional_text(app, app.settings_manager.settings.excel_list_separator, text);
}

void set_default_file_path(App& app, const std::string& text) {
    if (!texts_within(app, {{"common.input_default_path", text}}, kSettingsFieldMaxBytes)) return;
    set_optional_text(app, app.settings_manager.settings.default_file_path, text);
}

std::uint32_t shown_concurrency(std::uint32_t stored) { return std::clamp(stored, kMinConcurrency, kMaxConcurrency); }

// Stored as given, without a range check; shown_concurrency and bulk_import_limit bring it into 1
// to 20 when they read it.
void set_concurrency(App& app, std::uint32_t value) {
    app.settings_manager.settings.bulk_import_concurrency = value;
    app.settings_dirty = true;
}

bool parallel_uploads(const App& app) { return app.settings_manager.settings.bulk_import_concurrency > 1; }

bool pick_logo(App& app) {
    platform::OpenFileRequest request;
    request.title = app.i18n.t("settings.logo_setting");
    request.filter = {"Image", {"png", "jpg", "jpeg", "bmp"}};
    std::optional<std::filesystem::path> chosen = app.desktop->open_file(request);
    if (!chosen) return false;
    app.settings_manager.settings.logo_path = chosen->string();
    app.settings_dirty = true;
    return true;
}

void clear_logo(App& app) {
    app.settings_manager.settings.logo_path.reset();
    app.settings_dirty = true;
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
    text = text::trim(text);
    while (text.starts_with('#')) text.remove_prefix(1);
    // The length check keeps the highest index read below, 2 * 2 + 1 = 5, inside the text. It also
    // refuses the three-digit short form.
    if (text.size() != 6) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        // Each byte comes from two neighbouring digits: "2E5395" gives 2 * 16 + 14 = 46, then 83,
        // then 149. A character that is no digit yields -1 and refuses the whole text.
        int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

// Returns a reference into the live settings, so an assignment through it changes the record at
// once; the caller has to raise settings_dirty itself.
std::string& doc_colour_setting(App& app, DocColour which) {
    AppSettings& s = app.settings_manager.settings;
    switch (which) {
        case DocColour::Secondary:
            return s.setup_doc_color_secondary;
        case DocColour::Header:
            return s.setup_doc_color_header;
        case DocColour::Primary:
            break;
    }
    return s.setup_doc_color_primary;
}

Rgb shown_doc_colour(const App& app, DocColour which) {
    // The cast only lets a const App use the shared accessor; the result is bound to a const
    // reference and nothing is written through it.
    const std::string& stored = doc_colour_setting(const_cast<App&>(app), which);
    if (auto colour = parse_hex_color(stored)) return *colour;
    // Dereferenced without a check, which holds as long as each default is six hexadecimal digits.
    // The enum value is the index, so DocColour and kDefaultDocColours must keep the same order.
    return *parse_hex_color(kDefaultDocColours[static_cast<std::size_t>(which)]);
}

void set_doc_colour(App& app, DocColour which, Rgb colour) {
    doc_colour_setting(app, which) = fmt::format("{:02X}{:02X}{:02X}", colour.r, colour.g, colour.b);
    app.settings_dirty = true;
}

void reset_doc_colours(App& app) {
    for (DocColour which : {DocColour::Primary, DocColour::Secondary, DocColour::Header})
        doc_colour_setting(app, which) = std::string(kDefaultDocColours[static_cast<std::size_t>(which)]);
    app.settings_dirty = true;
}

void proxy_form_changed(App& app) {
    // The form is what the field edits: a text over the bound is taken out of it again.
    ProxyForm& form = app.proxy_form;
    for (auto [key, text] :
         {std::pair{"common.input_proxy_address", &form.address}, std::pair{"common.input_proxy_port", &form.port},
          std::pair{"common.input_proxy_username", &form.username},
          std::pair{"common.input_proxy_password", &form.password}}) {
        // Each field is checked in a call of its own, so one over-long text does not keep the
        // later ones from being checked. The pointer makes clear() act on the form itself.
        if (!texts_within(app, {{key, *text}}, kSettingsFieldMaxBytes)) text->clear();
    }
    app.settings_dirty = true;
}

}  // namespace tolvane::app
