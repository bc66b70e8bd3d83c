// qelhost sweep NODE CONTROL FROM TO -o SHEET.png: one control of a node
// stepped from one value to another, a preview on the shader ball at each
// step, side by side on one sheet with the control's name and value under
// each ball. It belongs to the rendering half.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "session/eval_case.h"

namespace CLI {
class App;
}

namespace qelhost {

struct SweepOptions {
    std::string module;
    std::string node;
    std::string control; // a label ("Glossiness"), LABEL#N or an id ("0x8003")
    std::string from, to; // as the panel takes them: "35%" or 0.35 for a percentage
    std::vector<CaseEdit> edits; // set before the sweep, LABEL=VALUE
    std::string output;  // .png
    int steps = 5;
    int size = 128;      // each ball's side in pixels
    int samplesPerPixel = 4;
    int threads = 0;
};

// The number of balls a sheet holds, and the side of one ball in pixels.
inline constexpr int MinSweepSteps = 2, MaxSweepSteps = 16;
inline constexpr int MinSweepSize = 32, MaxSweepSize = 1024;

// The height in pixels of the band under the balls that holds the labels.
int sweepBandHeight(int size);

// The values of the steps, in the control's stored units: `from` at the
// first, `to` at the last, evenly between.
std::vector<double> sweepValues(double from, double to, int steps);

// 0 when the sheet was written; 2 for bad input (nothing is left under the
// output name then).
int runSweep(const SweepOptions &options, std::ostream &out, std::ostream &err);

// Adds the sweep subcommand; its callback sets `status`.
void addSweepCommand(CLI::App &app, int &status);

} // namespace qelhost
