// The node editor's preview: a shader ball of one node — a sphere over a
// checkered floor lit by a key, a fill and a rim light ("Key", "Fill",
// "Rim") — rendered in preview mode. The floor is the host's grey; how the
// ball shows the node depends on what the node answers (see PreviewKind).
#pragma once

#include <string>
#include <vector>

#include "cli/eval_case.h"
#include "module.h"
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

// The shader ball's scene for a square image of `size` pixels: the sphere
// "Ball" and the plane "Floor", without surfaces.
scene::SceneDesc shaderBallScene(int size);

struct PreviewRequest {
    std::string node; // user name or server name
    std::vector<CaseEdit> edits;
    std::vector<CaseConnection> connections;
    int size = 256;
    int samplesPerPixel = 4;
    int threads = 0;
    bool measure = false; // time the shading for the statistics
    std::vector<std::string> *warnings = nullptr; // edits held to a limit are told here
    ProgressBar *progress = nullptr;               // advanced by finished tiles
};

// Renders the preview; throws HostError, SceneError or RenderError saying
// what is wrong (an unknown node, label or input, a refused edit).
Image renderPreview(const Module &module, const PreviewRequest &request, RenderStats *stats = nullptr);

} // namespace qelhost::render
