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

// Renders the preview; throws HostError, SceneError or RenderError saying
// what is wrong (an unknown node, label or input, a refused edit).
Image renderPreview(const Module &module, const PreviewRequest &request, RenderStats *stats = nullptr);

// Renders the preview of a session's node as it is set now: the session's
// scene becomes the shader ball's, and the node goes through init, newTime
// and cleanup as for any preview.
Image renderPreview(NodeSession &session, const PreviewSettings &settings, RenderStats *stats = nullptr);

} // namespace qelhost::render
