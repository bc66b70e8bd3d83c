// Per-sample cost of the specular models in every build at 1, 4 and 16
// lights, against an access record whose illuminate is a stub answering
// precomputed directions and colours, side by side with
// - a straightforward scalar implementation of each model written here (one
//   light at a time, the same host calls and library calls, the obvious
//   code), and
// - the floors of each model, timed per light over the 16 lights:
//   the library-call floor, the standard-library calls its lights cannot do
//   without, made on the very arguments the model passes:
//     Blinn LW, Phong STD: one pow.
//     CookTorrance: one exp and the half vector's sqrt, plus the Fresnel sqrt
//       (the benchmark's IOR is 1.5).
//     Blinn LW Ex (move, rotate, scale, split and square all on): one pow and
//       five square roots (half vector, move, scale, split, square). The
//       rotation's sine and cosine are taken once per sample.
//     HairHilight (both Linear switches on): one pow and one acos.
//   and the fuller floor: that, plus the two host calls of every light and
//   the divisions the formula fixes, on a processor with one divide and
//   square-root unit (CookTorrance seven divisions, Blinn LW Ex five, Blinn
//   LW and Phong STD one).
// A light a model rejects needs no library call; every floor is divided by
// all the lights.
//
// Run with the pinning and repetitions of docs/benchmarks.md.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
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
        access = bench::stubAccess();
        access.wNorm[2] = 1.0;
        access.rayDir[0] = -0.3;
        access.rayDir[2] = -std::sqrt(1.0 - 0.09);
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

// ---- the straightforward implementations ------------------------------------
//
// What a plug-in author would write first: one light at a time, arrays for
// vectors, the formulas as they read. Unconnected inputs only (the
// benchmark connects none but Blinn LW Ex's shaping inputs, read here from
// the stubs directly).

struct Straight {
    const qel::SpecularInstance *inst;
    LWNodalAccess *access;
    double n[3], v[3];
};

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void normalize(double a[3]) {
    const double len = std::sqrt(dot(a, a));
    if (len > 0.0)
        for (int k = 0; k < 3; ++k) a[k] /= len;
}

// Walks the lights, weighing each with `weight(L, w)` (false rejects it),
// and answers the finished colour.
template <class Weight> void straightLights(LWInstance instance, LWNodalAccess *access, NodeValue value, Weight weight) {
    const auto *inst = static_cast<const qel::SpecularInstance *>(instance);
    double n[3] = {-access->wNorm[0], -access->wNorm[1], -access->wNorm[2]};
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < inst->lightSel.lightCount; ++i) {
        const LWItemID light = inst->lightSel.lights[i];
        if (qel::LightExcluded(access->objID, light)) continue;
        double l[3], c[3];
        if (!access->illuminate(light, access->wPos, l, c)) continue;
        double w;
        if (!weight(n, access->rayDir, l, w)) continue;
        for (int k = 0; k < 3; ++k) sum[k] += c[k] * w;
    }
    double out[3];
    for (int k = 0; k < 3; ++k) out[k] = (1.0 - (1.0 - inst->color[k]) * inst->highlights) * sum[k] * inst->specular;
    bench::stubSetValue(value, out);
}

void straightBlinnLW(LWInstance inst, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *s = static_cast<const qel::SpecularInstance *>(inst);
    straightLights(inst, access, value, [s](const double *n, const double *v, const double *l, double &w) {
        double h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
        normalize(h);
        const double c = dot(h, n);
        if (c <= 0.0) return false;
        w = std::pow(std::min(c, 1.0), s->glossMap[0]) * s->glossMap[1];
        return true;
    });
}

void straightPhongStd(LWInstance inst, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *s = static_cast<const qel::SpecularInstance *>(inst);
    straightLights(inst, access, value, [s](const double *n, const double *v, const double *l, double &w) {
        const double d = std::max(dot(l, n), 0.0);
        double r[3] = {2 * d * n[0] - l[0], 2 * d * n[1] - l[1], 2 * d * n[2] - l[2]};
        normalize(r);
        const double c = dot(r, v);
        if (c <= 0.0) return false;
        w = std::pow(c, s->glossMap[0]);
        return true;
    });
}

