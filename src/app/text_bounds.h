#pragma once
// How much text the program takes into its own records from a field the user types or pastes
// into. Every bound is here. A text over its bound is refused where it enters, with an Error
// status naming the field, and the record keeps what it held: one pasted page of text would
// otherwise grow the settings file without end and slow every frame that draws it.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "project/records/text_bounds.h"
#include "state/app.h"

namespace tolvane::app {

// A mapping rule's Find, Replace, column, description, key and parent key. The same bound holds
// for what files bring in (project/records/text_bounds.h).
inline constexpr std::size_t kRuleTextMaxBytes = kRecordTextMaxBytes;
// The name of a project, a mapping set or a connection.
inline constexpr std::size_t kNameMaxBytes = kRecordTextMaxBytes;
// A settings field: a connection's URL and user name, a password, the proxy's fields, the default
// file path, the list separator.
inline constexpr std::size_t kSettingsFieldMaxBytes = 4096;

// One field's text with the catalogue key of the field's name.
struct BoundedText {
    std::string_view field_key;
    std::string_view text;
};

// True when every text is within `limit`; otherwise sets the Error status
// "<field>: the text is too long and was not taken (at most <limit> bytes)" for the first text
// over it and returns false.
bool texts_within(App& app, std::initializer_list<BoundedText> texts, std::size_t limit);

// What the window says when a bound refused a file (the log keeps the English text, which names
// the place).
std::string file_refusal_text(const I18n& i18n, const FileTextRefusal& refusal);

}  // namespace tolvane::app
