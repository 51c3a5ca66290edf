/*
 * Gathers a filtered list from the features resource page by page and joins the pages into one
 * vector. The two public functions differ only in the item type and in the FeatureWords they hand
 * to fetch_features, which builds each URL, sends it, checks transport, status and body in that
 * order, and parses the page through read_page. The Record specialisations map the JSON members
 * onto FeaturePage for the reader. The loop steps by a fixed page size until a page is empty or
 * does not announce more. An error on a later page discards the earlier ones.
 */
#include "tasks/oracle_api/oracle_features.h"

#include <limits>

#include "logger/logger.h"
#include "project/records/records_json.h"
#include "util/json_record.h"

namespace tolvane::json {

namespace {
// Gives the free offering functions the static read and write shape that List takes as its
// template argument. The argument order differs: the reader takes the source first, the serializer
// takes the value first.
struct OfferingCodec {
    using type = Offering;
    static bool read(Reader& r, type& v) { return deserialize_offering(r, v); }
    static void write(Writer& w, const type& v) { serialize_offering(v, w); }
};
struct FunctionalAreaCodec {
    using type = FunctionalArea;
    static bool read(Reader& r, type& v) { return deserialize_functional_area(r, v); }
    static void write(Writer& w, const type& v) { serialize_functional_area(v, w); }
};
}  // namespace

// A specialisation has to be declared before the first use that would instantiate the template, so
// both Record blocks stand above read_page.
template <>
struct Record<oracle::FeatureCollection> {
    static const RecordSpec<oracle::FeatureCollection>& spec() {
        using C = oracle::FeatureCollection;
        // A function-local static is built once, on the first call, and the returned reference
        // stays valid afterwards. Only items is declared required; count and hasMore may be
        // missing from a page.
        static const RecordSpec<C> s("FeatureCollection", {
                                                              required<&C::items, List<OfferingCodec>>("items"),
                                                              optional<&C::count>("count"),
                                                              optional<&C::hasMore>("hasMore"),
                                                          });
        return s;
    }
};

template <>
struct Record<oracle::FunctionalAreaCollection> {
    // FeaturePage<FunctionalArea> is a type of its own, so it needs its own spec even though the
    // three member names are the same.
    static const RecordSpec<oracle::FunctionalAreaCollection>& spec() {
        using C = oracle::FunctionalAreaCollection;
        static const RecordSpec<C> s("FunctionalAreaCollection",
                                     {
                                         required<&C::items, List<FunctionalAreaCodec>>("items"),
                                         optional<&C::count>("count"),
                                         optional<&C::hasMore>("hasMore"),
                                     });
        return s;
    }
};

}  // namespace tolvane::json

