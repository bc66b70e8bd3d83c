// Sampling a node for its plot: one session, one light moved between the
// light angles, the polar curves and the sphere pixels evaluated as samples.
#include <cmath>
#include <numbers>

#include "session/session.h"
#include "plot/plot.h"
#include "core/sample.h"

namespace qelhost {
namespace {

constexpr double DegreesToRadians = std::numbers::pi / 180.0;

// Subsamples per pixel side for the sphere's edge coverage.
constexpr int CoverageSteps = 4;

struct Shader {
    NodeInstance &node;
    const SimpleIllumination &illumination;
    LWItemID object;

    // Builds the ray the node sees: it starts one toEye away from the point and runs back along
    // it. For a point at the origin and toEye {0, 0, 1}, the source is {0, 0, 1} and the direction
    // {0, 0, -1}.
    Vec3 shade(const Vec3 &position, const Vec3 &normal, const Vec3 &toEye) const {
        SampleSpec sample;
        sample.position = position;
        sample.normal = normal;
        sample.raySource = {position[0] + toEye[0], position[1] + toEye[1], position[2] + toEye[2]};
        sample.rayDir = Vec3{-toEye[0], -toEye[1], -toEye[2]};
        sample.object = object;
        sample.flags = LWRT_CAMERA;
        LWNodalAccess access = makeAccess(sample);
        // Must be constructed before evaluate and live until it has returned, which the end of the
        // function guarantees.
        SampleScope scope(illumination, access);
        return node.evaluate(&access);
    }
};

// The direction toward a light `degrees` from +z, on the -x side.
Vec3 lightDirection(double degrees) {
    // At 30 degrees this gives {-0.5, 0, 0.866}. View directions put positive angles on the +x
    // side instead, so the mirror direction of a light at 30 degrees is the view angle +30.
    const double a = degrees * DegreesToRadians;
    return {-std::sin(a), 0.0, std::cos(a)};
}

// The lit sphere as seen along -z: the unit sphere's front half mapped onto
// size x size pixels, x to the right and y up.
void shadeSphere(const Shader &shader, int size, LobeCurve &curve) {
    curve.sphere.assign(static_cast<std::size_t>(size) * size, Vec3{0, 0, 0});
    curve.coverage.assign(static_cast<std::size_t>(size) * size, 0.0f);
    const double half = size * 0.5;
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            int inside = 0;
            for (int sy = 0; sy < CoverageSteps; ++sy)
                for (int sx = 0; sx < CoverageSteps; ++sx) {
                    // Subsample centres scaled to -1..1: with size 100, column 0 and sx 0 this is
                    // (0.125 - 50) / 50 = -0.9975.
                    const double x = (col + (sx + 0.5) / CoverageSteps - half) / half;
                    const double y = (half - row - (sy + 0.5) / CoverageSteps) / half;
                    inside += x * x + y * y <= 1.0;
                }
            // Skipped pixels keep zero colour and zero coverage; samplePlot relies on that
            // coverage to leave them out of the sphere's scale.
            if (inside == 0) continue;
            double x = (col + 0.5 - half) / half;
            double y = (half - row - 0.5) / half;
            // An edge pixel whose centre lies outside is shaded at the rim.
            const double r2 = x * x + y * y;
            // Capping the squared radius at 0.998 keeps the normal's z at about 0.045 or more, so
            // rim normals still face the eye.
            if (r2 > 0.998) {
                const double s = std::sqrt(0.998 / r2);
                x *= s;
                y *= s;
            }
            const Vec3 n{x, y, std::sqrt(std::max(0.0, 1.0 - x * x - y * y))};
            const std::size_t i = static_cast<std::size_t>(row) * size + col;
            // On a unit sphere about the origin the position equals the normal. The eye direction
            // is the same for every pixel, so there is no perspective.
            curve.sphere[i] = shader.shade(n, n, {0, 0, 1});
            curve.coverage[i] = static_cast<float>(inside) / (CoverageSteps * CoverageSteps);
        }
    }
}

} // namespace

PlotData samplePlot(const Module &module, const PlotRequest &request) {
    NodeSession session(module, request.node, {2800, false, request.warnings});
    for (const CaseEdit &e : request.edits) session.edit(e);
    for (const CaseConnection &c : request.connections) session.connect(c);
    return samplePlot(session, request);
}

// The session must already hold the request's edits and connections, as the overload above
// arranges; here they only feed the title. The session's scene is emptied and rebuilt with one
// light and one object.
PlotData samplePlot(NodeSession &session, const PlotRequest &request) {
    PlotData data;
    data.nodeName = session.node().server().userName;
    if (data.nodeName.empty()) data.nodeName = session.node().server().name;
    data.title = plotTitle(data.nodeName, request.edits, request.connections);
    data.sphereSize = layoutPlot(request.width, request.height, request.lightAngles.size()).sphereSize;

    SceneModel &scene = session.host().scene();
    scene.clear();
    SceneLight light;
    light.name = "Light1";
    const LWItemID lightId = scene.addLight(light);
    SceneObject sampleObject;
    sampleObject.name = "Sample";
    const LWItemID object = scene.addObject(sampleObject);

    NodeInstance &node = session.node();
    session.host().makeCurrent();
    if (const LWError err = node.init(LWINIT_RENDER)) throw HostError(std::string("init failed: ") + err);
    // Init has succeeded by this point, so cleanup has to run before the throw.
    if (const LWError err = node.newTime(0, 0.0)) {
        node.cleanup();
        throw HostError(std::string("newTime failed: ") + err);
    }

    // Both ends are included, so n steps give n + 1 angles; the minimum of 2 gives -90, 0 and 90.
    const int steps = std::max(request.viewSteps, 2);
    for (int i = 0; i <= steps; ++i) data.viewAngles.push_back(-90.0 + 180.0 * i / steps);

    SimpleIllumination illumination(scene);
    const Shader shader{node, illumination, object};
    std::vector<double> lums, channels;
    for (const double angle : request.lightAngles) {
        // The light list holds the item; only its direction changes, between samples.
        scene.light(lightId)->direction = lightDirection(angle);
        LobeCurve curve;
        curve.lightAngle = angle;
        for (const double view : data.viewAngles) {
            const double a = view * DegreesToRadians;
            const Vec3 toEye{std::sin(a), 0.0, std::cos(a)};
            curve.luminance.push_back(luminance(shader.shade({0, 0, 0}, {0, 0, 1}, toEye)));
        }
        shadeSphere(shader, data.sphereSize, curve);
        lums.insert(lums.end(), curve.luminance.begin(), curve.luminance.end());
        // Only covered pixels count, so the empty corners add no zeros to the values behind
        // sphereMax.
        for (std::size_t i = 0; i < curve.sphere.size(); ++i)
            if (curve.coverage[i] > 0) channels.insert(channels.end(), curve.sphere[i].begin(), curve.sphere[i].end());
        // The curve is moved from here, so its values have to be gathered into lums and channels
        // first.
        data.curves.push_back(std::move(curve));
        if (request.progress) request.progress->advance();
    }
    node.cleanup();
    // Both scales are taken over the values of all light angles together, which keeps the curves
    // and spheres comparable with each other.
    data.curveMax = plotScale(lums);
    data.sphereMax = plotScale(channels);
    return data;
}

} // namespace qelhost
