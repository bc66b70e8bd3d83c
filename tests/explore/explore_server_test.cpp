// qelhost explore's server, driven over HTTP on 127.0.0.1 at a port the
// system picks: the panel as the module describes it, edits through its set
// routine, saved blocks, previews and plots, the light rig, and every kind
// of bad request answered in JSON; and, through a client that writes raw
// bytes, the hostile traffic a local program can send: oversized and
// compressed bodies, floods of headers, slow and idle connections. Each
// case's server stops with the case.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "explore/panel_json.h"
#include "explore/rig.h"
#include "explore/server.h"
#include "frame/node_table.h"
#include "panel/panel_service.h"
#include "platform/platform.h"
#include "render/image.h"
#include "render/preview.h"
#include "session/session.h"
#include "support/built_module.h"
#include "support/run_command.h"

namespace qelhost {
namespace {

using nlohmann::json;

// One answer as it came over the wire.
struct RawAnswer {
    // Zero is no HTTP status, so a default-built RawAnswer stands for "no whole answer" and tests
    // can compare status with 0 directly.
    int status = 0;
    // The headers hold the status line too, but not the blank line that ends them; the body holds
    // just the bytes that Content-Length announced.
    std::string headers, body;
};

// A connection that writes whatever bytes it is given, as a hostile client
// would, and reads the answers as they come. Every wait is bounded by a
// generous timeout, only so that a fault cannot hang the test.
class RawConnection {
public:
    // Nothing here throws or asserts: a failed socket or connect only leaves connected_ false. The
    // test on fd_ comes first, so connect is not tried on a descriptor of -1. The port is given in
    // host byte order, and htons turns it round for the wire.
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // Sixty seconds and no microseconds, set for both directions. A recv that waits longer
        // returns -1 with EAGAIN, which receive() does not count as an end, so a server that keeps
        // a connection open for too long makes endedByServer() answer false instead of blocking
        // for ever.
        const timeval wait{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    ~RawConnection() { close(); }
    // A copy would close the same descriptor a second time, so copying is ruled out. Tests that
    // hold many connections keep them in vectors of unique_ptr for this reason.
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool connected() const { return connected_; }
    // Setting fd_ to -1 lets a test close early and the destructor run afterwards. Without it the
    // second close could hit a descriptor number that the system had already given to another
    // connection.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // False once the server stopped taking bytes (it answered and closed).
    bool send(std::string_view bytes) {
        // One send may take only part of the bytes, so the rest is offered again until nothing is
        // left. An empty view returns true without touching the socket.
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the whole test program; with it the call returns -1 and the test
            // goes on.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // A send timeout ends here as well, so false alone does not prove that the server
            // closed. Tests that need to know ask endedByServer() afterwards.
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // The next answer; status 0 when the connection ended (or the wait ran
    // out) before a whole one arrived.
    RawAnswer answer() {
        // The buffer is searched before anything is received, because one recv can bring two
        // answers. With the second already in buffer_, waiting for more bytes first would block
        // until the timeout.
        for (;;) {
            const std::size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                RawAnswer a;
                a.headers = buffer_.substr(0, end);
                // Header names are case-insensitive in HTTP, hence icase. The regex is static so
                // that it is compiled once and not for each turn of the loop.
                static const std::regex length("content-length: *([0-9]+)", std::regex::icase);
                std::smatch m;
                // An answer without a Content-Length counts as having an empty body. Whatever
                // follows its headers stays in buffer_ and would be read as the start of the next
                // answer, so this reader suits only answers that state their length.
                const std::size_t size = std::regex_search(a.headers, m, length) ? std::stoul(m[1]) : 0;
                // The 4 is the length of the blank-line marker itself. For "HTTP/1.1 200 OK",
                // "Content-Length: 2" and the body "{}", the marker is found at 34, so the answer
                // is whole once 34 + 4 + 2 = 40 bytes are there.
                if (buffer_.size() >= end + 4 + size) {
                    // The status is the number after the first space: in "HTTP/1.1 200 OK" the
                    // space is at 8, and atoi reads from 9 and stops at the next space, giving
                    // 200.
                    a.status = std::atoi(a.headers.c_str() + a.headers.find(' ') + 1);
                    a.body = buffer_.substr(end + 4, size);
                    // Only this answer is removed. Bytes of a following one stay for the next
                    // call, which the case that sends a PUT and a GET together depends on.
                    buffer_.erase(0, end + 4 + size);
                    return a;
                }
            }
            // Part of an answer may still be in buffer_ at this point; it is not handed out, and
            // the caller sees status 0.
            if (!receive()) return {};
        }
    }

    // Whether the server ended the connection (what it still sent is read
    // and dropped).
    bool endedByServer() {
        while (receive()) buffer_.clear();
        // receive() has just failed and set ended_ on that last call, so the result tells a real
        // end from a wait that ran out. This call blocks until one or the other, and it may follow
        // an answer() that already met the end.
        return ended_;
    }

    // Whether the server has sent anything, without waiting for it.
    bool anythingArrived() {
        // A timeout of 0 makes poll return at once. A closed connection is readable too, so this
        // also turns true when the server hung up without a word; after close() the descriptor is
        // -1, which poll ignores, and the result is false.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    // Does one recv and appends what came, blocking until there are bytes, an end or a timeout.
    // Both answer() and endedByServer() read through here, so ended_ is set in one place only.
    bool receive() {
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        // 0: closed; ECONNRESET: closed with bytes of ours still unread;
        // EAGAIN: the generous wait ran out.
        ended_ = got == 0 || errno == ECONNRESET || errno == EPIPE;
        // False only means that no bytes came; ended_ holds the reason.
        return false;
    }

    // A value of -1 means there is no socket, either because none could be made or because close()
    // has run.
    int fd_ = -1;
    bool connected_ = false, ended_ = false;
    // Bytes received but not yet given out by answer(). It can hold part of an answer, or one
    // answer and the start of the next.
    std::string buffer_;
};

// A request as a client writes it: the request line and headers, and a
// body with its length.
std::string request(const std::string &head, const std::string &body = {}) {
    // The head comes without a line end, so a caller can add headers by joining them on: "GET /
    // HTTP/1.1\r\nSec-Fetch-Site: cross-site" becomes a request line and a header, followed by
    // Host.
    std::string text = head + "\r\nHost: 127.0.0.1\r\n";
    // An empty body sends no Content-Length at all, which differs from announcing a length of 0.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// A body in chunks of the given size.
std::string chunked(const std::string &body, std::size_t piece) {
    std::string text;
    char size[32];
    // The piece must be greater than 0, or the position would never advance. The last part may be
    // shorter, as substr stops at the end. For example, chunked("{}", 1) gives
    // "1\r\n{\r\n1\r\n}\r\n0\r\n\r\n".
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        // Chunk sizes are written in hexadecimal without a prefix, so a part of 65536 bytes is
        // announced as 10000.
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        text += size + part + "\r\n";
    }
    // The chunk of size 0 and the empty line after it tell the reader that the body is over. They
    // are written for an empty body too, which is then nothing but this ending.
    return text + "0\r\n\r\n";
}

// `count` zero bytes in gzip form: a body small on the wire that a server
// which decodes it holds in full.
std::string gzippedZeros(std::size_t count) {
    // Clearing the structure leaves the allocator fields null, which tells zlib to use its own
    // allocation routines.
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own
    // format; 15 is the largest window. Level 9 packs the zeros as small as it can.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // The same 1 MiB of zeros is fed in again and again, so the unpacked data is never held here
    // in full, only the packed result.
    std::vector<Bytef> zeros(1 << 20, 0), out(1 << 16);
    std::string packed;
    // The rest is counted down before the flush mode is chosen, so the last piece goes in with
    // Z_FINISH. With 200 MiB that is 200 rounds, the first 199 with Z_NO_FLUSH. A count of 0 still
    // makes one round and gives a valid gzip stream of nothing.
    for (std::size_t left = count;;) {
        const std::size_t now = std::min(left, zeros.size());
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(now);
        left -= now;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            // A full output buffer means deflate may have more to give, so it is called again with
            // fresh space until it leaves some of the buffer unused. Stopping sooner would lose
            // packed bytes.
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = deflate(&z, flush);
            packed.append(reinterpret_cast<const char *>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (result == Z_STREAM_END || left == 0) break;
    }
    deflateEnd(&z);
    return packed;
}

// One server on an ephemeral loopback port and a client that talks to it.
class ExploreServer : public BuiltModuleSuite<> {
protected:
    // Sets address, port and render threads itself, whatever the caller passed, so a test chooses
    // only limits and timeouts. A test may call it again to replace the server that SetUp started;
    // the new one is built before the old one goes, which works because each gets a port of its
    // own.
    void startServer(explore::ServerOptions options = {}) {
        options.bind = "127.0.0.1";
        options.port = 0;
        options.renderThreads = 1;
        server = std::make_unique<explore::Server>(*module, options);
        // With port 0 the number is known only once the server is up, so start() has to come
        // before the client asks for port(). A restart needs a new client too, since the old one
        // still points at the old port.
        server->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        client->set_connection_timeout(5);
        client->set_read_timeout(60);
    }
    void SetUp() override { startServer(); }
    void TearDown() override {
        // The client goes first, so it does not outlive the server it talks to. A test that has
        // already reset the server is fine: resetting an empty pointer does nothing.
        client.reset();
        server.reset();
    }

    // Uses EXPECT and a null result in place of ASSERT, because ASSERT can only be used in
    // functions that return nothing. The failure is recorded and the caller carries on with the
    // null value.
    static json body(const httplib::Result &r) {
        EXPECT_TRUE(r) << "no answer";
        if (!r) return nullptr;
        // The false turns off exceptions: text that is not JSON gives a discarded value, so the
        // failure message can show the text.
        json j = json::parse(r->body, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << r->body;
        return j;
    }
    // A missing answer is compared as status 0, so the failure reads like any other wrong status.
    // The body is parsed whatever the status, so a refusal fetched through here must be JSON as
    // well.
    json get(const std::string &path, int status = 200) {
        auto r = client->Get(path);
        EXPECT_EQ(r ? r->status : 0, status) << path << ": " << (r ? r->body : "no answer");
        return body(r);
    }
    json put(const std::string &path, const json &value, int status = 200) {
        auto r = client->Put(path, value.dump(), "application/json");
        EXPECT_EQ(r ? r->status : 0, status) << path << " " << value.dump() << ": " << (r ? r->body : "");
        return body(r);
    }
    // Creating a node must answer 201, not 200. The returned id is what the later paths are built
    // from.
    std::string open(const std::string &node) {
        auto r = client->Post("/api/instances", json{{"node", node}}.dump(), "application/json");
        EXPECT_EQ(r ? r->status : 0, 201) << node;
        return body(r).value("id", "");
    }
    // The value can be a number, a switch, a list or text as typed in the panel. The answer is
    // returned whole, as tests read its control, the full panel after the edit, and the update
    // notices.
    json edit(const std::string &id, const std::string &control, const json &value, int status = 200) {
        return put("/api/instances/" + id + "/controls/" + control, {{"value", value}}, status);
    }
    // For answers that are not JSON: images, saved blocks and page files. Callers mostly compare
    // them inside EXPECT_TRUE, so a mismatch does not print whole images into the log, as
    // EXPECT_EQ would.
    std::string bytes(const std::string &path) {
        auto r = client->Get(path);
        EXPECT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : "no answer");
        return r ? r->body : "";
    }

    // Looks a control up by its id, since labels can repeat within a panel. An unknown id is
    // recorded as a failure and gives an empty object, because ADD_FAILURE does not stop the test.
    static json control(const json &panel, const std::string &id) {
        for (const json &c : panel["controls"])
            if (c["id"] == id) return c;
        ADD_FAILURE() << "no control " << id;
        return json::object();
    }

    // Members are destroyed in reverse order, so with the server declared first the client goes
    // before it even without TearDown.
    std::unique_ptr<explore::Server> server;
    std::unique_ptr<httplib::Client> client;
};

// Both sides are gathered as lists of names per group. The order of nodes inside a group is
// therefore compared, while the order of the groups themselves is not, because a map sorts its
// keys.
TEST_F(ExploreServer, ListsTheModulesNodesWithTheirGroups) {
    const json nodes = get("/api/nodes")["nodes"];
    ASSERT_EQ(nodes.size(), qel::NodeCount);
    std::map<std::string, std::vector<std::string>> byGroup;
    for (const json &n : nodes) byGroup[n["group"]].push_back(n["node"]);
    // Every node of the module's table, in its order, under the last part
    // of its menu group.
    std::map<std::string, std::vector<std::string>> expected;
    for (const qel::NodeRow &row : qel::NodeRows) {
        const std::string group = row.group;
        // Takes what follows the last slash: "A/B/C" gives "C". A group without a slash is kept
        // whole, because npos + 1 wraps round to 0.
        expected[group.substr(group.rfind('/') + 1)].push_back(row.userName);
    }
    EXPECT_EQ(byGroup, expected);
}

TEST_F(ExploreServer, ServesItsOwnPageAndNothingElse) {
    const std::pair<const char *, const char *> files[] = {
        {"/", "text/html"}, {"/explore.js", "text/javascript"}, {"/explore.css", "text/css"},
        {"/nodes.md", "text/markdown"}};
    for (const auto &[path, type] : files) {
        auto r = client->Get(path);
        ASSERT_TRUE(r && r->status == 200) << path;
        // rfind with position 0 can match only at the start, so this is a "begins with" test and a
        // charset after the type does no harm.
        EXPECT_EQ(r->get_header_value("Content-Type").rfind(type, 0), 0u) << path;
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
        EXPECT_FALSE(r->body.empty());
    }
    EXPECT_NE(bytes("/").find("/explore.js"), std::string::npos);
    // The nodes' document as it is in the source, which the controls' lines come from.
    std::ifstream doc(std::string(QEL_SOURCE_DIR) + "/docs/nodes.md", std::ios::binary);
    EXPECT_EQ(bytes("/nodes.md"), std::string(std::istreambuf_iterator<char>(doc), {}));
    // These paths come close to served names: one letter more, an underscore where a route
    // pattern's unescaped dot would match any character, a folder in front, a source file, and
    // ".." in percent form. Each must get the JSON refusal, not a file.
    for (const char *path : {"/index.html", "/explore.jsx", "/explore_js", "/page/explore.js", "/CMakeLists.txt", "/%2e%2e/README.md"})
        EXPECT_EQ(get(path, 404)["error"].get<std::string>().rfind("nothing at GET", 0), 0u) << path;
}

TEST_F(ExploreServer, PanelDescribesControlsInModuleOrder) {
    const std::string id = open("HairHilight");
    const json panel = get("/api/instances/" + id + "/panel")["panel"];
    std::vector<std::string> labels;
    for (const json &c : panel["controls"]) labels.push_back(c["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Color", "Specular", "Glossiness", "Highlights", "NL Offset", "NL Scale",
                                                "Linear", "NV Offset", "NV Scale", "Use NV", "Linear", "LightFilter"}));
    // From here controls are found by id, because "Linear" occurs twice in the list above and a
    // label would not say which is meant.
    const json nlOffset = control(panel, "0x800F");
    EXPECT_EQ(nlOffset["kind"], "float");
    EXPECT_EQ(nlOffset["min"], -1.0);
    EXPECT_EQ(nlOffset["max"], 1.0);
    EXPECT_EQ(nlOffset["step"], 1.0);
    EXPECT_TRUE(nlOffset["hardMin"] && nlOffset["hardMax"]);
    // Position counts controls with the same label from 1, so 2 marks this as the second "Linear"
    // of the panel.
    EXPECT_EQ(control(panel, "0x8015")["position"], 2);
    EXPECT_TRUE(control(panel, "0x8015")["dividerAfter"]);
    EXPECT_EQ(control(panel, "0x8013")["layoutGroup"], 0);
    // The layout is told twice, as a group number on the control and as a list of ids here, and
    // the two must agree: group 0 is the first list, and 0x8013 is alone in it.
    EXPECT_EQ(panel["layouts"], json::array({json::array({"0x8013"})}));
    EXPECT_EQ(control(panel, "0x8011")["enabledBy"], json::array({"0x8013"}));
    // The two Linear switches by the address the command line takes and the
    // group the panel's order puts them in; a label of its own has neither.
    EXPECT_EQ(control(panel, "0x8014")["address"], "Linear#1");
    EXPECT_EQ(control(panel, "0x8014")["group"], "NL");
    EXPECT_EQ(control(panel, "0x8015")["address"], "Linear#2");
    EXPECT_EQ(control(panel, "0x8015")["group"], "NV");
    EXPECT_EQ(control(panel, "0x8010")["address"], "NL Scale");
    EXPECT_TRUE(control(panel, "0x8010")["group"].is_null());
}

// The group of a shared label is the one word the two labels before it
// have in common and it lacks; without one, only the address tells them apart.
TEST(PanelJson, SharedLabelsGetTheirAddressAndGroup) {
    struct Case {
        // The three lists run in parallel, one entry per control; a nullptr among the groups
        // becomes JSON null. In the first case "NL Offset" and "NL Scale" share NL, so the
        // "Linear" after them is in NL; "NV Offset" and "Use NV" share NV, wherever in the label
        // the word stands.
        std::vector<std::string> labels;
        std::vector<json> groups; // per control
        std::vector<std::string> addresses;
    } cases[] = {
        {{"NL Offset", "NL Scale", "Linear", "NV Offset", "Use NV", "Linear"},
         {nullptr, nullptr, "NL", nullptr, nullptr, "NV"},
         {"NL Offset", "NL Scale", "Linear#1", "NV Offset", "Use NV", "Linear#2"}},
        // Nothing in common, two words in common, too few before it.
        {{"Amount", "Size", "Mode", "Red Tint", "Red Tint", "Mode"},
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         {"Amount", "Size", "Mode#1", "Red Tint#1", "Red Tint#2", "Mode#2"}},
        {{"Mode", "Mode"}, {nullptr, nullptr}, {"Mode#1", "Mode#2"}},
    };
    for (const Case &c : cases) {
        PanelView view;
        view.ok = true;
        // Counts how often each label has come up, which gives positions from 1 as a real panel
        // has them: the first "Linear" gets 1, the second 2. A label that occurs once also has
        // position 1, yet its address must come out without "#1".
        std::map<std::string, int> seen;
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            PanelControlView control;
            control.id = 0x8001 + static_cast<std::uint32_t>(i);
            control.label = c.labels[i];
            control.kind = "iBoolean";
            control.position = ++seen[c.labels[i]];
            view.controls.push_back(control);
        }
        // The panel is built by hand and turned into JSON directly, so this test needs neither a
        // server nor a module.
        const json panel = explore::panelJson(view, nullptr);
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            SCOPED_TRACE(c.labels[i] + " #" + std::to_string(i));
            EXPECT_EQ(panel["controls"][i]["group"], c.groups[i]);
            EXPECT_EQ(panel["controls"][i]["address"], c.addresses[i]);
        }
    }
}

// Each edit answers with the whole panel, so the test can see one control's edit change whether
// another is available without asking again.
TEST_F(ExploreServer, AvailabilityFollowsTheControllingControl) {
    const std::string ex = open("Blinn LW Ex");
    EXPECT_FALSE(control(get("/api/instances/" + ex + "/panel")["panel"], "0x800E")["available"]);
    // A choice can be set by its label or by its number. The answer gives both: value 1 and text
    // "Square". Further down the plain number 0 sets it back.
    const json square = edit(ex, "0x800D", "Square");
    EXPECT_EQ(square["control"]["value"], 1);
    EXPECT_EQ(square["control"]["text"], "Square");
    EXPECT_TRUE(control(square["panel"], "0x800E")["available"]);
    EXPECT_FALSE(control(edit(ex, "0x800D", 0)["panel"], "0x800E")["available"]);

    const std::string hair = open("HairHilight");
    const json off = edit(hair, "0x8013", false)["panel"];
    // Only the NV side depends on the switch: of the two controls labelled "Linear", 0x8015
    // becomes unavailable and 0x8014, which belongs to NL, stays available.
    for (const char *id : {"0x8011", "0x8012", "0x8015"}) EXPECT_FALSE(control(off, id)["available"]) << id;
    for (const char *id : {"0x800F", "0x8010", "0x8014"}) EXPECT_TRUE(control(off, id)["available"]) << id;
    EXPECT_TRUE(control(edit(hair, "0x8013", true)["panel"], "0x8011")["available"]);
}

TEST_F(ExploreServer, AnEditAnswersWhatTheGetRoutineThenGives) {
    const std::string id = open("CookTorrance");
    struct Case {
        const char *control;
        // What is sent and what is read back differ where the module converts or limits a value:
        // "60%" comes back as 0.6, and 300 as 200.0.
        json sent, shown;
    };
    const Case cases[] = {
        {"0x8003", 0.35, 0.35},                          // a percentage, 1 = 100%
        {"0x8003", "60%", 0.6},                          // as typed in the panel
        {"0x8003", 1.5, 1.0},                            // held to the hard maximum
        {"0x8005", 2.5, 2.5},                            // Highlights has no limits
        {"0x800B", 300, 200.0},                          // IOR, held to its hard maximum
        {"0x8001", json::array({0.8, 0.2, 0.1}), json::array({0.8, 0.2, 0.1})},
        {"0x8018", "Key*;!Fill", "Key*;!Fill"},
    };
    for (const Case &c : cases) {
        const json answer = edit(id, c.control, c.sent);
        // Checked both in the answer to the edit and, below, by a separate GET, so an answer that
        // merely echoed the request would not pass where a value is limited or converted. JSON
        // numbers compare by value, so it does not matter whether 200 is sent as an integer or a
        // fraction.
        EXPECT_EQ(answer["control"]["value"], c.shown) << c.control << " = " << c.sent.dump();
        // The panel's change notice tells the host of each edit.
        EXPECT_EQ(answer["updates"], json::array({"NodeHandler"})) << c.control;
        EXPECT_EQ(get("/api/instances/" + id + "/controls/" + c.control)["value"], c.shown) << c.control;
    }
}

// All the requests go to one server in turn, so each also shows that the server still works after
// the bad ones before it.
TEST_F(ExploreServer, BadRequestsAreAnsweredInJson) {
    const std::string ex = open("Blinn LW Ex");
    const std::string shadow = open("Shadow");
    const std::string base = "/api/instances/" + ex;
    struct Case {
        const char *what;
        std::string method, path, body;
        int status;
    };
    // Some cases depend on the state of the node: 0x800E is refused because a new node has 0x800D
    // at "Round". The body over the limit is just one byte too long. The value nested 100,000 deep
    // must come to an ordinary 400, where a reader that called itself for each level could run out
    // of stack.
    const Case cases[] = {
        {"unknown instance", "GET", "/api/instances/999/panel", "", 404},
        {"instance not a number", "GET", "/api/instances/x/panel", "", 404},
        {"unknown control", "PUT", base + "/controls/0x9999", R"({"value":1})", 404},
        {"control not an id", "GET", base + "/controls/Type", "", 404},
        {"colour of two numbers", "PUT", base + "/controls/0x8001", R"({"value":[1,2]})", 400},
        {"percentage as a list", "PUT", base + "/controls/0x8003", R"({"value":[1]})", 400},
        {"percentage text", "PUT", base + "/controls/0x8003", R"({"value":"lots"})", 400},
        {"choice out of range", "PUT", base + "/controls/0x800D", R"({"value":7})", 400},
        {"choice label unknown", "PUT", base + "/controls/0x800D", R"({"value":"Oval"})", 400},
        {"choice as a fraction", "PUT", base + "/controls/0x800C", R"({"value":1.5})", 400},
        {"unavailable control", "PUT", base + "/controls/0x800E", R"({"value":0.5})", 400},
        {"text as a number", "PUT", base + "/controls/0x8018", R"({"value":3})", 400},
        {"text too long", "PUT", base + "/controls/0x8018", json{{"value", std::string(5000, 'K')}}.dump(), 400},
        {"information line", "PUT", "/api/instances/" + shadow + "/controls/0x8019", R"({"value":"x"})", 400},
        {"switch as text", "PUT", "/api/instances/" + shadow + "/controls/0x801A", R"({"value":"maybe"})", 400},
        {"switch of 2", "PUT", "/api/instances/" + shadow + "/controls/0x801A", R"({"value":2})", 400},
        {"value nested deep", "PUT", base + "/controls/0x8003",
         R"({"value":)" + std::string(100000, '[') + std::string(100000, ']') + "}", 400},
        {"edit without a value", "PUT", base + "/controls/0x8003", R"({"v":1})", 400},
        {"body not JSON", "PUT", base + "/controls/0x8003", "{value", 400},
        {"unknown node", "POST", "/api/instances", R"({"node":"Marble"})", 404},
        {"create without a node", "POST", "/api/instances", R"(["Lambert"])", 400},
        {"body over the limit", "PUT", base + "/state", std::string(explore::MaxRequestBody + 1, 'x'), 413},
        {"empty saved blocks", "PUT", base + "/state", "", 400},
        {"saved blocks unreadable", "PUT", base + "/state", "Colr {\n  Valu \"x\n", 400},
        {"saved blocks format", "GET", base + "/state?format=xml", "", 400},
        {"preview too large", "GET", base + "/preview.png?size=100000", "", 400},
        {"preview size text", "GET", base + "/preview.png?size=big", "", 400},
        {"plot too small", "GET", base + "/plot.png?width=10", "", 400},
        {"rig light unknown", "PUT", "/api/rig", R"({"lights":[{"name":"Sun"}]})", 400},
        {"rig direction zero", "PUT", "/api/rig", R"({"lights":[{"name":"Key","direction":[0,0,0]}]})", 400},
        {"rig colour negative", "PUT", "/api/rig", R"({"lights":[{"name":"Fill","color":[-1,0,0]}]})", 400},
        {"rig field unknown", "PUT", "/api/rig", R"({"lights":[{"name":"Rim","size":3}]})", 400},
        {"no such path", "GET", "/etc/passwd", "", 404},
        {"no such path above", "GET", "/../../etc/passwd", "", 404},
        {"another command", "POST", "/api/validate", "{}", 404},
    };
    for (const Case &c : cases) {
        // The table uses three methods only: whatever is neither GET nor PUT is sent as a POST.
        // The body of a GET case is not used.
        httplib::Result r = c.method == "GET"    ? client->Get(c.path)
                            : c.method == "PUT"  ? client->Put(c.path, c.body, "application/json")
                                                 : client->Post(c.path, c.body, "application/json");
        // This must be an ASSERT, since the lines below read the answer through r.
        ASSERT_TRUE(r) << c.what << ": no answer";
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        const json answer = json::parse(r->body, nullptr, false);
        EXPECT_TRUE(answer.is_object() && answer.contains("error") && !answer["error"].get<std::string>().empty())
            << c.what << ": " << r->body;
    }
    // None of it changed the node.
    const json panel = get(base + "/panel")["panel"];
    // These two controls were the targets of several refused edits, among them the choice 7, the
    // label "Oval" and the text of 5000 characters, so a value stored before it was checked would
    // show here.
    EXPECT_EQ(control(panel, "0x800D")["text"], "Round");
    EXPECT_EQ(control(panel, "0x8018")["value"], "");
}

TEST_F(ExploreServer, RequestsFromAnotherSiteAreRefused) {
    const std::string id = open("Lambert");
    // The first entry is a page of another site. The second is another site's name that has been
    // made to lead to this machine, in which case the browser still sends that name as Host. The
    // last two begin like a loopback address but are names, so a test of the first characters
    // would not do.
    const httplib::Headers foreign[] = {{{"Origin", "http://example.com"}},
                                        {{"Host", "rebound.example.com:80"}},
                                        {{"Host", "127.0.0.1.example.com"}},
                                        {{"Host", "127.example.com:8765"}}};
    for (const httplib::Headers &headers : foreign) {
        auto r = client->Put("/api/instances/" + id + "/controls/0x8002", headers, R"({"value":0.1})",
                             "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << headers.begin()->first;
    }
    // The value is still 1.0, so none of the edits to 0.1 was carried out before the refusal.
    EXPECT_EQ(get("/api/instances/" + id + "/controls/0x8002")["value"], 1.0);
}

TEST_F(ExploreServer, RequestsFromAnotherSiteCannotActOrDraw) {
    const std::string id = open("Lambert");
    // The real port is part of it, because an origin is scheme, host and port together.
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    // An image tag of another site's page sends no Origin, but says where it
    // comes from; another port of this machine is the same site, not the
    // same origin.
    struct Case {
        const char *header;
        std::string value;
        int status;
    };
    const Case cases[] = {
        {"Sec-Fetch-Site", "cross-site", 403},
        {"Sec-Fetch-Site", "same-site", 403},
        {"Origin", "", 403},
        {"Origin", "null", 403},
        {"Origin", "http://127.0.0.1", 403},
        {"Origin", "http://127.0.0.1:" + std::to_string(server->port() + 1), 403},
        {"Sec-Fetch-Site", "same-origin", 200},
        {"Sec-Fetch-Site", "none", 200},
        {"Origin", "http://" + host, 200},
    };
    for (const Case &c : cases) {
        RawConnection raw(server->port());
        // Written raw so that Host and the header under test go out just as given. The tiny size
        // and single sample keep the accepted renders short.
        raw.send("GET /api/instances/" + id + "/preview.png?size=16&spp=1 HTTP/1.1\r\nHost: " + host + "\r\n" +
                 c.header + ": " + c.value + "\r\n\r\n");
        const RawAnswer a = raw.answer();
        EXPECT_EQ(a.status, c.status) << c.header << ": " << c.value << ": " << a.body.substr(0, 200);
        if (c.status == 403) {
            EXPECT_NE(a.body.find("another site"), std::string::npos) << a.body;
        }
    }
    // The page itself opens from a link anywhere.
    RawConnection raw(server->port());
    // The extra header travels inside the head, and request() adds Host and the blank line after
    // it.
    raw.send(request("GET / HTTP/1.1\r\nSec-Fetch-Site: cross-site"));
    EXPECT_EQ(raw.answer().status, 200);

    // Instance ids are not counted: a page of another site cannot guess one.
    std::set<std::string> ids{id};
    // The same node is opened three more times, so ids that depended on the node's name alone
    // would fall together in the set and leave fewer than four.
    for (int i = 0; i < 3; ++i) ids.insert(open("Lambert"));
    EXPECT_EQ(ids.size(), 4u);
    for (const std::string &made : ids)
        EXPECT_TRUE(std::regex_match(made, std::regex("[0-9a-f]{16}"))) << made;
}

TEST_F(ExploreServer, HostileRequestsGetAClearAnswerWithinBoundedMemory) {
    const std::string id = open("Lambert");
    const std::string bomb = gzippedZeros(200u << 20); // 200 MiB as about 200 KB
    // The packed body must be smaller than the limit on bodies, or the server could refuse it for
    // its size and the cases below would say nothing about how it treats the gzip coding.
    ASSERT_LT(bomb.size(), explore::MaxRequestBody);
    const std::string megabyte(1 << 20, 'x');
    // The size line is hexadecimal: 100000 is 1,048,576, which is just the length of the text
    // after it.
    const std::string chunkOfMegabyte = "100000\r\n" + megabyte + "\r\n";
    const std::string headerLine = "X-Pad: " + std::string(8192, 'a') + "\r\n";
    const std::string rig = "PUT /api/rig HTTP/1.1";
    std::string manyHeaders, oneLongHeader = "X-Long: " + std::string(20 * 1024, 'b') + "\r\n";
    for (int i = 0; i < 150; ++i) manyHeaders += "X-Line-" + std::to_string(i) + ": 1\r\n";
    // A case is sent as head, then `repeated` a number of times, then tail, so a body of 64 MiB
    // needs only one chunk in memory. Where times is 0 the whole request is in the head.
    struct Case {
        const char *what;
        std::string head;         // sent first
        std::string repeated;     // then this, `times` times
        int times;
        std::string tail;         // and last this
        std::vector<int> answers; // statuses, in order
        bool json;                // the refusal is the server's own JSON
    };
    // Starts with the line end of the request line and finishes with that of Host, so a case can
    // add its own headers straight after it. The blank line that ends the headers is left to each
    // case.
    const std::string host = "\r\nHost: 127.0.0.1\r\n";
    const Case cases[] = {
        {"a chunked body of 64 MiB", rig + host + "Transfer-Encoding: chunked\r\n\r\n", chunkOfMegabyte, 64,
         "0\r\n\r\n", {413}, true},
        {"a gzip body, chunked", rig + host + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n",
         chunked(bomb, 65536), 1, "", {415}, true},
        {"a gzip body of honest length", rig + host + "Content-Encoding: gzip\r\nContent-Length: " +
                                             std::to_string(bomb.size()) + "\r\n\r\n",
         bomb, 1, "", {415}, true},
        {"150 header lines", "GET /api/nodes HTTP/1.1" + host + manyHeaders + "\r\n", "", 0, "", {431}, true},
        {"a header of 20 KiB", "GET /api/nodes HTTP/1.1" + host + oneLongHeader + "\r\n", "", 0, "", {431}, true},
        {"a negative length", rig + host + "Content-Length: -5\r\n\r\n{}", "", 0, "", {400}, false},
        {"two lengths", rig + host + "Content-Length: 2\r\nContent-Length: 14\r\n\r\n{}", "", 0, "", {400}, true},
        {"a body both chunked and of a length",
         rig + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("{}", 1), "", 0, "", {400},
         true},
        {"a transfer coding other than chunked", rig + host + "Transfer-Encoding: gzip, chunked\r\n\r\n", "", 0, "",
         {501}, true},
        {"a body of more than the limit, announced", rig + host + "Content-Length: 300000\r\n\r\n", "", 0, "",
         {413}, true},
        // A PUT with neither a length nor chunks has no body: it is answered
        // at once, and the next request on the connection after it.
        {"a PUT without a body, then a GET", rig + host + "\r\n" + request("GET /api/nodes HTTP/1.1"), "", 0, "",
         {400, 200}, true},
        {"a chunked body within the limit", rig + host + "Transfer-Encoding: chunked\r\n\r\n" +
                                                chunked(R"({"reset":true})", 4),
         "", 0, "", {200}, true},
        {"chunked saved blocks", "PUT /api/instances/" + id + "/state HTTP/1.1" + host +
                                     "Transfer-Encoding: chunked\r\n\r\n" + chunked("Colr {\n  Valu 0.5\n}\n", 3),
         "", 0, "", {200}, true},
    };
    // Read after the large strings above are built, so that they do not count. The server runs in
    // this same process, so the peak covers its memory together with the test's.
    const std::uint64_t peakBefore = platform::peakMemoryBytes();
    for (const Case &c : cases) {
        // A new connection for each case, so bytes left from one refused request cannot be read as
        // the start of the next.
        RawConnection raw(server->port());
        ASSERT_TRUE(raw.connected());
        bool whole = raw.send(c.head);
        // Sending stops at the first failure, because the server may refuse and close before it
        // has taken everything. The answer is read in either case; it can already be waiting.
        for (int i = 0; whole && i < c.times; ++i) whole = raw.send(c.repeated);
        if (whole) raw.send(c.tail);
        for (const int status : c.answers) {
            const RawAnswer a = raw.answer();
            EXPECT_EQ(a.status, status) << c.what << ": " << a.headers << "\n" << a.body.substr(0, 300);
            if (c.json && status >= 400) {
                const json answer = json::parse(a.body, nullptr, false);
                EXPECT_TRUE(answer.is_object() && answer.contains("error")) << c.what << ": " << a.body;
            }
        }
    }
    // A flood of header lines (20,000 of 8 KB) is cut off once it outgrows
    // what a request's headers may take: the server answers 431, or resets
    // the connection while the client is still writing.
    {
        RawConnection raw(server->port());
        bool whole = raw.send("GET /api/nodes HTTP/1.1" + host);
        // Each line is 8201 bytes, so all of them would come to about 164 MB. The loop is expected
        // to stop long before that, when a send fails.
        for (int i = 0; whole && i < 20000; ++i) whole = raw.send(headerLine);
        EXPECT_FALSE(whole) << "every header line was taken";
        const RawAnswer a = raw.answer();
        EXPECT_TRUE(a.status == 431 || (a.status == 0 && raw.endedByServer())) << a.status;
    }
    // Nothing was held whole: the bodies and headers above come to more
    // than 600 MB as the old server decoded them.
    const std::uint64_t grown = platform::peakMemoryBytes() - peakBefore;
    // The peak never goes down, so even a single body held whole for a moment would show: the gzip
    // body alone unpacks to 200 MiB, well over the 48 allowed.
    EXPECT_LT(grown, 48u << 20) << "peak resident memory grew by " << (grown >> 20) << " MiB";
    EXPECT_EQ(get("/api/nodes")["nodes"].size(), qel::NodeCount);
}

TEST_F(ExploreServer, SlowAndIdleClientsDoNotHoldUpOthers) {
    // 25 connections that say nothing and 25 that send a header line now
    // and then, never ending their request.
    std::vector<std::unique_ptr<RawConnection>> idle, slow;
    for (int i = 0; i < 25; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server->port()));
        slow.push_back(std::make_unique<RawConnection>(server->port()));
        // The blank line is missing, so the server cannot take this as a complete request.
        slow.back()->send("GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // The mutex guards `done` and is the lock that the condition variable waits with.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread drip([&] {
        std::unique_lock lock(mutex);
        // wait_for returns false when a second has gone by without `done`, which sends one more
        // header line on each slow connection, and true once `done` is set, which ends the loop.
        // Send results are ignored, since the server may cut these connections at any time.
        for (int line = 0; !changed.wait_for(lock, std::chrono::seconds(1), [&] { return done; }); ++line)
            for (auto &c : slow) c->send("X-Drip-" + std::to_string(line) + ": 1\r\n");
    });
    // A page's requests are answered meanwhile (the wait is generous, only
    // so that a fault cannot hang the test).
    httplib::Client page("127.0.0.1", server->port());
    page.set_connection_timeout(20);
    page.set_read_timeout(20);
    for (int i = 0; i < 5; ++i) {
        auto nodes = page.Get("/api/nodes");
        EXPECT_TRUE(nodes && nodes->status == 200) << "request " << i << " was not answered";
        auto file = page.Get("/explore.js");
        EXPECT_TRUE(file && file->status == 200) << "request " << i << " was not answered";
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the change cannot fall between the other thread's look at `done`
        // and its going to sleep.
        done = true;
    }
    changed.notify_all();
    // The thread uses `slow`, the mutex and `done` by reference, so it has to end before they go
    // out of scope.
    drip.join();
}

TEST_F(ExploreServer, ARenderHoldsUpOnlyWhatWaitsForTheModule) {
    const std::string id = open("Lambert");
    std::atomic<bool> rendered{false};
    std::thread render([&] {
        // The thread has a client of its own, with a long read timeout, as this render is meant to
        // take a while.
        httplib::Client other("127.0.0.1", server->port());
        other.set_read_timeout(600);
        // The size and the samples are chosen to make the render long enough for ten short
        // requests to fit inside it. With a smaller image the count below could fall short
        // although nothing was held up.
        auto r = other.Get("/api/instances/" + id + "/preview.png?size=512&spp=8");
        EXPECT_TRUE(r && r->status == 200);
        rendered = true;
    });
    // The page's files and refusals need no module: they are answered
    // while the render (most of a second on one thread) goes on.
    int answeredDuringRender = 0;
    for (int i = 0; i < 10; ++i) {
        RawConnection raw(server->port());
        raw.send(request(i % 2 ? "GET /explore.css HTTP/1.1" : "GET /no/such/page HTTP/1.1"));
        const RawAnswer a = raw.answer();
        EXPECT_EQ(a.status, i % 2 ? 200 : 404);
        // Adds 1 only if the render had not been answered yet when this answer came. The count
        // must reach 10, so even one request that had to wait for the render fails the test.
        answeredDuringRender += !rendered;
    }
    render.join();
    EXPECT_EQ(answeredDuringRender, 10);
}

TEST_F(ExploreServer, AClientHasADeadlineForAWholeRequest) {
    explore::ServerOptions options;
    // The deadline is short and the idle timeout long, so only the deadline can cut a connection
    // off here. The last part of the test turns the two round.
    options.limits.deadline = std::chrono::seconds(1);
    options.limits.idleTimeout = std::chrono::seconds(60);
    startServer(options);
    // A client that keeps the connection busy (a byte every 100 ms, more
    // often than any idle timeout) is cut off all the same, long before it
    // sends the 600 bytes it has.
    struct Case {
        const char *what;
        std::string head;
    };
    // None of these can be completed by the bytes that follow. The header line never gets its end,
    // 600 bytes are fewer than the 1000 announced, and the chunk size 400 is hexadecimal for 1024.
    const Case cases[] = {
        {"headers that never end", "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "},
        {"a body that never ends", "PUT /api/rig HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n"},
        {"a chunked body that never ends",
         "PUT /api/rig HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n"},
    };
    for (const Case &c : cases) {
        RawConnection raw(server->port());
        ASSERT_TRUE(raw.send(c.head)) << c.what;
        int sent = 0;
        // Ends when the server sends something or closes, when a send fails, or after 600 bytes,
        // which at 100 ms each is at least a minute. Only that last end means that the deadline
        // did not work.
        while (sent < 600 && !raw.anythingArrived() && raw.send("a")) {
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_LT(sent, 600) << c.what << ": never cut off";
        // Any refusal the server still sent is read and dropped; what counts is that the
        // connection was then closed.
        EXPECT_TRUE(raw.endedByServer()) << c.what;
    }

    // A connection with no traffic at all is closed after the idle timeout.
    options.limits.deadline = std::chrono::seconds(60);
    options.limits.idleTimeout = std::chrono::seconds(1);
    startServer(options);
    RawConnection silent(server->port());
    // Nothing has been sent, so the recv inside blocks until the server closes. The connection's
    // own wait of 60 seconds is much longer than the idle timeout of 1.
    EXPECT_TRUE(silent.endedByServer());
}

TEST_F(ExploreServer, ConnectionsAreBoundedPerClientAndInAll) {
    explore::ServerOptions options;
    options.limits.maxConnections = 12;
    options.limits.maxPerClient = 4;
    // Long enough that connections held open after their answer are not closed for being idle,
    // which would free places and spoil the counts.
    options.limits.idleTimeout = std::chrono::seconds(60);
    startServer(options);
    // Beyond four from one address, connections are closed at once.
    {
        std::vector<std::unique_ptr<RawConnection>> held;
        // All eight are opened before any request is sent, so the first four take the places for
        // this address. Connecting can succeed even for those turned away, because the system
        // completes a connection before the server accepts it; the refusal shows only as an early
        // end.
        for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<RawConnection>(server->port()));
        for (int i = 0; i < 4; ++i) {
            held[i]->send(request("GET /api/nodes HTTP/1.1"));
            EXPECT_EQ(held[i]->answer().status, 200) << i;
        }
        for (int i = 4; i < 8; ++i) EXPECT_TRUE(held[i]->endedByServer()) << i;
    }
    // Beyond twelve in all, connections wait until one of the twelve ends.
    options.limits.maxPerClient = 0; // loopback: every local program is the one client
    // The limit of twelve is still set in the options. The connections of the block above were
    // closed at its end, so the new server starts with none of them.
    startServer(options);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(std::make_unique<RawConnection>(server->port()));
        // The later connections send their requests as well, so that they are waiting for a place
        // and not for the client.
        held.back()->send(request("GET /api/nodes HTTP/1.1"));
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(held[i]->answer().status, 200) << i;
    // Looked at only after the twelve answers have come, and without waiting. The first twelve
    // stay open after their answers and so still take up their places.
    for (int i = 12; i < 20; ++i) EXPECT_FALSE(held[i]->anythingArrived()) << i;
    for (int i = 0; i < 12; ++i) held[i]->close();
    // The requests sent earlier are answered now without being sent again: they waited along with
    // their connections.
    for (int i = 12; i < 20; ++i) EXPECT_EQ(held[i]->answer().status, 200) << i;
}

TEST_F(ExploreServer, ClosingNodesLeavesNothingBehind) {
    // Every create and delete, from four clients at once, leaves the panel
    // service with as many panels as before: the closed nodes' panels are
    // forgotten, not kept for ever.
    open("Shadow");
    // Counted with one node open, which stays open throughout. The panel service is in this
    // process, so the test can read its list directly.
    const std::size_t panelsBefore = panelHandles().size();
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([this, t] {
            httplib::Client own("127.0.0.1", server->port());
            own.set_read_timeout(60);
            const char *nodes[] = {"Lambert", "Blinn LW Ex", "HairHilight", "Shadow"};
            for (int i = 0; i < 50; ++i) {
                // Adding the thread's number makes each thread start at a different node: thread 1
                // begins with "Blinn LW Ex" and reaches "Lambert" in its fourth round. Together
                // the four make 200 creates and deletes.
                auto made = own.Post("/api/instances", json{{"node", nodes[(t + i) % 4]}}.dump(), "application/json");
                // An ASSERT inside the lambda leaves only the lambda, so the other threads go on
                // and every thread can still be joined.
                ASSERT_TRUE(made && made->status == 201);
                const std::string id = json::parse(made->body)["id"];
                auto closed = own.Delete("/api/instances/" + id);
                ASSERT_TRUE(closed && closed->status == 200);
            }
        });
    for (std::thread &c : clients) c.join();
    get("/api/instances");
    EXPECT_EQ(panelHandles().size(), panelsBefore);
}

TEST_F(ExploreServer, StoppingAnswersWhatWaits) {
    const std::string id = open("Lambert");
    std::vector<std::unique_ptr<RawConnection>> waiting;
    // The sizes differ, so the four requests ask for four different images, and one finished
    // render cannot answer them all.
    for (int size : {256, 272, 288, 304}) {
        waiting.push_back(std::make_unique<RawConnection>(server->port()));
        waiting.back()->send(request("GET /api/instances/" + id + "/preview.png?spp=16&size=" + std::to_string(size) +
                                     " HTTP/1.1"));
    }
    // A page file is answered without the worker, behind the renders sent
    // before it: they are in the worker's queue by now, most likely.
    bytes("/explore.js");
    // Stops the server while renders are still waiting, and returns only when it has been
    // destroyed. The connections live on in `waiting`, so what was sent to them can still be read
    // afterwards.
    server.reset();
    // Each got its image, a 503, or the end of its connection; none hangs.
    for (auto &w : waiting) {
        const RawAnswer a = w->answer();
        EXPECT_TRUE(a.status == 200 || a.status == 503 || (a.status == 0 && w->endedByServer())) << a.status;
    }
}

TEST_F(ExploreServer, SavedBlocksLoadIntoAnotherNode) {
    const std::string from = open("Blinn LW Ex");
    // The order matters: 0x800E can be set only once 0x800D is "Square".
    edit(from, "0x8003", 0.6);
    edit(from, "0x800D", "Square");
    edit(from, "0x800E", 0.3);
    for (const char *format : {"text", "binary"}) {
        const std::string blocks = bytes("/api/instances/" + from + "/state?format=" + std::string(format));
        // A new node for each format, so the binary round cannot pass on settings that the text
        // round left behind.
        const std::string to = open("Blinn LW Ex");
        auto r = client->Put("/api/instances/" + to + "/state", blocks, "application/octet-stream");
        ASSERT_TRUE(r && r->status == 200) << format << ": " << (r ? r->body : "");
        const json panel = body(r)["panel"];
        EXPECT_EQ(control(panel, "0x8003")["text"], "60%") << format;
        EXPECT_EQ(control(panel, "0x800D")["text"], "Square") << format;
        EXPECT_TRUE(control(panel, "0x800E")["available"]) << format;
        // Saving again must give the same bytes that were loaded, which also covers the settings
        // not checked one by one above.
        EXPECT_TRUE(bytes("/api/instances/" + to + "/state?format=" + std::string(format)) == blocks) << format;
    }
    // A filter that is not UTF-8 still reads back, its stray byte replaced.
    const std::string odd = open("Blinn LW Ex");
    // The byte 0xFF never occurs in UTF-8, and a JSON answer has to be valid UTF-8. The value read
    // back therefore ends in EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    auto loaded = client->Put("/api/instances/" + odd + "/state", "Filt \"K\xff\"\n", "text/plain");
    ASSERT_TRUE(loaded && loaded->status == 200) << (loaded ? loaded->body : "");
    EXPECT_EQ(get("/api/instances/" + odd + "/controls/0x8018")["value"], "K\xEF\xBF\xBD");

    // Blocks the node refuses leave it as it was.
    const std::string before = bytes("/api/instances/" + from + "/state");
    // Here Valu holds a word where the other blocks in these tests give it a number. The saved
    // state is compared before and after, so a load that changed some settings and then failed
    // would be noticed.
    auto r = client->Put("/api/instances/" + from + "/state", "Glos {\n  Valu \"soft\"\n}\n", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_TRUE(bytes("/api/instances/" + from + "/state") == before);
}

TEST_F(ExploreServer, PreviewAndPlotFollowTheSettings) {
    const std::string id = open("Phong STD");
    // Kept as the server gave it, so that the later edit restores exactly the same number and the
    // images can be compared byte for byte.
    const json glossiness = get("/api/instances/" + id + "/controls/0x8003")["value"];
    const std::string preview = bytes("/api/instances/" + id + "/preview.png");
    const std::string plot = bytes("/api/instances/" + id + "/plot.png");
    // A PNG file starts with the byte 0x89 and then the letters "PNG", hence the offset of 1.
    ASSERT_EQ(preview.substr(1, 3), "PNG");
    ASSERT_EQ(plot.substr(1, 3), "PNG");
    // The same settings must give the same bytes twice. The comparisons below rest on this,
    // because otherwise a changed image would not prove that the edit caused it.
    EXPECT_TRUE(bytes("/api/instances/" + id + "/preview.png") == preview);
    edit(id, "0x8003", 0.7);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/preview.png") != preview);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/plot.png") != plot);
    // Back where it was, the images are as they were.
    edit(id, "0x8003", glossiness);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/preview.png") == preview);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/plot.png") == plot);
}

