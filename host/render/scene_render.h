// A scene file made ready to render with the module: the host and its scene
// model, the traced world, every surface's node network, and the render life
// cycle of the nodes — init once per render, newTime once per frame,
// evaluation only between init and cleanup, cleanup at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/host.h"
#include "core/module.h"
#include "render/renderer.h"
#include "scene/lights.h"
#include "scene/network.h"
#include "scene/scene_file.h"

namespace qelhost::render {

class SceneRenderer {
public:
    // Builds the host, the world and the networks. Throws SceneError or
    // HostError saying what is wrong with the scene.
    SceneRenderer(const Module &module, scene::SceneDesc desc, HostProfile profile = {});
    // Ends the render when it was begun.
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer &) = delete;
    SceneRenderer &operator=(const SceneRenderer &) = delete;

    // Calls every node's init with LWINIT_RENDER or LWINIT_PREVIEW. Throws
    // RenderError naming the node that failed (the nodes already initialised
    // are cleaned up again).
    void begin(std::int32_t mode);
    // Calls every node's newTime for the frame, at frame / frames per second.
    void setFrame(LWFrame frame);
    // Calls every node's cleanup; nothing when the render was not begun.
    void end();
    bool begun() const { return begun_; }

    // The scene as the image loop reads it, at the given size, each object
    // shaded by its surface's network (the host's grey when it has none),
    // with the shadow rays the lights need planned for tracing ahead.
    RenderScene view(int width, int height) const;
    // Renders one image of the current frame. Throws RenderError outside
    // begin and end or for settings out of range.
    Image render(int width, int height, const RenderSettings &settings, RenderStats *stats = nullptr,
                 ProgressBar *progress = nullptr) const;

    Host &host() { return *host_; }
    const scene::SceneDesc &desc() const { return desc_; }
    const scene::SceneWorld &world() const { return world_; }
    const std::vector<std::unique_ptr<scene::SurfaceNetwork>> &surfaces() const { return surfaces_; }

private:
    scene::SceneDesc desc_;
    std::unique_ptr<Host> host_;
    scene::SceneWorld world_;
    std::unique_ptr<scene::SceneIllumination> illumination_;
    std::vector<std::unique_ptr<scene::SurfaceNetwork>> surfaces_;
    std::vector<std::unique_ptr<SurfaceShader>> shaders_; // one per network, then the grey
    std::vector<const SurfaceShader *> byObject_;         // per traced object
    std::vector<NodeInstance *> initialised_;
    bool begun_ = false;
    bool framed_ = false;
};

} // namespace qelhost::render
