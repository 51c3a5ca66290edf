#include "project/transco/transcoding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "project/records/row_state.h"
#include "project/transco/transco_hash.h"
#include "platform/cpu_count.h"

namespace tolvane {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct ActiveRule {
    const TranscoRule* rule = nullptr;
    std::string trace;
    std::uint32_t key_id = kNone;     // the rule's key, when not empty
    std::uint32_t parent_id = kNone;  // the gating key, when the rule is gated
};

// Per cell of the row being run: its current candidate rules (ascending).
struct CellCursor {
    std::uint32_t cell = 0;
    std::uint32_t slot = 0;
    std::uint32_t next = 0;
};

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

struct RuleRunner::Impl {
    std::vector<ActiveRule> active;
    std::size_t words = 0;  // 64-bit words of one applicability mask
    // Per column (plus one for columns beyond the headers) the active rules
    // that may touch it.
    std::vector<std::uint64_t> masks;
    std::size_t header_count = 0;

    // Whole-cell rules by find text in an open-addressing table; each slot
    // holds a range of whole_lists, ascending rule positions.
    struct WholeSlot {
        std::uint64_t hash = 0;
        std::string_view find;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;  // 0: empty slot
    };
    std::vector<WholeSlot> whole;
    std::uint64_t whole_mask = 0;
    std::vector<std::uint32_t> whole_lists;

    // Substring rules, indexed by their first bytes: one-byte finds by byte,
    // two- and three-byte finds by their first two bytes, longer finds by
    // their first four (a bit filter first, then a small table).
    bool has_substring = false;
    bool has_single = false;
    bool has_short = false;
    bool has_quad = false;
    std::array<std::vector<std::uint32_t>, 256> byte_rules;
    std::vector<std::uint64_t> bigram_bits;     // 65536 bits
    std::vector<std::uint32_t> bigram_offsets;  // CSR offsets, 65537 entries
    std::vector<std::uint32_t> bigram_rules;
    struct QuadSlot {
        std::uint32_t key = 0;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;  // 0: empty slot
    };
    std::vector<std::uint64_t> quad_bits;  // 65536 bits
    std::vector<QuadSlot> quads;
    std::uint32_t quad_mask = 0;
    std::vector<std::uint32_t> quad_rules;

    // Scratch, reused from row to row.
    std::vector<std::uint32_t> stamp;
    std::uint32_t epoch = 0;
    std::vector<std::vector<std::uint32_t>> candidate_pool;
    std::vector<CellCursor> cursors;
    std::vector<std::uint32_t> key_first;  // per key: first rule that marked the row
    std::vector<std::uint32_t> touched_keys;
    std::vector<std::string> trace_lines;  // per active rule

    // The row being run: its input, the values of the cells rules matched,
    // and the changes in order (cell, active rule).
    RowView input;
    std::vector<std::string> values;
    std::vector<std::uint8_t> touched_flag;
    std::vector<std::uint32_t> touched;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
    std::string next_value;