// The server keeps each node's traced preview and re-shades only the ball
// after an edit: each image it serves is still the preview rendered whole
// for the same settings, through edits, a rig change and a size change.
TEST_F(ExploreServer, KeptPreviewIsTheWholeRender) {
    const std::string id = open("Lambert");
    // A second node outside the server, given the same edits in step. It goes by labels where the
    // server goes by ids, so "Diffuse" here is 0x8002 there.
    NodeSession same(*module, "Lambert", SessionOptions{});
    render::PreviewSettings settings;
    settings.size = 48;
    settings.samplesPerPixel = 2;
    // Both lambdas take the settings by reference, so one change to the size or the lights reaches
    // the request and the direct render alike. The samples are fixed at 2 in the path and must
    // match samplesPerPixel.
    const auto served = [&] {
        return bytes("/api/instances/" + id + "/preview.png?size=" + std::to_string(settings.size) + "&spp=2");
    };
    const auto whole = [&] { return render::encodePng(render::renderPreview(same, settings)); };
    EXPECT_TRUE(served() == whole()) << "first";
    edit(id, "0x8002", "40%");
    same.edit({"Diffuse", "40%"});
    EXPECT_TRUE(served() == whole()) << "after an edit";
    const json dimmer = {{"lights", {{{"name", "Key"}, {"intensity", 0.3}}}}};
    put("/api/rig", dimmer);
    std::string why;
    // The JSON that was sent to the server is applied to the local lights as well, so both renders
    // use the same rig.
    ASSERT_TRUE(explore::editRig(settings.lights, dimmer, why)) << why;
    EXPECT_TRUE(served() == whole()) << "after a rig change";
    edit(id, "0x8001", "0.2,0.9,0.4");
    same.edit({"Color", "0.2,0.9,0.4"});
    EXPECT_TRUE(served() == whole()) << "after a colour";
    settings.size = 40;
    EXPECT_TRUE(served() == whole()) << "after a size change";
}

