#pragma once
// The records of a setup document: what the export gathers per task and hands to the sheet
// writers, the colours of the document, the progress shared with the screens, and what the
// reader gives back. Plain values; only SetupDocProgress is shared between threads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"

namespace tolvane::setup_doc {

// Fixed English stage texts of an export, in the order the export reaches them (not translated).
inline constexpr const char* kStagePreparing = "Preparing";
inline constexpr const char* kStageGathering = "Gathering tasks";
inline constexpr const char* kStageTaskSheets = "Writing task sheets";
inline constexpr const char* kStageIndex = "Building index";
inline constexpr const char* kStageSaving = "Saving workbook";
inline constexpr const char* kStageDone = "Done";

// Progress of one export: written by the export on its worker, read by the screens every frame.
class SetupDocProgress {
public:
    struct Snapshot {
        std::string stage = kStagePreparing;
        std::size_t current = 0;
        std::size_t total = 0;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    SetupDocProgress() = default;
    SetupDocProgress(const SetupDocProgress&) = delete;
    SetupDocProgress& operator=(const SetupDocProgress&) = delete;

    void set(std::string stage, std::size_t current, std::size_t total) {
        std::lock_guard lock(m_mutex);
        m_state.stage = std::move(stage);
        m_state.current = current;
        m_state.total = total;
    }
    Snapshot snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

using SharedSetupDocProgress = std::shared_ptr<SetupDocProgress>;

inline void set_setup_doc_progress(SetupDocProgress& progress, const std::string& stage, std::size_t current,
                                   std::size_t total) {
    progress.set(stage, current, total);
}

// 0xRRGGBB each.
inline constexpr std::uint32_t kDefaultPrimary = 0x1F3864;
inline constexpr std::uint32_t kDefaultSecondary = 0x2E5395;
inline constexpr std::uint32_t kDefaultHeader = 0xD9E1F2;

struct SetupDocColors {
    std::uint32_t primary = kDefaultPrimary;
    std::uint32_t secondary = kDefaultSecondary;
    std::uint32_t header = kDefaultHeader;
    friend bool operator==(const SetupDocColors&, const SetupDocColors&) = default;
};

// One business object of a task as the document shows it.
struct SetupDocBlock {
    std::string bo_code;
    std::vector<std::string> headers;  // never empty in a gathered block
    std::vector<std::vector<std::string>> delta_rows;
    friend bool operator==(const SetupDocBlock&, const SetupDocBlock&) = default;
};

struct SetupDocTask {
    std::string task_code;
    std::string task_name;
    std::string functional_area_label;  // may be empty
    std::vector<SetupDocBlock> blocks;
    std::optional<std::string> functional_area_code;
    // ASM_SETUP_CSV_METADATA.xml; absent when missing, unreadable or empty.
    std::optional<ByteString> manifest;
    friend bool operator==(const SetupDocTask&, const SetupDocTask&) = default;
};

// One line of the Index, per task sheet written, in writing order.
struct SetupDocIndexEntry {
    std::string sheet_name;
    std::string task_name;
    std::string functional_area_label;
    friend bool operator==(const SetupDocIndexEntry&, const SetupDocIndexEntry&) = default;
};

// A project read back from a document, with the manifests of its `_Manifest` sheet by task code.
struct SetupDocImport {
    Project project;
    std::map<std::string, ByteString> manifests;
};

}  // namespace tolvane::setup_doc
