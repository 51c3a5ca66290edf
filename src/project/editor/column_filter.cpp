#include "project/editor/column_filter.h"

#include <algorithm>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"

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
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last_byte))));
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

}  // namespace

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
    text::to_lower_into(cell, scratch.lowered);
    return std::string_view(scratch.lowered).find(needle) != std::string_view::npos;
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
    for (std::size_t c = 0; c < row.size(); ++c)
        if (cell_matches_filter(row[c], needle, scratch)) return true;
    return false;
}

std::optional<std::vector<std::size_t>> filtered_row_indices(std::optional<std::size_t> column,
                                                             std::string_view needle, const CsvRows& rows,
                                                             std::size_t row_count, unsigned threads,
                                                             std::stop_token stop) {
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
