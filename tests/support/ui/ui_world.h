#pragma once
// The world with the window drawn: whole-program frames over the App through the headless
// harness, run until a condition holds while jobs finish on their threads.
#include <source_location>
#include <string_view>

#include "support/ui/harness.h"
#include "support/world.h"

namespace tolvane::testing {

struct UiWorld : World {
    ui_test::Harness ui;

    using World::World;

    void frame(int n = 1) { ui.run_app(*app, n); }

    template <class Pred>
    bool frames_until(Pred done, std::string_view what = "a whole-program frame condition",
                      std::source_location where = std::source_location::current()) {
        return run_until(
            what, [&] { frame(); }, done, Bound{}, where);
    }
};

}  // namespace tolvane::testing
