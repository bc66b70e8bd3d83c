// The explorer's listening socket and the one thing its web server does to
// a client's socket from outside the server library: cutting it off. Only
// the explore room (Linux, in qelhost_render) uses these, so only
// server_socket_posix.cpp implements them.
#pragma once

#include <cstdint>
#include <string>

namespace qelhost::platform {

// A socket that listens for connections, or none.
struct ListeningSocket {
    std::intptr_t socket = -1; // -1: none
    int port = 0;              // the port it listens on (the chosen one for port 0)
    bool ipv6 = false;
};

// Listens on `address` (a numeric IPv4 or IPv6 address, brackets allowed,
// or a name) and `port` (0: any free port), readied as prepareServerSocket
// readies it and non-blocking. Answers the socket, or none with `error`
// set to the system's reason.
ListeningSocket listenOn(const std::string &address, int port, std::string &error);

// Ends both directions of a connected socket without closing it: the
// server that owns it sees the connection end and closes it itself.
void shutdownSocket(std::intptr_t socket);

// Closes a socket.
void closeSocket(std::intptr_t socket);

} // namespace qelhost::platform
