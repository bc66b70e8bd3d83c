#include "explore/http.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace qelhost::explore {
namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks for clients past their deadline.
constexpr std::chrono::milliseconds WatchPeriod{250};

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
    });
}

const std::string *findIn(const std::vector<std::pair<std::string, std::string>> &list, std::string_view name,
                          bool anyCase) {
    for (const auto &[key, value] : list)
        if (anyCase ? sameName(key, name) : key == name) return &value;
    return nullptr;
}

// One connection, as the watch sees it.
struct Link {
    MHD_socket socket = MHD_INVALID_SOCKET;
    Clock::time_point since; // since when the server waits on the client
    bool waiting = true;     // false while one of its requests is the server's to answer
    bool cut = false;
};

// One request on its way through.
struct Exchange {
    HttpRequest request;
    Link *link = nullptr;
    std::optional<HttpResponse> answer; // decided, not yet queued
    std::size_t counted = 0;            // body bytes counted against maxBufferedBodies
    bool queued = false;                // the answer went to the library
};

MHD_Result collect(void *cls, MHD_ValueKind, const char *key, std::size_t keySize, const char *value,
                   std::size_t valueSize) {
    auto *list = static_cast<std::vector<std::pair<std::string, std::string>> *>(cls);
    list->emplace_back(std::string(key, keySize), value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

void freeBody(void *body) { delete static_cast<std::string *>(body); }

// The library's own messages (a client that went away, a refused
// connection) are about clients, not faults of the server: they stay
// unprinted.
void quiet(void *, const char *, va_list) {}

} // namespace

const std::string *HttpRequest::header(std::string_view name) const { return findIn(headers, name, true); }

const std::string *HttpRequest::param(std::string_view name) const { return findIn(query, name, false); }

HttpResponse errorResponse(int status, const std::string &message) {
    // Texts from the module (a light filter loaded from saved blocks, say)
    // need not be UTF-8; their stray bytes are shown as U+FFFD.
    const nlohmann::json body = {{"error", message}};
    return {status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

struct HttpServer::Impl {
    HttpLimits limits;
    Screen screen;
    Handler handler;
    MHD_Daemon *daemon = nullptr;

    mutable std::mutex mutex; // over everything below
    std::condition_variable changed;
    std::deque<std::pair<MHD_Connection *, Exchange *>> jobs;
    std::set<Link *> links;
    bool serving = false, stopping = false;
    std::atomic<bool> refusing{false}; // the network thread's view of `stopping`

    // The network thread's own: the bodies being received, together.
    std::size_t buffered = 0;

    Impl(HttpLimits l, Screen s, Handler h) : limits(l), screen(std::move(s)), handler(std::move(h)) {}

    // --- on the network thread ---------------------------------------------------

    static void notifyConnection(void *cls, MHD_Connection *connection, void **context,
                                 MHD_ConnectionNotificationCode code) {
        auto &self = *static_cast<Impl *>(cls);
        std::lock_guard lock(self.mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            try {
                auto link = std::make_unique<Link>();
                if (const MHD_ConnectionInfo *info =
                        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                    link->socket = info->connect_fd;
                link->since = Clock::now();
                self.links.insert(link.get());
                *context = link.release();
            } catch (const std::exception &) {
                // Out of memory: the connection goes unwatched, bounded by
                // the idle timeout alone.
            }
        } else if (auto *link = static_cast<Link *>(*context)) {
            // Called before the library closes the socket: once the link
            // is gone, the watch no longer knows the socket's number.
            self.links.erase(link);
            delete link;
            *context = nullptr;
        }
    }

    static void completed(void *cls, MHD_Connection *, void **context, MHD_RequestTerminationCode) {
        auto &self = *static_cast<Impl *>(cls);
        auto *exchange = static_cast<Exchange *>(*context);
        if (!exchange) return;
        self.buffered -= exchange->counted;
        delete exchange;
        *context = nullptr;
    }

    void waitOnClient(Link *link, bool waiting) {
        if (!link) return;
        std::lock_guard lock(mutex);
        link->waiting = waiting;
        link->since = Clock::now();
    }

    MHD_Result queue(MHD_Connection *connection, Exchange &exchange, HttpResponse answer) {
        exchange.queued = true;
        auto *body = new std::string(std::move(answer.body));
        MHD_Response *response =
            MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), freeBody, body);
        if (!response) {
            delete body;
            return MHD_NO;
        }
        if (!answer.type.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.c_str());
        for (const auto &[name, value] : answer.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        waitOnClient(exchange.link, true);
        const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
        MHD_destroy_response(response);
        return result;
    }

    // What is wrong with a request's headers, before its body is read.
    std::optional<HttpResponse> admit(MHD_Connection *connection, const HttpRequest &request) {
        if (request.headers.size() > limits.maxHeaders)
            return errorResponse(431, "more than " + std::to_string(limits.maxHeaders) + " header lines");
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
            info && info->header_size > limits.maxHeaderBytes)
            return errorResponse(431, "the request's headers are larger than " +
                                          std::to_string(limits.maxHeaderBytes / 1024) + " KiB");
        // A compressed body would be decoded far beyond what arrived; the
        // page never sends one.
        if (const std::string *coding = request.header("Content-Encoding"); coding && !sameName(*coding, "identity"))
            return errorResponse(415, "compressed request bodies are not taken (Content-Encoding: " + *coding + ")");
        if (const std::string *transfer = request.header("Transfer-Encoding"); transfer && !sameName(*transfer, "chunked"))
            return errorResponse(501, "a request body is taken whole or chunked, not as " + *transfer);
        std::size_t lengths = 0, transfers = 0;
        for (const auto &[name, value] : request.headers) {
            lengths += sameName(name, "Content-Length");
            transfers += sameName(name, "Transfer-Encoding");
        }
        if (lengths + transfers > 1)
            return errorResponse(400, "the body's length is given more than once (Content-Length, Transfer-Encoding)");
        if (const std::string *length = request.header("Content-Length")) {
            std::size_t value = 0;
            const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
            if (error == std::errc::result_out_of_range) value = SIZE_MAX;
            else if (error != std::errc() || end != length->data() + length->size())
                return errorResponse(400, "Content-Length is not a length: '" + *length + "'");
            if (value > limits.maxBody) return tooLarge();
        }
        return std::nullopt;
    }

    HttpResponse tooLarge() const {
        return errorResponse(413, "the request body is larger than " + std::to_string(limits.maxBody / 1024) + " KiB");
    }

    bool pastDeadline(const Link *link) {
        std::lock_guard lock(mutex);
        return link && Clock::now() - link->since > limits.deadline;
    }

    HttpResponse lateRequest() const {
        return errorResponse(408, "the request took longer than " + std::to_string(limits.deadline.count()) +
                                      " s to arrive");
    }

    static MHD_Result access(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *, const char *data, std::size_t *size, void **context) {
        auto &self = *static_cast<Impl *>(cls);
        try {
            return self.step(connection, url, method, data, size, context);
        } catch (const std::exception &) {
            // Out of memory, say: the connection ends rather than the server.
            return MHD_NO;
        }
    }

    MHD_Result step(MHD_Connection *connection, const char *url, const char *method, const char *data,
                    std::size_t *size, void **context) {
        auto *exchange = static_cast<Exchange *>(*context);
        if (!exchange) {
            // The headers are in: the request is judged before its body.
            auto made = std::make_unique<Exchange>();
            if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
                made->link = static_cast<Link *>(info->socket_context);
            HttpRequest &request = made->request;
            request.method = method;
            request.path = url;
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect, &request.headers);
            MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collect, &request.query);
            exchange = made.release();
            *context = exchange;
            std::optional<HttpResponse> early = admit(connection, request);
            if (!early && pastDeadline(exchange->link)) early = lateRequest();
            if (!early && refusing) early = errorResponse(503, "the server is stopping");
            if (!early) early = screen(request);
            if (early) return queue(connection, *exchange, std::move(*early));
            return MHD_YES;
        }
        if (exchange->queued) {
            // Answered already: what still arrives is not read.
            *size = 0;
            return MHD_YES;
        }
        if (*size > 0) {
            // A piece of the body, decoded from chunks if it came in them.
            // The library takes no answer in the middle of a body: a body
            // refused part way is read to its end without being kept, and
            // then answered, unless the deadline cuts the client off first.
            if (!exchange->answer) {
                if (exchange->request.body.size() + *size > limits.maxBody) exchange->answer = tooLarge();
                else if (buffered + *size > limits.maxBufferedBodies)
                    exchange->answer = errorResponse(503, "too many request bodies are arriving at once; try again");
                if (exchange->answer) {
                    buffered -= exchange->counted;
                    exchange->counted = 0;
                    exchange->request.body = std::string();
                } else {
                    exchange->request.body.append(data, *size);
                    exchange->counted += *size;
                    buffered += *size;
                }
            }
            *size = 0;
            return MHD_YES;
        }
        std::optional<HttpResponse> answer;
        {
            std::lock_guard lock(mutex);
            if (exchange->answer) {
                // Back from the worker.
                answer = std::move(exchange->answer);
                exchange->answer.reset();
            } else if (stopping) {
                answer = errorResponse(503, "the server is stopping");
            } else {
                // The whole request is in: it waits for the worker.
                if (exchange->link) exchange->link->waiting = false;
                MHD_suspend_connection(connection);
                jobs.emplace_back(connection, exchange);
                changed.notify_all();
                return MHD_YES;
            }
        }
        return queue(connection, *exchange, std::move(*answer));
    }

    // --- on the worker thread -----------------------------------------------------

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            auto [connection, exchange] = jobs.front();
            jobs.pop_front();
            const bool stopped = stopping;
            lock.unlock();
            HttpResponse answer;
            if (stopped) answer = errorResponse(503, "the server is stopping");
            else {
                try {
                    answer = handler(exchange->request);
                } catch (const std::exception &e) {
                    answer = errorResponse(500, std::string("the request failed inside the server: ") + e.what());
                }
            }
            lock.lock();
            exchange->answer = std::move(answer);
            lock.unlock();
            // The library runs the access handler again, which queues it.
            MHD_resume_connection(connection);
            lock.lock();
        }
    }

    // --- on serve()'s thread ------------------------------------------------------

    // Cuts off the clients that had longer than the deadline to send a
    // request or to take an answer. The idle timeout alone would let a
    // client that sends a byte now and then keep its connection for ever.
    void watch(std::unique_lock<std::mutex> &lock) {
        while (!stopping) {
            changed.wait_for(lock, WatchPeriod);
            const auto now = Clock::now();
            for (Link *link : links)
                if (link->waiting && !link->cut && now - link->since > limits.deadline &&
                    link->socket != MHD_INVALID_SOCKET) {
                    link->cut = true;
                    platform::shutdownSocket(static_cast<std::intptr_t>(link->socket));
                }
        }
    }
};

