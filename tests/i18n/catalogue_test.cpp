// Checks on the two catalogues compiled into the program: the same keys in the same order, the
// same placeholders, every key used by the program and every key the program uses present.
#include "i18n/embedded_catalogues.h"
#include "i18n/i18n.h"
#include "support/same_in_both_languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using tolvane::I18n;

namespace {

struct Language {
    std::string_view name;       // registered name
    std::string_view file_name;  // under locales/
    std::string_view (*embedded)();
};

const Language kLanguages[] = {
    {"English", "en.toml", &tolvane::i18n::embedded_english_catalogue},
    {"Francais", "fr.toml", &tolvane::i18n::embedded_french_catalogue},
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string to_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::size_t count_placeholders(std::string_view text) {
    std::size_t n = 0;
    for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
    return n;
}

struct Entry {
    std::string key;
    std::string text;
};

// Reads the catalogue line by line in the fixed layout: "[section]" headers, "name = \"text\""
// entries, one blank line between sections, CR LF everywhere, no comments. Layout faults are
// reported as test failures; the entries come back in file order.
std::vector<Entry> read_layout(std::string_view text, std::string_view file_name) {
    std::vector<Entry> entries;
    EXPECT_TRUE(text.ends_with("\r\n")) << file_name;
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from < text.size();) {
        auto end = text.find("\r\n", from);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    const std::regex header(R"re(\[([a-z_]+)\])re");
    const std::regex entry(R"re(([a-z0-9_]+(?:\.[a-z0-9_]+)?) = "((?:[^"\\]|\\["n])*)")re");
    std::string section;
    bool expect_header = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line(lines[i]);
        SCOPED_TRACE(::testing::Message() << file_name << " line " << i + 1 << ": " << line);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF";
        std::smatch m;
        if (expect_header) {
            if (!std::regex_match(line, m, header)) {
                ADD_FAILURE() << "section header expected";
                return entries;
            }
            section = m[1];
            expect_header = false;
        } else if (line.empty()) {
            EXPECT_LT(i + 1, lines.size()) << "blank line at the end";
            expect_header = true;
        } else {
            if (!std::regex_match(line, m, entry)) {
                ADD_FAILURE() << "entry expected";
                return entries;
            }
            std::string value;
            const std::string raw = m[2];
            for (std::size_t k = 0; k < raw.size(); ++k) {
                if (raw[k] == '\\') {
                    ++k;
                    value += raw[k] == 'n' ? '\n' : raw[k];
                } else {
                    value += raw[k];
                }
            }
            entries.push_back({section + "." + std::string(m[1]), value});
        }
    }
    return entries;
}

std::vector<std::string> keys_of(const std::vector<Entry>& entries) {
    std::vector<std::string> keys;
    for (const Entry& e : entries) keys.push_back(e.key);
    return keys;
}

// The English catalogue's keys in file order.
std::vector<std::string> catalogue_keys() { return keys_of(read_layout(kLanguages[0].embedded(), "en.toml")); }

// Every source file of the program, concatenated.
std::string program_source() {
    std::string all;
    const auto root = std::filesystem::path(TOLVANE_SOURCE_DIR) / "src";
    for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
        const auto ext = file.path().extension();
        if (file.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".hpp")) all += read_file(file.path());
    }
    return all;
}

// Every text between two successive double quotes of `source`: each string literal is one of
// them, whatever else is.
std::set<std::string, std::less<>> quoted_texts(std::string_view source) {
    std::set<std::string, std::less<>> out;
    for (std::size_t open = source.find('"'); open != std::string_view::npos;) {
        const std::size_t close = source.find('"', open + 1);
        if (close == std::string_view::npos) break;
        out.emplace(source.substr(open + 1, close - open - 1));
        open = close;
    }
    return out;
}

// Keys built at run time, each from a prefix and what the program builds it with, as the source
// writes it: a module's display name is "module." + its code lower-cased, spaces as "_"
// (module_group_label). A key under such a prefix is used when the source builds the prefix.
struct BuiltPrefix {
    std::string_view prefix;
    std::string_view built_as;
};
const BuiltPrefix kBuiltPrefixes[] = {{"module.", "\"module.\" + text::to_lower("}};

