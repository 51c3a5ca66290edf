/*
 * Draws a floating window from the import result held in the app's views: a verdict line, a
 * scrolling list of business objects with their messages, and buttons that open the log and report
 * files. Verdicts, totals and the pairing of messages with rows come from the import log actions,
 * while the code here chooses glyphs, colours and texts for them. The view state is the switch for
 * the whole window: nothing is drawn when it is empty, and closing clears it after the window has
 * been ended.
 */
#include "ui/project_editor/import_log_dialog.h"

#include <fmt/format.h>

#include <imgui.h>

#include "app/editor/import_log_actions.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

using app::ImportVerdict;

// The colour is a borrowed pointer to what the palette returned, so a look must not be kept longer
// than that palette. The key is looked up in the text catalogue and is not display text.
struct VerdictLook {
    const char* glyph;
    const Rgba* colour;
    const char* key;
};

VerdictLook verdict_look(const ThemePalette& p, ImportVerdict verdict) {
    switch (verdict) {
        case ImportVerdict::Errors:
            return {"\u2717", &p.status_error(), "import_log.completed_errors"};
        case ImportVerdict::Warnings:
            return {"\u26a0", &p.status_warning(), "import_log.completed_warnings"};
        // Success leaves the switch for the final return, which also gives a value outside the
        // enumerators a usable look.
        case ImportVerdict::Success:
            break;
    }
    return {"\u2714", &p.status_success(), "import_log.success"};
}

// One "• line" per entry, small, in `colour`.
void bullet_lines(const std::vector<std::string>& lines, const Rgba& colour) {
    FontScope small(TextStyle::Small);
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(colour));
    for (const std::string& line : lines) {
        // A wrap position of 0 is the right edge of the window's content, so a long message breaks
        // there instead of running out of view.
        ImGui::PushTextWrapPos(0.0f);
        named_text("import_log.line", "\u2022 " + line);
        ImGui::PopTextWrapPos();
    }
    ImGui::PopStyleColor();
}

void status_line(const App& app, const ImportLogSummary& summary) {
    const VerdictLook look = verdict_look(app.palette, app::import_log_verdict(summary));
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(*look.colour));
    {
        // The heading font ends with this block, so only the glyph is large and the verdict text
        // beside it has the normal size.
        FontScope big(TextStyle::Heading);
        ImGui::TextUnformatted(look.glyph);
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    named_text("import_log.verdict", app.i18n.t(look.key));
    ImGui::PopStyleColor();
    ImGui::SameLine();
    const app::ImportLogTotals totals = app::import_log_totals(summary);
    FontScope small(TextStyle::Small);
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(app.palette.text_muted()));
    named_text("import_log.totals", fmt::format("\u00b7 {} \u00b7 {} \u00b7 {}",
                                                app.i18n.t_count("import_log.processed_n", totals.processed),
                                                app.i18n.t_count("import_log.failed_n", totals.failed),
                                                app.i18n.t_count("import_log.warnings_n", totals.warnings)));
    ImGui::PopStyleColor();
}

void rows_table(const App& app, const ImportLogDialog& dialog) {
    const ThemePalette& p = app.palette;
    // The layout refers back to the dialog: unmatched_groups holds indices into dialog.bo_errors,
    // so the dialog must stay unchanged while the layout is in use.
    const app::ImportLogLayout layout = app::import_log_layout(dialog);
    for (const app::ImportLogRowView& view : layout.rows) {
        const ImportReportRow& row = *view.row;
        const VerdictLook look = verdict_look(p, view.verdict);
        const std::string text = fmt::format("{}  {} \u2014 {}, {}, {}", look.glyph, row.business_object,
                                             app.i18n.t_count("import_log.processed_n", row.processed),
                                             app.i18n.t_count("import_log.failed_n", row.failed),
                                             app.i18n.t_count("import_log.warnings_n", row.warnings));
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(*look.colour));
        // Without messages there is nothing to unfold, so the row is plain text. The colour is
        // popped here too, because continue skips the pop further down.
        if (view.lines.empty()) {
            named_text("import_log.row", text);
            ImGui::PopStyleColor();
            continue;
        }
        // Open state kept per business-object name.
        const std::string label = text + "###logrow_" + row.business_object;
        // The condition applies this only the first time a header is seen: a row with 2 failures
        // starts open, one with 0 starts closed, and later folding by the user is kept. The counts
        // stand before the ### and so do not affect the header's identity.
        ImGui::SetNextItemOpen(row.failed > 0, ImGuiCond_Once);
        const bool open = ImGui::CollapsingHeader(label.c_str());
        probe_last_item(text, "import_log.row");
        ImGui::PopStyleColor();
        if (open) bullet_lines(view.lines, p.text_primary());
    }

    // Error groups that the layout assigned to no row get a section of their own, so their
    // messages still appear.
    if (!layout.unmatched_groups.empty()) {
        space(8);
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.status_error()));
        named_text("import_log.row_errors", app.i18n.t("import_log.row_errors"));
        for (std::size_t g : layout.unmatched_groups) {
            const ImportLogBoErrors& group = dialog.bo_errors[g];
            const std::string text = fmt::format("\u2717 {} ({})", group.bo_name, group.messages.size());
            ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.status_error()));
            ImGui::SetNextItemOpen(true, ImGuiCond_Once);
            // The index is part of the identity because two groups may share a name: groups 0 and
            // 2 named X become logerr0X and logerr2X and fold separately.
            const bool open = ImGui::CollapsingHeader((text + "###logerr" + std::to_string(g) + group.bo_name).c_str());
            probe_last_item(text, "import_log.group");
            ImGui::PopStyleColor();
            if (open) bullet_lines(group.messages, p.text_primary());
        }
        ImGui::PopStyleColor();
    }

    if (!dialog.summary.skipped_rows.empty()) {
        space(8);
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.status_warning()));
        named_text("import_log.skipped", app.i18n.t("import_log.skipped_rows"));
        ImGui::PopStyleColor();
        bullet_lines(dialog.summary.skipped_rows, p.text_muted());
    }
}

