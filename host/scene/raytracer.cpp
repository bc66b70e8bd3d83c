#include "scene/raytracer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace qelhost::scene {

namespace {

// One query's ray in double precision: the analytic shapes are intersected
// in double and only their bounds go through Embree's single-precision
// traversal.
struct RayData {
    Vec3 origin{};
    Vec3 dir{};
    double tMin = 0.0;
    double tMax = 0.0;
    const OcclusionFilter *filter = nullptr; // null for first-hit queries
};

// The intersect context of a query, extended with its rays; Embree's ray id
// indexes them.
struct TraceContext {
    RTCIntersectContext base; // first, so Embree's pointer converts back
    const std::vector<TracedObject> *objects = nullptr;
    const RayData *rays = nullptr;
    double bestT = 0.0; // nearest analytic hit accepted so far (first-hit queries)
};

// An analytic shape with what its ray tests need formed once per scene:
// a plane's unit normal and tangent frame, a disc's unit normal.
struct AnalyticObject {
    const TracedObject *object = nullptr;
    PlaneFrame frame;
    std::size_t index = 0; // among the tracer's objects
    const Sphere *sphere = nullptr; // the shape when it is a sphere
    const Plane *plane = nullptr;   // the shape when it is a plane
    double radius2 = 0.0;           // its radius squared, as intersectSphere forms it
};

float toFloat(double v) {
    if (v >= static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Embree takes a ray only when its origin and direction lie within about
// 1.844e18 and its distances are numbers; anything else would stop the
// process inside Embree, so such a ray meets nothing.
constexpr double MaxRayCoordinate = 1e18;

bool representable(const Vec3 &origin, const Vec3 &dir, double tMax) {
    for (int c = 0; c < 3; ++c)
        if (!(std::fabs(origin[c]) <= MaxRayCoordinate) || !std::isfinite(dir[c])) return false;
    return !std::isnan(tMax);
}

// Embree's single-precision copy of a ray from `origin` along `dir` between
// `tNear` and `tFar`.
RTCRay embreeRay(const Vec3 &origin, const Vec3 &dir, double tNear, double tFar, unsigned id = 0) {
    RTCRay ray;
    ray.org_x = static_cast<float>(origin[0]);
    ray.org_y = static_cast<float>(origin[1]);
    ray.org_z = static_cast<float>(origin[2]);
    ray.dir_x = static_cast<float>(dir[0]);
    ray.dir_y = static_cast<float>(dir[1]);
    ray.dir_z = static_cast<float>(dir[2]);
    ray.tnear = static_cast<float>(tNear);
    ray.tfar = toFloat(tFar);
    ray.time = 0.0f;
    ray.mask = 0xFFFFFFFFu;
    ray.id = id;
    ray.flags = 0;
    return ray;
}

bool admitted(const TracedObject &obj, const OcclusionFilter *filter) {
    if (!filter) return true;
    if (filter->castersOnly && !obj.castsShadows) return false;
    if (filter->ignore != LWITEM_NULL && obj.item == filter->ignore) return false;
    return true;
}

double analyticDistance(const AnalyticObject &a, const Vec3 &origin, const Vec3 &dir, double tMin, double tMax) {
    if (a.sphere) {
        // What intersectSphere rules out first, in its own arithmetic, without
        // the call: a ray that passes the sphere by, or that starts outside
        // and leads away from it (both roots behind; tMin is never negative).
        const Vec3 oc = sub(origin, a.sphere->center);
        const double b = dot(oc, dir);
        const double c = dot(oc, oc) - a.radius2;
        if (b * b - c < 0.0 || (c > 0.0 && b > 0.0 && tMin >= 0.0)) return -1.0;
        return intersectSphere(*a.sphere, origin, dir, tMin, tMax);
    }
    if (a.plane) {
        // A plane behind the ray's origin, or the origin on it, without the
        // division: the distance's numerator and denominator differ in sign
        // (or the numerator is zero) and the distance falls short of tMin > 0.
        const double denom = dot(dir, a.frame.normal);
        const double num = dot(sub(a.plane->point, origin), a.frame.normal);
        if (tMin > 0.0 && ((num <= 0.0 && denom > 0.0) || (num >= 0.0 && denom < 0.0))) return -1.0;
        return intersectPlane(*a.plane, a.frame, origin, dir, tMin, tMax);
    }
    const Shape &shape = a.object->shape;
    if (const auto *s = std::get_if<Sphere>(&shape)) return intersectSphere(*s, origin, dir, tMin, tMax);
    if (const auto *p = std::get_if<Plane>(&shape)) return intersectPlane(*p, a.frame, origin, dir, tMin, tMax);
    if (const auto *d = std::get_if<Disc>(&shape)) return intersectDisc(*d, a.frame.normal, origin, dir, tMin, tMax);
    return -1.0;
}

void boundsCallback(const RTCBoundsFunctionArguments *args) {
    const TracedObject *obj = static_cast<const AnalyticObject *>(args->geometryUserPtr)->object;
    const Bounds b = shapeBounds(obj->shape);
    // Pad by a little so that flat shapes have volume and float rounding of
    // the box never cuts the shape.
    const double pad = 1e-5 * (1.0 + std::max({std::fabs(b.lower[0]), std::fabs(b.lower[1]),
                                               std::fabs(b.lower[2]), std::fabs(b.upper[0]),
                                               std::fabs(b.upper[1]), std::fabs(b.upper[2])}));
    RTCBounds *o = args->bounds_o;
    o->lower_x = static_cast<float>(b.lower[0] - pad);
    o->lower_y = static_cast<float>(b.lower[1] - pad);
    o->lower_z = static_cast<float>(b.lower[2] - pad);
    o->upper_x = static_cast<float>(b.upper[0] + pad);
    o->upper_y = static_cast<float>(b.upper[1] + pad);
    o->upper_z = static_cast<float>(b.upper[2] + pad);
}

void intersectCallback(const RTCIntersectFunctionNArguments *args) {
    auto *ctx = reinterpret_cast<TraceContext *>(args->context);
    const auto *obj = static_cast<const AnalyticObject *>(args->geometryUserPtr);
    RTCRayN *ray = RTCRayHitN_RayN(args->rayhit, args->N);
    RTCHitN *hit = RTCRayHitN_HitN(args->rayhit, args->N);
    for (unsigned i = 0; i < args->N; ++i) {
        if (!args->valid[i]) continue;
        const RayData &r = ctx->rays[RTCRayN_id(ray, args->N, i)];
        float &tfar = RTCRayN_tfar(ray, args->N, i);
        const double t = analyticDistance(*obj, r.origin, r.dir, r.tMin, ctx->bestT);
        if (t < 0.0 || toFloat(t) > tfar) continue;
        ctx->bestT = t;
        tfar = toFloat(t);
        RTCHitN_u(hit, args->N, i) = 0.0f;
        RTCHitN_v(hit, args->N, i) = 0.0f;
        RTCHitN_Ng_x(hit, args->N, i) = 0.0f;
        RTCHitN_Ng_y(hit, args->N, i) = 0.0f;
        RTCHitN_Ng_z(hit, args->N, i) = 1.0f;
        RTCHitN_primID(hit, args->N, i) = args->primID;
        RTCHitN_geomID(hit, args->N, i) = args->geomID;
        RTCHitN_instID(hit, args->N, i, 0) = RTC_INVALID_GEOMETRY_ID;
    }
}

void occludedCallback(const RTCOccludedFunctionNArguments *args) {
    const auto *ctx = reinterpret_cast<const TraceContext *>(args->context);
    const auto *obj = static_cast<const AnalyticObject *>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i) {
        if (!args->valid[i]) continue;
        const RayData &r = ctx->rays[RTCRayN_id(args->ray, args->N, i)];
        if (!admitted(*obj->object, r.filter)) continue;
        float &tfar = RTCRayN_tfar(args->ray, args->N, i);
        if (analyticDistance(*obj, r.origin, r.dir, r.tMin, r.tMax) < 0.0) continue;
        tfar = -std::numeric_limits<float>::infinity(); // Embree's mark for "occluded"
    }
}

// Context filter for triangle meshes during occlusion tests.
void occlusionFilter(const RTCFilterFunctionNArguments *args) {
    const auto *ctx = reinterpret_cast<const TraceContext *>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0) continue;
        const RayData &r = ctx->rays[RTCRayN_id(args->ray, args->N, i)];
        if (!admitted((*ctx->objects)[RTCHitN_geomID(args->hit, args->N, i)], r.filter)) args->valid[i] = 0;
    }
}

