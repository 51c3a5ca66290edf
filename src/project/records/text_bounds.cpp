/*
 * Checks the texts a file brings into the records against fixed bounds and returns the first
 * refusal found, or none. A project is walked in a fixed order: its own texts, the rules, then the
 * tasks. One RuleIntake serves the project's rules and its mapping sets, so their counts add up
 * across the whole file, while the per-text bound applies to each text alone.
 */
#include "project/records/text_bounds.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "util/utf8.h"

namespace tolvane {
namespace {

std::optional<FileTextRefusal> too_long(std::string_view text, const std::string& place) {
    if (text.size() <= kRecordTextMaxBytes) return std::nullopt;
    return FileTextRefusal{FileTextRefusal::Kind::TextTooLong, place, text.size(), kRecordTextMaxBytes};
}

// A name as a message shows it: valid text, and short.
std::string shown(std::string_view name) {
    if (name.size() <= 64) return utf8::decode_lossy(name);
    // The name is cut to 256 bytes before decoding, so a huge name costs little here. That cut may
    // split a character, which the lossy decoding copes with before the text is shortened to 64
    // bytes and given an ellipsis.
    const std::string valid = utf8::decode_lossy(name.substr(0, 256));
    return std::string(utf8::truncate_bytes(valid, 64)) + "\xe2\x80\xa6";
}

}  // namespace

std::string FileTextRefusal::english() const {
    switch (kind) {
        case Kind::TextTooLong:
            return fmt::format("{}: the text holds {} bytes, more than the {} allowed", place, size, limit);
        case Kind::TooManyRules:
            return fmt::format("the file holds more than {} mapping rules", limit);
        case Kind::TooMuchRuleText:
            return fmt::format("the file's mapping rules hold more than {} bytes of text", limit);
    }
    return {};
}

std::optional<FileTextRefusal> RuleIntake::add(const std::string& set_name, const std::vector<TranscoRule>& rules) {
    if (auto refused = too_long(set_name, fmt::format("the name of mapping set '{}'", shown(set_name)))) return refused;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const TranscoRule& rule = rules[i];
        // The views point into the rule, so its texts are measured without copying. An absent
        // column filter counts as zero bytes.
        const std::array<std::pair<const char*, std::string_view>, 6> texts = {{
            {"Find", rule.find},
            {"Replace", rule.replace},
            {"Column", rule.column_filter ? std::string_view(*rule.column_filter) : std::string_view()},
            {"Description", rule.description},
            {"Key", rule.key},
            {"Parent", rule.parent_key},
        }};
        for (const auto& [field, text] : texts) {
            if (auto refused =
                    too_long(text, fmt::format("mapping set '{}', rule {} ({})", shown(set_name), i + 1, field)))
                return refused;
            m_bytes += text.size();
        }
        // Rule 20,000 is still accepted and the next one refused. The count is kept between calls
        // and is not rolled back on a refusal.
        if (++m_rules > kFileRulesMax) {
            return FileTextRefusal{FileTextRefusal::Kind::TooManyRules, {}, m_rules, kFileRulesMax};
        }
        // Tested once per rule. With six texts of at most 4096 bytes each, the total can pass the
        // limit by at most 24,576 bytes before it is noticed.
        if (m_bytes > kFileRuleTextMaxBytes) {
            return FileTextRefusal{FileTextRefusal::Kind::TooMuchRuleText, {}, m_bytes, kFileRuleTextMaxBytes};
        }
    }
    return std::nullopt;
}

std::optional<FileTextRefusal> RuleIntake::refuse_count(std::uint64_t more) const {
    // Leaves the count unchanged: after 19,990 rules, 10 more pass and 11 are refused.
    if (m_rules + more <= kFileRulesMax) return std::nullopt;
    return FileTextRefusal{FileTextRefusal::Kind::TooManyRules, {}, m_rules + more, kFileRulesMax};
}

std::optional<FileTextRefusal> file_project_text_refusal(const Project& project) {
    if (auto r = too_long(project.name, "the project name")) return r;
    if (auto r = too_long(project.created_at, "the project's creation date")) return r;
    if (auto r = too_long(project.updated_at, "the project's update date")) return r;
    RuleIntake intake;
    if (auto r = intake.add("(project rules)", project.transcoding_rules)) return r;
    for (const MappingSet& set : project.mapping_sets) {
        if (auto r = intake.add(set.name, set.rules)) return r;
    }
    for (const TaskState& task : project.task_states) {
        // The code goes into the messages below, so its shortened form is used even before its own
        // length is checked.
        const std::string code = shown(task.task_code);
        if (auto r = too_long(task.task_code, "a task code")) return r;
        if (auto r = too_long(task.task_name, fmt::format("the name of task {}", code))) return r;
        if (task.functional_area_code) {
            if (auto r = too_long(*task.functional_area_code, fmt::format("the functional area of task {}", code)))
                return r;
        }
        for (const BusinessObjectCsv& bo : task.business_objects) {
            if (auto r = too_long(bo.bo_code, fmt::format("a business object code of task {}", code))) return r;
        }
    }
    return std::nullopt;
}

}  // namespace tolvane
