/*
 * Turns one stored or compressed workbook part into XML tokens, unpacking it piece by piece where
 * the compression method allows. PartStream::read delivers the bytes and checks the entry when its
 * data ends; XmlScanner::fill appends each piece to a buffer, and next() cuts tokens out of that
 * buffer while checking that tags nest. Tokens are views into the buffer, so they must be used or
 * copied before next() is called again. Their text and attributes are raw; the free functions
 * split attributes and decode character references and line ends.
 */
#include "project/xlsx/xml_scan.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "util/utf8.h"

namespace tolvane::xlsx {
namespace {

// Bytes asked of the stream per fill(), which also makes sure that this much room is free behind
// the unread data.
constexpr std::size_t kPiece = 256u << 10;
constexpr std::size_t kMaxDepth = 256;

// Drops a namespace prefix, so "x:row" and "row" both give "row". Callers can then match elements
// whatever prefix the file has chosen.
std::string_view local_of(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_char(char c) { return !is_space(c) && c != '/' && c != '>' && c != '=' && c != '<'; }

}  // namespace

// Allocated on its own because zlib's internal state points back at its z_stream, which therefore
// must stay at one address between calls.
struct PartStream::Inflater {
    z_stream zs{};
};

// The compressed bytes are referred to and not copied, so they must outlive the stream.
PartStream::PartStream(zip::ZipEntryInfo info, std::span<const std::uint8_t> stored)
    : m_info(std::move(info)), m_stored(stored) {}

PartStream::~PartStream() {
    // This also holds when inflateInit2 failed: the zeroed z_stream then has no state, and
    // inflateEnd merely returns an error code.
    if (m_inflater != nullptr) {
        inflateEnd(&m_inflater->zs);
        delete m_inflater;
    }
}

// Ends the stream for good, on success or failure: with m_done set, later reads deliver nothing.
// It is also the way to report too much output, since a produced count above the declared size
// fails the first test.
bool PartStream::finish(std::string& error) {
    m_done = true;
    if (m_produced != m_info.size) {
        error = fmt::format("entry \"{}\" does not unpack to its declared size of {} bytes", m_info.name, m_info.size);
        return false;
    }
    // A part unpacked whole never went through the running m_crc, so there is nothing to compare
    // for it here.
    if (!m_whole && m_crc != m_info.crc) {
        error = fmt::format("entry \"{}\" has a wrong checksum", m_info.name);
        return false;
    }
    return true;
}

// Delivers up to `want` bytes. True with `got` at 0 is not an error; the caller learns from done()
// whether the data has ended. Size and checksum are known to match only once the last read has
// returned true, so earlier pieces are handed out before they are verified.
bool PartStream::read(char* out, std::size_t want, std::size_t& got, std::string& error) {
    got = 0;
    if (m_done || want == 0) return true;
    // Stored entries and parts already unpacked whole share this branch: both are plain copies
    // from memory, with m_consumed as the read position.
    if (m_info.method == 0 || m_whole) {
        const std::span<const std::uint8_t> source = m_whole ? std::span<const std::uint8_t>(*m_whole) : m_stored;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, source.size() - m_consumed));
        std::memcpy(out, source.data() + m_consumed, n);
        got = n;
        m_consumed += n;
        m_produced += n;
        if (!m_whole) {
            if (m_produced > m_info.size) return finish(error);
            m_crc = static_cast<std::uint32_t>(crc32(m_crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(n)));
        }
        if (m_consumed == source.size()) return finish(error);
        return true;
    }
    if (m_info.method != 8) {
        // Methods without a streaming decoder here are unpacked whole (within the part limit).
        m_whole = zip::decompress_entry(m_info, m_stored, error);
        if (!m_whole) {
            m_done = true;
            return false;
        }
        // With m_whole set, this second call takes the copying branch above, so it goes only one
        // level deep.
        return read(out, want, got, error);
    }
    if (m_inflater == nullptr) {
        m_inflater = new Inflater;
        // Negative window bits select raw Deflate data, as ZIP entries hold it, without a zlib
        // header or trailer.
        if (inflateInit2(&m_inflater->zs, -MAX_WBITS) != Z_OK) {
            m_done = true;
            error = "cannot start the Deflate decompressor";
            return false;
        }
        m_inflater->zs.next_in = const_cast<Bytef*>(m_stored.data());
        // avail_in is only an unsigned int, so input is handed over in chunks of at most 1 GiB. On
        // this path m_consumed counts bytes given to zlib, not bytes it has used up.
        m_inflater->zs.avail_in = static_cast<uInt>(std::min<std::size_t>(m_stored.size(), 1u << 30));
        m_consumed = m_inflater->zs.avail_in;
    }
    z_stream& zs = m_inflater->zs;
    // One byte more than declared shows a stream that goes on past its declared size.
    const std::uint64_t left = m_info.size - std::min(m_produced, m_info.size);
    // For a part declared as 100 bytes, the first call offers at most 101. If 100 bytes are out
    // and the stream has not ended, the next call offers 1: either inflate reports the end without
    // filling it, or the count becomes 101 and finish() fails.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(want, left + 1));
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(room);
    int rc = Z_OK;
    while (zs.avail_out > 0) {
        if (zs.avail_in == 0 && m_consumed < m_stored.size()) {
            const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(m_stored.size() - m_consumed, 1u << 30));
            zs.next_in = const_cast<Bytef*>(m_stored.data() + m_consumed);
            zs.avail_in = chunk;
            m_consumed += chunk;
        }
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        // All input has been handed over and the call made no output, so the data is cut short.
        // Z_BUF_ERROR counts as damage too unless the same call produced something.
        const bool stuck = zs.avail_in == 0 && m_consumed >= m_stored.size() && before == zs.avail_out;
        if ((rc != Z_OK && !(rc == Z_BUF_ERROR && before != zs.avail_out)) || stuck) {
            m_done = true;
            error = fmt::format("entry \"{}\" has damaged Deflate data", m_info.name);
            return false;
        }
    }
    const std::size_t made = room - zs.avail_out;
    m_produced += made;
    m_crc = static_cast<std::uint32_t>(crc32(m_crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(made)));
    // Tested before `got` is set, so the surplus byte is never reported to the caller.
    if (m_produced > m_info.size) return finish(error);
    got = made;
    if (rc == Z_STREAM_END) return finish(error);
    return true;
}

