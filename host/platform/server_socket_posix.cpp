// The explorer's listening socket on Linux.
#include "platform/server_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace qelhost::platform {

ListeningSocket listenOn(const std::string &address, int port, std::string &error) {
    std::string host = address;
    // getaddrinfo takes an IPv6 address without brackets: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name is looked up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
        error = ::gai_strerror(e);
        return {};
    }
    ListeningSocket listening;
    // Stands if the list is empty; otherwise the last failure replaces it, and success clears it.
    error = "no address";
    // The first address that can be bound: a name may stand for several.
    for (const addrinfo *a = found; a && listening.socket < 0; a = a->ai_next) {
        // Both flags are set at creation, so a child process started by another thread at that
        // moment cannot inherit the socket.
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            error = std::strerror(errno);
            continue;
        }
        // Must come before bind, which is when address options take effect.
        prepareServerSocket(s);
        if (::bind(s, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s, SOMAXCONN) != 0) {
            // errno is read before close, which may change it.
            error = std::strerror(errno);
            ::close(s);
            continue;
        }
        // Asks for the address actually bound: with port 0 the system has just chosen the port.
        // The family then tells which structure holds it, in network byte order.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(s, reinterpret_cast<sockaddr *>(&bound), &size);
        listening.socket = s;
        listening.ipv6 = bound.ss_family == AF_INET6;
        listening.port = ntohs(listening.ipv6 ? reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port
                                              : reinterpret_cast<const sockaddr_in &>(bound).sin_port);
    }
    ::freeaddrinfo(found);
    if (listening.socket >= 0) error.clear();
    return listening;
}

// Shuts down without giving up the descriptor, so its number cannot be reused while the owner
// still holds it.
void shutdownSocket(std::intptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void closeSocket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

} // namespace qelhost::platform
