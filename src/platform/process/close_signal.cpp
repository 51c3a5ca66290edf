/*
 * Turns termination signals into one global flag that ordinary code polls and resets. Several
 * signals before a reset count as a single request.
 */
#include "platform/process/close_signal.h"

#include <atomic>
#include <csignal>

#include <signal.h>

namespace tolvane::platform {
namespace {

// A signal handler can only reach a lock-free global.
std::atomic<bool> g_close_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Relaxed order is enough, since no other data is handed over with the flag.
void on_close_signal(int) { g_close_requested.store(true, std::memory_order_relaxed); }

}  // namespace

void install_close_signal_handlers() {
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#else
    std::signal(SIGTERM, on_close_signal);
    std::signal(SIGINT, on_close_signal);
#endif
}

bool close_requested() { return g_close_requested.load(std::memory_order_relaxed); }

void clear_close_request() { g_close_requested.store(false, std::memory_order_relaxed); }

}  // namespace tolvane::platform