// Whether the ray can meet the box of what Embree holds between tMin and
// tMax, tested in double against the box grown well beyond the float
// rounding of Embree's own ray and box: a ray that misses it misses in
// Embree too.
bool mayMeetBox(const Bounds &box, const Vec3 &origin, const Vec3 &dir, double tMin, double tMax) {
    double t0 = tMin, t1 = tMax;
    for (int c = 0; c < 3; ++c) {
        if (dir[c] == 0.0) {
            if (origin[c] < box.lower[c] || origin[c] > box.upper[c]) return false;
            continue;
        }
        const double inv = 1.0 / dir[c];
        double tNear = (box.lower[c] - origin[c]) * inv;
        double tFar = (box.upper[c] - origin[c]) * inv;
        if (tNear > tFar) std::swap(tNear, tFar);
        t0 = std::max(t0, tNear);
        t1 = std::min(t1, tFar);
        if (t0 > t1) return false;
    }
    return true;
}

// A sphere tested beside Embree.
struct BesideSphere {
    Vec3 center{};
    double radius2 = 0.0; // as intersectSphere forms it
    const AnalyticObject *object = nullptr;
};

// intersectSphere's answer for a ray with oc = origin - centre and
// c = oc.oc - r^2 formed already, what it rules out first decided here in
// its own arithmetic: a ray that passes the sphere by, or that starts
// outside and leads away from it (both roots behind; tMin is never
// negative).
inline double sphereDistance(const BesideSphere &s, const Vec3 &oc, double c, const Vec3 &origin, const Vec3 &dir,
                             double tMin, double tMax) {
    const double b = dot(oc, dir);
    if (b * b - c < 0.0 || (c > 0.0 && b > 0.0 && tMin >= 0.0)) return -1.0;
    return intersectSphere(*s.object->sphere, origin, dir, tMin, tMax);
}

