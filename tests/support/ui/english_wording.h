#pragma once
// Finds English wording in a French window: a label that shows an English catalogue text which no
// French text reads the same (or that French shares without being one of the words both use), as
// the whole label or as whole words within it. Shared by the in-process screen tests and the
// window test of a whole migration.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"
#include "support/same_in_both_languages.h"

namespace tolvane::ui_test {

class EnglishWording {
public:
    explicit EnglishWording(const I18n& i18n)
        : m_english(i18n.catalogue(kLanguageEnglish)), m_french(i18n.catalogue(kLanguageFrench)) {
        if (m_french == nullptr) return;
        for (const auto& [key, text] : *m_french) m_french_texts.push_back(text);
        std::sort(m_french_texts.begin(), m_french_texts.end());
    }

    // The key of the English text `label` shows; none when it shows none.
    std::optional<std::string> key_shown(std::string_view label) const {
        if (m_english == nullptr || m_french == nullptr) return std::nullopt;
        for (const auto& [key, text] : *m_english) {
            if (text.size() < 4 || !english_only(key, text)) continue;
            if (shows_words(label, text)) return key;
        }
        return std::nullopt;
    }

private:
    bool english_only(const std::string& key, const std::string& text) const {
        auto french = m_french->find(key);
        if (french == m_french->end()) return false;
        if (french->second == text) {
            return !test::kSameInBothLanguages.contains(key);
        }
        return !std::binary_search(m_french_texts.begin(), m_french_texts.end(), text);
    }

    // `text` as whole words of `label`: at its start or after a space, at its end or before a space.
    static bool shows_words(std::string_view label, std::string_view text) {
        for (auto at = label.find(text); at != std::string_view::npos; at = label.find(text, at + 1)) {
            const bool starts = at == 0 || label[at - 1] == ' ';
            const std::size_t end = at + text.size();
            const bool ends = end == label.size() || label[end] == ' ';
            if (starts && ends) return true;
        }
        return false;
    }

    const Catalogue* m_english;
    const Catalogue* m_french;
    std::vector<std::string> m_french_texts;
};

}  // namespace tolvane::ui_test
