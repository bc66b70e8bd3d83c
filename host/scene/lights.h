// How the scene's lights reach a shading sample: distant, point and spot
// lights with ray-traced shadows, the two pseudo-lights of radiosity and
// caustics with constant colours, and the samples' ray casts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sample.h"
#include "scene/raytracer.h"
#include "scene/scene_file.h"
#include "core/scene_model.h"

namespace qelhost::scene {

// The geometry of one light, ready for per-sample use.
struct LightShape {
    LightKind kind = LightKind::Distant;
    Vec3 position{0.0, 0.0, 0.0};
    Vec3 direction{0.0, -1.0, 0.0}; // the way it shines, unit length
    Vec3 toward{0.0, 1.0, 0.0};     // distant: the unit direction toward the light, for its shadow rays
    double cosCone = 0.0;           // spot: cosine of the cone angle (the light ends there)
    double cosInner = 0.0;          // spot: cosine of cone minus edge (full light inside)
    Falloff falloff = Falloff::InverseSquare;
};

LightShape lightShape(const LightDesc &light);

// Unit direction from the light toward `point` and the distance between them
// (infinite for a distant light). False when the point sits on a point or
// spot light, where no direction exists.
bool lightDirection(const LightShape &light, const Vec3 &point, Vec3 &dir, double &distance);

// What reaches `point` of the light's colour times intensity, before
// shadows: 1 for distant lights, 1/d^2 (or 1 without falloff) for point
// lights, and for spots that times a smooth step (over the cosine of the
// angle to the axis) from the cone's edge inward.
double lightAttenuation(const LightShape &light, const Vec3 &dir, double distance);

// 1 inside the inner cone, 0 outside the cone, a smooth step between; a hard
// edge when the two cosines are equal.
double spotFactor(double cosCone, double cosInner, double cosAngle);

// The scene as the tracer and the lights see it. buildWorld fills the host's
// scene model (lights with flags, shadow type and active state, objects
// with shadow options, exclusions and ray offsets), so the item IDs it
// answers match the model's.
struct SceneWorld {
    std::unique_ptr<RayTracer> tracer;
    std::vector<LightShape> lights; // one per light of the model, in its order
    RenderDesc render;
};

// Clears `model` and fills it from the scene; builds the tracer over the
// active objects. Throws SceneError when the tracer refuses the geometry.
SceneWorld buildWorld(const SceneDesc &scene, SceneModel &model);

// The host's illumination over a world: answers every render thread at once
// and only reads.
// What the rays of one thread's samples cost: the occlusion tests made
// toward lights with ray-traced shadows and the rays the nodes cast. Counted
// by SceneIllumination into the calling thread's counter while one is
// installed (the renderer installs one per tile); nothing is shared.
struct RayCounts {
    std::uint64_t shadowTests = 0;
    std::uint64_t rayCasts = 0;
};
// Installs `counts` (null: none) for the calling thread.
void countRaysInto(RayCounts *counts);

class SceneIllumination : public Illumination {
public:
    // Reads the model's lights and objects once, here: what each light
    // brings that does not depend on the sample, and what each object asks
    // of shadows. Make a new one after changing the model's lights or
    // objects.
    SceneIllumination(const SceneModel &model, const SceneWorld &world);

    // Scene lights: direction and colour as above; 0 when the light is
    // inactive or unknown, when the sample sits on it, when a spot's cone
    // leaves it out, or when the light's ray-traced shadows are on and an
    // object that casts shadows lies between (the receiver itself not when it
    // lacks self shadow; nothing shadows an object that receives none).
    // Pseudo-lights: their constant colour when the render option is on,
    // arriving against the shading normal.
    std::int32_t illuminate(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], double color[3]) const override;
    // The distance to the first hit farther than the tracer's offset at the
    // origin; -1.0 when none.
    double rayCast(const LWNodalAccess &access, const double origin[3],
                   const double direction[3]) const override;
    // The same hit with the shader access record filled whole (see
    // fillShaderAccess): gNorm from the tracer's outward geometric normal,
    // wNorm from its shading normal, LWRT_DOUBLESIDED for a double-sided
    // object, LWRT_POLYSIDE for a back face. -1.0 and a zeroed record when
    // nothing is hit.
    double rayShade(const LWNodalAccess &access, const double origin[3], const double direction[3],
                    LWShaderAccess *hit) const override;
    // One sample: the light's direction (always filled for a known light)
    // and its unshadowed colour; answers the light's intensity times its
    // attenuation at the position (1 for a pseudo-light that is on), 0 and
    // no sample for an inactive light.
    double illuminateSample(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], LightSampleFunc *func, void *userData) const override;

private:
    // One light as every sample sees it.
    struct Lit {
        LightShape shape;
        Vec3 color{0.0, 0.0, 0.0};
        double intensity = 0.0;
        Vec3 steadyColor{0.0, 0.0, 0.0}; // colour times intensity, for a light whose attenuation is always 1
        bool steady = false;             // distant, or a point light without falloff
        bool active = false;
        bool rayTraced = false;          // ray-traced shadows
    };
    // What one object asks of the shadows falling on it.
    struct Receiver {
        bool receives = true;
        LWItemID ignore = LWITEM_NULL; // the object itself when it lacks self shadow
    };

    // The light of an item ID, null for one the model does not hold.
    const Lit *litOf(LWItemID light) const {
        const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(light) - firstLight_;
        return index < lit_.size() ? &lit_[index] : nullptr;
    }
    const Receiver &receiverOf(LWItemID object) const {
        const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(object) - firstObject_;
        return index < receivers_.size() ? receivers_[index] : anyReceiver_;
    }

    const SceneWorld &world_;
    std::vector<Lit> lit_;
    std::vector<Receiver> receivers_;
    Receiver anyReceiver_; // an object the model does not hold: self shadow, receives
    std::uintptr_t firstLight_ = 0;
    std::uintptr_t firstObject_ = 0;
};

} // namespace qelhost::scene
