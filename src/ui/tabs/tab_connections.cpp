/*
 * Draws the saved connections as a list of cards and, while app.views.connection_window_open is
 * set, a separate window with the form for one connection. The form's fields edit
 * app.views.connection_form in place; its editing_id tells a new connection from an existing one
 * and so decides whether Delete is offered. Test, Save, Cancel, Delete and the window's close box
 * are queued on app.views.requests and run after the draw, so the form's state holds still while
 * it is being read. The buttons that open the window call their action directly.
 */
#include "ui/tabs/tabs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "app/connections/connections_actions.h"
#include "app/connections/launch_connection_test.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

constexpr float kCardHeight = 48.0f;
constexpr float kCardGap = 4.0f;
// A card and its gap take 52 points, so four whole cards fit (208) and 42 points of a fifth show
// before the list has to scroll.
constexpr float kListMaxHeight = 250.0f;
// Must stay below kWindowWidth by at least the window's side padding; 60 points are left now.
constexpr float kFormWidth = 420.0f;
constexpr float kFieldHeight = 20.0f;
constexpr float kWindowWidth = 480.0f;

// Text at a point size other than the body's 13, on a line of its own.
void line_text(const std::string& text, float points, const Rgba& colour) {
    sized_text(text, points, to_u32(colour), TextStyle::Body, false);
}

void caption(App& app, const char* key) { line_text(app.i18n.t(key), 12.0f, app.palette.text_secondary()); }

// A message of the window (an error, the test's state or result); tests find it by its text.
void message(const std::string& text, const Rgba& colour) {
    coloured_text(to_u32(colour), text);
    probe_last_item(text);
}

// A button at least 60 x 24 points, wider when its text needs it.
ImVec2 at_least_60x24(const std::string& label) {
    // A text needing 42 points gives a button 60 wide, one needing 85 gives 85, so a long
    // translation is not cut.
    const float text = button_width(label);
    return ImVec2(std::max(60.0f, text), 24.0f);
}

void header(App& app) {
    const ThemePalette& p = app.palette;
    {
        FontScope heading(TextStyle::Heading);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(app.i18n.t("connection.saved_list").c_str());
    }
    const std::string label = "+ " + app.i18n.t("connection.new") + "##new_connection";
    const float width = button_width(label);
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    if (colored_button(label.c_str(), to_u32(p.text_on_accent()), to_u32(p.accent()))) app::open_new_connection(app);
}

void card(App& app, const Connection& connection) {
    const ThemePalette& p = app.palette;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + kCardHeight);
    // Skips just the background of a card scrolled out of view; its text and button are still
    // submitted, so the layout does not depend on visibility.
    if (ImGui::IsRectVisible(min, max)) {
        // The flag keeps the card highlighted while the mouse button is held down on an item, such
        // as the card's own edit button.
        const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                             ImGui::IsMouseHoveringRect(min, max);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(min, max, to_u32(hovered ? p.bg_hover() : p.bg_surface()), 6.0f);
        draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), to_u32(p.border()), 6.0f,
                      0, 1.0f);
    }
    // The edit button has the same label on each card; the connection's id on the ID stack is what
    // tells them apart.
    ImGui::PushID(static_cast<int>(connection.id));
    ImGui::SetCursorScreenPos(ImVec2(min.x + 8.0f, min.y + 6.0f));
    coloured_text(to_u32(p.text_primary()), connection.name);

    const char* edit_label = "\xe2\x9c\x8f##edit_connection";  // ✏
    const float edit_width = button_width(edit_label);
    ImGui::SameLine();
    // The button's width is measured first so that it can end 8 points from the card's right edge.
    // The SameLine before this keeps name and button one row, whose height is that of the taller.
    ImGui::SetCursorScreenPos(ImVec2(max.x - 8.0f - edit_width, min.y + 6.0f));
    const bool edit = small_button(edit_label);
    tooltip(app.i18n.t("connection.edit"));

    // Takes y from the cursor, which is now below the name and button row, but sets x again, since
    // a new line starts at the window's margin and not at the card's padding.
    ImGui::SetCursorScreenPos(ImVec2(min.x + 8.0f, ImGui::GetCursorScreenPos().y));
    line_text(connection.url, 10.0f, p.text_muted());
    ImGui::PopID();

    // The card, then its gap to the next one.
    ImGui::SetCursorScreenPos(min);
    // ImGui adds ItemSpacing.y after the item, so it is taken off here: the cursor moves down
    // exactly 52 points per card, whatever the style. saved_list counts on this for its height.
    ImGui::Dummy(ImVec2(max.x - min.x, kCardHeight + kCardGap - ImGui::GetStyle().ItemSpacing.y));
    if (edit) app::open_edit_connection(app, connection.id);
}

