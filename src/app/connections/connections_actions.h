#pragma once
// The Connections tab's buttons as plain functions over App. Save is App::save_connection_form and
// the test is start_connection_test (app/connections/launch_connection_test.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "state/app.h"

namespace tolvane::app {

// The authentication methods in the order of the drop-down: stored code and catalogue key.
struct AuthMethodChoice {
    const char* code;
    const char* label_key;
};
inline constexpr AuthMethodChoice kAuthMethods[] = {
    {"basic", "connection.auth_basic"}, {"oauth2", "connection.auth_oauth2"}, {"sso", "connection.auth_sso"}};

// Position of a code in kAuthMethods; any unknown code counts as "basic" (0).
int auth_method_index(std::string_view code);
// The label of a code in the current language; an unknown code is returned as it is.
std::string auth_method_label(const I18n& i18n, std::string_view code);

// "+ New": a blank form in an open window, whatever the window showed before.
void open_new_connection(App& app);
// The card's edit button: the form filled from the saved connection (never its password). False
// and nothing changed when no connection has the id.
bool open_edit_connection(App& app, std::uint32_t id);
// Cancel and the window's close button: the form is reset and the window closed. A test still
// running for the old form is dropped, so its late result never lands in a later form.
void close_connection_window(App& app);
// Save is possible once the name and the URL, trimmed, are both non-empty.
bool can_save_connection_form(const ConnectionForm& form);
// Save/Update: App::save_connection_form; once saved, a test still running for the form is dropped.
// A text over its bound (text_bounds.h) is refused first with an Error status: TextTooLong.
ConnectionSaveResult save_connection(App& app);
// Delete in the window: removes the edited connection (projects that refer to it keep the id),
// closes the window and marks the settings for saving.
void delete_edited_connection(App& app);

}  // namespace tolvane::app
