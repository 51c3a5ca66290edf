// The Connections tab driven headless: cards, the connection window and its test, over a real App
// whose settings file is read back after saving.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/app_fixture.h"
#include "support/fake_oracle.h"
#include "support/run_until.h"
#include "support/ui/harness.h"

namespace tolvane::ui {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeOracle;
using testing::ScriptedAnswer;
using ui_test::Harness;

// Holds a real App together with the harness that draws it. Input changes nothing until a frame
// has run, so each helper ends by running frames, and `shown` and `edit_buttons` read what the
// last one drew.
struct Tab {
    AppFixture fixture;
    std::unique_ptr<App> app;
    Harness ui;

    explicit Tab(std::vector<Connection> connections = {}) {
        app = fixture.make();
        app->connections = std::move(connections);
        // The counter starts above the ids the tests give their own connections (3 and 5), so a
        // connection saved later can't share an id with them.
        app->connection_id_counter = 10;
        app->views.active_tab = MainTab::Connections;
        ui.run_app(*app, 2);
    }
    // A click, then a frame that draws its outcome.
    bool click(std::string_view label) {
        if (!ui.click_app(*app, label)) return false;
        ui.run_app(*app);
        return true;
    }
    // Clicking the field first gives it the keyboard. The text is added to what the field already
    // holds: typing "2" into "bob" leaves "bob2". A failed ASSERT here returns from this helper
    // only, and the calling test runs on.
    void type_into(std::string_view field, std::string_view text) {
        ASSERT_TRUE(click(field)) << field;
        ui.type(text);
        ui.run_app(*app, 2);
    }
    bool shown(std::string_view label) const { return ui.find(label) != nullptr; }
    // The edit buttons of the cards, in card order.
    std::vector<const ProbeItem*> edit_buttons() const {
        // The pointers lead into the harness's own item list, so take what is needed from them
        // before another frame runs, as `click_edit` does with the centre.
        std::vector<const ProbeItem*> found;
        for (const ProbeItem& item : ui.items())
            if (item.label == "\xe2\x9c\x8f") found.push_back(&item);
        return found;
    }
    // Every card's edit button carries the same glyph, so a click by label can't choose between
    // them; this one goes by card position. A position past the last card returns false without
    // touching the mouse.
    bool click_edit(std::size_t card) {
        auto buttons = edit_buttons();
        if (card >= buttons.size()) return false;
        ImVec2 centre = buttons[card]->centre();
        ui.move_mouse(centre);
        ui.run_app(*app);
        // ImGui reads the button state once per frame, so press and release each need a frame of
        // their own. Set and cleared before a single frame, the press would go unseen.
        ui.io().MouseDown[0] = true;
        ui.run_app(*app);
        ui.io().MouseDown[0] = false;
        ui.run_app(*app, 2);
        return true;
    }
};

TEST(ConnectionsTab, TypedConnectionIsSavedWithItsPasswordEncryptedOnly) {
    Tab tab;
    ASSERT_TRUE(tab.click("+ New"));
    ASSERT_TRUE(tab.app->views.connection_window_open);
    // Save waits for a name and a URL.
    ASSERT_TRUE(tab.click("Save"));
    EXPECT_TRUE(tab.app->views.connection_window_open);
    EXPECT_TRUE(tab.app->connections.empty());

    tab.type_into("connection_name", "  Production ");
    tab.type_into("connection_url", " https://erp.example.com///");
    tab.type_into("connection_username", "consultant");
    tab.type_into("connection_password", "Plain-Secret-42");
    // The password shows in clear only while asked for; the button's glyph follows.
    ASSERT_TRUE(tab.click("\xe2\x9c\x95"));
    EXPECT_TRUE(tab.app->views.connection_form.show_password);
    ASSERT_TRUE(tab.click("\xef\x81\xae"));
    EXPECT_FALSE(tab.app->views.connection_form.show_password);
    ASSERT_TRUE(tab.click("Save"));

    EXPECT_FALSE(tab.app->views.connection_window_open);
    ASSERT_EQ(tab.app->connections.size(), 1u);
    // `saved`, and `basic` taken from it below, point into the app's vector. Adding or removing a
    // connection while they are in use would leave them dangling.
    const Connection& saved = tab.app->connections[0];
    // The new connection takes the counter's value, 10, and the counter then moves on to 11.
    EXPECT_EQ(saved.id, 10u);
    EXPECT_EQ(tab.app->connection_id_counter, 11u);
    EXPECT_EQ(saved.name, "Production");
    EXPECT_EQ(saved.url, "https://erp.example.com/");
    const auto* basic = std::get_if<BasicAuth>(&saved.auth_method);
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(basic->username, "consultant");
    // Encrypted text can't be compared with a fixed value here, so it is decrypted with the
    // fixture's key and must give back exactly what was typed.
    auto plain = decrypt_credential(basic->encrypted_password, testing::test_credential_key());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain.value(), "Plain-Secret-42");
    EXPECT_TRUE(tab.app->settings_dirty);
    ASSERT_TRUE(tab.app->status_message.has_value());
    EXPECT_EQ(tab.app->status_message->text, "Connection saved");

