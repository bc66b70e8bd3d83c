// qelhost explore's server, driven over HTTP on 127.0.0.1 at a port the
// system picks: the panel as the module describes it, edits through its set
// routine, saved blocks, previews and plots, the light rig, and every kind
// of bad request answered in JSON. Each case's server stops with the case.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "explore/server.h"
#include "support/built_module.h"
#include "support/run_command.h"

namespace qelhost {
namespace {

using nlohmann::json;

// One server on an ephemeral loopback port and a client that talks to it.
class ExploreServer : public BuiltModuleSuite<> {
protected:
    void startServer(explore::ServerOptions options = {}) {
        options.bind = "127.0.0.1";
        options.port = 0;
        options.renderThreads = 1;
        server = std::make_unique<explore::Server>(*module, options);
        server->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        client->set_connection_timeout(5);
        client->set_read_timeout(60);
    }
    void SetUp() override { startServer(); }
    void TearDown() override {
        client.reset();
        server.reset();
    }

    static json body(const httplib::Result &r) {
        EXPECT_TRUE(r) << "no answer";
        if (!r) return nullptr;
        json j = json::parse(r->body, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << r->body;
        return j;
    }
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
    std::string open(const std::string &node) {
        auto r = client->Post("/api/instances", json{{"node", node}}.dump(), "application/json");
        EXPECT_EQ(r ? r->status : 0, 201) << node;
        return body(r).value("id", "");
    }
    json edit(const std::string &id, const std::string &control, const json &value, int status = 200) {
        return put("/api/instances/" + id + "/controls/" + control, {{"value", value}}, status);
    }
    std::string bytes(const std::string &path) {
        auto r = client->Get(path);
        EXPECT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : "no answer");
        return r ? r->body : "";
    }

    static json control(const json &panel, const std::string &id) {
        for (const json &c : panel["controls"])
            if (c["id"] == id) return c;
        ADD_FAILURE() << "no control " << id;
        return json::object();
    }

