#pragma once
// Table-driven JSON reading and writing of records.
//
// A record is described once, by its name and its fields in declaration order; the same
// description reads the record (object form or positional array form, with the common rules:
// unknown keys skipped, repeated keys and missing required fields as errors, defaults, positional
// length rules) and writes it (every key in declaration order, none as null).
//
//   struct TranscoRule {
//       std::uint32_t id = 0;
//       std::string find;
//       std::optional<std::string> column_filter;
//       bool enabled = true;
//   };
//
//   // In a header seen wherever the record is read as a nested value:
//   template <> struct json::Record<TranscoRule> {
//       static const json::RecordSpec<TranscoRule>& spec();
//   };
//
//   // In the .cpp:
//   const json::RecordSpec<TranscoRule>& json::Record<TranscoRule>::spec() {
//       static const RecordSpec<TranscoRule> s("TranscoRule", {   // "struct TranscoRule"
//           required<&TranscoRule::id>("id"),                     // value reader from the type: u32
//           required<&TranscoRule::find>("find"),                 // text
//           defaulted<&TranscoRule::column_filter>("column_filter"),   // absent: none
//           defaulted<&TranscoRule::enabled>("enabled", true),     // absent: true
//       });
//       return s;
//   }
//
//   Result<TranscoRule, json::Error> rule = json::read_json<TranscoRule>(text, json::InputKind::Bytes);
//   std::string out = json::write_json(*rule, json::Writer::Style::Indented);
//
// Kinds: required (object needs the key, array must reach it), optional (object may omit it:
// none; array must reach it) and defaulted (object may omit it, array may end before it: the
// field takes its when-absent value, the type's empty value unless one is given).
//
// Value readers ("codecs") are picked from the member's type: std::string (Str), bool (Bool),
// std::uint8_t/16/32/64 (U8.."u64"), std::int32_t/int64_t (I32, I64), float (F32), double (F64),
// std::optional<X> (Opt), std::vector<X> (List; std::vector<std::uint8_t> is the byte string read
// as one integer per byte), std::unordered_map/std::map<std::string, X> (StrMap, "a map", the later
// of two equal keys wins), std::unordered_set/std::set<std::string> (StrSet) and records with a
// Record<T> specialisation (Rec). Name a codec explicitly where the type alone does not say it:
//   defaulted<&TaskState::row_source_indices, Opt<List<Usize>>>("row_source_indices")
//   required<&TaskState::import_status, ImportStatusCodec>("import_status")
// A codec is a struct with `using type`, `static bool read(Reader&, type&)` and
// `static void write(Writer&, const type&)`. To make a codec the default for its type (so that
// std::vector<ImportStatus> or std::optional<ImportStatus> pick it up too), specialise
// `template <> struct json::DefaultCodec<ImportStatus> { using type = ImportStatusCodec; };`.
// Codecs read at the reader's position and, on failure, return false with the reader's error
// set; they never throw.
//
// Enums written as "Variant" or {"Variant": content}: read_text_enum() below for variants that are
// bare or carry one text; for richer content use Reader::begin_enum(), read the content (for a
// struct variant: read_record() with a RecordSpec built from ExpectingText{"struct variant
// AuthMethod::BasicAuth"}), then Reader::end_enum_object(); a bare tag of a variant with content
// fails with Reader::fail_bare_variant("struct variant").
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/result.h"

namespace tolvane::json {

enum class FieldKind { Required, Optional, Defaulted };

template <class T>
struct FieldSpec {
    std::string_view key;
    FieldKind kind = FieldKind::Required;
    bool (*read)(Reader&, T&) = nullptr;
    void (*write)(Writer&, const T&) = nullptr;
    void (*reset)(T&) = nullptr;          // gives the member its empty value
    std::function<void(T&)> when_absent;  // set when the field names its own default
};

// The full expected text of a record that is not a plain struct ("struct variant X::Y").
struct ExpectingText {
    std::string text;
};

template <class T>
class RecordSpec {
public:
    // `name` gives the expected word "struct {name}".
    RecordSpec(std::string_view name, std::vector<FieldSpec<T>> fields)
        : RecordSpec(ExpectingText{"struct " + std::string(name)}, std::move(fields)) {}

