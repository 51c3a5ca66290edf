#include "project/editor/column_filter.h"

#include <algorithm>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"
#include "util/utf8.h"

namespace tolvane::editor {

std::string prepare_filter_text(std::string_view typed) { return text::to_lower(text::trim(typed)); }

namespace {

bool is_ascii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (_mm_movemask_epi8(any) != 0) return false;
#endif
    unsigned char rest = 0;
    for (; i < n; ++i) rest |= static_cast<unsigned char>(p[i]);
    return rest < 0x80;
}

// Whether the text byte `c`, lower-cased, is the needle's byte: a needle letter compares with the
// case bit set on `c` (which only its two cases pass), every other byte as it is.
inline bool folded_equal(char c, char needle, char mask) { return static_cast<char>(c | mask) == needle; }

// Where the lower-cased ASCII text `hay` holds the (lower-case, ASCII) needle, from `from` on,
// compared in place: no copy of the text is made. npos when nowhere.
std::size_t ascii_folded_find(std::string_view hay, const AsciiNeedle& needle, std::size_t from = 0) {
    const std::size_t k = needle.bytes.size();
    if (k == 0) return from <= hay.size() ? from : std::string_view::npos;
    if (hay.size() < k || from > hay.size() - k) return std::string_view::npos;
    const char* h = hay.data();
    const std::size_t last = hay.size() - k;  // the last start
    auto equal_at = [&](std::size_t at) {
        for (std::size_t j = 0; j < k; ++j)
            if (!folded_equal(h[at + j], needle.bytes[j], needle.masks[j])) return false;
        return true;
    };
    std::size_t i = from;
#if defined(__SSE2__)
    // Sixteen starts at once: the first and the last needle byte both in place, then the rest.
    const __m128i first = _mm_set1_epi8(needle.bytes[0]), first_mask = _mm_set1_epi8(needle.masks[0]);
    const __m128i last_byte = _mm_set1_epi8(needle.bytes[k - 1]), last_mask = _mm_set1_epi8(needle.masks[k - 1]);
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), first_mask);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + k - 1)), last_mask);
        auto bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last_byte))));
        while (bits != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (equal_at(at)) return at;
            bits &= bits - 1;
        }
    }
#endif
    for (; i <= last; ++i)
        if (equal_at(i)) return i;
    return std::string_view::npos;
}

bool ascii_folded_contains(std::string_view hay, const AsciiNeedle& needle) {
    return ascii_folded_find(hay, needle) != std::string_view::npos;
}

// Every character whose lower case starts with another character, as (that character, the
// character): sorted. The capital sigma stands under both small sigmas. Built once.
const std::vector<std::pair<char32_t, char32_t>>& upper_forms() {
    static const std::vector<std::pair<char32_t, char32_t>> table = [] {
        std::vector<std::pair<char32_t, char32_t>> t;
        char32_t lowered[2];
        for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            if (text::lower_char(cp, lowered) == 0) {
                t.emplace_back(0x03C2, cp);
                t.emplace_back(0x03C3, cp);
            } else if (lowered[0] != cp) {
                t.emplace_back(lowered[0], cp);
            }
        }
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

unsigned char first_utf8_byte(char32_t cp) {
    std::string bytes;
    utf8::append(bytes, cp);
    return static_cast<unsigned char>(bytes[0]);
}

enum class Found { No, Yes, Unsure };

// The valid UTF-8 character at `p` (before `end`): its code point and length; false when the
// bytes there are not one.
bool decode_at(const unsigned char* p, const unsigned char* end, char32_t& cp, std::size_t& length) {
    const unsigned char c = p[0];
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return false;
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < lo || p[1] > hi) return false;
    cp = (cp << 6) | (p[1] & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return false;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return true;
}

// Whether the text lower-cased from `p` on starts with the needle. Unsure where the answer needs
// the text around (a capital sigma) or the bytes are not valid UTF-8: the whole text is then
// lower-cased by the caller, which also decodes invalid bytes as it must.
Found folded_match_at(const unsigned char* p, const unsigned char* end, const FoldedNeedle& needle) {
    const std::size_t k = needle.chars.size();
    std::size_t j = 0;
    char32_t lowered[2];
    while (j < k) {
        if (p == end) return Found::No;
        std::size_t n = 1;
        if (*p < 0x80) {
            lowered[0] = static_cast<unsigned char>(text::to_lower_ascii(static_cast<char>(*p)));
            ++p;
        } else {
            char32_t cp = 0;
            std::size_t length = 0;
            if (!decode_at(p, end, cp, length)) return Found::Unsure;
            n = text::lower_char(cp, lowered);
            if (n == 0) return Found::Unsure;
            p += length;
        }
        for (std::size_t i = 0; i < n && j < k; ++i, ++j)
            if (lowered[i] != needle.chars[j]) return Found::No;
    }
    return Found::Yes;
}

// Each place of `hay` where the needle's first character can start, in order, given to
// `at_start` until it answers other than No: ASCII bytes and lead bytes only, which start a
// character in any text, valid or not.
template <typename AtStart>
Found each_folded_start(std::string_view hay, const FoldedNeedle& needle, AtStart&& at_start) {
    const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
    std::size_t i = 0;
    const std::size_t size = hay.size();
#if defined(__SSE2__)
    if (needle.starts.size() <= 4) {
        __m128i bytes[4], masks[4];
        const std::size_t pairs = needle.starts.size();
        for (std::size_t p = 0; p < pairs; ++p) {
            bytes[p] = _mm_set1_epi8(static_cast<char>(needle.starts[p].first));
            masks[p] = _mm_set1_epi8(static_cast<char>(needle.starts[p].second));
        }
        for (; i + 16 <= size; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            __m128i hit = _mm_setzero_si128();
            for (std::size_t p = 0; p < pairs; ++p)
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(block, masks[p]), bytes[p]));
            auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
            while (bits != 0) {
                const Found found = at_start(i + static_cast<std::size_t>(__builtin_ctz(bits)));
                if (found != Found::No) return found;
                bits &= bits - 1;
            }
        }
    }