TEST_F(ExploreServer, PreviewShowsTheNewestEdit) {
    const std::string id = open("Blinn LW");
    // Edits and previews cross each other from two threads.
    std::atomic<bool> editing{true};
    std::thread previews([&] {
        httplib::Client other("127.0.0.1", server->port());
        // At most 50 previews, fewer if the edits finish first, so the thread comes to an end
        // either way.
        for (int i = 0; i < 50 && editing; ++i) {
            auto r = other.Get("/api/instances/" + id + "/preview.png?size=64");
            EXPECT_TRUE(r && r->status == 200);
        }
    });
    // Runs from 0 to 1 in steps of 0.05. The last value is 20 / 20.0, exactly 1.0, which is what
    // the fresh node below is given.
    for (int i = 0; i <= 20; ++i) edit(id, "0x8003", i / 20.0);
    editing = false;
    previews.join();
    const std::string last = bytes("/api/instances/" + id + "/preview.png?size=64");
    const std::string fresh = open("Blinn LW");
    edit(fresh, "0x8003", 1.0);
    // The fresh node had only the final value and no crossing requests. Equal images mean that no
    // picture of an earlier edit was kept in place of the newest.
    EXPECT_TRUE(last == bytes("/api/instances/" + fresh + "/preview.png?size=64"));
}

