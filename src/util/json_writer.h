#pragma once
// JSON writer: compact or indenting (two spaces per level, "key": value, empty containers as {}
// and [], no final line break). Keys come out in the order they are written. Strings escape '"',
// '\\', \b \f \n \r \t and other bytes below 0x20 as \u00xx (lower-case hex); everything else,
// '/' and non-ASCII included, is copied as is. Floats use the shortest text that reads back as the
// same value ("1.0", "0.1", "1e20"); non-finite floats are written as null.
//
//   json::Writer w(json::Writer::Style::Indented);
//   w.begin_object();
//   w.key("id");   w.value(std::uint64_t{3});
//   w.key("tags"); w.begin_array(); w.value("a"); w.end_array();
//   w.end_object();
//   std::string text = w.take();   // {\n  "id": 3,\n  "tags": [\n    "a"\n  ]\n}
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane::json {

class Writer {
public:
    enum class Style { Compact, Indented };

    explicit Writer(Style style = Style::Compact) : m_indented(style == Style::Indented) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(std::uint64_t number);
    void value(std::int64_t number);
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) void value(I number) {
        if constexpr (std::is_signed_v<I>)
            value(static_cast<std::int64_t>(number));
        else
            value(static_cast<std::uint64_t>(number));
    }
    void value(float number);
    void value(double number);
    void null();

    const std::string& str() const { return m_out; }
    std::string take() { return std::move(m_out); }
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void separator(bool comma);  // optional comma, then line break and indent when indented

    std::string m_out;
    std::vector<char> m_empty;  // per open container: nothing written in it yet
    bool m_after_key = false;
    bool m_indented;
};

// Appends `text` as a JSON string (quotes included).
void append_escaped(std::string& out, std::string_view text);

}  // namespace tolvane::json
