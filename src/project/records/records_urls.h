#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Trimmed, every trailing "/" removed, then exactly one "/" appended ("" -> "/").
std::string normalize_base_url(std::string_view url);

// The URL's host in lower case: trimmed, a leading "https://" or "http://"
// removed, cut at the first ":" or "/". The key of an environment's task cache.
std::string url_host(std::string_view url);

}  // namespace tolvane
