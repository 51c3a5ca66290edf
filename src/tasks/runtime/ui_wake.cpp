/*
 * Keeps one process-wide hook behind a mutex and calls it whenever a job asks for the UI to wake.
 */
#include "tasks/runtime/ui_wake.h"

#include <memory>
#include <mutex>

namespace tolvane::tasks {
namespace {

struct Hook {
    std::mutex mutex;
    std::shared_ptr<const std::function<void()>> fn;
};

Hook& hook() {
    static Hook h;
    return h;
}

}  // namespace

void set_ui_wake_hook(std::function<void()> fn) {
    auto shared = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
    std::lock_guard lock(hook().mutex);
    hook().fn = std::move(shared);
}

void wake_ui() {
    std::shared_ptr<const std::function<void()>> fn;
    {
        std::lock_guard lock(hook().mutex);
        // The copy lets the hook run unlocked and stay alive if another thread replaces it
        // meanwhile.
        fn = hook().fn;
    }
    if (fn) (*fn)();
}

}  // namespace tolvane::tasks
