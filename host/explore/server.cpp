#include "explore/server.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "session/session.h"
#include "explore/http.h"
#include "explore/page.h"
#include "explore/panel_json.h"
#include "explore/rig.h"
#include "core/module.h"
#include "panel/panel_text.h"
#include "platform/server_socket.h"
#include "plot/plot.h"
#include "render/preview.h"
#include "render/preview_cache.h"
#include "storage/storage.h"

namespace qelhost::explore {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Preview and plot sizes a request may ask for.
constexpr int MinPreviewSize = 16, MaxPreviewSize = 1024;
constexpr int MaxPreviewSamples = 16;

// An answer that is not a success: the HTTP status and what is wrong.
struct Refusal {
    int status;
    std::string message;
};

HttpResponse jsonAnswer(const json &body, int status = 200) {
    // Texts from the module (a light filter loaded from saved blocks, say)
    // need not be UTF-8; their stray bytes are shown as U+FFFD.
    return {status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

// The node's group as the chooser shows it: the last part of the node
// editor's group ("Qelkit/Shader/Specular" gives "Specular").
std::string shortGroup(const std::string &group) {
    const std::size_t slash = group.rfind('/');
    return slash == std::string::npos ? group : group.substr(slash + 1);
}

std::string displayName(const ServerInfo &server) {
    return server.userName.empty() ? server.name : server.userName;
}

json parseBody(const HttpRequest &req) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) throw Refusal{400, "the request body is not JSON"};
    return body;
}

// A whole number from the query, within limits, or the fallback.
int queryNumber(const HttpRequest &req, const char *name, int fallback, int low, int high) {
    const std::string *given = req.param(name);
    if (!given) return fallback;
    const std::string &text = *given;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high)
        throw Refusal{400, std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                               std::to_string(high) + ", not '" + text + "'"};
    return value;
}

// An instance id no page of another site can guess: 64 random bits.
std::string randomId() {
    std::random_device random;
    const auto bits = (static_cast<unsigned long long>(random()) << 32) ^ random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits);
    return text;
}

// A route: a method and a path whose "*" parts match any one non-empty
// part; the matched parts are given to the answer in order.
using Parts = std::vector<std::string>;
struct Route {
    std::string method;
    Parts pattern;
    std::function<HttpResponse(const HttpRequest &, const Parts &)> answer;
};

Parts splitPath(const std::string &path) {
    Parts parts;
    for (std::size_t at = 1; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

bool matches(const Parts &pattern, const Parts &parts, Parts &matched) {
    if (pattern.size() != parts.size()) return false;
    matched.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (pattern[i] != "*") {
            if (pattern[i] != parts[i]) return false;
        } else if (parts[i].empty()) {
            return false;
        } else {
            matched.push_back(parts[i]);
        }
    }
    return true;
}

// Loads saved blocks into a node; a fault in the blocks or the node's
// refusal is answered with `status`.
void loadBlocks(NodeInstance &node, const std::string &bytes, StorageForm form, const std::string &source,
                int status) {
    LoadSession load(bytes, form, source);
    const LWError refused = node.load(load.state());
    if (load.error()) throw Refusal{status, load.error()->message()};
    if (refused) throw Refusal{status, std::string("the node refused the saved blocks: ") + refused};
}

// A rendered image kept until the settings it was made for change.
struct CachedImage {
    std::string key;
    std::string png;
};

// One open node: its session, its panel and what was last drawn of it.
struct Instance {
    std::string id;
    std::unique_ptr<NodeSession> session;
    LWXPanelID panel = nullptr;
    std::uint64_t version = 0; // counts the edits and loads
    Clock::time_point lastUsed;
    CachedImage preview, plot;
    // The preview's traced samples, so that an edit re-shades only the ball.
    render::PreviewCache previewSamples;

    const ServerInfo &server() { return session->node().server(); }

    ~Instance() {
        // The module's destroy may ask for host services: they must answer
        // for this node's host.
        if (session) session->host().makeCurrent();
        session.reset();
    }
};

} // namespace

bool isLoopback(const std::string &address) {
    if (address == "localhost" || address == "::1" || address == "[::1]") return true;
    // 127.X.Y.Z written as four numbers: a name such as "127.example.com"
    // is not a loopback address, whatever it resolves to.
    int parts = 0;
    for (std::size_t at = 0; at <= address.size(); ++parts) {
        const std::size_t dot = std::min(address.find('.', at), address.size());
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(address.data() + at, address.data() + dot, value);
        if (ec != std::errc() || ptr != address.data() + dot || dot == at || value > 255) return false;
        if (parts == 0 && value != 127) return false;
        at = dot + 1;
    }
    return parts == 4;
}