    ASSERT_TRUE(tab.app->save_settings_now().has_value());
    const std::string file = tab.fixture.read_settings_file();
    // Finding the encrypted text proves that the connection reached the file. Without this check,
    // the search for the plain password below would also pass on an empty file.
    EXPECT_NE(file.find(basic->encrypted_password), std::string::npos);
    EXPECT_EQ(file.find("Plain-Secret-42"), std::string::npos) << "the plain password reached the file";
    // The new card lists it.
    tab.ui.run_app(*tab.app, 2);
    EXPECT_EQ(tab.edit_buttons().size(), 1u);
}

TEST(ConnectionsTab, DuplicateNameIsRefusedUntilTheNameChanges) {
    Tab tab({AppFixture::connection(3, "Production", "https://a.example.com/", "u", "p")});
    ASSERT_TRUE(tab.click("+ New"));
    // This differs from the existing "Production" only in letter case and outer blanks, so the
    // comparison must ignore both.
    tab.type_into("connection_name", " PRODUCTION ");
    tab.type_into("connection_url", "https://b.example.com");
    ASSERT_TRUE(tab.click("Save"));
    EXPECT_TRUE(tab.app->views.connection_window_open);
    EXPECT_EQ(tab.app->connections.size(), 1u);
    // A refused save must leave nothing to write.
    EXPECT_FALSE(tab.app->settings_dirty);
    // The message shows under the name field until the name is typed in again.
    const char* duplicate = "A connection with this name already exists";
    const ProbeItem* error = tab.ui.find(duplicate);
    const ProbeItem* name = tab.ui.find("connection_name");
    ASSERT_TRUE(error && name);
    EXPECT_GT(error->y, name->y);
    // The window grows with the message (fitted from the frame before): the buttons stay whole
    // inside it.
    tab.ui.run_app(*tab.app);
    // ImGui builds a window's id from the part after "###" alone, so this lookup works whatever
    // title is displayed.
    ImGuiWindow* window = ImGui::FindWindowByName("###connection_window");
    ASSERT_TRUE(window);
    for (const char* button : {"save_connection", "cancel_connection"}) {
        const ProbeItem* item = tab.ui.find_named(button);
        ASSERT_TRUE(item) << button;
        // The button's lower edge is held against the bottom of the window's inner area, its
        // padding taken off, with half a pixel allowed for rounding.
        EXPECT_LE(item->y + item->h, window->Pos.y + window->Size.y - window->WindowPadding.y + 0.5f) << button;
    }
    // The field still holds " PRODUCTION " as typed, so the added "2" makes " PRODUCTION 2", saved
    // as "PRODUCTION 2" once trimmed.
    tab.type_into("connection_name", "2");
    EXPECT_FALSE(tab.shown(duplicate));
    ASSERT_TRUE(tab.click("Save"));
    ASSERT_EQ(tab.app->connections.size(), 2u);
    EXPECT_EQ(tab.app->connections[1].name, "PRODUCTION 2");
}

