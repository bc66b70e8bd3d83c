// Per-sample cost of the specular models in both builds at 1, 4 and 16
// lights, against a stub access record whose illuminate answers precomputed
// directions and colours, and the floor of each model: the standard-library
// calls its lights cannot do without, made on the very arguments the model
// passes for the same sample and lights, timed per light.
//   Blinn LW, Phong STD: one pow.
//   CookTorrance: one exp and the half vector's sqrt, plus the Fresnel sqrt
//     (the benchmark's IOR is 1.5).
//   Blinn LW Ex (move, rotate, scale, split and square all on): one pow and
//     five square roots (half vector, move, scale, split, square). The
//     rotation's sine and cosine are taken once per sample, so they are not
//     part of a light's floor.
//   HairHilight (both Linear switches on): one pow and one acos.
// A light a model rejects needs no library call and adds nothing to the
// floor; every floor is divided by all the lights.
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
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"
#include "specular/specular_math.h"

namespace {

using bench::LightColors;
using bench::LightDirs;
using bench::MaxLights;
using bench::StubInput;

struct Setup {
    qel::SpecularInstance inst;
    StubInput inputs[11];
    LWItemID ids[MaxLights];
    LWNodalAccess access;

    Setup(std::uint32_t model, int lights) {
        bench::installStubs(ids);
        // Lights around the mirror direction of the view, so most pass the
        // models' facing tests.
        for (int i = 0; i < MaxLights; ++i) {
            const double theta = 0.1 + 0.04 * i, phi = 0.9 * i;
            LightDirs[i][0] = -std::sin(theta) * std::cos(phi) + 0.3;
            LightDirs[i][1] = -std::sin(theta) * std::sin(phi);
            LightDirs[i][2] = -std::cos(theta);
            qel::plain::normalizeInPlace(LightDirs[i]);
            LightColors[i][0] = LightColors[i][1] = LightColors[i][2] = 0.5;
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
        access.illuminate = bench::stubIlluminate;
    }

    const double *lightIn(int i) const { return LightDirs[i]; }
    void normalIn(double n[3]) const {
        n[0] = -access.wNorm[0];
        n[1] = -access.wNorm[1];
        n[2] = -access.wNorm[2];
    }
};

// The arguments of one floor: per light that the model does not reject, the
// values its library calls get.
struct FloorArgs {
    std::vector<std::array<double, 6>> calls;
    double exponent = 0.0;
};

// ---- the arguments each model passes, from the module's own pure steps -----

FloorArgs blinnArgs(const Setup &s, int lights) {
    FloorArgs a;
    a.exponent = s.inst.glossMap[0];
    double n[3];
    s.normalIn(n);
    for (int i = 0; i < lights; ++i) {
        double c;
        if (qel::plain::blinnHalfCosine(c, n, s.lightIn(i), s.access.rayDir))
            a.calls.push_back({std::min(c, 1.0)});
    }
    return a;
}

FloorArgs phongArgs(const Setup &s, int lights) {
    FloorArgs a;
    a.exponent = s.inst.glossMap[0];
    double n[3];
    s.normalIn(n);
    for (int i = 0; i < lights; ++i) {
        const double *l = s.lightIn(i);
        const double d2 = 2.0 * std::max(qel::plain::dot3(l, n), 0.0);
        double r[3] = {d2 * n[0] - l[0], d2 * n[1] - l[1], d2 * n[2] - l[2]};
        qel::plain::normalizeInPlace(r);
        const double c = qel::plain::dot3(r, s.access.rayDir);
        if (c > 0.0) a.calls.push_back({c});
    }
    return a;
}

FloorArgs cookTorranceArgs(const Setup &s, int lights) {
    FloorArgs a;
    const double m2 = s.inst.glossMap[1], ior = s.inst.modelValue[0];
    double n[3];
    s.normalIn(n);
    for (int i = 0; i < lights; ++i) {
        const double *l = s.lightIn(i);
        double h[3] = {l[0] + s.access.rayDir[0], l[1] + s.access.rayDir[1], l[2] + s.access.rayDir[2]};
        const double len2 = qel::plain::dot3(h, h);
        qel::plain::normalizeInPlace(h);
        const double nh = qel::plain::dot3(n, h), vh = qel::plain::dot3(s.access.rayDir, h);
        const double nh2 = nh * nh;
        a.calls.push_back({(std::min(nh2, 1.0) - 1.0) / (m2 * nh2), len2, ior * ior + vh * vh - 1.0});
    }
    return a;
}

FloorArgs blinnExArgs(const Setup &s, int lights) {
    FloorArgs a;
    a.exponent = s.inst.glossMap[0];
    double n[3];
    s.normalIn(n);
    qel::HighlightShape shape;
    qel::plain::prepareHighlightShape(const_cast<LWNodalAccess *>(&s.access), &s.inst, &shape, n);
    for (int i = 0; i < lights; ++i) {
        const double *l = s.lightIn(i);
        double h[3] = {l[0] + s.access.rayDir[0], l[1] + s.access.rayDir[1], l[2] + s.access.rayDir[2]};
        const double len2 = qel::plain::dot3(h, h);
        qel::plain::normalizeInPlace(h);
        if (!(qel::plain::dot3(h, n) > 0.0)) continue;
        qel::plain::shapeHalfVector(h, shape, s.inst.modelSwitch[1]);
        if (!(h[2] > 0.0)) continue;
        // The shaping's four square roots are taken of squared lengths near
        // 1; distinct values keep them from being merged.
        a.calls.push_back({std::min(h[2], 1.0), len2, 1.01, 0.99, 1.02, 0.98});
    }
    return a;
}

FloorArgs hairArgs(const Setup &s, int lights) {
    FloorArgs a;
    a.exponent = s.inst.glossMap[0];
    double n[3];
    s.normalIn(n);
    const qel::HairBand band{s.inst.modelValue[0], s.inst.modelValue[1], s.inst.modelValue[2],
                             s.inst.modelValue[3]};
    double q = 1.0;
    if (!qel::plain::hairViewFactor(q, n, s.access.rayDir, band, true, true)) return a;
    for (int i = 0; i < lights; ++i) {
        const double e =
            qel::plain::limitUnit(std::fabs(qel::plain::dot3(n, s.lightIn(i)) - band.nlOffset) - band.nlScale);
        const double t = qel::plain::limitUnit(1.0 - (1.0 - std::acos(e) * qel::plain::TwoOverPi) * q);
        a.calls.push_back({e, t});
    }
    return a;
}

// ---- the floors: the library calls alone, on those arguments -----------------

void powFloor(const FloorArgs &a) {
    for (const auto &c : a.calls)
        benchmark::DoNotOptimize(std::pow(c[0], a.exponent));
}

void cookTorranceFloor(const FloorArgs &a) {
    for (const auto &c : a.calls) {
        benchmark::DoNotOptimize(std::exp(c[0]));
        benchmark::DoNotOptimize(std::sqrt(c[1]));
        benchmark::DoNotOptimize(std::sqrt(c[2]));
    }
}

void blinnExFloor(const FloorArgs &a) {
    for (const auto &c : a.calls) {
        benchmark::DoNotOptimize(std::pow(c[0], a.exponent));
        for (int k = 1; k < 6; ++k)
            benchmark::DoNotOptimize(std::sqrt(c[k]));
    }
}

void hairFloor(const FloorArgs &a) {
    for (const auto &c : a.calls) {
        benchmark::DoNotOptimize(std::acos(c[0]));
        benchmark::DoNotOptimize(std::pow(c[1], a.exponent));
    }
}

struct Model {
    const char *name;
    std::uint32_t flag;
    bench::Evaluate plain;
    bench::Evaluate sse41; // null: one build only
    FloorArgs (*args)(const Setup &, int);
    void (*floor)(const FloorArgs &);
};

const Model Models[] = {
    {"BlinnLW", qel::BlinnLWFlag, qel::plain::evaluateBlinnLW, qel::sse41::evaluateBlinnLW, blinnArgs,
     powFloor},
    {"PhongStd", qel::PhongStdFlag, qel::plain::evaluatePhongStd, qel::sse41::evaluatePhongStd, phongArgs,
     powFloor},
    {"CookTorrance", qel::CookTorranceFlag, qel::plain::evaluateCookTorrance,
     qel::sse41::evaluateCookTorrance, cookTorranceArgs, cookTorranceFloor},
    {"BlinnLWEx", qel::BlinnLWExFlag, qel::plain::evaluateBlinnLWEx, qel::sse41::evaluateBlinnLWEx,
     blinnExArgs, blinnExFloor},
    {"HairHilight", qel::HairHilightFlag, qel::plain::evaluateHairHilight, nullptr, hairArgs, hairFloor},
};

std::function<void()> evaluation(const Model &m, bench::Evaluate fn, int lights) {
    auto setup = std::make_shared<Setup>(m.flag, lights);
    auto out = std::make_shared<std::array<double, 3>>();
    return [setup, out, fn] {
        fn(&setup->inst, &setup->access, nullptr, reinterpret_cast<NodeValue>(out->data()));
        benchmark::DoNotOptimize(out->data());
    };
}

std::vector<bench::Case> cases() {
    std::vector<bench::Case> all;
    for (const Model &m : Models) {
        const struct {
            const char *suffix;
            bench::Evaluate fn;
            bool sse;
        } builds[] = {{"Plain", m.plain, false}, {"Sse41", m.sse41, true}};
        for (const auto &b : builds) {
            if (b.fn == nullptr) continue;
            for (int lights : bench::LightCounts)
                all.push_back({std::string(m.name) + b.suffix + "/" + std::to_string(lights), lights, b.sse,
                               [&m, fn = b.fn, lights] { return evaluation(m, fn, lights); }});
        }
        all.push_back({std::string(m.name) + "Floor/16", MaxLights, false, [&m] {
                           const Setup setup(m.flag, MaxLights);
                           auto args = std::make_shared<FloorArgs>(m.args(setup, MaxLights));
                           return std::function<void()>([args, floor = m.floor] { floor(*args); });
                       }});
    }
    return all;
}

} // namespace

int main(int argc, char **argv) {
    static const std::vector<bench::Case> all = cases();
    return bench::benchMain(argc, argv, all);
}