struct Server::Impl {
    const Module &module;
    ServerOptions options;
    std::vector<Route> table;
    HttpServer http;
    platform::ListeningSocket listening; // bound, not yet served
    std::thread thread;
    int port = 0;

    std::mutex mutex; // over everything below and every call into the module
    std::map<std::string, std::unique_ptr<Instance>> instances;
    std::vector<scene::LightDesc> rig = render::previewLights();
    std::uint64_t rigVersion = 0;

    static HttpLimits limitsFor(const ServerOptions &o) {
        HttpLimits limits = o.limits;
        if (limits.maxPerClient == 0 && !isLoopback(o.bind)) limits.maxPerClient = std::max(1u, limits.maxConnections / 4);
        return limits;
    }

    Impl(const Module &m, ServerOptions o)
        : module(m), options(std::move(o)),
          http(limitsFor(options), [this](const HttpRequest &req) { return screen(req); },
               [this](const HttpRequest &req) { return answer(req); }) {
        routes();
    }

    // --- instances ----------------------------------------------------------

    void letIdleGo() {
        const auto now = Clock::now();
        for (auto it = instances.begin(); it != instances.end();)
            it = now - it->second->lastUsed >= options.idleLimit ? instances.erase(it) : std::next(it);
    }

    Instance &find(const std::string &id) {
        letIdleGo();
        const auto it = instances.find(id);
        if (it == instances.end())
            throw Refusal{404, "no open node '" + id + "' (closed, or let go after " +
                                   std::to_string(options.idleLimit.count()) + " s without use)"};
        it->second->lastUsed = Clock::now();
        it->second->session->host().makeCurrent();
        return *it->second;
    }

    Instance &create(const std::string &node) {
        letIdleGo();
        const ServerInfo *server = module.findNode(node);
        if (!server) throw Refusal{404, "no node '" + node + "' in the module"};
        if (instances.size() >= options.maxInstances)
            throw Refusal{503, "at most " + std::to_string(options.maxInstances) +
                                   " nodes can be open at once; close one first"};
        auto instance = std::make_unique<Instance>();
        do instance->id = randomId();
        while (instances.count(instance->id));
        instance->session = std::make_unique<NodeSession>(module, server->name, SessionOptions{});
        instance->panel = instance->session->panel();
        instance->lastUsed = Clock::now();
        Instance &made = *instance;
        instances[made.id] = std::move(instance);
        return made;
    }

    json panelOf(Instance &instance) {
        if (!instance.panel) return {{"controls", json::array()}, {"layouts", json::array()}};
        const PanelView view = viewPanel(instance.panel);
        if (!view.ok) throw Refusal{500, "the panel cannot be read: " + view.error};
        return panelJson(view, panelModel(instance.panel));
    }

    json describe(Instance &instance) {
        const ServerInfo &server = instance.server();
        return {{"id", instance.id},           {"node", displayName(server)},
                {"server", server.name},       {"group", shortGroup(server.group)},
                {"version", instance.version}, {"panel", panelOf(instance)}};
    }

    // --- saved blocks ---------------------------------------------------------

    std::string save(Instance &instance, StorageForm form) {
        SaveSession save(form);
        if (const LWError e = instance.session->node().save(save.state()))
            throw Refusal{500, std::string("the node did not save: ") + e};
        std::string bytes = save.bytes();
        if (save.error()) throw Refusal{500, save.error()->message()};
        return bytes;
    }

    // Loads into a node of its own first, so that blocks the node refuses
    // leave the open one as it was.
    void load(Instance &instance, const std::string &bytes) {
        if (bytes.empty()) throw Refusal{400, "the request body holds no saved blocks"};
        const StorageForm form = detectForm(bytes);
        {
            NodeInstance trial(instance.session->host(), module, instance.server().name, "trial load");
            loadBlocks(trial, bytes, form, "the request body", 400);
        }
        loadBlocks(instance.session->node(), bytes, form, "the request body", 400);
        ++instance.version;
    }

    // --- images ---------------------------------------------------------------

    const std::string &previewOf(Instance &instance, int size, int samples) {
        const std::string key = std::to_string(instance.version) + "/" + std::to_string(rigVersion) + "/" +
                                std::to_string(size) + "/" + std::to_string(samples);
        if (instance.preview.key != key) {
            render::PreviewSettings settings;
            settings.size = size;
            settings.samplesPerPixel = samples;
            settings.threads = options.renderThreads;
            settings.lights = rig;
            instance.preview = {key, render::encodePng(instance.previewSamples.render(*instance.session, settings))};
        }
        return instance.preview.png;
    }

