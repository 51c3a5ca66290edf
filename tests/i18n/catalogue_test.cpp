// Checks on the two catalogues compiled into the program.
#include "i18n/catalogue_keys.h"
#include "i18n/embedded_catalogues.h"
#include "i18n/i18n.h"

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
using tolvane::test::kCatalogueKeys;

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

}  // namespace

TEST(Catalogues, EmbeddedTextIsTheLocaleFileWithCrLf) {
    for (const auto& language : kLanguages) {
        const auto path = std::filesystem::path(TOLVANE_SOURCE_DIR) / "locales" / language.file_name;
        const std::string on_disk = read_file(path);
        ASSERT_FALSE(on_disk.empty()) << path;
        EXPECT_EQ(language.embedded(), to_crlf(on_disk)) << language.file_name << " is stale in the build";
    }
}

TEST(Catalogues, LayoutAndKeyOrderAreFixed) {
    for (const auto& language : kLanguages) {
        auto entries = read_layout(language.embedded(), language.file_name);
        ASSERT_EQ(entries.size(), kCatalogueKeys.size()) << language.file_name;
        std::set<std::string> sections;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].key, kCatalogueKeys[i]) << language.file_name << " entry " << i + 1;
            sections.insert(entries[i].key.substr(0, entries[i].key.find('.')));
        }
        EXPECT_EQ(sections.size(), 18u) << language.file_name;
    }
}

