// What the diffuse and specular benchmarks share: an access record as the
// host fills it whose illuminate answers precomputed directions and colours,
// stub input and output services, the builds, the pieces of the fuller floor
// (the host's calls of a light, the divider's fixed work), the "per light"
// counter, and a counting mode that
// runs a fixed number of evaluations for an instruction count under
// callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='*evaluate*'
//       bench/specular_bench --count BlinnLWPlain/16 100000
// (one command line)
//
// The benchmark names double as the names of the counting mode.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "lwsdk.h"
#include "core/sample.h"

namespace bench {

using Evaluate = void (*)(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue);

inline constexpr int MaxLights = 16;
// The light counts every model is measured at. The cost of one light is
// (t(16) - t(1)) / 15, which takes the per-sample setup out.
inline constexpr int LightCounts[] = {1, 4, 16};

// The lights the stub illuminate answers, by item ID 1 to MaxLights.
inline double LightDirs[MaxLights][3];
inline double LightColors[MaxLights][3];

inline std::int32_t stubIlluminate(LWItemID light, const double[3], double direction[3],
                                   double color[3]) {
    const auto i = reinterpret_cast<std::uintptr_t>(light) - 1;
    std::memcpy(direction, LightDirs[i], sizeof LightDirs[i]);
    std::memcpy(color, LightColors[i], sizeof LightColors[i]);
    return 1;
}

// A camera sample's access record as the reference host fills it (its
// unserved routine slots hold traps), with the stub illuminate and zero
// vectors for the benchmark to set.
inline LWNodalAccess stubAccess() {
    LWNodalAccess access = qelhost::accessTemplate();
    access.flags = LWRT_CAMERA;
    access.illuminate = stubIlluminate;
    return access;
}

// A node input: connected or not, and the doubles its evaluation writes.
struct StubInput {
    int count;
    bool connected;
    double value[3];
};

inline std::int32_t stubCheck(NodeInputID input) {
    return input != nullptr && reinterpret_cast<StubInput *>(input)->connected ? 1 : 0;
}
inline std::int32_t stubEvaluate(NodeInputID input, LWNodalAccess *, void *value) {
    const auto *in = reinterpret_cast<StubInput *>(input);
    std::memcpy(value, in->value, static_cast<std::size_t>(in->count) * sizeof(double));
    return 1;
}
inline void stubSetValue(NodeValue value, void *data) {
    std::memcpy(reinterpret_cast<double *>(value), data, 3 * sizeof(double));
}
inline std::int32_t stubExcluded(LWItemID, LWItemID) { return 0; }

inline LWNodeInputFuncs StubInputs{};
inline LWNodeOutputFuncs StubOutputs{};

// Installs the stub services and the copying ray direction, and gives each
// light its item ID.
inline void installStubs(LWItemID ids[MaxLights]) {
    StubInputs.check = stubCheck;
    StubInputs.evaluate = stubEvaluate;
    StubOutputs.setValue = stubSetValue;
    qel::Host.input = &StubInputs;
    qel::Host.output = &StubOutputs;
    qel::RayDirection = qel::rayDirectionCopied;
    qel::LightExcluded = stubExcluded;
    for (int i = 0; i < MaxLights; ++i)
        ids[i] = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(i + 1));
}

// The module's builds, by the capability bits each needs (as the module
// reads them, so AVX2 counts only where the system saves its registers).
struct Build {
    const char *suffix;
    std::uint32_t needs;
};
inline constexpr Build Builds[] = {{"Plain", 0}, {"Sse41", qel::CpuSse41}, {"Avx2", qel::CpuAvx2}};

inline bool offered(std::uint32_t needs) { return (qel::readCpuCaps() & needs) == needs; }

// The host's side of one light as the light loops make it: the exclusion
// test and the illumination call through the access record.
inline void hostCallsOfLight(const LWNodalAccess &access, LWItemID light) {
    double dir[3], color[3];
    benchmark::DoNotOptimize(qel::LightExcluded(access.objID, light));
    benchmark::DoNotOptimize(access.illuminate(light, access.wPos, dir, color));
    benchmark::DoNotOptimize(dir);
    benchmark::DoNotOptimize(color);
}

// `divisions` divisions and `roots` square roots on values the compiler
// cannot see, none waiting on another: what the divide and square-root unit
// needs at the least for one light's fixed divisions and roots.
inline void dividerWork(int divisions, int roots) {
    for (int k = 0; k < divisions; ++k) {
        double x = 1.0 + 0.01 * k;
        benchmark::DoNotOptimize(x);
        double q = 1.0 / x;
        benchmark::DoNotOptimize(q);
    }
    for (int k = 0; k < roots; ++k) {
        double x = 1.0 + 0.01 * k;
        benchmark::DoNotOptimize(x);
        double r = std::sqrt(x);
        benchmark::DoNotOptimize(r);
    }
}

inline void countPerLight(benchmark::State &state, std::int64_t lights) {
    state.counters["per light"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(lights),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One named case: `step` is what one benchmark iteration runs (one
// evaluation, or one pass of a floor over its lights); `lights` feeds the
// per-light counter.
struct Case {
    std::string name;
    int lights;
    std::uint32_t needs; // capability bits of the build it runs
    std::function<std::function<void()>()> prepare;
};

inline void runCase(benchmark::State &state, const Case &c) {
    if (!offered(c.needs)) {
        state.SkipWithError("the processor lacks this build");
        return;
    }
    const std::function<void()> step = c.prepare();
    for (auto _ : state)
        step();
    countPerLight(state, c.lights);
}

// The straightforward implementation computes the same model: its colour
// must agree with the plain build's to 1e-9 (the two round differently).
inline bool sameColor(const char *model, const double a[3], const double b[3]) {
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(a[k] - b[k]) <= 1e-9 * std::max(1.0, std::fabs(a[k]))) continue;
        std::fprintf(stderr, "%s: the straightforward implementation answers %.17g, the module %.17g\n", model, b[k], a[k]);
        return false;
    }
    return true;
}

// Runs `count` iterations of the named case and nothing else.
inline int countCase(const std::vector<Case> &cases, const char *name, long count) {
    for (const Case &c : cases) {
        if (c.name != name) continue;
        if (!offered(c.needs)) {
            std::fprintf(stderr, "%s: the processor lacks this build\n", name);
            return 1;
        }
        const std::function<void()> step = c.prepare();
        for (long i = 0; i < count; ++i)
            step();
        return 0;
    }
    std::fprintf(stderr, "no case named %s; the names are those of --benchmark_list_tests\n", name);
    return 2;
}

// `prog --count NAME N` counts; anything else runs the benchmarks.
inline int benchMain(int argc, char **argv, const std::vector<Case> &cases) {
    if (argc >= 2 && std::strcmp(argv[1], "--count") == 0) {
        if (argc != 4 || std::atol(argv[3]) <= 0) {
            std::fprintf(stderr, "usage: %s --count NAME EVALUATIONS\n", argv[0]);
            return 2;
        }
        return countCase(cases, argv[2], std::atol(argv[3]));
    }
    for (const Case &c : cases)
        benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State &state) { runCase(state, c); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
