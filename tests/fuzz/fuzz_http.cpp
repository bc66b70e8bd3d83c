// The explorer's request handling from raw bytes: each input is written, as
// a client would write it, to one qelhost explore server over a loopback
// connection, which is then half closed. The server must answer or close
// within seconds, and what it sends must be HTTP answers; every answer of
// its own in JSON must parse, and a refusal must say what is wrong. A
// failure inside the server (500) is a finding too.
//
// "{ID}" in an input stands for an open node's instance id (ids are random,
// so a fuzzed one never names a node). Requests that would render
// (preview.png, plot.png) are left out: a large one takes longer than the
// fuzzer allows an input, and renders are fuzz_render's.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "explore/server.h"
#include "fuzz_support.h"

namespace {

// How long the server may take to answer an input or close the connection.
constexpr int AnswerWaitMs = 8000;

struct Fixture {
    std::unique_ptr<qelhost::explore::Server> server;
    std::string id; // the open node "{ID}" stands for
    int inputs = 0;

    Fixture() {
        qelhost::explore::ServerOptions options;
        options.port = 0;
        options.renderThreads = 1;
        // Short enough that an input left unfinished ends soon.
        options.limits.deadline = std::chrono::seconds(1);
        options.limits.idleTimeout = std::chrono::seconds(1);
        server = std::make_unique<qelhost::explore::Server>(qelfuzz::module(), options);
        server->start();
        reopen();
    }

    void reopen() {
        try {
            id = server->open("Blinn LW Ex");
        } catch (const std::exception &) {
            // As many nodes are open as the server holds: "{ID}" names the
            // last one until some are closed.
        }
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// The text as the server matches paths, in lower case.
std::string percentDecoded(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::tolower(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        }
    }
    return out;
}

// Writes the bytes to the server and reads until it closes; false when it
// neither answered in full nor closed within the wait.
bool exchange(int port, const std::string &bytes, std::string &answer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (!connected && fd >= 0 && errno == EINTR) {
        // The connection goes on being made; it is there once writable.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        while (::poll(&p, 1, AnswerWaitMs) < 0 && errno == EINTR) {
        }
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (!connected) qelfuzz::fault(std::string("cannot connect to the server: ") + std::strerror(errno));
    // What the server takes before answering; it may stop reading early.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        at += static_cast<std::size_t>(sent);
    }
    // The end of the input a moment after it: the server reads what came
    // before it sees the end, and closes at once a request left unfinished
    // instead of waiting out its idle timeout.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerWaitMs);
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // libFuzzer's timer signal interrupts waits now and then: an
        // interrupted wait is no answer yet.
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) ended = true;
        else answer.append(chunk, static_cast<std::size_t>(got));
    }
    // Closed with a reset: neither end keeps the connection in TIME_WAIT,
    // which at hundreds of inputs a second would use up the local ports.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return ended;
}

// Checks what the server sent: answers one after another, each with a
// status line, headers and a body of the length it gives.
void checkAnswers(const std::string &input, const std::string &sent) {
    std::size_t at = 0;
    while (at < sent.size()) {
        const std::string_view rest(sent.data() + at, sent.size() - at);
        if (rest.substr(0, 9) != "HTTP/1.1 " || rest.size() < 12)
            qelfuzz::fault("the server sent something that is not an HTTP answer", rest);
        const int status = std::atoi(std::string(rest.substr(9, 3)).c_str());
        const std::size_t end = rest.find("\r\n\r\n");
        if (status < 100 || status > 599 || end == std::string_view::npos)
            qelfuzz::fault("an answer without a status or an end to its headers", rest);
        if (status < 200) { // 100 Continue: the answer follows
            at += end + 4;
            continue;
        }
        // The answer to a HEAD has a length but no body: where the next
        // answer begins cannot be told.
        if (input.find("HEAD") != std::string::npos) return;
        std::string headers(rest.substr(0, end));
        for (char &c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t lengthAt = headers.find("\r\ncontent-length: ");
        const std::size_t length = lengthAt == std::string::npos ? 0 : std::strtoul(headers.c_str() + lengthAt + 18, nullptr, 10);
        if (end + 4 + length > rest.size()) qelfuzz::fault("an answer shorter than its Content-Length", rest);
        const std::string body(rest.substr(end + 4, length));
        if (headers.find("\r\ncontent-type: application/json") == std::string::npos) {
            // The library's own refusals of what it cannot parse (HTML, and
            // the connection closed after them) end the exchange.
            if (headers.find("\r\ncontent-type:") == std::string::npos) return;
        } else {
            const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
            if (j.is_discarded()) qelfuzz::fault("an answer in JSON does not parse", body);
            if (status >= 400 && !(j.is_object() && j.contains("error") && j["error"].is_string() &&
                                   !j["error"].get<std::string>().empty()))
                qelfuzz::fault("a refusal without a message", body);
        }
        if (status == 500) qelfuzz::fault("a failure inside the server for: " + input.substr(0, 500), body);
        at += end + 4 + length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fixture &f = fixture();
    std::string input(qelfuzz::bytesOf(data, size));
    const std::string decoded = percentDecoded(input);
    if (decoded.find("png") != std::string::npos) return -1;
    for (std::size_t at; (at = input.find("{ID}")) != std::string::npos;) input.replace(at, 4, f.id);

    std::string sent;
    if (!exchange(f.server->port(), input, sent)) {
        std::string probe;
        const bool answered = exchange(f.server->port(), "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", probe);
        qelfuzz::fault("the server neither answered nor closed within " + std::to_string(AnswerWaitMs) + " ms (got " +
                           std::to_string(sent.size()) + " bytes; a request after it: " +
                           (answered ? probe.substr(0, 15) : std::string("no answer either")) + ")",
                       input);
    }
    checkAnswers(input, sent);

    // Closed nodes are opened again, and now and then the nodes the inputs
    // made are closed, so that "{ID}" keeps naming one. Often enough that a
    // clean-up closes a few nodes, never enough to take an input's time.
    if (decoded.find("delete") != std::string::npos) f.reopen();
    if (++f.inputs % 25 == 0) {
        std::string listing;
        exchange(f.server->port(), "GET /api/instances HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", listing);
        const std::size_t body = listing.find("\r\n\r\n");
        const nlohmann::json open = nlohmann::json::parse(body == std::string::npos ? "" : listing.substr(body + 4),
                                                          nullptr, false);
        if (open.is_object() && open["instances"].is_array())
            for (const nlohmann::json &i : open["instances"])
                if (i.value("id", "") != f.id) {
                    std::string closed;
                    exchange(f.server->port(),
                             "DELETE /api/instances/" + i.value("id", "") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", closed);
                }
        f.reopen();
    }
    return 0;
}
