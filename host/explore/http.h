// The explorer's HTTP layer over GNU libmicrohttpd. One network thread
// does every connection's reading and writing (an event loop), so clients
// that are slow or idle cost a connection slot each, never a thread; what
// a request asks of the module runs on one worker thread, in arrival order,
// while the network thread goes on with every other connection.
//
// Every request is bounded before it is handed on: its request line and
// headers (size and count), its body as decoded (a chunked body is counted
// as it arrives; a compressed one is refused, never expanded), the bodies
// being received together, the connections open at once and per client,
// the time a connection may stay silent and the time a client has to send
// a whole request and to take its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/server_socket.h"

namespace qelhost::explore {

struct HttpLimits {
    std::size_t maxBody = 256 * 1024;              // one request's body, as decoded
    std::size_t maxBufferedBodies = 32 << 20;      // the bodies being received, together
    std::size_t maxHeaderBytes = 16 * 1024;        // the request line and the headers
    std::size_t maxHeaders = 100;                  // header lines
    unsigned maxConnections = 1000;                // open at once
    unsigned maxPerClient = 0;                     // from one address; 0: maxConnections
    std::chrono::seconds idleTimeout{10};          // a connection without any traffic
    std::chrono::seconds deadline{30};             // to send a whole request, and to take an answer
};

struct HttpRequest {
    std::string method;
    std::string path; // decoded, without the query
    std::vector<std::pair<std::string, std::string>> headers, query;
    std::string body;

    // The first header of that name (any case), or null.
    const std::string *header(std::string_view name) const;
    // The first query parameter of that name, or null.
    const std::string *param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A refusal as every answer of the explorer gives it: {"error": message}.
HttpResponse errorResponse(int status, const std::string &message);

class HttpServer {
public:
    // Asked on the network thread as soon as a request's headers are in,
    // before its body is read: answers what needs no waiting (the page's
    // files, refusals) or nullopt, and then the request with its body goes
    // to the handler.
    using Screen = std::function<std::optional<HttpResponse>(const HttpRequest &)>;
    // Asked on the worker thread, one request at a time.
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    HttpServer(HttpLimits limits, Screen screen, Handler handler);
    // Stops serving.
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Serves the connections of `listening`, which it takes over (it is
    // closed when serving ends, or at once when serving cannot start),
    // until stop(). Answers "" or why serving could not start.
    std::string serve(const platform::ListeningSocket &listening);
    // Ends serve(): what waits for the worker is answered 503; safe from
    // any thread but the server's own, and more than once.
    void stop();
    // Whether serve() has started and not yet been stopped.
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qelhost::explore
