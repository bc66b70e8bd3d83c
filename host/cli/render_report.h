// What render and preview say about a finished render: the rays and samples
// per second, the shading share, samples that were not finite; and the
// checks and measures both make of their options.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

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

// A finished frame of a render, as its log tells it.
struct FrameLog {
    int frame = 0;
    long index = 0, count = 1; // its place in the list, from 1, and the list's length
    double seconds = 0;        // the frame's wall time, its file written
    std::uint64_t samples = 0; // camera samples (pixels times samples per pixel)
    int samplesPerPixel = 1;
    std::string file;
};

// "frame 5 (3 of 8): 1.234 s, 76800 samples, out/f_0005.png": the line a
// render prints a frame where no progress bar is drawn, the file last.
std::string frameLogLine(const FrameLog &f);
// "done: 8 frames, 9.876 s, 614400 samples".
std::string doneLogLine(long frames, double seconds, std::uint64_t samples);

// The same as JSON objects (docs/commands.md names their keys): a frame's
// {"event":"frame",...}, the closing {"event":"done",...} and a failure's
// {"event":"error","message":...}; `stats` adds the frame's (or every
// frame's) measures under "stats", as statsJson makes them.
nlohmann::ordered_json frameLogJson(const FrameLog &f, const RenderStats *stats, int width, int height);
nlohmann::ordered_json doneLogJson(long frames, double seconds, std::uint64_t samples, const RenderStats *stats,
                                   int width, int height, int spp);
nlohmann::ordered_json errorLogJson(const std::string &message);
nlohmann::ordered_json statsJson(int width, int height, int spp, const RenderStats &s);
// One JSON line, bytes that are not UTF-8 replaced.
std::string jsonLine(const nlohmann::ordered_json &j);

} // namespace qelhost::render
