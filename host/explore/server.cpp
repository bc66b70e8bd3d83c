#include "explore/server.h"

#include <httplib.h>

#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include "session/session.h"
#include "explore/page.h"
#include "explore/panel_json.h"
#include "explore/rig.h"
#include "core/module.h"
#include "panel/panel_text.h"
#include "platform/platform.h"
#include "plot/plot.h"
#include "render/preview.h"
#include "storage/storage.h"

namespace qelhost::explore {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Threads answering requests: enough for a browser's parallel connections.
constexpr int RequestThreads = 8;
// Preview and plot sizes a request may ask for.
constexpr int MinPreviewSize = 16, MaxPreviewSize = 1024;
constexpr int MaxPreviewSamples = 16;

// An answer that is not a success: the HTTP status and what is wrong.
struct Refusal {
    int status;
    std::string message;
};

void sendJson(httplib::Response &res, const json &body, int status = 200) {
    res.status = status;
    // Texts from the module (a light filter loaded from saved blocks, say)
    // need not be UTF-8; their stray bytes are shown as U+FFFD.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response &res, int status, const std::string &message) {
    sendJson(res, {{"error", message}}, status);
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

json parseBody(const httplib::Request &req) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) throw Refusal{400, "the request body is not JSON"};
    return body;
}

// A whole number from the query, within limits, or the fallback.
int queryNumber(const httplib::Request &req, const char *name, int fallback, int low, int high) {
    if (!req.has_param(name)) return fallback;
    const std::string text = req.get_param_value(name);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high)
        throw Refusal{400, std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                               std::to_string(high) + ", not '" + text + "'"};
    return value;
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
    httplib::Server http;
    std::thread thread;
    int port = 0;

    std::mutex mutex; // over everything below and every call into the module
    std::map<std::string, std::unique_ptr<Instance>> instances;
    std::uint64_t nextId = 1;
    std::vector<scene::LightDesc> rig = render::previewLights();
    std::uint64_t rigVersion = 0;

    Impl(const Module &m, ServerOptions o) : module(m), options(std::move(o)) { routes(); }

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
        instance->id = std::to_string(nextId++);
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
            instance.preview = {key, render::encodePng(render::renderPreview(*instance.session, settings))};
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

    // A handler under the lock, with every refusal and failure answered in JSON.
    httplib::Server::Handler guarded(std::function<void(const httplib::Request &, httplib::Response &)> body) {
        return [this, body = std::move(body)](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            try {
                body(req, res);
            } catch (const Refusal &r) {
                sendError(res, r.status, r.message);
            } catch (const HostError &e) {
                sendError(res, 400, e.what());
            } catch (const std::exception &e) {
                sendError(res, 500, e.what());
            }
        };
    }

    void routes() {
        for (const PageFile &file : pageFiles()) {
            // The library takes patterns: the dots of a file name are meant as dots.
            std::string pattern;
            for (const char *c = file.path; *c; ++c) pattern += *c == '.' ? std::string("\\.") : std::string(1, *c);
            http.Get(pattern, [&file](const httplib::Request &, httplib::Response &res) {
                res.set_header("Content-Security-Policy",
                               "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'");
                res.set_content(file.bytes.data(), file.bytes.size(), file.type);
            });
        }

        http.Get("/api/nodes", guarded([this](const httplib::Request &, httplib::Response &res) {
            json nodes = json::array();
            for (const ServerInfo &s : module.servers())
                if (s.className == "NodeHandler")
                    nodes.push_back({{"node", displayName(s)}, {"server", s.name}, {"group", shortGroup(s.group)}});
            sendJson(res, {{"nodes", nodes}});
        }));

        http.Get("/api/instances", guarded([this](const httplib::Request &, httplib::Response &res) {
            letIdleGo();
            json list = json::array();
            for (auto &[id, instance] : instances) {
                instance->session->host().makeCurrent();
                list.push_back(describe(*instance));
            }
            sendJson(res, {{"instances", list}});
        }));

        http.Post("/api/instances", guarded([this](const httplib::Request &req, httplib::Response &res) {
            const json body = parseBody(req);
            if (!body.is_object() || !body.contains("node") || !body["node"].is_string())
                throw Refusal{400, "create takes {\"node\": NAME}"};
            sendJson(res, describe(create(body["node"].get<std::string>())), 201);
        }));

        http.Delete(R"(/api/instances/([^/]+))", guarded([this](const httplib::Request &req, httplib::Response &res) {
            const std::string id = req.matches[1];
            find(id);
            instances.erase(id);
            sendJson(res, {{"closed", id}});
        }));

        http.Get(R"(/api/instances/([^/]+))", guarded([this](const httplib::Request &req, httplib::Response &res) {
            sendJson(res, describe(find(req.matches[1])));
        }));

        http.Get(R"(/api/instances/([^/]+)/panel)",
                 guarded([this](const httplib::Request &req, httplib::Response &res) {
                     Instance &instance = find(req.matches[1]);
                     sendJson(res, {{"version", instance.version}, {"panel", panelOf(instance)}});
                 }));

        http.Get(R"(/api/instances/([^/]+)/controls/([^/]+))",
                 guarded([this](const httplib::Request &req, httplib::Response &res) {
                     Instance &instance = find(req.matches[1]);
                     const PanelView view = viewPanel(instance.panel);
                     const PanelControlView *control = findControl(view, req.matches[2]);
                     if (!control) throw Refusal{404, "no control " + std::string(req.matches[2]) + " on this panel"};
                     sendJson(res, controlJson(*control, panelModel(instance.panel)));
                 }));

        http.Put(R"(/api/instances/([^/]+)/controls/([^/]+))",
                 guarded([this](const httplib::Request &req, httplib::Response &res) { editControl(req, res); }));

        http.Get(R"(/api/instances/([^/]+)/preview\.png)",
                 guarded([this](const httplib::Request &req, httplib::Response &res) {
                     Instance &instance = find(req.matches[1]);
                     const int size = queryNumber(req, "size", 256, MinPreviewSize, MaxPreviewSize);
                     const int samples = queryNumber(req, "spp", 4, 1, MaxPreviewSamples);
                     sendPng(res, instance, previewOf(instance, size, samples));
                 }));

        http.Get(R"(/api/instances/([^/]+)/plot\.png)",
                 guarded([this](const httplib::Request &req, httplib::Response &res) {
                     Instance &instance = find(req.matches[1]);
                     const int width = queryNumber(req, "width", 512, MinPlotWidth, MaxPlotSide);
                     const int height = queryNumber(req, "height", 384, MinPlotHeight, MaxPlotSide);
                     sendPng(res, instance, plotOf(instance, width, height));
                 }));

        http.Get(R"(/api/instances/([^/]+)/state)", guarded([this](const httplib::Request &req, httplib::Response &res) {
            Instance &instance = find(req.matches[1]);
            const std::string format = req.has_param("format") ? req.get_param_value("format") : "text";
            if (format != "text" && format != "binary")
                throw Refusal{400, "format takes text or binary, not '" + format + "'"};
            const bool text = format == "text";
            res.set_header("X-Qel-Version", std::to_string(instance.version));
            res.set_content(save(instance, text ? StorageForm::Text : StorageForm::Binary),
                            text ? "text/plain; charset=utf-8" : "application/octet-stream");
        }));

        http.Put(R"(/api/instances/([^/]+)/state)", guarded([this](const httplib::Request &req, httplib::Response &res) {
            Instance &instance = find(req.matches[1]);
            load(instance, req.body);
            sendJson(res, {{"version", instance.version}, {"panel", panelOf(instance)}});
        }));

        http.Get("/api/rig", guarded([this](const httplib::Request &, httplib::Response &res) {
            sendJson(res, rigAnswer());
        }));

        http.Put("/api/rig", guarded([this](const httplib::Request &req, httplib::Response &res) {
            std::string error;
            if (!editRig(rig, parseBody(req), error)) throw Refusal{400, error};
            ++rigVersion;
            sendJson(res, rigAnswer());
        }));

        http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            return checkOrigin(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                         : httplib::Server::HandlerResponse::Handled;
        });
        // Whatever the library answers by itself (no such path, a body too
        // large) is answered in JSON too.
        http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &req,
                                                                       httplib::Response &res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            std::string what = "the request cannot be answered (HTTP " + std::to_string(res.status) + ")";
            if (res.status == 404) what = "nothing at " + req.method + " " + req.path;
            if (res.status == 413)
                what = "the request body is larger than " + std::to_string(MaxRequestBody / 1024) + " KiB";
            sendError(res, res.status, what);
            return httplib::Server::HandlerResponse::Handled;
        }));
        http.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            sendError(res, 500, "the request failed inside the server");
        });
        http.set_socket_options([](socket_t socket) { platform::prepareServerSocket(socket); });
        http.set_payload_max_length(MaxRequestBody);
        http.set_keep_alive_timeout(2);
        http.new_task_queue = [] { return new httplib::ThreadPool(RequestThreads); };
    }

    json rigAnswer() {
        json answer = rigJson(rig);
        answer["version"] = rigVersion;
        return answer;
    }

    void sendPng(httplib::Response &res, const Instance &instance, const std::string &png) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Qel-Version", std::to_string(instance.version));
        res.set_content(png, "image/png");
    }

    void editControl(const httplib::Request &req, httplib::Response &res) {
        Instance &instance = find(req.matches[1]);
        if (!instance.panel) throw Refusal{404, "this node has no panel"};
        const PanelView before = viewPanel(instance.panel);
        const PanelControlView *control = findControl(before, req.matches[2]);
        if (!control) throw Refusal{404, "no control " + std::string(req.matches[2]) + " on this panel"};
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
        const PanelControlView *now = findControl(after, req.matches[2]);
        const PanelModel *model = panelModel(instance.panel);
        // The panel's change notice: the instance updates the module posted.
        json updates = json::array();
        const std::vector<InstanceUpdate> posted = host.instanceUpdates();
        for (std::size_t i = updatesBefore; i < posted.size(); ++i) updates.push_back(posted[i].className);
        sendJson(res, {{"message", result.message},
                       {"version", instance.version},
                       {"updates", updates},
                       {"control", now ? controlJson(*now, model) : json(nullptr)},
                       {"panel", panelJson(after, model)}});
    }

    // A request a page of another site makes cannot act on the nodes: its
    // Origin, when the browser sends one, must be the server's own, and a
    // loopback server answers only requests addressed to a loopback name
    // (so that a name made to resolve to 127.0.0.1 does not reach it).
    bool checkOrigin(const httplib::Request &req, httplib::Response &res) {
        const std::string host = req.get_header_value("Host");
        if (isLoopback(options.bind)) {
            const std::size_t colon = host.rfind(':');
            const std::string name = host.substr(0, colon == std::string::npos || host.back() == ']' ? host.size() : colon);
            if (!host.empty() && !isLoopback(name)) {
                sendError(res, 403, "this server answers only requests addressed to the loopback address");
                return false;
            }
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            sendError(res, 403, "requests from the page of another site are refused");
            return false;
        }
        return true;
    }
};