// Keys the catalogues carry that no screen reads yet. A key leaves this list once the program uses
// it; the test fails on a listed key that is used, so the list never hides one.
const std::set<std::string_view> kNotReadYet = {
    "main.title",
    "main.no_connection",
    "main.assigned",
    "main.not_connected",
    "main.connected",
    "connection.source_label",
    "connection.dest_label",
    "connection.download_from",
    "connection.upload_to",
    "connection.connect",
    "connection.disconnect",
    "connection.manage",
    "connection.delete_confirm",
    "connection.test_failure",
    "connection.select_connection",
    "settings.bulk_import_concurrency_hint",
    "settings.title",
    "settings.log_level",
    "settings.developer_mode",
    "settings.on",
    "settings.off",
    "settings.browse",
    "task.phase_description",
    "project.back",
    "project.load_tasks",
    "project.export_selected",
    "project.import_all",
    "project.no_csv_data",
    "project.csv_preview",
    "project.edit_rule",
    "project.open_excel",
    "project.status.not_exported",
    "project.status.exporting",
    "project.status.exported",
    "project.status.importing",
    "project.status.imported",
    "project.status.error",
    "project.delete_task",
    "project.select_all",
    "project.deselect_all",
    "project.delete_selected",
    "project.load_all",
    "project.rules",
    "common.none",
    "dashboard.offerings_word",
    "dashboard.import_progress",
    "dashboard.import_results",
    "dashboard.skipped",
    "dashboard.log_btn",
    "dashboard.view_import_log",
    "editor.tasks_found",
};

}  // namespace

TEST(Catalogues, EmbeddedTextIsTheLocaleFileWithCrLf) {
    for (const auto& language : kLanguages) {
        const auto path = std::filesystem::path(TOLVANE_SOURCE_DIR) / "locales" / language.file_name;
        const std::string on_disk = read_file(path);
        ASSERT_FALSE(on_disk.empty()) << path;
        EXPECT_EQ(language.embedded(), to_crlf(on_disk)) << language.file_name << " is stale in the build";
    }
}

TEST(Catalogues, BothHoldTheSameKeysInTheSameOrderOnce) {
    const std::vector<std::string> english = catalogue_keys();
    ASSERT_FALSE(english.empty());
    const std::vector<std::string> french = keys_of(read_layout(kLanguages[1].embedded(), kLanguages[1].file_name));
    ASSERT_EQ(french.size(), english.size());
    for (std::size_t i = 0; i < english.size(); ++i) EXPECT_EQ(french[i], english[i]) << "entry " << i + 1;
    const std::set<std::string> distinct(english.begin(), english.end());
    EXPECT_EQ(distinct.size(), english.size()) << "a key is written twice";
    // A section is written once: its keys stand together.
    std::set<std::string> finished;
    std::string section;
    for (const std::string& key : english) {
        const std::string here = key.substr(0, key.find('.'));
        if (here == section) continue;
        if (!section.empty()) finished.insert(section);
        EXPECT_FALSE(finished.contains(here)) << "section " << here << " written twice";
        section = here;
    }
}

TEST(Catalogues, ReaderFindsEveryKeyWithTheTextWrittenInTheFile) {
    const I18n i18n;
    for (const auto& language : kLanguages) {
        SCOPED_TRACE(language.file_name);
        const tolvane::Catalogue* catalogue = i18n.catalogue(language.name);
        ASSERT_NE(catalogue, nullptr);
        const auto entries = read_layout(language.embedded(), language.file_name);
        EXPECT_EQ(catalogue->size(), entries.size());
        for (const auto& entry : entries) {
            auto it = catalogue->find(entry.key);
            ASSERT_NE(it, catalogue->end()) << entry.key;
            EXPECT_EQ(it->second, entry.text) << entry.key;
            EXPECT_FALSE(it->second.empty()) << entry.key;
            EXPECT_FALSE(it->second.starts_with(" ") || it->second.ends_with(" ")) << entry.key;
        }
    }
}

TEST(Catalogues, BothLanguagesUseTheSamePlaceholders) {
    const I18n i18n;
    const auto& english = *i18n.catalogue("English");
    const auto& french = *i18n.catalogue("Francais");
    std::size_t with_placeholder = 0;
    for (const std::string& key : catalogue_keys()) {
        const std::string& en = english.at(key);
        const std::string& fr = french.at(key);
        const std::size_t n = count_placeholders(en);
        EXPECT_LE(n, 1u) << key;
        EXPECT_EQ(count_placeholders(fr), n) << key;
        // A lone brace would be a mistyped placeholder.
        for (const std::string& text : {en, fr}) {
            std::string rest = text;
            for (auto at = rest.find("{}"); at != std::string::npos; at = rest.find("{}")) rest.erase(at, 2);
            EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << key << ": " << text;
        }
        with_placeholder += n;
    }
    EXPECT_GT(with_placeholder, 0u) << "no placeholder seen: the count is broken";
}