#endif
    for (; i < size; ++i) {
        if (!needle.starts_byte[h[i]]) continue;
        const Found found = at_start(i);
        if (found != Found::No) return found;
    }
    return Found::No;
}

// Whether the lower-cased `hay` holds the needle.
Found folded_find(std::string_view hay, const FoldedNeedle& needle) {
    const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
    const unsigned char* end = h + hay.size();
    return each_folded_start(hay, needle, [&](std::size_t at) { return folded_match_at(h + at, end, needle); });
}

bool lowered_cell_contains(std::string_view cell, std::string_view needle, FilterScratch& scratch) {
    text::to_lower_into(cell, scratch.lowered);
    return std::string_view(scratch.lowered).find(needle) != std::string_view::npos;
}

// Whether a cell of a row stored whole holds the needle, from the places where it can start in
// the whole text: each is compared within its own cell; a cell the comparison is unsure of is
// lower-cased whole once.
bool row_text_matches(std::string_view whole, const RowView& row, std::string_view needle, FilterScratch& scratch) {
    const auto* h = reinterpret_cast<const unsigned char*>(whole.data());
    std::size_t cell = 0, begin = 0, end = 0, decided_until = 0;
    const Found found = each_folded_start(whole, scratch.folded, [&](std::size_t at) {
        if (at < decided_until) return Found::No;
        // The cell in which `at` lies (cells lie in order in the text; places come in order).
        while (cell < row.size() && at >= end) {
            const std::string_view text = row[cell++];
            begin = static_cast<std::size_t>(text.data() - whole.data());
            end = begin + text.size();
        }
        if (at < begin || at >= end) return Found::No;  // between cells
        const Found here = folded_match_at(h + at, h + end, scratch.folded);
        if (here != Found::Unsure) return here;
        decided_until = end;
        return lowered_cell_contains(std::string_view(whole.data() + begin, end - begin), needle, scratch) ? Found::Yes
                                                                                                           : Found::No;
    });
    return found == Found::Yes;
}

}  // namespace

FoldedNeedle::FoldedNeedle(std::string_view needle) : text(needle) {
    if (needle.empty() || !utf8::is_valid(needle)) return;
    for (std::size_t pos = 0; pos < needle.size();) chars.push_back(utf8::next_code_point(needle, pos));
    const char32_t first = chars[0];
    // Only the capital I with dot lower-cases to two characters: its second one, the combining
    // dot, starts no character of the text. A replacement character also stands for invalid
    // bytes, which start with any byte.
    if (first == 0x0307 || first == 0xFFFD) return;
    std::vector<unsigned char> lead;
    char32_t lowered[2];
    if (text::lower_char(first, lowered) != 0 && lowered[0] == first) lead.push_back(first_utf8_byte(first));
    const auto& forms = upper_forms();
    for (auto it = std::lower_bound(forms.begin(), forms.end(), std::make_pair(first, char32_t{0}));
         it != forms.end() && it->first == first; ++it)
        lead.push_back(first_utf8_byte(it->second));
    for (unsigned char b : lead) starts_byte[b] = true;
    // An ASCII letter and its capital as one pair.
    for (int b = 0; b < 256; ++b) {
        if (!starts_byte[b]) continue;
        const bool letter_pair = b >= 'a' && b <= 'z' && starts_byte[b - 0x20];
        const bool capital_of_pair = b >= 'A' && b <= 'Z' && starts_byte[b + 0x20];
        if (capital_of_pair) continue;
        starts.emplace_back(static_cast<unsigned char>(b), letter_pair ? 0x20 : 0);
    }
    usable = true;
}