    const std::string &plotOf(Instance &instance, int width, int height) {
        const std::string key =
            std::to_string(instance.version) + "/" + std::to_string(width) + "x" + std::to_string(height);
        if (instance.plot.key != key) {
            PlotRequest request;
            request.node = displayName(instance.server());
            request.width = width;
            request.height = height;
            // The plot is drawn from a node loaded with the open one's saved
            // blocks, so that the plot's one light never becomes the open
            // node's light list: the Shadow node's information line keeps
            // counting the preview's lights.
            const std::string blocks = save(instance, StorageForm::Binary);
            PlotData data;
            {
                NodeSession copy(module, instance.server().name, SessionOptions{});
                loadBlocks(copy.node(), blocks, StorageForm::Binary, "the open node's saved blocks", 500);
                data = samplePlot(copy, request);
            }
            instance.session->host().makeCurrent();
            instance.plot = {key, drawPlot(data, width, height)};
        }
        return instance.plot.png;
    }

    // --- routes ---------------------------------------------------------------

    void route(const char *method, const char *path, std::function<json(const HttpRequest &, const Parts &)> body,
               int status = 200) {
        table.push_back({method, splitPath(path), [body = std::move(body), status](const HttpRequest &req, const Parts &ids) {
                             return jsonAnswer(body(req, ids), status);
                         }});
    }

    void routeBytes(const char *method, const char *path,
                    std::function<HttpResponse(const HttpRequest &, const Parts &)> answer) {
        table.push_back({method, splitPath(path), std::move(answer)});
    }

    // The route of a request, with the parts its "*" matched; null when
    // there is none. HEAD is answered as GET (without the body).
    const Route *routeOf(const HttpRequest &req, Parts &matched) const {
        const std::string &method = req.method == "HEAD" ? std::string("GET") : req.method;
        const Parts parts = splitPath(req.path);
        for (const Route &r : table)
            if (r.method == method && matches(r.pattern, parts, matched)) return &r;
        return nullptr;
    }

    static HttpResponse nothingAt(const HttpRequest &req) {
        return errorResponse(404, "nothing at " + req.method + " " + req.path);
    }

    // On the network thread, before a body is read: what needs no lock is
    // answered here, so that a render holds up only requests that wait for
    // the module anyway.
    std::optional<HttpResponse> screen(const HttpRequest &req) {
        if (std::optional<HttpResponse> refused = refuseForeign(req)) return refused;
        if (req.method == "GET" || req.method == "HEAD")
            for (const PageFile &file : pageFiles())
                if (req.path == file.path)
                    return HttpResponse{200,
                                        file.type,
                                        std::string(file.bytes.data(), file.bytes.size()),
                                        {{"Content-Security-Policy",
                                          "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'"}}};
        Parts matched;
        if (!routeOf(req, matched)) return nothingAt(req);
        return std::nullopt;
    }

    // On the worker thread: a route under the lock, with every refusal and
    // failure answered in JSON.
    HttpResponse answer(const HttpRequest &req) {
        std::lock_guard lock(mutex);
        HttpResponse response;
        try {
            Parts matched;
            const Route *r = routeOf(req, matched);
            response = r ? r->answer(req, matched) : nothingAt(req);
        } catch (const Refusal &r) {
            response = errorResponse(r.status, r.message);
        } catch (const HostError &e) {
            response = errorResponse(400, e.what());
        } catch (const std::exception &e) {
            response = errorResponse(500, e.what());
        }
        // The panels of the nodes closed (or let go) by this request: the
        // panel service keeps what it knows of a destroyed panel until told
        // otherwise, which a server that opens nodes for as long as it runs
        // must tell it.
        forgetDestroyedPanels();
        return response;
    }

