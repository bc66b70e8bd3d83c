// Ray casting through the scene's objects with Embree: first hits for the
// samples' ray-cast call and occlusion for the lights' shadows. Meshes go
// into Embree's BVH; a few spheres, planes and discs are tested beside it in
// double precision without Embree's per-ray callbacks. Built once per scene;
// every query is safe from many render threads at once and allocates
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lwsdk.h"
#include "scene/geometry.h"
#include "scene/scene_error.h"

namespace qelhost::scene {

// One object as the tracer sees it.
struct TracedObject {
    Shape shape;
    LWItemID item = LWITEM_NULL; // answered in hits
    bool singleSided = false;    // hits on double-sided objects carry LWRT_DOUBLESIDED
    bool castsShadows = true;    // considered by occlusion tests
};

struct RayHit {
    double distance = 0.0;   // along the unit direction, > 0
    Vec3 position{};         // world position of the hit
    Vec3 normal{};           // outward unit normal of the surface hit (not turned toward the ray)
    Vec3 shadingNormal{};    // the same, or a mesh's vertex normals interpolated at the hit
    std::size_t object = 0;  // index into the objects the tracer was built from
    std::int32_t primitive = 0; // a mesh's triangle, 0 on the other shapes
    LWItemID item = LWITEM_NULL;
    std::uint32_t flags = 0; // LWRT_ bits
};

// Which objects an occlusion test may be blocked by.
struct OcclusionFilter {
    bool castersOnly = true;       // objects that cast no shadows let light through
    LWItemID ignore = LWITEM_NULL; // an object that never blocks (the receiver without self shadow)
};

// One shadow ray of those traced together: from a point toward a light's
// position, or along the unit direction toward a distant light.
struct ShadowRay {
    Vec3 from{};
    Vec3 toward{};          // the light's position, or the unit direction toward a distant one
    OcclusionFilter filter{};
    bool distant = false;   // toward is a direction (occludedAlongUnit), else a point (occluded)
    bool wanted = false;    // traced and answered only when set
    bool blocked = false;   // the answer
    bool used = false;      // set when an occlusion test took the answer
};

// How the tracer holds its shapes.
struct TracerOptions {
    // Spheres, planes and discs are tested one after another beside Embree's
    // BVH, in double precision, when the scene has at most this many of them;
    // with more they go into the BVH as Embree user geometry.
    std::size_t analyticBeside = 16;
};

class RayTracer {
public:
    // Builds the acceleration structure; throws SceneError when Embree
    // refuses the device or a shape (a degenerate mesh, say).
    explicit RayTracer(std::vector<TracedObject> objects, TracerOptions options = {});
    ~RayTracer();
    RayTracer(const RayTracer &) = delete;
    RayTracer &operator=(const RayTracer &) = delete;

    // The first surface along the ray farther than offsetAt(origin) and no
    // farther than tMax; `dir` need not be unit length (it is normalised; a
    // zero direction hits nothing). A ray from beyond 1e18 or with a NaN in
    // it meets nothing.
    std::optional<RayHit> intersect(const Vec3 &origin, const Vec3 &dir,
                                    double tMax = 1e300) const;
    // The first hits of rays that leave one origin in nearby directions (a
    // run of camera rays), each as intersect(origin, directions[i]) answers
    // it: the spheres no ray of a small group can meet are ruled out for the
    // whole group at once.
    void intersectFan(const Vec3 &origin, const Vec3 *directions, std::size_t count,
                      std::optional<RayHit> *hits) const;

    // True when a surface admitted by the filter lies strictly between the
    // two points (each end's offsetAt() is left free).
    bool occluded(const Vec3 &from, const Vec3 &to, const OcclusionFilter &filter) const;
    // The same toward a point infinitely far along `dir` (a distant light).
    bool occludedAlong(const Vec3 &from, const Vec3 &dir, const OcclusionFilter &filter) const;
    // The same along a direction already of unit length (a distant light's
    // direction toward it, formed once per scene).
    bool occludedAlongUnit(const Vec3 &from, const Vec3 &unitDir, const OcclusionFilter &filter) const;

    // Answers the wanted rays together, each as occluded() or
    // occludedAlongUnit() would answer it alone: consecutive rays toward one
    // light are taken in small groups, the spheres beside the BVH that no ray
    // of a group can meet are ruled out for the group at once, and the rays
    // the shapes beside leave open go through Embree's stream query.
    void occludedStream(ShadowRay *rays, std::size_t count) const;
    // Rays answered ahead for the calling thread, `count` of them `stride`
    // apart from `first`: until replaced (null: none), an occlusion test that
    // asks exactly what a wanted one asked (the same points or direction to
    // the bit, the same filter) takes its answer and marks it used instead of
    // tracing.
    static void answerAhead(ShadowRay *first, std::size_t count, std::size_t stride = 1);

    // Distance a ray skips at its origin so that a ray leaving a surface does
    // not hit that surface again: 1e-5 of the origin's largest coordinate
    // (at least 1e-5), so that one far object does not blur a small scene.
    static double offsetAt(const Vec3 &origin);

    const std::vector<TracedObject> &objects() const { return objects_; }
    // How many spheres, planes and discs are tested beside the BVH.
    std::size_t analyticBeside() const;
    // How many triangles the meshes hold.
    std::size_t meshTriangles() const;

private:
    struct Impl;
    // intersect along a unit direction; with `spheres`, only the listed
    // spheres beside Embree (indices among them) are tested.
    std::optional<RayHit> intersectUnit(const Vec3 &origin, const Vec3 &dir, double tMax,
                                        const std::uint16_t *spheres, std::size_t listed) const;

    std::vector<TracedObject> objects_;
    std::unique_ptr<Impl> impl_;
};

} // namespace qelhost::scene