// The button row; true when Close was clicked.
bool buttons(App& app, const ImportLogDialog& dialog) {
    // The id after ## keeps the buttons distinct even where two captions are translated alike. The
    // result of open_path is discarded, so the dialog does not react to it.
    const auto open_button = [&](const char* glyph, const char* key, const char* hint_key, const char* id,
                                 const std::filesystem::path& path) {
        if (button(fmt::format("{} {}##{}", glyph, app.i18n.t(key), id).c_str())) (void)app.desktop->open_path(path);
        tooltip(app.i18n.t(hint_key));
    };
    open_button(icon::kFile, "import_log.open_raw_log", "import_log.open_raw_log_hint", "open_raw_log",
                dialog.log_path);
    // Both reports are optional. SameLine belongs inside the condition, so it is called only when
    // a button follows.
    if (dialog.summary_report_path) {
        ImGui::SameLine();
        open_button(icon::kChart, "import_log.summary_report", "import_log.summary_report_hint", "summary_report",
                    *dialog.summary_report_path);
    }
    if (dialog.detailed_report_path) {
        ImGui::SameLine();
        open_button(icon::kClipboard, "import_log.detailed_report", "import_log.detailed_report_hint",
                    "detailed_report", *dialog.detailed_report_path);
    }
    ImGui::SameLine();
    return button((app.i18n.t("common.close") + "##import_log_close").c_str());
}

}  // namespace

void show_import_log_dialog(App& app) {
    if (!app.views.import_log_dialog) return;
    // The frame's own copy: a button below may replace or clear the state.
    const ImportLogDialog dialog = *app.views.import_log_dialog;
    // Both ways of closing are only noted while the window is built: Begin clears open when the
    // cross is clicked, and the button row sets close.
    bool open = true;
    bool close = false;
    // The size is a first default that the user's own resizing replaces, whereas the position
    // below is applied each time the window appears, with the 0.5 pivot putting the window's
    // centre on that point.
    ImGui::SetNextWindowSize(ImVec2(640, 460), ImGuiCond_FirstUseEver);
    // Over the middle of the window, not over the project's header.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The fixed id after ### keeps the window's identity, and with it its place and size, when the
    // task name in the title changes.
    const std::string title = fmt::format("Import \u2014 {}###import_log_dialog", dialog.task_name);
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        status_line(app, dialog.summary);
        space(4);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
        ImGui::Separator();
        ImGui::PopStyleVar();
        if (dialog.summary.rows.empty() && dialog.summary.skipped_rows.empty()) {
            space(6);
            ImGui::PushStyleColor(ImGuiCol_Text, to_u32(app.palette.text_muted()));
            ImGui::PushTextWrapPos(0.0f);
            named_text("import_log.no_detail", app.i18n.t("import_log.no_detail"));
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        }
        // As tall as its content, at most 330 points; the notes and buttons stay below it.
        const float reserve = ImGui::GetFrameHeightWithSpacing() * 2.0f + 24.0f;
        // The list gets the height left after the reserve, held between 60 and 330. With a reserve
        // of 80, 460 available gives 380 and is cut to 330, 200 gives 120, and 100 gives 20 and is
        // raised to 60.
        const float height = std::min(330.0f, std::max(60.0f, ImGui::GetContentRegionAvail().y - reserve));
        if (ImGui::BeginChild("##import_log_rows", ImVec2(0, height), false)) rows_table(app, dialog);
        // EndChild must be called even when BeginChild returns false, unlike EndPopup, which
        // belongs inside its condition.
        ImGui::EndChild();
        space(4);
        {
            FontScope small(TextStyle::Small);
            ImGui::PushStyleColor(ImGuiCol_Text, to_u32(app.palette.text_muted()));
            named_text("import_log.source",
                       app.i18n.t(dialog.from_summary_report ? "import_log.source_report" : "import_log.source_log"));
            ImGui::PopStyleColor();
        }
        ImGui::Separator();
        close = buttons(app, dialog);
    }
    // End is likewise needed when Begin returned false, for instance for a window that is fully
    // covered.
    ImGui::End();
    if (!open || close) app.views.import_log_dialog.reset();
}

}  // namespace tolvane::ui