// CDATA knows no character references, so only line ends change: "\r\n" and a lone "\r" each
// become one "\n".
void append_xml_cdata(std::string_view raw, std::string& out) {
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t cr = raw.find('\r', pos);
        if (cr == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, cr - pos));
        out += '\n';
        pos = cr + 1;
        if (pos < raw.size() && raw[pos] == '\n') ++pos;
    }
}

// Appends `raw` with its references decoded and its line ends normalized. In an attribute, literal
// tabs and line ends become spaces ("\r\n" a single one), while "&#10;" takes the reference branch
// and stays a line feed. On false, `out` keeps what was appended before the bad reference.
bool append_xml_text(std::string_view raw, std::string& out, bool attribute) {
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t special = raw.find_first_of("&\r\t\n", pos);
        if (special == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, special - pos));
        const char c = raw[special];
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            pos = special + 1;
            if (pos < raw.size() && raw[pos] == '\n') ++pos;
            continue;
        }
        if (c == '\t' || c == '\n') {
            out += attribute ? ' ' : c;
            pos = special + 1;
            continue;
        }
        // A bare "&" is an error and is not passed through: without a later ";" it fails here, and
        // otherwise the text up to that ";" matches no known entity.
        const std::size_t semi = raw.find(';', special);
        if (semi == std::string_view::npos) return false;
        const std::string_view entity = raw.substr(special + 1, semi - special - 1);
        if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "amp")
            out += '&';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() >= 2 && entity[0] == '#') {
            // Only a lower-case "x" marks hexadecimal, as XML demands. "&#X41;" is read as decimal
            // and fails at the "X".
            const bool hex = entity[1] == 'x';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            if (digits.empty()) return false;
            // Any number of leading zeros is allowed ("&#0065;" is "A").
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            std::uint32_t cp = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // from_chars reports overflow through `ec`, and the end test refuses trailing
            // characters as in "&#12a;". Zero, surrogates and values above 0x10FFFF are not
            // characters XML can hold.
            if (ec != std::errc() || end != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
                return false;
            }
            utf8::append(out, static_cast<char32_t>(cp));
        } else {
            return false;
        }
        pos = semi + 1;
    }
    return true;
}

