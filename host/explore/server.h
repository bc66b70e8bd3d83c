// qelhost explore's web server: one page and the JSON interface under it
// (docs/explore.md). Each open node is a NodeSession like the one `qelhost
// panel` makes: its panel is the panel service's model of what the module
// described, every edit goes through the module's set routine, and the
// previews and plots are the preview and plot renderers' own.
//
// The panel service and the current host are the process's, so every call
// into the module is made under one lock, on the HTTP layer's worker thread
// (explore/http.h); its network thread answers the page's files and the
// refusals meanwhile. The server reads no file: the page is built into the
// program and saved blocks arrive as request bodies.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "explore/http.h"

namespace qelhost {
class Module;
}

namespace qelhost::explore {

// The port tried first; when it is taken the next ones are tried.
inline constexpr int DefaultPort = 8765;
// How many ports after the first are tried before giving up.
inline constexpr int PortsTried = 100;
// The largest request body taken (a saved block file, a JSON edit).
inline constexpr std::size_t MaxRequestBody = HttpLimits{}.maxBody;

struct ServerOptions {
    std::string bind = "127.0.0.1";
    // The port to listen on; 0 asks the system for any free one. With
    // `searchPorts` the following ports are tried while one is taken.
    int port = DefaultPort;
    bool searchPorts = true;
    std::size_t maxInstances = 16;             // nodes open at once
    std::chrono::seconds idleLimit{30 * 60};   // a node unused this long is let go
    int renderThreads = 0;                     // preview threads; 0: every core
    // What one request and one client may take. A per-client bound of 0 is
    // the whole on a loopback address, where every local program is the
    // same client, and a quarter of it on any other.
    HttpLimits limits;
};

// A server that could not start: the address cannot be bound, say.
class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether an address is a loopback one (127.0.0.0/8, ::1, "localhost").
bool isLoopback(const std::string &address);

class Server {
public:
    Server(const Module &module, ServerOptions options = {});
    // Stops serving and closes every node.
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds the address; answers the port. Throws ServerError.
    int bind();
    // Serves requests until stop(); answers false when serving failed.
    bool serve();
    // Binds and serves on a thread of its own until stop() or destruction.
    void start();
    // Ends serve(); safe from any thread, and more than once.
    void stop();

    int port() const;
    // "http://127.0.0.1:8765/" (an IPv6 address in brackets).
    std::string url() const;

    // Opens a node as the interface's create does; answers the instance id.
    // Throws HostError for an unknown node.
    std::string open(const std::string &node);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qelhost::explore