    RecordSpec(ExpectingText expecting, std::vector<FieldSpec<T>> fields)
        : m_expecting(std::move(expecting.text)), m_fields(std::move(fields)) {
        if (m_fields.size() > 64) std::abort();  // the seen-set is one 64-bit word
        m_length_text = m_expecting + " with " + std::to_string(m_fields.size()) +
                        (m_fields.size() == 1 ? " element" : " elements");
        std::size_t slots = 8;
        while (slots < m_fields.size() * 4) slots *= 2;
        m_slots.assign(slots, -1);
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            std::size_t h = hash(m_fields[i].key) & (slots - 1);
            while (m_slots[h] >= 0) h = (h + 1) & (slots - 1);
            m_slots[h] = static_cast<int>(i);
        }
    }

    const std::string& expecting() const { return m_expecting; }
    // "struct {name} with {n} elements"
    const std::string& length_text() const { return m_length_text; }
    const std::vector<FieldSpec<T>>& fields() const { return m_fields; }

    // Position of the field whose key equals `key` byte for byte, or -1 (skip).
    int find(std::string_view key) const {
        std::size_t mask = m_slots.size() - 1;
        std::size_t h = hash(key) & mask;
        for (;;) {
            int i = m_slots[h];
            if (i < 0) return -1;
            if (m_fields[static_cast<std::size_t>(i)].key == key) return i;
            h = (h + 1) & mask;
        }
    }

private:
    static std::size_t hash(std::string_view key) {
        std::uint64_t h = 1469598103934665603ULL;
        for (char c : key) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ULL;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    std::string m_expecting;
    std::string m_length_text;
    std::vector<FieldSpec<T>> m_fields;
    std::vector<int> m_slots;
};

// Specialise with `static const RecordSpec<T>& spec();` to make T a record.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
    { Record<T>::spec() } -> std::convertible_to<const RecordSpec<T>&>;
};

// ---------------------------------------------------------------------------------------------
// Reading and writing a record.

template <class T>
void settle_absent(const FieldSpec<T>& field, T& out) {
    if (field.when_absent) {
        field.when_absent(out);
    } else {
        field.reset(out);
    }
}

// Reads one record at the reader's position (object or positional form).
template <class T>
bool read_record(Reader& r, const RecordSpec<T>& spec, T& out) {
    if (r.failed()) return false;
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    const auto& fields = spec.fields();
    if (c == '{') {
        if (!r.enter_object(spec.expecting())) return false;
        std::uint64_t seen = 0;
        bool ok = true;
        bool first = true;
        for (;;) {
            bool has = false;
            std::string_view key;
            if (!r.next_key(first, has, key)) {
                ok = false;
                break;
            }
            if (!has) break;
            int index = spec.find(key);
            if (index < 0) {
                if (!r.object_colon() || !r.skip_value()) {
                    ok = false;
                    break;
                }
                continue;
            }
            const auto& field = fields[static_cast<std::size_t>(index)];
            std::uint64_t bit = std::uint64_t{1} << index;
            // A repeated key fails before its value is read.
            if (seen & bit) {
                r.fail_duplicate_field(field.key);
                ok = false;
                break;
            }
            if (!r.object_colon() || !field.read(r, out)) {
                ok = false;
                break;
            }
            seen |= bit;
        }
        if (ok) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (seen & (std::uint64_t{1} << i)) continue;
                if (fields[i].kind == FieldKind::Required) {
                    r.fail_missing_field(fields[i].key);
                    ok = false;
                    break;
                }
                settle_absent(fields[i], out);
            }
        }
        bool closed = r.leave_object();
        if (!ok || !closed) {
            r.fix_position();
            return false;
        }
        return true;
    }
    if (c == '[') {
        if (!r.enter_array(spec.expecting())) return false;
        bool ok = true;
        bool first = true;
        bool ended = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            bool has = false;
            if (!ended) {
                if (!r.next_element(first, has)) {
                    ok = false;
                    break;
                }
                ended = !has;
            }
            if (has) {
                if (!fields[i].read(r, out)) {
                    ok = false;
                    break;
                }
                continue;
            }
            if (fields[i].kind != FieldKind::Defaulted) {
                r.fail_invalid_length(i, spec.length_text());
                ok = false;
                break;
            }
            settle_absent(fields[i], out);
        }
        bool closed = r.leave_array();
        if (!ok || !closed) {
            r.fix_position();
            return false;
        }
        return true;
    }
    return r.fail_invalid_type(spec.expecting());
}

