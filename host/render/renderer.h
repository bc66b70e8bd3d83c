// The image loop: primary rays through the camera, one access record per
// sample, the hit object's shader evaluated inside a SampleScope with the
// scene's illumination, tiles rendered in parallel. The per-sample path
// allocates nothing, takes no locks and looks nothing up by name.
#pragma once

#include <cstdint>
#include <vector>

#include "lwsdk.h"
#include "render/camera.h"
#include "render/image.h"
#include "render/progress.h"
#include "core/sample.h"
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
};

// A surface's node network: its diffuse output plus its specular output.
class NetworkShader : public SurfaceShader {
public:
    explicit NetworkShader(const scene::SurfaceNetwork &network) : network_(network) {}
    Vec3 shade(LWNodalAccess &access) const override;

private:
    const scene::SurfaceNetwork &network_;
};

// One colour everywhere: the host's own cost without any shading.
class ConstantShader : public SurfaceShader {
public:
    explicit ConstantShader(Vec3 color) : color_(color) {}
    Vec3 shade(LWNodalAccess &) const override { return color_; }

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
    // The albedo at a world position, averaged over a square of side
    // `footprint` (world units) around it; 0 samples the point.
    double albedoAt(const double position[3], double footprint = 0.0) const;

private:
    const SceneModel &model_;
    double albedo_;
    double checkerAlbedo_;
    double checkerSize_;
};

// Everything a render reads. Shaders are per object of the tracer (by its
// index); a null shader renders black.
struct RenderScene {
    const scene::RayTracer *tracer = nullptr;
    const Illumination *illumination = nullptr; // rays are counted when it is a SceneIllumination
    Camera camera;
    std::vector<const SurfaceShader *> shaders;
};

struct RenderSettings {
    int samplesPerPixel = 1;   // 1 to MaxSamplesPerPixel, stratified
    int threads = 0;           // 0: every core the process may use; never more than that
    Vec3 background{0.0, 0.0, 0.0};
    std::uint32_t rayFlags = 0; // LWRT_ bits the primary samples carry besides LWRT_CAMERA
    int frame = 0;             // varies the sample pattern between frames
    bool measure = false;      // time the shading of every sample
    int tileSize = 32;
};

// What a render did. Rays and samples are counted always; the shading time
// only with RenderSettings::measure.
struct RenderStats {
    std::uint64_t primaryRays = 0;
    std::uint64_t shadowTests = 0;   // occlusion tests toward lights with ray-traced shadows
    std::uint64_t rayCasts = 0;      // rays the nodes cast themselves
    std::uint64_t samplesShaded = 0; // primary rays that hit a surface
    std::uint64_t nonFinite = 0;     // shaded samples with a NaN or infinite channel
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

} // namespace qelhost::render
