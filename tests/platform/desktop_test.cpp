// The zenity command lines: one argument per option, so a title or a file name can never be read
// as another option, and the filter matches both letter cases.
#include "platform/desktop.h"

#include <gtest/gtest.h>

namespace tolvane::platform {
namespace {

TEST(ZenityArgv, OpenAndSaveDialogs) {
    const OpenFileRequest open{"Import Project", "/home/u/Documents/Tolvane", {"ERP Project", {"zip"}}};
    EXPECT_EQ(zenity_open_argv(open), (std::vector<std::string>{"zenity", "--file-selection", "--title=Import Project",
                                                                "--filename=/home/u/Documents/Tolvane/",
                                                                "--file-filter=ERP Project | *.zip *.ZIP"}));

    const SaveFileRequest save{"--help; rm -rf /", "/tmp/x/", "Q3_Finance_EU_20250307.zip", {"Excel", {"xlsx"}}};
    EXPECT_EQ(zenity_save_argv(save),
              (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                        "--title=--help; rm -rf /", "--filename=/tmp/x/Q3_Finance_EU_20250307.zip",
                                        "--file-filter=Excel | *.xlsx *.XLSX"}));
}

}  // namespace
}  // namespace tolvane::platform