TEST_F(ExploreServer, ShadowInformationLineFollowsFilterAndRig) {
    const std::string id = open("Shadow");
    const std::string info = "/api/instances/" + id + "/controls/0x8019";
    edit(id, "0x8018", "K*;!Rim");
    // The filter "K*;!Rim" has two parts, parted by a semicolon, and so counts as 2 at once, while
    // the light count stays 0 until a preview has been rendered.
    EXPECT_EQ(get(info)["text"], "Flt:2 / Lgt:0"); // the light list is built at the next init
    bytes("/api/instances/" + id + "/preview.png?size=32");
    EXPECT_EQ(get(info)["text"], "Flt:2 / Lgt:1");

    edit(id, "0x8018", "");
    bytes("/api/instances/" + id + "/preview.png?size=32");
    // With an empty filter the count covers the three lights of the rig. Switching Key off below
    // takes it down to 2, again only after another preview.
    EXPECT_EQ(get(info)["text"], "Flt:0 / Lgt:3");
    const json rig = put("/api/rig", {{"lights", {{{"name", "Key"}, {"active", false}}}}});
    EXPECT_FALSE(rig["lights"][0]["active"]);
    bytes("/api/instances/" + id + "/preview.png?size=32");
    EXPECT_EQ(get(info)["text"], "Flt:0 / Lgt:2");
}

