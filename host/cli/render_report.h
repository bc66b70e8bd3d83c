// What render and preview say about a finished render: the rays and samples
// per second, the shading share, samples that were not finite; and the
// checks and measures both make of their options.
#pragma once

#include <iosfwd>
#include <string>

#include "render/renderer.h"

namespace qelhost::render {

double peakMemoryMiB();

// "WHAT: WxH, N spp, T threads, S s" and a line each for the rays, the
// samples and the shading share.
void printStats(std::ostream &out, const std::string &what, int width, int height, int spp, const RenderStats &s);

// A warning when shaded samples were not finite (NaN or infinite).
void warnNonFinite(std::ostream &err, const char *command, const RenderStats &s);

// The units of a render's progress: its tiles.
long tileCount(int width, int height, const RenderSettings &settings);

// "" for an --exposure that floats can hold, else why not.
std::string exposureFault(double ev);

} // namespace qelhost::render
