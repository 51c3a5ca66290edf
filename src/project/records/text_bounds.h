#pragma once
// How much text a file (a setup document, a project ZIP, a mapping-set workbook) brings into the
// records: each name and rule text is held to the bound of a typed one, and one file brings at
// most so many rules and so much rule text. The settings file holds all of it and is read and
// written whole, so a small file that names one large string many times would otherwise make it
// grow without end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"

namespace tolvane {

// A name (project, mapping set, task), a code, or one text of a rule.
inline constexpr std::size_t kRecordTextMaxBytes = 4096;
// Rules one file brings in, all its mapping sets together, and the bytes of their texts.
inline constexpr std::size_t kFileRulesMax = 20'000;
inline constexpr std::size_t kFileRuleTextMaxBytes = 8u << 20;

struct FileTextRefusal {
    enum class Kind : std::uint8_t { TextTooLong, TooManyRules, TooMuchRuleText };
    Kind kind = Kind::TextTooLong;
    std::string place;       // English: "the project name", "mapping set 'Default', rule 3 (Find)"
    std::uint64_t size = 0;  // what the file holds: bytes, or rules
    std::uint64_t limit = 0;

    // The English text for logs and errors, naming the place.
    std::string english() const;
};

// Counts the rules a file brings in, set after set.
class RuleIntake {
public:
    // Takes the set's rules into the count; the refusal of the first text over its bound, or of
    // the file once its rules pass kFileRulesMax or kFileRuleTextMaxBytes.
    std::optional<FileTextRefusal> add(const std::string& set_name, const std::vector<TranscoRule>& rules);
    // The refusal of the file when `more` rules would pass kFileRulesMax: asked before a large
    // sheet's rules are built.
    std::optional<FileTextRefusal> refuse_count(std::uint64_t more) const;

private:
    std::uint64_t m_rules = 0;
    std::uint64_t m_bytes = 0;
};

// The first text of a project read from a file that breaks a bound: its name, dates, mapping
// sets and rules (legacy rules included), and each task's code, name, functional-area code and
// business-object codes. CSV data is not held to these bounds.
std::optional<FileTextRefusal> file_project_text_refusal(const Project& project);

}  // namespace tolvane
