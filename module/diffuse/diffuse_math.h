// Shading math of the diffuse models, free of host calls so it can be
// checked with plain numbers. Like frame/vec.h it is compiled once per
// instruction set: a source that defines QEL_ISA_SSE41 before including it
// gets the qel::sse41 build, every other source the qel::plain build. Both
// perform the same operations in the same order.
#pragma once

#include <cmath>

#include "frame/vec.h"

namespace qel::QEL_ISA {

inline constexpr double TwoOverPi = 0.6366197723675814;
inline constexpr double FourOverPiSquared = 0.4052847345693511;

// An arc cosine that rounding cannot push into NaN: a cosine computed as
// 1.0000000000000002 is taken as 1.
inline double safeAcos(double c) {
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return std::acos(c);
}

// Clamp to [0, 1]; NaN becomes 0.
inline double clampUnit(double v) {
    if (!(v > 0.0)) return 0.0;
    return v < 1.0 ? v : 1.0;
}

// The sharpening exponent for a Sharpness value: 0 (sharpening off) for
// exactly 0, else 2^(4s), so 100 % gives 16 and 25 % gives 2.
inline double sharpExponentOf(double sharpness) {
    if (sharpness == 0.0) return 0.0;
    return std::pow(2.0, 4.0 * sharpness);
}

// The incidence cosine mapped linearly in angle: 1 at 0 degrees, 0 at 90,
// -1 at 180.
inline double linearIncidence(double c) { return 1.0 - TwoOverPi * safeAcos(c); }

// "Lambert": N·L, and whether the light is in front of the surface.
inline bool lambertCosine(double &c, const double dir[3], const double normalIn[3]) {
    c = dot3(dir, normalIn);
    return c > 0.0;
}

// [-1, 1] onto [0, 1], so light from behind the surface fades out at 180.
inline double wrapIncidence(double c) { return 0.5 * c + 0.5; }

// 1 - (1 - c)^k. A cosine a rounding above 1 would make the base negative
// and pow of a negative base with a fractional exponent NaN, so the base
// stops at 0.
inline double sharpenIncidence(double c, double k) {
    double base = 1.0 - c;
    if (base < 0.0) base = 0.0;
    return 1.0 - std::pow(base, k);
}

// The shaping that "Lambert" and "Blinn D" apply to an incidence cosine that
// passed the "90" test, in its fixed order: Linear, the "180" wrap, then
// sharpening.
inline double shapeIncidence(double c, bool wrap, bool linear, bool sharpen, double k) {
    if (linear) c = linearIncidence(c);
    if (wrap) c = wrapIncidence(c);
    if (sharpen) c = sharpenIncidence(c, k);
    return c;
}

// The incidence term of "OrenNayar", which has no Linear step: with "90" a
// light at or below the horizon is rejected (false); with "180" the cosine
// is wrapped and never rejected. x ends in [0, 1] and stands for cos(theta_i).
inline bool orenNayarIncidence(double c, bool wrap, bool sharpen, double k, double &x) {
    if (wrap) {
        c = wrapIncidence(c);
    } else if (!(c > 0.0)) {
        return false;
    }
    x = clampUnit(c);
    if (sharpen) x = sharpenIncidence(x, k);
    return true;
}

// result += w * rho (.) light
inline void accumulateLight(double result[3], double w, const double rho[3],
                            const double light[3]) {
    result[0] += w * rho[0] * light[0];
    result[1] += w * rho[1] * light[1];
    result[2] += w * rho[2] * light[2];
}

// result += rho (.) light
inline void addFilteredLight(double result[3], const double rho[3], const double light[3]) {
    result[0] += rho[0] * light[0];
    result[1] += rho[1] * light[1];
    result[2] += rho[2] * light[2];
}

// sin(acos(c)) for c in [0, 1], as sqrt((1 - c)(1 + c)): 1 - c is exact
// from 0.5 up, so the sine of a small angle keeps its digits.
inline double sineOfCosine(double c) { return std::sqrt((1.0 - c) * (1.0 + c)); }

// The Oren-Nayar terms that depend only on the roughness and the view
// (Oren and Nayar 1994, the full model with its inter-reflection term).
struct OrenNayarView {
    double orenA, orenB, orenC, orenI;
    double cosR;           // cosine of the viewing angle, in [0, 1]
    double sinR;           // its sine
    double thetaR;         // the viewing angle
    double viewTangent[3]; // unit tangent-plane part of the view, or zero
};

inline OrenNayarView orenNayarView(double sigma, const double rayDir[3],
                                   const double normalIn[3]) {
    OrenNayarView v;
    const double s2 = sigma * sigma;
    v.orenA = 1.0 - 0.5 * s2 / (s2 + 0.33);
    v.orenB = 0.45 * s2 / (s2 + 0.09);
    v.orenC = 0.125 * s2 / (s2 + 0.09);
    v.orenI = 0.17 * s2 / (s2 + 0.13);
    const double c = dot3(rayDir, normalIn);
    v.cosR = clampUnit(c); // a view from behind counts as grazing; a rounding past 1 as 1
    v.sinR = sineOfCosine(v.cosR);
    v.thetaR = safeAcos(v.cosR);
    v.viewTangent[0] = rayDir[0] - v.cosR * normalIn[0];
    v.viewTangent[1] = rayDir[1] - v.cosR * normalIn[1];
    v.viewTangent[2] = rayDir[2] - v.cosR * normalIn[2];
    normalizeInPlace(v.viewTangent);
    return v;
}

// The two weights of one light: l1 multiplies rho, l2 multiplies rho squared.
struct OrenNayarWeights {
    double l1, l2;
};

// One light's geometry: the (shaped) incidence cosine and the cosine of the
// azimuth between light and view.
struct OrenNayarLight {
    double x;
    double cosPhi;
};

// x is the (shaped) incidence cosine in [0, 1], lightIn the light's unit
// direction toward the sample.
inline OrenNayarLight orenNayarAzimuth(double x, const double lightIn[3], const double normalIn[3],
                                       const OrenNayarView &v) {
    double lightTangent[3] = {lightIn[0] - x * normalIn[0], lightIn[1] - x * normalIn[1],
                              lightIn[2] - x * normalIn[2]};
    normalizeInPlace(lightTangent);
    return OrenNayarLight{x, dot3(lightTangent, v.viewTangent)};
}

// The weights of one light from its geometry and its angle of incidence
// thetaI = acos(x), the only library call of a light. The model's tangents
// and sine come from the cosines at hand and the sines they give
// (sineOfCosine), with alpha the larger of the two angles and beta the
// smaller:
//   sin(alpha),  tan(beta) = sin(beta) / cos(beta),
//   tan((alpha + beta) / 2) = (sin(alpha) + sin(beta)) / (cos(alpha) + cos(beta)).
// Each tangent is taken with the light's cosine x as x / cos(beta) and
// x / (cos(alpha) + cos(beta)): both at most 1 (cos(beta) is the larger
// cosine, x one of the two), so neither overflows at grazing angles, where
// the tangents themselves grow without bound. A light whose cosine is 0
// (both angles 90 degrees) weighs nothing.
inline OrenNayarWeights orenNayarLobe(const OrenNayarLight &light, double thetaI,
                                      const OrenNayarView &v) {
    const double x = light.x;
    const double cosPhi = light.cosPhi;
    const double sinI = sineOfCosine(x);
    const bool incidenceLarger = thetaI > v.thetaR;
    const double alpha = incidenceLarger ? thetaI : v.thetaR;
    const double beta = incidenceLarger ? v.thetaR : thetaI;
    const double cosA = incidenceLarger ? x : v.cosR, sinA = incidenceLarger ? sinI : v.sinR;
    const double cosB = incidenceLarger ? v.cosR : x, sinB = incidenceLarger ? v.sinR : sinI;
    const bool lit = cosB > 0.0;
    const double overB = lit ? x / cosB : 0.0;
    const double overSum = lit ? x / (cosA + cosB) : 0.0;
    double s = sinA;
    const double g = beta * TwoOverPi;
    if (cosPhi < 0.0) s = s - g * g * g;
    const double f = alpha * beta * FourOverPiSquared;
    OrenNayarWeights w;
    w.l1 = x * v.orenA + v.orenB * s * cosPhi * (overB * sinB) +
           v.orenC * f * f * (1.0 - std::fabs(cosPhi)) * (overSum * (sinA + sinB));
    w.l2 = x * v.orenI * (1.0 - cosPhi * g * g);
    return w;
}

inline OrenNayarWeights orenNayarWeights(double x, const double lightIn[3],
                                         const double normalIn[3], const OrenNayarView &v) {
    const OrenNayarLight light = orenNayarAzimuth(x, lightIn, normalIn, v);
    return orenNayarLobe(light, safeAcos(light.x), v);
}

// result += (l1 * rho + l2 * rho (.) rho) (.) light
inline void accumulateOrenNayar(double result[3], const OrenNayarWeights &w, const double rho[3],
                                const double light[3]) {
    for (int i = 0; i < 3; ++i) result[i] += (w.l1 * rho[i] + w.l2 * rho[i] * rho[i]) * light[i];
}

} // namespace qel::QEL_ISA