void straightCookTorrance(LWInstance inst, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *s = static_cast<const qel::SpecularInstance *>(inst);
    const double nvAll = -dot(access->wNorm, access->rayDir);
    straightLights(inst, access, value, [s, nvAll](const double *n, const double *v, const double *l, double &w) {
        const double m2 = s->glossMap[1], ior = s->modelValue[0], nv = nvAll;
        double h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
        normalize(h);
        const double nl = std::max(dot(n, l), 0.0), nh = dot(n, h), vh = dot(v, h);
        const double nh2 = nh * nh;
        if (m2 * nh2 <= 0.0) return false;
        const double d = std::exp((std::min(nh2, 1.0) - 1.0) / (m2 * nh2)) / (4.0 * nh2 * m2 * nh2);
        const double g = std::min(1.0, std::min(nl, nv) * 2.0 * nh / vh);
        double f = 1.0;
        if (ior > 1.0) {
            const double gg = std::sqrt(ior * ior + vh * vh - 1.0);
            const double a = (gg - vh) / (gg + vh), b = (vh * (gg + vh) - 1.0) / (vh * (gg - vh) + 1.0);
            f = 0.5 * a * a * (1.0 + b * b);
        }
        w = d * f * g / nv;
        return w > 0.0;
    });
}

void straightBlinnLWEx(LWInstance inst, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *s = static_cast<const qel::SpecularInstance *>(inst);
    // The shaping inputs as the stubs hold them, and the frame about the
    // normal with the Y axis up.
    const auto in = [s](int i) { return reinterpret_cast<const StubInput *>(s->modelInput[i])->value; };
    const double *move = in(qel::InMove), *scale = in(qel::InScale), *split = in(qel::InSplitMove),
                 *threshold = in(qel::InSplitThreshold);
    const double rot = -in(qel::InRotate)[0], ca = std::cos(rot), sa = std::sin(rot);
    const double up[3] = {0, 1, 0};
    double n[3] = {access->wNorm[0], access->wNorm[1], access->wNorm[2]}, t[3], b[3];
    t[0] = n[1] * up[2] - n[2] * up[1], t[1] = n[2] * up[0] - n[0] * up[2], t[2] = n[0] * up[1] - n[1] * up[0];
    normalize(t);
    b[0] = t[1] * n[2] - t[2] * n[1], b[1] = t[2] * n[0] - t[0] * n[2], b[2] = t[0] * n[1] - t[1] * n[0];
    normalize(b);
    straightLights(inst, access, value, [&](const double *ni, const double *v, const double *l, double &w) {
        double h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
        normalize(h);
        if (dot(h, ni) <= 0.0) return false;
        double x[3] = {-dot(h, t), -dot(h, b), -dot(h, n)};
        x[0] += move[0], x[1] += move[1];
        normalize(x);
        const double rx = x[0] * ca - x[1] * sa, ry = x[0] * sa + x[1] * ca;
        x[0] = rx * -(1 + scale[0]), x[1] = ry * -(1 + scale[1]);
        normalize(x);
        for (int u = 0; u < 2; ++u) x[u] += threshold[u] < x[u] ? -split[u] : split[u];
        normalize(x);
        if (std::fabs(x[0]) <= s->modelValue[0] && std::fabs(x[1]) <= s->modelValue[0]) x[0] = x[1] = 0;
        normalize(x);
        if (x[2] <= 0.0) return false;
        w = std::pow(std::min(x[2], 1.0), s->glossMap[0]) * s->glossMap[1];
        return true;
    });
}

void straightHairHilight(LWInstance inst, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *s = static_cast<const qel::SpecularInstance *>(inst);
    const double nv = -dot(access->wNorm, access->rayDir);
    const double f = std::acos(std::clamp((nv - s->modelValue[2]) * (1 + s->modelValue[3]), 0.0, 1.0)) * 2 * std::numbers::inv_pi;
    const double q = f > 0 ? 1 / f : 0;
    straightLights(inst, access, value, [s, q](const double *n, const double *, const double *l, double &w) {
        const double e = std::clamp(std::fabs(dot(n, l) - s->modelValue[0]) - s->modelValue[1], 0.0, 1.0);
        const double t = std::clamp(1 - (1 - std::acos(e) * 2 * std::numbers::inv_pi) * q, 0.0, 1.0);
        w = std::pow(t, s->glossMap[0]);
        return true;
    });
}

