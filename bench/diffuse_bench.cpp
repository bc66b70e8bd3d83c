// Per-sample cost of the diffuse models in both builds, at 1, 4 and 16
// lights, against a stub access record whose illuminate answers
// precomputed directions and colours; and the floor that one Oren-Nayar
// light cannot go below: the standard-library calls it needs (one arc
// cosine, two tangents, one sine).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diffuse/diffuse.h"
#include "frame/host_binding.h"

namespace {

using Evaluate = void (*)(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue);

constexpr int MaxLights = 16;
double LightDirs[MaxLights][3];
double LightColors[MaxLights][3];

std::int32_t stubIlluminate(LWItemID light, const double[3], double direction[3],
                            double color[3]) {
    const auto i = reinterpret_cast<std::uintptr_t>(light) - 1;
    std::memcpy(direction, LightDirs[i], sizeof LightDirs[i]);
    std::memcpy(color, LightColors[i], sizeof LightColors[i]);
    return 1;
}
std::int32_t stubCheck(NodeInputID) { return 0; }
std::int32_t stubEvaluate(NodeInputID, LWNodalAccess *, void *) { return 0; }
void stubSetValue(NodeValue value, const void *data) {
    std::memcpy(reinterpret_cast<double *>(value), data, 3 * sizeof(double));
}
std::int32_t stubExcluded(LWItemID, LWItemID) { return 0; }

LWNodeInputFuncs StubInputs{};
LWNodeOutputFuncs StubOutputs{};

struct Setup {
    qel::DiffuseInstance inst;
    LWItemID ids[MaxLights];
    LWNodalAccess access;

    explicit Setup(int lights) {
        StubInputs.check = stubCheck;
        StubInputs.evaluate = stubEvaluate;
        StubOutputs.setValue = stubSetValue;
        qel::Host.input = &StubInputs;
        qel::Host.output = &StubOutputs;
        qel::RayDirection = qel::rayDirectionCopied;
        qel::LightExcluded = stubExcluded;
        // Lights spread over the upper hemisphere, some behind the surface.
        for (int i = 0; i < MaxLights; ++i) {
            const double theta = 0.2 + 0.11 * i, phi = 0.9 * i;
            LightDirs[i][0] = -std::sin(theta) * std::cos(phi);
            LightDirs[i][1] = -std::sin(theta) * std::sin(phi);
            LightDirs[i][2] = -std::cos(theta);
            LightColors[i][0] = LightColors[i][1] = LightColors[i][2] = 0.5;
            ids[i] = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(i + 1));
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
        access.illuminate = stubIlluminate;
    }
};

void runModel(benchmark::State &state, Evaluate evaluate, bool needsSse41) {
    if (needsSse41 && !__builtin_cpu_supports("sse4.1")) {
        state.SkipWithError("processor has no SSE4.1");
        return;
    }
    Setup setup(static_cast<int>(state.range(0)));
    double out[3];
    for (auto _ : state) {
        evaluate(&setup.inst, &setup.access, nullptr, reinterpret_cast<NodeValue>(out));
        benchmark::DoNotOptimize(out);
    }
    state.counters["per light"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define QEL_DIFFUSE_BENCH(name, fn, sse)                                                         \
    void name(benchmark::State &state) { runModel(state, fn, sse); }                             \
    BENCHMARK(name)->Arg(1)->Arg(4)->Arg(16)

QEL_DIFFUSE_BENCH(LambertPlain, qel::plain::evaluateLambert, false);
QEL_DIFFUSE_BENCH(LambertSse41, qel::sse41::evaluateLambert, true);
QEL_DIFFUSE_BENCH(OrenNayarPlain, qel::plain::evaluateOrenNayar, false);
QEL_DIFFUSE_BENCH(OrenNayarSse41, qel::sse41::evaluateOrenNayar, true);
QEL_DIFFUSE_BENCH(BlinnDPlain, qel::plain::evaluateBlinnD, false);
QEL_DIFFUSE_BENCH(BlinnDSse41, qel::sse41::evaluateBlinnD, true);

// The library calls of one Oren-Nayar light, on values that change every
// iteration so none is folded away.
void OrenNayarLibraryFloor(benchmark::State &state) {
    double x = 0.3;
    for (auto _ : state) {
        const double a = std::acos(x);
        const double t1 = std::tan(a * 0.75);
        const double t2 = std::tan(a * 0.5);
        const double s = std::sin(a);
        benchmark::DoNotOptimize(t1 + t2 + s);
        x = x < 0.9 ? x + 0.001 : 0.3;
    }
}
BENCHMARK(OrenNayarLibraryFloor);

} // namespace

BENCHMARK_MAIN();
