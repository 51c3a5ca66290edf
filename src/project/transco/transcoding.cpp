#include "project/transco/transcoding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "project/records/row_state.h"
#include "project/transco/transco_hash.h"
#include "platform/process/cpu_count.h"

namespace tolvane {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A rule that can change a cell; the others are left out of every run.
bool rule_is_active(const TranscoRule& rule) { return rule.enabled && !rule.find.empty(); }

// `text` with every non-overlapping occurrence of `find`, from the left,
// replaced; written into `out`.
void replace_all(std::string_view text, std::string_view find, std::string_view replace, std::string& out) {
    out.clear();
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(find, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(replace);
        pos = hit + find.size();
    }
    out.append(text.substr(pos));
}

}  // namespace

std::string rule_trace_line(const TranscoRule& rule) {
    std::string line = "r#";
    line += std::to_string(rule.priority);
    line += ": ";
    line += rule.find;
    line += "\xE2\x86\x92";  // U+2192
    line += rule.replace;
    return line;
}

namespace {

struct ActiveRule {
    const TranscoRule* rule = nullptr;
    std::uint32_t key_id = kNone;     // the rule's key, when not empty
    std::uint32_t parent_id = kNone;  // the gating key, when the rule is gated
};

// What may start at a byte of a cell, per byte value.
enum StartKind : std::uint8_t { kWholeStart = 1, kSingleByte = 2, kShortFind = 4, kLongFind = 8 };

// Columns that the same rules may touch share one class: the rules (a bit per rule), which
// kinds of finds start with each byte value, and the lengths of the whole-cell finds. Most
// cells hold no byte that any of their rules starts with and are passed over at once.
struct ColumnClass {
    std::vector<std::uint64_t> mask;
    std::array<std::uint8_t, 256> starts{};
    std::uint64_t whole_lengths = 0;  // bit min(length, 63) per whole-cell find
    bool any_substring = false;
};

// The active rules of one or more rule lists, prepared for one header list. Each cell of a row
// is scanned once for the rules of every list; then each list runs on the row's input values on
// its own, as if alone. The active rules of list k have the ids base[k] .. base[k + 1] - 1 in
// list order (which are also their trace line ids); keys belong to their own list.
class SetsRunner {
public:
    SetsRunner(const std::vector<const std::vector<TranscoRule>*>& lists, const std::vector<std::string>& headers);

    bool has_active_rules() const { return !m_active.empty(); }
    const std::vector<std::string>& trace_lines() const { return m_lines; }

    // Finds the candidate rules of every list for each cell. False when no cell has any: then
    // no list changes the row.
    bool scan(const RowView& row);
    // Runs list k over the row scanned last, from its input values. True when a rule matched
    // (changed) a cell.
    bool run_list(std::size_t list);

