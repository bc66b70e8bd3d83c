// The access record's calls and the simple evaluation's illumination.
#include "sample.h"

#include <cmath>

namespace qelhost {
namespace {

// The record's calls are plain functions without a context argument, so they find their sample
// through these two pointers. Being per thread, they let render threads shade different samples at
// once without locks. SampleScope sets and restores them as a pair.
thread_local const Illumination *CurrentIllumination = nullptr;
thread_local const LWNodalAccess *CurrentAccess = nullptr;

void copy3(double out[3], const Vec3 &v) {
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

// v scaled to unit length; a zero vector stays zero.
Vec3 unit(const Vec3 &v) {
    const double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // The negated test also sends a NaN length to the zero vector. For (3, 0, 4) the squared
    // length is 25, the factor 0.2 and the result (0.6, 0, 0.8).
    if (!(len2 > 0))
        return {0, 0, 0};
    const double inv = 1.0 / std::sqrt(len2);
    return {v[0] * inv, v[1] * inv, v[2] * inv};
}

} // namespace

// The default for illuminations without geometry: 0 means no hit, and the hit record is left
// unwritten.
double Illumination::rayCast(const LWNodalAccess &, const double *, const double *,
                             LWRayHit *) const {
    return 0;
}

std::int32_t Illumination::illuminateSample(const LWNodalAccess &access, LWItemID light,
                                       const double position[3], double direction[3],
                                       LightSampleFunc func, void *userData) const {
    double color[3] = {0, 0, 0};
    // When no light arrives, func is not called and the sample count is 0.
    if (!illuminate(access, light, position, direction, color))
        return 0;
    // A null func is allowed: direction is still filled and the sample still counts as one.
    if (func)
        func(userData, light, direction, color);
    return 1;
}

std::int32_t SimpleIllumination::illuminate(const LWNodalAccess &access, LWItemID light,
                                            const double *, double direction[3],
                                            double color[3]) const {
    // The pseudo-lights are settled before the scene is searched, so they depend only on the two
    // optional colours. A colour set to black still answers 1, unlike one that is not set.
    if (light == LWITEM_RADIOSITY || light == LWITEM_CAUSTICS) {
        const std::optional<Vec3> &c = light == LWITEM_RADIOSITY ? radiosity : caustics;
        if (!c)
            return 0;
        // Indirect light arrives from the side the surface faces.
        const Vec3 n = unit({access.wNorm[0], access.wNorm[1], access.wNorm[2]});
        // Directions run from the light to the surface, hence the sign: a normal of (0, 0, 1)
        // gives (0, 0, -1), which lights the surface head on.
        copy3(direction, {-n[0], -n[1], -n[2]});
        copy3(color, *c);
        return 1;
    }
    const SceneLight *l = scene_.light(light);
    // The modeling host's nodes see one pseudo-light, item 1: the modeling
    // view's light, played here by the scene's first light.
    if (!l && light == ModelerLight && !scene_.lights().empty())
        l = &scene_.lights().front();
    if (!l)
        return 0;
    const Vec3 toward = unit(l->direction);
    if (toward == Vec3{0, 0, 0})
        return 0; // a light without a direction reaches nothing
    // The scene stores the direction toward the light, so it is turned round: (0, 2, 0) becomes
    // (0, -1, 0). The colour is not clamped: (1, 0.5, 0) at intensity 2 arrives as (2, 1, 0).
    copy3(direction, {-toward[0], -toward[1], -toward[2]});
    copy3(color, {l->color[0] * l->intensity, l->color[1] * l->intensity,
                  l->color[2] * l->intensity});
    return 1;
}

std::int32_t hostIlluminate(LWItemID light, const double position[3], double direction[3],
                            double color[3]) {
    // Both outputs are required here, while position is handed on unchecked.
    if (!CurrentIllumination || !CurrentAccess || !direction || !color)
        return 0;
    return CurrentIllumination->illuminate(*CurrentAccess, light, position, direction, color);
}

double hostRayCast(const double origin[3], const double direction[3], LWRayHit *hit) {
    if (!CurrentIllumination || !CurrentAccess)
        return 0;
    return CurrentIllumination->rayCast(*CurrentAccess, origin, direction, hit);
}

std::int32_t hostLightSample(LWItemID light, const double position[3], double direction[3],
                             LightSampleFunc func, void *userData) {
    // func is not tested, since the default illuminateSample accepts null.
    if (!CurrentIllumination || !CurrentAccess || !direction)
        return 0;
    return CurrentIllumination->illuminateSample(*CurrentAccess, light, position, direction, func,
                                            userData);
}

LWNodalAccess makeAccess(const SampleSpec &spec) {
    // Value-initialised, so fields that are not set below read as zero or null.
    LWNodalAccess a{};
    const Vec3 n = spec.unitVectors ? spec.normal : unit(spec.normal);
    copy3(a.oPos, spec.position);
    copy3(a.wPos, spec.position);
    copy3(a.wNorm, n);
    // The two optional normals are copied at the length given; only the shading normal is
    // normalised here.
    copy3(a.wNorm0, spec.interpolatedNormal ? *spec.interpolatedNormal : n);
    copy3(a.gNorm, spec.geometricNormal ? *spec.geometricNormal : n);
    copy3(a.raySource, spec.raySource);
    const Vec3 d{spec.position[0] - spec.raySource[0], spec.position[1] - spec.raySource[1],
                 spec.position[2] - spec.raySource[2]};
    // Measured from raySource to position even when rayDir is given. With the default spec the
    // offset is (0, 0, -1) and the length 1.
    a.rayLength = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A direction derived from the two points is normalised even with unitVectors set, because
    // that promise covers only a rayDir the caller supplied. If position and raySource coincide,
    // the direction is zero.
    copy3(a.rayDir, spec.rayDir && spec.unitVectors ? *spec.rayDir : unit(spec.rayDir ? *spec.rayDir : d));
    a.bounces = spec.bounces;
    a.flags = spec.flags;
    a.objID = spec.object;
    a.illuminate = spec.withIlluminate ? hostIlluminate : nullptr;
    a.rayCast = hostRayCast;
    a.illuminateSample = hostLightSample;
    return a;
}

// The initialisers save the outer sample before the body replaces it. Only addresses are kept, so
// both arguments must outlive the scope.
SampleScope::SampleScope(const Illumination &illumination, const LWNodalAccess &access)
    : previousIllumination_(CurrentIllumination), previousAccess_(CurrentAccess) {
    CurrentIllumination = &illumination;
    CurrentAccess = &access;
}

// Scopes must end in reverse order, on the thread that opened them, or the wrong sample becomes
// current.
SampleScope::~SampleScope() {
    CurrentIllumination = previousIllumination_;
    CurrentAccess = previousAccess_;
}

} // namespace qelhost
