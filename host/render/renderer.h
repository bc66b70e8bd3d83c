// The image loop: tiles rendered in parallel, each in runs of samples. A
// run's camera rays are traced together, its access records filled in
// place, its shadow rays traced ahead where that pays, and then each hit
// object's shader is evaluated inside a SampleScope with the scene's
// illumination and the sample's light answers. The per-sample path
// allocates nothing, takes no locks and looks nothing up by name.
#pragma once

#include <cstdint>
#include <vector>

#include "lwsdk.h"
#include "render/camera.h"
#include "render/image.h"
#include "render/progress.h"
#include "core/sample.h"
#include "scene/lights.h"
#include "scene/raytracer.h"
#include "scene/network.h"
#include "core/scene_model.h"

namespace qelhost::render {

// What an object's surface answers for one sample. Called from many render
// threads at once inside a SampleScope; implementations only read.
class SurfaceShader {
public:
    virtual ~SurfaceShader() = default;
    virtual Vec3 shade(LWNodalAccess &access) const = 0;
    // Whether a sample may ask for a light more than once (two nodes that
    // each take the lights), so that keeping its answers pays.
    virtual bool asksLightsAgain() const { return true; }
};

// A surface's node network: its diffuse output plus its specular output.
class NetworkShader : public SurfaceShader {
public:
    explicit NetworkShader(const scene::SurfaceNetwork &network) : network_(network) {}
    Vec3 shade(LWNodalAccess &access) const override;
    // When both a diffuse and a specular output are evaluated.
    bool asksLightsAgain() const override { return network_.diffuse && network_.specular; }

private:
    const scene::SurfaceNetwork &network_;
};

// One colour everywhere: the host's own cost without any shading.
class ConstantShader : public SurfaceShader {
public:
    explicit ConstantShader(Vec3 color) : color_(color) {}
    Vec3 shade(LWNodalAccess &) const override { return color_; }
    bool asksLightsAgain() const override { return false; }

private:
    Vec3 color_;
};

// The host's plain grey surface: albedo times (ambient + the sum over the
// scene's lights of max(N.L, 0) times the light's colour), with the lights
// asked through the sample's illuminate, so shadows fall on it. With a
// checker size above 0 the albedo alternates between `albedo` and
// `checkerAlbedo` over squares of that size in the x-z plane, filtered over
// each sample's footprint.
class GreyShader : public SurfaceShader {
public:
    GreyShader(const SceneModel &model, double albedo, double checkerAlbedo = 0.0, double checkerSize = 0.0);
    Vec3 shade(LWNodalAccess &access) const override;
    bool asksLightsAgain() const override { return false; }
    // The albedo at a world position, averaged over a square of side
    // `footprint` (world units) around it; 0 samples the point.
    double albedoAt(const double position[3], double footprint = 0.0) const;

private:
    const SceneModel &model_;
    double albedo_;
    double checkerAlbedo_;
    double checkerSize_;
};

// The shadow rays a run of samples may need, traced together before its
// surfaces are shaded: the lights that are on and cast ray-traced shadows,
// and per object of the tracer which of them can shadow it. A prediction
// only: a sample's illuminate that asks anything else traces its own ray.
struct ShadowPlan {
    static constexpr std::size_t MaxLights = 16; // lights past these are traced one by one
    struct Light {
        LWItemID id = LWITEM_NULL;
        const scene::LightShape *shape = nullptr;
    };
    struct Receiver {
        std::uint32_t lights = 0;       // bit j: lights[j] can shadow the object
        LWItemID ignore = LWITEM_NULL;  // the object itself when it does not shadow itself
    };
    std::vector<Light> lights;
    std::vector<Receiver> receivers; // per object of the tracer
};

// The plan of a scene model over its world, as the world's illumination
// (scene::SceneIllumination) decides which shadow rays to trace.
ShadowPlan planShadows(const SceneModel &model, const scene::SceneWorld &world);

// Everything a render reads. Shaders are per object of the tracer (by its
// index); a null shader renders black.
struct RenderScene {
    const scene::RayTracer *tracer = nullptr;
    const Illumination *illumination = nullptr; // rays are counted when it is a SceneIllumination
    Camera camera;
    std::vector<const SurfaceShader *> shaders;
    ShadowPlan shadows; // without lights every shadow ray is traced when a node asks
};

// When a run's shadow rays are traced ahead of shading (ShadowPlan). Ahead,
// they go to Embree together, which pays where its traversal of large
// meshes is the cost; where the spheres and planes beside it answer nearly
// every ray, gathering them costs more than it saves.
enum class ShadowsAhead {
    Never,
    WithLargeMeshes, // when the tracer's meshes hold LargeMeshTriangles or more
    Always,
};
inline constexpr std::size_t LargeMeshTriangles = 8192;

struct RenderSettings {
    int samplesPerPixel = 1;   // 1 to MaxSamplesPerPixel, stratified
    int threads = 0;           // 0: every core the process may use; never more than that
    Vec3 background{0.0, 0.0, 0.0};
    std::uint32_t rayFlags = 0; // LWRT_ bits the primary samples carry besides LWRT_CAMERA
    int frame = 0;             // varies the sample pattern between frames
    bool measure = false;      // time the shading of every sample
    int tileSize = 32;
    // Each light asked at a position once per sample, whichever node asks
    // (LightAnswers), on surfaces that may ask again; and when the shadow
    // rays of the plan are traced a run at a time ahead of shading. Without
    // either, every illuminate is answered afresh and every shadow ray traced
    // alone; the image is the same every way.
    bool reuseLightAnswers = true;
    ShadowsAhead shadowsAhead = ShadowsAhead::WithLargeMeshes;
};

// What a render did. Rays and samples are counted always; the shading time
// only with RenderSettings::measure.
struct RenderStats {
    std::uint64_t primaryRays = 0;
    std::uint64_t shadowTests = 0;   // occlusion tests toward lights with ray-traced shadows
    std::uint64_t rayCasts = 0;      // rays the nodes cast themselves
    std::uint64_t samplesShaded = 0; // primary rays that hit a surface
    std::uint64_t nonFinite = 0;     // shaded samples with a NaN or infinite channel
    std::uint64_t shadowRaysAhead = 0;     // shadow rays traced ahead of shading (ShadowPlan)
    std::uint64_t shadowRaysAheadUsed = 0; // of which a shadow test took the answer
    double seconds = 0.0;            // wall time of the image loop
    double workSeconds = 0.0;        // render threads' time in tiles, summed over threads
    double shadeSeconds = 0.0;       // of which in the shaders, summed over threads
    int threads = 0;

