// The diffuse models four lights at a time, for the AVX2 build: each
// function is the lane form of the scalar one of the same name in
// diffuse_math.h and does in every lane what that one does for one light
// (see frame/lanes.h). Bits answer the lanes a step keeps.
#pragma once

#include <cmath>

#include "diffuse/diffuse_math.h"
#include "frame/lanes.h"

namespace qel::avx2 {

// "Lambert": N·L, and the lanes in front of the surface.
inline int lambertCosine(V &c, const V3 &dir, const double normalIn[3]) {
    c = dot3(dir, splat3(normalIn));
    return bitsOf(c > 0.0);
}

// "Blinn D": blinnHalfCosine.
inline int blinnHalfCosine(V &c, const double normalIn[3], const V3 &lightIn, const double rayDir[3]) {
    V3 h = lightIn + splat3(rayDir);
    normalizeInPlace(h);
    c = dot3(h, splat3(normalIn));
    return bitsOf(c > 0.0);
}

inline V sharpenIncidence(V c, double k, int bits) {
    V base = 1.0 - c;
    base = select(base < 0.0, 0.0, base);
    return 1.0 - eachLane(base, bits, [k](double b) { return std::pow(b, k); });
}

// shapeIncidence for the lanes of `bits`.
inline V shapeIncidence(V c, int bits, bool wrap, bool linear, bool sharpen, double k) {
    if (linear) c = 1.0 - TwoOverPi * eachLane(c, bits, [](double x) { return safeAcos(x); });
    if (wrap) c = 0.5 * c + 0.5;
    if (sharpen) c = sharpenIncidence(c, k, bits);
    return c;
}

inline V clampUnit(V v) { return select(!(v > 0.0), 0.0, select(v < 1.0, v, 1.0)); }

// One batch of Oren-Nayar lights in lanes, step by step over the whole
// batch as the other builds take it: the geometry of every light, then the
// arc cosines, then the angles, then the tangents and sines, then the
// weights. Between the steps the lane values wait in the batch's arrays, so
// the library calls run one after another with nothing held across them.
struct OrenNayarBatch {
    double x[LightBatchSize], cosPhi[LightBatchSize], thetaI[LightBatchSize];
    double alpha[LightBatchSize], beta[LightBatchSize], half[LightBatchSize];
    double t1[LightBatchSize], t2[LightBatchSize], sine[LightBatchSize];
    double l1[LightBatchSize], l2[LightBatchSize];
    int bits; // bit k: light k of the batch is kept
};

// orenNayarIncidence and orenNayarAzimuth for lights first .. first + n - 1.
inline void orenNayarGeometry(OrenNayarBatch &b, const LitLights &lit, int first, int n, const double normalIn[3],
                              const OrenNayarView &v, bool wrap, bool sharpen, double k) {
    const V3 l = lightDirs(lit, first, n);
    const V3 nv = splat3(normalIn);
    V c = dot3(l, nv);
    int bits = firstLanes(n);
    if (wrap) {
        c = 0.5 * c + 0.5;
    } else {
        bits &= bitsOf(c > 0.0);
    }
    V x = clampUnit(c);
    if (sharpen) x = sharpenIncidence(x, k, bits);
    V3 lightTangent{l.x - x * nv.x, l.y - x * nv.y, l.z - x * nv.z};
    normalizeInPlace(lightTangent);
    store(b.x + first, x);
    store(b.cosPhi + first, dot3(lightTangent, splat3(v.viewTangent)));
    b.bits |= bits << first;
}

// The angles of lights first .. first + 3 from their arc cosines.
inline void orenNayarAngles(OrenNayarBatch &b, int first, const OrenNayarView &v) {
    const V thetaI = lanesOf(b.thetaI + first), thetaR = splat(v.thetaR);
    const V alpha = select(thetaI > thetaR, thetaI, thetaR);
    const V beta = select(thetaI < thetaR, thetaI, thetaR);
    store(b.alpha + first, alpha);
    store(b.beta + first, beta);
    store(b.half + first, (alpha + beta) * 0.5);
}

// orenNayarLobe's weights of lights first .. first + 3.
inline void orenNayarWeights(OrenNayarBatch &b, int first, const OrenNayarView &v) {
    const V x = lanesOf(b.x + first), cosPhi = lanesOf(b.cosPhi + first);
    const V alpha = lanesOf(b.alpha + first), beta = lanesOf(b.beta + first);
    const V t1 = lanesOf(b.t1 + first), t2 = lanesOf(b.t2 + first);
    const V g = beta * TwoOverPi;
    const V s = select(cosPhi < 0.0, lanesOf(b.sine + first) - g * g * g, lanesOf(b.sine + first));
    const V f = alpha * beta * FourOverPiSquared;
    store(b.l1 + first, x * (v.orenA + v.orenB * s * cosPhi * t2 + v.orenC * f * f * (1.0 - fabs(cosPhi)) * t1));
    store(b.l2 + first, x * v.orenI * (1.0 - cosPhi * g * g));
}

} // namespace qel::avx2
