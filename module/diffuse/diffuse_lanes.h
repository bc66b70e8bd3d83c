// "Blinn D" and "OrenNayar" four lights at a time, for the AVX2 build: each
// function is the lane form of the scalar one of the same name in
// diffuse_math.h and does in every lane what that one does for one light
// (see frame/lanes.h). Bits answer the lanes a step keeps.
#pragma once

#include <cmath>

#include "diffuse/diffuse_math.h"
#include "frame/lanes.h"

namespace qel::avx2 {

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
// arc cosines, then the weights. Between the steps the lane values wait in
// the batch's arrays, so the arc cosines run one after another with nothing
// held across them.
struct OrenNayarBatch {
    double x[LightBatchSize], cosPhi[LightBatchSize], thetaI[LightBatchSize];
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

inline V sineOfCosine(V c) { return sqrt((1.0 - c) * (1.0 + c)); }

// orenNayarLobe's weights of lights first .. first + 3 from their arc cosines.
inline void orenNayarWeights(OrenNayarBatch &b, int first, const OrenNayarView &v) {
    const V x = lanesOf(b.x + first), cosPhi = lanesOf(b.cosPhi + first), thetaI = lanesOf(b.thetaI + first);
    const V thetaR = splat(v.thetaR), cosR = splat(v.cosR), sinR = splat(v.sinR);
    const V sinI = sineOfCosine(x);
    const Mask incidenceLarger = thetaI > thetaR;
    const V alpha = select(incidenceLarger, thetaI, thetaR);
    const V beta = select(incidenceLarger, thetaR, thetaI);
    const V cosA = select(incidenceLarger, x, cosR), sinA = select(incidenceLarger, sinI, sinR);
    const V cosB = select(incidenceLarger, cosR, x), sinB = select(incidenceLarger, sinR, sinI);
    const Mask lit = cosB > 0.0;
    const V overB = select(lit, x / cosB, 0.0);
    const V overSum = select(lit, x / (cosA + cosB), 0.0);
    const V g = beta * TwoOverPi;
    const V s = select(cosPhi < 0.0, sinA - g * g * g, sinA);
    const V f = alpha * beta * FourOverPiSquared;
    store(b.l1 + first, x * v.orenA + v.orenB * s * cosPhi * (overB * sinB) +
                            v.orenC * f * f * (1.0 - fabs(cosPhi)) * (overSum * (sinA + sinB)));
    store(b.l2 + first, x * v.orenI * (1.0 - cosPhi * g * g));
}

} // namespace qel::avx2
