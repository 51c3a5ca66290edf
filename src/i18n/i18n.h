#pragma once
// UI text lookup over the two catalogues compiled into the program. Log texts never go through
// here: they stay in English.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane {

namespace i18n {
// Lets the maps below be probed with a string_view without building a std::string.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
}  // namespace i18n

// Dotted key ("tabs.settings") -> text.
using Catalogue = std::unordered_map<std::string, std::string, i18n::KeyHash, std::equal_to<>>;

// Registered language names, as stored in the settings' `language` field.
inline constexpr std::string_view kLanguageEnglish = "English";
inline constexpr std::string_view kLanguageFrench = "Francais";

class I18n {
public:
    // Both embedded catalogues registered, current language English. Never fails: a catalogue
    // that does not parse is logged once at Error and registered empty.
    I18n();

    // Same as the default constructor but from the given catalogue texts (tests, tools).
    static I18n from_texts(std::string_view english_toml, std::string_view french_toml);

    // The current language's text, else the English text, else "??" + key + "??".
    std::string t(std::string_view key) const;
    // t(key) with every "{}" replaced by `arg`, scanning left to right; `arg` is not rescanned.
    std::string t_arg(std::string_view key, std::string_view arg) const;
    // A count in words: the text of "<key>.one" or "<key>.other", as the current language's plural
    // rule picks for `n` (English: 1 is singular; French: 0 and 1 are), with "{}" replaced by `n`.
    std::string t_count(std::string_view key, std::uint64_t n) const;
    // The same text chosen for `n`, with "{}" replaced by `shown` ("3/10" counted as 10).
    std::string t_count(std::string_view key, std::uint64_t n, std::string_view shown) const;
    // "label: value" as the current language writes it: French puts a no-break space before the
    // colon ("label : value"), so that the colon never starts a line.
    std::string labelled(std::string_view label, std::string_view value) const;

    const std::string& current_language() const { return m_current_language; }
    // Makes `language` current only when a catalogue of that name is registered; returns
    // whether it did. The settings page and the start-up restore of the stored choice use this.
    bool set_language(std::string_view language);
    bool has_language(std::string_view language) const;
    // nullptr when no catalogue of that name is registered.
    const Catalogue* catalogue(std::string_view language) const;

private:
    I18n(std::string_view english_toml, std::string_view french_toml);

    std::string m_current_language;
    std::unordered_map<std::string, Catalogue, i18n::KeyHash, std::equal_to<>> m_catalogues;
};

// Replaces every "{}" in `text` by `arg`, left to right, without rescanning inserted text.
std::string replace_placeholders(std::string_view text, std::string_view arg);

}  // namespace tolvane
