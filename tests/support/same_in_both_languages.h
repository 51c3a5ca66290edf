#pragma once
// Catalogue texts French writes as English does: names, codes and words French borrows. A French
// text equal to its English one is untranslated unless its key is here.
#include <set>
#include <string_view>

namespace tolvane::test {

inline const std::set<std::string_view, std::less<>> kSameInBothLanguages = {
    "tabs.logs",
    "main.title",
    "connection.source_label",
    "connection.dest_label",
    "connection.url",
    "connection.auth_basic",
    "connection.auth_oauth2",
    "connection.auth_sso",
    "settings.english",
    "settings.french",
    "settings.proxy_section",
    "settings.proxy_port",
    "project.mappings",
    "project.source",
    "project.destination",
    "module.finance",
    "module.plm",
    "module.ppm",
    "module.scm",
    "module.hcm",
    "module.sql",
    "status.source",
    "dashboard.log_btn",
    "diff.transco",
    "mappings.col_hint",
    "mappings.desc_hint",
    "mappings.parent_hint",
    "common.input_description",
    "common.input_url",
};

}  // namespace tolvane::test
