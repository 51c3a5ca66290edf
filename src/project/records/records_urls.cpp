#include "project/records/records_urls.h"

#include "util/text.h"

namespace tolvane {

std::string normalize_base_url(std::string_view url) {
    std::string_view t = text::trim(url);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    std::string out(t);
    out.push_back('/');
    return out;
}

std::string url_host(std::string_view url) {
    // Scheme prefixes are matched case-sensitively, as stored cache keys were made that way.
    std::string_view t = text::trim(url);
    while (t.starts_with("https://")) t.remove_prefix(8);
    while (t.starts_with("http://")) t.remove_prefix(7);
    const auto cut = t.find_first_of(":/");
    if (cut != std::string_view::npos) t = t.substr(0, cut);
    return text::to_lower(t);
}

}  // namespace tolvane
