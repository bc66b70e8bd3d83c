// The Shadow node's ray logic: for every selected light the sample faces, a
// shadow ray marched through the scene, passing surfaces that cast no shadow
// and back faces. Kept apart from the host glue so it can be driven by a
// small scene of plain numbers.
#pragma once

#include <cstdint>

#include "frame/host_binding.h"
#include "frame/vec.h"
#include "lwsdk.h"

namespace qel {

// What a shadow ray needs from the host. The access record supplies the
// sample (objID, wPos) and the two ray queries: illuminateSample for the
// light's direction and rayShade, which traces a ray and fills a shader
// access record for what it hit (where, which object, its normal, whether
// the surface is double-sided). rayCast would answer the distance alone,
// which cannot tell a surface that casts no shadow, the shaded object
// itself or a back face from a blocker.
struct ShadowScene {
    const LWNodalAccess *access;
    std::uint32_t (*lightFlags)(LWItemID light);    // LWLFL_ bits
    LightExcludedFunc excluded;                     // nonzero: light left out
    std::uint32_t (*shadowOpts)(LWItemID object);   // LWOSHAD_ bits
};

// Whether a hit on the shaded object itself may block its own lights.
enum class SelfShadowing { Off, On };

// A ray cast that keeps answering hits without reaching a blocker is given
// up after this many surfaces; the light then counts as reaching the sample.
inline constexpr int MaxShadowSurfaces = 4096;

// The shadow ray toward the light (dir) leaves the side the normal faces.
inline bool facesLight(const double dir[3], const double normal[3]) {
    return plain::dot3(dir, normal) > 0.0;
}

// The surface hit turns toward the sample: its normal points along the
// light's direction of travel (from the light toward the sample).
inline bool occluderFacing(const double hitNormal[3], const double lightDir[3]) {
    return plain::dot3(hitNormal, lightDir) > 0.0;
}

// The ray origin: the sample position, pushed along the normal by `offset`
// when the host wants shadow rays to leave the surface.
inline void shadowRayOrigin(double out[3], const double wPos[3], const double normal[3],
                            bool pushOff, double offset) {
    if (pushOff) {
        for (int i = 0; i < 3; ++i) out[i] = wPos[i] + offset * normal[i];
    } else {
        for (int i = 0; i < 3; ++i) out[i] = wPos[i];
    }
}

// Whether the surface a shadow ray reached stops the light; `hit` is the
// record rayShade filled: objID, gNorm (the surface's outward geometric
// normal) and flags (LWRT_DOUBLESIDED) are read.
bool hitBlocksLight(const ShadowScene &scene, const LWShaderAccess &hit, const double lightDir[3],
                    SelfShadowing self);

// Marches one shadow ray from `origin` along `dir` (unit, toward the light,
// lightDir = -dir); true when a qualifying surface stops it. The shader
// access record of each hit is a scratch record on the stack.
bool shadowRayBlocked(const ShadowScene &scene, const double origin[3], const double dir[3],
                      const double lightDir[3], SelfShadowing self);

// 1 when no selected light that the sample faces is blocked, else 0; 1 for
// an empty list. Every light is tested even after one is found blocked.
double shadowTerm(const ShadowScene &scene, const LWItemID *lights, int lightCount,
                  const double origin[3], const double normal[3], SelfShadowing self);

} // namespace qel
