#pragma once
// Reading a catalogue's TOML text into the flat dotted-key map that I18n serves from. Kept out
// of i18n.h so that screens do not pull in the TOML reader.
#include "i18n/i18n.h"

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane::i18n {

struct CatalogueError {
    std::string message;  // the TOML reader's text, with line and column
};

// The root table of `text`, or the reader's error.
std::variant<toml::table, CatalogueError> parse_catalogue(std::string_view text);

// Every value beneath `table` under its dotted key ("prefix.name" when a prefix is given).
// Entries are visited in ascending name order and a later entry replaces an earlier one with
// the same dotted key. Values that are not strings are stored as their TOML text.
Catalogue flatten(const toml::table& table, std::optional<std::string_view> prefix = std::nullopt);

}  // namespace tolvane::i18n
