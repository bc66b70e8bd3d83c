/*
 * Shades one visible point of a scene, either with a single node or with the whole network of the
 * surface found there. The scene is read and built into a host, and a ray from the camera must
 * meet a surface at the requested point. That hit is turned into a sample, which is shaded under
 * the scene's illumination. Both ways share the host, world and sample, and differ in who owns the
 * host and in the final shading call.
 */
#include "cli/scene_eval.h"

#include <cmath>
#include <sstream>

#include "session/session.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/network.h"
#include "scene/scene_file.h"

namespace qelhost {
namespace {

std::string text(const Vec3 &v) {
    std::ostringstream out;
    out << v[0] << "," << v[1] << "," << v[2];
    return out.str();
}

} // namespace

Vec3 evaluateInScene(const Module &module, const SceneEvalRequest &request) {
    // The comparison is negated so that NaN, which fails every comparison, is refused along with
    // values that are too large.
    for (const double c : request.at)
        if (!(std::fabs(c) <= scene::MaxSceneCoordinate))
            throw HostError("the point " + text(request.at) + " must be three finite numbers of at most " +
                            formatDouble(scene::MaxSceneCoordinate) + " in size");
    const scene::SceneDesc desc = scene::readScene(request.sceneFile);
    if (request.warnings && !scene::sceneHasLight(desc))
        request.warnings->push_back(scene::unlitSceneWarning(request.sceneFile));
    SessionOptions options;
    options.warnings = request.warnings;
    if (request.node.build) options.build = *request.node.build;
    const bool ownNetwork = request.node.node.empty();

    // The host and, for a single node, the node itself.
    std::unique_ptr<NodeSession> session;
    // One of these two owners is filled, and `host` points into it. Both are declared outside the
    // branch so that the host lives until the colour is returned.
    std::unique_ptr<Host> bareHost;
    Host *host = nullptr;
    if (ownNetwork) {
        HostProfile profile;
        profile.build = options.build;
        bareHost = std::make_unique<Host>(profile);
        bareHost->setPanelService(panelService());
        host = bareHost.get();
    } else {
        session = std::make_unique<NodeSession>(module, request.node.node, options);
        for (const CaseEdit &e : request.node.edits) session->edit(e);
        for (const CaseConnection &c : request.node.connections) session->connect(c);
        host = &session->host();
    }
    // Needs the host chosen above: the world is built with its scene, where the objects are looked
    // up by name further down.
    const scene::SceneWorld world = scene::buildWorld(desc, host->scene());

    // The point as the camera sees it.
    const Vec3 eye = desc.camera.position;
    const Vec3 toPoint = scene::sub(request.at, eye);
    const double distance = scene::length(toPoint);
    if (!(distance > 0)) throw HostError("the point " + text(request.at) + " is the camera's position");
    const auto hit = world.tracer->intersect(eye, toPoint);
    // Relative beyond one unit and absolute within it: 0.005 at a distance of 50, 0.0001 at 0.5. A
    // hit nearer or farther than that is not the requested point.
    const double tolerance = 1e-4 * std::max(1.0, distance);
    if (!hit || std::abs(hit->distance - distance) > tolerance) {
        std::string what = "no surface at " + text(request.at) + " is seen from the camera";
        if (hit) what += " (the camera ray meets a surface at " + text(hit->position) + " first)";
        throw HostError(what);
    }
    // The hit carries an item id but the description has names, so each name is looked up in the
    // host's scene and its id compared. With no match this stays null: the surface then counts as
    // double-sided, and shading its own network is refused.
    const scene::ObjectDesc *objectDesc = nullptr;
    for (const auto &o : desc.objects) {
        const SceneObject *found = host->scene().findObject(o.name);
        if (found && found->id == hit->item) objectDesc = &o;
    }

    SampleSpec spec;
    spec.position = hit->position;
    Vec3 normal = hit->shadingNormal;
    const Vec3 toEye = scene::sub(eye, hit->position);
    // A negative dot product means the normal points away from the eye: normal (0,1,0) with the
    // eye 2 below the hit gives -2.
    const bool backSide = scene::dot(hit->normal, toEye) < 0;
    const bool doubleSided = !(objectDesc && objectDesc->singleSided);
    // A double-sided surface seen from its back is shaded on the side the eye sees.
    if (backSide && doubleSided) normal = {-normal[0], -normal[1], -normal[2]};
    spec.normal = normal;
    spec.interpolatedNormal = normal;
    // Stays unflipped, unlike the two normals above; LWRT_POLYSIDE tells that the back is seen.
    spec.geometricNormal = hit->normal;
    spec.raySource = eye;
    spec.object = hit->item;
    spec.polygon = hit->primitive;
    spec.flags = request.node.rayFlags | (doubleSided ? LWRT_DOUBLESIDED : 0u) | (backSide ? LWRT_POLYSIDE : 0u);
    LWNodalAccess access = makeAccess(spec);
    const scene::SceneIllumination illumination(host->scene(), world);
    const std::int32_t mode = request.node.preview ? LWINIT_PREVIEW : LWINIT_RENDER;
    // Rounded to the nearest frame: 0.99 s at 30 frames a second is 29.7, so frame 30. The exact
    // time is passed beside it.
    const auto frame = static_cast<LWFrame>(std::lround(request.node.time * host->scene().framesPerSecond));

    if (ownNetwork) {
        if (!objectDesc || objectDesc->surface.empty())
            throw HostError("the surface at " + text(request.at) + " has no node network");
        auto surfaces = scene::instantiateSurfaces(desc, *host, module);
        // Points into `surfaces`, which must outlive the shading.
        const scene::SurfaceNetwork *surface = nullptr;
        for (const auto &s : surfaces)
            if (s->name == objectDesc->surface) surface = s.get();
        if (!surface) throw HostError("surface '" + objectDesc->surface + "' is not in the scene");
        scene::beginRender(surfaces, mode, frame, request.node.time);
        Vec3 color;
        {
            // The scope covers the shading call and closes before endRender, which pairs with the
            // beginRender above.
            SampleScope scope(illumination, access);
            color = scene::shadeSurface(*surface, &access);
        }
        scene::endRender(surfaces);
        return color;
    }
    return shadeOneSample(session->node(), illumination, access, request.node.preview, request.node.time,
                          host->scene().framesPerSecond);
}

} // namespace qelhost