// Splits ` r="B2" s='3'` into {r, B2} and {s, 3}. Names keep their prefix and values stay
// undecoded, both as views into `attrs`. Once `out` is full the rest is neither read nor checked,
// so a count equal to out.size() can mean that more attributes follow.
std::optional<std::size_t> split_attributes(std::string_view attrs,
                                            std::span<std::pair<std::string_view, std::string_view>> out) {
    std::size_t count = 0;
    std::size_t pos = 0;
    const std::size_t n = attrs.size();
    while (count < out.size()) {
        while (pos < n && is_space(attrs[pos])) ++pos;
        if (pos >= n) break;
        const std::size_t name_start = pos;
        while (pos < n && attrs[pos] != '=' && !is_space(attrs[pos])) ++pos;
        const std::string_view name = attrs.substr(name_start, pos - name_start);
        while (pos < n && is_space(attrs[pos])) ++pos;
        if (pos >= n || attrs[pos] != '=' || name.empty()) return std::nullopt;
        ++pos;
        while (pos < n && is_space(attrs[pos])) ++pos;
        if (pos >= n || (attrs[pos] != '"' && attrs[pos] != '\'')) return std::nullopt;
        const char quote = attrs[pos++];
        const std::size_t end = attrs.find(quote, pos);
        if (end == std::string_view::npos) return std::nullopt;
        out[count++] = {name, attrs.substr(pos, end - pos)};
        pos = end + 1;
    }
    return count;
}

// Finds one attribute by its local name. `prefixed` must match whether the attribute is written
// with a prefix: in `id="1" r:id="rId4"`, asking for "id" gives "1" without it and "rId4" with it.
// None means absent, malformed before the match, or a bad reference in the value.
std::optional<std::string_view> xml_attribute(std::string_view attrs, std::string_view name, std::string& scratch,
                                              bool prefixed) {
    std::size_t pos = 0;
    while (pos < attrs.size()) {
        while (pos < attrs.size() && is_space(attrs[pos])) ++pos;
        const std::size_t name_start = pos;
        while (pos < attrs.size() && is_name_char(attrs[pos])) ++pos;
        const std::string_view full = attrs.substr(name_start, pos - name_start);
        while (pos < attrs.size() && is_space(attrs[pos])) ++pos;
        if (pos >= attrs.size() || attrs[pos] != '=') return std::nullopt;
        ++pos;
        while (pos < attrs.size() && is_space(attrs[pos])) ++pos;
        if (pos >= attrs.size() || (attrs[pos] != '"' && attrs[pos] != '\'')) return std::nullopt;
        const char quote = attrs[pos++];
        const std::size_t end = attrs.find(quote, pos);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view raw = attrs.substr(pos, end - pos);
        pos = end + 1;
        if (local_of(full) != name || prefixed != (full.find(':') != std::string_view::npos)) continue;
        // The usual value needs no decoding and is returned as a view into `attrs`. Otherwise the
        // result lives in `scratch` and lasts only until that string is changed, for example by
        // the next lookup that uses it.
        if (raw.find_first_of("&\r\n\t") == std::string_view::npos) return raw;
        scratch.clear();
        if (!append_xml_text(raw, scratch, true)) return std::nullopt;
        return std::string_view(scratch);
    }
    return std::nullopt;
}