TEST(ConnectionsTab, EditKeepsTheStoredPasswordAndDeleteRemovesTheCard) {
    Tab tab({AppFixture::connection(3, "Test", "https://t.example.com/", "alice", "old-secret"),
             AppFixture::connection(5, "Prod", "https://p.example.com/", "bob", "prod-secret")});
    // Copied rather than referenced, because the edit below works on this same connection.
    const std::string stored = std::get<BasicAuth>(tab.app->connections[1].auth_method).encrypted_password;
    ASSERT_EQ(tab.edit_buttons().size(), 2u);
    ASSERT_TRUE(tab.click_edit(1));
    ASSERT_TRUE(tab.app->views.connection_window_open);
    EXPECT_EQ(tab.app->views.connection_form.editing_id, std::optional<std::uint32_t>(5));
    EXPECT_EQ(tab.app->views.connection_form.password, "") << "a stored password is never put into the form";
    EXPECT_TRUE(tab.shown("Update"));
    EXPECT_TRUE(tab.shown("Delete"));

    // Saving under its own name is not a duplicate; the empty password keeps the stored one.
    tab.type_into("connection_username", "2");
    ASSERT_TRUE(tab.click("Update"));
    EXPECT_FALSE(tab.app->views.connection_window_open);
    ASSERT_EQ(tab.app->connections.size(), 2u);
    // This reference is good only until the delete below, which removes the first entry and shifts
    // this connection into its place.
    const auto& edited = std::get<BasicAuth>(tab.app->connections[1].auth_method);
    EXPECT_EQ(edited.username, "bob2");
    // The encrypted text itself must be the same, which is stricter than decrypting to the same
    // password.
    EXPECT_EQ(edited.encrypted_password, stored);
    // An edit keeps the connection's id, so none is taken from the counter.
    EXPECT_EQ(tab.app->connection_id_counter, 10u);

    // Cleared so that the check after the delete can't pass on a mark left by an earlier step.
    tab.app->settings_dirty = false;
    ASSERT_TRUE(tab.click_edit(0));
    ASSERT_TRUE(tab.click("Delete"));
    EXPECT_FALSE(tab.app->views.connection_window_open);
    ASSERT_EQ(tab.app->connections.size(), 1u);
    // Checking the id as well as the size shows that the right card went: id 3 was deleted and id
    // 5 stays.
    EXPECT_EQ(tab.app->connections[0].id, 5u);
    EXPECT_TRUE(tab.app->settings_dirty);
    EXPECT_EQ(tab.app->status_message->text, "Connection deleted");
    EXPECT_EQ(tab.app->status_message->kind, StatusKind::Info);
    tab.ui.run_app(*tab.app, 2);
    EXPECT_EQ(tab.edit_buttons().size(), 1u);
}

// The password field and its toggle together keep to the column of the other fields.
TEST(ConnectionsTab, PasswordToggleStaysInTheFieldColumn) {
    Tab tab;
    ASSERT_TRUE(tab.click("+ New"));
    const ProbeItem* name = tab.ui.find_named("connection_name");
    const ProbeItem* toggle = tab.ui.find_named("toggle_password");
    ASSERT_TRUE(name && toggle);
    // The two bounds pin the toggle's right edge to that of the name field. With a name field
    // ending at 400, the toggle may end anywhere from 398 to 400.5.
    EXPECT_LE(toggle->x + toggle->w, name->x + name->w + 0.5f);
    EXPECT_GE(toggle->x + toggle->w, name->x + name->w - 2.0f);
}

TEST(ConnectionsTab, AuthMethodChoiceShowsOnlyItsFields) {
    Tab tab;
    ASSERT_TRUE(tab.click("+ New"));
    struct Case {
        const char* choice;
        bool username, password;
    } cases[] = {{"SSO", false, false}, {"OAuth2", false, true}, {"Basic Auth", true, true}};
    // All cases share one form, and Basic Auth comes last, so fields hidden by the earlier choices
    // must also come back.
    for (const Case& c : cases) {
        // The first click opens the list and its frame draws the choices; only then can the second
        // click find one.
        ASSERT_TRUE(tab.click("auth_method"));
        ASSERT_TRUE(tab.click(c.choice)) << c.choice;
        tab.ui.run_app(*tab.app, 2);
        EXPECT_EQ(tab.shown("connection_username"), c.username) << c.choice;
        EXPECT_EQ(tab.shown("connection_password"), c.password) << c.choice;
    }
}

