/*
 * Checks field texts against a byte limit and words the refusals shown in the window. texts_within
 * stops at the first text that is too long, so one call sets at most one status.
 */
#include "app/text_bounds.h"

#include <string>

namespace tolvane::app {

bool texts_within(App& app, std::initializer_list<BoundedText> texts, std::size_t limit) {
    for (const BoundedText& t : texts) {
        // Counts bytes, not characters: a text of exactly `limit` bytes passes, and an accented
        // letter in UTF-8 uses up two or more.
        if (t.text.size() <= limit) continue;
        app.set_status(app.i18n.t_arg("common.text_too_long", app.i18n.t(t.field_key)) + " (" +
                           app.i18n.t_arg("common.text_limit", std::to_string(limit)) + ")",
                       StatusKind::Error);
        return false;
    }
    return true;
}

std::string file_refusal_text(const I18n& i18n, const FileTextRefusal& refusal) {
    switch (refusal.kind) {
        case FileTextRefusal::Kind::TooManyRules:
            return i18n.t_arg("file_text.too_many_rules", std::to_string(refusal.limit));
        case FileTextRefusal::Kind::TooMuchRuleText:
            return i18n.t_arg("file_text.too_much_rule_text", std::to_string(refusal.limit));
        case FileTextRefusal::Kind::TextTooLong:
            break;
    }
    return i18n.t_arg("file_text.too_long", std::to_string(refusal.limit));
}

}  // namespace tolvane::app