    std::unique_ptr<explore::Server> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(ExploreServer, ListsTheModulesNodesWithTheirGroups) {
    const json nodes = get("/api/nodes")["nodes"];
    ASSERT_EQ(nodes.size(), 9u);
    std::map<std::string, std::vector<std::string>> byGroup;
    for (const json &n : nodes) byGroup[n["group"]].push_back(n["node"]);
    EXPECT_EQ(byGroup["Specular"],
              (std::vector<std::string>{"Blinn LW", "Phong STD", "CookTorrance", "Blinn LW Ex", "HairHilight"}));
    EXPECT_EQ(byGroup["Diffuse"], (std::vector<std::string>{"Lambert", "OrenNayar", "Blinn D", "Shadow"}));
}

TEST_F(ExploreServer, ServesItsOwnPageAndNothingElse) {
    const std::pair<const char *, const char *> files[] = {
        {"/", "text/html"}, {"/explore.js", "text/javascript"}, {"/explore.css", "text/css"}};
    for (const auto &[path, type] : files) {
        auto r = client->Get(path);
        ASSERT_TRUE(r && r->status == 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Type").rfind(type, 0), 0u) << path;
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
        EXPECT_FALSE(r->body.empty());
    }
    EXPECT_NE(bytes("/").find("/explore.js"), std::string::npos);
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
    const json nlOffset = control(panel, "0x800F");
    EXPECT_EQ(nlOffset["kind"], "float");
    EXPECT_EQ(nlOffset["min"], -1.0);
    EXPECT_EQ(nlOffset["max"], 1.0);
    EXPECT_EQ(nlOffset["step"], 1.0);
    EXPECT_TRUE(nlOffset["hardMin"] && nlOffset["hardMax"]);
    EXPECT_EQ(control(panel, "0x8015")["position"], 2);
    EXPECT_TRUE(control(panel, "0x8015")["dividerAfter"]);
    EXPECT_EQ(control(panel, "0x8013")["layoutGroup"], 0);
    EXPECT_EQ(panel["layouts"], json::array({json::array({"0x8013"})}));
    EXPECT_EQ(control(panel, "0x8011")["enabledBy"], json::array({"0x8013"}));
}

TEST_F(ExploreServer, AvailabilityFollowsTheControllingControl) {
    const std::string ex = open("Blinn LW Ex");
    EXPECT_FALSE(control(get("/api/instances/" + ex + "/panel")["panel"], "0x800E")["available"]);
    const json square = edit(ex, "0x800D", "Square");
    EXPECT_EQ(square["control"]["value"], 1);
    EXPECT_EQ(square["control"]["text"], "Square");
    EXPECT_TRUE(control(square["panel"], "0x800E")["available"]);
    EXPECT_FALSE(control(edit(ex, "0x800D", 0)["panel"], "0x800E")["available"]);

    const std::string hair = open("HairHilight");
    const json off = edit(hair, "0x8013", false)["panel"];
    for (const char *id : {"0x8011", "0x8012", "0x8015"}) EXPECT_FALSE(control(off, id)["available"]) << id;
    for (const char *id : {"0x800F", "0x8010", "0x8014"}) EXPECT_TRUE(control(off, id)["available"]) << id;
    EXPECT_TRUE(control(edit(hair, "0x8013", true)["panel"], "0x8011")["available"]);
}

TEST_F(ExploreServer, AnEditAnswersWhatTheGetRoutineThenGives) {
    const std::string id = open("CookTorrance");
    struct Case {
        const char *control;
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
        EXPECT_EQ(answer["control"]["value"], c.shown) << c.control << " = " << c.sent.dump();
        // The panel's change notice tells the host of each edit.
        EXPECT_EQ(answer["updates"], json::array({"NodeHandler"})) << c.control;
        EXPECT_EQ(get("/api/instances/" + id + "/controls/" + c.control)["value"], c.shown) << c.control;
    }
}

TEST_F(ExploreServer, BadRequestsAreAnsweredInJson) {
    const std::string ex = open("Blinn LW Ex");
    const std::string shadow = open("Shadow");
    const std::string base = "/api/instances/" + ex;
    struct Case {
        const char *what;
        std::string method, path, body;
        int status;
    };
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
        httplib::Result r = c.method == "GET"    ? client->Get(c.path)
                            : c.method == "PUT"  ? client->Put(c.path, c.body, "application/json")
                                                 : client->Post(c.path, c.body, "application/json");
        ASSERT_TRUE(r) << c.what << ": no answer";
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        const json answer = json::parse(r->body, nullptr, false);
        EXPECT_TRUE(answer.is_object() && answer.contains("error") && !answer["error"].get<std::string>().empty())
            << c.what << ": " << r->body;
    }
    // None of it changed the node.
    const json panel = get(base + "/panel")["panel"];
    EXPECT_EQ(control(panel, "0x800D")["text"], "Round");
    EXPECT_EQ(control(panel, "0x8018")["value"], "");
}

TEST_F(ExploreServer, RequestsFromAnotherSiteAreRefused) {
    const std::string id = open("Lambert");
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
    EXPECT_EQ(get("/api/instances/" + id + "/controls/0x8002")["value"], 1.0);
}

TEST_F(ExploreServer, SavedBlocksLoadIntoAnotherNode) {
    const std::string from = open("Blinn LW Ex");
    edit(from, "0x8003", 0.6);
    edit(from, "0x800D", "Square");
    edit(from, "0x800E", 0.3);
    for (const char *format : {"text", "binary"}) {
        const std::string blocks = bytes("/api/instances/" + from + "/state?format=" + std::string(format));
        const std::string to = open("Blinn LW Ex");
        auto r = client->Put("/api/instances/" + to + "/state", blocks, "application/octet-stream");
        ASSERT_TRUE(r && r->status == 200) << format << ": " << (r ? r->body : "");
        const json panel = body(r)["panel"];
        EXPECT_EQ(control(panel, "0x8003")["text"], "60%") << format;
        EXPECT_EQ(control(panel, "0x800D")["text"], "Square") << format;
        EXPECT_TRUE(control(panel, "0x800E")["available"]) << format;
        EXPECT_TRUE(bytes("/api/instances/" + to + "/state?format=" + std::string(format)) == blocks) << format;
    }
    // A filter that is not UTF-8 still reads back, its stray byte replaced.
    const std::string odd = open("Blinn LW Ex");
    auto loaded = client->Put("/api/instances/" + odd + "/state", "Filt \"K\xff\"\n", "text/plain");
    ASSERT_TRUE(loaded && loaded->status == 200) << (loaded ? loaded->body : "");
    EXPECT_EQ(get("/api/instances/" + odd + "/controls/0x8018")["value"], "K\xEF\xBF\xBD");

    // Blocks the node refuses leave it as it was.
    const std::string before = bytes("/api/instances/" + from + "/state");
    auto r = client->Put("/api/instances/" + from + "/state", "Glos {\n  Valu \"soft\"\n}\n", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_TRUE(bytes("/api/instances/" + from + "/state") == before);
}

TEST_F(ExploreServer, PreviewAndPlotFollowTheSettings) {
    const std::string id = open("Phong STD");
    const json glossiness = get("/api/instances/" + id + "/controls/0x8003")["value"];
    const std::string preview = bytes("/api/instances/" + id + "/preview.png");
    const std::string plot = bytes("/api/instances/" + id + "/plot.png");
    ASSERT_EQ(preview.substr(1, 3), "PNG");
    ASSERT_EQ(plot.substr(1, 3), "PNG");
    EXPECT_TRUE(bytes("/api/instances/" + id + "/preview.png") == preview);
    edit(id, "0x8003", 0.7);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/preview.png") != preview);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/plot.png") != plot);
    // Back where it was, the images are as they were.
    edit(id, "0x8003", glossiness);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/preview.png") == preview);
    EXPECT_TRUE(bytes("/api/instances/" + id + "/plot.png") == plot);
}

TEST_F(ExploreServer, PreviewShowsTheNewestEdit) {
    const std::string id = open("Blinn LW");
    // Edits and previews cross each other from two threads.
    std::atomic<bool> editing{true};
    std::thread previews([&] {
        httplib::Client other("127.0.0.1", server->port());
        for (int i = 0; i < 50 && editing; ++i) {
            auto r = other.Get("/api/instances/" + id + "/preview.png?size=64");
            EXPECT_TRUE(r && r->status == 200);
        }
    });
    for (int i = 0; i <= 20; ++i) edit(id, "0x8003", i / 20.0);
    editing = false;
    previews.join();
    const std::string last = bytes("/api/instances/" + id + "/preview.png?size=64");
    const std::string fresh = open("Blinn LW");
    edit(fresh, "0x8003", 1.0);
    EXPECT_TRUE(last == bytes("/api/instances/" + fresh + "/preview.png?size=64"));
}

TEST_F(ExploreServer, ShadowInformationLineFollowsFilterAndRig) {
    const std::string id = open("Shadow");
    const std::string info = "/api/instances/" + id + "/controls/0x8019";
    edit(id, "0x8018", "K*;!Rim");
    EXPECT_EQ(get(info)["text"], "Flt:2 / Lgt:0"); // the light list is built at the next init
    bytes("/api/instances/" + id + "/preview.png?size=32");
    EXPECT_EQ(get(info)["text"], "Flt:2 / Lgt:1");

    edit(id, "0x8018", "");
    bytes("/api/instances/" + id + "/preview.png?size=32");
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
    EXPECT_EQ(rig["lights"][0]["direction"], json::array({0.0, -1.0, 0.0}));
    const std::string red = bytes("/api/instances/" + id + "/preview.png?size=64");
    EXPECT_TRUE(red != before);
    put("/api/rig", {{"reset", true}});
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
    auto r = client->Post("/api/instances", R"({"node":"Blinn D"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(body(r).contains("error"));
    client->Delete("/api/instances/" + a);
    open("Blinn D");
}

TEST_F(ExploreServer, LetsIdleNodesGo) {
    explore::ServerOptions options;
    options.idleLimit = std::chrono::seconds(0);
    startServer(options);
    const std::string id = open("Lambert");
    const json answer = get("/api/instances/" + id + "/panel", 404);
    EXPECT_NE(answer["error"].get<std::string>().find("let go"), std::string::npos);
}

TEST_F(ExploreServer, APortInUseIsNeverShared) {
    explore::ServerOptions options;
    options.port = server->port();
    options.searchPorts = false;
    explore::Server exact(*module, options);
    EXPECT_THROW(exact.bind(), explore::ServerError);
    options.searchPorts = true;
    explore::Server next(*module, options);
    EXPECT_NE(next.bind(), server->port());
}

TEST(ExploreCommand, RefusesWhatItCannotServe) {
    struct Case {
        const char *args, *says;
    };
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
    std::optional<double> min, max, step;
    bool hardMin = false, hardMax = false, layout = false, available = true, dividerAfter = false;
    std::string choices; // "X|Y|Z"
    std::optional<long long> setting;
};

// A limit as printed: "100%" is 1, "200" is 200.
double printedNumber(const std::string &text) {
    return text.back() == '%' ? std::stod(text.substr(0, text.size() - 1)) / 100.0 : std::stod(text);
}

std::vector<PrintedControl> readPrintedPanel(const std::string &printed) {
    std::vector<PrintedControl> controls;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "----") {
            EXPECT_FALSE(controls.empty()) << "a divider before any control";
            if (!controls.empty()) controls.back().dividerAfter = true;
            continue;
        }
        PrintedControl c;
        const std::size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
        const std::size_t p1 = line.find('(', q2), p2 = line.find(") = ", p1);
        if (q1 == std::string::npos || q2 == std::string::npos || p1 == std::string::npos || p2 == std::string::npos) {
            ADD_FAILURE() << "unreadable panel line: " << line;
            continue;
        }
        c.id = line.substr(0, q1 - 1);
        c.label = line.substr(q1 + 1, q2 - q1 - 1);
        c.kind = line.substr(p1 + 1, p2 - p1 - 1);
        // The value, then attributes, each after two spaces.
        std::vector<std::string> parts;
        std::string rest = line.substr(p2 + 4);
        for (std::size_t at; (at = rest.find("  ")) != std::string::npos; rest = rest.substr(at + 2))
            parts.push_back(rest.substr(0, at));
        parts.push_back(rest);
        c.text = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) {
            std::istringstream words(parts[i]);
            std::string name, value, hard;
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
    return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
}

struct AgreementCase {
    const char *node;
    std::vector<std::pair<const char *, const char *>> edits; // control id, value as typed
};

class ExplorePanelAgreement : public ExploreServer, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(ExplorePanelAgreement, PageAndPanelCommandShowTheSameControls) {
    const AgreementCase &c = GetParam();
    const std::string id = open(c.node);
    std::string sets;
    for (const auto &[control, value] : c.edits) {
        edit(id, control, value);
        sets += std::string(" --set '") + control + "=" + value + "'";
    }
    const qeltest::CommandRun run = qeltest::qelhost("panel '" + std::string(c.node) + "'" + sets + qeltest::Module);
    ASSERT_EQ(run.code, 0) << run.out;
    const std::vector<PrintedControl> printed = readPrintedPanel(run.out);
    const json shown = get("/api/instances/" + id + "/panel")["panel"]["controls"];
    ASSERT_EQ(shown.size(), printed.size()) << run.out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const PrintedControl &p = printed[i];
        const json &s = shown[i];
        SCOPED_TRACE(std::string(c.node) + " " + p.id + " \"" + p.label + "\"");
        EXPECT_EQ(s["id"], p.id);
        EXPECT_EQ(s["label"], p.label);
        EXPECT_EQ(s["kind"], p.kind);
        EXPECT_EQ(s["text"], p.text);
        EXPECT_EQ(jsonNumber(s["min"]), p.min);
        EXPECT_EQ(jsonNumber(s["max"]), p.max);
        EXPECT_EQ(jsonNumber(s["step"]), p.step);
        EXPECT_EQ(s["hardMin"], p.hardMin);
        EXPECT_EQ(s["hardMax"], p.hardMax);
        std::string choices;
        for (const json &label : s["choices"]) choices += (choices.empty() ? "" : "|") + label.get<std::string>();
        EXPECT_EQ(choices, p.choices);
        EXPECT_EQ(s["setting"].is_null() ? std::nullopt : std::optional<long long>(s["setting"].get<long long>()),
                  p.setting);
        EXPECT_EQ(!s["layoutGroup"].is_null(), p.layout);
        EXPECT_EQ(s["available"], p.available);
        EXPECT_EQ(s["dividerAfter"], p.dividerAfter);
    }
}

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