TEST(ConnectionsTab, PastedLineBreaksBecomeSpacesAtTheCursor) {
    Tab tab;
    ASSERT_TRUE(tab.click("+ New"));
    // Filled beforehand to show that the paste goes to the focused field alone.
    tab.type_into("connection_url", "https://erp/");
    tab.type_into("connection_name", "Old");
    tab.ui.clipboard = "Prod\r\nEU";
    tab.ui.key_down(ui_test::kKeyA, {.ctrl = true});  // select all, replaced by the paste
    tab.ui.run_app(*tab.app);
    tab.ui.key_up(ui_test::kKeyA);
    tab.ui.key_down(ui_test::kKeyV, {.ctrl = true});
    tab.ui.run_app(*tab.app);
    tab.ui.key_up(ui_test::kKeyV);
    tab.ui.run_app(*tab.app, 2);
    // The carriage return and the line feed each become a space, hence two between the words.
    EXPECT_EQ(tab.app->views.connection_form.name, "Prod  EU");
    EXPECT_EQ(tab.app->views.connection_form.url, "https://erp/");
    EXPECT_EQ(tab.ui.clipboard, "Prod\r\nEU") << "the clipboard itself is left as it was";
}

TEST(ConnectionsTab, TestResultsReachTheWindow) {
    std::string closed_url;
    {
        // The server lives only to the end of this block. Its address is kept, and afterwards
        // nothing answers there.
        FakeOracle gone;
        closed_url = gone.base_url();
    }
    struct Case {
        const char* what;
        // When empty, the fake server answers in its own way and the password decides between
        // success and 401. Only the 404 case needs a scripted answer.
        std::optional<int> scripted_status;
        const char* password;
        bool closed;
        const char* shown;
    } cases[] = {
        {"success", std::nullopt, "s3cret-pass", false, "Connection successful"},
        {"401", std::nullopt, "wrong", false, "Authentication failed - check credentials"},
        {"404", 404, "s3cret-pass", false, "HTTP 404 Not Found"},
        {"closed port", std::nullopt, "s3cret-pass", true, "Cannot reach server - check URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server and a new tab for each case keep scripts, held answers and form contents
        // from reaching the next one.
        FakeOracle oracle;
        if (c.scripted_status)
            oracle.script(ScriptedAnswer{.method = "GET", .path_contains = "/", .status = *c.scripted_status});
        Tab tab;
        ASSERT_TRUE(tab.click("+ New"));
        tab.type_into("connection_url", c.closed ? closed_url : oracle.base_url());
        tab.type_into("connection_username", "consultant");
        tab.type_into("connection_password", c.password);
        // Held before the click, so that a quick answer can't end the test before its running
        // state has been looked at.
        oracle.hold();
        ASSERT_TRUE(tab.click("Test Connection"));
        ASSERT_TRUE(tab.app->views.connection_form.testing);
        // The closed port has no server to hold an answer back, so its failure may arrive at any
        // moment and the running state can't be checked reliably.
        if (!c.closed) {
            // While the answer is held back the window shows the running state, not the button.
            EXPECT_FALSE(tab.shown("Test Connection"));
            EXPECT_TRUE(tab.shown("Testing..."));
        }
        oracle.release();
        ASSERT_TRUE(testing::run_until(
            "the test's outcome", [&] { tab.ui.run_app(*tab.app); },
            [&] { return !tab.app->views.connection_form.testing; }));
        tab.ui.run_app(*tab.app, 2);
        EXPECT_TRUE(tab.shown("Test Connection"));
        EXPECT_TRUE(tab.shown(c.shown));
        // A failed test must give false and not an empty value, which would mean no outcome. The
        // name is wrapped in a std::string because == on two character pointers compares
        // addresses.
        EXPECT_EQ(tab.app->views.connection_form.test_success, std::optional<bool>(std::string(c.what) == "success"));
        EXPECT_TRUE(tab.app->connections.empty()) << "a test saves nothing";
    }
}

}  // namespace
}  // namespace tolvane::ui