// The last origin's oc and c per sphere beside Embree, on the calling
// thread: the camera's rays all leave from one point.
constexpr std::size_t OriginSpheres = 32;
struct OriginTerms {
    std::uint64_t tracer = 0; // the serial of the tracer they were formed for
    Vec3 origin{};
    Vec3 oc[OriginSpheres];
    double c[OriginSpheres];
};
thread_local OriginTerms Origins;
std::atomic<std::uint64_t> TracerSerials{0};

// The rays answered ahead for the calling thread.
struct AheadAnswers {
    ShadowRay *first = nullptr;
    std::size_t count = 0;
    std::size_t stride = 1;
};
thread_local AheadAnswers Ahead;

bool sameBits(const Vec3 &a, const Vec3 &b) { return std::memcmp(a.data(), b.data(), sizeof(double) * 3) == 0; }

// The answer ahead for the test, or null.
ShadowRay *answeredAhead(const Vec3 &from, const Vec3 &toward, bool distant, const OcclusionFilter &filter) {
    const AheadAnswers &a = Ahead;
    for (std::size_t k = 0; k < a.count; ++k) {
        ShadowRay &r = a.first[k * a.stride];
        if (r.wanted && r.distant == distant && r.filter.castersOnly == filter.castersOnly &&
            r.filter.ignore == filter.ignore && sameBits(r.from, from) && sameBits(r.toward, toward))
            return &r;
    }
    return nullptr;
}

std::string deviceErrorText(RTCError code) {
    switch (code) {
    case RTC_ERROR_NONE: return "no error";
    case RTC_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION: return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU: return "unsupported processor";
    case RTC_ERROR_CANCELLED: return "cancelled";
    default: return "unknown error";
    }
}

} // namespace

struct RayTracer::Impl {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<AnalyticObject> analytic; // one per object, the user data of the analytic ones
    std::vector<const AnalyticObject *> beside; // the analytic shapes tested outside Embree
    std::vector<BesideSphere> besideSpheres;    // of which the spheres
    std::vector<const AnalyticObject *> besideOthers; // and the planes and discs
    std::uint64_t serial = ++TracerSerials;
    bool embreeEmpty = true; // Embree holds nothing: every shape is beside it
    Bounds embreeBox;        // what Embree holds, grown for mayMeetBox

    ~Impl() {
        if (scene) rtcReleaseScene(scene);
        if (device) rtcReleaseDevice(device);
    }

    void check(const char *what) const {
        const RTCError err = rtcGetDeviceError(device);
        if (err != RTC_ERROR_NONE) {
            throw SceneError(std::string("ray tracer: ") + what + " failed: " + deviceErrorText(err));
        }
    }

    // Whether Embree may find something along the ray.
    bool embreeMayHit(const RayData &r) const {
        return !embreeEmpty && mayMeetBox(embreeBox, r.origin, r.dir, r.tMin, r.tMax);
    }