// Writes every field of the record, in declaration order, as one object.
template <class T>
void write_record(Writer& w, const RecordSpec<T>& spec, const T& value) {
    w.begin_object();
    for (const auto& field : spec.fields()) {
        w.key(field.key);
        field.write(w, value);
    }
    w.end_object();
}

// ---------------------------------------------------------------------------------------------
// Codecs.

struct Str {
    using type = std::string;
    static bool read(Reader& r, type& v) { return r.read_string(v); }
    static void write(Writer& w, const type& v) { w.value(std::string_view(v)); }
};

struct Bool {
    using type = bool;
    static bool read(Reader& r, type& v) { return r.read_bool(v); }
    static void write(Writer& w, const type& v) { w.value(v); }
};

namespace detail {
template <class U, std::uint64_t Max>
struct Unsigned {
    using type = U;
    static bool read_as(Reader& r, type& v, std::string_view word) {
        std::uint64_t n = 0;
        if (!r.read_unsigned(n, Max, word)) return false;
        v = static_cast<U>(n);
        return true;
    }
    static void write(Writer& w, const type& v) { w.value(static_cast<std::uint64_t>(v)); }
};
template <class I, std::int64_t Min, std::int64_t Max>
struct Signed {
    using type = I;
    static bool read_as(Reader& r, type& v, std::string_view word) {
        std::int64_t n = 0;
        if (!r.read_signed(n, Min, Max, word)) return false;
        v = static_cast<I>(n);
        return true;
    }
    static void write(Writer& w, const type& v) { w.value(static_cast<std::int64_t>(v)); }
};
}  // namespace detail

struct U8 : detail::Unsigned<std::uint8_t, 0xFF> {
    static bool read(Reader& r, type& v) { return read_as(r, v, "u8"); }
};
struct U16 : detail::Unsigned<std::uint16_t, 0xFFFF> {
    static bool read(Reader& r, type& v) { return read_as(r, v, "u16"); }
};
struct U32 : detail::Unsigned<std::uint32_t, 0xFFFFFFFFULL> {
    static bool read(Reader& r, type& v) { return read_as(r, v, "u32"); }
};
struct U64 : detail::Unsigned<std::uint64_t, UINT64_MAX> {
    static bool read(Reader& r, type& v) { return read_as(r, v, "u64"); }
};
// An unsigned machine word (64 bits): errors name "usize".
struct Usize : detail::Unsigned<std::uint64_t, UINT64_MAX> {
    static bool read(Reader& r, type& v) { return read_as(r, v, "usize"); }
};
struct I32 : detail::Signed<std::int32_t, INT32_MIN, INT32_MAX> {
    static bool read(Reader& r, type& v) { return read_as(r, v, "i32"); }
};
struct I64 : detail::Signed<std::int64_t, INT64_MIN, INT64_MAX> {
    static bool read(Reader& r, type& v) { return read_as(r, v, "i64"); }
};

struct F32 {
    using type = float;
    static bool read(Reader& r, type& v) { return r.read_f32(v); }
    static void write(Writer& w, const type& v) { w.value(v); }  // non-finite: null
};
struct F64 {
    using type = double;
    static bool read(Reader& r, type& v) { return r.read_f64(v); }
    static void write(Writer& w, const type& v) { w.value(v); }
};

