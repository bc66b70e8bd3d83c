/*
 * Turns a scene description into model entries, precomputed light geometry and a tracer, then
 * answers the nodes' light, shadow and ray queries from them. buildWorld adds each light to the
 * model and to the world in one pass, and SceneIllumination pairs the two by index, so the order
 * of both lists must stay the same. A light query finds the light by its item ID, takes direction
 * and distance from directionFrom, weakens the light through attenuationOf and, in illuminate,
 * traces a shadow ray last. Queries only read that shared state; the ray counts go through a
 * thread-local pointer.
 */
#include "scene/lights.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qelhost::scene {

namespace {

constexpr double DegreesToRadians = 3.14159265358979323846 / 180.0;

Vec3 load3(const double v[3]) { return {v[0], v[1], v[2]}; }
void store3(const Vec3 &v, double out[3]) {
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

// A zero normal stays a zero vector here, because normalized does not divide by its length.
Vec3 against(const Vec3 &normal) { return scale(normalized(normal), -1.0); }

} // namespace

// The cone angles are in degrees and become cosines once, so that a sample needs only a dot
// product. A cone of 30 with an edge of 10 gives cosCone = cos 30 = 0.866 and cosInner = cos 20 =
// 0.940.
LightShape lightShape(const LightDesc &light) {
    LightShape s;
    s.kind = light.kind;
    s.position = light.position;
    s.direction = normalized(light.direction);
    s.toward = normalized(scale(s.direction, -1.0));
    s.falloff = light.falloff;
    s.cosCone = std::cos(light.coneAngle * DegreesToRadians);
    // The clamp matters when the edge is wider than the cone. For cone 20 and edge 30 the
    // difference is -10, whose cosine equals that of +10 and would light a full 10 degrees;
    // clamped to 0, the full light shrinks to the axis.
    s.cosInner = std::cos(std::max(0.0, light.coneAngle - light.edgeAngle) * DegreesToRadians);
    return s;
}

namespace {

// The per-sample forms of the three routines below, for the illumination's
// own use where the compiler may inline them.
inline bool directionFrom(const LightShape &light, const Vec3 &point, Vec3 &dir, double &distance) {
    // The position of a distant light plays no part. The infinite distance is never divided by,
    // since attenuationOf returns 1 for this kind first.
    if (light.kind == LightKind::Distant) {
        dir = light.direction;
        distance = std::numeric_limits<double>::infinity();
        return true;
    }
    const Vec3 d = sub(point, light.position);
    distance = length(d);
    // Negated so that a NaN distance is refused along with zero; dir is then left unwritten.
    if (!(distance > 0.0)) return false;
    dir = scale(d, 1.0 / distance);
    return true;
}

// Cosines shrink as angles grow, so a larger cosAngle lies nearer the axis. With cosCone 0.8 and
// cosInner 0.9, a cosAngle of 0.825 gives t = 0.25 and 0.0625 * 2.5 = 0.156.
inline double spotStep(double cosCone, double cosInner, double cosAngle) {
    if (cosAngle >= cosInner) return 1.0;
    // The second test keeps the division below from a zero or negative width. It must follow the
    // inner test, so that equal cosines still give full light inside the cone.
    if (cosAngle < cosCone || !(cosInner > cosCone)) return 0.0;
    const double t = (cosAngle - cosCone) / (cosInner - cosCone);
    return t * t * (3.0 - 2.0 * t);
}

// dir must run from the light to the point, as directionFrom gives it, because the spot compares
// it with its own axis. A spot at distance 2, halfway through its smooth step, yields 0.25 * 0.5 =
// 0.125.
inline double attenuationOf(const LightShape &light, const Vec3 &dir, double distance) {
    if (light.kind == LightKind::Distant) return 1.0;
    double a = light.falloff == Falloff::InverseSquare ? 1.0 / (distance * distance) : 1.0;
    if (light.kind == LightKind::Spot) a *= spotStep(light.cosCone, light.cosInner, dot(dir, light.direction));
    return a;
}

} // namespace

bool lightDirection(const LightShape &light, const Vec3 &point, Vec3 &dir, double &distance) {
    return directionFrom(light, point, dir, distance);
}

double spotFactor(double cosCone, double cosInner, double cosAngle) { return spotStep(cosCone, cosInner, cosAngle); }

double lightAttenuation(const LightShape &light, const Vec3 &dir, double distance) {
    return attenuationOf(light, dir, distance);
}

SceneWorld buildWorld(const SceneDesc &scene, SceneModel &model) {
    model.clear();
    model.name = scene.source;
    model.ambient = scene.ambient;
    // The options follow the presence of a colour, not its brightness: a black radiosity colour
    // still sets the flag.
    model.renderOpts = (scene.render.radiosity ? LWROPT_RADIOSITY : 0u) | (scene.render.caustics ? LWROPT_CAUSTICS : 0u);

    SceneWorld world;
    world.render = scene.render;
    for (const LightDesc &l : scene.lights) {
        SceneLight light;
        light.name = l.name;
        light.active = l.active;
        light.flags = (l.noDiffuse ? LWLFL_NO_DIFFUSE : 0u) | (l.noSpecular ? LWLFL_NO_SPECULAR : 0u);
        light.shadowType = l.shadows ? LWLSHAD_RAYTRACE : LWLSHAD_OFF;
        light.type = l.kind == LightKind::Distant ? LightDistant : l.kind == LightKind::Point ? LightPoint : LightSpot;
        light.color = l.color;
        light.intensity = l.intensity;
        light.position = l.position;
        // The model's direction points from the scene toward the light.
        light.direction = l.kind == LightKind::Point ? normalized(l.position) : scale(l.direction, -1.0);
        // Covers a point light at the world origin and a light described with a zero direction.
        // Only the model's copy is changed, not the LightShape.
        if (dot(light.direction, light.direction) == 0.0) light.direction = {0.0, 1.0, 0.0};
        model.addLight(std::move(light));
        world.lights.push_back(lightShape(l));
    }

    std::vector<TracedObject> traced;
    for (const ObjectDesc &o : scene.objects) {
        SceneObject object;
        object.name = o.name;
        object.active = o.active;
        object.shadowOpts = (o.selfShadow ? LWOSHAD_SELF : 0u) | (o.castsShadows ? LWOSHAD_CAST : 0u) |
                            (o.receivesShadows ? LWOSHAD_RECEIVE : 0u);
        // Every light bearing the name is excluded, so a shared name excludes several, and a name
        // that matches none adds nothing.
        for (const std::string &name : o.excludedLights) {
            for (std::size_t i = 0; i < scene.lights.size(); ++i)
                if (scene.lights[i].name == name) object.excludedLights.push_back(SceneModel::lightId(i));
        }
        object.rayOffset = o.rayOffset;
        const LWItemID id = model.addObject(std::move(object));
        // An inactive object keeps its model entry and its ID but never reaches the tracer, so no
        // ray can hit it.
        if (!o.active) continue;
        TracedObject t;
        t.shape = o.shape;
        t.item = id;
        t.singleSided = o.singleSided;
        t.castsShadows = o.castsShadows;
        traced.push_back(std::move(t));
    }
    world.tracer = std::make_unique<RayTracer>(std::move(traced));
    return world;
}

namespace {
thread_local RayCounts *ThreadCounts = nullptr;
} // namespace

// The counter must stay alive until another one, or null, is installed on the same thread.
void countRaysInto(RayCounts *counts) { ThreadCounts = counts; }

// The world is kept by reference and must outlive this object, while the model is needed only
// during construction.
SceneIllumination::SceneIllumination(const SceneModel &model, const SceneWorld &world)
    : world_(world), firstLight_(reinterpret_cast<std::uintptr_t>(SceneModel::lightId(0))),
      firstObject_(reinterpret_cast<std::uintptr_t>(SceneModel::objectId(0))) {
    const std::vector<SceneLight> &lights = model.lights();
    // A light present in only one of the two lists gets no entry, and litOf then answers null for
    // it.
    const std::size_t count = std::min(lights.size(), world.lights.size());
    lit_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SceneLight &l = lights[i];
        Lit lit;
        lit.shape = world.lights[i];
        lit.color = l.color;
        lit.intensity = l.intensity;
        lit.active = l.active;
        lit.rayTraced = l.shadowType == LWLSHAD_RAYTRACE;
        // Where the attenuation is always exactly 1 the colour that reaches
        // a sample is the same product for all of them.
        lit.steady = lit.shape.kind == LightKind::Distant ||
                     (lit.shape.kind == LightKind::Point && lit.shape.falloff != Falloff::InverseSquare);
        // A spot is not steady even without falloff, since its cone factor still varies with the
        // sample.
        if (lit.steady) lit.steadyColor = scale(l.color, l.intensity * 1.0);
        lit_.push_back(lit);
    }
    anyReceiver_.receives = true;
    anyReceiver_.ignore = LWITEM_NULL;
    receivers_.reserve(model.objects().size());
    // Inactive objects are included, because receiverOf uses the distance from the first object's
    // ID as the index.
    for (const SceneObject &o : model.objects()) {
        Receiver r;
        r.receives = (o.shadowOpts & LWOSHAD_RECEIVE) != 0;
        r.ignore = (o.shadowOpts & LWOSHAD_SELF) ? LWITEM_NULL : o.id;
        receivers_.push_back(r);
    }
}

