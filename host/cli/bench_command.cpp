// qelhost bench: what one node costs per sample and per light on the host's
// own per-sample path. The node is brought up as eval brings it up (panel
// edits, constant connections, init, newTime), then evaluated for a table of
// random samples through the access record's illuminate, as a render would
// call it. The light count is timed against a single light in alternating
// runs, and the medians are compared, so the sample's own setup drops out
// of the per-light figure.
#include "cli/bench_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "cli/options.h"
#include "session/session.h"
#include "core/host.h"
#include "core/module.h"
#include "core/sample.h"

namespace qelhost {
namespace {

// Distinct sample geometries held at most; longer runs go round them again.
constexpr std::size_t MaxDistinctSamples = 65536;
constexpr int Runs = 5;

} // namespace

std::optional<IsaChoice> chooseIsa(const std::string &isa, std::uint32_t caps, std::string &error) {
    const bool sse41 = (caps & CpuCapSse41) != 0, avx2 = (caps & CpuCapAvx2) != 0;
    if (isa == "auto") return IsaChoice{avx2 ? "avx2" : sse41 ? "sse41" : "plain", std::nullopt};
    if (isa == "plain") return IsaChoice{"plain", caps & ~(CpuCapSse41 | CpuCapAvx2)};
    const std::string offered = " (this processor offers: " + cpuCapsText(caps) + ")";
    if (isa == "sse41") {
        if (!sse41) {
            error = "--isa sse41: the processor has no SSE4.1, so the module has no such build to run" + offered;
            return std::nullopt;
        }
        return IsaChoice{"sse41", caps & ~CpuCapAvx2};
    }
    if (isa == "avx2") {
        if (!avx2) {
            error = "--isa avx2: the processor or its system offers no AVX2, so the module has no such build to run" +
                    offered;
            return std::nullopt;
        }
        return IsaChoice{"avx2", caps};
    }
    error = "--isa must be plain, sse41, avx2 or auto, not '" + isa + "'";
    return std::nullopt;
}

namespace {

using Vec = std::array<double, 3>;

double dotOf(const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A direction uniform over the sphere.
Vec onSphere(std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * 3.141592653589793);
    const double z = u(rng), phi = angle(rng), r = std::sqrt(std::max(0.0, 1.0 - z * z));
    return {r * std::cos(phi), r * std::sin(phi), z};
}

// A direction uniform over the hemisphere about n.
Vec onHemisphere(std::mt19937_64 &rng, const Vec &n) {
    Vec d = onSphere(rng);
    if (dotOf(d, n) < 0) d = {-d[0], -d[1], -d[2]};
    return d;
}

// The samples and their lights: per sample a normal, the direction toward
// the eye and, per light, the direction from the light toward the sample,
// all on the side the normal faces.
struct SampleTable {
    int lights = 0;
    std::vector<Vec> normals, views;
    std::vector<Vec> lightDirs; // sample-major: lights entries per sample
    std::vector<Vec> colors;    // one per light
};

SampleTable makeSampleTable(long samples, int lights) {
    std::mt19937_64 rng(20261222);
    SampleTable t;
    t.lights = lights;
    const std::size_t distinct = std::min<std::size_t>(static_cast<std::size_t>(samples), MaxDistinctSamples);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < lights; ++i) t.colors.push_back({unit(rng), unit(rng), unit(rng)});
    for (std::size_t s = 0; s < distinct; ++s) {
        const Vec n = onSphere(rng);
        t.normals.push_back(n);
        t.views.push_back(onHemisphere(rng, n));
        for (int i = 0; i < lights; ++i) {
            const Vec toward = onHemisphere(rng, n);
            t.lightDirs.push_back({-toward[0], -toward[1], -toward[2]});
        }
    }
    return t;
}

// The table's lights, answered for the sample being shaded. The host's
// scene lights give the node its light list; their directions here are the
// sample's own.
class TableIllumination : public Illumination {
public:
    TableIllumination(const SampleTable &table, const SceneModel &scene) : table_(table), scene_(scene) {}

    void setSample(std::size_t sample) { sample_ = sample; }

    std::int32_t illuminate(const LWNodalAccess &, LWItemID light, const double *, double direction[3],
                            double color[3]) const override {
        const SceneLight *l = scene_.light(light);
        if (!l) return 0;
        const auto i = static_cast<std::size_t>(l - scene_.lights().data());
        const Vec &d = table_.lightDirs[sample_ * static_cast<std::size_t>(table_.lights) + i];
        const Vec &c = table_.colors[i];
        for (int k = 0; k < 3; ++k) {
            direction[k] = d[k];
            color[k] = c[k];
        }
        return 1;
    }

private:
    const SampleTable &table_;
    const SceneModel &scene_;
    std::size_t sample_ = 0;
};

// One node with `lights` of the table's lights, ready to be timed.
class BenchNode {
public:
    BenchNode(const Module &module, const BenchOptions &options, const SampleTable &table, int lights,
              std::optional<std::uint32_t> mask)
        : session_(module, options.node, SessionOptions{2800, false, nullptr, mask}), table_(table),
          illumination_(table, session_.host().scene()) {
        for (const CaseEdit &e : options.edits) session_.edit(e);
        for (const CaseConnection &c : options.connections) session_.connect(c);
        SceneModel &scene = session_.host().scene();
        for (int i = 0; i < lights; ++i) {
            SceneLight light;
            light.name = "Light" + std::to_string(i + 1);
            scene.addLight(light);
        }
        SceneObject object;
        object.name = "Sample";
        object_ = scene.addObject(object);
        if (const LWError e = session_.node().init(LWINIT_RENDER)) throw HostError(std::string("init failed: ") + e);
        if (const LWError e = session_.node().newTime(0, 0.0)) {
            session_.node().cleanup();
            throw HostError(std::string("newTime failed: ") + e);
        }
        SampleSpec spec;
        spec.object = object_;
        spec.flags = LWRT_CAMERA;
        fillAccess(access_, spec);
    }
    ~BenchNode() { session_.node().cleanup(); }
    const std::string &userName() { return session_.node().server().userName; }
    BenchNode(const BenchNode &) = delete;
    BenchNode &operator=(const BenchNode &) = delete;