TEST(Catalogues, ReaderFindsEveryKeyWithTheTextWrittenInTheFile) {
    const I18n i18n;
    for (const auto& language : kLanguages) {
        SCOPED_TRACE(language.file_name);
        const tolvane::Catalogue* catalogue = i18n.catalogue(language.name);
        ASSERT_NE(catalogue, nullptr);
        EXPECT_EQ(catalogue->size(), kCatalogueKeys.size());
        for (const auto& entry : read_layout(language.embedded(), language.file_name)) {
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
    for (std::string_view key : kCatalogueKeys) {
        const std::string& en = english.at(std::string(key));
        const std::string& fr = french.at(std::string(key));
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
    EXPECT_EQ(with_placeholder, 102u);
}

// A French text that reads as the English one was left untranslated, unless French uses the same
// words ("Mappings", "URL", module codes); and an English count text with "(s)" is no plural.
TEST(Catalogues, FrenchTextsAreTranslatedAndCountsHavePlurals) {
    const I18n i18n;
    const auto& english = *i18n.catalogue("English");
    const auto& french = *i18n.catalogue("Francais");
    for (std::string_view key : kCatalogueKeys) {
        const std::string& en = english.at(std::string(key));
        const std::string& fr = french.at(std::string(key));
        const bool shared = std::find(tolvane::test::kSameInBothLanguages.begin(),
                                      tolvane::test::kSameInBothLanguages.end(),
                                      key) != tolvane::test::kSameInBothLanguages.end();
        EXPECT_EQ(en == fr, shared) << key << ": \"" << fr << "\"";
        for (const std::string& text : {en, fr}) {
            if (text.find("{}") != std::string::npos) {
                EXPECT_EQ(text.find("(s)"), std::string::npos) << key;
            }
        }
        // A count has both forms, or neither.
        if (key.ends_with(".one")) {
            const std::string other = std::string(key.substr(0, key.size() - 4)) + ".other";
            EXPECT_TRUE(english.contains(other)) << key;
        }
    }
}

TEST(Catalogues, TextsThatOtherPartsOfTheProgramRelyOn) {
    struct Case {
        std::string_view key;
        std::string_view english;
        std::string_view french;  // empty: only the English text is fixed
    };
    const Case cases[] = {
        {"project.duplicated", "Project duplicated: {}", "Projet dupliqué : {}"},
        {"project.copy_name", "{} (copy)", "{} (copie)"},
        {"project.added_n_to_setup_doc.one", "Added {} task to the setup document", "{} tâche ajoutée au document de setup"},
        {"project.added_n_to_setup_doc.other", "Added {} tasks to the setup document", "{} tâches ajoutées au document de setup"},
        {"project.dashboard_title", "Dashboard — {}", "Tableau de bord — {}"},
        {"project.project_imported", "Project \"{}\" imported", "Projet « {} » importé"},
        {"project.project_exported", "Project exported to {}", "Projet exporté vers {}"},
        {"project.delete_project_confirm", "Delete project \"{}\"?", "Supprimer le projet « {} » ?"},
        {"project.project_deleted", "Project \"{}\" deleted", "Projet « {} » supprimé"},
        {"logs.exported_to", "Logs exported to: {}", "Logs exportés vers : {}"},
        {"setup_doc.export_success", "Setup document exported to {}", "Document de setup exporté vers {}"},
        {"setup_doc.import_success", "Project '{}' loaded from setup document", "Projet '{}' chargé depuis le document de setup"},
        {"dashboard.bulk_import_queued.one", "{} task queued for upload to the destination", "{} tâche en file d'attente pour l'envoi vers la destination"},
        {"dashboard.bulk_import_queued.other", "{} tasks queued for upload to the destination", "{} tâches en file d'attente pour l'envoi vers la destination"},
        {"task_list.hidden_n_tasks.one", "Hidden {} task", "{} tâche masquée"},
        {"task_list.hidden_n_tasks.other", "Hidden {} tasks", "{} tâches masquées"},
        {"task_list.shown_n_tasks.one", "Shown {} task", "{} tâche réaffichée"},
        {"task_list.shown_n_tasks.other", "Shown {} tasks", "{} tâches réaffichées"},
        {"editor.task_title", "Task: {}", "Tâche : {}"},
        {"editor.n_with_data", "({} with data)", "({} avec données)"},
        {"editor.sets_diverged.one", "{} business object uses its own sets", "{} objet métier a ses propres jeux"},
        {"editor.sets_diverged.other", "{} business objects use their own sets", "{} objets métier ont leurs propres jeux"},
        {"diff.total_changes.one", "{} total change", "{} changement au total"},
        {"diff.total_changes.other", "{} total changes", "{} changements au total"},
        {"diff.mapping_sets_n.one", "{} mapping set", "{} jeu de mapping"},
        {"diff.mapping_sets_n.other", "{} mapping sets", "{} jeux de mapping"},
        {"diff.show_deleted.one", "Show {} deleted row variant after mapping", "Afficher {} variante de ligne supprimée après mapping"},
        {"diff.show_deleted.other", "Show {} deleted row variants after mapping", "Afficher {} variantes de lignes supprimées après mapping"},
        {"diff.status_transco", "#{} map", "#{} transco"},
        {"import_log.warnings_n.one", "{} warning", "{} avertissement"},
        {"mappings.key_example", "e.g. PLAGNE_ROW", "ex. PLAGNE_ROW"},
        {"mappings.no_parent", "(none)", "(aucune)"},
        {"project.card_source", "[S] {}", "[Src] {}"},
        {"mappings.parent_applies", "Applies only where parent '{}' matched", "S'applique uniquement là où le parent '{}' a correspondu"},
        {"mappings.exported_n.one", "Exported {} mapping set to Excel", "{} jeu de mapping exporté vers Excel"},
        {"mappings.exported_n.other", "Exported {} mapping sets to Excel", "{} jeux de mapping exportés vers Excel"},
        {"mappings.imported_n.one", "Imported {} mapping set from Excel", "{} jeu de mapping importé depuis Excel"},
        {"mappings.imported_n.other", "Imported {} mapping sets from Excel", "{} jeux de mapping importés depuis Excel"},
        // The connection test compares against these; the settings page shows the language names.
        {"connection.err_auth_failed", "Authentication failed - check credentials", ""},
        {"connection.err_timeout", "Connection timed out", ""},
        {"connection.err_unreachable", "Cannot reach server - check URL", ""},
        {"settings.english", "English", "English"},
        {"settings.french", "Français", "Français"},
        {"main.not_assigned", "Not assigned", ""},
        {"common.none", "(none)", ""},
        {"task_list.other_module", "Other", ""},
        {"project.status.not_exported", "Not exported", "Non exporté"},
        {"mappings.whole_cell_long_hint", "When checked, the rule only applies when the cell equals \"find\" exactly (e.g. \"SAP\" won't match a cell containing \"SAPCO\").", ""},
        {"settings.bulk_import_sequential", "✔ Sequential: tasks are uploaded one at a time, in Oracle manifest order, so a prerequisite task is processed before the tasks that depend on it.", ""},
        {"setup_doc.no_selection", "No tasks marked 'In doc' — use the \uF08D column or 'Add selected to setup doc' first", ""},
        // Messages and labels that screens show as they stand.
        {"connection.test_success", "Connection successful", ""},
        {"connection.testing", "Testing...", ""},
        {"connection.no_connections", "No saved connections.", ""},
        {"connection.saved", "Connection saved", ""},
        {"connection.deleted", "Connection deleted", ""},
        {"connection.name_duplicate", "A connection with this name already exists", ""},
        {"settings.api_language_hint", "Language requested from Oracle for task names.", ""},
        {"settings.default_path_hint", "Default folder offered when exporting logs. Empty = the Tolvane folder in your Documents.", ""},
        {"settings.bulk_import_concurrency", "Concurrent uploads to the destination", ""},
        {"settings.bulk_import_concurrency_hint", "How many tasks the \"Send to destination\" button uploads in parallel (1 to 20, default 10). Oracle only sequences tasks within one offering import: set this to 1 when a task must land before the ones that depend on it.", ""},
        {"settings.bulk_import_parallel_warning", "⚠ Above 1, uploads overlap and Oracle manifest order is NO LONGER honoured: a prerequisite task can be processed alongside the tasks depending on it, which makes rows fail. Only use this when you know your tasks are independent.", ""},
        {"settings.settings_saved", "Settings saved", ""},
        {"project.duplicate", "Duplicate project (copy task scope, no data)", ""},
        {"project.setup_doc_source_locked", "Setup doc (no source)", ""},
        {"project.setup_doc_source_locked_tip", "This project was imported from a setup document — the source is locked (the imported data is the load target). Duplicate the project to get a reloadable copy with a source.", ""},
        {"project.no_tasks", "No tasks loaded. Load offerings first from the Dashboard.", ""},
        {"project.no_projects", "No projects yet. Create one to start migrating setup tasks.", ""},
        {"project.created", "Project created", ""},
        {"project.import_failed", "Import failed", ""},
        {"project.export_failed", "Export failed", ""},
        {"project.confirm_delete_title", "Confirm Delete", ""},
        {"project.cannot_undo", "This action cannot be undone.", ""},
        {"setup_doc.export_failed", "Setup document export failed", ""},
        {"setup_doc.import_failed", "Failed to load setup document", ""},
        {"dashboard.no_eligible_tasks", "No eligible tasks — apply mappings and unhide tasks first", ""},
        {"dashboard.download_offerings_first", "Download offerings first (click \"Download Offerings\")", ""},
        {"dashboard.cancelling_download", "Cancelling download...", ""},
        {"task_list.oracle_search_failed", "Oracle search failed", ""},
        {"task_list.loading_wait", "Loading tasks — please wait for first offering export to complete...", ""},
        {"task_list.status_downloading", "downloading…", ""},
        {"task_list.status_download_error", "download error", ""},
        {"task_list.status_downloaded", "downloaded", ""},
        {"task_list.status_uploading", "uploading…", ""},
        {"task_list.status_uploaded", "uploaded", ""},
        {"task_list.status_upload_failed", "upload failed", ""},
        {"task_list.no_import_log", "No import log yet — run an import (⬆) for this task first", ""},
        {"task_list.search_no_results", "No task found on the source environment.", ""},
        {"editor.loading_task_data", "Loading task data from Oracle… (this can take a minute)", ""},
        {"editor.no_bo_data", "No business object contains data for this task.", ""},
        {"editor.sets_setup_doc_locked", "\uF279 Mapping sets disabled — this task replays an already-mapped setup document", ""},
        {"editor.no_data_to_edit", "No data to edit. Export tasks first.", ""},
        {"editor.check_filtered_hint", "Check/uncheck all filtered rows (unchecked = ignored by mapping and import)", ""},
        {"diff.no_data_to_compare", "No data to compare", ""},
        {"diff.no_differences", "No differences", ""},
        {"diff.setup_doc_inject_hint", "Setup-doc replay: these rows are the delta to inject (no source to compare against).", ""},
        {"diff.all_rows_match", "All rows match — no changes to display.", ""},
        {"import_log.success", "Success", ""},
        {"import_log.completed_warnings", "Completed with warnings", ""},
        {"import_log.completed_errors", "Completed with errors", ""},
        {"import_log.no_detail", "No per-object detail could be parsed from the log — open the raw log below.", ""},
        {"mappings.no_sets_to_export", "No mapping sets to export", ""},
        {"mappings.export_failed", "Excel export failed", ""},
        {"mappings.import_failed", "Excel import failed", ""},
        {"mappings.no_parent_options", "Give another rule a Key first to use it as a parent.", ""},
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
        if (counted) pos += 6;
        else if (with_arg) pos += 4;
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
        "set(\"not.a_key\"); at(\"also.not\"); t(\"nodot\"); t(variable); t_count(\"logs.entries\", 2);", "sample");
    ASSERT_EQ(uses.size(), 3u);
    EXPECT_EQ(uses[0].key, "tabs.settings");
    EXPECT_FALSE(uses[0].with_arg);
    EXPECT_EQ(uses[1].key, "editor.task_title");
    EXPECT_TRUE(uses[1].with_arg);
    EXPECT_FALSE(uses[1].counted);
    EXPECT_EQ(uses[2].key, "logs.entries");
    EXPECT_TRUE(uses[2].counted);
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
                ASSERT_NE(it, catalogue->end()) << key << " used in src/" << use.where << " is missing from "
                                                << language.file_name;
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