    Impl(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers) {
        header_count = headers.size();
        std::unordered_map<std::string_view, std::uint32_t> key_ids;
        for (const TranscoRule& rule : rules) {
            if (!rule.key.empty()) key_ids.emplace(rule.key, static_cast<std::uint32_t>(key_ids.size()));
        }
        key_first.assign(key_ids.size(), kNone);
        for (const TranscoRule& rule : rules) {
            if (!rule.enabled || rule.find.empty()) continue;
            ActiveRule a;
            a.rule = &rule;
            a.trace = rule_trace_line(rule);
            trace_lines.push_back(a.trace);
            if (!rule.key.empty()) a.key_id = key_ids.at(rule.key);
            if (!rule.parent_key.empty()) {
                auto it = key_ids.find(rule.parent_key);
                if (it != key_ids.end()) a.parent_id = it->second;
            }
            active.push_back(std::move(a));
        }
        const auto count = static_cast<std::uint32_t>(active.size());
        words = (count + 63) / 64;
        masks.assign(words * (header_count + 1), 0);
        for (std::uint32_t r = 0; r < count; ++r) {
            const auto& filter = active[r].rule->column_filter;
            for (std::size_t c = 0; c <= header_count; ++c) {
                const bool applies = !filter || (c < header_count && headers[c] == *filter);
                if (applies) masks[c * words + r / 64] |= std::uint64_t{1} << (r % 64);
            }
        }

        // Whole-cell index: rules grouped by find, ascending within a group.
        std::unordered_map<std::string_view, std::vector<std::uint32_t>> groups;
        for (std::uint32_t r = 0; r < count; ++r) {
            if (active[r].rule->whole_cell) groups[active[r].rule->find].push_back(r);
        }
        if (!groups.empty()) {
            std::size_t capacity = 8;
            while (capacity < groups.size() * 2) capacity *= 2;
            whole.assign(capacity, WholeSlot{});
            whole_mask = capacity - 1;
            for (auto& [find, list] : groups) {
                WholeSlot slot;
                slot.hash = transco::text_hash(find);
                slot.find = find;
                slot.begin = static_cast<std::uint32_t>(whole_lists.size());
                whole_lists.insert(whole_lists.end(), list.begin(), list.end());
                slot.end = static_cast<std::uint32_t>(whole_lists.size());
                std::size_t i = slot.hash & whole_mask;
                while (whole[i].end != 0) i = (i + 1) & whole_mask;
                whole[i] = slot;
            }
        }

        // Substring index.
        std::vector<std::uint32_t> bigram_count(65536, 0);
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> quad_groups;
        for (std::uint32_t r = 0; r < count; ++r) {
            const TranscoRule& rule = *active[r].rule;
            if (rule.whole_cell) continue;
            has_substring = true;
            const auto* f = reinterpret_cast<const unsigned char*>(rule.find.data());
            if (rule.find.size() == 1) {
                has_single = true;
                byte_rules[f[0]].push_back(r);
            } else if (rule.find.size() < 4) {
                has_short = true;
                ++bigram_count[std::size_t{f[0]} << 8 | f[1]];
            } else {
                has_quad = true;
                quad_groups[quad_key(f)].push_back(r);
            }
        }
        if (has_short) {
            bigram_bits.assign(65536 / 64, 0);
            bigram_offsets.assign(65537, 0);
            for (std::size_t b = 0; b < 65536; ++b) bigram_offsets[b + 1] = bigram_offsets[b] + bigram_count[b];
            bigram_rules.resize(bigram_offsets[65536]);
            std::vector<std::uint32_t> fill(bigram_offsets.begin(), bigram_offsets.end() - 1);
            for (std::uint32_t r = 0; r < count; ++r) {
                const TranscoRule& rule = *active[r].rule;
                if (rule.whole_cell || rule.find.size() < 2 || rule.find.size() >= 4) continue;
                const auto* f = reinterpret_cast<const unsigned char*>(rule.find.data());
                const std::size_t b = std::size_t{f[0]} << 8 | f[1];
                bigram_rules[fill[b]++] = r;
                bigram_bits[b / 64] |= std::uint64_t{1} << (b % 64);
            }
        }
        if (has_quad) {
            std::uint32_t capacity = 16;
            while (capacity < quad_groups.size() * 2) capacity *= 2;
            quads.assign(capacity, QuadSlot{});
            quad_mask = capacity - 1;
            quad_bits.assign(65536 / 64, 0);
            for (auto& [key, list] : quad_groups) {
                std::sort(list.begin(), list.end());
                QuadSlot slot;
                slot.key = key;
                slot.begin = static_cast<std::uint32_t>(quad_rules.size());
                quad_rules.insert(quad_rules.end(), list.begin(), list.end());
                slot.end = static_cast<std::uint32_t>(quad_rules.size());
                std::uint32_t i = quad_hash(key) & quad_mask;
                while (quads[i].end != 0) i = (i + 1) & quad_mask;
                quads[i] = slot;
                const std::uint32_t bit = quad_hash(key) >> 16;
                quad_bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        }
        stamp.assign(count, 0);
    }

    static std::uint32_t quad_key(const unsigned char* p) {
        std::uint32_t key;
        std::memcpy(&key, p, sizeof key);
        return key;
    }
    static std::uint32_t quad_hash(std::uint32_t key) { return key * 0x9E3779B1u; }

    const QuadSlot* find_quad(std::uint32_t key) const {
        for (std::uint32_t i = quad_hash(key) & quad_mask;; i = (i + 1) & quad_mask) {
            const QuadSlot& slot = quads[i];
            if (slot.end == 0) return nullptr;
            if (slot.key == key) return &slot;
        }
    }

    // Calls hit(r) for substring rules whose find occurs in `value` (a rule
    // may come more than once); stops and returns true when hit does.
    template <class Hit>
    bool scan_substrings(std::string_view value, Hit&& hit) const {
        const auto* p = reinterpret_cast<const unsigned char*>(value.data());
        const std::size_t n = value.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (has_single) {
                for (std::uint32_t r : byte_rules[p[i]]) {
                    if (hit(r)) return true;
                }
            }
            if (has_short && i + 1 < n) {
                const std::size_t b = std::size_t{p[i]} << 8 | p[i + 1];
                if ((bigram_bits[b / 64] >> (b % 64)) & 1) {
                    for (std::uint32_t k = bigram_offsets[b]; k < bigram_offsets[b + 1]; ++k) {
                        const std::uint32_t r = bigram_rules[k];
                        const std::string& find = active[r].rule->find;
                        if (find.size() <= n - i && std::memcmp(p + i, find.data(), find.size()) == 0 && hit(r)) {
                            return true;
                        }
                    }
                }
            }
            if (has_quad && i + 4 <= n) {
                const std::uint32_t key = quad_key(p + i);
                const std::uint32_t bit = quad_hash(key) >> 16;
                if ((quad_bits[bit / 64] >> (bit % 64)) & 1) {
                    if (const QuadSlot* slot = find_quad(key)) {
                        for (std::uint32_t k = slot->begin; k < slot->end; ++k) {
                            const std::uint32_t r = quad_rules[k];
                            const std::string& find = active[r].rule->find;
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

    const WholeSlot* find_whole(std::string_view value) const {
        if (whole.empty()) return nullptr;
        const std::uint64_t hash = transco::text_hash(value);
        for (std::size_t i = hash & whole_mask;; i = (i + 1) & whole_mask) {
            const WholeSlot& slot = whole[i];
            if (slot.end == 0) return nullptr;
            if (slot.hash == hash && slot.find == value) return &slot;
        }
    }

    const std::uint64_t* mask_of(std::size_t cell) const {
        return masks.data() + std::min(cell, header_count) * words;
    }

    static bool applies(const std::uint64_t* mask, std::uint32_t r) { return (mask[r / 64] >> (r % 64)) & 1; }

    void next_epoch() {
        if (++epoch == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            epoch = 1;
        }
    }

    // Active rules after `after` (kNone: all) that apply to `cell` and match
    // `value`, ascending.
    void candidates(std::string_view value, std::size_t cell, std::uint32_t after, std::vector<std::uint32_t>& out) {
        out.clear();
        const std::uint64_t* mask = mask_of(cell);
        const std::uint32_t first = after == kNone ? 0 : after + 1;
        if (const WholeSlot* slot = find_whole(value)) {
            for (std::uint32_t i = slot->begin; i < slot->end; ++i) {
                const std::uint32_t r = whole_lists[i];
                if (r >= first && applies(mask, r)) out.push_back(r);
            }
        }
        if (!has_substring || value.empty()) return;
        const std::size_t whole_hits = out.size();
        next_epoch();
        scan_substrings(value, [&](std::uint32_t r) {
            if (r >= first && stamp[r] != epoch && applies(mask, r)) {
                stamp[r] = epoch;
                out.push_back(r);
            }
            return false;
        });
        if (out.size() > 1 && (whole_hits != 0 || out.size() - whole_hits > 1)) std::sort(out.begin(), out.end());
    }

    bool any_candidate(std::string_view value, std::size_t cell) {
        const std::uint64_t* mask = mask_of(cell);
        if (const WholeSlot* slot = find_whole(value)) {
            for (std::uint32_t i = slot->begin; i < slot->end; ++i) {
                if (applies(mask, whole_lists[i])) return true;
            }
        }
        if (!has_substring || value.empty()) return false;
        return scan_substrings(value, [&](std::uint32_t r) { return applies(mask, r); });
    }

    std::vector<std::uint32_t>& pool_slot(std::uint32_t slot) {
        if (slot >= candidate_pool.size()) candidate_pool.resize(slot + 1);
        return candidate_pool[slot];
    }

    std::string_view value(std::size_t cell) const {
        return cell < touched_flag.size() && touched_flag[cell] ? std::string_view(values[cell]) : input[cell];
    }

    void reset_row() {
        for (std::uint32_t c : touched) touched_flag[c] = 0;
        touched.clear();
        changes.clear();
    }

    bool run(const RowView& row) {
        reset_row();
        input = row;
        if (active.empty()) return false;
        if (touched_flag.size() < row.size()) {
            touched_flag.resize(row.size(), 0);
            values.resize(row.size());
        }
        cursors.clear();
        std::uint32_t slots = 0;
        for (std::size_t c = 0; c < row.size(); ++c) {
            auto& list = pool_slot(slots);
            candidates(row[c], c, kNone, list);
            if (!list.empty()) cursors.push_back({static_cast<std::uint32_t>(c), slots++, 0});
        }
        if (cursors.empty()) return false;

        // Apply the candidates in global rule order, so that parent keys see
        // exactly the rows' key sets of the plain loop.
        while (!cursors.empty()) {
            std::size_t best = 0;
            std::uint32_t r = candidate_pool[cursors[0].slot][cursors[0].next];
            for (std::size_t i = 1; i < cursors.size(); ++i) {
                const std::uint32_t other = candidate_pool[cursors[i].slot][cursors[i].next];
                if (other < r) {
                    r = other;
                    best = i;
                }
            }
            CellCursor& cur = cursors[best];
            const ActiveRule& a = active[r];
            bool refreshed = false;
            // A gated rule needs its key set on the row by an earlier rule.
            if (a.parent_id == kNone || key_first[a.parent_id] < r) {
                const std::uint32_t c = cur.cell;
                const std::string_view cell = value(c);
                const TranscoRule& rule = *a.rule;
                bool same;
                if (rule.whole_cell) {
                    same = cell == rule.replace;
                    if (!same) values[c].assign(rule.replace);
                } else {
                    replace_all(cell, rule.find, rule.replace, next_value);
                    same = next_value == cell;
                    if (!same) values[c].swap(next_value);
                }
                if (!touched_flag[c]) {
                    // Untouched until now: its value is still the input's.
                    if (same) values[c].assign(cell);
                    touched_flag[c] = 1;
                    touched.push_back(c);
                }
                changes.emplace_back(c, r);
                if (a.key_id != kNone && key_first[a.key_id] == kNone) {
                    key_first[a.key_id] = r;
                    touched_keys.push_back(a.key_id);
                }
                if (!same) {
                    candidates(values[c], c, r, candidate_pool[cur.slot]);
                    cur.next = 0;
                    refreshed = true;
                }
            }
            if (!refreshed) ++cur.next;
            if (cur.next >= candidate_pool[cur.slot].size()) {
                cursors[best] = cursors.back();
                cursors.pop_back();
            }
        }
        for (std::uint32_t k : touched_keys) key_first[k] = kNone;
        touched_keys.clear();
        std::sort(touched.begin(), touched.end());
        return !touched.empty();
    }
};

RuleRunner::RuleRunner(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers)
    : m_impl(std::make_unique<Impl>(rules, headers)) {}
RuleRunner::~RuleRunner() = default;
RuleRunner::RuleRunner(RuleRunner&&) noexcept = default;
RuleRunner& RuleRunner::operator=(RuleRunner&&) noexcept = default;

bool RuleRunner::has_active_rules() const { return !m_impl->active.empty(); }

const std::vector<std::string>& RuleRunner::trace_lines() const { return m_impl->trace_lines; }

bool RuleRunner::run(const RowView& row) { return m_impl->run(row); }

const std::vector<std::uint32_t>& RuleRunner::touched_cells() const { return m_impl->touched; }

std::string_view RuleRunner::value(std::size_t cell) const { return m_impl->value(cell); }

const std::vector<std::pair<std::uint32_t, std::uint32_t>>& RuleRunner::changes() const { return m_impl->changes; }

bool RuleRunner::run(CsvRow& row, OriginalsRow* originals, TraceRow* trace) {
    RowBuffer input;
    for (const std::string& cell : row) input.add(cell);
    if (!m_impl->run(input.view())) return false;
    for (std::uint32_t c : m_impl->touched) {
        if (originals != nullptr && !(*originals)[c]) (*originals)[c] = row[c];
        row[c] = std::string(m_impl->value(c));
    }
    if (trace != nullptr) {
        for (const auto& [cell, rule] : m_impl->changes) (*trace)[cell].push_back(m_impl->trace_lines[rule]);
    }
    m_impl->reset_row();
    return true;
}

bool RuleRunner::matches_any_cell(const RowView& row) {
    if (m_impl->active.empty()) return false;
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (m_impl->any_candidate(row[c], c)) return true;
    }
    return false;
}

namespace {

// Rows are independent of one another, so large tables are mapped by a few
// threads, each on its own ranges of rows with its own runners. Small tables
// stay on the calling thread.
constexpr std::size_t kCellsPerWorker = 250000;
constexpr std::size_t kRowsPerChunk = 2048;
constexpr unsigned kMaxWorkers = 8;

// The trace lines of a rule list's active rules, in the runner's order.
std::vector<std::string> active_trace_lines(const std::vector<TranscoRule>& rules) {
    std::vector<std::string> lines;
    for (const TranscoRule& rule : rules) {
        if (rule.enabled && !rule.find.empty()) lines.push_back(rule_trace_line(rule));
    }
    return lines;
}

// What one worker writes for a mapped row: an unchanged row is the input's
// view; a changed one is one record that serves the row (its base with the
// changed values), its originals (the base's cells) and its traces.
class RowEmitter {
public:
    explicit RowEmitter(std::shared_ptr<TableArena> arena) : m_arena(std::move(arena)) {}

    void emit(TranscodedTable& out, std::size_t o, const RowView& input, RuleRunner* runner, std::uint32_t line_base) {
        const auto width = static_cast<std::uint32_t>(input.size());
        if (runner == nullptr || !runner->run(input)) {
            out.rows.set_view(o, input);
            out.row_originals.set_row(o, width, static_cast<const CellOriginals::Record*>(nullptr));
            out.rule_trace.set_row(o, width, static_cast<const CellTraces::Record*>(nullptr));
            return;
        }
        const std::vector<std::uint32_t>& touched = runner->touched_cells();
        m_ids.clear();
        m_id_ranges.clear();
        for (std::uint32_t c : touched) {
            const std::size_t first = m_ids.size();
            runner->for_each_change([&](std::uint32_t cell, std::uint32_t rule) {
                if (cell == c) m_ids.push_back(line_base + rule);
            });
            m_id_ranges.emplace_back(first, m_ids.size() - first);
        }
        m_changes.clear();
        bool any_value = false;
        for (std::size_t k = 0; k < touched.size(); ++k) {
            const std::uint32_t c = touched[k];
            const std::string_view now = runner->value(c);
            const bool same = now == input[c];
            any_value = any_value || !same;
            m_changes.push_back({c, same, now, std::span<const std::uint32_t>(m_ids).subspan(m_id_ranges[k].first,
                                                                                           m_id_ranges[k].second)});
        }
        const ChangedRow* changed = m_arena->add_changed_row(input, m_changes);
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
    // One line list for all rule lists; each list's ids start at its base.
    auto lines = std::make_shared<std::vector<std::string>>();
    std::vector<std::uint32_t> line_base(lists.size(), 0);
    for (std::size_t k = 0; k < lists.size(); ++k) {
        line_base[k] = static_cast<std::uint32_t>(lines->size());
        if (lists[k] == nullptr) continue;
        for (std::string& line : active_trace_lines(*lists[k])) lines->push_back(std::move(line));
    }
    out.rule_trace.set_lines(lines);

    std::size_t cells = 0;
    for (const RowView& row : rows) cells += row.size();
    cells *= lists.size();
    const unsigned cpus = platform::usable_cpu_count();
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>({cpus, kMaxWorkers, 1 + cells / kCellsPerWorker}));
    const std::size_t chunks_per_list = (n + kRowsPerChunk - 1) / kRowsPerChunk;
    const std::size_t tasks = chunks_per_list * lists.size();
    std::atomic<std::size_t> next_task{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<TableArena>> arenas(workers);
    for (auto& arena : arenas) arena = std::make_shared<TableArena>();

    auto work = [&](unsigned w) {
        std::vector<std::optional<RuleRunner>> runners(lists.size());
        RowEmitter emitter(arenas[w]);
        try {
            for (std::size_t task = next_task++; task < tasks; task = next_task++) {
                const std::size_t list = task / chunks_per_list;
                const std::size_t begin = (task % chunks_per_list) * kRowsPerChunk;
                const std::size_t end = std::min(n, begin + kRowsPerChunk);
                RuleRunner* runner = nullptr;
                if (lists[list] != nullptr) {
                    if (!runners[list]) runners[list].emplace(*lists[list], headers);
                    if (runners[list]->has_active_rules()) runner = &*runners[list];
                }
                for (std::size_t i = begin; i < end; ++i) {
                    emitter.emit(out, list * n + i, rows[i], runner, line_base[list]);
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