TEST_F(ExploreServer, RigEditsChangeThePreview) {
    const std::string id = open("Lambert");
    const std::string before = bytes("/api/instances/" + id + "/preview.png?size=64");
    const json rig = put("/api/rig", {{"lights", {{{"name", "Key"}, {"color", {1, 0, 0}}, {"direction", {0, -2, 0}}}}}});
    EXPECT_EQ(rig["lights"][0]["color"], json::array({1.0, 0.0, 0.0}));
    // The direction was sent with length 2 and comes back with length 1: (0, -2, 0) becomes (0,
    // -1, 0).
    EXPECT_EQ(rig["lights"][0]["direction"], json::array({0.0, -1.0, 0.0}));
    const std::string red = bytes("/api/instances/" + id + "/preview.png?size=64");
    EXPECT_TRUE(red != before);
    put("/api/rig", {{"reset", true}});
    // The image must match the first one byte for byte, so the reset has to restore both the
    // colour and the direction of the light.
    EXPECT_TRUE(bytes("/api/instances/" + id + "/preview.png?size=64") == before);
}

TEST_F(ExploreServer, ClosedNodesAreGone) {
    const std::string id = open("OrenNayar");
    EXPECT_EQ(get("/api/instances")["instances"].size(), 1u);
    auto r = client->Delete("/api/instances/" + id);
    ASSERT_TRUE(r && r->status == 200);
    get("/api/instances/" + id + "/panel", 404);
    EXPECT_TRUE(get("/api/instances")["instances"].empty());
}

