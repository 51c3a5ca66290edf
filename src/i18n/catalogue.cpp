/*
 * Turns TOML text into a flat map of dotted keys: parsing hands back either a table or an error
 * value, and a recursive walk then writes the table's leaves into one shared output map.
 */
#include "i18n/catalogue.h"

#include <fmt/format.h>

#include <sstream>

namespace tolvane::i18n {

std::variant<toml::table, CatalogueError> parse_catalogue(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        return CatalogueError{fmt::format("{} at line {} column {}", error.description(), begin.line, begin.column)};
    }
}

namespace {

// The visit gives the stream each node's concrete type, so an integer 42 becomes "42".
std::string toml_text(const toml::node& node) {
    std::ostringstream out;
    node.visit([&out](const auto& value) { out << value; });
    return out.str();
}

void flatten_into(const toml::table& table, std::optional<std::string_view> prefix, Catalogue& out) {
    // toml::table keeps its entries sorted by name, so this visits them in ascending order.
    for (const auto& [name, node] : table) {
        // Dots inside a name are not escaped: a quoted "a.b" yields the same key as b inside table
        // a, and being visited later, it wins.
        std::string key = prefix ? fmt::format("{}.{}", *prefix, name.str()) : std::string(name.str());
        if (const auto* text = node.as_string()) {
            out.insert_or_assign(std::move(key), text->get());
        } else if (const auto* nested = node.as_table()) {
            flatten_into(*nested, key, out);
        } else {
            out.insert_or_assign(std::move(key), toml_text(node));
        }
    }
}

}  // namespace

Catalogue flatten(const toml::table& table, std::optional<std::string_view> prefix) {
    Catalogue out;
    flatten_into(table, prefix, out);
    return out;
}

}  // namespace tolvane::i18n
