// The time from an edit in `qelhost explore` to the new preview, at 256x256,
// 4 samples per pixel and one render thread, for each of the nine nodes:
//
// - Edit/NODE: the edit made through the server over loopback (PUT of
//   Glossiness or LightFilter) and the new preview fetched (GET preview.png):
//   what the page waits for after each edit.
// - Render/NODE: the same render and PNG encoding in-process, without HTTP.
// - Kept/NODE: the edit and its preview from the kept samples in-process.
// - Traced/NODE: a node's first preview, its samples traced and kept.
// - Compare/NODE: an edit and its preview rendered whole and from the kept
//   samples (what the server keeps per node), in turns, pinned to one
//   thread: the medians of both in milliseconds and whole / kept.
//
// Each iteration changes the setting, so no preview is ever answered from
// the server's cache of finished images.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>
#include <nlohmann/json.hpp>
#include <string>

#include "session/session.h"
#include "explore/server.h"
#include "core/module.h"
#include "render/image.h"
#include "render/preview.h"
#include "render/preview_cache.h"

namespace {

using namespace qelhost;
using nlohmann::json;

constexpr int Size = 256;

const char *const Nodes[] = {"Lambert", "OrenNayar", "Blinn D",     "Shadow",     "Blinn LW",
                             "Phong STD", "CookTorrance", "Blinn LW Ex", "HairHilight"};

// The edit an iteration makes: Glossiness, or the Shadow node's filter.
struct Edit {
    const char *control;
    json value(std::int64_t i) const {
        if (std::string(control) == "0x8018") return i % 2 ? "K*" : "*";
        return 0.2 + 0.5 * static_cast<double>(i % 2);
    }
};

Edit editFor(const std::string &node) {
    if (node == "Shadow") return {"0x8018"};
    if (node == "Lambert" || node == "OrenNayar" || node == "Blinn D") return {"0x8002"}; // Diffuse
    return {"0x8003"};
}

struct Served {
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    std::unique_ptr<explore::Server> server;
    std::unique_ptr<httplib::Client> client;

    Served() {
        explore::ServerOptions options;
        options.port = 0;
        options.renderThreads = 1;
        server = std::make_unique<explore::Server>(*module, options);
        server->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        client->set_read_timeout(60);
    }
    static Served &get() {
        static Served s;
        return s;
    }
};

void BM_Edit(benchmark::State &state, const char *node) {
    Served &s = Served::get();
    auto made = s.client->Post("/api/instances", json{{"node", node}}.dump(), "application/json");
    if (!made || made->status != 201) {
        state.SkipWithError("the node could not be opened");
        return;
    }
    const std::string id = json::parse(made->body)["id"];
    const Edit edit = editFor(node);
    std::int64_t i = 0;
    for (auto _ : state) {
        auto put = s.client->Put("/api/instances/" + id + "/controls/" + edit.control,
                                 json{{"value", edit.value(i++)}}.dump(), "application/json");
        auto png = s.client->Get("/api/instances/" + id + "/preview.png?size=256");
        if (!put || put->status != 200 || !png || png->status != 200) {
            state.SkipWithError("the server refused");
            break;
        }
        benchmark::DoNotOptimize(png->body.data());
    }
    s.client->Delete("/api/instances/" + id);
}

void BM_Render(benchmark::State &state, const char *node) {
    Served &s = Served::get();
    NodeSession session(*s.module, node, SessionOptions{});
    render::PreviewSettings settings;
    settings.size = Size;
    settings.threads = 1;
    for (auto _ : state) benchmark::DoNotOptimize(render::encodePng(render::renderPreview(session, settings)));
}

// The edit as a panel edit, by control id, as the page makes it.
CaseEdit caseEdit(const Edit &edit, std::int64_t i) {
    const json value = edit.value(i);
    return {edit.control, value.is_string() ? value.get<std::string>() : std::to_string(value.get<double>())};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_Kept(benchmark::State &state, const char *node) {
    Served &s = Served::get();
    NodeSession session(*s.module, node, SessionOptions{});
    render::PreviewSettings settings;
    settings.size = Size;
    settings.threads = 1;
    render::PreviewCache cache;
    benchmark::DoNotOptimize(cache.render(session, settings));
    const Edit edit = editFor(node);
    std::int64_t i = 0;
    for (auto _ : state) {
        session.edit(caseEdit(edit, i++));
        benchmark::DoNotOptimize(render::encodePng(cache.render(session, settings)));
    }
}

void BM_Traced(benchmark::State &state, const char *node) {
    Served &s = Served::get();
    NodeSession session(*s.module, node, SessionOptions{});
    render::PreviewSettings settings;
    settings.size = Size;
    settings.threads = 1;
    render::PreviewCache cache;
    for (auto _ : state) {
        cache.clear();
        benchmark::DoNotOptimize(render::encodePng(cache.render(session, settings)));
    }
}

void BM_Compare(benchmark::State &state, const char *node) {
    Served &s = Served::get();
    NodeSession session(*s.module, node, SessionOptions{});
    render::PreviewSettings settings;
    settings.size = Size;
    settings.threads = 1;
    render::PreviewCache cache;
    benchmark::DoNotOptimize(cache.render(session, settings)); // the first trace is not an edit's
    const Edit edit = editFor(node);
    std::vector<double> whole, kept;
    std::int64_t i = 0;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        // The two in turns, each after an edit of its own, the first of
        // the pair alternating.
        for (int k = 0; k < 2; ++k) {
            const bool wholeNow = (k == 0) == (i % 2 == 0);
            session.edit(caseEdit(edit, i * 2 + k));
            const auto started = Clock::now();
            const std::string png = render::encodePng(wholeNow ? render::renderPreview(session, settings)
                                                               : cache.render(session, settings));
            benchmark::DoNotOptimize(png.data());
            (wholeNow ? whole : kept).push_back(ms(Clock::now() - started));
        }
        ++i;
    }
    const double w = median(whole), c = median(kept);
    state.counters["whole_ms"] = w;
    state.counters["kept_ms"] = c;
    state.counters["ratio"] = c > 0.0 ? w / c : 0.0;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        Served::get();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "explore_bench: %s\n", e.what());
        return 2;
    }
    for (const char *node : Nodes) {
        benchmark::RegisterBenchmark(("Edit/" + std::string(node)).c_str(), BM_Edit, node)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Render/" + std::string(node)).c_str(), BM_Render, node)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Kept/" + std::string(node)).c_str(), BM_Kept, node)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Traced/" + std::string(node)).c_str(), BM_Traced, node)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Compare/" + std::string(node)).c_str(), BM_Compare, node)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
