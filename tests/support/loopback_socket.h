#pragma once
// The few raw socket calls the tests make on the loopback interface, the same on Linux and on
// Windows (winsock, started once).

namespace tolvane::testing {

// A loopback port with nothing listening: bound once by the system's choice, then closed.
int unused_loopback_port();

// Makes a listening socket's queue of pending connections `backlog` long.
void widen_listen_backlog(long long listening_socket, int backlog);

// Shuts down, without answering, this process's socket of the loopback connection from
// `peer_port` to `server_port`; the socket stays open for its owner to close. False when no
// such socket was found.
bool shut_down_server_connection(int server_port, int peer_port);

}  // namespace tolvane::testing
