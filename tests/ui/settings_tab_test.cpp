// The Settings page over a real App: its controls, Save Settings and the file it writes, and the
// plain functions behind the controls.
#include "app/settings_actions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/app_fixture.h"
#include "support/fake_desktop.h"
#include "support/ui/harness.h"

namespace tolvane {
namespace {

using testing::AppFixture;
using testing::FakeDesktop;
using ui_test::Harness;

// An App showing the Settings tab.
struct SettingsPage {
    // Members are destroyed in reverse order, so the App and the harness go before the fixture,
    // whose settings file the tests read back.
    AppFixture fixture;
    std::unique_ptr<App> app;
    // Shared with the App, so a test can queue dialog answers and read the recorded requests after
    // the App has taken its own pointer.
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    Harness ui{ImVec2(1280, 1600)};  // the whole page without scrolling

    // Settings come in by value, so a test's own copy is untouched by what the page does later.
    explicit SettingsPage(AppSettings settings = {}) {
        app = fixture.make(std::move(settings));
        app->desktop = desktop;
        // The desktop and the tab are set before the first frames. The page has therefore been
        // drawn when the constructor returns, and a test can look up controls at once. State
        // changed directly afterwards needs another run_app before its new labels can be found.
        app->views.active_tab = MainTab::Settings;
        ui.run_app(*app, 2);
    }
    bool click(std::string_view label) { return ui.click_app(*app, label); }
};

// At the default window size Save Settings is in view without scrolling.
TEST(SettingsPage, SaveIsReachableAtTheDefaultWindowSize) {
    // Built by hand because SettingsPage uses a window 1600 high, which would hide a button that
    // falls below 800.
    AppFixture fixture;
    auto app = fixture.make();
    app->views.active_tab = MainTab::Settings;
    // These are catalogue keys, spelt without the cedilla; the drop-down shows the label
    // "Français".
    for (const char* language : {"English", "Francais"}) {
        SCOPED_TRACE(language);
        app->i18n.set_language(language);
        Harness ui(ImVec2(1280, 800));
        ui.run_app(*app, 3);
        // Looked up by name, since the button's label changes with the language.
        const ui::ProbeItem* save = ui.find_named("save_settings");
        ASSERT_TRUE(save);
        // The bottom edge counts, not just the top: a button at 780 with a height of 30 ends at
        // 810 and fails.
        EXPECT_LE(save->y + save->h, 800.0f);
        EXPECT_GT(save->y, 400.0f);
    }
}

TEST(SettingsPage, ThemeAndLanguageChangeThePaletteAndTheLabelsAtOnce) {
    SettingsPage page;
    ASSERT_NE(page.ui.find("Save Settings"), nullptr);
    // Dark is confirmed as the starting palette, so the light one below is a real change.
    EXPECT_EQ(page.app->palette.colors, ThemePalette::dark().colors);

    ASSERT_TRUE(page.click("Light"));
    EXPECT_EQ(page.app->theme, "light");
    EXPECT_EQ(page.app->palette.colors, ThemePalette::light().colors);
    EXPECT_TRUE(page.app->settings_dirty);

    // The theme click has already raised the flag; cleared here, it can only be raised again by
    // the language choice.
    page.app->settings_dirty = false;
    ASSERT_TRUE(page.click("settings_language"));  // opens the drop-down
    ASSERT_TRUE(page.click("Français"));
    EXPECT_EQ(page.app->i18n.current_language(), "Francais");
    EXPECT_TRUE(page.app->settings_dirty);
    page.ui.run_app(*page.app);
    EXPECT_NE(page.ui.find("Enregistrer les paramètres"), nullptr);
    EXPECT_NE(page.ui.find("Clair"), nullptr);
    EXPECT_NE(page.ui.find("Sombre"), nullptr);
    // The English label must be gone, not merely joined by the French one.
    EXPECT_EQ(page.ui.find("Save Settings"), nullptr);

    // The buttons now answer to their French labels, while the theme stored is still the
    // language-independent "dark".
    ASSERT_TRUE(page.click("Sombre"));
    EXPECT_EQ(page.app->theme, "dark");
    EXPECT_EQ(page.app->palette.colors, ThemePalette::dark().colors);
}

TEST(SettingsPage, AMissingCatalogueKeepsTheLanguageButMarksTheSettingsDirty) {
    AppFixture fixture;
    auto app = fixture.make();
    // Called directly instead of through the drop-down, so a language with no catalogue can be
    // asked for.
    app::choose_language(*app, "Deutsch");
    EXPECT_EQ(app->i18n.current_language(), "English");
    EXPECT_TRUE(app->settings_dirty);
}

TEST(SettingsPage, SaveWritesTheFileWithTheProxySwitchedOffAndItsPasswordEncrypted) {
    AppSettings stored;
    // Stored as enabled, so the false found in the file at the end must come from the edited form.
    stored.global_proxy = ProxyConfig{.enabled = true, .address = "proxy.corp", .port = "3128", .username = "old"};
    SettingsPage page(stored);
    App& app = *page.app;
    // The password is put only in the form, never in the stored settings, so the encrypted value
    // in the file has to be made from it.
    app.proxy_form = ProxyForm{
        .address = "proxy.corp", .port = "3128", .username = "me", .password = "s3cret-Proxy", .enabled = true};
    // Clicked before the switch to French, after which this button reads "Clair".
    ASSERT_TRUE(page.click("Light"));
    app::choose_language(app, "Francais");
    app::set_concurrency(app, 3);
    // Redraws the page in French, so that the save button can be found by its French label below.
    page.ui.run_app(app);
    ASSERT_TRUE(page.click("proxy_enabled"));  // switched off
    EXPECT_FALSE(app.proxy_form.enabled);
    ASSERT_TRUE(page.click("Enregistrer les paramètres"));

    EXPECT_FALSE(app.settings_dirty);
    ASSERT_TRUE(app.status_message);
    EXPECT_EQ(app.status_message->text, "Paramètres enregistrés");
    EXPECT_EQ(app.status_message->kind, StatusKind::Success);

    const std::string text = page.fixture.read_settings_file();
    // The raw text is searched, not one JSON field, so a clear password under any key would be
    // caught.
    EXPECT_EQ(text.find("s3cret-Proxy"), std::string::npos) << "the proxy password is stored in clear";
    auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["language"], "Francais");
    EXPECT_EQ(json["theme"], "light");
    EXPECT_EQ(json["bulk_import_concurrency"], 3);
    // Switching the proxy off keeps its object and address in the file instead of dropping them.
    ASSERT_TRUE(json["global_proxy"].is_object());
    EXPECT_EQ(json["global_proxy"]["enabled"], false);
    EXPECT_EQ(json["global_proxy"]["address"], "proxy.corp");
    const std::string encrypted = json["global_proxy"]["encrypted_password"];
    // The check goes through decryption, so it doesn't depend on how the encrypted text looks.
    auto decrypted = decrypt_credential(encrypted, testing::test_credential_key());
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(decrypted.value(), "s3cret-Proxy");
}

TEST(SettingsPage, AFailedSaveIsAnErrorAndStaysDirty) {
    SettingsPage page;
    // A folder in the settings file's place cannot be replaced by the rename.
    std::filesystem::create_directories(page.fixture.settings_path / "blocker");
    ASSERT_TRUE(page.click("Save Settings"));
    ASSERT_TRUE(page.app->status_message);
    EXPECT_EQ(page.app->status_message->kind, StatusKind::Error);
    // A freshly opened page is not dirty, so true here shows that the changes still count as
    // unsaved after the failure.
    EXPECT_TRUE(page.app->settings_dirty);
}

TEST(SettingsPage, ConcurrencyIsShownInRangeWithoutRewritingTheStoredValue) {
    // The shown value is the stored one held to 1 to 20: 0 shows as 1 and 50 as 20. The warning
    // starts at 2, so 0 and 1 give none.
    struct Case {
        std::uint32_t stored, shown;
        bool warning;
    } cases[] = {{0, 1, false}, {1, 1, false}, {2, 2, true}, {20, 20, true}, {50, 20, true}};
    for (const Case& c : cases) {
        AppSettings settings;
        settings.bulk_import_concurrency = c.stored;
        SettingsPage page(settings);
        EXPECT_EQ(app::shown_concurrency(c.stored), c.shown) << c.stored;
        EXPECT_EQ(app::parallel_uploads(*page.app), c.warning) << c.stored;
        page.ui.run_app(*page.app, 2);
        EXPECT_NE(page.ui.find("bulk_import_concurrency"), nullptr);
        // Drawing must not write the clamped number back: a stored 50 is shown as 20 but is still
        // 50 after these frames.
        EXPECT_EQ(page.app->settings_manager.settings.bulk_import_concurrency, c.stored);
        EXPECT_FALSE(page.app->settings_dirty) << c.stored;
    }
}

TEST(SettingsPage, EmptiedTextFieldsStoreNone) {
    AppFixture fixture;
    auto app = fixture.make();
    AppSettings& s = app->settings_manager.settings;
    app::set_excel_separator(*app, ";");
    app::set_default_file_path(*app, "/data/exports");
    EXPECT_EQ(s.excel_list_separator, std::optional<std::string>(";"));
    EXPECT_EQ(s.default_file_path, std::optional<std::string>("/data/exports"));
    // Both fields were filled first, so this shows that an empty text removes a stored value and
    // doesn't leave an empty string behind.
    app::set_excel_separator(*app, "");
    app::set_default_file_path(*app, "");
    EXPECT_FALSE(s.excel_list_separator.has_value());
    EXPECT_FALSE(s.default_file_path.has_value());
    EXPECT_TRUE(app->settings_dirty);
}

TEST(SettingsPage, TheLogoComesFromTheImageDialogAndClearRemovesIt) {
    SettingsPage page;
    // Queued before the click, because the dialog's answer is needed while the click is handled.
    page.desktop->answers.push_back(std::nullopt);  // cancelled
    ASSERT_TRUE(page.click("Pick..."));
    EXPECT_FALSE(page.app->settings_manager.settings.logo_path.has_value());
    EXPECT_FALSE(page.app->settings_dirty);
    // The Clear button is not offered while there is no logo.
    EXPECT_EQ(page.ui.find("Clear"), nullptr);

    page.desktop->answers.push_back(std::filesystem::path("/pictures/logo.png"));
    ASSERT_TRUE(page.click("Pick..."));
    // The cancelled request is recorded too, so the second dialog is at index 1.
    ASSERT_EQ(page.desktop->open_requests.size(), 2u);
    EXPECT_EQ(page.desktop->open_requests[1].filter.name, "Image");
    EXPECT_EQ(page.desktop->open_requests[1].filter.extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "bmp"}));
    EXPECT_EQ(page.app->settings_manager.settings.logo_path, std::optional<std::string>("/pictures/logo.png"));
    EXPECT_TRUE(page.app->settings_dirty);

    // A frame with the logo set is drawn before Clear is looked for.
    page.ui.run_app(*page.app);
    ASSERT_TRUE(page.click("Clear"));
    EXPECT_FALSE(page.app->settings_manager.settings.logo_path.has_value());
}