    // Whether an admitted object lies along the occlusion test's ray.
    bool occludes(const RayData &r, const std::vector<TracedObject> &objects) const {
        if (besideBlocks(r)) return true;
        if (!embreeMayHit(r)) return false;
        TraceContext ctx;
        rtcInitIntersectContext(&ctx.base);
        ctx.base.filter = occlusionFilter;
        ctx.objects = &objects;
        ctx.rays = &r;
        RTCRay ray = embreeRay(r.origin, r.dir, r.tMin, r.tMax);
        rtcOccluded1(scene, &ctx.base, &ray);
        return ray.tfar < 0.0f;
    }

    // Whether an admitted sphere beside Embree lies between the ray's ends.
    bool besideSphereBlocks(const BesideSphere &s, const RayData &r) const {
        if (!admitted(*s.object->object, r.filter)) return false;
        const Vec3 oc = sub(r.origin, s.center);
        const double c = dot(oc, oc) - s.radius2;
        return sphereDistance(s, oc, c, r.origin, r.dir, r.tMin, r.tMax) >= 0.0;
    }

    // Whether an admitted shape beside Embree other than a sphere does.
    bool besideOtherBlocks(const RayData &r) const {
        for (const AnalyticObject *a : besideOthers)
            if (admitted(*a->object, r.filter) && analyticDistance(*a, r.origin, r.dir, r.tMin, r.tMax) >= 0.0)
                return true;
        return false;
    }

    // An admitted shape beside Embree between the ray's ends.
    bool besideBlocks(const RayData &r) const {
        for (const BesideSphere &s : besideSpheres)
            if (besideSphereBlocks(s, r)) return true;
        return besideOtherBlocks(r);
    }

    // besideBlocks with only the listed spheres (indices into besideSpheres).
    bool besideBlocksAmong(const RayData &r, const std::uint16_t *spheres, std::size_t count) const {
        for (std::size_t k = 0; k < count; ++k)
            if (besideSphereBlocks(besideSpheres[spheres[k]], r)) return true;
        return besideOtherBlocks(r);
    }

    // The nearest shape beside Embree no farther than `best` (lowered to its
    // distance), or null.
    // Only the listed spheres (indices into besideSpheres) when `spheres`
    // is not null.
    const AnalyticObject *nearestBeside(const Vec3 &origin, const Vec3 &dir, double tMin, double &best,
                                        const std::uint16_t *spheres = nullptr, std::size_t listed = 0) const {
        const AnalyticObject *nearest = nullptr;
        const std::size_t n = besideSpheres.size();
        OriginTerms *terms = n <= OriginSpheres ? &Origins : nullptr;
        if (terms && !(terms->tracer == serial && sameBits(terms->origin, origin))) {
            for (std::size_t k = 0; k < n; ++k) {
                terms->oc[k] = sub(origin, besideSpheres[k].center);
                terms->c[k] = dot(terms->oc[k], terms->oc[k]) - besideSpheres[k].radius2;
            }
            terms->tracer = serial;
            terms->origin = origin;
        }
        const std::size_t m = spheres ? listed : n;
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t k = spheres ? spheres[j] : j;
            const BesideSphere &s = besideSpheres[k];
            double t;
            if (terms) {
                t = sphereDistance(s, terms->oc[k], terms->c[k], origin, dir, tMin, best);
            } else {
                const Vec3 oc = sub(origin, s.center);
                t = sphereDistance(s, oc, dot(oc, oc) - s.radius2, origin, dir, tMin, best);
            }
            if (t < 0.0) continue;
            best = t;
            nearest = s.object;
        }
        for (const AnalyticObject *a : besideOthers) {
            const double t = analyticDistance(*a, origin, dir, tMin, best);
            if (t < 0.0) continue;
            best = t;
            nearest = a;
        }
        return nearest;
    }
};

