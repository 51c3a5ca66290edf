#pragma once
// Offerings and functional areas of an environment, read page by page from Oracle's features
// resource.
#include <optional>
#include <string>
#include <vector>

#include "tasks/oracle_api/oracle_api_common.h"

namespace tolvane::oracle {

inline constexpr std::string_view kOfferingsFilter = "FeatureType='OFFERING' and EnabledFlag='Y' and ObsoleteFlag='N'";
inline constexpr std::string_view kFunctionalAreasFilter =
    "FeatureType='FUNCTIONAL_AREA' and EnabledFlag='Y' and ObsoleteFlag='N'";
inline constexpr int kFeaturesPageSize = 200;

// One page of the features resource, as the record reader sees it.
template <class Item>
struct FeaturePage {
    std::vector<Item> items;
    std::optional<std::int32_t> count;  // read, not used
    std::optional<bool> hasMore;
};
using FeatureCollection = FeaturePage<Offering>;
using FunctionalAreaCollection = FeaturePage<FunctionalArea>;

// Every enabled, not obsolete offering, in Oracle's order across pages. Any failure on any page
// gives one error text and drops what was gathered.
Result<std::vector<Offering>, std::string> fetch_offerings(const http::Client& client,
                                                           const ConnectionCredentials& credentials,
                                                           const std::optional<std::string>& api_language,
                                                           const CallOptions& options = {});

Result<std::vector<FunctionalArea>, std::string> fetch_functional_areas(const http::Client& client,
                                                                        const ConnectionCredentials& credentials,
                                                                        const std::optional<std::string>& api_language,
                                                                        const CallOptions& options = {});

}  // namespace tolvane::oracle
