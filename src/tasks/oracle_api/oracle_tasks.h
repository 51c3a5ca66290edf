#pragma once
// Read-only look-ups on Oracle's setupTasks resource: the task search, a task's name in the API
// language, and whether a task supports CSV export and import.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tasks/oracle_api/oracle_api_common.h"

namespace tolvane::oracle {

using TaskCodeName = std::pair<std::string, std::string>;  // TaskCode, TaskName

// The text with every apostrophe (U+0027) removed.
std::string strip_single_quotes(std::string_view text);

// (TaskCode, TaskName) of one element of `items`; the code again when TaskName is not a string;
// none when TaskCode is not a string.
std::optional<TaskCodeName> task_code_name_from_item(const nlohmann::json& item);

// The filter value of a search: "TaskCode LIKE '%{}%'" for a text of A-Z, 0-9 and "_" only, else
// "TaskName LIKE '%{}%'", filled with the trimmed text without apostrophes. None for a blank text.
std::optional<std::string> task_search_filter(std::string_view text);

// Up to 25 tasks whose code or name contains `text`, in Oracle's order. A blank text gives an
// empty list without a request.
Result<std::vector<TaskCodeName>, std::string> search_setup_tasks(const http::Client& client,
                                                                  const ConnectionCredentials& credentials,
                                                                  std::string_view text,
                                                                  const std::optional<std::string>& api_language,
                                                                  const CallOptions& options = {});

// The task's name; the code itself when Oracle gives no name.
Result<std::string, std::string> fetch_task_name(const http::Client& client, const ConnectionCredentials& credentials,
                                                 const std::string& task_code,
                                                 const std::optional<std::string>& api_language,
                                                 const CallOptions& options = {});

// True for "Y"/"y", false for any other string, none when Oracle gives no usable flag.
Result<std::optional<bool>, std::string> fetch_csv_exportable(const http::Client& client,
                                                              const ConnectionCredentials& credentials,
                                                              const std::string& task_code,
                                                              const CallOptions& options = {});

}  // namespace tolvane::oracle