    void routes() {
        route("GET", "/api/nodes", [this](const HttpRequest &, const Parts &) {
            json nodes = json::array();
            for (const ServerInfo &s : module.servers())
                if (s.className == "NodeHandler")
                    nodes.push_back({{"node", displayName(s)}, {"server", s.name}, {"group", shortGroup(s.group)}});
            return json{{"nodes", nodes}};
        });

        route("GET", "/api/instances", [this](const HttpRequest &, const Parts &) {
            letIdleGo();
            json list = json::array();
            for (auto &[id, instance] : instances) {
                instance->session->host().makeCurrent();
                list.push_back(describe(*instance));
            }
            return json{{"instances", list}};
        });

        route(
            "POST", "/api/instances",
            [this](const HttpRequest &req, const Parts &) {
                const json body = parseBody(req);
                if (!body.is_object() || !body.contains("node") || !body["node"].is_string())
                    throw Refusal{400, "create takes {\"node\": NAME}"};
                return describe(create(body["node"].get<std::string>()));
            },
            201);

        route("DELETE", "/api/instances/*", [this](const HttpRequest &, const Parts &ids) {
            find(ids[0]);
            instances.erase(ids[0]);
            return json{{"closed", ids[0]}};
        });

        route("GET", "/api/instances/*",
              [this](const HttpRequest &, const Parts &ids) { return describe(find(ids[0])); });

        route("GET", "/api/instances/*/panel", [this](const HttpRequest &, const Parts &ids) {
            Instance &instance = find(ids[0]);
            return json{{"version", instance.version}, {"panel", panelOf(instance)}};
        });

        route("GET", "/api/instances/*/controls/*", [this](const HttpRequest &, const Parts &ids) {
            Instance &instance = find(ids[0]);
            const PanelView view = viewPanel(instance.panel);
            const PanelControlView *control = findControl(view, ids[1]);
            if (!control) throw Refusal{404, "no control " + ids[1] + " on this panel"};
            return controlJson(*control, panelModel(instance.panel));
        });

        route("PUT", "/api/instances/*/controls/*",
              [this](const HttpRequest &req, const Parts &ids) { return editControl(req, ids[0], ids[1]); });

        routeBytes("GET", "/api/instances/*/preview.png", [this](const HttpRequest &req, const Parts &ids) {
            Instance &instance = find(ids[0]);
            const int size = queryNumber(req, "size", 256, MinPreviewSize, MaxPreviewSize);
            const int samples = queryNumber(req, "spp", 4, 1, MaxPreviewSamples);
            return png(instance, previewOf(instance, size, samples));
        });

        routeBytes("GET", "/api/instances/*/plot.png", [this](const HttpRequest &req, const Parts &ids) {
            Instance &instance = find(ids[0]);
            const int width = queryNumber(req, "width", 512, MinPlotWidth, MaxPlotSide);
            const int height = queryNumber(req, "height", 384, MinPlotHeight, MaxPlotSide);
            return png(instance, plotOf(instance, width, height));
        });

        routeBytes("GET", "/api/instances/*/state", [this](const HttpRequest &req, const Parts &ids) {
            Instance &instance = find(ids[0]);
            const std::string *given = req.param("format");
            const std::string format = given ? *given : "text";
            if (format != "text" && format != "binary")
                throw Refusal{400, "format takes text or binary, not '" + format + "'"};
            const bool text = format == "text";
            return HttpResponse{200,
                                text ? "text/plain; charset=utf-8" : "application/octet-stream",
                                save(instance, text ? StorageForm::Text : StorageForm::Binary),
                                {{"X-Qel-Version", std::to_string(instance.version)}}};
        });

        route("PUT", "/api/instances/*/state", [this](const HttpRequest &req, const Parts &ids) {
            Instance &instance = find(ids[0]);
            load(instance, req.body);
            return json{{"version", instance.version}, {"panel", panelOf(instance)}};
        });

        route("GET", "/api/rig", [this](const HttpRequest &, const Parts &) { return rigAnswer(); });

        route("PUT", "/api/rig", [this](const HttpRequest &req, const Parts &) {
            std::string error;
            if (!editRig(rig, parseBody(req), error)) throw Refusal{400, error};
            ++rigVersion;
            return rigAnswer();
        });
    }

    json rigAnswer() {
        json answer = rigJson(rig);
        answer["version"] = rigVersion;
        return answer;
    }

    static HttpResponse png(const Instance &instance, const std::string &bytes) {
        return {200,
                "image/png",
                bytes,
                {{"Cache-Control", "no-store"}, {"X-Qel-Version", std::to_string(instance.version)}}};
    }

    json editControl(const HttpRequest &req, const std::string &id, const std::string &cid) {
        Instance &instance = find(id);
        if (!instance.panel) throw Refusal{404, "this node has no panel"};
        const PanelView before = viewPanel(instance.panel);
        const PanelControlView *control = findControl(before, cid);
        if (!control) throw Refusal{404, "no control " + cid + " on this panel"};
        const json body = parseBody(req);
        if (!body.is_object() || !body.contains("value"))
            throw Refusal{400, "an edit takes {\"value\": VALUE}"};
        std::string error;
        const std::optional<std::string> text = editText(*control, body["value"], error);
        if (!text) throw Refusal{400, error};
        Host &host = instance.session->host();
        const std::size_t updatesBefore = host.instanceUpdates().size();
        const PanelEditResult result = editPanelControl(instance.panel, formatControlId(control->id), *text);
        if (!result.ok) throw Refusal{400, result.message};
        ++instance.version;
        const PanelView after = viewPanel(instance.panel);
        const PanelControlView *now = findControl(after, cid);
        const PanelModel *model = panelModel(instance.panel);
        // The panel's change notice: the instance updates the module posted.
        json updates = json::array();
        const std::vector<InstanceUpdate> posted = host.instanceUpdates();
        for (std::size_t i = updatesBefore; i < posted.size(); ++i) updates.push_back(posted[i].className);
        return {{"message", result.message},
                {"version", instance.version},
                {"updates", updates},
                {"control", now ? controlJson(*now, model) : json(nullptr)},
                {"panel", panelJson(after, model)}};
    }