// A French text that reads as the English one was left untranslated, unless French uses the same
// words ("Mappings", "URL", module codes); and an English count text with "(s)" is no plural.
TEST(Catalogues, FrenchTextsAreTranslatedAndCountsHavePlurals) {
    const I18n i18n;
    const auto& english = *i18n.catalogue("English");
    const auto& french = *i18n.catalogue("Francais");
    for (const std::string& key : catalogue_keys()) {
        const std::string& en = english.at(key);
        const std::string& fr = french.at(key);
        const bool shared = tolvane::test::kSameInBothLanguages.contains(key);
        EXPECT_EQ(en == fr, shared) << key << ": \"" << fr << "\"";
        for (const std::string& text : {en, fr}) {
            if (text.find("{}") != std::string::npos) {
                EXPECT_EQ(text.find("(s)"), std::string::npos) << key;
            }
        }
        // A count has both forms, or neither.
        if (key.ends_with(".one")) {
            const std::string other = key.substr(0, key.size() - 4) + ".other";
            EXPECT_TRUE(english.contains(other)) << key;
        }
    }
}

// The program's own wording that a behaviour depends on: the connection test gives these texts as
// its outcomes, a duplicated project is named with copy_name, and each language is offered under
// its own name whatever the language shown.
TEST(Catalogues, TextsThatOtherPartsOfTheProgramRelyOn) {
    struct Case {
        std::string_view key;
        std::string_view english;
        std::string_view french;  // empty: only the English text is fixed
    };
    const Case cases[] = {
        {"connection.err_auth_failed", "Authentication failed - check credentials", ""},
        {"connection.err_timeout", "Connection timed out", ""},
        {"connection.err_unreachable", "Cannot reach server - check URL", ""},
        {"project.copy_name", "{} (copy)", "{} (copie)"},
        {"settings.english", "English", "English"},
        {"settings.french", "Fran\u00e7ais", "Fran\u00e7ais"},
    };
    I18n i18n;
    for (const auto& c : cases) {
        EXPECT_EQ(i18n.t(c.key), c.english) << c.key;
    }
    ASSERT_TRUE(i18n.set_language("Francais"));
    for (const auto& c : cases) {
        if (c.french.empty()) continue;
        EXPECT_EQ(i18n.t(c.key), c.french) << c.key;
    }
}

TEST(Catalogues, EmbeddedLookupsEndToEnd) {
    I18n i18n;
    EXPECT_EQ(i18n.t("project.title"), "Projects");
    EXPECT_EQ(i18n.t_count("task_list.hidden_n_tasks", 3), "Hidden 3 tasks");
    EXPECT_EQ(i18n.t_count("task_list.hidden_n_tasks", 1), "Hidden 1 task");
    EXPECT_EQ(i18n.t("module.no_such_module"), "??module.no_such_module??");
    ASSERT_TRUE(i18n.set_language("Francais"));
    EXPECT_EQ(i18n.t("project.title"), "Projets");
    EXPECT_EQ(i18n.t_count("task_list.hidden_n_tasks", 3), "3 tâches masquées");
    EXPECT_EQ(i18n.t_count("task_list.hidden_n_tasks", 0), "0 tâche masquée");
    EXPECT_EQ(i18n.t("project.status.importing"), "Import en cours…");
}