// The outputs are written only when the answer is 1. The cheap refusals come first, so a light
// that cannot reach the sample costs no shadow ray.
std::int32_t SceneIllumination::illuminate(const LWNodalAccess &access, LWItemID light, const double position[3],
                                           double direction[3], double color[3]) const {
    if (light == LWITEM_RADIOSITY || light == LWITEM_CAUSTICS) {
        const std::optional<Vec3> &c = light == LWITEM_RADIOSITY ? world_.render.radiosity : world_.render.caustics;
        if (!c) return 0;
        store3(against(load3(access.wNorm)), direction);
        store3(*c, color);
        return 1;
    }
    const Lit *lit = litOf(light);
    if (!lit || !lit->active) return 0;
    const LightShape &shape = lit->shape;
    const Vec3 p = load3(position);
    Vec3 dir;
    double distance = 0.0;
    if (!directionFrom(shape, p, dir, distance)) return 0;
    const double a = attenuationOf(shape, dir, distance);
    if (!(a > 0.0)) return 0;

    if (lit->rayTraced) {
        const Receiver &receiver = receiverOf(access.objID);
        if (receiver.receives) {
            OcclusionFilter filter;
            filter.castersOnly = true;
            filter.ignore = receiver.ignore;
            const RayTracer &tracer = *world_.tracer;
            if (ThreadCounts) ++ThreadCounts->shadowTests;
            // A distant light has no position to aim at, so its test follows a direction; the
            // others test toward the light's position.
            const bool blocked = shape.kind == LightKind::Distant ? tracer.occludedAlongUnit(p, shape.toward, filter)
                                                                  : tracer.occluded(p, shape.position, filter);
            if (blocked) return 0;
        }
    }
    store3(dir, direction);
    store3(lit->steady ? lit->steadyColor : scale(lit->color, lit->intensity * a), color);
    return 1;
}

