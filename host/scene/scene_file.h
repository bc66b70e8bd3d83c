// Scene files: a camera, lights, objects and surfaces whose shading is a
// network of module nodes, kept in the host's block storage (text or binary;
// the nodes' own saved blocks sit inline in the same tree). Reading gives a
// plain description and needs no module; docs/scene-format.md has the format.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/geometry.h"
#include "scene/scene_error.h"
#include "storage/storage.h"

namespace qelhost::scene {

enum class LightKind { Distant, Point, Spot };
enum class Falloff { InverseSquare, None };

struct CameraDesc {
    Vec3 position{0.0, 0.0, -5.0};
    Vec3 target{0.0, 0.0, 0.0};
    Vec3 up{0.0, 1.0, 0.0};
    double fieldOfView = 45.0; // vertical, degrees
    int width = 320;
    int height = 240;
};

struct LightDesc {
    std::string name;
    LightKind kind = LightKind::Distant;
    Vec3 color{1.0, 1.0, 1.0};
    double intensity = 1.0;
    Vec3 direction{0.0, -1.0, 0.0}; // the way the light shines (distant and spot), unit length
    Vec3 position{0.0, 0.0, 0.0};   // point and spot
    double coneAngle = 30.0;        // spot: degrees from the axis to where the light ends
    double edgeAngle = 5.0;         // spot: degrees of soft edge inside the cone
    Falloff falloff = Falloff::InverseSquare; // point and spot
    bool active = true;
    bool noDiffuse = false;
    bool noSpecular = false;
    bool shadows = true;            // ray-traced shadows
    int line = 0;
};

struct RenderDesc {
    std::optional<Vec3> radiosity; // constant colour of the radiosity pseudo-light when on
    std::optional<Vec3> caustics;  // constant colour of the caustics pseudo-light when on
};

struct ObjectDesc {
    std::string name;
    Shape shape;           // meshes read and placed
    std::string meshFile;  // as written in the scene, relative to it
    std::string surface;   // empty: no surface
    bool active = true;
    bool selfShadow = true;
    bool castsShadows = true;
    bool receivesShadows = true;
    std::vector<std::string> excludedLights;
    double rayOffset = 0.0;
    bool singleSided = false;
    int line = 0;
};

struct NodeDesc {
    std::string name;   // unique within its surface
    std::string server; // server name, e.g. "Qel_LAMB"
    // The node's saved blocks: parsed text blocks, or undecoded binary blocks.
    BlockList blocks;
    StorageForm form = StorageForm::Text;
    int line = 0;
};

struct ConnectionDesc {
    bool constant = false;   // a constant value instead of a node output
    std::string fromNode;    // output connections
    std::string fromOutput;
    std::array<double, 3> value{0.0, 0.0, 0.0}; // constants
    int count = 0;                              // 1 or 3 values
    std::string toNode;
    std::string toInput;
    int line = 0;
};

struct SurfaceOutput {
    std::string node;
    std::string output = "Color";
    int line = 0;
};

struct SurfaceDesc {
    std::string name;
    std::vector<NodeDesc> nodes;
    std::vector<ConnectionDesc> connections;
    std::optional<SurfaceOutput> diffuse;  // the surface colour is diffuse + specular,
    std::optional<SurfaceOutput> specular; // or whichever of them is given
    int line = 0;

    const NodeDesc *findNode(std::string_view name) const;
};

// Text drawn over a finished image where a scene point projects, for
// annotations; not geometry: it is neither traced nor shaded.
struct LabelDesc {
    std::string text;             // UTF-8
    Vec3 position{0.0, 0.0, 0.0}; // the point the text is centred on
    double size = 16.0;           // text height in pixels at the camera's own Size height
    int line = 0;
};

// Largest magnitude of any position, size or distance in a scene (positions,
// radii, half sizes, mesh placement, ray offsets); the ray tracer works in
// single precision and its rays must stay within about 1.8e18.
inline constexpr double MaxSceneCoordinate = 1e15;

// Largest label size, in pixels at the camera's Size height.
inline constexpr double MaxLabelSize = 1000.0;

// The most objects a scene may hold, and the most triangles, vertices and
// normals its meshes may add up to. A mesh file is read once however many
// objects name it, but each object is traced with its own placed copy, so
// every object counts its mesh's triangles, vertices and normals again.
inline constexpr std::size_t MaxSceneObjects = 100'000;
inline constexpr std::size_t MaxSceneTriangles = 4'000'000;
inline constexpr std::size_t MaxSceneVertices = 4'000'000;

struct SceneDesc {
    std::string source;                 // the file name used in messages
    std::filesystem::path directory;    // meshes are found relative to it
    StorageForm form = StorageForm::Text;
    CameraDesc camera;
    Vec3 ambient{0.0, 0.0, 0.0};
    Vec3 background{0.0, 0.0, 0.0}; // where no surface is hit, unless the render says otherwise
    RenderDesc render;
    std::vector<LightDesc> lights;
    std::vector<ObjectDesc> objects;
    std::vector<SurfaceDesc> surfaces;
    std::vector<LabelDesc> labels;

    const LightDesc *findLight(std::string_view name) const;
    const SurfaceDesc *findSurface(std::string_view name) const;
};

// Whether any light reaches the scene's surfaces: an active light with
// colour and intensity, the ambient colour, or a radiosity or caustics
// pseudo-light. A scene without is rendered black.
bool sceneHasLight(const SceneDesc &scene);

// The warning of a scene without light, naming the file.
std::string unlitSceneWarning(const std::string &file);

// Reads a scene file of either form; throws SceneError "file:line: what"
// (text) or "file: byte N: what" (binary), also for a missing file or mesh,
// a NUL byte in a text, and a scene beyond the bounds above.
SceneDesc readScene(const std::filesystem::path &path);
// The same over bytes already read; meshes are found relative to `directory`.
SceneDesc parseScene(std::string_view bytes, const std::string &source,
                     const std::filesystem::path &directory);

// The scene's block tree as read, checked against the format, with every
// value in its stored kind and every block with its token and binary id; the
// nodes' blocks are kept as read. Throws SceneError as readScene.
BlockList readSceneBlocks(std::string_view bytes, const std::string &source);

// A path written relative to the folder `from` made to name the same file
// relative to the folder `to` ("ring.obj" from "examples" to "out" is
// "../examples/ring.obj"), with '/' between its parts; an absolute path, or
// one on another drive, comes back absolute.
std::string rebasedPath(const std::string &path, const std::filesystem::path &from, const std::filesystem::path &to);

} // namespace qelhost::scene