namespace {

struct KeyUse {
    std::string key;
    bool with_arg;
    std::string where;
    bool counted = false;  // t_count: the key names a ".one" and an ".other" text
};

// Literal keys passed to t("..."), t_arg("...", ...) or t_count("...", n). Keys built at run time
// are not seen.
std::vector<KeyUse> find_key_uses(std::string_view source, const std::string& where) {
    static const std::regex key_shape("[a-z0-9_]+(\\.[a-z0-9_]+)+");
    auto is_ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::vector<KeyUse> uses;
    for (std::size_t at = source.find("t"); at != std::string_view::npos; at = source.find("t", at + 1)) {
        if (at > 0 && is_ident(source[at - 1])) continue;
        std::size_t pos = at + 1;
        const bool counted = source.substr(pos, 6) == "_count";
        const bool with_arg = counted || source.substr(pos, 4) == "_arg";
        if (counted)
            pos += 6;
        else if (with_arg)
            pos += 4;
        if (pos >= source.size() || source[pos] != '(') continue;
        ++pos;
        while (pos < source.size() && std::isspace(static_cast<unsigned char>(source[pos]))) ++pos;
        if (pos >= source.size() || source[pos] != '"') continue;
        const std::size_t close = source.find('"', pos + 1);
        if (close == std::string_view::npos) break;
        std::string key(source.substr(pos + 1, close - pos - 1));
        if (std::regex_match(key, key_shape)) uses.push_back({std::move(key), with_arg, where, counted});
    }
    return uses;
}

}  // namespace

TEST(Catalogues, KeyScannerSeesBothCallForms) {
    const auto uses = find_key_uses(
        "app.i18n.t(\"tabs.settings\"); i18n.t_arg( \"editor.task_title\", n);\n"
        "set(\"not.a_key\"); at(\"also.not\"); t(\"nodot\"); t(variable); t_count(\"logs.entries\", 2);",
        "sample");
    ASSERT_EQ(uses.size(), 3u);
    EXPECT_EQ(uses[0].key, "tabs.settings");
    EXPECT_FALSE(uses[0].with_arg);
    EXPECT_EQ(uses[1].key, "editor.task_title");
    EXPECT_TRUE(uses[1].with_arg);
    EXPECT_FALSE(uses[1].counted);
    EXPECT_EQ(uses[2].key, "logs.entries");
    EXPECT_TRUE(uses[2].counted);
}

TEST(Catalogues, EveryKeyIsUsedByTheProgram) {
    const std::string source = program_source();
    const auto quoted = quoted_texts(source);
    for (const BuiltPrefix& built : kBuiltPrefixes)
        EXPECT_NE(source.find(built.built_as), std::string::npos)
            << "the source no longer builds keys as " << built.built_as << ": drop the prefix " << built.prefix;
    const auto used = [&](const std::string& key) {
        if (quoted.contains(key)) return true;
        // t_count names the key without its ".one" or ".other".
        for (std::string_view form : {".one", ".other"})
            if (key.ends_with(form) && quoted.contains(key.substr(0, key.size() - form.size()))) return true;
        for (const BuiltPrefix& built : kBuiltPrefixes)
            if (key.starts_with(built.prefix) && source.find(built.built_as) != std::string::npos) return true;
        return false;
    };
    const std::vector<std::string> keys = catalogue_keys();
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) {
        if (kNotReadYet.contains(key)) {
            EXPECT_FALSE(used(key)) << key << " is used now: take it off the list of keys not read yet";
        } else {
            EXPECT_TRUE(used(key)) << key << " is in the catalogues but nothing in src/ uses it";
        }
    }
    for (std::string_view listed : kNotReadYet)
        EXPECT_NE(std::find(keys.begin(), keys.end(), listed), keys.end()) << listed << " is no catalogue key";
}

TEST(Catalogues, EveryKeyUsedInTheSourceExistsInEachCatalogue) {
    const I18n i18n;
    std::vector<KeyUse> uses;
    const auto root = std::filesystem::path(TOLVANE_SOURCE_DIR) / "src";
    for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
        const auto ext = file.path().extension();
        if (!file.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp")) continue;
        auto found = find_key_uses(read_file(file.path()), file.path().lexically_relative(root).string());
        uses.insert(uses.end(), found.begin(), found.end());
    }
    for (const auto& use : uses) {
        for (const auto& language : kLanguages) {
            const auto* catalogue = i18n.catalogue(language.name);
            std::vector<std::string> keys{use.key};
            if (use.counted) keys = {use.key + ".one", use.key + ".other"};
            for (const std::string& key : keys) {
                auto it = catalogue->find(key);
                ASSERT_NE(it, catalogue->end())
                    << key << " used in src/" << use.where << " is missing from " << language.file_name;
                // t_arg on a text without "{}" would silently drop its argument.
                if (use.with_arg) {
                    EXPECT_EQ(count_placeholders(it->second), 1u)
                        << key << " is filled in src/" << use.where << " but has no placeholder";
                }
            }
        }
    }
    RecordProperty("keys_used_in_src", static_cast<int>(uses.size()));
}
