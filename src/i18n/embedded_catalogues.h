#pragma once
// The catalogue texts compiled into the program (UTF-8, CR LF line ends). The bytes are
// generated at build time from locales/en.toml and locales/fr.toml.
#include <string_view>

namespace tolvane::i18n {

std::string_view embedded_english_catalogue();
std::string_view embedded_french_catalogue();

}  // namespace tolvane::i18n
