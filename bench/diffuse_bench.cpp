// Per-sample cost of the diffuse models in both builds at 1, 4 and 16
// lights, against a stub access record whose illuminate answers
// precomputed directions and colours; and the floor of "OrenNayar": the
// standard-library calls of its lights (one arc cosine, two tangents and one
// sine per light in front of the surface), made on the very arguments the
// model passes for the same sample and lights, timed per light. "Lambert"
// and "Blinn D" call no library function per light; their figures are the
// whole cost of a light.
//
// Run with the pinning and repetitions of docs/benchmarks.md.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "diffuse/diffuse.h"
#include "diffuse/diffuse_math.h"

namespace {

using bench::LightColors;
using bench::LightDirs;
using bench::MaxLights;

struct Setup {
    qel::DiffuseInstance inst;
    LWItemID ids[MaxLights];
    LWNodalAccess access;

    explicit Setup(int lights) {
        bench::installStubs(ids);
        // Lights spread over the upper hemisphere, some behind the surface.
        for (int i = 0; i < MaxLights; ++i) {
            const double theta = 0.2 + 0.11 * i, phi = 0.9 * i;
            LightDirs[i][0] = -std::sin(theta) * std::cos(phi);
            LightDirs[i][1] = -std::sin(theta) * std::sin(phi);
            LightDirs[i][2] = -std::cos(theta);
            LightColors[i][0] = LightColors[i][1] = LightColors[i][2] = 0.5;
        }
        std::memset(static_cast<void *>(&inst), 0, sizeof inst);
        inst.flagWord = qel::LayoutFlag;
        inst.color[0] = 0.8, inst.color[1] = 0.6, inst.color[2] = 0.4;
        inst.diffuse = 1.0;
        inst.roughness = 0.35;
        inst.lightSelection.lights = ids;
        inst.lightSelection.lightCount = lights;
        access = LWNodalAccess{};
        access.wNorm[2] = 1.0;
        access.rayDir[0] = -0.5;
        access.rayDir[2] = -std::sqrt(0.75);
        access.illuminate = bench::stubIlluminate;
    }
};

// Per light in front of the surface: acos(x), tan((alpha + beta) / 2),
// tan(beta) and sin(alpha), from the model's own per-sample view terms.
std::vector<std::array<double, 4>> orenNayarArgs(const Setup &s) {
    const double normalIn[3] = {-s.access.wNorm[0], -s.access.wNorm[1], -s.access.wNorm[2]};
    const qel::plain::OrenNayarView view = qel::plain::orenNayarView(s.inst.roughness, s.access.rayDir, normalIn);
    std::vector<std::array<double, 4>> args;
    for (int i = 0; i < MaxLights; ++i) {
        double x = 0.0;
        if (!qel::plain::orenNayarIncidence(qel::plain::dot3(LightDirs[i], normalIn), false, false, 0.0, x))
            continue;
        const double thetaI = qel::plain::safeAcos(x);
        const double alpha = std::max(thetaI, view.thetaR), beta = std::min(thetaI, view.thetaR);
        args.push_back({x, (alpha + beta) * 0.5, beta, alpha});
    }
    return args;
}

std::function<void()> evaluation(bench::Evaluate fn, int lights) {
    auto setup = std::make_shared<Setup>(lights);
    auto out = std::make_shared<std::array<double, 3>>();
    return [setup, out, fn] {
        fn(&setup->inst, &setup->access, nullptr, reinterpret_cast<NodeValue>(out->data()));
        benchmark::DoNotOptimize(out->data());
    };
}

std::vector<bench::Case> cases() {
    const struct {
        const char *name;
        bench::Evaluate fn;
        bool sse;
    } models[] = {
        {"LambertPlain", qel::plain::evaluateLambert, false},
        {"LambertSse41", qel::sse41::evaluateLambert, true},
        {"OrenNayarPlain", qel::plain::evaluateOrenNayar, false},
        {"OrenNayarSse41", qel::sse41::evaluateOrenNayar, true},
        {"BlinnDPlain", qel::plain::evaluateBlinnD, false},
        {"BlinnDSse41", qel::sse41::evaluateBlinnD, true},
    };
    std::vector<bench::Case> all;
    for (const auto &m : models)
        for (int lights : bench::LightCounts)
            all.push_back({std::string(m.name) + "/" + std::to_string(lights), lights, m.sse,
                           [fn = m.fn, lights] { return evaluation(fn, lights); }});
    all.push_back({"OrenNayarFloor/16", MaxLights, false, [] {
                       const Setup setup(MaxLights);
                       auto args = std::make_shared<std::vector<std::array<double, 4>>>(orenNayarArgs(setup));
                       return std::function<void()>([args] {
                           for (const auto &a : *args) {
                               benchmark::DoNotOptimize(std::acos(a[0]));
                               benchmark::DoNotOptimize(std::tan(a[1]));
                               benchmark::DoNotOptimize(std::tan(a[2]));
                               benchmark::DoNotOptimize(std::sin(a[3]));
                           }
                       });
                   }});
    return all;
}

} // namespace

int main(int argc, char **argv) {
    static const std::vector<bench::Case> all = cases();
    return bench::benchMain(argc, argv, all);
}