RayTracer::RayTracer(std::vector<TracedObject> objects, TracerOptions options)
    : objects_(std::move(objects)), impl_(std::make_unique<Impl>()) {
    impl_->device = rtcNewDevice(nullptr);
    if (!impl_->device) {
        throw SceneError("ray tracer: cannot create the Embree device: " +
                         deviceErrorText(rtcGetDeviceError(nullptr)));
    }
    impl_->scene = rtcNewScene(impl_->device);
    impl_->check("creating the scene");
    rtcSetSceneFlags(impl_->scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(impl_->scene, RTC_BUILD_QUALITY_HIGH);

    std::size_t analyticCount = 0;
    impl_->analytic.resize(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        AnalyticObject &a = impl_->analytic[i];
        a.object = &objects_[i];
        a.index = i;
        if (const auto *p = std::get_if<Plane>(&objects_[i].shape)) {
            a.frame = planeFrame(*p);
            a.plane = p;
        }
        if (const auto *sphere = std::get_if<Sphere>(&objects_[i].shape)) {
            a.sphere = sphere;
            a.radius2 = sphere->radius * sphere->radius;
        }
        if (const auto *d = std::get_if<Disc>(&objects_[i].shape)) a.frame.normal = normalized(d->normal);
        if (!std::holds_alternative<Mesh>(objects_[i].shape)) ++analyticCount;
    }
    const bool besideEmbree = analyticCount <= options.analyticBeside;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const TracedObject &obj = objects_[i];
        const auto id = static_cast<unsigned>(i);
        RTCGeometry geom = nullptr;
        if (const auto *mesh = std::get_if<Mesh>(&obj.shape)) {
            if (mesh->triangles.empty()) throw SceneError("ray tracer: object " + std::to_string(i) + " is a mesh without triangles");
            geom = rtcNewGeometry(impl_->device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto *v = static_cast<float *>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                  RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                                  mesh->vertices.size()));
            auto *t = static_cast<unsigned *>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0,
                                                                     RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
                                                                     mesh->triangles.size()));
            impl_->check("allocating a mesh");
            for (std::size_t k = 0; k < mesh->vertices.size(); ++k) {
                for (int c = 0; c < 3; ++c) v[3 * k + c] = static_cast<float>(mesh->vertices[k][c]);
            }
            for (std::size_t k = 0; k < mesh->triangles.size(); ++k) {
                for (int c = 0; c < 3; ++c) {
                    if (mesh->triangles[k][c] >= mesh->vertices.size()) {
                        rtcReleaseGeometry(geom);
                        throw SceneError("ray tracer: object " + std::to_string(i) + " has a triangle with a vertex index out of range");
                    }
                    t[3 * k + c] = mesh->triangles[k][c];
                }
            }
        } else if (besideEmbree) {
            const AnalyticObject &a = impl_->analytic[i];
            impl_->beside.push_back(&a);
            if (a.sphere) impl_->besideSpheres.push_back({a.sphere->center, a.radius2, &a});
            else impl_->besideOthers.push_back(&a);
            continue;
        } else {
            geom = rtcNewGeometry(impl_->device, RTC_GEOMETRY_TYPE_USER);
            rtcSetGeometryUserPrimitiveCount(geom, 1);
            rtcSetGeometryUserData(geom, &impl_->analytic[i]);
            rtcSetGeometryBoundsFunction(geom, boundsCallback, nullptr);
            rtcSetGeometryIntersectFunction(geom, intersectCallback);
            rtcSetGeometryOccludedFunction(geom, occludedCallback);
        }
        rtcCommitGeometry(geom);
        rtcAttachGeometryByID(impl_->scene, geom, id);
        rtcReleaseGeometry(geom);
        impl_->check("adding an object");
        impl_->embreeEmpty = false;
    }
    rtcCommitScene(impl_->scene);
    impl_->check("building the scene");
    if (!impl_->embreeEmpty) {
        RTCBounds b;
        rtcGetSceneBounds(impl_->scene, &b);
        const double lower[3] = {b.lower_x, b.lower_y, b.lower_z};
        const double upper[3] = {b.upper_x, b.upper_y, b.upper_z};
        double largest = 1.0;
        for (int c = 0; c < 3; ++c) largest = std::max({largest, std::fabs(lower[c]), std::fabs(upper[c])});
        // Far wider than Embree's float rounding of its boxes and rays.
        const double pad = 1e-4 * largest;
        for (int c = 0; c < 3; ++c) {
            impl_->embreeBox.lower[c] = lower[c] - pad;
            impl_->embreeBox.upper[c] = upper[c] + pad;
        }
    }
}

double RayTracer::offsetAt(const Vec3 &origin) {
    // Relative to the origin's own magnitude: single precision (Embree's
    // triangles and boxes) rounds there by about 6e-8 of it.
    const double largest = std::max({1.0, std::fabs(origin[0]), std::fabs(origin[1]), std::fabs(origin[2])});
    return 1e-5 * largest;
}

RayTracer::~RayTracer() = default;

std::size_t RayTracer::analyticBeside() const { return impl_->beside.size(); }

std::size_t RayTracer::meshTriangles() const {
    std::size_t n = 0;
    for (const TracedObject &o : objects_)
        if (const auto *mesh = std::get_if<Mesh>(&o.shape)) n += mesh->triangles.size();
    return n;
}

std::optional<RayHit> RayTracer::intersect(const Vec3 &origin, const Vec3 &direction,
                                           double tMax) const {
    // Camera rays arrive unit length and are normalised again: dropping that
    // step moves the last bits of some pixels' floats.
    return intersectUnit(origin, normalized(direction), tMax, nullptr, 0);
}

