#include "scene/raytracer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace qelhost::scene {

namespace {

// The intersect context of one query, extended with the query's ray in double
// precision: the analytic shapes are intersected in double and only their
// bounds go through Embree's single-precision traversal.
struct TraceContext {
    RTCIntersectContext base; // first, so Embree's pointer converts back
    const std::vector<TracedObject> *objects = nullptr;
    Vec3 origin{};
    Vec3 dir{};
    double tMin = 0.0;
    double bestT = 0.0; // nearest analytic hit accepted so far
    const OcclusionFilter *filter = nullptr; // null for first-hit queries
};

// An analytic shape with what its ray tests need formed once per scene:
// a plane's unit normal and tangent frame, a disc's unit normal.
struct AnalyticObject {
    const TracedObject *object = nullptr;
    PlaneFrame frame;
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
RTCRay embreeRay(const Vec3 &origin, const Vec3 &dir, double tNear, double tFar) {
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
    ray.id = 0;
    ray.flags = 0;
    return ray;
}

bool admitted(const TraceContext &ctx, unsigned geomID) {
    if (!ctx.filter) return true;
    const TracedObject &obj = (*ctx.objects)[geomID];
    if (ctx.filter->castersOnly && !obj.castsShadows) return false;
    if (ctx.filter->ignore != LWITEM_NULL && obj.item == ctx.filter->ignore) return false;
    return true;
}

double analyticDistance(const AnalyticObject &a, const TraceContext &ctx, double tMax) {
    const Shape &shape = a.object->shape;
    if (const auto *s = std::get_if<Sphere>(&shape)) return intersectSphere(*s, ctx.origin, ctx.dir, ctx.tMin, tMax);
    if (const auto *p = std::get_if<Plane>(&shape))
        return intersectPlane(*p, a.frame, ctx.origin, ctx.dir, ctx.tMin, tMax);
    if (const auto *d = std::get_if<Disc>(&shape))
        return intersectDisc(*d, a.frame.normal, ctx.origin, ctx.dir, ctx.tMin, tMax);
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
        float &tfar = RTCRayN_tfar(ray, args->N, i);
        const double t = analyticDistance(*obj, *ctx, ctx->bestT);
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
    auto *ctx = reinterpret_cast<TraceContext *>(args->context);
    const auto *obj = static_cast<const AnalyticObject *>(args->geometryUserPtr);
    if (!admitted(*ctx, args->geomID)) return;
    for (unsigned i = 0; i < args->N; ++i) {
        if (!args->valid[i]) continue;
        float &tfar = RTCRayN_tfar(args->ray, args->N, i);
        const double t = analyticDistance(*obj, *ctx, ctx->bestT);
        if (t < 0.0) continue;
        tfar = -std::numeric_limits<float>::infinity(); // Embree's mark for "occluded"
    }
}

// Context filter for triangle meshes during occlusion tests.
void occlusionFilter(const RTCFilterFunctionNArguments *args) {
    const auto *ctx = reinterpret_cast<const TraceContext *>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0) continue;
        if (!admitted(*ctx, RTCHitN_geomID(args->hit, args->N, i))) args->valid[i] = 0;
    }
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
};

RayTracer::RayTracer(std::vector<TracedObject> objects)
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

    impl_->analytic.resize(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        AnalyticObject &a = impl_->analytic[i];
        a.object = &objects_[i];
        if (const auto *p = std::get_if<Plane>(&objects_[i].shape)) a.frame = planeFrame(*p);
        if (const auto *d = std::get_if<Disc>(&objects_[i].shape)) a.frame.normal = normalized(d->normal);
    }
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
    }
    rtcCommitScene(impl_->scene);
    impl_->check("building the scene");
}

double RayTracer::offsetAt(const Vec3 &origin) {
    // Relative to the origin's own magnitude: single precision (Embree's
    // triangles and boxes) rounds there by about 6e-8 of it.
    const double largest = std::max({1.0, std::fabs(origin[0]), std::fabs(origin[1]), std::fabs(origin[2])});
    return 1e-5 * largest;
}

RayTracer::~RayTracer() = default;

