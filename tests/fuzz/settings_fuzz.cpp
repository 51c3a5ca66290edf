// Arbitrary bytes as a settings file and as a project.json: reading must never crash, and
// whatever reads must write a document that reads again (a saved file is never unreadable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/records/records_json.h"
#include "settings/app_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto settings = deserialize_app_settings(bytes, json::InputKind::Bytes)) {
        const std::string written = app_settings_to_json(*settings);
        if (!deserialize_app_settings(written, json::InputKind::Bytes)) std::abort();
    }
    if (auto project = project_from_json_bytes(bytes)) {
        const std::string written = project_to_json(*project);
        if (!project_from_json_bytes(written)) std::abort();
    }
    return 0;
}
