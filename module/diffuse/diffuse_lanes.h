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

// The weights of the lanes orenNayarLanes keeps.
struct OrenNayarWeights4 {
    V l1, l2;
    int bits;
};

// orenNayarIncidence, orenNayarAzimuth and orenNayarLobe in lanes; `bits`
// are the lanes that hold lights.
inline OrenNayarWeights4 orenNayarLanes(const V3 &lightIn, int bits, const double normalIn[3],
                                        const OrenNayarView &v, bool wrap, bool sharpen, double k) {
    const V3 n = splat3(normalIn);
    V c = dot3(lightIn, n);
    if (wrap) {
        c = 0.5 * c + 0.5;
    } else {
        bits &= bitsOf(c > 0.0);
    }
    OrenNayarWeights4 w;
    w.bits = bits;
    if (bits == 0) return w;
    V x = clampUnit(c);
    if (sharpen) x = sharpenIncidence(x, k, bits);

    V3 lightTangent{lightIn.x - x * n.x, lightIn.y - x * n.y, lightIn.z - x * n.z};
    normalizeInPlace(lightTangent);
    const V cosPhi = dot3(lightTangent, splat3(v.viewTangent));

    const V thetaI = eachLane(x, bits, [](double a) { return safeAcos(a); });
    const V thetaR = splat(v.thetaR);
    const V alpha = select(thetaI > thetaR, thetaI, thetaR);
    const V beta = select(thetaI < thetaR, thetaI, thetaR);
    const V t1 = eachLane((alpha + beta) * 0.5, bits, [](double a) { return std::tan(a); });
    const V t2 = eachLane(beta, bits, [](double a) { return std::tan(a); });
    V s = eachLane(alpha, bits, [](double a) { return std::sin(a); });
    const V g = beta * TwoOverPi;
    s = select(cosPhi < 0.0, s - g * g * g, s);
    const V f = alpha * beta * FourOverPiSquared;
    w.l1 = x * (v.orenA + v.orenB * s * cosPhi * t2 + v.orenC * f * f * (1.0 - fabs(cosPhi)) * t1);
    w.l2 = x * v.orenI * (1.0 - cosPhi * g * g);
    return w;
}

} // namespace qel::avx2
