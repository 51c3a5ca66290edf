/*
 * Opens, fills, saves, deletes and closes the connection form, all by changing the shared App
 * state. Opening, closing and deleting go through reset_form, which clears the form and lets go of
 * its test slot together, so a form does not inherit the test of the one before it. Saving checks
 * the text lengths first and then leaves the work to App.
 */
#include "app/connections/connections_actions.h"

#include <algorithm>

#include "app/text_bounds.h"

namespace tolvane::app {
namespace {

// An empty text counts as blank, since all_of is true for an empty range.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

void reset_form(App& app) {
    app.views.connection_form = ConnectionForm{};
    app.jobs.connection_test_slot.reset();
}

}  // namespace

int auth_method_index(std::string_view code) {
    for (int i = 0; i < static_cast<int>(std::size(kAuthMethods)); ++i)
        if (code == kAuthMethods[i].code) return i;
    return 0;
}

std::string auth_method_label(const I18n& i18n, std::string_view code) {
    for (const AuthMethodChoice& choice : kAuthMethods)
        if (code == choice.code) return i18n.t(choice.label_key);
    return std::string(code);
}

void open_new_connection(App& app) {
    reset_form(app);
    app.views.connection_window_open = true;
}

bool open_edit_connection(App& app, std::uint32_t id) {
    // The lookup comes before the reset, so an unknown id leaves the open form and its test alone.
    auto it =
        std::find_if(app.connections.begin(), app.connections.end(), [id](const Connection& c) { return c.id == id; });
    if (it == app.connections.end()) return false;
    // Still needed although the next line replaces the form: it also drops the old test slot.
    reset_form(app);
    app.views.connection_form = ConnectionForm::from_connection(*it);
    app.views.connection_window_open = true;
    return true;
}

void close_connection_window(App& app) {
    reset_form(app);
    app.views.connection_window_open = false;
}

bool can_save_connection_form(const ConnectionForm& form) { return !blank(form.name) && !blank(form.url); }

ConnectionSaveResult save_connection(App& app) {
    const ConnectionForm& form = app.views.connection_form;
    if (!texts_within(app, {{"common.input_connection_name", form.name}}, kNameMaxBytes) ||
        !texts_within(app,
                      {{"common.input_url", form.url},
                       {"common.input_username", form.username},
                       {"common.input_password", form.password}},
                      kSettingsFieldMaxBytes))
        return ConnectionSaveResult::TextTooLong;
    ConnectionSaveResult result = app.save_connection_form();
    // A refused save keeps the slot, because the form stays open.
    if (result == ConnectionSaveResult::Saved) app.jobs.connection_test_slot.reset();
    return result;
}

void delete_edited_connection(App& app) {
    // A form for a new connection has no id, so it is closed without touching the list or the
    // settings.
    if (auto id = app.views.connection_form.editing_id) {
        std::erase_if(app.connections, [id](const Connection& c) { return c.id == *id; });
        app.settings_dirty = true;
        app.set_status(app.i18n.t("connection.deleted"), StatusKind::Info);
    }
    close_connection_window(app);
}

}  // namespace tolvane::app
