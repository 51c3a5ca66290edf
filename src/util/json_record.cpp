/*
 * Reads and writes enums whose variants are bare or carry one text. Both the tag alone and a
 * one-key object are accepted, and begin_enum() tells which was found.
 */
#include "util/json_record.h"

namespace tolvane::json {

bool read_text_enum(Reader& r, const std::vector<std::string_view>& names, const std::vector<bool>& carries_text,
                    std::size_t& index, std::string& text) {
    bool in_object = false;
    if (!r.begin_enum(names, index, in_object)) return false;
    // An index past the end of carries_text counts as bare, so that list may be shorter than
    // names.
    const bool with_text = index < carries_text.size() && carries_text[index];
    if (!in_object) {
        if (with_text) return r.fail_bare_variant("newtype variant");
        text.clear();
        return true;
    }
    if (with_text) {
        if (!r.read_string(text)) return false;
    } else {
        if (!r.read_unit()) return false;
        text.clear();
    }
    return r.end_enum_object();
}

void write_text_enum(Writer& w, std::string_view name, const std::string* text) {
    if (!text) {
        w.value(name);
        return;
    }
    w.begin_object();
    w.key(name);
    w.value(std::string_view(*text));
    w.end_object();
}

}  // namespace tolvane::json