struct Model {
    const char *name;
    std::uint32_t flag;
    bench::Evaluate builds[3]; // plain, SSE4.1, AVX2
    bench::Evaluate straight;
    FloorArgs (*args)(const Setup &, int);
    void (*floor)(const FloorArgs &);
    int divisions, roots; // fixed per light, beyond the floor's own roots
};

const Model ModelTable[] = {
    {"BlinnLW", qel::BlinnLWFlag,
     {qel::plain::evaluateBlinnLW, qel::sse41::evaluateBlinnLW, qel::avx2::evaluateBlinnLW}, straightBlinnLW,
     blinnArgs, powFloor, 1, 1},
    {"PhongStd", qel::PhongStdFlag,
     {qel::plain::evaluatePhongStd, qel::sse41::evaluatePhongStd, qel::avx2::evaluatePhongStd}, straightPhongStd,
     phongArgs, powFloor, 1, 1},
    {"CookTorrance", qel::CookTorranceFlag,
     {qel::plain::evaluateCookTorrance, qel::sse41::evaluateCookTorrance, qel::avx2::evaluateCookTorrance},
     straightCookTorrance, cookTorranceArgs, cookTorranceFloor, 7, 0},
    {"BlinnLWEx", qel::BlinnLWExFlag,
     {qel::plain::evaluateBlinnLWEx, qel::sse41::evaluateBlinnLWEx, qel::avx2::evaluateBlinnLWEx}, straightBlinnLWEx,
     blinnExArgs, blinnExFloor, 5, 0},
    {"HairHilight", qel::HairHilightFlag,
     {qel::plain::evaluateHairHilight, qel::sse41::evaluateHairHilight, qel::avx2::evaluateHairHilight},
     straightHairHilight, hairArgs, hairFloor, 0, 0},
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
    for (const Model &m : ModelTable) {
        for (int b = 0; b < 3; ++b)
            for (int lights : bench::LightCounts)
                all.push_back({std::string(m.name) + bench::Builds[b].suffix + "/" + std::to_string(lights), lights,
                               bench::Builds[b].needs, [&m, fn = m.builds[b], lights] { return evaluation(m, fn, lights); }});
        for (int lights : bench::LightCounts)
            all.push_back({std::string(m.name) + "Straight/" + std::to_string(lights), lights, 0,
                           [&m, lights] { return evaluation(m, m.straight, lights); }});
        all.push_back({std::string(m.name) + "Floor/16", MaxLights, 0, [&m] {
                           const Setup setup(m.flag, MaxLights);
                           auto args = std::make_shared<FloorArgs>(m.args(setup, MaxLights));
                           return std::function<void()>([args, floor = m.floor] { floor(*args); });
                       }});
        all.push_back({std::string(m.name) + "FullFloor/16", MaxLights, 0, [&m] {
                           auto setup = std::make_shared<Setup>(m.flag, MaxLights);
                           auto args = std::make_shared<FloorArgs>(m.args(*setup, MaxLights));
                           return std::function<void()>([setup, args, &m] {
                               for (int i = 0; i < MaxLights; ++i) {
                                   bench::hostCallsOfLight(setup->access, setup->ids[i]);
                                   bench::dividerWork(m.divisions, m.roots);
                               }
                               m.floor(*args);
                           });
                       }});
    }
    return all;
}

} // namespace

// The straightforward implementations against the plain builds.
bool straightforwardAgrees() {
    bool same = true;
    for (const auto &m : ModelTable) {
        Setup setup(m.flag, MaxLights);
        double a[3], b[3];
        m.builds[0](&setup.inst, &setup.access, nullptr, reinterpret_cast<NodeValue>(a));
        m.straight(&setup.inst, &setup.access, nullptr, reinterpret_cast<NodeValue>(b));
        same = bench::sameColor(m.name, a, b) && same;
    }
    return same;
}

int main(int argc, char **argv) {
    if (!straightforwardAgrees()) return 1;
    static const std::vector<bench::Case> all = cases();
    return bench::benchMain(argc, argv, all);
}
