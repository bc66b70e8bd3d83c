// The specular models four lights at a time, for the AVX2 build: each
// function is the lane form of the scalar one of the same name in
// specular_math.h and does in every lane what that one does for one light
// (see frame/lanes.h for how comparisons, branches and library calls map).
// A geometry step answers the lanes it keeps as bits; the weight step makes
// the library calls of those lanes only.
#pragma once

#include <cfloat>
#include <cmath>

#include "frame/lanes.h"
#include "specular/specular_math.h"

namespace qel::avx2 {

// Evaluates the specular models in lanes for the light loop. sumLights picks a term type through
// Wide, has a geometry step fill one term per group of lanes, then clears the bits of lanes past
// the last gathered light. The weight step reads that same term, stores one weight per lane and
// answers the lanes whose colours may be added. Lanes are computed even when rejected, so their
// values mean nothing without the bits.
struct LobeCosine4 {
    V c;
    int bits;
};

// fresnel is set only when ior > 1, so both steps must be given the same ior.
struct CookTorranceTerm4 {
    V exponent, denom, attenuation, fresnel;
    int bits;
};

struct HairTerm4 {
    V e;
    int bits;
};

// The lane form of each scalar term.
template <class Term> struct Wide;
template <> struct Wide<LobeCosine> {
    using type = LobeCosine4;
};
template <> struct Wide<CookTorranceTerm> {
    using type = CookTorranceTerm4;
};
template <> struct Wide<HairTerm> {
    using type = HairTerm4;
};

inline V limitUnit(V v) {
    v = select(v > 1.0, 1.0, v);
    return select(v < 0.0, 0.0, v);
}

// The inputs point toward the sample, so this is the negated half vector; dotted with the negated
// normal it still gives N·H.
inline V3 halfVector(const V3 &lightIn, const double rayDir[3]) {
    V3 h = lightIn + splat3(rayDir);
    normalizeInPlace(h);
    return h;
}

inline int blinnCosine(LobeCosine4 &t, const double normalIn[3], const V3 &lightIn, const double rayDir[3]) {
    const V c = dot3(halfVector(lightIn, rayDir), splat3(normalIn));
    t.c = minOf(c, splat(1.0));
    // Tested on c itself; a rejected lane keeps a cosine of 0 or less in t.c, which the bits keep
    // away from pow.
    t.bits = bitsOf(c > 0.0);
    return t.bits;
}

// pow of each kept lane's cosine.
inline V lobePow(const LobeCosine4 &t, double exponent) {
    return eachLane(t.c, t.bits, [exponent](double c) { return std::pow(c, exponent); });
}

// At g = 0.2 the exponent is 16 and the factor 1, so a cosine of 0.9 weighs about 0.185.
inline int weighBlinn(double *w, const LobeCosine4 &t, const BlinnGloss &gloss) {
    store(w, lobePow(t, gloss.exponent) * gloss.factor);
    return t.bits;
}

inline int phongCosine(LobeCosine4 &t, const double normalIn[3], const V3 &lightIn, const double rayDir[3]) {
    const V3 n = splat3(normalIn);
    // For a light behind the surface d2 is 0, and r becomes the reversed incoming direction.
    const V d2 = 2.0 * maxOf(dot3(lightIn, n), splat(0.0));
    V3 r{d2 * n.x - lightIn.x, d2 * n.y - lightIn.y, d2 * n.z - lightIn.z};
    normalizeInPlace(r);
    t.c = dot3(r, splat3(rayDir));
    t.bits = bitsOf(t.c > 0.0);
    return t.bits;
}

inline int weighPhong(double *w, const LobeCosine4 &t, double exponent) {
    store(w, lobePow(t, exponent));
    return t.bits;
}

// For n = 1.5 and c = 1: g = 1.5, a = 0.2, b = 1, result 0.04.
inline V dielectricFresnel(V c, double n) {
    const V g = sqrt(n * n + c * c - 1.0);
    const V a = (g - c) / (g + c);
    const V b = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
    return 0.5 * (a * a) * (1.0 + b * b);
}

inline int cookTorranceGeometry(CookTorranceTerm4 &t, const double normalIn[3], const V3 &lightIn,
                                const double rayDir[3], double nv, double m2, double ior) {
    const V3 n = splat3(normalIn), r = splat3(rayDir);
    const V3 h = halfVector(lightIn, rayDir);
    const V nl = maxOf(dot3(n, lightIn), splat(0.0));
    const V nh = dot3(n, h);
    const V vh = dot3(r, h);
    const V nh2 = nh * nh;
    const V m2nh2 = m2 * nh2;
    t.denom = 4.0 * nh2 * m2nh2;
    t.bits = bitsOf(t.denom > 0.0);
    t.attenuation = minOf(splat(1.0), minOf(nl, splat(nv)) * (2.0 * nh / vh));
    // With m2 = 0.25 and nh2 = 0.8 the exponent is -0.2 / 0.2 = -1 and denom is 0.64. Where m2nh2
    // is 0 this divides by zero, but the bits already drop that lane.
    t.exponent = (minOf(nh2, splat(1.0)) - 1.0) / m2nh2;
    if (ior > 1.0) t.fresnel = dielectricFresnel(vh, ior);
    return t.bits;
}

inline int cookTorranceLobe(double *w, const CookTorranceTerm4 &t, double nv, double ior) {
    V d = eachLane(t.exponent, t.bits, [](double x) { return std::exp(x); }) / t.denom;
    if (ior > 1.0) d = d * t.fresnel;
    const V weight = d * t.attenuation / nv;
    store(w, weight);
    // The earlier bits must stay in the mask, since rejected lanes were divided too. The bounds
    // drop zero, NaN and infinite weights.
    return t.bits & bitsOf(weight > 0.0 && weight <= DBL_MAX);
}

inline void normalizeXYZ(V &x, V &y, V &z) {
    V3 v{x, y, z};
    normalizeInPlace(v);
    x = v.x;
    y = v.y;
    z = v.z;
}

// shapeHalfVector in lanes; answers the shaped (x, y, z).
inline V3 shapeHalfVector(const V3 &h, const HighlightShape &shape, int type) {
    const V3 o = -h;
    const double(*f)[3] = shape.frame;
    // The columns of frame are T, B and N, so each sum is a dot product with one axis.
    V x = o.x * f[0][0] + o.y * f[1][0] + o.z * f[2][0];
    V y = o.x * f[0][1] + o.y * f[1][1] + o.z * f[2][1];
    V z = o.x * f[0][2] + o.y * f[1][2] + o.z * f[2][2];
    // The step switches hold for the whole sample, so plain branches serve all lanes; only split
    // and square choose per lane.
    if (shape.moveOn) {
        x = x + shape.move[0];
        y = y + shape.move[1];
        normalizeXYZ(x, y, z);
    }
    // Turning x and y keeps the length, so no normalizing follows. Both results need the old x and
    // y, hence rx and ry.
    if (shape.rotateOn) {
        const double ca = shape.rotateCos;
        const double sa = shape.rotateSin;
        const V rx = x * ca - y * sa;
        const V ry = x * sa + y * ca;
        x = rx;
        y = ry;
    }
    if (shape.scaleOn) {
        // The factors carry a minus sign: Scale.x = 1 gives -2, turning x = 0.3 into -0.6 before
        // normalizing.
        x = x * shape.scaleFactor[0];
        y = y * shape.scaleFactor[1];
        normalizeXYZ(x, y, z);
    }
    if (shape.splitOn) {
        // With threshold 0 and move 0.2, x = 0.5 becomes 0.3 and x = -0.5 becomes -0.3; a value
        // equal to the threshold takes the plus side.
        x = select(shape.splitThreshold[0] < x, x - shape.splitMove[0], x + shape.splitMove[0]);
        y = select(shape.splitThreshold[1] < y, y - shape.splitMove[1], y + shape.splitMove[1]);
        normalizeXYZ(x, y, z);
    }
    if (type != 0) {
        const Mask inside = !(shape.squareThreshold[0] < fabs(x) || shape.squareThreshold[1] < fabs(y));
        x = select(inside, 0.0, x);
        y = select(inside, 0.0, y);
        normalizeXYZ(x, y, z);
    }
    return V3{x, y, z};
}

inline int blinnExCosine(LobeCosine4 &t, const double normalIn[3], const V3 &lightIn, const double rayDir[3],
                         const HighlightShape &shape, int type) {
    const V3 h = halfVector(lightIn, rayDir);
    const Mask front = dot3(h, splat3(normalIn)) > 0.0;
    const V3 shaped = shapeHalfVector(h, shape, type);
    t.c = minOf(shaped.z, splat(1.0));
    // front comes from the unshaped half vector, because shaping could give a lane that failed N·H
    // > 0 a positive z.
    t.bits = bitsOf(front && shaped.z > 0.0);
    return t.bits;
}

inline int hairDistance(HairTerm4 &t, const double normalIn[3], const V3 &lightIn, const HairBand &band) {
    // With offset 0.5 and scale 0.1, N·L = 0.9 gives 0.3, while 0.55 gives -0.05, limited to 0.
    t.e = limitUnit(fabs(dot3(splat3(normalIn), lightIn) - band.nlOffset) - band.nlScale);
    t.bits = firstLanes(LaneCount);
    return t.bits;
}

inline int weighHair(double *w, const HairTerm4 &t, double q, bool linearNL, double exponent) {
    V band;
    if (linearNL) {
        // e lies in 0..1, inside the domain of acos; e = 0 gives band 1 and e = 1 gives 1 - q.
        const V a = eachLane(t.e, t.bits, [](double e) { return std::acos(e); });
        band = 1.0 - (1.0 - a * TwoOverPi) * q;
    } else {
        band = 1.0 - t.e * q;
    }
    // A q above 1 can push band below 0 (e = 0.8, q = 2 gives -0.6); limiting it keeps a negative
    // base out of pow.
    const LobeCosine4 lobe{limitUnit(band), t.bits};
    store(w, lobePow(lobe, exponent));
    return t.bits;
}

} // namespace qel::avx2
