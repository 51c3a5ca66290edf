#pragma once
// The sheets of a setup document and their look: `_Meta` (key/value rows about the project),
// `_Manifest` (the package metadata of each task as Base64 text), one sheet per task (its
// business objects as "# BO: " blocks of header and delta rows) and `Index` (cover page and
// contents with links). Every sheet but Index links back to Index. Every value is a text cell.
// Each writer stops at the first step the workbook refuses and gives back the writer's text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/setup_doc/records.h"
#include "project/setup_doc/sheets/xlsx_book.h"
#include "util/result.h"

namespace tolvane::setup_doc {

inline constexpr const char* kIndexSheet = "Index";
inline constexpr const char* kMetaSheet = "_Meta";
inline constexpr const char* kManifestSheet = "_Manifest";
// "↩ Index"
inline constexpr const char* kBacklinkText = "\xe2\x86\xa9 Index";
inline constexpr const char* kGeneratedBy = "Tolvane Setup v7.0.0";
inline constexpr const char* kNotReplayable = "NO (no manifest \xe2\x80\x94 reload via Load Tasks per-task)";
inline constexpr std::size_t kManifestChunk = 32000;
inline constexpr std::uint32_t kLinkColour = 0x0563C1;
inline constexpr std::uint32_t kSectionColour = 0x404040;

// Black (0x000000) on a light fill, white (0xFFFFFF) on a dark one.
std::uint32_t contrast_font_color(std::uint32_t fill);

// "internal:'S'!A1" with every apostrophe of S doubled.
std::string internal_sheet_link(const std::string& sheet_name);

// The source (or destination) URL of the first task that has one, an empty one included.
std::string first_source_env(const Project& project);
std::string first_dest_env(const Project& project);

Status write_index_backlink(XlsxSheet& sheet, std::uint32_t row, std::uint16_t col);

Status write_meta_sheet(XlsxBook& book, const Project& project, const std::string& client,
                        const std::vector<SetupDocTask>& tasks, std::size_t mapping_set_count);
Status write_manifest_sheet(XlsxBook& book, const std::vector<SetupDocTask>& tasks);
Status write_task_sheet(XlsxBook& book, const std::string& sheet_name, const SetupDocTask& task,
                        const SetupDocColors& colors);
// `generated_at`: the time shown as "Generated" (UTC "%Y-%m-%d %H:%M:%S").
Status write_index_sheet(XlsxSheet& sheet, const Project& project, const std::string& client,
                         const std::optional<std::string>& logo_path, const std::vector<SetupDocIndexEntry>& entries,
                         const std::vector<std::string>& mapping_sheet_names, const SetupDocColors& colors,
                         const std::string& generated_at);

// The factor that fits an image of `width` × `height` pixels at the given resolution into
// 240 × 80 pixels, proportions kept; 1 when that factor is not above zero.
double logo_scale(double width, double height, double x_dpi, double y_dpi);

struct ImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double x_dpi = 96;
    double y_dpi = 96;
};
// Size and resolution of a PNG, JPEG, BMP or GIF image; none for anything else.
std::optional<ImageInfo> read_image_info(const std::string& bytes);

}  // namespace tolvane::setup_doc