AsciiNeedle::AsciiNeedle(std::string_view needle) : bytes(needle), masks(needle.size(), 0) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] >= 'a' && bytes[i] <= 'z') masks[i] = 0x20;
}

bool cell_matches_filter(std::string_view cell, std::string_view needle, FilterScratch& scratch) {
    if (is_ascii(cell)) {
        // ASCII lower-cases byte by byte into ASCII: a needle with other characters cannot match.
        if (cell.size() < needle.size() || !is_ascii(needle)) return false;
        if (scratch.ascii.bytes != needle) scratch.ascii = AsciiNeedle(needle);
        return ascii_folded_contains(cell, scratch.ascii);
    }
    if (scratch.folded.text != needle) scratch.folded = FoldedNeedle(needle);
    if (scratch.folded.usable) {
        const Found found = folded_find(cell, scratch.folded);
        if (found != Found::Unsure) return found == Found::Yes;
    }
    return lowered_cell_contains(cell, needle, scratch);
}

bool row_matches_filter(const RowView& row, std::optional<std::size_t> column, std::string_view needle,
                        FilterScratch& scratch) {
    if (column) return *column < row.size() && cell_matches_filter(row[*column], needle, scratch);
    // A row stored whole and all ASCII is searched as one text: a hit that lies inside one cell
    // is a match; one that spans two cells is not, and the search goes on after it.
    if (const auto whole = row.contiguous_text(); whole && is_ascii(*whole)) {
        if (!is_ascii(needle)) return false;
        if (scratch.ascii.bytes != needle) scratch.ascii = AsciiNeedle(needle);
        std::size_t cell = 0;
        for (std::size_t hit = ascii_folded_find(*whole, scratch.ascii); hit != std::string_view::npos;
             hit = ascii_folded_find(*whole, scratch.ascii, hit + 1)) {
            // The cell in which the hit starts (cells lie in order in the text; hits come in order).
            std::size_t end = 0;
            for (; cell < row.size(); ++cell) {
                const std::string_view text = row[cell];
                end = static_cast<std::size_t>(text.data() - whole->data()) + text.size();
                if (hit < end) break;
            }
            if (cell < row.size() && hit + needle.size() <= end) return true;
        }
        return false;
    }
    // Other rows stored whole are searched as one text too, each place compared within its cell.
    if (const auto whole = row.contiguous_text()) {
        if (scratch.folded.text != needle) scratch.folded = FoldedNeedle(needle);
        if (scratch.folded.usable) return row_text_matches(*whole, row, needle, scratch);
    }
    for (std::size_t c = 0; c < row.size(); ++c)
        if (cell_matches_filter(row[c], needle, scratch)) return true;
    return false;
}

std::optional<std::vector<std::size_t>> filtered_row_indices(std::optional<std::size_t> column, std::string_view needle,
                                                             const CsvRows& rows, std::size_t row_count,
                                                             unsigned threads, std::stop_token stop) {
    row_count = std::min(row_count, rows.size());
    std::vector<std::size_t> out;
    if (needle.empty()) {
        out.resize(row_count);
        for (std::size_t i = 0; i < row_count; ++i) out[i] = i;
        return out;
    }
    // Chunks of rows per thread; each keeps its matches, joined in order at the end.
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, row_count / 4096 + 1));
    std::vector<std::vector<std::size_t>> found(parts);
    auto scan = [&](std::size_t part) {
        const std::size_t begin = row_count * part / parts;
        const std::size_t end = row_count * (part + 1) / parts;
        FilterScratch scratch;
        for (std::size_t i = begin; i < end; ++i) {
            if ((i & 0x3FFF) == 0 && stop.stop_requested()) return;
            if (row_matches_filter(rows[i], column, needle, scratch)) found[part].push_back(i);
        }
    };
    if (parts == 1) {
        scan(0);
    } else {
        std::vector<std::jthread> workers;
        workers.reserve(parts - 1);
        for (std::size_t p = 1; p < parts; ++p) workers.emplace_back(scan, p);
        scan(0);
    }
    if (stop.stop_requested()) return std::nullopt;
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    out.reserve(total);
    for (const auto& f : found) out.insert(out.end(), f.begin(), f.end());
    return out;
}

}  // namespace tolvane::editor
