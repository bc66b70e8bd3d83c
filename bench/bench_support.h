// What the diffuse and specular benchmarks share: a stub access record
// whose illuminate answers precomputed directions and colours, stub input
// and output services, the "per light" counter, and a counting mode that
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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "lwsdk.h"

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
inline void stubSetValue(NodeValue value, const void *data) {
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

inline bool hasSse41() { return __builtin_cpu_supports("sse4.1"); }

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
    bool needsSse41;
    std::function<std::function<void()>()> prepare;
};

inline void runCase(benchmark::State &state, const Case &c) {
    if (c.needsSse41 && !hasSse41()) {
        state.SkipWithError("processor has no SSE4.1");
        return;
    }
    const std::function<void()> step = c.prepare();
    for (auto _ : state)
        step();
    countPerLight(state, c.lights);
}

// Runs `count` iterations of the named case and nothing else.
inline int countCase(const std::vector<Case> &cases, const char *name, long count) {
    for (const Case &c : cases) {
        if (c.name != name) continue;
        if (c.needsSse41 && !hasSse41()) {
            std::fprintf(stderr, "%s: processor has no SSE4.1\n", name);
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
