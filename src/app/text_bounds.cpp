#include "app/text_bounds.h"

#include <string>

namespace tolvane::app {

bool texts_within(App& app, std::initializer_list<BoundedText> texts, std::size_t limit) {
    for (const BoundedText& t : texts) {
        if (t.text.size() <= limit) continue;
        app.set_status(app.i18n.t_arg("common.text_too_long", app.i18n.t(t.field_key)) + " (" +
                           app.i18n.t_arg("common.text_limit", std::to_string(limit)) + ")",
                       StatusKind::Error);
        return false;
    }
    return true;
}

}  // namespace tolvane::app
