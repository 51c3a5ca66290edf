#pragma once
// SIGTERM and SIGINT become a close request that the frame loop polls, so scripts and tests can
// end the program the same way as the window's close button.
namespace tolvane::platform {

// Installs the handlers; calling it again is harmless.
void install_close_signal_handlers();
bool close_requested();
// Forgets a request that the program put off.
void clear_close_request();

}  // namespace tolvane::platform
