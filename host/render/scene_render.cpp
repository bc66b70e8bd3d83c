/*
 * Turns a scene description into a host, a traced world and one shader per surface network, then
 * takes the nodes through a render. The constructor settles which shader each traced object uses,
 * so that view only copies the finished table. Calls go begin, setFrame, render, end, and begun_
 * and framed_ reject calls made too early. setFrame and render may be repeated for further frames,
 * and after end a new begin is allowed.
 */
#include "render/scene_render.h"

#include "panel/panel_service.h"
#include "core/params.h"

namespace qelhost::render {

SceneRenderer::SceneRenderer(const Module &module, scene::SceneDesc desc, HostProfile profile)
    : desc_(std::move(desc)) {
    host_ = std::make_unique<Host>(profile);
    host_->setPanelService(panelService());
    setPanelParameterService(vparmFuncs());
    world_ = scene::buildWorld(desc_, host_->scene());
    illumination_ = std::make_unique<scene::SceneIllumination>(host_->scene(), world_);
    surfaces_ = scene::instantiateSurfaces(desc_, *host_, module);

    // Objects of the tracer in the order of the scene's active objects.
    for (const auto &s : surfaces_) shaders_.push_back(std::make_unique<NetworkShader>(*s));
    // Added after the networks so that shaders_[k] stays the shader of surfaces_[k]: with two
    // surfaces, the networks are 0 and 1 and the grey is 2.
    shaders_.push_back(std::make_unique<GreyShader>(host_->scene(), 0.8));
    const SurfaceShader *grey = shaders_.back().get();
    for (const scene::TracedObject &traced : world_.tracer->objects()) {
        const SurfaceShader *shader = grey;
        const SceneObject *object = host_->scene().object(traced.item);
        if (object) {
            // The object's place in the scene's list also indexes desc_.objects, so both lists
            // must keep the same order.
            const auto index = static_cast<std::size_t>(object - host_->scene().objects().data());
            const std::string &surface = desc_.objects[index].surface;
            // A name that matches no surface keeps the grey. The search goes on after a match, so
            // of two surfaces with the same name the later one is used.
            for (std::size_t k = 0; k < surfaces_.size(); ++k)
                if (!surface.empty() && surfaces_[k]->name == surface) shader = shaders_[k].get();
        }
        byObject_.push_back(shader);
    }
}

SceneRenderer::~SceneRenderer() { end(); }

void SceneRenderer::begin(std::int32_t mode) {
    if (begun_) throw RenderError("the render has begun already");
    host_->makeCurrent();
    for (const auto &s : surfaces_) {
        for (const auto &n : s->nodes) {
            if (const LWError err = n->init(mode)) {
                const std::string what = "surface \"" + s->name + "\", node \"" + n->node().nodeName() +
                                         "\": init failed: " + err;
                // Only nodes whose init succeeded are in the list; the failing one gets no
                // cleanup. The message is composed first, as err is a bare pointer to text the
                // node may own.
                for (NodeInstance *done : initialised_) done->cleanup();
                initialised_.clear();
                throw RenderError(what);
            }
            initialised_.push_back(n.get());
        }
    }
    begun_ = true;
    framed_ = false;
}

void SceneRenderer::setFrame(LWFrame frame) {
    if (!begun_) throw RenderError("a frame is set before the render has begun");
    // A rate of zero or less falls back to 30, which also avoids a division by zero. Frame 48 at
    // 24 frames per second gives time 2.0.
    const double fps = host_->scene().framesPerSecond > 0 ? host_->scene().framesPerSecond : 30.0;
    const LWTime time = static_cast<double>(frame) / fps;
    for (const auto &s : surfaces_) {
        for (const auto &n : s->nodes) {
            if (const LWError err = n->newTime(frame, time))
                throw RenderError("surface \"" + s->name + "\", node \"" + n->node().nodeName() +
                                  "\": newTime failed at frame " + std::to_string(frame) + ": " + err);
        }
    }
    framed_ = true;
}

void SceneRenderer::end() {
    if (!begun_) return;
    for (NodeInstance *n : initialised_) n->cleanup();
    initialised_.clear();
    begun_ = false;
    framed_ = false;
}

// The result points into this renderer's tracer, illumination and shaders, so it must not outlive
// the renderer.
RenderScene SceneRenderer::view(int width, int height) const {
    RenderScene scene;
    scene.tracer = world_.tracer.get();
    scene.illumination = illumination_.get();
    scene.camera = makeCamera(desc_.camera, width, height);
    scene.shaders = byObject_;
    scene.shadows = planShadows(host_->scene(), world_);
    return scene;
}

Image SceneRenderer::render(int width, int height, const RenderSettings &settings, RenderStats *stats,
                            ProgressBar *progress) const {
    if (!begun_ || !framed_) throw RenderError("nodes are evaluated only between init and cleanup, after newTime");
    // Repeated from begin, because another renderer used in between makes its own host current.
    host_->makeCurrent();
    return renderImage(view(width, height), settings, stats, progress);
}

} // namespace qelhost::render