TEST_F(ExploreServer, HoldsABoundedNumberOfNodes) {
    explore::ServerOptions options;
    options.maxInstances = 2;
    startServer(options);
    const std::string a = open("Lambert");
    open("Shadow");
    // Posted directly because open() expects 201, and here the third node has to be refused.
    auto r = client->Post("/api/instances", R"({"node":"Blinn D"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(body(r).contains("error"));
    client->Delete("/api/instances/" + a);
    // open() itself checks for 201, so this line shows that the delete made room for another node.
    open("Blinn D");
}

TEST_F(ExploreServer, LetsIdleNodesGo) {
    explore::ServerOptions options;
    // With a limit of zero a node has been idle too long by the time of the next request, so the
    // test need not wait.
    options.idleLimit = std::chrono::seconds(0);
    startServer(options);
    const std::string id = open("Lambert");
    const json answer = get("/api/instances/" + id + "/panel", 404);
    // The status is 404 as for an unknown id, but the message must say that the node was let go,
    // so a user can tell the two apart.
    EXPECT_NE(answer["error"].get<std::string>().find("let go"), std::string::npos);
}

TEST_F(ExploreServer, APortInUseIsNeverShared) {
    explore::ServerOptions options;
    // The fixture's server still holds this port, which makes it certain to be in use.
    options.port = server->port();
    options.searchPorts = false;
    explore::Server exact(*module, options);
    EXPECT_THROW(exact.bind(), explore::ServerError);
    options.searchPorts = true;
    explore::Server next(*module, options);
    // bind() returns the port it obtained. With searching allowed it must settle on a different
    // one instead of failing as above.
    EXPECT_NE(next.bind(), server->port());
}

TEST(ExploreCommand, RefusesWhatItCannotServe) {
    struct Case {
        const char *args, *says;
    };
    // The cases that are not about the port ask for port 0, so a busy port cannot be what makes
    // them fail.
    const Case cases[] = {
        {"--port 70000", "--port must be 0 (any free port) to 65535"},
        {"--port 0 --threads -1", "--threads must be 0 (every core) to 4096"},
        {"--port 0 Marble", "no node 'Marble' in the module"},
    };
    for (const Case &c : cases) {
        const qeltest::CommandRun run = qeltest::qelhost(std::string("explore ") + c.args + qeltest::Module);
        EXPECT_EQ(run.code, 2) << c.args << ": " << run.out;
        EXPECT_NE(run.out.find(std::string("qelhost explore: ") + c.says), std::string::npos) << run.out;
    }
}

// --- the page's panel and `qelhost panel` -----------------------------------

// One control as `qelhost panel` prints it.
struct PrintedControl {
    std::string id, label, kind, text;
    // Left empty when the line prints no such attribute, which matches a null in the JSON.
    std::optional<double> min, max, step;
    // The starting values are what a line without attributes means: available, and with no hard
    // limits.
    bool hardMin = false, hardMax = false, layout = false, available = true, dividerAfter = false;
    std::string choices; // "X|Y|Z"
    std::optional<long long> setting;
};

// A limit as printed: "100%" is 1, "200" is 200.
double printedNumber(const std::string &text) {
    // The text must not be empty, as back() looks at its last character. "100%" has the sign cut
    // off and gives 100 / 100 = 1.
    return text.back() == '%' ? std::stod(text.substr(0, text.size() - 1)) / 100.0 : std::stod(text);
}

// Reads lines of the form: id "label" (kind) = text, then attributes. From 0x8001 "A B" (k) = 60%
// min 0%  max 100% hard it takes the label A B, the kind k, the text 60%, a minimum of 0 and a
// hard maximum of 1.
std::vector<PrintedControl> readPrintedPanel(const std::string &printed) {
    std::vector<PrintedControl> controls;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "----") {
            EXPECT_FALSE(controls.empty()) << "a divider before any control";
            // A divider has a line of its own and is noted on the control before it, as the JSON
            // does with dividerAfter.
            if (!controls.empty()) controls.back().dividerAfter = true;
            continue;
        }
        PrintedControl c;
        const std::size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
        // The bracket is looked for after the closing quote, so brackets inside a label are not
        // taken for the kind.
        const std::size_t p1 = line.find('(', q2), p2 = line.find(") = ", p1);
        if (q1 == std::string::npos || q2 == std::string::npos || p1 == std::string::npos || p2 == std::string::npos) {
            ADD_FAILURE() << "unreadable panel line: " << line;
            continue;
        }
        // One character less than the position of the quote, to leave out the space between id and
        // label.
        c.id = line.substr(0, q1 - 1);
        c.label = line.substr(q1 + 1, q2 - q1 - 1);
        c.kind = line.substr(p1 + 1, p2 - p1 - 1);
        // The value, then attributes, each after two spaces.
        std::vector<std::string> parts;
        std::string rest = line.substr(p2 + 4);
        // Only two spaces in a row separate the parts, so a text with single spaces, such as
        // "Flt:2 / Lgt:0", stays whole. What is left after the last separator is added below the
        // loop.
        for (std::size_t at; (at = rest.find("  ")) != std::string::npos; rest = rest.substr(at + 2))
            parts.push_back(rest.substr(0, at));
        parts.push_back(rest);
        c.text = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) {
            std::istringstream words(parts[i]);
            std::string name, value, hard;
            // Words that are not there leave their strings empty, so "hard" counts only as a third
            // word. A choice list is read as one word and so must contain no spaces. An attribute
            // not known here is a failure, so a new one in the printed panel has to be added to
            // this list.
            words >> name >> value >> hard;
            if (name == "min") c.min = printedNumber(value), c.hardMin = hard == "hard";
            else if (name == "max") c.max = printedNumber(value), c.hardMax = hard == "hard";
            else if (name == "step") c.step = std::stod(value);
            else if (name == "choices") c.choices = value;
            else if (name == "tracking") c.setting = value == "on" ? 1 : 0;
            else if (name == "left-aligned") c.layout = true;
            else if (name == "unavailable") c.available = false;
            else ADD_FAILURE() << "unknown attribute '" << parts[i] << "' in: " << line;
        }
        controls.push_back(c);
    }
    return controls;
}

