// Shading math of the specular nodes: pure functions of plain numbers, in
// the build of the including source (see frame/vec.h). Every vector follows
// the incoming convention: the light direction from the light toward the
// sample, the view direction from the eye toward the sample, the normal
// negated; their dot products are the usual N·L, N·V, N·H and V·H.
//
// Degenerate input has one rule throughout: a light whose weight cannot be
// formed (zero half vector, zero roughness, a shaped half vector that leaves
// the hemisphere) contributes nothing, so no NaN reaches the output.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "frame/vec.h"
#include "specular/specular_instance.h"

namespace qel::QEL_ISA {

inline constexpr double HalfPi = 1.5707963267948966;
inline constexpr double TwoOverPi = 0.6366197723675814;
inline constexpr double BlinnFactorOffset = 0.8378784078247891;

// A connected Glossiness is handed to the Blinn mapping unlimited; above this
// value the exponent and the factor overflow (2^1002 and about 1e151 here),
// and their product would stop being a number.
inline constexpr double MaxBlinnGloss = 100.0;

// v limited to 0..1: the upper bound first, then the lower one.
inline double limitUnit(double v) {
    if (v > 1.0) v = 1.0;
    if (v < 0.0) v = 0.0;
    return v;
}

inline double limitSigned(double v) {
    if (v > 1.0) v = 1.0;
    if (v < -1.0) v = -1.0;
    return v;
}

// The normalised Blinn lobe: exponent 2^(10g + 2) and a factor that is 1 at
// g = 0.2 and grows with g, so narrower highlights keep their energy.
inline BlinnGloss mapBlinnGloss(double g) {
    BlinnGloss m;
    m.exponent = std::pow(2.0, 10.0 * g + 2.0);
    m.factor = std::pow(std::pow(HalfPi, g - 0.72), 7.748) + BlinnFactorOffset;
    return m;
}

// Phong-style exponent 2^(10g), shared by "Phong STD" and "HairHilight".
inline double phongExponent(double g) {
    return std::pow(2.0, g * 10.0);
}

// "CookTorrance": squared roughness m2 = (1 - g)^2.
inline double squaredRoughness(double g) {
    const double r = 1.0 - g;
    return r * r;
}

inline void addLightTerm(double sum[3], const double c[3], double w) {
    sum[0] += c[0] * w;
    sum[1] += c[1] * w;
    sum[2] += c[2] * w;
}

// Highlights blends Color into the highlight (0 keeps the lights' colours, 1
// multiplies by Color; not limited), then Specular scales it.
inline void finishSpecular(double sum[3], const SpecularSample &s) {
    if (s.tintOn) {
        for (int i = 0; i < 3; ++i)
            sum[i] = (1.0 - (1.0 - s.color[i]) * s.highlights) * sum[i] * s.specular;
    } else {
        for (int i = 0; i < 3; ++i)
            sum[i] = sum[i] * s.specular;
    }
}

// Each model's weight comes in two steps: the light's geometry (dot
// products, square roots, divisions; false rejects the light) and the lobe
// made of it with the library calls. The light loop forms the geometry of a
// batch of lights before it makes their calls; the one-step forms below
// compose the two.

// The base of a Blinn or Phong lobe: a cosine in (0, 1].
struct LobeCosine {
    double c;
};

// "Blinn LW": the half-vector cosine N·H; false rejects the light.
inline bool blinnCosine(LobeCosine &t, const double normalIn[3], const double lightIn[3],
                        const double rayDir[3]) {
    double c;
    if (!blinnHalfCosine(c, normalIn, lightIn, rayDir)) return false;
    // A cosine rounded past 1 would overflow the large exponents of a
    // connected Glossiness.
    t.c = std::min(c, 1.0);
    return true;
}

// (N·H)^exponent · factor.
inline double blinnLobe(const LobeCosine &t, const BlinnGloss &gloss) {
    return std::pow(t.c, gloss.exponent) * gloss.factor;
}

// The light loop's form: the weight, never rejected.
inline bool weighBlinn(double &w, const LobeCosine &t, const BlinnGloss &gloss) {
    w = blinnLobe(t, gloss);
    return true;
}

// "Blinn LW": (N·H)^exponent · factor; false rejects the light.
inline bool blinnWeight(double &w, const double normalIn[3], const double lightIn[3], const double rayDir[3],
                        const BlinnGloss &gloss) {
    LobeCosine t;
    if (!blinnCosine(t, normalIn, lightIn, rayDir)) return false;
    w = blinnLobe(t, gloss);
    return true;
}

// "Phong STD": R·E with R = 2·max(N·L, 0)·N − L, the mirror direction of
// the direction toward the light; false rejects the light.
inline bool phongCosine(LobeCosine &t, const double normalIn[3], const double lightIn[3],
                        const double rayDir[3]) {
    const double d = std::max(dot3(lightIn, normalIn), 0.0);
    const double d2 = 2.0 * d;
    double r[3] = {d2 * normalIn[0] - lightIn[0], d2 * normalIn[1] - lightIn[1],
                   d2 * normalIn[2] - lightIn[2]};
    normalizeInPlace(r);
    const double c = dot3(r, rayDir);
    if (!(c > 0.0)) return false;
    t.c = c;
    return true;
}

// (R·E)^exponent.
inline double phongLobe(const LobeCosine &t, double exponent) { return std::pow(t.c, exponent); }

inline bool weighPhong(double &w, const LobeCosine &t, double exponent) {
    w = phongLobe(t, exponent);
    return true;
}

// "Phong STD": (R·E)^exponent; false rejects the light.
inline bool phongWeight(double &w, const double normalIn[3], const double lightIn[3], const double rayDir[3],
                        double exponent) {
    LobeCosine t;
    if (!phongCosine(t, normalIn, lightIn, rayDir)) return false;
    w = phongLobe(t, exponent);
    return true;
}

// Fresnel reflectance of a dielectric of index n > 1 for the cosine c between
// the view direction and the half vector; ((n - 1) / (n + 1))^2 at c = 1.
inline double dielectricFresnel(double c, double n) {
    const double g = std::sqrt(n * n + c * c - 1.0);
    const double a = (g - c) / (g + c);
    const double b = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
    return 0.5 * (a * a) * (1.0 + b * b);
}

// "CookTorrance", the geometry of one light: the distribution's exponent and
// denominator, the V-cavity attenuation and, when ior > 1, the dielectric
// Fresnel factor.
struct CookTorranceTerm {
    double exponent;    // (N·H^2 - 1) / (m2 · N·H^2)
    double denom;       // 4 · N·H^2 · m2 · N·H^2
    double attenuation; // min(1, min(N·L, N·V) · 2 N·H / V·H)
    double fresnel;     // only formed when ior > 1
};

// The distribution is 0/0 when m2 · (N·H)^2 vanishes: with m2 = 0 (Glossiness
// 100 %), for a zero half vector (the light exactly opposite the view) and
// when (N·H)^4 underflows. Its limit there is 0 for every N·H < 1, so such a
// light is rejected: it contributes nothing.
inline bool cookTorranceGeometry(CookTorranceTerm &t, const double normalIn[3], const double lightIn[3],
                                 const double rayDir[3], double nv, double m2, double ior) {
    double h[3] = {lightIn[0] + rayDir[0], lightIn[1] + rayDir[1], lightIn[2] + rayDir[2]};
    normalizeInPlace(h);
    const double nl = std::max(dot3(normalIn, lightIn), 0.0);
    const double nh = dot3(normalIn, h);
    const double vh = dot3(rayDir, h);
    const double nh2 = nh * nh;
    const double m2nh2 = m2 * nh2;
    t.denom = 4.0 * nh2 * m2nh2;
    if (!(t.denom > 0.0)) return false;
    t.attenuation = std::min(1.0, std::min(nl, nv) * (2.0 * nh / vh));
    // (N·H)^2 rounded past 1 would make the exponent positive, which for a
    // tiny m2 overflows at the very peak.
    t.exponent = (std::min(nh2, 1.0) - 1.0) / m2nh2;
    if (ior > 1.0) t.fresnel = dielectricFresnel(vh, ior);
    return true;
}

// Distribution times Fresnel (when ior > 1) times attenuation, divided by
// N·V (nv > 0). A weight that is not a finite positive number is rejected.
inline bool cookTorranceLobe(double &w, const CookTorranceTerm &t, double nv, double ior) {
    double d = std::exp(t.exponent) / t.denom;
    if (ior > 1.0) d *= t.fresnel;
    w = d * t.attenuation / nv;
    return w > 0.0 && w <= DBL_MAX;
}

// "CookTorrance": Beckmann-type distribution, V-cavity attenuation and the
// dielectric Fresnel factor when ior > 1, divided by N·V (nv > 0).
inline bool cookTorranceWeight(double &w, const double normalIn[3], const double lightIn[3],
                               const double rayDir[3], double nv, double m2, double ior) {
    CookTorranceTerm t;
    if (!cookTorranceGeometry(t, normalIn, lightIn, rayDir, nv, m2, ior)) return false;
    return cookTorranceLobe(w, t, nv, ior);
}

// The unit vector along a × b; false (and the zero vector) when a × b is zero.
inline bool crossNormalize(double out[3], const double a[3], const double b[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
    const double len2 = dot3(out, out);
    if (!(len2 > 0.0)) {
        out[0] = out[1] = out[2] = 0.0;
        return false;
    }
    scale3(out, 1.0 / std::sqrt(len2));
    return true;
}

// The tangent frame about the outward normal N = -normalIn: T ⟂ N and up
// (T = X when N is parallel to up or up is zero), B = T × N (zero when T is
// parallel to N).
inline void tangentFrame(double frame[3][3], const double normalIn[3], const double up[3]) {
    const double n[3] = {-normalIn[0], -normalIn[1], -normalIn[2]};
    double t[3];
    if (!crossNormalize(t, n, up)) {
        t[0] = 1.0;
        t[1] = 0.0;
        t[2] = 0.0;
    }
    double b[3];
    crossNormalize(b, t, n);
    for (int r = 0; r < 3; ++r) {
        frame[r][0] = t[r];
        frame[r][1] = b[r];
        frame[r][2] = n[r];
    }
}

// The rotation of the shaping step "Rotate": turns the highlight by `angle`
// radians about the normal.
inline void setShapeRotation(HighlightShape &shape, double angle) {
    shape.rotate = angle;
    shape.rotateCos = std::cos(-angle);
    shape.rotateSin = std::sin(-angle);
}

// (v·T, v·B, v·N).
inline void toTangentFrame(double out[3], const double v[3], const double frame[3][3]) {
    const double t = v[0] * frame[0][0] + v[1] * frame[1][0] + v[2] * frame[2][0];
    const double b = v[0] * frame[0][1] + v[1] * frame[1][1] + v[2] * frame[2][1];
    const double n = v[0] * frame[0][2] + v[1] * frame[1][2] + v[2] * frame[2][2];
    out[0] = t;
    out[1] = b;
    out[2] = n;
}

// normalizeInPlace on three separate values.
inline void normalizeXYZ(double &x, double &y, double &z) {
    const double len2 = x * x + y * y + z * z;
    if (len2 > 0.0) {
        const double s = 1.0 / std::sqrt(len2);
        x *= s;
        y *= s;
        z *= s;
    }
}

// Replaces the half vector h (incoming convention, N·H > 0) by the shaped
// outward half vector in tangent-frame coordinates: moved, rotated, scaled,
// split and, for a non-zero type, squared, in that order. The components are
// kept as three values, not an array: three stores to an array read back as
// one wider load cannot be forwarded, and every light waited on the cache.
inline void shapeHalfVector(double h[3], const HighlightShape &shape, int type) {
    const double ox = -h[0], oy = -h[1], oz = -h[2];
    const double(*f)[3] = shape.frame;
    double x = ox * f[0][0] + oy * f[1][0] + oz * f[2][0];
    double y = ox * f[0][1] + oy * f[1][1] + oz * f[2][1];
    double z = ox * f[0][2] + oy * f[1][2] + oz * f[2][2];
    if (shape.moveOn) {
        x += shape.move[0];
        y += shape.move[1];
        normalizeXYZ(x, y, z);
    }
    if (shape.rotateOn) {
        const double ca = shape.rotateCos;
        const double sa = shape.rotateSin;
        const double rx = x * ca - y * sa;
        const double ry = x * sa + y * ca;
        x = rx;
        y = ry;
    }
    if (shape.scaleOn) {
        x *= shape.scaleFactor[0];
        y *= shape.scaleFactor[1];
        normalizeXYZ(x, y, z);
    }
    if (shape.splitOn) {
        x = shape.splitThreshold[0] < x ? x - shape.splitMove[0] : x + shape.splitMove[0];
        y = shape.splitThreshold[1] < y ? y - shape.splitMove[1] : y + shape.splitMove[1];
        normalizeXYZ(x, y, z);
    }
    if (type != 0) {
        // Inside the square (its border included) the half vector becomes the
        // normal: a flat core of full weight.
        if (!(shape.squareThreshold[0] < std::fabs(x) || shape.squareThreshold[1] < std::fabs(y))) {
            x = 0.0;
            y = 0.0;
        }
        normalizeXYZ(x, y, z);
    }
    h[0] = x;
    h[1] = y;
    h[2] = z;
}

// "Blinn LW Ex": the normal component of the shaped half vector. A shaped
// half vector without a positive normal component (only reachable through
// overflowing shaping values) contributes nothing.
inline bool blinnExCosine(LobeCosine &t, const double normalIn[3], const double lightIn[3],
                          const double rayDir[3], const HighlightShape &shape, int type) {
    double h[3] = {lightIn[0] + rayDir[0], lightIn[1] + rayDir[1], lightIn[2] + rayDir[2]};
    normalizeInPlace(h);
    const double c = dot3(h, normalIn);
    if (!(c > 0.0)) return false;
    shapeHalfVector(h, shape, type);
    if (!(h[2] > 0.0)) return false;
    t.c = std::min(h[2], 1.0);
    return true;
}

// "Blinn LW Ex": the Blinn lobe of the shaped half vector (the product is the
// same in either order, so the plain lobe serves).
inline bool blinnExWeight(double &w, const double normalIn[3], const double lightIn[3],
                          const double rayDir[3], const HighlightShape &shape, int type,
                          const BlinnGloss &gloss) {
    LobeCosine t;
    if (!blinnExCosine(t, normalIn, lightIn, rayDir, shape, type)) return false;
    w = blinnLobe(t, gloss);
    return true;
}

// The factor q by which the band's fall-off slope is multiplied: 1 without
// "Use NV", else 1 / f with f the view term. False when f <= 0: the sample
// then gets no specular light.
inline bool hairViewFactor(double &q, const double normalIn[3], const double rayDir[3], const HairBand &band,
                           bool useNV, bool linearNV) {
    if (!useNV) {
        q = 1.0;
        return true;
    }
    const double ev = (dot3(normalIn, rayDir) - band.nvOffset) * (1.0 + band.nvScale);
    const double f = linearNV ? std::acos(limitUnit(ev)) * TwoOverPi : 1.0 - ev;
    if (!(f > 0.0)) return false;
    q = 1.0 / f;
    return true;
}

// One light's distance from the band's core, in 0..1: 0 inside
// |N·L - offset| <= scale. No facing test: lights behind the surface take
// part through N·L.
struct HairTerm {
    double e;
};

inline bool hairDistance(HairTerm &t, const double normalIn[3], const double lightIn[3], const HairBand &band) {
    t.e = limitUnit(std::fabs(dot3(normalIn, lightIn) - band.nlOffset) - band.nlScale);
    return true;
}

// The place in the band of a light at distance e, in 0..1: 1 in the core,
// falling off with slope q outside.
inline double hairBandAt(double e, double q, bool linearNL) {
    const double t = linearNL ? 1.0 - (1.0 - std::acos(e) * TwoOverPi) * q : 1.0 - e * q;
    return limitUnit(t);
}

inline double hairBandPosition(const double normalIn[3], const double lightIn[3], const HairBand &band,
                               double q, bool linearNL) {
    HairTerm t;
    hairDistance(t, normalIn, lightIn, band);
    return hairBandAt(t.e, q, linearNL);
}

// The light loop's form: the band place sharpened by the exponent.
inline bool weighHair(double &w, const HairTerm &t, double q, bool linearNL, double exponent) {
    w = std::pow(hairBandAt(t.e, q, linearNL), exponent);
    return true;
}

// One light's band weight: the band position sharpened by the exponent.
inline double hairWeight(const double normalIn[3], const double lightIn[3], const HairBand &band, double q,
                         bool linearNL, double exponent) {
    return std::pow(hairBandPosition(normalIn, lightIn, band, q, linearNL), exponent);
}

} // namespace qel::QEL_ISA
