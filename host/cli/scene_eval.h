// Evaluating a node, or a surface's own network, at a point of a scene.
#pragma once

#include <string>
#include <vector>

#include "session/eval_case.h"
#include "core/module.h"

namespace qelhost {

struct SceneEvalRequest {
    std::string sceneFile;
    Vec3 at{0, 0, 0}; // a point on a surface that the camera sees
    // The node to evaluate with its edits and connections; an empty node
    // name shades the surface's own network at the point.
    EvalCase node;
    std::vector<std::string> *warnings = nullptr; // a scene without light, edits held to a limit
};

// Finds the surface point along the camera ray toward `at`, shades it with
// the scene's lights, shadows and ray casts, and answers the colour. Throws
// HostError or SceneError saying what is wrong.
Vec3 evaluateInScene(const Module &module, const SceneEvalRequest &request);

} // namespace qelhost
