#include "project/transco/upload_builder.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "project/transco/csv_dialect.h"
#include "project/records/row_state.h"
#include "project/transco/transco_hash.h"
#include "project/transco/transcoding.h"

namespace tolvane {

std::vector<std::string> business_object_headers(const BusinessObjectCsv& bo) {
    if (bo.csv_headers && !bo.csv_headers->empty()) return *bo.csv_headers;
    const std::size_t columns = bo.csv_rows && !bo.csv_rows->empty() ? bo.csv_rows->front().size() : 0;
    return default_column_names(0, columns);
}

namespace {

// The upload file of one business object: the header record and the selected
// rows, each row text once. Selected rows go straight into the CSV bytes; their
// row texts are kept side by side to tell later rows apart.
ByteString upload_file(const BusinessObjectCsv& bo, const std::vector<MappingSet>& sets,
                       const std::vector<std::string>& headers, bool& selected_any) {
    static const CsvRows kNoRows;
    const CsvRows& source = bo.csv_rows_raw ? *bo.csv_rows_raw : kNoRows;
    const CsvRows& working = bo.csv_rows ? *bo.csv_rows : kNoRows;
    std::string text;  // the row text of the row at hand
    transco::HashIndex source_texts;
    source_texts.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) source_texts.insert(transco::row_text_hash(source[i], text), i);

    CsvRecordWriter writer;
    // Room for every working row under every set; only what is written is touched.
    writer.reserve(estimated_csv_size(headers, working) * std::max<std::size_t>(sets.size(), 1));
    writer.append(headers);
    transco::HashIndex selected_texts;
    selected_texts.reserve(working.size() * std::max<std::size_t>(sets.size(), 1));
    struct Span {
        std::size_t start;
        std::size_t length;
    };
    std::string selected;  // the selected rows' texts, one after the other
    // Reserved once (only what is written gets touched): growing it by copies
    // made large objects cost more than their share.
    selected.reserve(estimated_csv_size(headers, working) * std::max<std::size_t>(sets.size(), 1));
    std::vector<Span> spans;
    for_each_mapped_row(sets, headers, working, [&](const RowView& row, std::size_t w, bool traced) {
        if (!row_is_visible(bo.row_visible, w)) return;
        const std::uint64_t hash = transco::row_text_hash(row, text);
        if (!traced && !source.empty() &&
            source_texts.contains(hash, [&](std::size_t i) { return transco::same_row_text(source[i], row); })) {
            return;
        }
        const bool seen = selected_texts.contains(hash, [&](std::size_t k) {
            return std::string_view(selected).substr(spans[k].start, spans[k].length) == text;
        });
        if (seen) return;
        selected_texts.insert(hash, spans.size());
        spans.push_back({selected.size(), text.size()});
        selected += text;
        writer.append(row);
    });
    selected_any = selected_any || !spans.empty();
    return writer.take();
}

}  // namespace

Result<UploadPackage> build_upload_csvs(const TaskState& task, const MappingSetSelection& selection,
                                        const std::optional<ByteString>& metadata_xml) {
    if (!metadata_xml) {
        return unexpected(
            fmt::format("Task {} has no import manifest on disk \xE2\x80\x94 reload the task (\xE2\x86\xBA) first",
                        task.task_code));
    }
    UploadPackage package;
    bool any_selected = false;
    for (const BusinessObjectCsv& bo : task.business_objects) {
        const std::vector<std::string> headers = business_object_headers(bo);
        // Without headers the object gives no file, and its rows do not count.
        if (headers.empty()) continue;
        try {
            ByteString bytes = upload_file(bo, mapping_sets_for_object(selection, bo), headers, any_selected);
            package.files.push_back({bo.bo_code, std::move(bytes)});
        } catch (const std::bad_alloc&) {
            return unexpected(
                fmt::format("Cannot build the upload file of business object {}: not enough memory", bo.bo_code));
        }
    }
    if (!any_selected) {
        return unexpected(fmt::format(
            "Nothing to import for task {} \xE2\x80\x94 no row differs from the source (check Compare/Diff)",
            task.task_code));
    }
    package.metadata_xml = *metadata_xml;
    return package;
}

DeltaRows transcoded_delta_rows(const BusinessObjectCsv& bo, const std::vector<MappingSet>& sets) {
    static const CsvRows kNoRows;
    DeltaRows delta;
    delta.headers = business_object_headers(bo);
    const CsvRows& working = bo.csv_rows ? *bo.csv_rows : kNoRows;
    const CsvRows& source = bo.csv_rows_raw ? *bo.csv_rows_raw : kNoRows;
    // Rows appended per working row, chained, so that the same working row's
    // same text under another set is listed once. With one set or none no
    // working row comes twice.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const bool several = sets.size() > 1;
    std::vector<std::size_t> last_for_row(several ? working.size() : 0, kNone);
    std::vector<std::size_t> previous_of;
    delta.rows.reserve(working.size());
    if (several) previous_of.reserve(working.size());
    for_each_mapped_row(sets, delta.headers, working, [&](const RowView& row, std::size_t w, bool traced) {
        if (!row_is_visible(bo.row_visible, w)) return;
        if (auto r = row_source_index(bo.row_source_indices, w, source.size())) {
            if (!traced && source[*r] == row) return;
        }
        if (several) {
            for (std::size_t k = last_for_row[w]; k != kNone; k = previous_of[k]) {
                if (transco::same_row_text(delta.rows[k], row)) return;
            }
            previous_of.push_back(last_for_row[w]);
            last_for_row[w] = delta.rows.size();
        }
        delta.rows.push_back(row);
    });
    return delta;
}

}  // namespace tolvane