    // A request a page of another site makes cannot act on the nodes or
    // have them drawn. A loopback server answers only requests addressed
    // to a loopback name (so that a name made to resolve to 127.0.0.1 does
    // not reach it). An Origin, which browsers send with every request but
    // a plain GET, must be the server's own: an empty one or "null" is
    // refused too. A plain GET (an image tag's, say) carries no Origin,
    // but browsers say where it comes from in Sec-Fetch-Site: the
    // interface takes only the page's own ("same-origin") and the user's
    // ("none": typed or opened from a bookmark); another port of the same
    // machine is "same-site", and refused with the rest. Clients that are
    // not browsers send neither header.
    std::optional<HttpResponse> refuseForeign(const HttpRequest &req) {
        const std::string *given = req.header("Host");
        const std::string host = given ? *given : "";
        if (isLoopback(options.bind)) {
            const std::size_t colon = host.rfind(':');
            const std::string name = host.substr(0, colon == std::string::npos || host.back() == ']' ? host.size() : colon);
            if (!host.empty() && !isLoopback(name))
                return errorResponse(403, "this server answers only requests addressed to the loopback address");
        }
        if (const std::string *origin = req.header("Origin"); origin && (host.empty() || *origin != "http://" + host))
            return errorResponse(403, "requests from the page of another site are refused");
        if (const std::string *site = req.header("Sec-Fetch-Site");
            site && *site != "same-origin" && *site != "none" && req.path.rfind("/api/", 0) == 0)
            return errorResponse(403, "requests from the page of another site are refused");
        return std::nullopt;
    }
};

Server::Server(const Module &module, ServerOptions options)
    : impl_(std::make_unique<Impl>(module, std::move(options))) {}

Server::~Server() {
    stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->listening.socket >= 0) platform::closeSocket(impl_->listening.socket);
    std::lock_guard lock(impl_->mutex);
    impl_->instances.clear();
}

int Server::bind() {
    Impl &s = *impl_;
    if (s.listening.socket >= 0) return s.port;
    std::string why;
    if (s.options.port == 0) {
        s.listening = platform::listenOn(s.options.bind, 0, why);
        if (s.listening.socket < 0) throw ServerError("cannot listen on " + s.options.bind + ": " + why);
        return s.port = s.listening.port;
    }
    const int tries = s.options.searchPorts ? PortsTried : 1;
    for (int i = 0; i < tries && s.options.port + i <= 65535; ++i) {
        s.listening = platform::listenOn(s.options.bind, s.options.port + i, why);
        if (s.listening.socket >= 0) return s.port = s.listening.port;
    }
    throw ServerError("cannot listen on " + s.options.bind + " port " + std::to_string(s.options.port) +
                      (tries > 1 ? " or the " + std::to_string(tries - 1) + " after it" : "") +
                      ": taken, or not an address of this machine");
}

bool Server::serve() {
    Impl &s = *impl_;
    if (s.listening.socket < 0) {
        try {
            bind();
        } catch (const ServerError &) {
            return false;
        }
    }
    // The HTTP layer takes the socket over, whatever comes of it.
    const platform::ListeningSocket listening = s.listening;
    s.listening = {};
    return s.http.serve(listening).empty();
}

void Server::start() {
    bind();
    impl_->thread = std::thread([this] { serve(); });
    // stop() ends only a loop that runs, so start() returns once it does.
    for (int i = 0; i < 5000 && !impl_->http.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() { impl_->http.stop(); }

int Server::port() const { return impl_->port; }

std::string Server::url() const {
    const std::string &bind = impl_->options.bind;
    const bool v6 = bind.find(':') != std::string::npos && bind.front() != '[';
    return "http://" + (v6 ? "[" + bind + "]" : bind) + ":" + std::to_string(impl_->port) + "/";
}

std::string Server::open(const std::string &node) {
    std::lock_guard lock(impl_->mutex);
    try {
        return impl_->create(node).id;
    } catch (const Refusal &r) {
        throw HostError(r.message);
    }
}

} // namespace qelhost::explore