HttpServer::HttpServer(HttpLimits limits, Screen screen, Handler handler)
    : impl_(std::make_unique<Impl>(limits, std::move(screen), std::move(handler))) {}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::serve(const platform::ListeningSocket &listening) {
    Impl &s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping || s.serving) {
            platform::closeSocket(listening.socket);
            return s.serving ? "already serving" : "stopped before it started";
        }
        // From here stop() waits for serve() to end.
        s.serving = true;
    }
    const unsigned perClient = s.limits.maxPerClient ? s.limits.maxPerClient : s.limits.maxConnections;
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (listening.ipv6) flags |= MHD_USE_IPv6;
    s.daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::access, &s, MHD_OPTION_EXTERNAL_LOGGER, &quiet, nullptr,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listening.socket), MHD_OPTION_CONNECTION_LIMIT,
        s.limits.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, perClient, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(s.limits.idleTimeout.count()),
        // The request line and headers live in the connection's memory,
        // with room for reading and for the answer's headers beside them.
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(2 * s.limits.maxHeaderBytes + 16 * 1024),
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_CONNECTION, &Impl::notifyConnection, &s,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, &s, MHD_OPTION_END);
    if (!s.daemon) {
        platform::closeSocket(listening.socket);
        std::lock_guard lock(s.mutex);
        s.serving = false;
        s.changed.notify_all();
        return "the HTTP library could not start";
    }
    std::thread worker([&s] { s.work(); });
    {
        std::unique_lock lock(s.mutex);
        s.watch(lock);
    }
    // Stopping: the worker answers what waits with 503 and resumes every
    // connection it holds, which the library needs before it stops.
    worker.join();
    MHD_stop_daemon(s.daemon); // closes the listening socket too
    s.daemon = nullptr;
    std::lock_guard lock(s.mutex);
    s.serving = false;
    s.changed.notify_all();
    return "";
}

void HttpServer::stop() {
    Impl &s = *impl_;
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    s.refusing = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&s] { return !s.serving; });
}

bool HttpServer::running() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->serving && !impl_->stopping;
}

} // namespace qelhost::explore
