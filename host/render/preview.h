// The node editor's preview: a shader ball of one node — a sphere over a
// checkered floor lit by a key, a fill and a rim light ("Key", "Fill",
// "Rim") — rendered in preview mode. The floor is the host's grey; how the
// ball shows the node depends on what the node answers (see PreviewKind).
#pragma once

#include <string>
#include <vector>

#include "session/eval_case.h"
#include "session/session.h"
#include "core/module.h"
#include "render/renderer.h"
#include "scene/geometry.h"
#include "scene/scene_file.h"

namespace qelhost::render {

enum class PreviewKind {
    Diffuse,  // the node's output as it is
    Specular, // the output added over a dim neutral base, so the highlight shows
    Shadow,   // the output multiplies a grey base
};

// How a node of the server is previewed: by its node-editor group, the
// Shadow node by name; anything else is shown as it is.
PreviewKind previewKindFor(const ServerInfo &server);

// The shader ball's lights as the node editor sets them: "Key", a distant
// light from the upper left in front that casts the ball's shadow; "Fill", a
// soft cool point light from the right; "Rim", a spot from behind and above.
// Their intensities keep every node's default preview below white but for
// a few pixels in the core of a highlight.
std::vector<scene::LightDesc> previewLights();

// A preview light turned to shine along `direction` (toward the ball): a
// point or spot light keeps its distance from the ball's centre and moves
// round it. The direction is made unit length; false when it has none.
bool aimPreviewLight(scene::LightDesc &light, const Vec3 &direction);

// The shader ball's scene for a square image of `size` pixels under the
// lights: the sphere "Ball" and the plane "Floor", without surfaces.
scene::SceneDesc shaderBallScene(int size, const std::vector<scene::LightDesc> &lights = previewLights());

// How a preview is rendered, whatever the node.
struct PreviewSettings {
    int size = 256;
    int samplesPerPixel = 4;
    int threads = 0;
    bool measure = false; // time the shading for the statistics
    std::vector<scene::LightDesc> lights = previewLights();
    ProgressBar *progress = nullptr; // advanced by finished tiles
};

// A preview of a node made afresh: the node, its edits and connections, and
// how to render it.
struct PreviewRequest {
    std::string node; // user name or server name
    std::vector<CaseEdit> edits;
    std::vector<CaseConnection> connections;
    std::vector<std::string> *warnings = nullptr; // edits held to a limit are told here
    PreviewSettings settings;
};

// What the shader ball shows besides the node: the background, the floor's
// checker of two greys, and the host's grey base under the ball's node
// where the kind asks for one (albedo 0 for none).
inline constexpr Vec3 PreviewBackground{0.16, 0.16, 0.17};
GreyShader previewFloor(const SceneModel &model);
double previewBaseAlbedo(PreviewKind kind);

// The ball's colour at a sample from the node's output and the base there
// (the grey of previewBaseAlbedo under the lights).
inline Vec3 previewBallColor(PreviewKind kind, const Vec3 &base, const Vec3 &out) {
    switch (kind) {
    case PreviewKind::Diffuse:
        break;
    case PreviewKind::Specular:
        return scene::add(base, out);
    case PreviewKind::Shadow:
        return scene::mul(base, out);
    }
    return out;
}

// One preview pass of a node: the node's host made current, init in preview
// mode and newTime at time 0 when made, cleanup when it ends. Throws
// RenderError when init or newTime fails.
class PreviewPass {
public:
    PreviewPass(Host &host, NodeInstance &node);
    ~PreviewPass();
    PreviewPass(const PreviewPass &) = delete;
    PreviewPass &operator=(const PreviewPass &) = delete;

private:
    NodeInstance &node_;
};

// Throws RenderError unless the preview's size is 1 to 8192 pixels.
void checkPreviewSize(int size);

// Renders the preview; throws HostError, SceneError or RenderError saying
// what is wrong (an unknown node, label or input, a refused edit).
Image renderPreview(const Module &module, const PreviewRequest &request, RenderStats *stats = nullptr);

// Renders the preview of a session's node as it is set now: the session's
// scene becomes the shader ball's, and the node goes through init, newTime
// and cleanup as for any preview.
Image renderPreview(NodeSession &session, const PreviewSettings &settings, RenderStats *stats = nullptr);

} // namespace qelhost::render
