#pragma once
// The pieces by which the XLSX reader goes through a large part without holding it: the part's
// bytes inflated a piece at a time, and a forward scanner over them that gives start tags, end
// tags and text one after the other. The scanner checks that tags nest, decodes the five
// predefined entities and character references, and refuses a document type declaration (the
// door to entity expansion), any other entity, and a tag or text longer than its limit, so that
// no part can make it hold more than one piece and one token.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/storage/zip/zip_reader.h"

namespace tolvane::xlsx {

// The unpacked bytes of one ZIP entry, in pieces. Stored and Deflate entries are inflated as
// they are read; other methods are unpacked whole. More bytes than the entry declares, a CRC-32
// that does not match or damaged data end the stream with an error.
class PartStream {
public:
    PartStream(zip::ZipEntryInfo info, std::span<const std::uint8_t> stored);
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;
    ~PartStream();

    // Writes up to `want` bytes at `out` and sets `got` to their number; false with `error` set
    // on damage. Gives nothing once done().
    bool read(char* out, std::size_t want, std::size_t& got, std::string& error);
    bool done() const { return m_done; }

private:
    bool finish(std::string& error);

    zip::ZipEntryInfo m_info;
    std::span<const std::uint8_t> m_stored;
    std::uint64_t m_produced = 0;
    std::uint64_t m_consumed = 0;
    std::uint32_t m_crc = 0;
    bool m_done = false;
    struct Inflater;
    Inflater* m_inflater = nullptr;
    std::optional<std::vector<std::uint8_t>> m_whole;
};

struct XmlToken {
    enum class Kind : std::uint8_t { Start, End, Text, Eof };
    Kind kind = Kind::Eof;
    std::string_view name;   // local name (prefix left out) of Start and End
    std::string_view attrs;  // Start: the raw text between the name and ">" or "/>"
    std::string_view text;   // Text: raw, entities still encoded unless `cdata`
    bool self_closing = false;
    bool cdata = false;
};

class XmlScanner {
public:
    // `max_token`: the longest tag or text (raw bytes) the scanner holds.
    XmlScanner(PartStream& stream, std::string part_name, std::size_t max_token);

    // The next token; the views stay valid until the next call. False with `error` set when the
    // part is not well formed or breaks a limit. After Eof the tags have all been closed.
    bool next(XmlToken& token, std::string& error);
    // Elements open around the last token (a self-closing one is not counted).
    std::size_t depth() const { return m_open.size(); }

private:
    bool fill(std::string& error);
    bool fail(std::string& error, std::string_view what) const;

    PartStream& m_stream;
    std::string m_part;
    std::size_t m_max_token;
    std::vector<char> m_buffer;  // its first m_size bytes hold data
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
    std::uint64_t m_base = 0;           // offset of m_buffer[0] in the part
    std::string m_names;                // the open elements' qualified names, back to back
    std::vector<std::uint32_t> m_open;  // where each starts in m_names
    bool m_seen_root = false;
    bool m_started = false;
};

// Decodes the entities of raw text or an attribute value, appending to `out`; line ends become
// "\n". False for an entity other than the five predefined ones or a bad character reference.
bool append_xml_text(std::string_view raw, std::string& out, bool attribute = false);
// The text of a CDATA section appended to `out`: nothing is decoded, but line ends are as in any
// other text (CR LF and a lone CR become LF).
void append_xml_cdata(std::string_view raw, std::string& out);

// The attributes of a start tag as raw name and value pairs (values not decoded), at most
// `out.size()`; gives their number, or none when the attribute text is malformed.
std::optional<std::size_t> split_attributes(std::string_view attrs,
                                            std::span<std::pair<std::string_view, std::string_view>> out);

// The value of attribute `name` (local name; `prefixed` wants one written with a prefix) in the
// raw attribute text of a start tag, entities decoded into `scratch`; none when absent.
std::optional<std::string_view> xml_attribute(std::string_view attrs, std::string_view name, std::string& scratch,
                                              bool prefixed = false);

}  // namespace tolvane::xlsx
