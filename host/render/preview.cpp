#include "render/preview.h"

#include "cli/session.h"
#include "scene/lights.h"

namespace qelhost::render {
namespace {

// The ball seen through its node, over a host-shaded base where the kind
// asks for one.
class BallShader : public SurfaceShader {
public:
    BallShader(NodeInstance &node, PreviewKind kind, const SceneModel &model)
        : node_(node), kind_(kind), dimBase_(model, 0.12), greyBase_(model, 0.6) {}

    Vec3 shade(LWNodalAccess &access) const override {
        HostValue value;
        node_.evaluateInto(&access, value);
        const Vec3 out = value.set ? Vec3{value.data[0], value.data[1], value.data[2]} : Vec3{0.0, 0.0, 0.0};
        switch (kind_) {
        case PreviewKind::Diffuse:
            return out;
        case PreviewKind::Specular:
            return scene::add(dimBase_.shade(access), out);
        case PreviewKind::Shadow:
            return scene::mul(greyBase_.shade(access), out);
        }
        return out;
    }

private:
    NodeInstance &node_;
    PreviewKind kind_;
    GreyShader dimBase_;
    GreyShader greyBase_;
};

scene::LightDesc light(std::string name, scene::LightKind kind, Vec3 color, double intensity) {
    scene::LightDesc l;
    l.name = std::move(name);
    l.kind = kind;
    l.color = color;
    l.intensity = intensity;
    return l;
}

} // namespace

PreviewKind previewKindFor(const ServerInfo &server) {
    if (server.name == "Qel_SHDW" || server.userName == "Shadow") return PreviewKind::Shadow;
    if (server.group.find("Specular") != std::string::npos) return PreviewKind::Specular;
    return PreviewKind::Diffuse;
}

scene::SceneDesc shaderBallScene(int size) {
    scene::SceneDesc d;
    d.source = "shader ball";
    d.camera.position = {0.0, 1.8, -6.4};
    d.camera.target = {0.0, 0.75, 0.0};
    d.camera.fieldOfView = 30.0;
    d.camera.width = size;
    d.camera.height = size;
    d.ambient = {0.04, 0.04, 0.045};

    // Key from the upper left in front, casting the ball's shadow.
    scene::LightDesc key = light("Key", scene::LightKind::Distant, {1.0, 0.97, 0.92}, 1.0);
    key.direction = scene::normalized({0.55, -0.75, 0.45});
    d.lights.push_back(key);
    // Fill from the right, soft and cool, no shadows.
    scene::LightDesc fill = light("Fill", scene::LightKind::Point, {0.55, 0.62, 0.75}, 9.0);
    fill.position = {3.6, 1.6, -2.6};
    fill.shadows = false;
    d.lights.push_back(fill);
    // Rim from behind and above, outlining the ball.
    scene::LightDesc rim = light("Rim", scene::LightKind::Spot, {1.0, 1.0, 1.0}, 14.0);
    rim.position = {-0.6, 3.2, 3.0};
    rim.direction = scene::normalized(scene::sub({0.0, 0.9, 0.0}, rim.position));
    rim.coneAngle = 35.0;
    rim.edgeAngle = 10.0;
    rim.shadows = false;
    d.lights.push_back(rim);

    scene::ObjectDesc ball;
    ball.name = "Ball";
    ball.shape = scene::Sphere{{0.0, 0.8, 0.0}, 0.8};
    d.objects.push_back(ball);
    scene::ObjectDesc floor;
    floor.name = "Floor";
    floor.shape = scene::Plane{{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, 40.0};
    d.objects.push_back(floor);
    return d;
}

Image renderPreview(const Module &module, const PreviewRequest &request, RenderStats *stats) {
    if (request.size < 1 || request.size > 8192)
        throw RenderError("the preview size must be 1 to 8192 pixels, not " + std::to_string(request.size));
    NodeSession session(module, request.node, SessionOptions{});
    for (const CaseEdit &e : request.edits) session.edit(e);
    for (const CaseConnection &c : request.connections) session.connect(c);

    const scene::SceneDesc desc = shaderBallScene(request.size);
    SceneModel &model = session.host().scene();
    const scene::SceneWorld world = scene::buildWorld(desc, model);
    const scene::SceneIllumination illumination(model, world);

    NodeInstance &node = session.node();
    const BallShader ball(node, previewKindFor(node.server()), model);
    const GreyShader floor(model, 0.42, 0.24, 0.5);

    RenderScene view;
    view.tracer = world.tracer.get();
    view.illumination = &illumination;
    view.camera = makeCamera(desc.camera, request.size, request.size);
    const LWItemID ballId = model.findObject("Ball")->id;
    for (const scene::TracedObject &traced : world.tracer->objects())
        view.shaders.push_back(traced.item == ballId ? static_cast<const SurfaceShader *>(&ball) : &floor);
    RenderSettings settings;
    settings.samplesPerPixel = request.samplesPerPixel;
    settings.threads = request.threads;
    settings.measure = request.measure;
    settings.background = {0.16, 0.16, 0.17};

    session.host().makeCurrent();
    if (const LWError err = node.init(LWINIT_PREVIEW)) throw RenderError(std::string("init failed: ") + err);
    struct Cleanup {
        NodeInstance &node;
        ~Cleanup() { node.cleanup(); }
    } cleanup{node};
    if (const LWError err = node.newTime(0, 0.0)) throw RenderError(std::string("newTime failed: ") + err);
    return renderImage(view, settings, stats);
}

} // namespace qelhost::render
