#pragma once
// Gives a project read from a setup document a data folder of its own and writes its files
// there: per business object a source file holding only the header line and an edited copy
// (with its side file) holding the rows, so that every row counts as a change against an empty
// source, and each task's manifest as its package metadata.
#include <filesystem>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/setup_doc/records.h"
#include "util/result.h"

namespace tolvane::setup_doc {

// The folder is `root`/<name part of the project name> ("_2", "_3", … added while it names a
// folder of `taken_folders` or one that exists), created new, never an existing one. Every task
// and business-object code must be one safe path component and each business object of a task
// must be named once; otherwise nothing is written. A failed write removes the new folder again.
// On success the project comes back with its `export_folder` set.
Result<Project> place_setup_doc_project(SetupDocImport imported, const std::filesystem::path& root,
                                        const std::vector<std::string>& taken_folders);

}  // namespace tolvane::setup_doc