XmlScanner::XmlScanner(PartStream& stream, std::string part_name, std::size_t max_token)
    : m_stream(stream), m_part(std::move(part_name)), m_max_token(max_token) {}

// The reported position is an offset in the unpacked part: m_base counts the bytes already dropped
// from the buffer. Callers therefore set m_pos to the offending place first. It returns false so
// that they can return its result directly.
bool XmlScanner::fail(std::string& error, std::string_view what) const {
    error = fmt::format("the part \"{}\" is not valid XML: {} at byte {}", m_part, what, m_base + m_pos);
    return false;
}

// Reads one more piece behind the unread bytes. It first moves those bytes to the front and may
// reallocate the buffer, so pointers, views and absolute indexes into it are invalid afterwards.
bool XmlScanner::fill(std::string& error) {
    // The unread bytes belong to the token being scanned, so this test is what bounds the buffer
    // when a tag or text never ends.
    if (m_size - m_pos > m_max_token) {
        error = fmt::format("the part \"{}\" holds a tag or text longer than {} bytes (at byte {})", m_part,
                            m_max_token, m_base + m_pos);
        return false;
    }
    if (m_pos > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_size - m_pos);
        m_size -= m_pos;
        m_base += m_pos;
        m_pos = 0;
    }
    // At least doubling keeps the copying for a long token proportional to its length. With 100
    // KiB unread in a 256 KiB buffer, 356 KiB are needed and the buffer grows to 512 KiB.
    if (m_buffer.size() < m_size + kPiece) m_buffer.resize(std::max(m_buffer.size() * 2, m_size + kPiece));
    std::string stream_error;
    std::size_t got = 0;
    if (!m_stream.read(m_buffer.data() + m_size, kPiece, got, stream_error)) {
        error = fmt::format("the part \"{}\" cannot be unpacked: {}", m_part, stream_error);
        return false;
    }
    m_size += got;
    // Done once, as soon as three bytes are there or the part has ended, because a byte order mark
    // can stand only at the very start.
    if (!m_started && (m_size >= 3 || m_stream.done())) {
        m_started = true;
        const std::string_view head(m_buffer.data(), m_size);
        if (head.starts_with("\xEF\xBB\xBF")) {
            m_pos = 3;  // a byte order mark
        } else if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
            error = fmt::format("the part \"{}\" is written in UTF-16, which workbooks do not use", m_part);
            return false;
        }
    }
    return true;
}

