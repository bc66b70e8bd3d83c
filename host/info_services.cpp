// Item, light, scene and object information over the current host's scene.
// The per-sample callers (light flags, exclusions, ray offset) reach a light
// or object by its ID in constant time, without allocating or locking.
#include "host.h"
#include "scene_model.h"

namespace qelhost {
namespace {

// Answers queries about items, lights, objects and the scene by looking them up in the scene of
// whichever host is current, and hands the routines out as four constant tables of function
// pointers. Each query goes through scene(), so with no current host it falls back to a neutral
// answer such as null, zero, -1 or an empty name. The tables keep no scene of their own: the same
// pointers answer for another scene once the current host changes.
const SceneModel *scene() {
    Host *host = Host::current();
    return host ? &host->scene() : nullptr;
}

// Null covers both "no current host" and "not a light of this scene", so callers test one pointer
// for either case.
const SceneLight *lightOf(LWItemID id) {
    const SceneModel *s = scene();
    return s ? s->light(id) : nullptr;
}

const SceneObject *objectOf(LWItemID id) {
    const SceneModel *s = scene();
    return s ? s->object(id) : nullptr;
}

// A null array is passed over, so the colour callers need no check of their own.
void put(double out[3], const Vec3 &v) {
    if (!out)
        return;
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

// Item information.
LWItemID itemFirst(std::int32_t type, LWItemID) {
    const SceneModel *s = scene();
    if (!s)
        return nullptr;
    if (type == LWI_LIGHT)
        return s->lights().empty() ? nullptr : s->lights().front().id;
    if (type == LWI_OBJECT)
        return s->objects().empty() ? nullptr : s->objects().front().id;
    // Only lights and objects can be walked; another type looks like an empty list.
    return nullptr;
}

// Lights and objects are separate walks: the last light is followed by null, not by the first
// object.
LWItemID itemNext(LWItemID item) {
    const SceneModel *s = scene();
    if (!s)
        return nullptr;
    if (const SceneLight *l = s->light(item)) {
        // The index comes from pointer distance, so light() must answer an element of lights()
        // itself, not a copy. With three lights, the second gives 1 + 1 = 2, the third light; the
        // third gives 3, which is past the end, so null.
        std::size_t i = static_cast<std::size_t>(l - s->lights().data()) + 1;
        return i < s->lights().size() ? s->lights()[i].id : nullptr;
    }
    if (const SceneObject *o = s->object(item)) {
        std::size_t i = static_cast<std::size_t>(o - s->objects().data()) + 1;
        return i < s->objects().size() ? s->objects()[i].id : nullptr;
    }
    return nullptr;
}

// The pointer belongs to the scene's string and holds only while that string is unchanged.
const char *itemName(LWItemID item) {
    if (const SceneLight *l = lightOf(item))
        return l->name.c_str();
    if (const SceneObject *o = objectOf(item))
        return o->name.c_str();
    return "";
}

std::int32_t itemType(LWItemID item) {
    if (lightOf(item))
        return LWI_LIGHT;
    if (objectOf(item))
        return LWI_OBJECT;
    return -1;
}

// Zero means either an inactive item or an unknown one; itemType tells them apart.
std::uint32_t itemFlags(LWItemID item) {
    if (const SceneLight *l = lightOf(item))
        return l->active ? LWITEMF_ACTIVE : 0u;
    if (const SceneObject *o = objectOf(item))
        return o->active ? LWITEMF_ACTIVE : 0u;
    return 0;
}

// Light information.
void lightAmbient(LWTime, double color[3]) {
    const SceneModel *s = scene();
    put(color, s ? s->ambient : Vec3{0, 0, 0});
}

std::int32_t lightType(LWItemID light) {
    const SceneLight *l = lightOf(light);
    return l ? l->type : -1;
}

std::uint32_t lightFlags(LWItemID light) {
    const SceneLight *l = lightOf(light);
    return l ? l->flags : 0u;
}

void lightColor(LWItemID light, LWTime, double color[3]) {
    const SceneLight *l = lightOf(light);
    put(color, l ? l->color : Vec3{0, 0, 0});
}

double lightIntensity(LWItemID light, LWTime) {
    const SceneLight *l = lightOf(light);
    return l ? l->intensity : 0.0;
}

// Scene information.
const char *sceneName() {
    const SceneModel *s = scene();
    return s ? s->name.c_str() : "";
}

std::uint32_t sceneRenderOpts() {
    const SceneModel *s = scene();
    return s ? s->renderOpts : 0u;
}

LWFrame sceneFrameStart() {
    const SceneModel *s = scene();
    return s ? s->frameStart : 0;
}

LWFrame sceneFrameEnd() {
    const SceneModel *s = scene();
    return s ? s->frameEnd : 0;
}

double sceneFps() {
    const SceneModel *s = scene();
    return s ? s->framesPerSecond : 0.0;
}

// Object information.
std::int32_t objectExcluded(LWItemID object, LWItemID light) {
    const SceneObject *o = objectOf(object);
    if (!o)
        return 0;
    // The cost grows with this object's own exclusion list. The light is compared by ID only and
    // is not looked up.
    for (LWItemID excluded : o->excludedLights)
        if (excluded == light)
            return 1;
    return 0;
}

std::uint32_t objectShadowOpts(LWItemID object) {
    const SceneObject *o = objectOf(object);
    return o ? o->shadowOpts : 0u;
}

double objectRayOffset(LWItemID object) {
    const SceneObject *o = objectOf(object);
    return o ? o->rayOffset : 0.0;
}

// The order of entries must match the fields of each record. Two neighbours with the same
// signature, such as sceneFrameStart and sceneFrameEnd, could be swapped without a compile error.
const LWItemInfo ItemInfo = {itemFirst, itemNext, itemName, itemType, itemFlags};
const LWLightInfo LightInfo = {lightAmbient, lightType, lightFlags, lightColor, lightIntensity};
const LWSceneInfo SceneInfo = {sceneName, sceneRenderOpts, sceneFrameStart, sceneFrameEnd,
                               sceneFps};
const LWObjectInfo ObjectInfo = {objectExcluded, objectShadowOpts, objectRayOffset};

} // namespace

const LWItemInfo *itemInfoFuncs() { return &ItemInfo; }
const LWLightInfo *lightInfoFuncs() { return &LightInfo; }
const LWSceneInfo *sceneInfoFuncs() { return &SceneInfo; }
const LWObjectInfo *objectInfoFuncs() { return &ObjectInfo; }

} // namespace qelhost