    void add(const RenderStats &other);
};

// Renders the scene at the camera's size. Throws RenderError for settings
// out of range.
Image renderImage(const RenderScene &scene, const RenderSettings &settings, RenderStats *stats = nullptr,
                  ProgressBar *progress = nullptr);

// The shading sample of a camera ray's hit, built in `access`: position,
// normals (the shading normal turned toward the eye unless the surface is
// single-sided), the ray, the object and its triangle, the footprint, the
// render thread's index, and the flags LWRT_CAMERA | rayFlags with
// LWRT_DOUBLESIDED for a double-sided surface and LWRT_POLYSIDE when the
// ray meets the back side; the host's calls and the pixel fields set.
void primarySample(LWNodalAccess &access, const Vec3 &eye, const Vec3 &dir, const scene::RayHit &hit,
                   bool singleSided, std::uint32_t rayFlags, int x, int y, double pixelAngle, int thread = 0);
// The same in a record that holds the access template or an earlier camera
// sample already (fillAccessInPlace): only what varies is written.
void primarySampleInPlace(LWNodalAccess &access, const Vec3 &eye, const Vec3 &dir, const scene::RayHit &hit,
                          bool singleSided, std::uint32_t rayFlags, int x, int y, double pixelAngle,
                          int thread = 0);

} // namespace qelhost::render