std::optional<double> jsonNumber(const json &value) {
    // A control without a limit has null in the JSON and an empty optional in the printed form,
    // and the two then compare equal.
    return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
}

struct AgreementCase {
    const char *node;
    // Applied in the order given, which matters where one edit makes the next control available.
    std::vector<std::pair<const char *, const char *>> edits; // control id, value as typed
};

// Joins the server fixture with a test parameter, so each case gets a server of its own and a node
// that no other case has edited.
class ExplorePanelAgreement : public ExploreServer, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(ExplorePanelAgreement, PageAndPanelCommandShowTheSameControls) {
    const AgreementCase &c = GetParam();
    const std::string id = open(c.node);
    std::string sets;
    for (const auto &[control, value] : c.edits) {
        edit(id, control, value);
        // The single quotes keep the shell from acting on characters such as * and ; in a filter:
        // the result is --set '0x8018=K*;!Rim'. A value must therefore not contain a single quote
        // itself.
        sets += std::string(" --set '") + control + "=" + value + "'";
    }
    const qeltest::CommandRun run = qeltest::qelhost("panel '" + std::string(c.node) + "'" + sets + qeltest::Module);
    ASSERT_EQ(run.code, 0) << run.out;
    const std::vector<PrintedControl> printed = readPrintedPanel(run.out);
    const json shown = get("/api/instances/" + id + "/panel")["panel"]["controls"];
    // An ASSERT, because the loop below uses one index for both lists.
    ASSERT_EQ(shown.size(), printed.size()) << run.out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const PrintedControl &p = printed[i];
        const json &s = shown[i];
        SCOPED_TRACE(std::string(c.node) + " " + p.id + " \"" + p.label + "\"");
        EXPECT_EQ(s["id"], p.id);
        EXPECT_EQ(s["label"], p.label);
        EXPECT_EQ(s["kind"], p.kind);
        EXPECT_EQ(s["text"], p.text);
        // The limits are compared as numbers, because the command prints them as percentages and
        // the JSON holds fractions. Reading a key of a const json does not add it when absent, so
        // each control must carry the keys used here, with null for what it lacks.
        EXPECT_EQ(jsonNumber(s["min"]), p.min);
        EXPECT_EQ(jsonNumber(s["max"]), p.max);
        EXPECT_EQ(jsonNumber(s["step"]), p.step);
        EXPECT_EQ(s["hardMin"], p.hardMin);
        EXPECT_EQ(s["hardMax"], p.hardMax);
        std::string choices;
        // Joined with a bar, as the command prints the list, so one comparison covers the labels
        // and their order. A control without choices gives an empty text on both sides.
        for (const json &label : s["choices"]) choices += (choices.empty() ? "" : "|") + label.get<std::string>();
        EXPECT_EQ(choices, p.choices);
        EXPECT_EQ(s["setting"].is_null() ? std::nullopt : std::optional<long long>(s["setting"].get<long long>()),
                  p.setting);
        // The printed panel says only that a control is left-aligned, not with which others, so
        // only the presence of a group can be compared.
        EXPECT_EQ(!s["layoutGroup"].is_null(), p.layout);
        EXPECT_EQ(s["available"], p.available);
        EXPECT_EQ(s["dividerAfter"], p.dividerAfter);
    }
}

// Several nodes are given an edit, so the two views are compared on changed values too. "Blinn LW
// Ex" and "HairHilight" come both untouched and edited, as their edits change which controls are
// available.
INSTANTIATE_TEST_SUITE_P(
    EveryNode, ExplorePanelAgreement,
    ::testing::Values(AgreementCase{"Lambert", {}}, AgreementCase{"OrenNayar", {{"0x8005", "80%"}}},
                      AgreementCase{"Blinn D", {{"0x8009", "180"}}}, AgreementCase{"Shadow", {{"0x8018", "K*;!Rim"}}},
                      AgreementCase{"Blinn LW", {}}, AgreementCase{"Phong STD", {{"0x8003", "50%"}}},
                      AgreementCase{"CookTorrance", {{"0x800B", "1.5"}}}, AgreementCase{"Blinn LW Ex", {}},
                      AgreementCase{"Blinn LW Ex", {{"0x800D", "Square"}, {"0x800E", "0.2"}}},
                      AgreementCase{"HairHilight", {}}, AgreementCase{"HairHilight", {{"0x8013", "off"}}}));

} // namespace
} // namespace qelhost
