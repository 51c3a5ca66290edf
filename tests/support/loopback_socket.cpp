/*
 * Hides the differences between winsock and POSIX sockets behind a few aliases and helpers, then
 * uses them to find a free port, set a listen queue and break off a connection. To break one off,
 * it walks the handles of its own process and tests them by their two port numbers, since the
 * caller knows the ports but not the socket.
 */
#include "support/loopback_socket.h"

#ifdef _WIN32
#include <cstdint>

#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#endif

namespace tolvane::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
using AddressLength = int;

void start_sockets() {
    // The static initialiser runs once, even with several threads calling, so repeated calls cost
    // nothing.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
void close_socket(Socket s) { ::closesocket(s); }
constexpr int kShutBoth = SD_BOTH;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
using AddressLength = socklen_t;

void start_sockets() {}
void close_socket(Socket s) { ::close(s); }
constexpr int kShutBoth = SHUT_RDWR;
#endif

// True when `s` is the server side of the loopback connection from `peer_port` to `server_port`.
bool is_connection(Socket s, int server_port, int peer_port) {
    sockaddr_in local{}, peer{};
    AddressLength local_len = sizeof local, peer_len = sizeof peer;
    // A handle that is no socket makes this call fail, which lets the callers probe arbitrary
    // handle values.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.sin_family != AF_INET)
        return false;
    // Fails for a listening socket, which has no peer, so the listener itself does not match.
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return false;
    // Both ends may live in this process, so direction matters. With server port 8080 and client
    // port 50000, the server's end has local 8080 and peer 50000; the client's end has them
    // reversed and is passed over.
    return ntohs(local.sin_port) == server_port && ntohs(peer.sin_port) == peer_port;
}

}  // namespace

int unused_loopback_port() {
    start_sockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the choice back, which must happen
    // before the socket is closed. Any failure leaves the result 0.
    addr.sin_port = 0;
    int port = 0;
    AddressLength len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close_socket(s);
    return port;
}

void widen_listen_backlog(long long listening_socket, int backlog) {
    ::listen(static_cast<Socket>(listening_socket), backlog);
}

bool shut_down_server_connection(int server_port, int peer_port) {
    start_sockets();
#ifdef _WIN32
    // Socket handles are kernel handles, multiples of four; no listing of them exists, so the
    // handle values of a test process are tried in turn.
    for (std::uintptr_t h = 4; h < (1u << 16); h += 4) {
        const auto s = static_cast<Socket>(h);
        if (is_connection(s, server_port, peer_port)) {
            ::shutdown(s, kShutBoth);
            return true;
        }
    }
#else
    // With the error code given, a directory that cannot be opened yields an empty range instead
    // of an exception, and the function returns false.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        if (is_connection(fd, server_port, peer_port)) {
            ::shutdown(fd, kShutBoth);
            return true;
        }
    }
#endif
    return false;
}

}  // namespace tolvane::testing
