/*
 * Checks text lookup in two languages, plural and placeholder filling, and the parsing and
 * flattening of TOML catalogues. Most tests build their own I18n from the two in-memory texts
 * below, then switch language and compare what a key returns, so no language choice carries over
 * from one test to the next. The log is the exception: it is shared by the whole process and keeps
 * growing. Tests that care about logging therefore take a snapshot on both sides of the
 * construction and compare sizes, not absolute counts.
 */
#include "i18n/catalogue.h"
#include "i18n/i18n.h"
#include "logger/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using tolvane::I18n;
using tolvane::kLanguageEnglish;
using tolvane::kLanguageFrench;

namespace {

// The process logger can be installed once; every test in this program shares it.
std::shared_ptr<tolvane::log::LogLines> captured_log() {
    // A function-local static runs its initialiser once, on the first call, so install_logger is
    // reached a single time however many tests call this.
    static std::shared_ptr<tolvane::log::LogLines> lines = [] {
        auto kept = std::make_shared<tolvane::log::LogLines>();
        // The logger and the tests hold the same LogLines through the shared pointer, which is how
        // lines written during a test become visible here.
        tolvane::log::install_logger(std::make_shared<tolvane::log::MemoryLogger>(kept));
        return kept;
    }();
    return lines;
}

// Returns a copy, so a snapshot taken before an action stays as it was while the shared log grows.
std::vector<std::string> log_snapshot() {
    auto lines = captured_log();
    // Held until the copy in the return statement is complete, so the container cannot change
    // under the iterators for writers that take the same mutex.
    std::lock_guard lock(lines->mutex);
    return {lines->lines.begin(), lines->lines.end()};
}

// The dotted names make nested tables: "rows.one" under [msg] is reached as "msg.rows.one". The
// lines end in CRLF, so the parser is exercised with that line ending as well.
constexpr std::string_view kEnglishText =
    "[tabs]\r\n"
    "settings = \"Settings\"\r\n"
    "only_english = \"English only\"\r\n"
    "\r\n"
    "[msg]\r\n"
    "hidden = \"Hidden {} task(s)\"\r\n"
    "twice = \"{} and {} again\"\r\n"
    "plain = \"No placeholder\"\r\n"
    "quoted = \"Delete project \\\"{}\\\"?\"\r\n"
    "rows.one = \"{} row\"\r\n"
    "rows.other = \"{} rows\"\r\n"
    "\r\n"
    "[project]\r\n"
    "title = \"Projects\"\r\n"
    "status.not_exported = \"Not exported\"\r\n";

// Leaves out tabs.only_english, msg.twice, msg.plain, msg.quoted and project.title, which the
// fallback tests depend on. Adding one of them here can change what those tests prove.
constexpr std::string_view kFrenchText =
    "[tabs]\r\n"
    "settings = \"Paramètres\"\r\n"
    "\r\n"
    "[msg]\r\n"
    "hidden = \"{} tâche(s) masquée(s)\"\r\n"
    "rows.one = \"{} ligne\"\r\n"
    "rows.other = \"{} lignes\"\r\n"
    "\r\n"
    "[project]\r\n"
    "status.not_exported = \"Non exporté\"\r\n";

}  // namespace

TEST(I18n, StartsInEnglishWithBothLanguagesRegistered) {
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    EXPECT_EQ(i18n.current_language(), "English");
    EXPECT_TRUE(i18n.has_language("English"));
    EXPECT_TRUE(i18n.has_language("Francais"));
    EXPECT_FALSE(i18n.has_language("Français"));  // the registered name is plain ASCII
    EXPECT_EQ(i18n.t("project.title"), "Projects");
}

TEST(I18n, LookupFallsBackFromCurrentToEnglishToMarkedKey) {
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    // Asserted, not just expected: if the switch failed, the rows below would be checked against
    // English and the failures would mislead.
    ASSERT_TRUE(i18n.set_language(kLanguageFrench));
    EXPECT_EQ(i18n.current_language(), "Francais");
    struct Case {
        std::string_view key;
        std::string_view expected;
    };
    const Case cases[] = {
        {"tabs.settings", "Paramètres"},         // French text
        {"tabs.only_english", "English only"},   // missing in French: English text
        {"project.title", "Projects"},           // missing in French: English text
        {"module.xyz", "??module.xyz??"},        // in neither catalogue
        {"", "????"},                            // empty key is just another missing key
        {"TABS.SETTINGS", "??TABS.SETTINGS??"},  // keys are case-sensitive
        {"tabs", "??tabs??"},                    // a section is not a text
    };
    for (const auto& c : cases) EXPECT_EQ(i18n.t(c.key), c.expected) << c.key;
}