void saved_list(App& app) {
    // Copied first: an edit click must not disturb the loop.
    std::vector<Connection> shown = app.connections;
    // Returning here also keeps a height of 0 from reaching BeginChild, which would read it as
    // "use all the space left".
    if (shown.empty()) {
        space(8.0f);
        coloured_text(to_u32(app.palette.text_muted()), app.i18n.t("connection.no_connections"));
        return;
    }
    // Three cards ask for 156 points and get them; five ask for 260, are held to 250, and the
    // child scrolls.
    const float wanted = static_cast<float>(shown.size()) * (kCardHeight + kCardGap);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("##saved_connections", ImVec2(0.0f, std::min(wanted, kListMaxHeight)), false);
    for (const Connection& connection : shown) card(app, connection);
    // EndChild is due whatever BeginChild returned, and the colour pushed before it must be popped
    // once, after it.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// Returns the result of input_text, which connection_form uses to tell that the name was edited in
// this frame.
bool form_field(App& app, const char* key, const char* id, std::string& text) {
    caption(app, key);
    ImGui::SetNextItemWidth(kFormWidth);
    return input_text(id, text);
}

void auth_method_combo(App& app) {
    ConnectionForm& form = app.views.connection_form;
    const ThemePalette& p = app.palette;
    // Used as an index into kAuthMethods without a check, so it has to be a valid one for whatever
    // text the form holds.
    const int current = app::auth_method_index(form.auth_method);
    ImGui::SetNextItemWidth(kFormWidth);
    const std::string preview = app.i18n.t(app::kAuthMethods[current].label_key);
    // A closed combo draws nothing more, and end_combo may only follow a begin_combo that returned
    // true.
    if (!begin_combo("##auth_method", preview.c_str())) return;
    for (int i = 0; i < static_cast<int>(std::size(app::kAuthMethods)); ++i) {
        // The method's code in the hidden part keeps the entries' IDs distinct even if two labels
        // translate to the same text.
        const std::string label = app.i18n.t(app::kAuthMethods[i].label_key) + "##auth_" + app::kAuthMethods[i].code;
        if (palette_choice(p, label.c_str(), i == current)) form.auth_method = app::kAuthMethods[i].code;
    }
    end_combo();
}

void test_row(App& app) {
    ConnectionForm& form = app.views.connection_form;
    const ThemePalette& p = app.palette;
    // While a test runs the spinner takes the button's place, so a second test cannot be started
    // from this row.
    if (form.testing) {
        // A quarter-turning arc at text height.
        const float size = ImGui::GetTextLineHeight();
        spinner(ImVec2(size, size), size / 2.0f - 2.0f, ImGui::GetColorU32(ImGuiCol_Text), 4.5f, 20);
        ImGui::SameLine();
        message(app.i18n.t("connection.testing"), p.text_primary());
    } else {
        const std::string label = app.i18n.t("connection.test_button") + "##test_connection";
        if (colored_button(label.c_str(), to_u32(p.text_on_accent()), to_u32(p.accent()), at_least_60x24(label)))
            app.views.requests.push([](App& a) { app::start_connection_test(a); });
    }
    if (form.test_success) {
        ImGui::SameLine();
        // The outer test asks whether there is a result at all, this one which it was; without a
        // result nothing is added to the row.
        if (*form.test_success)
            message(app.i18n.t("connection.test_success"), p.status_success());
        else {
            // A refusal can be a sentence long: wrap it inside the window rather than clip it.
            ImGui::PushTextWrapPos(0.0f);
            message(form.test_message.value_or(""), p.status_error());
            ImGui::PopTextWrapPos();
        }
    }
}

void form_buttons(App& app) {
    ConnectionForm& form = app.views.connection_form;
    const ThemePalette& p = app.palette;
    const bool editing = form.editing_id.has_value();
    // Only the visible text changes between a new and an existing connection; both lead to the
    // same save_connection.
    const std::string save = app.i18n.t(editing ? "connection.update" : "connection.save_button") + "##save_connection";
    const std::string cancel = app.i18n.t("connection.cancel") + "##cancel_connection";
    const std::string del = app.i18n.t("connection.delete") + "##delete_connection";
    // Each action runs once the row is drawn: a click ends the form's state for this frame.
    enum class Action { None, Save, Cancel, Delete } action = Action::None;
    if (colored_button(save.c_str(), to_u32(p.text_on_accent()), to_u32(p.accent()), at_least_60x24(save),
                       app::can_save_connection_form(form)))
        action = Action::Save;
    ImGui::SameLine();
    if (colored_button(cancel.c_str(), to_u32(p.text_primary()), to_u32(p.bg_hover()), at_least_60x24(cancel)))
        action = Action::Cancel;
    if (editing) {
        ImGui::SameLine(0.0f, 6.0f);
        // SeparatorEx is declared in imgui_internal.h and is the reason for that include; the
        // public Separator takes no direction.
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        ImGui::SameLine(0.0f, 6.0f);
        // The fill has zero alpha, so Delete shows as coloured text without a box.
        if (colored_button(del.c_str(), to_u32(p.status_error()), IM_COL32(0, 0, 0, 0), at_least_60x24(del)))
            action = Action::Delete;
    }
    switch (action) {
        case Action::Save:
            app.views.requests.push([](App& a) { app::save_connection(a); });
            break;
        case Action::Cancel:
            app.views.requests.push([](App& a) { app::close_connection_window(a); });
            break;
        case Action::Delete:
            app.views.requests.push([](App& a) { app::delete_edited_connection(a); });
            break;
        case Action::None:
            break;
    }
}

void connection_form(App& app) {
    ConnectionForm& form = app.views.connection_form;
    // The name field takes the keyboard when the window opens, so that typing starts there.
    focus_when_shown("connection_window");
    // An edit removes the old error at once, before the name is checked again. The message is
    // drawn in frames where the name did not change.
    if (form_field(app, "connection.name", "##connection_name", form.name)) {
        form.name_error.reset();
    } else if (form.name_error) {
        message(*form.name_error, app.palette.status_error());
    }
    space(8.0f);
    form_field(app, "connection.url", "##connection_url", form.url);
    space(8.0f);
    caption(app, "connection.auth_method");
    auth_method_combo(app);
    // "basic" shows user name and password, "oauth2" the password alone, any other method neither.
    // The combo above writes the method directly, so the fields follow a new choice in the same
    // frame. Hidden fields keep their text.
    if (form.auth_method == "basic") {
        space(8.0f);
        form_field(app, "connection.username", "##connection_username", form.username);
    }
    if (form.auth_method == "basic" || form.auth_method == "oauth2") {
        space(8.0f);
        caption(app, "connection.password");
        const std::string toggle =
            std::string(form.show_password ? icon::kEye : "\xe2\x9c\x95") + "##toggle_password";  // ✕ while masked
        // The field and its toggle together take the column of the other fields.
        const float toggle_width = button_width(toggle);
        // With a toggle 26 wide and a spacing of 8, the field gets 386 of the 420 points.
        ImGui::SetNextItemWidth(kFormWidth - toggle_width - ImGui::GetStyle().ItemSpacing.x);
        input_password("##connection_password", form.password, form.show_password);
        ImGui::SameLine();
        if (small_button(toggle.c_str())) form.show_password = !form.show_password;
        // Read after the toggle, so the tooltip already names what the next click will do.
        tooltip(app.i18n.t(form.show_password ? "connection.hide_password" : "connection.show_password"));
    }
    space(12.0f);
    test_row(app);
    space(12.0f);
    form_buttons(app);
}

// While the form is drawn, text pasted into its one-line fields has each carriage return and line
// feed turned into a space (the fields would drop them and run the words together).
class OneLinePaste {
public:
    OneLinePaste() : m_io(ImGui::GetIO()), m_get(m_io.GetClipboardTextFn), m_data(m_io.ClipboardUserData) {
        if (!m_get) return;
        m_io.ClipboardUserData = this;
        m_io.GetClipboardTextFn = &OneLinePaste::get;
    }
    ~OneLinePaste() {
        if (!m_get) return;
        m_io.GetClipboardTextFn = m_get;
        m_io.ClipboardUserData = m_data;
    }
    // A copy would put the saved callback back when it is destroyed, while the first object is
    // still in use.
    OneLinePaste(const OneLinePaste&) = delete;
    OneLinePaste& operator=(const OneLinePaste&) = delete;

private:
    static const char* get(void* self_ptr) {
        auto* self = static_cast<OneLinePaste*>(self_ptr);
        const char* text = self->m_get(self->m_data);
        // The callback may return null, for instance when the clipboard holds no text; a
        // std::string must not be built from that.
        self->m_text = text ? text : "";
        // Characters are replaced one for one, so "a\r\nb" becomes "a", two spaces and "b".
        std::replace_if(
            self->m_text.begin(), self->m_text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        // The pointer is into m_text, so it holds until the next call or the end of this object.
        return self->m_text.c_str();
    }

    ImGuiIO& m_io;
    const char* (*m_get)(void*);
    void* m_data;
    std::string m_text;
};

void connection_window(App& app) {
    // ImGui takes the window's ID from "###" onwards, so the title can change with the mode or
    // language and it stays the same window.
    const std::string title =
        app.i18n.t(app.views.connection_form.editing_id ? "connection.edit_title" : "connection.new_connection") +
        "###connection_window";
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot of 0.5 centres the window itself on the middle of the display. The condition
    // applies this when the window appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2.0f, display.y / 2.0f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The height follows the form, so a message line never pushes the buttons out of the window.
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 0.0f), ImGuiCond_Always);
    bool open = true;
    // Begin draws the background, so the colour is needed for that call alone and is popped right
    // after it, before the form is drawn.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(app.palette.bg_elevated()));
    const bool shown =
        ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    if (shown) {
        // Tight rows and 20-point fields, so that everything fits the fixed window.
        const ImGuiStyle& style = ImGui::GetStyle();
        // Only the vertical spacing is tightened; connection_form still uses the horizontal one to
        // size the password field.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 2.0f));
        // A 13-point font gives a padding of 3.5 above and below, 20 in all. A font larger than
        // the field gives 0 rather than a negative padding.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(style.FramePadding.x, std::max(0.0f, (kFieldHeight - ImGui::GetFontSize()) / 2.0f)));
        // Declared in this block so that the clipboard callback is replaced for the form's widgets
        // and put back before the window ends.
        OneLinePaste paste;
        connection_form(app);
        ImGui::PopStyleVar(2);
    }
    ImGui::End();
    // The close box takes the same path as Cancel.
    if (!open) app.views.requests.push([](App& a) { app::close_connection_window(a); });
}

}  // namespace

void show_connections_tab(App& app) {
    space(4.0f);
    header(app);
    saved_list(app);
    if (app.views.connection_window_open) connection_window(app);
}

}  // namespace tolvane::ui