Server::Server(const Module &module, ServerOptions options)
    : impl_(std::make_unique<Impl>(module, std::move(options))) {}

Server::~Server() {
    stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    std::lock_guard lock(impl_->mutex);
    impl_->instances.clear();
}

int Server::bind() {
    Impl &s = *impl_;
    const std::string host = s.options.bind == "[::1]" ? "::1" : s.options.bind;
    if (s.options.port == 0) {
        s.port = s.http.bind_to_any_port(host);
        if (s.port <= 0) throw ServerError("cannot listen on " + s.options.bind + ": no free port");
        return s.port;
    }
    const int tries = s.options.searchPorts ? PortsTried : 1;
    for (int i = 0; i < tries && s.options.port + i <= 65535; ++i)
        if (s.http.bind_to_port(host, s.options.port + i)) return s.port = s.options.port + i;
    throw ServerError("cannot listen on " + s.options.bind + " port " + std::to_string(s.options.port) +
                      (tries > 1 ? " or the " + std::to_string(tries - 1) + " after it" : "") +
                      ": taken, or not an address of this machine");
}

bool Server::serve() { return impl_->http.listen_after_bind(); }

void Server::start() {
    bind();
    impl_->thread = std::thread([this] { serve(); });
    // stop() ends only a loop that runs, so start() returns once it does.
    for (int i = 0; i < 5000 && !impl_->http.is_running(); ++i)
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