namespace {

// Whether none of a group of rays from `origin` can meet the sphere: their
// unit directions lie within `spread` of the unit `axis`, so a ray's point
// at distance t lies within t * spread of the axis's, and a hit lies no
// farther than |w| + r from the origin. A sphere farther from the axis than
// r + (|w| + r) * spread, with room to spare for the rounding of
// intersectSphere, is met by none of them.
bool fanMisses(const Sphere &sphere, const Vec3 &origin, const Vec3 &axis, double spread) {
    const Vec3 w = sub(sphere.center, origin);
    const double along = std::max(0.0, dot(w, axis));
    const Vec3 off = sub(w, scale(axis, along));
    const double dist2 = dot(off, off);
    const double r = sphere.radius;
    const double span = length(w) + r;
    const double reach = (r + span * spread) * (1.0 + 1e-6) + 1e-6 * span + 1e-14 * span * span / r;
    return std::isfinite(dist2) && std::isfinite(reach) && dist2 > reach * reach;
}

} // namespace

void RayTracer::intersectFan(const Vec3 &origin, const Vec3 *directions, std::size_t count,
                             std::optional<RayHit> *hits) const {
    constexpr std::size_t Group = 16;
    constexpr std::size_t MaxCulled = 64; // with more spheres beside, none is ruled out per group
    const std::vector<BesideSphere> &spheres = impl_->besideSpheres;
    if (spheres.size() > MaxCulled || spheres.empty()) {
        for (std::size_t i = 0; i < count; ++i) hits[i] = intersect(origin, directions[i]);
        return;
    }
    Vec3 dirs[Group];
    std::uint16_t candidates[MaxCulled];
    for (std::size_t first = 0; first < count; first += Group) {
        const std::size_t n = std::min(Group, count - first);
        Vec3 sum{0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < n; ++i) {
            dirs[i] = normalized(directions[first + i]);
            sum = add(sum, dirs[i]);
        }
        const Vec3 axis = normalized(sum);
        double spread = 0.0;
        for (std::size_t i = 0; i < n; ++i) spread = std::max(spread, length(sub(dirs[i], axis)));
        std::size_t kept = 0;
        for (std::size_t k = 0; k < spheres.size(); ++k)
            if (dot(axis, axis) == 0.0 || !fanMisses(*spheres[k].object->sphere, origin, axis, spread))
                candidates[kept++] = static_cast<std::uint16_t>(k);
        for (std::size_t i = 0; i < n; ++i) hits[first + i] = intersectUnit(origin, dirs[i], 1e300, candidates, kept);
    }
}

std::optional<RayHit> RayTracer::intersectUnit(const Vec3 &origin, const Vec3 &dir, double tMax,
                                               const std::uint16_t *spheres, std::size_t listed) const {
    if (dot(dir, dir) == 0.0 || objects_.empty() || !representable(origin, dir, tMax)) return std::nullopt;
    const double offset = offsetAt(origin);
    if (!(tMax > offset)) return std::nullopt;

    RayData r;
    r.origin = origin;
    r.dir = dir;
    r.tMin = offset;
    r.tMax = tMax;
    // The shapes beside Embree first: the nearest of them bounds what
    // Embree still has to find.
    double best = tMax;
    const AnalyticObject *nearest = impl_->nearestBeside(origin, dir, offset, best, spheres, listed);
    std::size_t object = 0;
    std::int32_t primitive = 0;
    float embreeT = 0.0f;
    bool found = false;
    if (nearest) {
        object = nearest->index;
        found = true;
    }
    r.tMax = best;
    if (impl_->embreeMayHit(r)) {
        TraceContext ctx;
        rtcInitIntersectContext(&ctx.base);
        ctx.objects = &objects_;
        ctx.rays = &r;
        ctx.bestT = best;
        RTCRayHit rh;
        rh.ray = embreeRay(origin, dir, offset, best);
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(impl_->scene, &ctx.base, &rh);
        if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
            object = rh.hit.geomID;
            primitive = static_cast<std::int32_t>(rh.hit.primID);
            embreeT = rh.ray.tfar;
            best = ctx.bestT;
            found = true;
        }
    }
    if (!found) return std::nullopt;

    RayHit hit;
    hit.object = object;
    const TracedObject &obj = objects_[hit.object];
    hit.item = obj.item;
    hit.flags = obj.singleSided ? 0u : LWRT_DOUBLESIDED;
    if (const auto *mesh = std::get_if<Mesh>(&obj.shape)) {
        // Refine Embree's single-precision distance against the triangle's
        // plane in double precision.
        const auto &tri = mesh->triangles[static_cast<std::size_t>(primitive)];
        hit.primitive = primitive;
        const Vec3 &v0 = mesh->vertices[tri[0]];
        const Vec3 n = normalized(cross(sub(mesh->vertices[tri[1]], v0), sub(mesh->vertices[tri[2]], v0)));
        const double denom = dot(dir, n);
        double t = embreeT;
        if (denom != 0.0) {
            const double refined = dot(sub(v0, origin), n) / denom;
            if (refined > 0.0 && std::isfinite(refined)) t = refined;
        }
        hit.distance = t;
        hit.normal = n;
        hit.position = add(origin, scale(dir, t));
        hit.shadingNormal = meshShadingNormal(*mesh, static_cast<std::size_t>(primitive), hit.position, n);
    } else {
        hit.distance = best;
        hit.position = add(origin, scale(dir, hit.distance));
        if (const auto *s = std::get_if<Sphere>(&obj.shape)) hit.normal = sphereNormal(*s, hit.position);
        else hit.normal = impl_->analytic[hit.object].frame.normal; // the plane's or disc's unit normal
        hit.shadingNormal = hit.normal;
    }
    return hit;
}