// No filter is passed, so the ray meets the same objects whichever one is being shaded.
double SceneIllumination::rayCast(const LWNodalAccess &, const double origin[3], const double direction[3]) const {
    if (ThreadCounts) ++ThreadCounts->rayCasts;
    const auto found = world_.tracer->intersect(load3(origin), load3(direction));
    return found ? found->distance : -1.0;
}

double SceneIllumination::rayShade(const LWNodalAccess &access, const double origin[3], const double direction[3],
                                   LWShaderAccess *hit) const {
    // Returns before the counter below, as rayCast does its own counting and the ray would
    // otherwise count twice.
    if (!hit) return rayCast(access, origin, direction);
    if (ThreadCounts) ++ThreadCounts->rayCasts;
    const Vec3 from = load3(origin);
    const Vec3 dir = load3(direction);
    const auto found = world_.tracer->intersect(from, dir);
    if (!found) {
        *hit = LWShaderAccess{};
        return -1.0;
    }
    ShaderHit h;
    h.distance = found->distance;
    h.position = found->position;
    h.geometricNormal = found->normal;
    h.shadingNormal = found->shadingNormal;
    h.object = found->item;
    h.polygon = found->primitive;
    h.doubleSided = (found->flags & LWRT_DOUBLESIDED) != 0;
    // The tracer followed the direction made unit length.
    double unitDir[3];
    store3(normalized(dir), unitDir);
    fillShaderAccess(*hit, access, origin, unitDir, h);
    return found->distance;
}

// Unlike illuminate, this makes no shadow test and stores the direction before asking whether the
// light is on. An active spot whose cone misses the position still calls func, with a black
// colour, and answers 0.
double SceneIllumination::illuminateSample(const LWNodalAccess &access, LWItemID light, const double position[3],
                                           double direction[3], LightSampleFunc *func, void *userData) const {
    Vec3 dir;
    Vec3 col{0.0, 0.0, 0.0};
    double intensity = 0.0;
    if (light == LWITEM_RADIOSITY || light == LWITEM_CAUSTICS) {
        const std::optional<Vec3> &c = light == LWITEM_RADIOSITY ? world_.render.radiosity : world_.render.caustics;
        dir = against(load3(access.wNorm));
        store3(dir, direction);
        if (!c) return 0.0;
        col = *c;
        intensity = 1.0;
    } else {
        const Lit *lit = litOf(light);
        if (!lit) return 0.0;
        double distance = 0.0;
        if (!directionFrom(lit->shape, load3(position), dir, distance)) return 0.0;
        store3(dir, direction);
        if (!lit->active) return 0.0;
        // Intensity 3 at distance 2 with inverse-square falloff gives 0.75, so a colour of (1,
        // 0.5, 0) is passed on as (0.75, 0.375, 0).
        intensity = lit->intensity * attenuationOf(lit->shape, dir, distance);
        col = scale(lit->color, intensity);
    }
    if (func) {
        const double d[3] = {dir[0], dir[1], dir[2]};
        const double c[4] = {col[0], col[1], col[2], 1.0};
        func(userData, light, d, c);
    }
    return intensity;
}

} // namespace qelhost::scene