TEST(I18n, SwitchingLanguageTakesEffectAtOnceAndRefusesUnknownNames) {
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    // A refused name must leave the current language alone, which the check after these two calls
    // confirms. "francais" differs from the registered name only in its first letter, so matching
    // is case-sensitive.
    EXPECT_FALSE(i18n.set_language("German"));
    EXPECT_FALSE(i18n.set_language("francais"));
    EXPECT_EQ(i18n.current_language(), "English");
    ASSERT_TRUE(i18n.set_language("Francais"));
    EXPECT_EQ(i18n.t("tabs.settings"), "Paramètres");
    ASSERT_TRUE(i18n.set_language("English"));
    EXPECT_EQ(i18n.t("tabs.settings"), "Settings");
}

// For "{} and {} again" with the argument "{}{}", one pass gives "{}{} and {}{} again". A version
// that searched the inserted text again would find new placeholders in it and could loop or garble
// the result.
TEST(I18n, TArgReplacesEveryPlaceholderWithoutRescanningTheArgument) {
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    struct Case {
        std::string_view key;
        std::string_view arg;
        std::string_view expected;
    };
    const Case cases[] = {
        {"msg.hidden", "3", "Hidden 3 task(s)"},      {"msg.twice", "x", "x and x again"},
        {"msg.plain", "3", "No placeholder"},         {"msg.quoted", "Alpha", "Delete project \"Alpha\"?"},
        {"msg.hidden", "{}", "Hidden {} task(s)"},  // braces in the argument stay as they are
        {"msg.twice", "{}{}", "{}{} and {}{} again"}, {"msg.hidden", "", "Hidden  task(s)"},
        {"msg.missing", "3", "??msg.missing??"},  // the missing-key form comes back unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(i18n.t_arg(c.key, c.arg), c.expected) << c.key << " / " << c.arg;

    ASSERT_TRUE(i18n.set_language(kLanguageFrench));
    // The French text has the number first, the English one after "Hidden ".
    EXPECT_EQ(i18n.t_arg("msg.hidden", "3"), "3 tâche(s) masquée(s)");
    EXPECT_EQ(i18n.t_arg("msg.twice", "x"), "x and x again");  // English fallback, then filled
}

// Each language's plural rule: English takes the singular for 1 only, French for 0 and 1.
TEST(I18n, CountsPickTheSingularOrPluralTextByTheLanguagesRule) {
    // t_count adds ".one" or ".other" to the key by the number and the current language, then
    // fills in the number. With 0, English reads msg.rows.other and gives "0 rows", while French
    // reads msg.rows.one and gives "0 ligne".
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    struct Case {
        std::uint64_t n;
        std::string_view english;
        std::string_view french;
    };
    const Case cases[] = {
        {0, "0 rows", "0 ligne"},
        {1, "1 row", "1 ligne"},
        {2, "2 rows", "2 lignes"},
        {1000000, "1000000 rows", "1000000 lignes"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(i18n.set_language(kLanguageEnglish));
        EXPECT_EQ(i18n.t_count("msg.rows", c.n), c.english) << c.n;
        ASSERT_TRUE(i18n.set_language(kLanguageFrench));
        EXPECT_EQ(i18n.t_count("msg.rows", c.n), c.french) << c.n;
    }
    // The marked key carries the suffix that was chosen, here ".other" for 2, so the missing entry
    // can be found by its full name.
    EXPECT_EQ(i18n.t_count("msg.none", 2), "??msg.none.other??");
    // A count shown otherwise ("3/10") still picks the form by the number counted.
    ASSERT_TRUE(i18n.set_language(kLanguageEnglish));
    // The number selects the form and the third argument is what gets printed: 1 selects "{} row",
    // which becomes "0/1 row".
    EXPECT_EQ(i18n.t_count("msg.rows", 1, "0/1"), "0/1 row");
    EXPECT_EQ(i18n.t_count("msg.rows", 10, "3/10"), "3/10 rows");
}

TEST(I18n, FrenchPutsANoBreakSpaceBeforeTheColon) {
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    // The colon inside the value is left alone; only the separator after the label depends on the
    // language.
    EXPECT_EQ(i18n.labelled("Value", "x: y"), "Value: x: y");
    ASSERT_TRUE(i18n.set_language(kLanguageFrench));
    EXPECT_EQ(i18n.labelled("Valeur", "x"), "Valeur\u00a0: x");
}

TEST(I18n, ReplacePlaceholdersEdgeCases) {
    using tolvane::replace_placeholders;
    EXPECT_EQ(replace_placeholders("{}", "a"), "a");
    // Doubled braces are no escape: the inner pair is replaced and the outer two characters stay,
    // giving "{a}".
    EXPECT_EQ(replace_placeholders("{{}}", "a"), "{a}");
    EXPECT_EQ(replace_placeholders("{}}", "a"), "a}");
    EXPECT_EQ(replace_placeholders("{ }", "a"), "{ }");
    EXPECT_EQ(replace_placeholders("{", "a"), "{");
    EXPECT_EQ(replace_placeholders("", "a"), "");
    // The characters around the placeholder and the argument itself take several bytes in UTF-8
    // and must come through whole.
    EXPECT_EQ(replace_placeholders("é{}ü", "→"), "é→ü");
}

TEST(I18n, NestedTableGivesThreePartKeys) {
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    EXPECT_EQ(i18n.t("project.status.not_exported"), "Not exported");
    // "project.status" names a table and not a text, so it is reported as missing although keys
    // exist below it.
    EXPECT_EQ(i18n.t("project.status"), "??project.status??");
    ASSERT_TRUE(i18n.set_language(kLanguageFrench));
    EXPECT_EQ(i18n.t("project.status.not_exported"), "Non exporté");
}

TEST(I18n, UnreadableEnglishCatalogueLogsOnceAndLeavesFrenchWorking) {
    // Makes sure the logger is in place before the catalogue is read; otherwise the error line
    // could go elsewhere and the count would not rise.
    captured_log();
    const auto before = log_snapshot();
    I18n i18n = I18n::from_texts("[tabs]\r\nsettings = \"unterminated\r\n", kFrenchText);
    const auto after = log_snapshot();

    // Exactly one more line than before, whatever earlier tests logged. The assertion also
    // guarantees that back() below has an element to return.
    ASSERT_EQ(after.size(), before.size() + 1);
    const std::string& line = after.back();
    EXPECT_NE(line.find("[ERROR] locales/en.toml: unreadable, ALL labels will show as ??key?? — "), std::string::npos)
        << line;
    // The string opened on the second line of the English text is never closed, so the message has
    // to point there.
    EXPECT_NE(line.find("line 2"), std::string::npos) << line;  // the reader's position is kept

    EXPECT_TRUE(i18n.has_language(kLanguageEnglish));  // registered empty all the same
    EXPECT_EQ(i18n.catalogue(kLanguageEnglish)->size(), 0u);
    EXPECT_EQ(i18n.t("tabs.settings"), "??tabs.settings??");
    EXPECT_EQ(i18n.t("project.title"), "??project.title??");
    ASSERT_TRUE(i18n.set_language(kLanguageFrench));
    EXPECT_EQ(i18n.t("tabs.settings"), "Paramètres");
    EXPECT_EQ(i18n.t("project.title"), "??project.title??");  // French lacks it, English is empty
}

TEST(I18n, UnreadableFrenchCatalogueFallsBackToEnglish) {
    captured_log();
    const auto before = log_snapshot();
    // A repeated key is invalid TOML.
    I18n i18n = I18n::from_texts(kEnglishText, "[tabs]\r\nsettings = \"a\"\r\nsettings = \"b\"\r\n");
    const auto after = log_snapshot();
    // One line for the broken catalogue and none for the valid English one.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_NE(after.back().find("locales/fr.toml: unreadable"), std::string::npos) << after.back();

    ASSERT_TRUE(i18n.set_language(kLanguageFrench));  // an empty catalogue is still registered
    // The French table is empty after the failed parse, so even a key that appeared in its text,
    // such as tabs.settings, comes from English.
    EXPECT_EQ(i18n.t("tabs.settings"), "Settings");
    EXPECT_EQ(i18n.t_arg("msg.hidden", "2"), "Hidden 2 task(s)");
}

TEST(I18n, ValidCataloguesLogNothing) {
    captured_log();
    const auto before = log_snapshot();
    I18n i18n = I18n::from_texts(kEnglishText, kFrenchText);
    (void)i18n.t("no.such.key");  // a missing key is not logged either
    // Equal sizes show that neither the construction nor the failed lookup added a line.
    EXPECT_EQ(log_snapshot().size(), before.size());
}

// parse_catalogue returns a variant holding either the table or a CatalogueError, so callers test
// which one they have before using std::get.
TEST(I18nCatalogue, ParseReportsErrorsAsValues) {
    using namespace tolvane::i18n;
    auto good = parse_catalogue("[a]\nb = \"c\"\n");
    ASSERT_TRUE(std::holds_alternative<toml::table>(good));
    EXPECT_EQ(std::get<toml::table>(good)["a"]["b"].value<std::string>(), "c");

    // In order: an unclosed table header, a missing value, an unknown escape, a repeated key and a
    // byte that is not valid UTF-8.
    const std::string_view bad_texts[] = {"[a\n", "x = \n", "x = \"\\q\"\n", "x = \"a\"\nx = \"b\"\n",
                                          "x = \"\xff\"\n"};
    for (std::string_view bad : bad_texts) {
        auto parsed = parse_catalogue(bad);
        ASSERT_TRUE(std::holds_alternative<CatalogueError>(parsed)) << bad;
        EXPECT_FALSE(std::get<CatalogueError>(parsed).message.empty());
        EXPECT_NE(std::get<CatalogueError>(parsed).message.find(" at line "), std::string::npos);
    }
}

TEST(I18nCatalogue, FlattenJoinsNamesAndKeepsTomlFormOfOtherValues) {
    using namespace tolvane::i18n;
    auto parsed = parse_catalogue(
        "top = \"T\"\n"
        "[s]\n"
        "text = \"line one\\nline two\"\n"
        "count = 3\n"
        "flag = true\n"
        "list = [1, 2]\n"
        "[s.deep.er]\n"
        "x = \"X\"\n");
    ASSERT_TRUE(std::holds_alternative<toml::table>(parsed));
    const auto& table = std::get<toml::table>(parsed);

    auto flat = flatten(table);
    // Tables add no entry of their own: the six are top, the four plain values in [s] and
    // s.deep.er.x.
    EXPECT_EQ(flat.size(), 6u);
    EXPECT_EQ(flat.at("top"), "T");
    EXPECT_EQ(flat.at("s.text"), "line one\nline two");
    EXPECT_EQ(flat.at("s.count"), "3");
    EXPECT_EQ(flat.at("s.flag"), "true");
    // An array stays one entry in its TOML spelling and is not split into a key for each element.
    EXPECT_EQ(flat.at("s.list"), "[ 1, 2 ]");
    EXPECT_EQ(flat.at("s.deep.er.x"), "X");

    // The prefix stands in for the name of the table passed in, so "s" does not appear in these
    // keys.
    auto prefixed = flatten(*table["s"].as_table(), "root");
    EXPECT_EQ(prefixed.at("root.text"), "line one\nline two");
    EXPECT_EQ(prefixed.at("root.deep.er.x"), "X");
    EXPECT_EQ(prefixed.count("text"), 0u);

    // An empty prefix is still a prefix: keys start with ".".
    EXPECT_EQ(flatten(*table["s"].as_table(), "").count(".text"), 1u);
}

TEST(I18nCatalogue, FlattenLetsTheLaterVisitedEntryWin) {
    using namespace tolvane::i18n;
    // "t" sorts before "t.u", so the quoted name "t.u" is visited last and replaces the nested one.
    auto parsed = parse_catalogue("[s]\n\"t.u\" = \"quoted\"\nt = { u = \"nested\" }\n");
    ASSERT_TRUE(std::holds_alternative<toml::table>(parsed));
    auto flat = flatten(std::get<toml::table>(parsed));
    // Both entries flatten to "s.t.u", so a single one is left.
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat.at("s.t.u"), "quoted");
}