template <class C>
struct Opt {
    using type = std::optional<typename C::type>;
    static bool read(Reader& r, type& v) {
        bool is_null = false;
        if (!r.read_null(is_null)) return false;
        if (is_null) {
            v.reset();
            return true;
        }
        v.emplace();
        return C::read(r, *v);
    }
    static void write(Writer& w, const type& v) {
        if (v) {
            C::write(w, *v);
        } else {
            w.null();
        }
    }
};

template <class C>
struct List {
    using type = std::vector<typename C::type>;
    static bool read(Reader& r, type& v) {
        v.clear();
        return r.read_array("a sequence", [&v](Reader& rr) {
            if constexpr (std::is_same_v<typename C::type, bool>) {
                bool b = false;
                if (!C::read(rr, b)) return false;
                v.push_back(b);
                return true;
            } else {
                v.emplace_back();
                return C::read(rr, v.back());
            }
        });
    }
    static void write(Writer& w, const type& v) {
        w.begin_array();
        for (const auto& e : v) C::write(w, e);
        w.end_array();
    }
};

template <class C, class M = std::unordered_map<std::string, typename C::type>>
struct StrMap {
    using type = M;
    static bool read(Reader& r, type& v) {
        v.clear();
        return r.read_object("a map", [&v](Reader& rr, std::string_view key) {
            std::string k(key);  // the key view does not survive reading the value
            typename C::type value{};
            if (!C::read(rr, value)) return false;
            v.insert_or_assign(std::move(k), std::move(value));
            return true;
        });
    }
    static void write(Writer& w, const type& v) {
        w.begin_object();
        for (const auto& [k, value] : v) {
            w.key(k);
            C::write(w, value);
        }
        w.end_object();
    }
};

template <class S = std::unordered_set<std::string>>
struct StrSet {
    using type = S;
    static bool read(Reader& r, type& v) {
        v.clear();
        return r.read_array("a sequence", [&v](Reader& rr) {
            std::string text;
            if (!rr.read_string(text)) return false;
            v.insert(std::move(text));
            return true;
        });
    }
    static void write(Writer& w, const type& v) {
        w.begin_array();
        for (const auto& e : v) w.value(std::string_view(e));
        w.end_array();
    }
};

template <class T>
struct Rec {
    using type = T;
    static bool read(Reader& r, type& v) { return read_record(r, Record<T>::spec(), v); }
    static void write(Writer& w, const type& v) { write_record(w, Record<T>::spec(), v); }
};

// The codec that a member type implies.
template <class M>
struct DefaultCodec;  // no codec: name one explicitly

template <>
struct DefaultCodec<std::string> {
    using type = Str;
};
template <>
struct DefaultCodec<bool> {
    using type = Bool;
};
template <>
struct DefaultCodec<std::uint8_t> {
    using type = U8;
};
template <>
struct DefaultCodec<std::uint16_t> {
    using type = U16;
};
template <>
struct DefaultCodec<std::uint32_t> {
    using type = U32;
};
template <>
struct DefaultCodec<std::uint64_t> {
    using type = U64;
};
template <>
struct DefaultCodec<std::int32_t> {
    using type = I32;
};
template <>
struct DefaultCodec<std::int64_t> {
    using type = I64;
};
template <>
struct DefaultCodec<float> {
    using type = F32;
};
template <>
struct DefaultCodec<double> {
    using type = F64;
};
template <class X>
struct DefaultCodec<std::optional<X>> {
    using type = Opt<typename DefaultCodec<X>::type>;
};
template <class X>
struct DefaultCodec<std::vector<X>> {
    using type = List<typename DefaultCodec<X>::type>;
};
template <class X, class H, class E, class A>
struct DefaultCodec<std::unordered_map<std::string, X, H, E, A>> {
    using type = StrMap<typename DefaultCodec<X>::type, std::unordered_map<std::string, X, H, E, A>>;
};
template <class X, class Cmp, class A>
struct DefaultCodec<std::map<std::string, X, Cmp, A>> {
    using type = StrMap<typename DefaultCodec<X>::type, std::map<std::string, X, Cmp, A>>;
};
template <class H, class E, class A>
struct DefaultCodec<std::unordered_set<std::string, H, E, A>> {
    using type = StrSet<std::unordered_set<std::string, H, E, A>>;
};
template <class Cmp, class A>
struct DefaultCodec<std::set<std::string, Cmp, A>> {
    using type = StrSet<std::set<std::string, Cmp, A>>;
};
template <IsRecord T>
struct DefaultCodec<T> {
    using type = Rec<T>;
};

