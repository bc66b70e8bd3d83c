// The per-sample access record handed to a node's evaluate. Its illuminate,
// rayCast and illuminateSample calls act on the calling thread's current sample:
// the evaluating code opens a SampleScope naming the Illumination to use,
// and the calls delegate to it. Nothing here allocates per sample.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "lwsdk.h"
#include "scene_model.h"

namespace qelhost {

// How light reaches a sample and what rays hit. Called from render threads
// at once, so implementations only read.
class Illumination {
public:
    virtual ~Illumination() = default;
    // Light from `light` at `position`: writes the unit direction from the
    // light toward the position and the arriving colour; answers 0 when
    // nothing arrives. `access` is the sample being shaded.
    virtual std::int32_t illuminate(const LWNodalAccess &access, LWItemID light,
                                    const double position[3], double direction[3],
                                    double color[3]) const = 0;
    // The first hit along a ray: its distance (> 0) with `hit` filled, or 0.
    virtual double rayCast(const LWNodalAccess &access, const double origin[3],
                           const double direction[3], LWRayHit *hit) const;
    // Samples a light: fills `direction` and calls func once per sample;
    // answers the number of samples. By default one sample from illuminate.
    virtual std::int32_t illuminateSample(const LWNodalAccess &access, LWItemID light,
                                     const double position[3], double direction[3],
                                     LightSampleFunc func, void *userData) const;
};

// The one light the modeling host's nodes are given: item ID 1.
inline const LWItemID ModelerLight = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(1));

// The simple evaluation's lights: each scene light shines from its
// `direction` (sample toward light, normalised here), with its colour times
// its intensity, whether active or not; nothing casts shadows and rayCast
// hits nothing. The two pseudo-lights answer their colour when one is set,
// arriving against the shading normal; the modeling host's light (item 1)
// answers as the scene's first light.
class SimpleIllumination : public Illumination {
public:
    explicit SimpleIllumination(const SceneModel &scene) : scene_(scene) {}

    std::optional<Vec3> radiosity; // answer of LWITEM_RADIOSITY, or nothing
    std::optional<Vec3> caustics;  // answer of LWITEM_CAUSTICS, or nothing

    std::int32_t illuminate(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], double color[3]) const override;

private:
    const SceneModel &scene_;
};

// The geometry of one sample.
struct SampleSpec {
    Vec3 position{0, 0, 0};  // world position
    Vec3 normal{0, 0, 1};    // shading normal (normalised here)
    std::optional<Vec3> interpolatedNormal{}; // before bump; the shading normal when absent
    std::optional<Vec3> geometricNormal{}; // the shading normal when absent
    Vec3 raySource{0, 0, 1}; // the viewing ray's origin
    std::optional<Vec3> rayDir{}; // eye toward sample; from raySource to position when absent
    LWItemID object = nullptr;
    std::uint32_t flags = 0;  // NRF_ bits
    std::int32_t bounces = 0;
    bool withIlluminate = true; // false leaves illuminate null
    bool unitVectors = false;   // normal and rayDir are unit length already: used as they are
};

// An access record for the sample whose calls reach the current SampleScope.
LWNodalAccess makeAccess(const SampleSpec &spec);
// The access record's calls, for records built by hand.
std::int32_t hostIlluminate(LWItemID light, const double position[3], double direction[3],
                            double color[3]);
double hostRayCast(const double origin[3], const double direction[3], LWRayHit *hit);
std::int32_t hostLightSample(LWItemID light, const double position[3], double direction[3],
                             LightSampleFunc func, void *userData);

// Makes `illumination` and `access` the calling thread's current sample until
// the scope ends (scopes nest; the previous one comes back). Without a scope
// illuminate, rayCast and illuminateSample answer 0.
class SampleScope {
public:
    SampleScope(const Illumination &illumination, const LWNodalAccess &access);
    ~SampleScope();
    SampleScope(const SampleScope &) = delete;
    SampleScope &operator=(const SampleScope &) = delete;

private:
    const Illumination *previousIllumination_;
    const LWNodalAccess *previousAccess_;
};

} // namespace qelhost
