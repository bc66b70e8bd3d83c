// The commands of the rendering half of the host: render, preview, plot,
// explore and eval --scene. A build without rendering (the Windows host) offers the same
// commands and answers each with one line saying so.
#pragma once

#include <iosfwd>

#include "cli/commands.h"

namespace CLI {
class App;
}

namespace qelhost {

// The refusal of a build without rendering.
inline constexpr const char *NoRenderingMessage = "this qelhost was built without rendering";

// Adds render, preview, plot and explore to the command line.
void addRenderingCommands(CLI::App &app, int &status);

// eval --scene: the node, or the surface's own network, at a scene point.
int runSceneEval(const EvalOptions &options, std::ostream &out, std::ostream &err);

} // namespace qelhost
