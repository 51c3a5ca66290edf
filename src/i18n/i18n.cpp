/*
 * Serves interface texts by key from an English and a French catalogue, both loaded at
 * construction. Lookups start in the current language, which begins as English, and fall back to
 * English. The counted and argument forms choose a key, look it up the same way and then fill in
 * the placeholders.
 */
#include "i18n/i18n.h"

#include "i18n/catalogue.h"
#include "i18n/embedded_catalogues.h"
#include "logger/logger.h"

namespace tolvane {
namespace {

constexpr std::string_view kLogTarget = "tolvane_setup::i18n";

Catalogue load_catalogue(std::string_view file_name, std::string_view text) {
    auto parsed = i18n::parse_catalogue(text);
    if (auto* error = std::get_if<i18n::CatalogueError>(&parsed)) {
        LOG_ERROR(kLogTarget, "locales/{}: unreadable, ALL labels will show as ??key?? — {}", file_name,
                  error->message);
        // The empty catalogue is still stored, so the language stays selectable and lookups in it
        // simply find nothing.
        return {};
    }
    return i18n::flatten(std::get<toml::table>(parsed));
}

}  // namespace

I18n::I18n() : I18n(i18n::embedded_english_catalogue(), i18n::embedded_french_catalogue()) {}

I18n::I18n(std::string_view english_toml, std::string_view french_toml) : m_current_language(kLanguageEnglish) {
    m_catalogues.emplace(kLanguageEnglish, load_catalogue("en.toml", english_toml));
    m_catalogues.emplace(kLanguageFrench, load_catalogue("fr.toml", french_toml));
}

I18n I18n::from_texts(std::string_view english_toml, std::string_view french_toml) {
    return I18n(english_toml, french_toml);
}

std::string I18n::t(std::string_view key) const {
    if (const Catalogue* current = catalogue(m_current_language)) {
        if (auto it = current->find(key); it != current->end()) return it->second;
    }
    if (m_current_language != kLanguageEnglish) {
        if (const Catalogue* english = catalogue(kLanguageEnglish)) {
            if (auto it = english->find(key); it != english->end()) return it->second;
        }
    }
    std::string missing;
    missing.reserve(key.size() + 4);
    missing.append("??").append(key).append("??");
    return missing;
}

std::string I18n::t_arg(std::string_view key, std::string_view arg) const { return replace_placeholders(t(key), arg); }

std::string I18n::t_count(std::string_view key, std::uint64_t n) const { return t_count(key, n, std::to_string(n)); }

std::string I18n::t_count(std::string_view key, std::uint64_t n, std::string_view shown) const {
    // French counts zero as singular, English does not: for key "files" and n = 0, French looks up
    // "files.one" and English "files.other". The number n only picks the form; the text inserted
    // is `shown`.
    const bool singular = m_current_language == kLanguageFrench ? n <= 1 : n == 1;
    std::string full(key);
    full += singular ? ".one" : ".other";
    return replace_placeholders(t(full), shown);
}

std::string I18n::labelled(std::string_view label, std::string_view value) const {
    std::string out(label);
    // French puts a space before the colon; the no-break space keeps a line wrap from separating
    // the two.
    out += m_current_language == kLanguageFrench ? "\u00a0: " : ": ";
    out += value;
    return out;
}

bool I18n::set_language(std::string_view language) {
    // An unknown language leaves the current one unchanged.
    if (!has_language(language)) return false;
    m_current_language = std::string(language);
    return true;
}

bool I18n::has_language(std::string_view language) const { return catalogue(language) != nullptr; }

const Catalogue* I18n::catalogue(std::string_view language) const {
    auto it = m_catalogues.find(language);
    return it == m_catalogues.end() ? nullptr : &it->second;
}

std::string replace_placeholders(std::string_view text, std::string_view arg) {
    std::string out;
    out.reserve(text.size() + arg.size());
    std::size_t from = 0;
    while (true) {
        std::size_t at = text.find("{}", from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from)).append(arg);
        // The search resumes after the placeholder in `text`, never in the inserted argument, so a
        // "{}" within `arg` stays literal. Every placeholder gets the same argument: "{} of {}"
        // with "3" gives "3 of 3".
        from = at + 2;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace tolvane
