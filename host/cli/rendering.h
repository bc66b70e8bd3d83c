// The commands of the rendering half of the host: render, preview, sweep,
// plot, diff, explore and eval --scene. A build without rendering (the Windows host) offers the same
// commands and answers each with one line saying so.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/commands.h"

namespace CLI {
class App;
}

namespace qelhost {

// The refusal of a build without rendering.
inline constexpr const char *NoRenderingMessage = "this qelhost was built without rendering";

// Adds render, preview, sweep, plot, explore and diff to the command line, or in a
// build without rendering their refusals (cli/no_rendering.cpp).
void addRenderingCommands(CLI::App &app, int &status);

// The commands of the rendering half, each in its own file; addPlotCommand
// is in plot/plot.h, addExploreCommand in explore/command.h.
void addRenderCommand(CLI::App &app, int &status);
void addPreviewCommand(CLI::App &app, int &status);

struct DiffOptions {
    std::string first, second;
    std::string output;   // the false-colour difference picture, when given
    double threshold = 0; // per channel, in the files' values
    double allowed = 0;   // share of pixels that may be over the threshold
};
// qelhost diff: 0 when the images agree within the threshold, 1 when they
// differ beyond it (or in size), 2 for bad input.
int runDiff(const DiffOptions &options, std::ostream &out, std::ostream &err);
void addDiffCommand(CLI::App &app, int &status);

// eval --scene: the node, or the surface's own network, at a scene point.
int runSceneEval(const EvalOptions &options, std::ostream &out, std::ostream &err);

} // namespace qelhost
