// The scene as the host's information services describe it: named lights and
// objects with stable item IDs, the ambient colour and the render options.
// Filled before rendering; read (never written) while samples are shaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lwsdk.h"

namespace qelhost {

using Vec3 = std::array<double, 3>;

// Longest light or object name, in bytes, that a scene file or a case gives:
// names are matched against light filters at every render init, and the
// match costs the name's length times the filter's.
inline constexpr std::size_t MaxItemNameLength = 1024;

// Light types answered by the light service's type.
enum : std::int32_t { LightDistant = 0, LightPoint = 1, LightSpot = 2 };

struct SceneLight {
    std::string name{};
    LWItemID id = nullptr;        // assigned by SceneModel::addLight
    bool active = true;           // item flag LWITEMF_ACTIVE
    std::uint32_t flags = 0;      // LWLFL_ bits
    std::int32_t shadowType = LWLSHAD_OFF; // LWLSHAD_RAYTRACE when it casts ray-traced shadows
    std::int32_t type = LightDistant;
    Vec3 color{1, 1, 1};
    double intensity = 1;
    Vec3 direction{0, 0, 1};      // from the sample toward the light (simple evaluation)
    Vec3 position{0, 0, 0};       // for point and spot lights
};

struct SceneObject {
    std::string name{};
    LWItemID id = nullptr;                       // assigned by SceneModel::addObject
    bool active = true;
    std::uint32_t shadowOpts = LWOSHAD_SELF | LWOSHAD_CAST | LWOSHAD_RECEIVE;
    std::vector<LWItemID> excludedLights{};      // lights that do not light this object
    double rayOffset = 0;                        // shadow-ray origin offset (shadowoffsetdistance)
    std::string filename{};                      // the object's file; empty for a generated shape
};

class SceneModel {
public:
    // Adds a light and answers its item ID; lights keep the order of adding.
    LWItemID addLight(SceneLight light);
    // Adds an object and answers its item ID.
    LWItemID addObject(SceneObject object);
    // Removes every light and object; IDs start again from the first.
    void clear();

    std::vector<SceneLight> &lights() { return lights_; }
    const std::vector<SceneLight> &lights() const { return lights_; }
    std::vector<SceneObject> &objects() { return objects_; }
    const std::vector<SceneObject> &objects() const { return objects_; }

    // The light or object of an ID, or null (constant time, no allocation).
    const SceneLight *light(LWItemID id) const;
    SceneLight *light(LWItemID id);
    const SceneObject *object(LWItemID id) const;
    SceneObject *object(LWItemID id);
    // The first light or object of a name, or null.
    SceneLight *findLight(std::string_view name);
    SceneObject *findObject(std::string_view name);

    // Item IDs are small integers in two ranges, never 0, 1 or a pseudo-light.
    static LWItemID lightId(std::size_t index);
    static LWItemID objectId(std::size_t index);

    std::string name = "Untitled";
    std::string filename{};       // the scene file, empty for a scene made in memory
    Vec3 ambient{0, 0, 0};
    std::uint32_t renderOpts = 0; // LWROPT_ bits
    LWFrame frameStart = 1;
    LWFrame frameEnd = 1;
    LWFrame frameStep = 1;
    double framesPerSecond = 30;
    // The rendered frame and its threads, 0 while no render says.
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    double pixelAspect = 1;
    std::int32_t numThreads = 0;

    // Scene information ("LW Scene Info" 4 to 7) as the model describes the
    // scene now: the name, file, render options, frames, frame size and
    // threads it knows, zero elsewhere; renderCamera holds a trap.
    void describe(LWSceneInfo &info) const;

private:
    std::vector<SceneLight> lights_;
    std::vector<SceneObject> objects_;
};

// The service records answered for item, light and object information (one
// layout under every name); they describe the current host's scene. An ID
// that names nothing answers zeros and empty texts. Slots not served hold
// traps. Scene information is a record of values the Host fills from its
// model at each lookup (SceneModel::describe).
const LWItemInfo *itemInfoFuncs();
const LWLightInfo *lightInfoFuncs();
const LWObjectInfo *objectInfoFuncs();

} // namespace qelhost
