// Item, light, scene and object information over the current host's scene.
// The per-sample callers (light flags, exclusions, ray offset) reach a light
// or object by its ID in constant time, without allocating or locking.
#include <cstddef>
#include <cstring>

#include "core/host.h"
#include "core/scene_model.h"
#include "core/traps.h"

namespace qelhost {
namespace {

// The callbacks get no host argument, so each asks for the current one. Without a host they give
// the same neutral answers as for an unknown ID: null, zero, -1 or an empty string.
const SceneModel *scene() {
    Host *host = Host::current();
    return host ? &host->scene() : nullptr;
}

const SceneLight *lightOf(LWItemID id) {
    const SceneModel *s = scene();
    return s ? s->light(id) : nullptr;
}

const SceneObject *objectOf(LWItemID id) {
    const SceneModel *s = scene();
    return s ? s->object(id) : nullptr;
}

// A null output array is passed over, so callbacks can hand on the caller's pointer unchecked.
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
    // A walk starts here and goes on with itemNext until null. The second argument is ignored, and
    // types other than light and object have nothing to walk.
    if (type == LWI_LIGHT)
        return s->lights().empty() ? nullptr : s->lights().front().id;
    if (type == LWI_OBJECT)
        return s->objects().empty() ? nullptr : s->objects().front().id;
    return nullptr;
}

// No type is given, so the ID decides which list to follow, lights first. A walk ends with its own
// list and never crosses from lights to objects.
LWItemID itemNext(LWItemID item) {
    const SceneModel *s = scene();
    if (!s)
        return nullptr;
    if (const SceneLight *l = s->light(item)) {
        // The subtraction needs light() to answer an element of the array behind lights(). Of
        // three lights, the second gives index 2, the third gives 3 and so null.
        std::size_t i = static_cast<std::size_t>(l - s->lights().data()) + 1;
        return i < s->lights().size() ? s->lights()[i].id : nullptr;
    }
    if (const SceneObject *o = s->object(item)) {
        std::size_t i = static_cast<std::size_t>(o - s->objects().data()) + 1;
        return i < s->objects().size() ? s->objects()[i].id : nullptr;
    }
    return nullptr;
}

// The text belongs to the scene's string, so the pointer holds only while that name is left
// unchanged.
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

std::uint32_t itemFlags(LWItemID item) {
    if (const SceneLight *l = lightOf(item))
        return l->active ? LWITEMF_ACTIVE : 0u;
    if (const SceneObject *o = objectOf(item))
        return o->active ? LWITEMF_ACTIVE : 0u;
    return 0;
}

// Positions of lights (the model places no other item: zeros).
void itemParam(LWItemID item, std::int32_t param, LWTime, double value[3]) {
    // Local and world position give the same vector, and any other parameter gives zeros even for
    // a light. The unnamed time is ignored here and in the light callbacks, so the answers do not
    // vary over time.
    const SceneLight *l = lightOf(item);
    put(value, l && (param == LWIP_POSITION || param == LWIP_W_POSITION) ? l->position : Vec3{0, 0, 0});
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

// An unknown light answers as one without shadows, not with the -1 that lightType gives.
std::int32_t lightShadowType(LWItemID light) {
    const SceneLight *l = lightOf(light);
    return l ? l->shadowType : LWLSHAD_OFF;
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

// Object information.
const char *objectFilename(LWItemID object) {
    const SceneObject *o = objectOf(object);
    return o ? o->filename.c_str() : "";
}

// Walks the object's own exclusion list, so the cost grows with that list and not with the number
// of lights. An unknown object excludes nothing.
std::int32_t objectExcluded(LWItemID object, LWItemID light) {
    const SceneObject *o = objectOf(object);
    if (!o)
        return 0;
    for (LWItemID excluded : o->excludedLights)
        if (excluded == light)
            return 1;
    return 0;
}

std::uint32_t objectShadowOpts(LWItemID object) {
    const SceneObject *o = objectOf(object);
    return o ? o->shadowOpts : 0u;
}

double objectShadowOffset(LWItemID object) {
    const SceneObject *o = objectOf(object);
    return o ? o->rayOffset : 0.0;
}

// The traps go in first and the real functions over them; the other way round would wipe the
// callbacks. A new callback must therefore be assigned after the fill, and entries not assigned
// keep what the fill gave them.
LWItemInfo makeItemInfo() {
    LWItemInfo f;
    fillWithTraps(f, "LWItemInfo");
    f.first = itemFirst;
    f.next = itemNext;
    f.type = itemType;
    f.name = itemName;
    f.param = itemParam;
    f.flags = itemFlags;
    return f;
}

LWLightInfo makeLightInfo() {
    LWLightInfo f;
    fillWithTraps(f, "LWLightInfo");
    f.ambient = lightAmbient;
    f.type = lightType;
    f.color = lightColor;
    f.shadowType = lightShadowType;
    f.flags = lightFlags;
    f.intensity = lightIntensity;
    return f;
}

LWObjectInfo makeObjectInfo() {
    LWObjectInfo f;
    fillWithTraps(f, "LWObjectInfo");
    f.filename = objectFilename;
    f.shadowOpts = objectShadowOpts;
    f.excluded = objectExcluded;
    f.shadowoffsetdistance = objectShadowOffset;
    return f;
}

} // namespace

// The record is cleared first, so a field not set here is zero. Its name and filename point into
// this model's strings, so it must be filled again after either changes.
void SceneModel::describe(LWSceneInfo &info) const {
    info = LWSceneInfo{};
    info.name = name.c_str();
    info.filename = filename.c_str();
    info.renderOpts = static_cast<std::int32_t>(renderOpts);
    info.frameStart = frameStart;
    info.frameEnd = frameEnd;
    info.frameStep = frameStep;
    info.framesPerSecond = framesPerSecond;
    info.frameWidth = frameWidth;
    info.frameHeight = frameHeight;
    info.pixelAspect = pixelAspect;
    info.numThreads = numThreads;
    // The one routine of the record: the model has no camera item.
    void *camera = nullptr;
    // The slot is the routine's offset counted in pointers: 64 bytes in, with 8-byte pointers,
    // would be slot 8.
    setTrap(camera, "LWSceneInfo", offsetof(LWSceneInfo, renderCamera) / sizeof(void *));
    // Copied as bytes because the field is a function pointer and `camera` a data pointer; both
    // must have the same size.
    std::memcpy(&info.renderCamera, &camera, sizeof camera);
}

const LWItemInfo *itemInfoFuncs() {
    // Built at the first call, and only once even if several threads arrive together. The address
    // then stays the same for the process, whichever host is current.
    static const LWItemInfo funcs = makeItemInfo();
    return &funcs;
}

const LWLightInfo *lightInfoFuncs() {
    static const LWLightInfo funcs = makeLightInfo();
    return &funcs;
}

const LWObjectInfo *objectInfoFuncs() {
    static const LWObjectInfo funcs = makeObjectInfo();
    return &funcs;
}

} // namespace qelhost
