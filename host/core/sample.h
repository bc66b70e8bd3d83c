// The per-sample access record handed to a node's evaluate, filled as a
// real host fills it. Its illuminate, illuminateSample, rayCast and rayShade
// calls act on the calling thread's current sample: the evaluating code
// opens a SampleScope naming the Illumination to use, and the calls delegate
// to it. Every other routine slot of the record holds a trap. Nothing here
// allocates or looks anything up per sample.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "lwsdk.h"
#include "core/scene_model.h"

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
    // The distance to the first hit along a ray, -1.0 when nothing is hit.
    // By default nothing is.
    virtual double rayCast(const LWNodalAccess &access, const double origin[3],
                           const double direction[3]) const;
    // The first hit along a ray with `hit` filled whole (fillShaderAccess);
    // -1.0 with `hit` zeroed when nothing is hit. By default nothing is.
    virtual double rayShade(const LWNodalAccess &access, const double origin[3],
                            const double direction[3], LWShaderAccess *hit) const;
    // Samples a light: fills `direction` and calls func once per sample with
    // the sample's colour (red, green, blue, 1.0); answers the light's
    // intensity reaching the position, 0 when none. By default one sample
    // from illuminate, answering 1 when light arrives.
    virtual double illuminateSample(const LWNodalAccess &access, LWItemID light,
                                    const double position[3], double direction[3],
                                    LightSampleFunc *func, void *userData) const;
};

// The one light the modeling host's nodes are given: item ID 1.
inline const LWItemID ModelerLight = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(1));

// The simple evaluation's lights: each scene light shines from its
// `direction` (sample toward light, normalised here), with its colour times
// its intensity, whether active or not; nothing casts shadows and the rays
// hit nothing. The two pseudo-lights answer their colour when one is set,
// arriving against the shading normal; the modeling host's light (item 1)
// answers as the scene's first light.
class SimpleIllumination : public Illumination {
public:
    explicit SimpleIllumination(const SceneModel &scene) : scene_(scene) {}

    std::optional<Vec3> radiosity; // answer of LWITEM_RADIOSITY, or nothing
    std::optional<Vec3> caustics;  // answer of LWITEM_CAUSTICS, or nothing

    std::int32_t illuminate(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], double color[3]) const override;
    // One sample from illuminate; answers the light's intensity (1 for a
    // pseudo-light), 0 when nothing arrives.
    double illuminateSample(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], LightSampleFunc *func, void *userData) const override;

private:
    const SceneLight *lightOf(LWItemID light) const;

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
    std::uint32_t flags = 0;  // LWRT_ bits
    std::int32_t bounces = 0;
    std::int32_t polygon = 0;     // polNum
    std::int32_t threadIndex = 0; // ResourceContextIndex: the render thread's index, where known
    double spotSize = 0;          // the sample's footprint
    bool withIlluminate = true; // false leaves illuminate null
    bool unitVectors = false;   // normal and rayDir are unit length already: used as they are
};

// The record every access record starts from, built on first use: the
// host's routines in illuminate, illuminateSample, rayCast and rayShade,
// a trap (record "LWNodalAccess", slot = byte offset / 8) in every other
// routine slot, identity transforms, subsx = subsy = 0.5, incomingEta 1,
// everything else zero.
const LWNodalAccess &accessTemplate();

// The answers illuminate has given one sample. Whichever node of the
// surface's network asks for a light again at the same position is answered
// from here instead of the light (and its shadow ray) being asked twice. The
// record lives beside the sample's access record and is emptied when a
// SampleScope opens on it; nothing is allocated. Once it is full, further
// lights are asked of the illumination each time. A light that does not
// reach answers 0 and leaves direction and colour as they were.
struct LightAnswers {
    static constexpr int Capacity = 16;
    struct Answer {
        LWItemID light;
        double position[3];
        double direction[3];
        double color[3];
        std::int32_t reached;
    };
    Answer answers[Capacity];
    int count = 0;
};

// An access record for the sample whose calls reach the current SampleScope:
// the template with the sample's geometry, rayLength, cosine (between the
// shading normal and the direction toward the eye), spotSize, bounces,
// objID, polNum, ResourceContextIndex and flags.
LWNodalAccess makeAccess(const SampleSpec &spec);
// The same, built in `out` without a copy of the whole record.
void fillAccess(LWNodalAccess &out, const SampleSpec &spec);
// The same in a record that holds the template already or an earlier
// sample's fillAccessInPlace: only the members that vary from sample to
// sample (those named above, and illuminate) are written, the template's
// stay as they are.
void fillAccessInPlace(LWNodalAccess &out, const SampleSpec &spec);

// A hit as the tracer answers it, for fillShaderAccess.
struct ShaderHit {
    double distance = 0;
    Vec3 position{0, 0, 0};
    Vec3 geometricNormal{0, 0, 1}; // the surface's outward unit normal
    Vec3 shadingNormal{0, 0, 1};
    LWItemID object = nullptr;
    std::int32_t polygon = 0;
    bool doubleSided = false;
};

// Fills `out` whole for a hit of the ray from `origin` along the unit
// `direction` asked for by the sample `asking`: wPos and oPos, gNorm, wNorm
// and wNorm0, objID, polNum, raySource, rayLength, rayDir, cosine (against
// the shading normal), identity transforms, flags (LWRT_DOUBLESIDED for a
// double-sided surface, LWRT_POLYSIDE when the ray meets its back side),
// bounces (the asking sample's + 1), sourceID (the asking sample's object),
// the asking sample's pixel and thread, and the host's illuminate, rayCast,
// rayShade and illuminateSample; every other member zero.
void fillShaderAccess(LWShaderAccess &out, const LWNodalAccess &asking, const double origin[3],
                      const double direction[3], const ShaderHit &hit);

// The access record's calls, for records built by hand.
std::int32_t hostIlluminate(LWItemID light, const double position[3], double direction[3],
                            double color[3]);
double hostIlluminateSample(LWItemID light, const double position[3], double direction[3],
                            LightSampleFunc *func, void *userData);
double hostRayCast(const double origin[3], const double direction[3]);
double hostRayShade(const double origin[3], const double direction[3], LWShaderAccess *hit);

// Makes `illumination` and `access` the calling thread's current sample until
// the scope ends (scopes nest; the previous one comes back). Without a scope
// illuminate and illuminateSample answer 0, rayCast and rayShade -1.0. With
// `answers` (emptied here) illuminate answers each light at a position once
// for the scope; rayCast, rayShade and illuminateSample always go through.
class SampleScope {
public:
    SampleScope(const Illumination &illumination, const LWNodalAccess &access, LightAnswers *answers = nullptr);
    ~SampleScope();
    SampleScope(const SampleScope &) = delete;
    SampleScope &operator=(const SampleScope &) = delete;

private:
    const Illumination *previousIllumination_;
    const LWNodalAccess *previousAccess_;
    LightAnswers *previousAnswers_;
};

} // namespace qelhost
