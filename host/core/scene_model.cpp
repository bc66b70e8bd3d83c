// The scene model and the information services that describe it.
#include "core/scene_model.h"

namespace qelhost {
namespace {

// Lights and objects take IDs from two separate ranges, well away from 0,
// 1 (Modeler's pseudo-light) and the radiosity and caustics pseudo-lights.
constexpr std::uintptr_t LightBase = 0x4C000000u;
constexpr std::uintptr_t ObjectBase = 0x4F000000u;
constexpr std::uintptr_t RangeSize = 0x01000000u;

// The index of an ID in its range, or -1.
std::ptrdiff_t indexIn(LWItemID id, std::uintptr_t base, std::size_t size) {
    // The range check comes before the subtraction, so an ID below the base cannot wrap round to a
    // huge index. The base itself is refused because the first ID is base + 1: for lights,
    // 0x4C000003 gives index 2.
    auto v = reinterpret_cast<std::uintptr_t>(id);
    if (v <= base || v >= base + RangeSize)
        return -1;
    std::size_t index = v - base - 1;
    // An ID inside the range but past the end of the list, such as one kept from before a clear,
    // answers -1.
    return index < size ? static_cast<std::ptrdiff_t>(index) : -1;
}

} // namespace

LWItemID SceneModel::lightId(std::size_t index) {
    return reinterpret_cast<LWItemID>(LightBase + index + 1);
}

LWItemID SceneModel::objectId(std::size_t index) {
    return reinterpret_cast<LWItemID>(ObjectBase + index + 1);
}

LWItemID SceneModel::addLight(SceneLight light) {
    // Taken from the size before the push, so the ID matches the index the light is about to get;
    // an ID set by the caller is overwritten.
    light.id = lightId(lights_.size());
    lights_.push_back(std::move(light));
    return lights_.back().id;
}

LWItemID SceneModel::addObject(SceneObject object) {
    object.id = objectId(objects_.size());
    objects_.push_back(std::move(object));
    return objects_.back().id;
}

void SceneModel::clear() {
    lights_.clear();
    objects_.clear();
}

// The pointer goes into the vector: adding a light may move the elements and leave it dangling, so
// keep the ID rather than the pointer.
const SceneLight *SceneModel::light(LWItemID id) const {
    std::ptrdiff_t i = indexIn(id, LightBase, lights_.size());
    return i < 0 ? nullptr : &lights_[static_cast<std::size_t>(i)];
}

SceneLight *SceneModel::light(LWItemID id) {
    return const_cast<SceneLight *>(static_cast<const SceneModel *>(this)->light(id));
}

const SceneObject *SceneModel::object(LWItemID id) const {
    std::ptrdiff_t i = indexIn(id, ObjectBase, objects_.size());
    return i < 0 ? nullptr : &objects_[static_cast<std::size_t>(i)];
}

SceneObject *SceneModel::object(LWItemID id) {
    return const_cast<SceneObject *>(static_cast<const SceneModel *>(this)->object(id));
}

// A linear scan for an exact, case-sensitive match; of several lights with one name, the earliest
// added wins.
SceneLight *SceneModel::findLight(std::string_view name) {
    for (SceneLight &light : lights_)
        if (light.name == name)
            return &light;
    return nullptr;
}

SceneObject *SceneModel::findObject(std::string_view name) {
    for (SceneObject &object : objects_)
        if (object.name == name)
            return &object;
    return nullptr;
}

} // namespace qelhost