std::optional<RayHit> RayTracer::intersect(const Vec3 &origin, const Vec3 &direction,
                                           double tMax) const {
    // Camera rays arrive unit length and are normalised again: dropping that
    // step moves the last bits of some pixels' floats.
    const Vec3 dir = normalized(direction);
    if (dot(dir, dir) == 0.0 || objects_.empty() || !representable(origin, dir, tMax)) return std::nullopt;
    const double offset = offsetAt(origin);
    if (!(tMax > offset)) return std::nullopt;

    TraceContext ctx;
    rtcInitIntersectContext(&ctx.base);
    ctx.objects = &objects_;
    ctx.origin = origin;
    ctx.dir = dir;
    ctx.tMin = offset;
    ctx.bestT = tMax;

    RTCRayHit rh;
    rh.ray = embreeRay(origin, dir, offset, tMax);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(impl_->scene, &ctx.base, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;

    RayHit hit;
    hit.object = rh.hit.geomID;
    const TracedObject &obj = objects_[hit.object];
    hit.item = obj.item;
    hit.flags = obj.singleSided ? 0u : LWRT_DOUBLESIDED;
    if (const auto *mesh = std::get_if<Mesh>(&obj.shape)) {
        // Refine Embree's single-precision distance against the triangle's
        // plane in double precision.
        const auto &tri = mesh->triangles[rh.hit.primID];
        hit.primitive = static_cast<std::int32_t>(rh.hit.primID);
        const Vec3 &v0 = mesh->vertices[tri[0]];
        const Vec3 n = normalized(cross(sub(mesh->vertices[tri[1]], v0), sub(mesh->vertices[tri[2]], v0)));
        const double denom = dot(dir, n);
        double t = rh.ray.tfar;
        if (denom != 0.0) {
            const double refined = dot(sub(v0, origin), n) / denom;
            if (refined > 0.0 && std::isfinite(refined)) t = refined;
        }
        hit.distance = t;
        hit.normal = n;
        hit.position = add(origin, scale(dir, t));
        hit.shadingNormal = meshShadingNormal(*mesh, rh.hit.primID, hit.position, n);
    } else {
        hit.distance = ctx.bestT;
        hit.position = add(origin, scale(dir, hit.distance));
        if (const auto *s = std::get_if<Sphere>(&obj.shape)) hit.normal = sphereNormal(*s, hit.position);
        else hit.normal = impl_->analytic[hit.object].frame.normal; // the plane's or disc's unit normal
        hit.shadingNormal = hit.normal;
    }
    return hit;
}

bool RayTracer::occludedRay(const Vec3 &from, const Vec3 &dir, double tMax,
                            const OcclusionFilter &filter) const {
    const double offset = offsetAt(from);
    if (objects_.empty() || !representable(from, dir, tMax) || !(tMax > offset)) return false;
    TraceContext ctx;
    rtcInitIntersectContext(&ctx.base);
    ctx.base.filter = occlusionFilter;
    ctx.objects = &objects_;
    ctx.origin = from;
    ctx.dir = dir;
    ctx.tMin = offset;
    ctx.bestT = tMax;
    ctx.filter = &filter;

    RTCRay ray = embreeRay(from, dir, offset, tMax);
    rtcOccluded1(impl_->scene, &ctx.base, &ray);
    return ray.tfar < 0.0f;
}

bool RayTracer::occluded(const Vec3 &from, const Vec3 &to, const OcclusionFilter &filter) const {
    const Vec3 d = sub(to, from);
    const double dist = length(d);
    // The far end is left free by its own offset, as the near end is.
    const double farOffset = offsetAt(to);
    if (!(dist > offsetAt(from) + farOffset)) return false;
    return occludedRay(from, scale(d, 1.0 / dist), dist - farOffset, filter);
}

bool RayTracer::occludedAlong(const Vec3 &from, const Vec3 &dir, const OcclusionFilter &filter) const {
    return occludedAlongUnit(from, normalized(dir), filter);
}

bool RayTracer::occludedAlongUnit(const Vec3 &from, const Vec3 &d, const OcclusionFilter &filter) const {
    if (dot(d, d) == 0.0) return false;
    return occludedRay(from, d, 1e300, filter);
}

} // namespace qelhost::scene
