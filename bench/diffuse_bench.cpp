// Per-sample cost of the diffuse models in every build at 1, 4 and 16
// lights, against an access record whose illuminate is a stub answering
// precomputed directions and colours, side by side with a straightforward
// scalar implementation of each model written here (one light at a time,
// the formula as it reads: for "OrenNayar" an arc cosine, two tangents and
// a sine per light) and the floors, per light over 16 lights: for
// "OrenNayar" the library call of its lights (one arc cosine per light in
// front of the surface, on the very argument the model passes; the module
// forms the tangents and the sine from the cosines), and for every model
// the fuller floor: that call plus the two host calls of each light and the
// divisions and square roots the module's form of the formula fixes ("Blinn
// D" one of each, "OrenNayar" three divisions and two roots: the light
// tangent's length, the sine of incidence and the two tangents).
// "Lambert" and "Blinn D" call no library function per light.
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
        access = bench::stubAccess();
        access.wNorm[2] = 1.0;
        access.rayDir[0] = -0.5;
        access.rayDir[2] = -std::sqrt(0.75);
    }
};

// Per light in front of the surface: the argument of its arc cosine.
std::vector<double> orenNayarArgs(const Setup &s) {
    const double normalIn[3] = {-s.access.wNorm[0], -s.access.wNorm[1], -s.access.wNorm[2]};
    std::vector<double> args;
    for (int i = 0; i < MaxLights; ++i) {
        double x = 0.0;
        if (qel::plain::orenNayarIncidence(qel::plain::dot3(LightDirs[i], normalIn), false, false, 0.0, x))
            args.push_back(x);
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

void orenNayarFloor(const std::vector<double> &args) {
    for (double x : args) benchmark::DoNotOptimize(std::acos(x));
}

// ---- the straightforward implementations ------------------------------------
//
// One light at a time, the formulas as they read, for the benchmark's
// settings ("90", Linear and Sharpness off, no connected input).

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

template <class Weight> void straightLights(LWInstance instance, LWNodalAccess *access, NodeValue value, Weight weight) {
    const auto *inst = static_cast<const qel::DiffuseInstance *>(instance);
    const double n[3] = {-access->wNorm[0], -access->wNorm[1], -access->wNorm[2]};
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < inst->lightSelection.lightCount; ++i) {
        const LWItemID light = inst->lightSelection.lights[i];
        if (qel::LightExcluded(access->objID, light)) continue;
        double l[3], c[3];
        if (!access->illuminate(light, access->wPos, l, c)) continue;
        double w1, w2 = 0.0;
        if (!weight(n, access->rayDir, l, w1, w2)) continue;
        for (int k = 0; k < 3; ++k) sum[k] += (w1 * inst->color[k] + w2 * inst->color[k] * inst->color[k]) * c[k];
    }
    double out[3];
    for (int k = 0; k < 3; ++k) out[k] = sum[k] * inst->diffuse;
    bench::stubSetValue(value, out);
}

void straightLambert(LWInstance inst, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    straightLights(inst, access, value, [](const double *n, const double *, const double *l, double &w, double &) {
        w = dot(l, n);
        return w > 0.0;
    });
}

void straightBlinnD(LWInstance inst, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    straightLights(inst, access, value, [](const double *n, const double *v, const double *l, double &w, double &) {
        double h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
        const double len = std::sqrt(dot(h, h));
        if (len > 0)
            for (double &x : h) x /= len;
        w = dot(h, n);
        return w > 0.0;
    });
}

void straightOrenNayar(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const qel::DiffuseInstance *>(instance);
    const double s2 = inst->roughness * inst->roughness;
    const double A = 1 - 0.5 * s2 / (s2 + 0.33), B = 0.45 * s2 / (s2 + 0.09), C = 0.125 * s2 / (s2 + 0.09),
                 I = 0.17 * s2 / (s2 + 0.13);
    const double n[3] = {-access->wNorm[0], -access->wNorm[1], -access->wNorm[2]};
    const double *v = access->rayDir;
    const double cosR = std::max(dot(v, n), 0.0), thetaR = std::acos(cosR);
    double vt[3] = {v[0] - cosR * n[0], v[1] - cosR * n[1], v[2] - cosR * n[2]};
    const double vlen = std::sqrt(dot(vt, vt));
    if (vlen > 0)
        for (double &x : vt) x /= vlen;
    straightLights(instance, access, value, [&](const double *, const double *, const double *l, double &l1, double &l2) {
        const double x = std::min(dot(l, n), 1.0);
        if (x <= 0.0) return false;
        double lt[3] = {l[0] - x * n[0], l[1] - x * n[1], l[2] - x * n[2]};
        const double len = std::sqrt(dot(lt, lt));
        if (len > 0)
            for (double &c : lt) c /= len;
        const double cosPhi = dot(lt, vt);
        const double thetaI = std::acos(x), alpha = std::max(thetaI, thetaR), beta = std::min(thetaI, thetaR);
        const double g = 2 * std::numbers::inv_pi * beta, f = 4 * std::numbers::inv_pi * std::numbers::inv_pi * alpha * beta;
        double s = std::sin(alpha);
        if (cosPhi < 0) s -= g * g * g;
        l1 = x * (A + B * s * cosPhi * std::tan(beta) + C * f * f * (1 - std::fabs(cosPhi)) * std::tan((alpha + beta) / 2));
        l2 = x * I * (1 - cosPhi * g * g);
        return true;
    });
}

struct DiffuseModel {
    const char *name;
    bench::Evaluate builds[3];
    bench::Evaluate straight;
    int divisions, roots;
    bool libraryCalls;
};

const DiffuseModel ModelTable[] = {
    {"Lambert", {qel::plain::evaluateLambert, qel::sse41::evaluateLambert, qel::avx2::evaluateLambert},
     straightLambert, 0, 0, false},
    {"OrenNayar", {qel::plain::evaluateOrenNayar, qel::sse41::evaluateOrenNayar, qel::avx2::evaluateOrenNayar},
     straightOrenNayar, 3, 2, true},
    {"BlinnD", {qel::plain::evaluateBlinnD, qel::sse41::evaluateBlinnD, qel::avx2::evaluateBlinnD},
     straightBlinnD, 1, 1, false},
};

std::vector<bench::Case> cases() {
    std::vector<bench::Case> all;
    for (const auto &m : ModelTable) {
        for (int b = 0; b < 3; ++b)
            for (int lights : bench::LightCounts)
                all.push_back({std::string(m.name) + bench::Builds[b].suffix + "/" + std::to_string(lights), lights,
                               bench::Builds[b].needs, [fn = m.builds[b], lights] { return evaluation(fn, lights); }});
        for (int lights : bench::LightCounts)
            all.push_back({std::string(m.name) + "Straight/" + std::to_string(lights), lights, 0,
                           [fn = m.straight, lights] { return evaluation(fn, lights); }});
        const bool calls = m.libraryCalls;
        const int divisions = m.divisions, roots = m.roots;
        if (calls)
            all.push_back({std::string(m.name) + "Floor/16", MaxLights, 0, [] {
                               const Setup setup(MaxLights);
                               auto args = std::make_shared<std::vector<double>>(orenNayarArgs(setup));
                               return std::function<void()>([args] { orenNayarFloor(*args); });
                           }});
        all.push_back({std::string(m.name) + "FullFloor/16", MaxLights, 0, [calls, divisions, roots] {
                           auto setup = std::make_shared<Setup>(MaxLights);
                           auto args = std::make_shared<std::vector<double>>(calls ? orenNayarArgs(*setup)
                                                                                   : std::vector<double>{});
                           return std::function<void()>([setup, args, divisions, roots] {
                               for (int i = 0; i < MaxLights; ++i) {
                                   bench::hostCallsOfLight(setup->access, setup->ids[i]);
                                   bench::dividerWork(divisions, roots);
                               }
                               orenNayarFloor(*args);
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
        Setup setup(MaxLights);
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