template <class M>
using default_codec_t = typename DefaultCodec<M>::type;

// ---------------------------------------------------------------------------------------------
// Field descriptions. `Member` is a pointer to a data member (&Record::field).

namespace detail {
template <class P>
struct MemberTraits;
template <class C, class M>
struct MemberTraits<M C::*> {
    using record = C;
    using member = M;
};
template <auto Member>
using record_of = typename MemberTraits<decltype(Member)>::record;
template <auto Member>
using member_of = typename MemberTraits<decltype(Member)>::member;

template <auto Member, class Codec>
FieldSpec<record_of<Member>> make_field(std::string_view key, FieldKind kind) {
    using T = record_of<Member>;
    using M = member_of<Member>;
    static_assert(std::is_same_v<typename Codec::type, M>, "codec type must match the member type");
    FieldSpec<T> f;
    f.key = key;
    f.kind = kind;
    f.read = +[](Reader& r, T& obj) -> bool { return Codec::read(r, obj.*Member); };
    f.write = +[](Writer& w, const T& obj) { Codec::write(w, obj.*Member); };
    f.reset = +[](T& obj) { obj.*Member = M{}; };
    return f;
}
}  // namespace detail

template <auto Member, class Codec = default_codec_t<detail::member_of<Member>>>
FieldSpec<detail::record_of<Member>> required(std::string_view key) {
    return detail::make_field<Member, Codec>(key, FieldKind::Required);
}

template <auto Member, class Codec = default_codec_t<detail::member_of<Member>>>
FieldSpec<detail::record_of<Member>> optional(std::string_view key) {
    return detail::make_field<Member, Codec>(key, FieldKind::Optional);
}

// Absent: the member's empty value (none, empty text/list/map/set, 0, false).
template <auto Member, class Codec = default_codec_t<detail::member_of<Member>>>
FieldSpec<detail::record_of<Member>> defaulted(std::string_view key) {
    return detail::make_field<Member, Codec>(key, FieldKind::Defaulted);
}

// Absent: `when_absent`.
template <auto Member, class Codec = default_codec_t<detail::member_of<Member>>>
FieldSpec<detail::record_of<Member>> defaulted(std::string_view key, detail::member_of<Member> when_absent) {
    auto f = detail::make_field<Member, Codec>(key, FieldKind::Defaulted);
    f.when_absent = [value = std::move(when_absent)](detail::record_of<Member>& obj) { obj.*Member = value; };
    return f;
}

// ---------------------------------------------------------------------------------------------
// Enums whose variants are bare or carry one text: "Name" or {"Name": null} for a bare variant,
// {"Name": "text"} for a variant with text. A bare tag of a variant with text fails with
// "invalid type: unit variant, expected newtype variant".
// `carries_text[i]` tells whether variant i carries a text.
bool read_text_enum(Reader& r, const std::vector<std::string_view>& names, const std::vector<bool>& carries_text,
                    std::size_t& index, std::string& text);
// Writes "Name" for a bare variant, {"Name": "text"} when `text` is given.
void write_text_enum(Writer& w, std::string_view name, const std::string* text);

// ---------------------------------------------------------------------------------------------
// Whole documents: one value, whitespace around it, nothing else.

template <class T, class Codec = default_codec_t<T>>
Result<T, Error> read_json(std::string_view input, InputKind kind) {
    return read_document<T>(input, kind, [](Reader& r, T& v) { return Codec::read(r, v); });
}

template <class T, class Codec = default_codec_t<T>>
std::string write_json(const T& value, Writer::Style style = Writer::Style::Compact) {
    Writer w(style);
    Codec::write(w, value);
    return w.take();
}

}  // namespace tolvane::json
