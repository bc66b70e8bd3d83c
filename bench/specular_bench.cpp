// Per-sample cost of the specular models in both builds at 1, 4 and 16
// lights, against a stub access record whose illuminate answers precomputed
// directions and colours, and the floor of each model: the standard-library
// calls one light cannot do without, timed per light on changing values.
//   Blinn LW, Phong STD: one pow.
//   CookTorrance: one exp and one sqrt, plus the Fresnel sqrt when IOR > 1.
//   Blinn LW Ex (every shaping step on): one pow, five square roots (half
//     vector, move, scale, split, square) and a sine and cosine; the
//     evaluation takes the sine and cosine once per sample, so with many
//     lights it may come closer to this floor than the others.
//   HairHilight (both Linear switches on): one pow and one acos.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/host_binding.h"
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"
#include "specular/specular_math.h"

namespace {

using Evaluate = void (*)(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue);

constexpr int MaxLights = 16;
double LightDirs[MaxLights][3];
double LightColors[MaxLights][3];

struct StubInput {
    int count;
    bool connected;
    double value[3];
};

std::int32_t stubIlluminate(LWItemID light, const double[3], double direction[3], double color[3]) {
    const auto i = reinterpret_cast<std::uintptr_t>(light) - 1;
    std::memcpy(direction, LightDirs[i], sizeof LightDirs[i]);
    std::memcpy(color, LightColors[i], sizeof LightColors[i]);
    return 1;
}
std::int32_t stubCheck(NodeInputID input) {
    return reinterpret_cast<StubInput *>(input)->connected ? 1 : 0;
}
std::int32_t stubEvaluate(NodeInputID input, LWNodalAccess *, void *value) {
    const auto *in = reinterpret_cast<StubInput *>(input);
    std::memcpy(value, in->value, static_cast<std::size_t>(in->count) * sizeof(double));
    return 1;
}
void stubSetValue(NodeValue value, const void *data) {
    std::memcpy(reinterpret_cast<double *>(value), data, 3 * sizeof(double));
}
std::int32_t stubExcluded(LWItemID, LWItemID) {
    return 0;
}

LWNodeInputFuncs StubInputs{};
LWNodeOutputFuncs StubOutputs{};

struct Setup {
    qel::SpecularInstance inst;
    StubInput inputs[11];
    LWItemID ids[MaxLights];
    LWNodalAccess access;

    Setup(std::uint32_t model, int lights) {
        StubInputs.check = stubCheck;
        StubInputs.evaluate = stubEvaluate;
        StubOutputs.setValue = stubSetValue;
        qel::Host.input = &StubInputs;
        qel::Host.output = &StubOutputs;
        qel::RayDirection = qel::rayDirectionCopied;
        qel::LightExcluded = stubExcluded;
        // Lights around the mirror direction of the view, so most pass the
        // models' facing tests.
        for (int i = 0; i < MaxLights; ++i) {
            const double theta = 0.1 + 0.04 * i, phi = 0.9 * i;
            LightDirs[i][0] = -std::sin(theta) * std::cos(phi) + 0.3;
            LightDirs[i][1] = -std::sin(theta) * std::sin(phi);
            LightDirs[i][2] = -std::cos(theta);
            qel::plain::normalizeInPlace(LightDirs[i]);
            LightColors[i][0] = LightColors[i][1] = LightColors[i][2] = 0.5;
            ids[i] = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(i + 1));
        }
        std::memset(static_cast<void *>(&inst), 0, sizeof inst);
        std::memset(static_cast<void *>(inputs), 0, sizeof inputs);
        NodeInputID *places[] = {&inst.inColor, &inst.inSpecular, &inst.inGlossiness, &inst.inNormal,
                                 &inst.inHighlights};
        for (int i = 0; i < 5; ++i)
            *places[i] = reinterpret_cast<NodeInputID>(&inputs[i]);
        for (int i = 0; i < 6; ++i)
            inst.modelInput[i] = reinterpret_cast<NodeInputID>(&inputs[5 + i]);
        for (StubInput &in : inputs)
            in.count = 3;
        inst.serverFlags = qel::LayoutFlag | model;
        inst.color[0] = 0.8, inst.color[1] = 0.6, inst.color[2] = 0.4;
        inst.specular = 1.0;
        inst.highlights = 0.5;
        const double g = 0.4;
        const qel::BlinnGloss blinn = qel::plain::mapBlinnGloss(g);
        if (model & (qel::BlinnLWFlag | qel::BlinnLWExFlag)) {
            inst.glossMap[0] = blinn.exponent;
            inst.glossMap[1] = blinn.factor;
        } else if (model & (qel::PhongStdFlag | qel::HairHilightFlag)) {
            inst.glossMap[0] = qel::plain::phongExponent(g);
        } else {
            inst.glossMap[0] = 1.0 - g;
            inst.glossMap[1] = qel::plain::squaredRoughness(g);
        }
        if (model == qel::CookTorranceFlag) inst.modelValue[0] = 1.5;
        if (model == qel::BlinnLWExFlag) {
            inst.modelValue[0] = 0.05;
            inst.modelSwitch[0] = 1;
            inst.modelSwitch[1] = 1; // Square
            const double values[4][3] = {{0.02, -0.01, 0}, {0.3, 0, 0}, {0.2, 0.5, 0}, {0.05, 0.05, 0}};
            for (int i = 0; i < 4; ++i) {
                StubInput &in = inputs[5 + i];
                in.connected = true;
                in.count = i == qel::InRotate ? 1 : 3;
                std::memcpy(in.value, values[i], sizeof in.value);
            }
        }
        if (model == qel::HairHilightFlag) {
            inst.modelValue[0] = 0.8;
            inst.modelSwitch[0] = 1;
            inst.modelSwitch[1] = 1;
            inst.modelSwitch[2] = 1;
        }
        inst.lightSel.lights = ids;
        inst.lightSel.lightCount = lights;
        access = LWNodalAccess{};
        access.wNorm[2] = 1.0;
        access.rayDir[0] = -0.3;
        access.rayDir[2] = -std::sqrt(1.0 - 0.09);
        access.illuminate = stubIlluminate;
    }
};