    // After run_list: the cells rules matched (ascending), a cell's value, the changes in order
    // as (cell, rule id), and the rule ids of one touched cell's changes in order.
    const std::vector<std::uint32_t>& touched_cells() const { return m_touched; }
    std::string_view value(std::size_t cell) const {
        return cell < m_touched_flag.size() && m_touched_flag[cell] ? std::string_view(m_values[cell]) : m_input[cell];
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& changes() const { return m_changes; }
    template <class Visit>
    void for_each_change_of(std::uint32_t cell, Visit&& visit) const {
        for (std::uint32_t i = m_first_change[cell]; i != kNone; i = m_change_next[i]) visit(m_changes[i].second);
    }
    // Forgets the outcome of the last run.
    void clear_run();

    // True when some active rule matches some cell of the row as it is (no chaining, no gate).
    bool matches_any_cell(const RowView& row) const;

private:
    struct WholeSlot {
        std::uint64_t hash = 0;
        std::string_view find;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;  // 0: empty slot
    };
    struct QuadSlot {
        std::uint32_t key = 0;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;  // 0: empty slot
    };
    // A cell with candidates, in m_pool[begin, end).
    struct Entry {
        std::uint32_t cell;
        std::uint32_t begin;
        std::uint32_t end;
    };
    // A cell's remaining candidates while a list runs.
    struct Cursor {
        std::uint32_t cell;
        std::uint32_t slot;
        const std::uint32_t* next;
        const std::uint32_t* end;
    };

    static std::uint32_t quad_key(const unsigned char* p) {
        std::uint32_t key;
        std::memcpy(&key, p, sizeof key);
        return key;
    }
    static std::uint32_t quad_hash(std::uint32_t key) { return key * 0x9E3779B1u; }
    static bool applies(const std::uint64_t* mask, std::uint32_t r) { return (mask[r / 64] >> (r % 64)) & 1; }

    const ColumnClass& class_of(std::size_t cell) const {
        return m_classes[m_column_class[std::min(cell, m_header_count)]];
    }
    const QuadSlot* find_quad(std::uint32_t key) const;
    const WholeSlot* find_whole(std::string_view value) const;
    // Calls hit(r) for substring rules whose find occurs in `value`, for the kinds of finds that
    // `cls` says may start at each byte (a rule may come more than once); stops and returns true
    // when hit does.
    template <class Hit>
    bool scan_substrings(const ColumnClass& cls, std::string_view value, Hit&& hit) const;
    // Appends the rules with ids in [first, last) that apply to `cell` and match `value`,
    // ascending.
    void collect(std::string_view value, std::size_t cell, std::uint32_t first, std::uint32_t last,
                 std::vector<std::uint32_t>& out);
    void next_epoch();

    std::vector<ActiveRule> m_active;
    std::vector<std::uint32_t> m_base;
    std::vector<std::string> m_lines;
    std::size_t m_header_count = 0;
    std::vector<ColumnClass> m_classes;
    std::vector<std::uint32_t> m_column_class;  // per column, plus one for cells past the headers

    // Whole-cell rules by find text in an open-addressing table; each slot holds a range of
    // m_whole_lists, ascending rule ids.
    std::vector<WholeSlot> m_whole;
    std::uint64_t m_whole_mask = 0;
    std::vector<std::uint32_t> m_whole_lists;

    // Substring rules, indexed by their first bytes: one-byte finds by byte, two- and three-byte
    // finds by their first two bytes, longer finds by their first four (a bit filter first, then
    // a small table).
    std::array<std::vector<std::uint32_t>, 256> m_byte_rules;
    std::vector<std::uint32_t> m_bigram_offsets;  // CSR offsets, 65537 entries
    std::vector<std::uint32_t> m_bigram_rules;
    std::vector<std::uint64_t> m_quad_bits;  // 65536 bits
    std::vector<QuadSlot> m_quads;
    std::uint32_t m_quad_mask = 0;
    std::vector<std::uint32_t> m_quad_rules;

    // Scratch, reused from row to row.
    std::vector<std::uint32_t> m_stamp;
    std::uint32_t m_epoch = 0;
    std::vector<std::uint32_t> m_key_first;  // per key: first rule that marked the row
    std::vector<std::uint32_t> m_touched_keys;
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_pool;
    std::vector<Cursor> m_cursors;
    std::vector<std::vector<std::uint32_t>> m_refreshed;  // per cursor: candidates after a change

    // The row: its input; for the list run last, the values of the cells rules matched and the
    // changes in order, chained per cell.
    RowView m_input;
    std::vector<std::string> m_values;
    std::vector<std::uint8_t> m_touched_flag;
    std::vector<std::uint32_t> m_first_change;
    std::vector<std::uint32_t> m_last_change;
    std::vector<std::uint32_t> m_touched;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_changes;
    std::vector<std::uint32_t> m_change_next;
    std::string m_next_value;
};

SetsRunner::SetsRunner(const std::vector<const std::vector<TranscoRule>*>& lists,
                       const std::vector<std::string>& headers)
    : m_header_count(headers.size()) {
    m_base.push_back(0);
    std::uint32_t keys = 0;
    for (const std::vector<TranscoRule>* list : lists) {
        if (list != nullptr) {
            std::unordered_map<std::string_view, std::uint32_t> key_ids;
            for (const TranscoRule& rule : *list) {
                if (!rule.key.empty()) key_ids.emplace(rule.key, keys + static_cast<std::uint32_t>(key_ids.size()));
            }
            for (const TranscoRule& rule : *list) {
                if (!rule_is_active(rule)) continue;
                ActiveRule a;
                a.rule = &rule;
                if (!rule.key.empty()) a.key_id = key_ids.at(rule.key);
                if (!rule.parent_key.empty()) {
                    auto it = key_ids.find(rule.parent_key);
                    if (it != key_ids.end()) a.parent_id = it->second;
                }
                m_lines.push_back(rule_trace_line(rule));
                m_active.push_back(a);
            }
            keys += static_cast<std::uint32_t>(key_ids.size());
        }
        m_base.push_back(static_cast<std::uint32_t>(m_active.size()));
    }
    m_key_first.assign(keys, kNone);
    const auto count = static_cast<std::uint32_t>(m_active.size());
    const std::size_t words = (count + 63) / 64;

    // Column classes: the columns whose rule masks are equal share one.
    std::map<std::vector<std::uint64_t>, std::uint32_t> class_ids;
    m_column_class.resize(m_header_count + 1);
    std::vector<std::uint64_t> mask(words);
    for (std::size_t c = 0; c <= m_header_count; ++c) {
        std::fill(mask.begin(), mask.end(), 0);
        for (std::uint32_t r = 0; r < count; ++r) {
            const auto& filter = m_active[r].rule->column_filter;
            if (!filter || (c < m_header_count && headers[c] == *filter)) mask[r / 64] |= std::uint64_t{1} << (r % 64);
        }
        auto [it, added] = class_ids.emplace(mask, static_cast<std::uint32_t>(m_classes.size()));
        if (added) {
            ColumnClass cls;
            cls.mask = mask;
            for (std::uint32_t r = 0; r < count; ++r) {
                if (!applies(mask.data(), r)) continue;
                const std::string& find = m_active[r].rule->find;
                const auto first = static_cast<unsigned char>(find[0]);
                if (m_active[r].rule->whole_cell) {
                    cls.starts[first] |= kWholeStart;
                    cls.whole_lengths |= std::uint64_t{1} << std::min<std::size_t>(find.size(), 63);
                } else {
                    cls.any_substring = true;
                    cls.starts[first] |= find.size() == 1 ? kSingleByte : find.size() < 4 ? kShortFind : kLongFind;
                }
            }
            m_classes.push_back(std::move(cls));
        }
        m_column_class[c] = it->second;
    }

    // Whole-cell index: rules grouped by find, ascending within a group.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> groups;
    for (std::uint32_t r = 0; r < count; ++r) {
        if (m_active[r].rule->whole_cell) groups[m_active[r].rule->find].push_back(r);
    }
    if (!groups.empty()) {
        std::size_t capacity = 8;
        while (capacity < groups.size() * 2) capacity *= 2;
        m_whole.assign(capacity, WholeSlot{});
        m_whole_mask = capacity - 1;
        for (auto& [find, list] : groups) {
            WholeSlot slot;
            slot.hash = transco::text_hash(find);
            slot.find = find;
            slot.begin = static_cast<std::uint32_t>(m_whole_lists.size());
            m_whole_lists.insert(m_whole_lists.end(), list.begin(), list.end());
            slot.end = static_cast<std::uint32_t>(m_whole_lists.size());
            std::size_t i = slot.hash & m_whole_mask;
            while (m_whole[i].end != 0) i = (i + 1) & m_whole_mask;
            m_whole[i] = slot;
        }
    }

    // Substring index.
    std::vector<std::uint32_t> bigram_count;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> quad_groups;
    for (std::uint32_t r = 0; r < count; ++r) {
        const TranscoRule& rule = *m_active[r].rule;
        if (rule.whole_cell) continue;
        const auto* f = reinterpret_cast<const unsigned char*>(rule.find.data());
        if (rule.find.size() == 1) {
            m_byte_rules[f[0]].push_back(r);
        } else if (rule.find.size() < 4) {
            if (bigram_count.empty()) bigram_count.assign(65536, 0);
            ++bigram_count[std::size_t{f[0]} << 8 | f[1]];
        } else {
            quad_groups[quad_key(f)].push_back(r);
        }
    }
    if (!bigram_count.empty()) {
        m_bigram_offsets.assign(65537, 0);
        for (std::size_t b = 0; b < 65536; ++b) m_bigram_offsets[b + 1] = m_bigram_offsets[b] + bigram_count[b];
        m_bigram_rules.resize(m_bigram_offsets[65536]);
        std::vector<std::uint32_t> fill(m_bigram_offsets.begin(), m_bigram_offsets.end() - 1);
        for (std::uint32_t r = 0; r < count; ++r) {
            const TranscoRule& rule = *m_active[r].rule;
            if (rule.whole_cell || rule.find.size() < 2 || rule.find.size() >= 4) continue;
            const auto* f = reinterpret_cast<const unsigned char*>(rule.find.data());
            m_bigram_rules[fill[std::size_t{f[0]} << 8 | f[1]]++] = r;
        }
    }
    if (!quad_groups.empty()) {
        std::uint32_t capacity = 16;
        while (capacity < quad_groups.size() * 2) capacity *= 2;
        m_quads.assign(capacity, QuadSlot{});
        m_quad_mask = capacity - 1;
        m_quad_bits.assign(65536 / 64, 0);
        for (auto& [key, list] : quad_groups) {
            std::sort(list.begin(), list.end());
            QuadSlot slot;
            slot.key = key;
            slot.begin = static_cast<std::uint32_t>(m_quad_rules.size());
            m_quad_rules.insert(m_quad_rules.end(), list.begin(), list.end());
            slot.end = static_cast<std::uint32_t>(m_quad_rules.size());
            std::uint32_t i = quad_hash(key) & m_quad_mask;
            while (m_quads[i].end != 0) i = (i + 1) & m_quad_mask;
            m_quads[i] = slot;
            const std::uint32_t bit = quad_hash(key) >> 16;
            m_quad_bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }
    m_stamp.assign(count, 0);
}

const SetsRunner::QuadSlot* SetsRunner::find_quad(std::uint32_t key) const {
    for (std::uint32_t i = quad_hash(key) & m_quad_mask;; i = (i + 1) & m_quad_mask) {
        const QuadSlot& slot = m_quads[i];
        if (slot.end == 0) return nullptr;
        if (slot.key == key) return &slot;
    }
}

const SetsRunner::WholeSlot* SetsRunner::find_whole(std::string_view value) const {
    if (m_whole.empty()) return nullptr;
    const std::uint64_t hash = transco::text_hash(value);
    for (std::size_t i = hash & m_whole_mask;; i = (i + 1) & m_whole_mask) {
        const WholeSlot& slot = m_whole[i];
        if (slot.end == 0) return nullptr;
        if (slot.hash == hash && slot.find == value) return &slot;
    }
}

template <class Hit>
bool SetsRunner::scan_substrings(const ColumnClass& cls, std::string_view value, Hit&& hit) const {
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t kinds = cls.starts[p[i]];
        if ((kinds & (kSingleByte | kShortFind | kLongFind)) == 0) continue;
        if (kinds & kSingleByte) {
            for (std::uint32_t r : m_byte_rules[p[i]]) {
                if (hit(r)) return true;
            }
        }
        if ((kinds & kShortFind) && i + 1 < n) {
            const std::size_t b = std::size_t{p[i]} << 8 | p[i + 1];
            for (std::uint32_t k = m_bigram_offsets[b]; k < m_bigram_offsets[b + 1]; ++k) {
                const std::uint32_t r = m_bigram_rules[k];
                const std::string& find = m_active[r].rule->find;
                if (find.size() <= n - i && std::memcmp(p + i, find.data(), find.size()) == 0 && hit(r)) return true;
            }
        }
        if ((kinds & kLongFind) && i + 4 <= n) {
            const std::uint32_t key = quad_key(p + i);
            const std::uint32_t bit = quad_hash(key) >> 16;
            if ((m_quad_bits[bit / 64] >> (bit % 64)) & 1) {
                if (const QuadSlot* slot = find_quad(key)) {
                    for (std::uint32_t k = slot->begin; k < slot->end; ++k) {
                        const std::uint32_t r = m_quad_rules[k];
                        const std::string& find = m_active[r].rule->find;
                        if (find.size() <= n - i && std::memcmp(p + i + 4, find.data() + 4, find.size() - 4) == 0 &&
                            hit(r)) {
                            return true;
                        }
                    }
                }
            }
        }
    }
    return false;
}

void SetsRunner::next_epoch() {
    if (++m_epoch == 0) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_epoch = 1;
    }
}

void SetsRunner::collect(std::string_view value, std::size_t cell, std::uint32_t first, std::uint32_t last,
                         std::vector<std::uint32_t>& out) {
    // No find is empty, so an empty cell matches nothing.
    if (value.empty()) return;
    const ColumnClass& cls = class_of(cell);
    const std::uint64_t* mask = cls.mask.data();
    const std::size_t start = out.size();
    if (((cls.whole_lengths >> std::min<std::size_t>(value.size(), 63)) & 1) &&
        (cls.starts[static_cast<unsigned char>(value[0])] & kWholeStart)) {
        if (const WholeSlot* slot = find_whole(value)) {
            for (std::uint32_t i = slot->begin; i < slot->end; ++i) {
                const std::uint32_t r = m_whole_lists[i];
                if (r >= first && r < last && applies(mask, r)) out.push_back(r);
            }
        }
    }
    if (!cls.any_substring) return;
    const std::size_t whole_hits = out.size() - start;
    bool stamped = false;
    scan_substrings(cls, value, [&](std::uint32_t r) {
        if (r < first || r >= last || !applies(mask, r)) return false;
        if (!stamped) {
            next_epoch();
            stamped = true;
        }
        if (m_stamp[r] != m_epoch) {
            m_stamp[r] = m_epoch;
            out.push_back(r);
        }
        return false;
    });
    const std::size_t added = out.size() - start;
    if (added > 1 && (whole_hits != 0 || added - whole_hits > 1)) std::sort(out.begin() + start, out.end());
}

void SetsRunner::clear_run() {
    for (std::uint32_t c : m_touched) m_touched_flag[c] = 0;
    m_touched.clear();
    m_changes.clear();
    m_change_next.clear();
}

bool SetsRunner::scan(const RowView& row) {
    clear_run();
    m_input = row;
    m_entries.clear();
    m_pool.clear();
    if (m_active.empty()) return false;
    const auto all = static_cast<std::uint32_t>(m_active.size());
    for (std::size_t c = 0; c < row.size(); ++c) {
        const auto begin = static_cast<std::uint32_t>(m_pool.size());
        collect(row[c], c, 0, all, m_pool);
        if (m_pool.size() > begin) {
            m_entries.push_back({static_cast<std::uint32_t>(c), begin, static_cast<std::uint32_t>(m_pool.size())});
        }
    }
    return !m_entries.empty();
}

bool SetsRunner::run_list(std::size_t list) {
    clear_run();
    const std::uint32_t lo = m_base[list], hi = m_base[list + 1];
    if (m_entries.empty() || lo == hi) return false;
    m_cursors.clear();
    for (const Entry& e : m_entries) {
        const std::uint32_t* pool = m_pool.data();
        const std::uint32_t* end = pool + e.end;
        const std::uint32_t* next = std::lower_bound(pool + e.begin, end, lo);
        const std::uint32_t* stop = std::lower_bound(next, end, hi);
        if (next != stop) {
            m_cursors.push_back({e.cell, static_cast<std::uint32_t>(m_cursors.size()), next, stop});
        }
    }
    if (m_cursors.empty()) return false;
    if (m_refreshed.size() < m_cursors.size()) m_refreshed.resize(m_cursors.size());
    if (m_touched_flag.size() < m_input.size()) {
        m_touched_flag.resize(m_input.size(), 0);
        m_values.resize(m_input.size());
        m_first_change.resize(m_input.size());
        m_last_change.resize(m_input.size());
    }

    // Apply the candidates in rule order, so that parent keys see exactly the row's key set of
    // the plain loop.
    while (!m_cursors.empty()) {
        std::size_t best = 0;
        std::uint32_t r = *m_cursors[0].next;
        for (std::size_t i = 1; i < m_cursors.size(); ++i) {
            const std::uint32_t other = *m_cursors[i].next;
            if (other < r) {
                r = other;
                best = i;
            }
        }
        Cursor& cur = m_cursors[best];
        const ActiveRule& a = m_active[r];
        bool refreshed = false;
        // A gated rule needs its key set on the row by an earlier rule.
        if (a.parent_id == kNone || m_key_first[a.parent_id] < r) {
            const std::uint32_t c = cur.cell;
            const std::string_view cell = value(c);
            const TranscoRule& rule = *a.rule;
            bool same;
            if (rule.whole_cell) {
                same = cell == rule.replace;
                if (!same) m_values[c].assign(rule.replace);
            } else {
                replace_all(cell, rule.find, rule.replace, m_next_value);
                same = m_next_value == cell;
                if (!same) m_values[c].swap(m_next_value);
            }
            const auto index = static_cast<std::uint32_t>(m_changes.size());
            m_changes.emplace_back(c, r);
            m_change_next.push_back(kNone);
            if (!m_touched_flag[c]) {
                // Untouched until now: its value is still the input's.
                if (same) m_values[c].assign(cell);
                m_touched_flag[c] = 1;
                m_touched.push_back(c);
                m_first_change[c] = index;
            } else {
                m_change_next[m_last_change[c]] = index;
            }
            m_last_change[c] = index;
            if (a.key_id != kNone && m_key_first[a.key_id] == kNone) {
                m_key_first[a.key_id] = r;
                m_touched_keys.push_back(a.key_id);
            }
            if (!same) {
                std::vector<std::uint32_t>& next = m_refreshed[cur.slot];
                next.clear();
                collect(m_values[c], c, r + 1, hi, next);
                cur.next = next.data();
                cur.end = next.data() + next.size();
                refreshed = true;
            }
        }
        if (!refreshed) ++cur.next;
        if (cur.next == cur.end) {
            m_cursors[best] = m_cursors.back();
            m_cursors.pop_back();
        }
    }
    for (std::uint32_t k : m_touched_keys) m_key_first[k] = kNone;
    m_touched_keys.clear();
    std::sort(m_touched.begin(), m_touched.end());
    return !m_touched.empty();
}

bool SetsRunner::matches_any_cell(const RowView& row) const {
    if (m_active.empty()) return false;
    for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string_view value = row[c];
        if (value.empty()) continue;
        const ColumnClass& cls = class_of(c);
        const std::uint64_t* mask = cls.mask.data();
        if (((cls.whole_lengths >> std::min<std::size_t>(value.size(), 63)) & 1) &&
            (cls.starts[static_cast<unsigned char>(value[0])] & kWholeStart)) {
            if (const WholeSlot* slot = find_whole(value)) {
                for (std::uint32_t i = slot->begin; i < slot->end; ++i) {
                    if (applies(mask, m_whole_lists[i])) return true;
                }
            }
        }
        if (cls.any_substring && scan_substrings(cls, value, [&](std::uint32_t r) { return applies(mask, r); })) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct RuleRunner::Impl {
    SetsRunner runner;
    Impl(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers) : runner({&rules}, headers) {}
};

RuleRunner::RuleRunner(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers)
    : m_impl(std::make_unique<Impl>(rules, headers)) {}
RuleRunner::~RuleRunner() = default;
RuleRunner::RuleRunner(RuleRunner&&) noexcept = default;
RuleRunner& RuleRunner::operator=(RuleRunner&&) noexcept = default;

bool RuleRunner::has_active_rules() const { return m_impl->runner.has_active_rules(); }

const std::vector<std::string>& RuleRunner::trace_lines() const { return m_impl->runner.trace_lines(); }

bool RuleRunner::run(const RowView& row) { return m_impl->runner.scan(row) && m_impl->runner.run_list(0); }

const std::vector<std::uint32_t>& RuleRunner::touched_cells() const { return m_impl->runner.touched_cells(); }

std::string_view RuleRunner::value(std::size_t cell) const { return m_impl->runner.value(cell); }

bool RuleRunner::run(CsvRow& row, OriginalsRow* originals, TraceRow* trace) {
    RowBuffer input;
    for (const std::string& cell : row) input.add(cell);
    SetsRunner& runner = m_impl->runner;
    if (!run(input.view())) return false;
    for (std::uint32_t c : runner.touched_cells()) {
        if (originals != nullptr && !(*originals)[c]) (*originals)[c] = row[c];
        row[c] = std::string(runner.value(c));
    }
    if (trace != nullptr) {
        for (const auto& [cell, rule] : runner.changes()) (*trace)[cell].push_back(runner.trace_lines()[rule]);
    }
    runner.clear_run();
    return true;
}

bool RuleRunner::matches_any_cell(const RowView& row) { return m_impl->runner.matches_any_cell(row); }

namespace {

// Rows are independent of one another, so large tables are mapped by a few
// threads, each on its own ranges of rows with its own runner. Small tables
// stay on the calling thread.
constexpr std::size_t kCellsPerWorker = 250000;
constexpr std::size_t kRowsPerChunk = 2048;
constexpr unsigned kMaxWorkers = 8;

// What one worker writes for a mapped row: an unchanged row is the input's
// view; a changed one is one record that serves the row (its base with the
// changed values), its originals (the base's cells) and its traces.
class RowEmitter {
public:
    explicit RowEmitter(std::shared_ptr<TableArena> arena) : m_arena(std::move(arena)) {}

    static void unchanged(TranscodedTable& out, std::size_t o, const RowView& input) {
        const auto width = static_cast<std::uint32_t>(input.size());
        out.rows.set_view(o, input);
        out.row_originals.set_row(o, width, static_cast<const CellOriginals::Record*>(nullptr));
        out.rule_trace.set_row(o, width, static_cast<const CellTraces::Record*>(nullptr));
    }

    // Writes output row o from list `list` of the runner, which scanned `input` last.
    void emit(TranscodedTable& out, std::size_t o, const RowView& input, SetsRunner& runner, std::size_t list) {
        if (!runner.run_list(list)) {
            unchanged(out, o, input);
            return;
        }
        const std::vector<std::uint32_t>& touched = runner.touched_cells();
        m_ids.clear();
        m_id_ranges.clear();
        for (std::uint32_t c : touched) {
            const std::size_t first = m_ids.size();
            runner.for_each_change_of(c, [&](std::uint32_t rule) { m_ids.push_back(rule); });
            m_id_ranges.emplace_back(first, m_ids.size() - first);
        }
        m_changes.clear();
        bool any_value = false;
        for (std::size_t k = 0; k < touched.size(); ++k) {
            const std::uint32_t c = touched[k];
            const std::string_view now = runner.value(c);
            const bool same = now == input[c];
            any_value = any_value || !same;
            m_changes.push_back(
                {c, same, now,
                 std::span<const std::uint32_t>(m_ids).subspan(m_id_ranges[k].first, m_id_ranges[k].second)});
        }
        const ChangedRow* changed = m_arena->add_changed_row(input, m_changes);
        const auto width = static_cast<std::uint32_t>(input.size());
        out.rows.set_view(o, any_value ? RowView::of(*changed) : input);
        out.row_originals.set_row(o, width, changed);
        out.rule_trace.set_row(o, width, changed);
    }

private:
    std::shared_ptr<TableArena> m_arena;
    std::vector<CellChange> m_changes;
    std::vector<std::uint32_t> m_ids;
    std::vector<std::pair<std::size_t, std::size_t>> m_id_ranges;
};

// Maps `rows` with each rule list into consecutive blocks of rows, sharing
// the input's storage; a null rule list copies the rows unchanged.
TranscodedTable map_rows(const std::vector<const std::vector<TranscoRule>*>& lists,
                         const std::vector<std::string>& headers, const CsvRows& rows) {
    const std::size_t n = rows.size();
    TranscodedTable out;
    out.rows.share_storage(rows);
    out.row_originals.share_storage(rows);
    out.rows.resize_views(lists.size() * n);
    out.row_originals.resize_rows(lists.size() * n);
    out.rule_trace.resize_rows(lists.size() * n);
    out.row_source_indices.reserve(lists.size() * n);
    for (std::size_t k = 0; k < lists.size(); ++k) {
        for (std::size_t i = 0; i < n; ++i) out.row_source_indices.push_back(i);
    }
    // One line list for all rule lists, in the runner's rule id order.
    auto lines = std::make_shared<std::vector<std::string>>();
    for (const std::vector<TranscoRule>* list : lists) {
        if (list == nullptr) continue;
        for (const TranscoRule& rule : *list) {
            if (rule.enabled && !rule.find.empty()) lines->push_back(rule_trace_line(rule));
        }
    }
    out.rule_trace.set_lines(lines);

    std::size_t cells = 0;
    for (const RowView& row : rows) cells += row.size();
    cells *= lists.size();
    const unsigned cpus = platform::usable_cpu_count();
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>({cpus, kMaxWorkers, 1 + cells / kCellsPerWorker}));
    const std::size_t tasks = (n + kRowsPerChunk - 1) / kRowsPerChunk;
    std::atomic<std::size_t> next_task{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<TableArena>> arenas(workers);
    for (auto& arena : arenas) arena = std::make_shared<TableArena>();

    auto work = [&](unsigned w) {
        std::optional<SetsRunner> runner;
        RowEmitter emitter(arenas[w]);
        try {
            for (std::size_t task = next_task++; task < tasks; task = next_task++) {
                if (!runner) runner.emplace(lists, headers);
                const std::size_t begin = task * kRowsPerChunk;
                const std::size_t end = std::min(n, begin + kRowsPerChunk);
                for (std::size_t i = begin; i < end; ++i) {
                    const RowView& row = rows[i];
                    if (!runner->scan(row)) {
                        for (std::size_t k = 0; k < lists.size(); ++k) RowEmitter::unchanged(out, k * n + i, row);
                        continue;
                    }
                    for (std::size_t k = 0; k < lists.size(); ++k) emitter.emit(out, k * n + i, row, *runner, k);
                }
            }
        } catch (...) {
            // Handed to the calling thread, which rethrows it after the join.
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            next_task = tasks;
        }
    };

    if (workers <= 1) {
        work(0);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(workers - 1);
        for (unsigned t = 1; t < workers; ++t) {
            // Short of memory a thread may not start; the others take its share.
            try {
                threads.emplace_back(work, t);
            } catch (const std::system_error&) {
                break;
            }
        }
        work(0);
        for (std::thread& thread : threads) thread.join();
    }
    if (failure) std::rethrow_exception(failure);
    for (auto& arena : arenas) {
        if (arena->allocated_bytes() == 0) continue;
        arena->release_unused();
        out.rows.share_storage(arena);
        out.row_originals.share_storage(arena);
        out.rule_trace.share_storage(arena);
    }
    return out;
}

}  // namespace

TranscodedTable transcode_table(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers,
                                const CsvRows& rows) {
    return map_rows({&rules}, headers, rows);
}

TranscodedTable apply_mapping_sets(const std::vector<MappingSet>& sets, const std::vector<std::string>& headers,
                                   const CsvRows& rows) {
    std::vector<const std::vector<TranscoRule>*> lists;
    for (const MappingSet& set : sets) lists.push_back(&set.rules);
    if (lists.empty()) lists.push_back(nullptr);
    return map_rows(lists, headers, rows);
}

bool has_active_rules(const std::vector<MappingSet>& sets) {
    return std::any_of(sets.begin(), sets.end(), [](const MappingSet& set) {
        return std::any_of(set.rules.begin(), set.rules.end(), rule_is_active);
    });
}

bool rules_match_any_cell(const CsvRows& rows, const std::vector<std::string>& headers,
                          const std::vector<MappingSet>& sets) {
    if (rows.empty()) return false;
    for (const MappingSet& set : sets) {
        RuleRunner runner(set.rules, headers);
        if (!runner.has_active_rules()) continue;
        for (const RowView& row : rows) {
            if (runner.matches_any_cell(row)) return true;
        }
    }
    return false;
}

std::vector<MappingSet> mapping_sets_for_object(const MappingSetSelection& selection, const BusinessObjectCsv& bo) {
    if (bo.enabled_mapping_set_ids) return filter_mapping_sets(selection.sets, *bo.enabled_mapping_set_ids);
    if (selection.task_ids) return filter_mapping_sets(selection.sets, *selection.task_ids);
    return selection.sets;
}

namespace {

std::vector<std::string> flag_headers(const std::optional<std::vector<std::string>>& headers,
                                      const std::optional<CsvRows>& rows) {
    if (headers && !headers->empty()) return *headers;
    const std::size_t columns = rows && !rows->empty() ? rows->front().size() : 0;
    return default_column_names(0, columns);
}

}  // namespace

void refresh_task_transcoding_flag(TaskState& task, const std::vector<MappingSet>& sets) {
    if (!task.csv_rows_raw || task.csv_rows_raw->empty()) return;
    task.has_transcoded_data =
        rules_match_any_cell(*task.csv_rows_raw, flag_headers(task.csv_headers, task.csv_rows), sets);
}

void refresh_bo_transcoding_flag(BusinessObjectCsv& bo, const std::vector<MappingSet>& sets) {
    if (!bo.csv_rows_raw || bo.csv_rows_raw->empty()) return;
    bo.has_transcoded_data = rules_match_any_cell(*bo.csv_rows_raw, flag_headers(bo.csv_headers, bo.csv_rows), sets);
}

void refresh_bo_transcoding_flags(TaskState& task, const MappingSetSelection& selection) {
    if (task.business_objects.empty()) return;
    bool any = false;
    bool any_source_rows = false;
    for (BusinessObjectCsv& bo : task.business_objects) {
        refresh_bo_transcoding_flag(bo, mapping_sets_for_object(selection, bo));
        any = any || bo.has_transcoded_data;
        any_source_rows = any_source_rows || (bo.csv_rows_raw && !bo.csv_rows_raw->empty());
    }
    if (any_source_rows) task.has_transcoded_data = any;
}

void refresh_transcoding_flags(Project& project) {
    const std::vector<MappingSet> sets = effective_mapping_sets(project);
    for (TaskState& task : project.task_states) {
        const MappingSetSelection selection(sets, task);
        if (!task.business_objects.empty()) {
            refresh_bo_transcoding_flags(task, selection);
        } else {
            refresh_task_transcoding_flag(
                task, selection.task_ids ? filter_mapping_sets(selection.sets, *selection.task_ids) : selection.sets);
        }
    }
}

}  // namespace tolvane