// Produces the next token, or false with `error` set. A self-closing element gives one Start token
// with self_closing set and no End token. White space between elements comes as Text, and a CDATA
// section or comment splits the surrounding text into several tokens, so callers must join the
// pieces. Attribute syntax is not checked here beyond the pairing of quotes.
bool XmlScanner::next(XmlToken& token, std::string& error) {
    // Field by field: a whole-struct assignment here costs a store-forwarding stall per token.
    token.name = {};
    token.attrs = {};
    token.text = {};
    token.self_closing = false;
    token.cdata = false;
    for (;;) {
        if (m_pos >= m_size) {
            if (m_stream.done()) {
                // Eof is given only after a root element was seen and closed, so a truncated part
                // is an error and not a short sheet.
                if (!m_open.empty()) return fail(error, "the part ends inside an element");
                if (!m_seen_root) return fail(error, "no root element");
                token.kind = XmlToken::Kind::Eof;
                return true;
            }
            if (!fill(error)) return false;
            continue;
        }
        if (m_buffer[m_pos] != '<') {
            // Text up to the next tag; the whole of it, so that a caller sees one token.
            std::size_t scanned = m_pos;
            const char* lt = nullptr;
            // Most texts are short (a number, an index): look at a few bytes before calling memchr.
            for (std::size_t i = scanned; i < m_size && i < scanned + 16; ++i) {
                if (m_buffer[i] == '<') {
                    lt = m_buffer.data() + i;
                    break;
                }
            }
            for (; lt == nullptr;) {
                lt = static_cast<const char*>(std::memchr(m_buffer.data() + scanned, '<', m_size - scanned));
                if (lt != nullptr || m_stream.done()) break;
                // fill() moves the data, so the progress is kept as a distance from m_pos. Bytes
                // already searched are not searched again.
                const std::size_t seen = m_size - m_pos;
                if (!fill(error)) return false;
                scanned = m_pos + seen;
            }
            const std::size_t stop = lt != nullptr ? static_cast<std::size_t>(lt - m_buffer.data()) : m_size;
            const std::string_view text(m_buffer.data() + m_pos, stop - m_pos);
            m_pos = stop;
            // Only white space may stand before or after the root element; it is skipped without a
            // token.
            if (m_open.empty()) {
                if (std::any_of(text.begin(), text.end(), [](char c) { return !is_space(c); })) {
                    return fail(error, "text outside the root element");
                }
                continue;
            }
            token.kind = XmlToken::Kind::Text;
            token.text = text;
            return true;
        }
        // Nine bytes are the length of "<![CDATA[" and "<!DOCTYPE", the longest openings compared
        // below. With fewer in the buffer, an opening split between two pieces would be taken for
        // an unknown declaration.
        if (m_size - m_pos < 9 && !m_stream.done()) {
            if (!fill(error)) return false;
            if (m_size - m_pos < 9 && !m_stream.done()) continue;
        }
        if (m_size > m_pos + 1 && (m_buffer[m_pos + 1] == '!' || m_buffer[m_pos + 1] == '?')) {
            const std::string_view head(m_buffer.data() + m_pos, std::min<std::size_t>(9, m_size - m_pos));
            const char* closing = nullptr;
            std::size_t skip = 2;
            if (head.starts_with("<!--")) {
                closing = "-->";
            } else if (head.starts_with("<![CDATA[")) {
                closing = "]]>";
                skip = 9;
            } else if (head.starts_with("<?")) {
                closing = "?>";
            } else if (head.starts_with("<!DOCTYPE") || head.starts_with("<!doctype")) {
                error = fmt::format("the part \"{}\" holds a document type declaration, which workbooks do not use",
                                    m_part);
                return false;
            } else {
                return fail(error, "an unknown declaration");
            }
            std::size_t found = std::string_view(m_buffer.data(), m_size).find(closing, m_pos + skip);
            while (found == std::string_view::npos && !m_stream.done()) {
                const std::size_t seen = m_size - m_pos;
                if (!fill(error)) return false;
                // Stepping back three bytes finds a closing mark split between pieces, such as
                // "]]" at the end of one and ">" at the start of the next. The lower bound `skip`
                // keeps the search from starting inside the opening.
                found = std::string_view(m_buffer.data(), m_size)
                            .find(closing, m_pos + std::max<std::size_t>(skip, seen > 3 ? seen - 3 : 0));
            }
            if (found == std::string_view::npos) return fail(error, "an unterminated declaration");
            const std::size_t after = found + std::strlen(closing);
            // Only CDATA becomes a token, without its nine-byte opening and its closing mark.
            // Comments and processing instructions are passed over by the code below.
            if (skip == 9) {
                if (m_open.empty()) return fail(error, "text outside the root element");
                token.kind = XmlToken::Kind::Text;
                token.cdata = true;
                token.text = std::string_view(m_buffer.data() + m_pos + 9, found - m_pos - 9);
                m_pos = after;
                return true;
            }
            m_pos = after;
            continue;
        }
        // A tag: its end is the first ">" outside quotes.
        std::size_t end = 0;
        std::size_t scan = m_pos + 1;
        // Declared outside the loop so that a quoted value running across a refill is still known
        // to be open. A ">" inside quotes, as in `a="1>0"`, thus does not end the tag.
        char quote = 0;
        for (;;) {
            const char* p = m_buffer.data() + scan;
            const char* const e = m_buffer.data() + m_size;
            const char* found = nullptr;
            while (p < e) {
                if (quote != 0) {
                    // Attribute values are short: a plain loop beats a call.
                    while (p < e && *p != quote) ++p;
                    if (p == e) break;
                    ++p;
                    quote = 0;
                    continue;
                }
                const char c = *p;
                if (c == '>') {
                    found = p;
                    break;
                }
                if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '<') {
                    // Moves the error position from the start of the tag to the stray "<" itself.
                    // Inside quotes the character is not looked at.
                    m_pos = static_cast<std::size_t>(p - m_buffer.data());
                    return fail(error, "a \"<\" inside a tag");
                }
                ++p;
            }
            if (found != nullptr) {
                end = static_cast<std::size_t>(found - m_buffer.data());
                break;
            }
            if (m_stream.done()) return fail(error, "the part ends inside a tag");
            // Here `p` has reached the end of the buffer, so the scan resumes at the first new
            // byte once fill() has moved the tag to the front.
            const std::size_t offset = static_cast<std::size_t>(p - m_buffer.data()) - m_pos;
            if (!fill(error)) return false;
            scan = m_pos + offset;
        }

        const std::string_view tag(m_buffer.data() + m_pos + 1, end - m_pos - 1);
        // m_pos now passes the tag before its checks are made; the failures below put it back so
        // that the message points at the tag's start.
        const std::size_t tag_start = m_pos;
        m_pos = end + 1;
        if (!tag.empty() && tag.front() == '/') {
            std::string_view name = tag.substr(1);
            while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
            if (m_open.empty()) {
                m_pos = tag_start;
                return fail(error, "an end tag without its start");
            }
            // The innermost open name runs from its start offset to the end of m_names. The
            // comparison uses full names, so a prefix must match as well.
            const std::string_view open = std::string_view(m_names).substr(m_open.back());
            if (open != name) {
                m_pos = tag_start;
                return fail(error, fmt::format("</{}> closes <{}>", name, open));
            }
            m_names.resize(m_open.back());
            m_open.pop_back();
            token.kind = XmlToken::Kind::End;
            token.name = local_of(name);
            return true;
        }
        std::size_t name_end = 0;
        while (name_end < tag.size() && is_name_char(tag[name_end])) ++name_end;
        if (name_end == 0) {
            m_pos = tag_start;
            return fail(error, "a tag without a name");
        }
        const std::string_view name = tag.substr(0, name_end);
        std::string_view attrs = tag.substr(name_end);
        // The name stops at a "/", so "<v/>" splits into the name "v" and the attributes "/",
        // whose last character marks the element as self-closing.
        token.self_closing = !attrs.empty() && attrs.back() == '/';
        if (token.self_closing) attrs.remove_suffix(1);
        // An empty m_open after a root was seen means that the root is closed; this covers a
        // self-closing root too, which is never pushed.
        if (m_open.empty() && m_seen_root) {
            m_pos = tag_start;
            return fail(error, "a second root element");
        }
        m_seen_root = true;
        if (!token.self_closing) {
            // 256 elements may be open at once and the next one that needs an end tag is refused,
            // which bounds both stacks. Self-closing elements do not count.
            if (m_open.size() >= kMaxDepth) {
                m_pos = tag_start;
                return fail(error, fmt::format("elements nested more than {} deep", kMaxDepth));
            }
            // Names are copied because the buffer moves before the end tag arrives. They stand
            // back to back: with worksheet and sheetData open, m_names is "worksheetsheetData" and
            // m_open is {0, 9}.
            m_open.push_back(static_cast<std::uint32_t>(m_names.size()));
            m_names.append(name);
        }
        token.kind = XmlToken::Kind::Start;
        token.name = local_of(name);
        token.attrs = attrs;
        return true;
    }
}

}  // namespace tolvane::xlsx
