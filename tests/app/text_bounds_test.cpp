// Text typed or pasted into a rule, a name or a settings field is bounded where it enters: one
// byte over the bound is refused with an Error status naming the field and the record keeps what
// it held; a text exactly at the bound is taken.
#include "app/text_bounds.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/connections/connections_actions.h"
#include "app/mappings/mappings_actions.h"
#include "app/projects/projects_actions.h"
#include "app/settings_actions.h"
#include "support/app_fixture.h"

namespace tolvane::app {
namespace {

// Holds an app with project 1, set 5 named "S" and one rule, so every entry below has a known
// record to change or leave alone. The fixture is declared before the app because the app's
// initialiser calls it, and members are built in order of declaration.
struct BoundsApp {
    testing::AppFixture fx;
    std::unique_ptr<App> app = fx.make();
    BoundsApp() {
        Project p;
        p.id = 1;
        p.name = "P";
        TranscoRule rule;
        rule.id = 9;
        rule.find = "old find";
        p.mapping_sets = {MappingSet{5, "S", {rule}}};
        app->projects.push_back(p);
        // Some form actions, such as open_rule_form and start_rename_set, are passed the app and
        // no ids, so the open project and the selected set are given here.
        app->views.open_project = 1;
        app->views.mappings_view.selected_mapping_set = 5;
    }
    // The destructor body runs before the members are destroyed, so the runtime is shut down while
    // the app and the fixture still exist.
    ~BoundsApp() { app->runtime->shutdown(); }
    // Looked up on each call and not stored, because adding a project or a set can move the
    // elements of these vectors.
    MappingSet& set() { return app->projects[0].mapping_sets[0]; }
};

// Pairs a way in with a way to read back. The reader must also work before anything is entered,
// since the test takes its baseline from it.
struct Entry {
    const char* what;
    std::size_t bound;
    std::string field;  // as the status names it
    // Enters `text` the way the screen does.
    std::function<void(BoundsApp&, const std::string& text)> enter;
    // What the record holds afterwards.
    std::function<std::string(BoundsApp&)> stored;
};

std::vector<Entry> entries() {
    // Builds a full row from the stored rule, as write_rule_row takes all fields together. A
    // caller then changes one field, so a refusal can be due to that one alone. The lambdas below
    // copy this helper, since they run after entries() has returned.
    auto rule_row = [](BoundsApp& b) {
        const TranscoRule& r = b.set().rules[0];
        return RuleRowEdit{r.id,          r.find, r.replace,    r.column_filter.value_or(""),
                           r.description, r.key,  r.parent_key, r.whole_cell};
    };
    return {
        {"rule row Find", kRuleTextMaxBytes, "Find",
         [rule_row](BoundsApp& b, const std::string& t) {
             RuleRowEdit row = rule_row(b);
             row.find = t;
             write_rule_row(*b.app, 1, 5, row);
         },
         [](BoundsApp& b) { return b.set().rules[0].find; }},
        {"rule row description", kRuleTextMaxBytes, "Description",
         [rule_row](BoundsApp& b, const std::string& t) {
             RuleRowEdit row = rule_row(b);
             row.description = t;
             write_rule_row(*b.app, 1, 5, row);
         },
         [](BoundsApp& b) { return b.set().rules[0].description; }},
        {"rule form Replace", kRuleTextMaxBytes, "Replace",
         [](BoundsApp& b, const std::string& t) {
             open_rule_form(*b.app);
             // A short Find is filled in so that Replace is the one field near its bound. The
             // accepted rule becomes the set's second; while there is one rule, the reader gives
             // an empty string.
             b.app->views.mappings_view.rule_form_find = "f";
             b.app->views.mappings_view.rule_form_replace = t;
             add_rule_from_form(*b.app, 1);
         },
         [](BoundsApp& b) { return b.set().rules.size() > 1 ? b.set().rules[1].replace : std::string(); }},
        {"set rename", kNameMaxBytes, "Mapping set name",
         [](BoundsApp& b, const std::string& t) {
             start_rename_set(*b.app);
             // The text goes in between opening and confirming, as typing would.
             b.app->views.mappings_view.rename_set_text = t;
             confirm_rename_set(*b.app, 1);
         },
         [](BoundsApp& b) { return b.set().name; }},
        {"new set", kNameMaxBytes, "Mapping set name",
         [](BoundsApp& b, const std::string& t) {
             open_add_set_dialog(*b.app);
             b.app->views.mappings_view.new_set_name = t;
             // The reader takes the last set, so a refused name leaves it at "S" and an accepted
             // one shows the new set.
             add_set_from_dialog(*b.app, 1);
         },
         [](BoundsApp& b) { return b.app->projects[0].mapping_sets.back().name; }},
        {"new project", kNameMaxBytes, "Project name",
         [](BoundsApp& b, const std::string& t) {
             open_new_project_form(*b.app);
             b.app->views.new_project_form.name = t;
             create_project_from_form(*b.app);
         },
         [](BoundsApp& b) { return b.app->projects.back().name; }},
        {"connection name", kNameMaxBytes, "Connection name",
         [](BoundsApp& b, const std::string& t) {
             open_new_connection(*b.app);
             b.app->views.connection_form.name = t;
             // The address is filled in so that the name is what decides whether the connection is
             // saved.
             b.app->views.connection_form.url = "https://example.test/";
             save_connection(*b.app);
         },
         [](BoundsApp& b) { return b.app->connections.empty() ? std::string() : b.app->connections.back().name; }},
        {"connection user name", kSettingsFieldMaxBytes, "Username",
         [](BoundsApp& b, const std::string& t) {
             open_new_connection(*b.app);
             b.app->views.connection_form.name = "C";
             b.app->views.connection_form.url = "https://example.test/";
             // The user name is stored in the BasicAuth alternative, so basic sign-in must be
             // chosen for the reader to find it.
             b.app->views.connection_form.auth_method = "basic";
             b.app->views.connection_form.username = t;
             save_connection(*b.app);
         },
         [](BoundsApp& b) {
             // Calling back() on an empty vector is undefined, and a refused connection leaves the
             // list empty.
             if (b.app->connections.empty()) return std::string();
             const auto* basic = std::get_if<BasicAuth>(&b.app->connections.back().auth_method);
             return basic ? basic->username : std::string();
         }},
        {"default file path", kSettingsFieldMaxBytes, "Default file path",
         [](BoundsApp& b, const std::string& t) { set_default_file_path(*b.app, t); },
         [](BoundsApp& b) { return b.app->settings_manager.settings.default_file_path.value_or(""); }},
        {"excel separator", kSettingsFieldMaxBytes, "Excel list separator",
         [](BoundsApp& b, const std::string& t) { set_excel_separator(*b.app, t); },
         [](BoundsApp& b) { return b.app->settings_manager.settings.excel_list_separator.value_or(""); }},
        {"proxy address", kSettingsFieldMaxBytes, "Proxy address",
         [](BoundsApp& b, const std::string& t) {
             // The text is put straight into the live form, which is also what the reader looks
             // at. To pass, proxy_form_changed must restore the earlier address and not merely
             // decline to save the new one.
             b.app->proxy_form.address = t;
             proxy_form_changed(*b.app);
         },
         [](BoundsApp& b) { return b.app->proxy_form.address; }},
    };
}

TEST(TextBounds, TextOverTheBoundIsRefusedWhereItEnters) {
    for (const Entry& e : entries()) {
        SCOPED_TRACE(e.what);
        {
            // Both halves build their own BoundsApp, so neither the refused text nor its status
            // can carry over into the accepted one.
            BoundsApp b;
            const std::string before = e.stored(b);
            e.enter(b, std::string(e.bound + 1, 'x'));
            EXPECT_EQ(e.stored(b), before);
            ASSERT_TRUE(b.app->status_message.has_value());
            EXPECT_EQ(b.app->status_message->kind, StatusKind::Error);
            // For the default file path this reads "Default file path: the text is too long and
            // was not taken (at most 4096 bytes)".
            EXPECT_EQ(b.app->status_message->text, e.field + ": the text is too long and was not taken (at most " +
                                                       std::to_string(e.bound) + " bytes)");
        }
        {
            BoundsApp b;
            // A different letter from the refused text, and a length equal to the bound, so this
            // half fails if the limit is applied one byte early.
            const std::string at_bound(e.bound, 'y');
            e.enter(b, at_bound);
            EXPECT_EQ(e.stored(b), at_bound);
            // An accepted entry may leave a status or none, so just the Error kind is ruled out.
            if (b.app->status_message) {
                EXPECT_NE(b.app->status_message->kind, StatusKind::Error) << b.app->status_message->text;
            }
        }
    }
}

TEST(TextBounds, FrenchMessageNamesTheField) {
    BoundsApp b;
    // The language is switched before the entry, so the refusal is worded in French.
    ASSERT_TRUE(b.app->i18n.set_language("Francais"));
    set_default_file_path(*b.app, std::string(kSettingsFieldMaxBytes + 1, 'x'));
    ASSERT_TRUE(b.app->status_message.has_value());
    // 4097 bytes were entered against a bound of 4096. Both the field's name and the sentence are
    // translated, including the French space before the colon.
    EXPECT_EQ(b.app->status_message->text,
              "Chemin de fichier par défaut : le texte est trop long et n'a pas été pris (au plus 4096 octets)");
}

}  // namespace
}  // namespace tolvane::app