namespace tolvane::oracle {

namespace {

// Turns the reader's error object into plain text so that the caller can put it into its own
// message. On success the page is moved out, not copied.
template <class Page>
Result<Page, std::string> read_page(std::string_view body) {
    auto page = json::read_json<Page>(body, json::InputKind::Text);
    if (!page) return unexpected(page.error().text());
    return std::move(page).value();
}

// Holds what differs between the two lists. The format strings reach fmt through fmt::runtime, so
// the compiler does not check them: each text needs as many placeholders, in the same order, as
// its call in fetch_features passes, for example three in response_line.
struct FeatureWords {
    std::string_view filter;
    std::string_view request_line;   // offset, URL
    std::string_view response_line;  // offset, status, bytes
    std::string_view status_error;   // status
    std::string_view total_line;     // count
    // Selects the body excerpts in the error log and in the parse error, and the wording of the
    // page limit error.
    bool offerings = false;
};

constexpr FeatureWords kOfferingWords{kOfferingsFilter,
                                      "Fetching offerings (offset={}): GET {}",
                                      "Offerings response (offset={}): HTTP {} \u2014 {} bytes",
                                      "HTTP {} fetching offerings",
                                      "Total offerings fetched: {}",
                                      true};
constexpr FeatureWords kAreaWords{kFunctionalAreasFilter,
                                  "Fetching functional areas (offset={}): GET {}",
                                  "Functional areas response (offset={}): HTTP {} \u2014 {} bytes",
                                  "HTTP {} fetching functional areas",
                                  "Total functional areas fetched: {}",
                                  false};

template <class Item>
Result<std::vector<Item>, std::string> fetch_features(const http::Client& client,
                                                      const ConnectionCredentials& credentials,
                                                      const std::optional<std::string>& api_language,
                                                      const CallOptions& options, const FeatureWords& words) {
    std::vector<Item> items;
    std::int32_t offset = 0;
    const std::string base = credentials.base_url;
    for (;;) {
        // Filter and limit stay the same on each turn and only the offset moves: 0, then 200, then
        // 400.
        std::string url = build_url_with_query(base, std::string(kResourceRoot) + "features",
                                               {{"q", std::string(words.filter)},
                                                {"limit", std::to_string(kFeaturesPageSize)},
                                                {"offset", std::to_string(offset)}});
        LOG_INFO(kLogTarget, fmt::runtime(words.request_line), offset, http::redact_url(url));
        // The shape carries a pointer to the caller's api_language, so that object must live until
        // send_request returns.
        RequestShape shape{http::Method::Get, url, true, false, &api_language, options.timeouts.standard, {}};
        http::Outcome outcome = send_request(client, credentials, std::move(shape), options.stop);
        if (!outcome) {
            const http::Error& error = outcome.error();
            // Timeouts and connection failures get fixed short texts; other transport errors pass
            // on their own message.
            if (is_timeout(error)) return unexpected(std::string("Connection timed out"));
            if (is_connect_failure(error)) return unexpected(std::string("Cannot reach server"));
            return unexpected(error.message);
        }
        const http::Response& response = outcome.response();
        std::string body = body_text(response);
        LOG_INFO(kLogTarget, fmt::runtime(words.response_line), offset, status_with_reason(response.status),
                 body.size());
        if (!is_success(response.status)) {
            if (words.offerings)
                LOG_ERROR(kLogTarget, "Offerings HTTP {}: body={}", status_with_reason(response.status),
                          cut_text(body, 500));
            return unexpected(fmt::format(fmt::runtime(words.status_error), status_with_reason(response.status)));
        }
        // A success status can still come with a body that broke off. Testing this before parsing
        // reports the real cause instead of a JSON error.
        if (response.body_error) return unexpected(*response.body_error);
        auto page = read_page<FeaturePage<Item>>(body);
        if (!page) {
            if (words.offerings)
                return unexpected(
                    fmt::format("Failed to parse offerings: {} (body: {})", page.error(), cut_text(body, 500)));
            return unexpected(fmt::format("Failed to parse functional areas: {}", page.error()));
        }
        bool had_items = !page->items.empty();
        for (auto& item : page->items) items.push_back(std::move(item));
        // Another page is requested only if this one had items and hasMore is exactly true; a
        // missing hasMore ends the loop like false. The test for items stops a server that keeps
        // announcing more while sending nothing.
        if (!had_items || page->hasMore != std::optional<bool>(true)) break;
        // Signed overflow is undefined, so the limit is tested before adding. The offset can still
        // go from 2147483400 to 2147483600, but the next step would pass 2147483647 and returns
        // the error instead.
        if (offset > std::numeric_limits<std::int32_t>::max() - kFeaturesPageSize)
            return unexpected(std::string(words.offerings ? "Too many pages fetching offerings"
                                                          : "Too many pages fetching functional areas"));
        offset += kFeaturesPageSize;
    }
    LOG_INFO(kLogTarget, fmt::runtime(words.total_line), items.size());
    return items;
}

}  // namespace

Result<std::vector<Offering>, std::string> fetch_offerings(const http::Client& client,
                                                           const ConnectionCredentials& credentials,
                                                           const std::optional<std::string>& api_language,
                                                           const CallOptions& options) {
    return fetch_features<Offering>(client, credentials, api_language, options, kOfferingWords);
}

Result<std::vector<FunctionalArea>, std::string> fetch_functional_areas(const http::Client& client,
                                                                        const ConnectionCredentials& credentials,
                                                                        const std::optional<std::string>& api_language,
                                                                        const CallOptions& options) {
    return fetch_features<FunctionalArea>(client, credentials, api_language, options, kAreaWords);
}

}  // namespace tolvane::oracle
