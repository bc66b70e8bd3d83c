// Shadow rays toward the selected lights.
#include "shadow/shadow_term.h"

namespace qel {
namespace {

// The light-sampling call wants a routine per light sample; the node only
// needs the direction it fills, so every sample is accepted.
std::int32_t acceptLightSample(void *, LWItemID, const double *, const double *) { return 1; }

bool samePoint(const double a[3], const double b[3]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

} // namespace

bool hitBlocksLight(const ShadowScene &scene, const LWShaderAccess &hit, const double lightDir[3],
                    SelfShadowing self) {
    if (self == SelfShadowing::Off && hit.objID == scene.access->objID) return false;
    if ((scene.shadowOpts(hit.objID) & LWOSHAD_CAST) == 0) return false;
    // A surface the host marks as double-sided blocks from either side; any
    // other only when it faces back toward the sample.
    return (hit.flags & LWRT_DOUBLESIDED) != 0 || occluderFacing(hit.gNorm, lightDir);
}

bool shadowRayBlocked(const ShadowScene &scene, const double origin[3], const double dir[3],
                      const double lightDir[3], SelfShadowing self) {
    double march[3] = {origin[0], origin[1], origin[2]};
    // The host fills the whole record at each hit; it starts zeroed so that
    // a host that fills less leaves no hit of another ray behind.
    LWShaderAccess hit{};
    for (int surface = 0; surface < MaxShadowSurfaces; ++surface) {
        const double t = scene.access->rayShade(march, dir, &hit);
        if (!(t > 0.0)) return false; // nothing more along the ray (a NaN counts as nothing)
        if (hitBlocksLight(scene, hit, lightDir, self)) return true;
        // A host that answers the point the ray left from makes no progress:
        // the ray is stuck on that surface, and nothing beyond it is known.
        if (samePoint(hit.wPos, march)) return false;
        march[0] = hit.wPos[0];
        march[1] = hit.wPos[1];
        march[2] = hit.wPos[2];
    }
    return false;
}

double shadowTerm(const ShadowScene &scene, const LWItemID *lights, int lightCount,
                  const double origin[3], const double normal[3], SelfShadowing self) {
    const LWNodalAccess *access = scene.access;
    double r = 1.0;
    for (int i = 0; i < lightCount; ++i) {
        const LWItemID light = lights[i];
        if ((scene.lightFlags(light) & NoDiffuseMask) != 0) continue;
        if (scene.excluded(access->objID, light) != 0) continue;
        // A host that fills no direction leaves the zero vector, which faces
        // nothing and so skips the light.
        double lightDir[3] = {0.0, 0.0, 0.0};
        access->illuminateSample(light, access->wPos, lightDir, acceptLightSample, nullptr);
        const double dir[3] = {-lightDir[0], -lightDir[1], -lightDir[2]};
        if (!facesLight(dir, normal)) continue;
        if (shadowRayBlocked(scene, origin, dir, lightDir, self)) r = 0.0;
    }
    return r;
}

} // namespace qel