TEST(SettingsPage, HexColoursParseStrictlyAndAreStoredUpperCase) {
    struct Case {
        const char* text;
        // No value means the text is refused. Six hex digits of either case are accepted, with an
        // optional leading #: "#2E5395" gives 2E, 53 and 95, while five digits, seven digits or a
        // space inside are refused.
        std::optional<app::Rgb> colour;
    } cases[] = {{"1F3864", app::Rgb{0x1F, 0x38, 0x64}},
                 {"d9e1f2", app::Rgb{0xD9, 0xE1, 0xF2}},
                 {"#2E5395", app::Rgb{0x2E, 0x53, 0x95}},
                 {"2E539", std::nullopt},
                 {"2E53955", std::nullopt},
                 {"GG0000", std::nullopt},
                 {"", std::nullopt},
                 {"12 456", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(app::parse_hex_color(c.text), c.colour) << c.text;

    AppSettings settings;
    // Not a hex colour, so the page shows the default 2E5395 instead, yet the stored text stays
    // "blue" until something sets it.
    settings.setup_doc_color_secondary = "blue";
    SettingsPage page(settings);
    App& app = *page.app;
    EXPECT_EQ(app::shown_doc_colour(app, app::DocColour::Secondary), (app::Rgb{0x2E, 0x53, 0x95}));
    EXPECT_EQ(app.settings_manager.settings.setup_doc_color_secondary, "blue");
    EXPECT_NE(page.ui.find("doc_color_secondary"), nullptr);

    // 0x0A must be written as "0A": without the leading zero the text would have five digits and
    // would not parse again.
    app::set_doc_colour(app, app::DocColour::Header, {0x0A, 0xB0, 0xFF});
    EXPECT_EQ(app.settings_manager.settings.setup_doc_color_header, "0AB0FF");
    // Cleared so that the flag checked at the end comes from the reset alone.
    app.settings_dirty = false;
    ASSERT_TRUE(page.click("Reset colors"));
    const AppSettings& s = app.settings_manager.settings;
    EXPECT_EQ(s.setup_doc_color_primary, "1F3864");
    EXPECT_EQ(s.setup_doc_color_secondary, "2E5395");
    EXPECT_EQ(s.setup_doc_color_header, "D9E1F2");
    EXPECT_TRUE(app.settings_dirty);
}

TEST(SettingsPage, ProxyFieldsAreReadOnlyWhileTheProxyIsOff) {
    SettingsPage page;
    // Written straight into the form, which leaves the proxy at its default, off.
    page.app->proxy_form.address = "kept.example";
    page.ui.run_app(*page.app);
    // The click on the read-only field still succeeds; it is the typing that must have no effect.
    ASSERT_TRUE(page.click("proxy_address"));
    page.ui.type("typed");
    page.ui.run_app(*page.app, 2);
    EXPECT_EQ(page.app->proxy_form.address, "kept.example");
    EXPECT_FALSE(page.app->settings_dirty);

    ASSERT_TRUE(page.click("proxy_enabled"));
    ASSERT_TRUE(page.click("proxy_address"));
    page.ui.type("x");
    page.ui.run_app(*page.app, 2);
    // The typed x lands after the old address, so switching the proxy on didn't empty the field.
    EXPECT_EQ(page.app->proxy_form.address, "kept.examplex");
    EXPECT_TRUE(page.app->settings_dirty);
}

TEST(SettingsPage, ChoosingTheApiLanguageLooksUpMissingNamesForEveryProject) {
    struct Case {
        // In the first case nothing is stored and en-US is only shown as the default; in the
        // second the stored language is chosen again. Both must store the choice and start the
        // look-ups, so picking the entry already shown still counts.
        std::optional<std::string> before;
        const char* chosen;
    } cases[] = {{std::nullopt, "en-US"}, {std::string("fr-FR"), "fr-FR"}};
    for (const Case& c : cases) {
        AppSettings settings;
        settings.connections.push_back(AppFixture::connection(1, "Source", "http://127.0.0.1:9", "u", "p"));
        for (std::uint32_t id : {1u, 2u}) {
            Project p;
            p.id = id;
            p.name = "P" + std::to_string(id);
            p.source_connection_id = 1;
            // The task has a code but no name, which is what makes it need a look-up.
            p.task_states.push_back(TaskState{.task_code = "TASK_" + std::to_string(id)});
            settings.projects.push_back(p);
        }
        settings.project_id_counter = 2;
        settings.api_language = c.before;
        SettingsPage page(settings);
        EXPECT_EQ(app::shown_api_language(*page.app), c.before.value_or("en-US"));
        ASSERT_TRUE(page.click("settings_api_language"));
        ASSERT_TRUE(page.click(c.chosen));
        EXPECT_EQ(page.app->api_language, std::optional<std::string>(c.chosen));
        EXPECT_TRUE(page.app->settings_dirty);
        // One job for each project's single task, in project order, so TASK_1 comes before TASK_2.
        ASSERT_EQ(page.app->jobs.name_fetch_jobs.size(), 2u) << c.chosen;
        EXPECT_EQ(page.app->jobs.name_fetch_jobs[0].task_code, "TASK_1");
        EXPECT_EQ(page.app->jobs.name_fetch_jobs[1].task_code, "TASK_2");
    }
}

}  // namespace
}  // namespace tolvane
