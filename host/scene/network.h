// A scene's surfaces made real: each surface's nodes created through the
// module, their saved blocks loaded by the nodes themselves, their inputs
// connected; and scene files rewritten in either storage form, the nodes
// saving their own blocks.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/module.h"
#include "core/node_instance.h"
#include "scene/scene_file.h"

namespace qelhost::scene {

struct SurfaceNetwork {
    std::string name;
    std::vector<std::unique_ptr<NodeInstance>> nodes; // in the order of the file
    NodeInstance *diffuse = nullptr;                   // null when the surface has none
    HostOutput *diffuseOutput = nullptr;
    NodeInstance *specular = nullptr;
    HostOutput *specularOutput = nullptr;

    NodeInstance *findNode(std::string_view nodeName) const;
};

// Creates, loads and connects every surface's nodes. Throws SceneError with
// the scene's file and line when a server is missing, a node refuses its
// blocks, or a connection names an output or input the node does not have.
std::vector<std::unique_ptr<SurfaceNetwork>> instantiateSurfaces(const SceneDesc &scene, Host &host,
                                                                 const Module &module);

// Render life cycle over every node: init (LWINIT_RENDER or LWINIT_PREVIEW)
// and newTime before the samples, cleanup after. Throws SceneError naming the
// node whose init or newTime failed.
void beginRender(const std::vector<std::unique_ptr<SurfaceNetwork>> &surfaces, std::int32_t mode, LWFrame frame,
                 LWTime time);
void endRender(const std::vector<std::unique_ptr<SurfaceNetwork>> &surfaces);

// The surface's colour for a sample: the diffuse output plus the specular
// output, whichever are given. Call inside a SampleScope; allocates nothing.
std::array<double, 3> shadeSurface(const SurfaceNetwork &surface, LWNodalAccess *access);

// The scene in `form`: its own blocks as read, each node's blocks loaded by
// the node and saved again by it in the new form. A scene written into
// `outputFolder` has its relative mesh paths rebased there, so that they
// name the same files (absolute paths stay as written). Throws SceneError.
std::string convertScene(std::string_view bytes, const std::string &source, StorageForm form, Host &host,
                         const Module &module, const std::optional<std::filesystem::path> &outputFolder = std::nullopt);
// Reads `in` and writes `out` in `form`.
void convertSceneFile(const std::filesystem::path &in, const std::filesystem::path &out, StorageForm form,
                      Host &host, const Module &module);

} // namespace qelhost::scene