namespace {

// The ray of an occlusion test from `from` along the unit `dir` up to tMax;
// false when nothing can block it.
bool occlusionRay(const Vec3 &from, const Vec3 &dir, double tMax, const OcclusionFilter &filter, bool anyObjects,
                  RayData &r) {
    const double offset = RayTracer::offsetAt(from);
    if (!anyObjects || !representable(from, dir, tMax) || !(tMax > offset)) return false;
    r.origin = from;
    r.dir = dir;
    r.tMin = offset;
    r.tMax = tMax;
    r.filter = &filter;
    return true;
}

// The ray of a test between two points (each end's offset left free).
bool occlusionRayBetween(const Vec3 &from, const Vec3 &to, const OcclusionFilter &filter, bool anyObjects,
                         RayData &r) {
    const Vec3 d = sub(to, from);
    const double dist = length(d);
    // The far end is left free by its own offset, as the near end is.
    const double farOffset = RayTracer::offsetAt(to);
    if (!(dist > RayTracer::offsetAt(from) + farOffset)) return false;
    return occlusionRay(from, scale(d, 1.0 / dist), dist - farOffset, filter, anyObjects, r);
}

// The ray of a test toward a distant light along a unit direction.
bool occlusionRayAlong(const Vec3 &from, const Vec3 &d, const OcclusionFilter &filter, bool anyObjects, RayData &r) {
    if (dot(d, d) == 0.0) return false;
    return occlusionRay(from, d, 1e300, filter, anyObjects, r);
}

} // namespace

bool RayTracer::occluded(const Vec3 &from, const Vec3 &to, const OcclusionFilter &filter) const {
    if (ShadowRay *ahead = Ahead.count ? answeredAhead(from, to, false, filter) : nullptr) {
        ahead->used = true;
        return ahead->blocked;
    }
    RayData r;
    return occlusionRayBetween(from, to, filter, !objects_.empty(), r) && impl_->occludes(r, objects_);
}

bool RayTracer::occludedAlong(const Vec3 &from, const Vec3 &dir, const OcclusionFilter &filter) const {
    return occludedAlongUnit(from, normalized(dir), filter);
}

bool RayTracer::occludedAlongUnit(const Vec3 &from, const Vec3 &d, const OcclusionFilter &filter) const {
    if (ShadowRay *ahead = Ahead.count ? answeredAhead(from, d, true, filter) : nullptr) {
        ahead->used = true;
        return ahead->blocked;
    }
    RayData r;
    return occlusionRayAlong(from, d, filter, !objects_.empty(), r) && impl_->occludes(r, objects_);
}

namespace {

// Whether no ray of a group can meet the sphere: the rays leave from within
// `spread` of `centre` toward one point (or along one unit direction), so
// each keeps within `spread` of the group's central segment (or half-line).
// A sphere farther from that than its radius and the spread, with room to
// spare for the rounding of intersectSphere, is met by none of them.
bool groupMisses(const Sphere &sphere, const Vec3 &centre, double spread, const Vec3 &toward, bool distant) {
    const Vec3 w = sub(sphere.center, centre);
    Vec3 axis = toward;
    double reachAlong = std::numeric_limits<double>::infinity();
    if (!distant) {
        const Vec3 d = sub(toward, centre);
        reachAlong = length(d);
        if (!(reachAlong > 0.0)) return false;
        axis = scale(d, 1.0 / reachAlong);
    }
    const double along = std::clamp(dot(w, axis), 0.0, reachAlong);
    const Vec3 off = sub(w, scale(axis, along));
    const double dist2 = dot(off, off);
    const double r = sphere.radius;
    const double span = length(w) + spread;
    const double reach = (r + spread) * (1.0 + 1e-6) + 1e-6 * span + 1e-14 * span * span / r;
    return std::isfinite(dist2) && std::isfinite(reach) && dist2 > reach * reach;
}

} // namespace

