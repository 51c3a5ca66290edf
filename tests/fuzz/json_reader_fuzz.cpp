// Arbitrary bytes through the JSON reader: as a record with every kind of field, as skipped
// values, and through the text helpers. Must never crash; a record that reads must write and
// read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/base64.h"
#include "util/json_record.h"
#include "util/text.h"
#include "util/utf8.h"

namespace {

using namespace tolvane;

// Has one required, one optional and one defaulted kind of field. The defaulted comparison covers
// each member, so a value lost in the round trip is noticed.
struct Item {
    std::uint32_t id = 0;
    std::string code;
    std::optional<std::string> note;
    bool on = true;
    bool operator==(const Item&) const = default;
};

// variant is an index into the codec's names; text has a meaning only for the variant that carries
// one.
struct Status {
    std::size_t variant = 0;
    std::string text;
    bool operator==(const Status&) const = default;
};

struct StatusCodec {
    using type = Status;
    // The order is what gives variant its meaning: read stores a position in this list and write
    // looks the name up by it, so both must share it.
    static const std::vector<std::string_view>& names() {
        static const std::vector<std::string_view> n{"Idle", "Busy", "Error"};
        return n;
    }
    static bool read(json::Reader& r, Status& v) {
        // Runs parallel to names(): only position 2, "Error", carries text. The test for variant 2
        // in write has to agree with this, or a text that was read would be dropped on writing.
        static const std::vector<bool> with_text{false, false, true};
        return json::read_text_enum(r, names(), with_text, v.variant, v.text);
    }
    static void write(json::Writer& w, const Status& v) {
        // A null pointer says that the variant has no text, as for "Idle" and "Busy".
        json::write_text_enum(w, names()[v.variant], v.variant == 2 ? &v.text : nullptr);
    }
};

// Mixes nested lists, optional cells, a map, a set and numbers of several widths, so that one
// input can reach many field readers. The optionals must also come back as absent or present,
// since an empty list does not equal a missing one.
struct Root {
    std::uint32_t id = 0;
    std::string name;
    std::optional<std::uint32_t> link;
    std::vector<Item> items;
    Status status;
    std::optional<std::vector<std::uint8_t>> raw;
    std::optional<std::vector<std::vector<std::optional<std::string>>>> cells;
    std::optional<std::vector<float>> widths;
    std::optional<std::vector<std::uint64_t>> indices;
    std::optional<std::int64_t> pid;
    std::unordered_map<std::string, std::vector<std::string>> done;
    std::set<std::string> tags;
    std::optional<bool> flag;
    bool operator==(const Root&) const = default;
};

}  // namespace

// A specialization must be declared in a namespace that encloses the template, which is why the
// unnamed namespace is closed before it and opened again afterwards.
template <>
struct tolvane::json::Record<Item> {
    static const RecordSpec<Item>& spec() {
        // Built on the first call and shared by later ones, so the field table is not rebuilt for
        // every input.
        static const RecordSpec<Item> s("Item", {
                                                    required<&Item::id>("id"),
                                                    required<&Item::code>("code"),
                                                    optional<&Item::note>("note"),
                                                    defaulted<&Item::on>("on", true),
                                                });
        return s;
    }
};

// The status and indices fields name their codec here; the others leave the choice to the member's
// type.
template <>
struct tolvane::json::Record<Root> {
    static const RecordSpec<Root>& spec() {
        static const RecordSpec<Root> s("Root", {
                                                    required<&Root::id>("id"),
                                                    required<&Root::name>("name"),
                                                    optional<&Root::link>("link"),
                                                    defaulted<&Root::items>("items"),
                                                    required<&Root::status, StatusCodec>("status"),
                                                    defaulted<&Root::raw>("raw"),
                                                    defaulted<&Root::cells>("cells"),
                                                    defaulted<&Root::widths>("widths"),
                                                    defaulted<&Root::indices, Opt<List<Usize>>>("indices"),
                                                    defaulted<&Root::pid>("pid"),
                                                    defaulted<&Root::done>("done"),
                                                    defaulted<&Root::tags>("tags"),
                                                    defaulted<&Root::flag>("flag"),
                                                });
        return s;
    }
};

namespace {

// Lines count from 1, so 0 would mean that no place was set. A column beyond the input size cannot
// point into the input.
void check_error(const json::Error& e, std::size_t size) {
    // Every error that leaves the reader is placed inside the input.
    if (e.line == 0 || e.message.empty() || e.column > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto bytes = json::read_json<Root>(input, json::InputKind::Bytes);
    if (bytes) {
        // Round trip through both writer styles. A float too large for 32 bits becomes infinite
        // and is written as null, which cannot read back; everything else must.
        bool finite = true;
        if (bytes->widths) {
            // A finite float minus itself is 0, while infinity or NaN gives NaN, which compares
            // unequal to 0. One such width is enough to clear the flag for the whole record.
            for (float f : *bytes->widths) finite = finite && f - f == 0.0f;
        }
        for (auto style : {json::Writer::Style::Compact, json::Writer::Style::Indented}) {
            std::string text = json::write_json(*bytes, style);
            auto again = json::read_json<Root>(text, json::InputKind::Bytes);
            // With a width that is not finite, the text is still written and read, so a crash
            // would be found, but the result is not compared.
            if (finite && (!again || !(*again == *bytes))) std::abort();
        }
    } else {
        check_error(bytes.error(), size);
    }
    if (utf8::is_valid(input)) {
        auto text = json::read_json<Root>(input, json::InputKind::Text);
        // Valid UTF-8 reads the same way as text and as bytes.
        if (text.has_value() != bytes.has_value()) std::abort();
        // The check before this one makes both reads succeed or fail together, so when the text
        // read failed, the other result holds an error as well.
        if (!text && text.error().text() != bytes.error().text()) std::abort();
    }

    // Generic skipping of any document.
    json::Reader r(input, json::InputKind::Bytes);
    // end_document runs only if a value was skipped, so anything left after the first value is an
    // error too. The error is taken only after one of the two has failed.
    if (!(r.skip_value() && r.end_document())) check_error(r.take_error(), size);

    // Text helpers.
    std::string lossy = utf8::decode_lossy(input);
    if (!utf8::is_valid(lossy)) std::abort();
    (void)text::to_lower(input);
    (void)text::trim(lossy);
    // Half the input size can fall inside a character of several bytes. The cut must then move to
    // a character boundary, or the check below aborts.
    std::string_view cut = utf8::truncate_bytes(lossy, size / 2);
    if (!utf8::is_valid(cut)) std::abort();
    auto decoded = base64::decode(input);
    // The match is byte for byte, so the decoder may accept only the exact form the encoder
    // writes. If it took the same data with padding left out, for example, a padded encoding would
    // differ and abort.
    if (decoded && base64::encode(*decoded) != input) std::abort();
    return 0;
}