    // Nanoseconds per sample over `samples` evaluations.
    double time(long samples) {
        session_.host().makeCurrent();
        NodeInstance &node = session_.node();
        HostValue value;
        double sink = 0;
        const std::size_t distinct = table_.normals.size();
        const auto start = std::chrono::steady_clock::now();
        {
            SampleScope scope(illumination_, access_);
            for (long i = 0; i < samples; ++i) {
                const std::size_t s = static_cast<std::size_t>(i) % distinct;
                setSample(s);
                node.evaluateInto(&access_, value);
                sink += value.data[0];
            }
        }
        const auto end = std::chrono::steady_clock::now();
        sink_ = sink;
        return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(samples);
    }

private:
    // The sample at the origin, the eye one unit away along the view.
    void setSample(std::size_t s) {
        const Vec &n = table_.normals[s], &v = table_.views[s];
        for (int k = 0; k < 3; ++k) {
            access_.wNorm[k] = access_.wNorm0[k] = access_.gNorm[k] = n[k];
            access_.raySource[k] = v[k];
            access_.rayDir[k] = -v[k];
        }
        access_.cosine = dotOf(n, v);
        illumination_.setSample(s);
    }

    NodeSession session_;
    const SampleTable &table_;
    TableIllumination illumination_;
    LWItemID object_ = nullptr;
    LWNodalAccess access_{};
    double sink_ = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

} // namespace

int runBench(const BenchOptions &options, std::ostream &out, std::ostream &err) {
    if (options.lights < 1 || options.lights > MaxBenchLights) {
        err << "qelhost bench: --lights must be from 1 to " << MaxBenchLights << ", not " << options.lights << '\n';
        return 2;
    }
    if (options.samples < 1) {
        err << "qelhost bench: --samples must be at least 1, not " << options.samples << '\n';
        return 2;
    }
    std::string error;
    const std::optional<IsaChoice> isa = chooseIsa(options.isa, readCpuCaps(), error);
    if (!isa) {
        err << "qelhost bench: " << error << '\n';
        return 2;
    }
    std::string moduleError;
    auto module = Module::tryOpen(options.module.empty() ? defaultModulePath() : options.module, moduleError);
    if (!module) {
        err << "qelhost: " << moduleError << '\n';
        return 2;
    }
    try {
        // The per-light figure is the difference from one light (from no
        // light when one light is asked for).
        const int baseLights = options.lights > 1 ? 1 : 0;
        const SampleTable table = makeSampleTable(options.samples, options.lights);
        BenchNode many(*module, options, table, options.lights, isa->mask);
        BenchNode base(*module, options, table, baseLights, isa->mask);
        // One untimed round brings code and tables in; then the two
        // alternate, so a burst of load hits both.
        many.time(options.samples);
        base.time(options.samples);
        std::vector<double> manyTimes, baseTimes;
        for (int r = 0; r < Runs; ++r) {
            manyTimes.push_back(many.time(options.samples));
            baseTimes.push_back(base.time(options.samples));
        }
        const double perSample = median(manyTimes);
        const double perLight = (perSample - median(baseTimes)) / (options.lights - baseLights);
        const std::string &name = many.userName();
        if (options.json) {
            // The figures are rounded as the line rounds them, to two places.
            const nlohmann::ordered_json doc = {{"node", name},
                                                {"lights", options.lights},
                                                {"samples", options.samples},
                                                {"ns_per_sample", std::round(perSample * 100) / 100},
                                                {"ns_per_light", std::round(perLight * 100) / 100},
                                                {"isa", isa->name}};
            out << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            out << name << ": " << options.lights << (options.lights == 1 ? " light, " : " lights, ")
                << options.samples << " samples, " << fixed(perSample, 1) << " ns/sample, " << fixed(perLight, 1)
                << " ns/light (" << isa->name << ")\n";
        }
        return 0;
    } catch (const std::exception &e) {
        err << "qelhost bench: " << e.what() << '\n';
        return 2;
    }
}

void addBenchCommand(CLI::App &app, int &status) {
    // What bench reads from its command line: the --connect items stay as
    // typed until the command runs (parseConnections).
    struct BenchLine {
        BenchOptions bench;
        std::vector<std::string> connects;
    };
    auto line = std::make_shared<BenchLine>();
    BenchOptions &bench = line->bench;
    auto *cmd = app.add_subcommand("bench", "time one node per sample and per light on the host's sample path");
    cmd->add_option("node", bench.node, NodeHelp)->required();
    addEditOption(*cmd, "--set", bench.edits, EditHelp);
    cmd->add_option("--connect", line->connects, ConnectHelp)->take_all();
    cmd->add_option("--lights", bench.lights, "distant lights over the hemisphere the normal faces (default 8)");
    cmd->add_option("--samples", bench.samples, "samples per timed run (default 200000)");
    cmd->add_option("--isa", bench.isa, "the module's build to time: plain, sse41, avx2 or auto (default)");
    cmd->add_flag("--json", bench.json, "print one JSON object");
    cmd->add_option("--module", bench.module, ModuleHelp);
    cmd->callback([line, &status] {
        status = parseConnections(line->connects, line->bench.connections, "bench")
                     ? runBench(line->bench, std::cout, std::cerr)
                     : 2;
    });
}

} // namespace qelhost