void perLight(benchmark::State &state, std::int64_t lights) {
    state.counters["per light"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(lights),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runModel(benchmark::State &state, std::uint32_t model, Evaluate evaluate, bool needsSse41) {
    if (needsSse41 && !__builtin_cpu_supports("sse4.1")) {
        state.SkipWithError("processor has no SSE4.1");
        return;
    }
    Setup setup(model, static_cast<int>(state.range(0)));
    double out[3];
    for (auto _ : state) {
        evaluate(&setup.inst, &setup.access, nullptr, reinterpret_cast<NodeValue>(out));
        benchmark::DoNotOptimize(out);
    }
    perLight(state, state.range(0));
}

#define QEL_SPECULAR_BENCH(name, model, fn, sse)                                                             \
    void name(benchmark::State &state) {                                                                     \
        runModel(state, model, fn, sse);                                                                     \
    }                                                                                                        \
    BENCHMARK(name)->Arg(1)->Arg(4)->Arg(16)

QEL_SPECULAR_BENCH(BlinnLWPlain, qel::BlinnLWFlag, qel::plain::evaluateBlinnLW, false);
QEL_SPECULAR_BENCH(BlinnLWSse41, qel::BlinnLWFlag, qel::sse41::evaluateBlinnLW, true);
QEL_SPECULAR_BENCH(PhongStdPlain, qel::PhongStdFlag, qel::plain::evaluatePhongStd, false);
QEL_SPECULAR_BENCH(PhongStdSse41, qel::PhongStdFlag, qel::sse41::evaluatePhongStd, true);
QEL_SPECULAR_BENCH(CookTorrancePlain, qel::CookTorranceFlag, qel::plain::evaluateCookTorrance, false);
QEL_SPECULAR_BENCH(CookTorranceSse41, qel::CookTorranceFlag, qel::sse41::evaluateCookTorrance, true);
QEL_SPECULAR_BENCH(BlinnLWExPlain, qel::BlinnLWExFlag, qel::plain::evaluateBlinnLWEx, false);
QEL_SPECULAR_BENCH(BlinnLWExSse41, qel::BlinnLWExFlag, qel::sse41::evaluateBlinnLWEx, true);
QEL_SPECULAR_BENCH(HairHilightPlain, qel::HairHilightFlag, qel::plain::evaluateHairHilight, false);

// ---- floors: the library calls of one light, on changing values -----------------

double next(double x) {
    return x < 0.95 ? x + 0.0007 : 0.3;
}

void PowFloor(benchmark::State &state) {
    double x = 0.3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::pow(x, 90.5));
        x = next(x);
    }
    perLight(state, 1);
}
BENCHMARK(PowFloor);

void CookTorranceFloor(benchmark::State &state) {
    double x = 0.3;
    for (auto _ : state) {
        const double e = std::exp(-x * 3.0);
        const double s = std::sqrt(x + 1.0);
        const double f = std::sqrt(x + 1.25);
        benchmark::DoNotOptimize(e + s + f);
        x = next(x);
    }
    perLight(state, 1);
}
BENCHMARK(CookTorranceFloor);

void BlinnLWExFloor(benchmark::State &state) {
    double x = 0.3;
    for (auto _ : state) {
        double r = 0.0;
        for (int i = 0; i < 5; ++i)
            r += std::sqrt(x + i);
        const double c = std::cos(x), s = std::sin(x);
        benchmark::DoNotOptimize(std::pow(x, 90.5) + r + c + s);
        x = next(x);
    }
    perLight(state, 1);
}
BENCHMARK(BlinnLWExFloor);

void HairHilightFloor(benchmark::State &state) {
    double x = 0.3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::pow(x, 90.5) + std::acos(x));
        x = next(x);
    }
    perLight(state, 1);
}
BENCHMARK(HairHilightFloor);

} // namespace

BENCHMARK_MAIN();
