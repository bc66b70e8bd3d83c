/*
 * Renders one node on a shader ball: a scene is described, built into the session's host, given
 * one shader for the ball and one for the floor, and handed to the renderer. The overload that
 * takes a module makes its own session, applies the request's edits and then its connections, and
 * passes it to the overload that renders. The kind chosen from the node's server decides how the
 * node's output and a grey base make the ball's colour. A node must go through init and newTime
 * before it is evaluated, which PreviewPass sees to, along with the cleanup.
 */
#include "render/preview.h"

#include <cmath>

#include "session/session.h"
#include "scene/lights.h"

namespace qelhost::render {
namespace {

// The ball seen through its node, over the host's grey base where the
// kind asks for one.
class BallShader : public SurfaceShader {
public:
    BallShader(NodeInstance &node, PreviewKind kind, const SceneModel &model)
        : node_(node), kind_(kind), base_(model, previewBaseAlbedo(kind)) {}

    // An output the node left unset counts as black: Specular then shows the bare base and Shadow
    // a black ball. Diffuse returns before the base is shaded, so the base asks no light there.
    Vec3 shade(LWNodalAccess &access) const override {
        HostValue value;
        node_.evaluateInto(&access, value);
        const Vec3 out = value.set ? Vec3{value.data[0], value.data[1], value.data[2]} : Vec3{0.0, 0.0, 0.0};
        if (kind_ == PreviewKind::Diffuse) return out;
        return previewBallColor(kind_, base_.shade(access), out);
    }

private:
    NodeInstance &node_;
    PreviewKind kind_;
    GreyShader base_;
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

// The Shadow test comes first, so that node multiplies its base whatever its group. The group need
// only contain "Specular", with that capital.
PreviewKind previewKindFor(const ServerInfo &server) {
    if (server.name == "Qel_SHDW" || server.userName == "Shadow") return PreviewKind::Shadow;
    if (server.group.find("Specular") != std::string::npos) return PreviewKind::Specular;
    return PreviewKind::Diffuse;
}

namespace {

// The ball's centre, which the lights are aimed at.
constexpr Vec3 BallCentre{0.0, 0.8, 0.0};

} // namespace

std::vector<scene::LightDesc> previewLights() {
    // The three together stay under white on every node at its defaults:
    // where the key and the fill both reach, the half-vector diffuse of
    // Blinn D comes nearest (some 0.8), and the rim grazing the ball's top
    // gives CookTorrance's highlight its brightest pixels.
    scene::LightDesc key = light("Key", scene::LightKind::Distant, {1.0, 0.97, 0.92}, 0.55);
    key.direction = scene::normalized({0.55, -0.75, 0.45});
    scene::LightDesc fill = light("Fill", scene::LightKind::Point, {0.55, 0.62, 0.75}, 3.5);
    fill.position = {3.6, 1.6, -2.6};
    // A light's direction is the way its light travels, from the light to the ball.
    fill.direction = scene::normalized(scene::sub(BallCentre, fill.position));
    fill.shadows = false;
    scene::LightDesc rim = light("Rim", scene::LightKind::Spot, {1.0, 1.0, 1.0}, 4.0);
    rim.position = {-0.6, 3.2, 3.0};
    rim.direction = scene::normalized(scene::sub({0.0, 0.9, 0.0}, rim.position));
    rim.coneAngle = 35.0;
    rim.edgeAngle = 10.0;
    rim.shadows = false;
    return {key, fill, rim};
}

// Nothing is written until the direction has proved usable, so a refused call leaves the light as
// it was; the negated test also turns away NaN. Fill stands about 4.51 from the ball's centre, so
// aimed along (0, -2, 0) it gets the direction (0, -1, 0) and moves to about (0, 5.31, 0).
bool aimPreviewLight(scene::LightDesc &light, const Vec3 &direction) {
    const double length = std::sqrt(scene::dot(direction, direction));
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    const Vec3 unit = scene::scale(direction, 1.0 / length);
    if (light.kind != scene::LightKind::Distant) {
        const Vec3 offset = scene::sub(light.position, BallCentre);
        const double distance = std::sqrt(scene::dot(offset, offset));
        light.position = scene::add(BallCentre, scene::scale(unit, -distance));
    }
    light.direction = unit;
    return true;
}

scene::SceneDesc shaderBallScene(int size, const std::vector<scene::LightDesc> &lights) {
    scene::SceneDesc d;
    d.source = "shader ball";
    d.camera.position = {0.0, 1.8, -6.4};
    d.camera.target = {0.0, 0.75, 0.0};
    d.camera.fieldOfView = 30.0;
    d.camera.width = size;
    d.camera.height = size;
    d.ambient = {0.04, 0.04, 0.045};
    d.lights = lights;

    scene::ObjectDesc ball;
    ball.name = "Ball";
    // The centre's height and the radius are both 0.8, so the ball just touches the floor at y =
    // 0.
    ball.shape = scene::Sphere{BallCentre, 0.8};
    d.objects.push_back(ball);
    scene::ObjectDesc floor;
    floor.name = "Floor";
    floor.shape = scene::Plane{{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, 40.0};
    d.objects.push_back(floor);
    return d;
}

Image renderPreview(const Module &module, const PreviewRequest &request, RenderStats *stats) {
    SessionOptions options;
    options.warnings = request.warnings;
    NodeSession session(module, request.node, options);
    for (const CaseEdit &e : request.edits) session.edit(e);
    for (const CaseConnection &c : request.connections) session.connect(c);
    return renderPreview(session, request.settings, stats);
}

GreyShader previewFloor(const SceneModel &model) { return GreyShader(model, 0.42, 0.24, 0.5); }

double previewBaseAlbedo(PreviewKind kind) {
    switch (kind) {
    case PreviewKind::Diffuse:
        break;
    case PreviewKind::Specular:
        return 0.12;
    case PreviewKind::Shadow:
        return 0.6;
    }
    return 0.0;
}

PreviewPass::PreviewPass(Host &host, NodeInstance &node) : node_(node) {
    host.makeCurrent();
    if (const LWError err = node.init(LWINIT_PREVIEW)) throw RenderError(std::string("init failed: ") + err);
    // A destructor does not run for an object whose constructor throws, so a failure after init
    // has to clean up here.
    if (const LWError err = node.newTime(0, 0.0)) {
        node.cleanup();
        throw RenderError(std::string("newTime failed: ") + err);
    }
}

PreviewPass::~PreviewPass() { node_.cleanup(); }

void checkPreviewSize(int size) {
    if (size < 1 || size > 8192)
        throw RenderError("the preview size must be 1 to 8192 pixels, not " + std::to_string(size));
}

Image renderPreview(NodeSession &session, const PreviewSettings &request, RenderStats *stats) {
    checkPreviewSize(request.size);
    const scene::SceneDesc desc = shaderBallScene(request.size, request.lights);
    SceneModel &model = session.host().scene();
    const scene::SceneWorld world = scene::buildWorld(desc, model);
    const scene::SceneIllumination illumination(model, world);

    NodeInstance &node = session.node();
    const BallShader ball(node, previewKindFor(node.server()), model);
    const GreyShader floor = previewFloor(model);

    RenderScene view;
    view.tracer = world.tracer.get();
    view.illumination = &illumination;
    view.camera = makeCamera(desc.camera, request.size, request.size);
    // The lookup relies on the name that shaderBallScene gives the sphere.
    const LWItemID ballId = model.findObject("Ball")->id;
    // One shader for each traced object, in the tracer's own order, chosen by item id. The
    // pointers are to locals that outlive the call to renderImage.
    for (const scene::TracedObject &traced : world.tracer->objects())
        view.shaders.push_back(traced.item == ballId ? static_cast<const SurfaceShader *>(&ball) : &floor);
    RenderSettings settings;
    settings.samplesPerPixel = request.samplesPerPixel;
    settings.threads = request.threads;
    settings.measure = request.measure;
    settings.background = PreviewBackground;

    // Made last and so destroyed first: the node is cleaned up once the image is done, while the
    // world and the lights still exist.
    const PreviewPass pass(session.host(), node);
    return renderImage(view, settings, stats, request.progress);
}

} // namespace qelhost::render