void RayTracer::occludedStream(ShadowRay *rays, std::size_t count) const {
    // Rays toward one light are taken in groups: the spheres beside Embree
    // that no ray of a group can meet are ruled out for the group at once,
    // then each ray is tested against the rest. The rays the shapes beside
    // did not block go to Embree a chunk at a time, all on the stack.
    constexpr std::size_t Group = 16;
    constexpr std::size_t Chunk = 64;
    constexpr std::size_t MaxCulled = 64; // with more spheres beside, none is ruled out per group
    RayData data[Chunk];
    RTCRay embree[Chunk];
    ShadowRay *owner[Chunk];
    std::size_t m = 0;
    const auto flush = [&] {
        if (m == 0) return;
        TraceContext ctx;
        rtcInitIntersectContext(&ctx.base);
        // A chunk holds rays toward one light from neighbouring samples.
        ctx.base.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        ctx.base.filter = occlusionFilter;
        ctx.objects = &objects_;
        ctx.rays = data;
        rtcOccluded1M(impl_->scene, &ctx.base, embree, static_cast<unsigned>(m), sizeof(RTCRay));
        for (std::size_t k = 0; k < m; ++k) owner[k]->blocked = embree[k].tfar < 0.0f;
        m = 0;
    };
    const bool anyObjects = !objects_.empty();
    const std::vector<BesideSphere> &spheres = impl_->besideSpheres;
    const bool cull = spheres.size() <= MaxCulled;
    RayData group[Group];
    ShadowRay *members[Group];
    std::uint16_t candidates[MaxCulled];
    std::size_t next = 0;
    while (next < count) {
        // The next group: wanted rays toward the same light (to the bit).
        std::size_t n = 0;
        for (; next < count && n < Group; ++next) {
            ShadowRay &s = rays[next];
            if (!s.wanted) continue;
            if (n > 0 && (s.distant != members[0]->distant || !sameBits(s.toward, members[0]->toward))) break;
            s.used = false;
            s.blocked = false;
            const bool traced = s.distant ? occlusionRayAlong(s.from, s.toward, s.filter, anyObjects, group[n])
                                          : occlusionRayBetween(s.from, s.toward, s.filter, anyObjects, group[n]);
            if (traced) members[n++] = &s;
        }
        if (n == 0) continue;
        std::size_t kept = 0;
        if (cull) {
            Vec3 lower = group[0].origin, upper = group[0].origin;
            for (std::size_t i = 1; i < n; ++i)
                for (int c = 0; c < 3; ++c) {
                    lower[c] = std::min(lower[c], group[i].origin[c]);
                    upper[c] = std::max(upper[c], group[i].origin[c]);
                }
            const Vec3 centre = scale(add(lower, upper), 0.5);
            double spread = 0.0;
            for (std::size_t i = 0; i < n; ++i) spread = std::max(spread, length(sub(group[i].origin, centre)));
            for (std::size_t k = 0; k < spheres.size(); ++k)
                if (!groupMisses(*spheres[k].object->sphere, centre, spread, members[0]->toward, members[0]->distant))
                    candidates[kept++] = static_cast<std::uint16_t>(k);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const RayData &r = group[i];
            ShadowRay &s = *members[i];
            s.blocked = cull ? impl_->besideBlocksAmong(r, candidates, kept) : impl_->besideBlocks(r);
            if (s.blocked || !impl_->embreeMayHit(r)) continue;
            data[m] = r;
            data[m].filter = &s.filter;
            embree[m] = embreeRay(r.origin, r.dir, r.tMin, r.tMax, static_cast<unsigned>(m));
            owner[m] = &s;
            if (++m == Chunk) flush();
        }
    }
    flush();
}

void RayTracer::answerAhead(ShadowRay *first, std::size_t count, std::size_t stride) {
    Ahead.first = first;
    Ahead.count = first ? count : 0;
    Ahead.stride = stride;
}

} // namespace qelhost::scene
