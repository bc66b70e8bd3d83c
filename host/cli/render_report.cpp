// The measures and lines render and preview share.
#include "cli/render_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "core/messages.h"
#include "platform/platform.h"

namespace qelhost::render {
namespace {

// The count over the seconds, scaled to a readable unit. A time of zero or less gives a rate of 0
// instead of a division by zero. From 1e6 a second the unit is M/s, below it k/s: 2500000 in 2 s
// gives "1.25 M/s", and 500 in 1 s gives "0.50 k/s".
std::string perSecond(std::uint64_t count, double seconds) {
    std::ostringstream out;
    const double rate = seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
    out << std::fixed << std::setprecision(2);
    if (rate >= 1e6) out << rate / 1e6 << " M/s";
    else out << rate / 1e3 << " k/s";
    return out.str();
}

} // namespace

double peakMemoryMiB() {
    return static_cast<double>(platform::peakMemoryBytes()) / (1024.0 * 1024.0);
}

void printStats(std::ostream &out, const std::string &what, int width, int height, int spp, const RenderStats &s) {
    // Both kinds of shadow ray are summed for the count and the rate; the brackets at the end of
    // that line split them again.
    const std::uint64_t shadow = s.shadowTests + s.rayCasts;
    out << what << ": " << width << "x" << height << ", " << spp << " spp, " << s.threads << " threads, "
        << std::fixed << std::setprecision(3) << s.seconds << " s\n";
    // std::setw holds for just the next value, so it is repeated on each line, while std::fixed
    // from the first line stays in force down to the share.
    out << "  primary rays    " << std::setw(12) << s.primaryRays << "  " << perSecond(s.primaryRays, s.seconds) << '\n';
    out << "  shadow rays     " << std::setw(12) << shadow << "  " << perSecond(shadow, s.seconds) << "  ("
        << s.shadowTests << " toward lights with shadows, " << s.rayCasts << " cast by nodes)\n";
    out << "  samples shaded  " << std::setw(12) << s.samplesShaded << "  " << perSecond(s.samplesShaded, s.seconds)
        << '\n';
    // Measured against workSeconds, not the wall time the rates use. With 3 s of shading in 4 s of
    // work this is 75.0; statsJson gives the same share as the fraction 0.75.
    const double share = s.workSeconds > 0 ? 100.0 * s.shadeSeconds / s.workSeconds : 0.0;
    out << "  shading         " << std::setprecision(1) << share
        << " % of render thread time in node evaluation (with the lights and rays the nodes ask for)\n";
}

void warnNonFinite(std::ostream &err, const char *command, const RenderStats &s) {
    if (s.nonFinite)
        reportWarning(err, command, std::to_string(s.nonFinite) + " shaded samples were not finite (NaN or infinite)");
}

// Rounds up both ways, so a partial tile at the right or bottom edge counts as a whole one: 100x50
// with tiles of 32 is 4 * 2 = 8. A tile size below 1 is taken as 1, which keeps the divisor above
// zero.
long tileCount(int width, int height, const RenderSettings &settings) {
    const int tile = std::max(settings.tileSize, 1);
    return static_cast<long>((width + tile - 1) / tile) * ((height + tile - 1) / tile);
}

// Beyond +-64 EV every value is lost to zero or infinity in floats.
std::string exposureFault(double ev) {
    // Both ends are allowed, so 64 and -64 pass; NaN and the infinities are refused.
    return std::isfinite(ev) && std::fabs(ev) <= 64 ? "" : "--exposure must be an EV from -64 to 64";
}

namespace {

std::string seconds3(double seconds) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(3) << seconds;
    return out.str();
}

} // namespace

std::string frameLogLine(const FrameLog &f) {
    return "frame " + std::to_string(f.frame) + " (" + std::to_string(f.index) + " of " + std::to_string(f.count) +
           "): " + seconds3(f.seconds) + " s, " + std::to_string(f.samples) + " samples, " + f.file;
}

// Just a count of 1 takes the singular, so an empty run reads "0 frames".
std::string doneLogLine(long frames, double seconds, std::uint64_t samples) {
    return "done: " + std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ") + seconds3(seconds) + " s, " +
           std::to_string(samples) + " samples";
}

// An ordered_json keeps its keys in the order written here. "shadow_rays" is the sum of the two
// keys after it, so adding all three would count those rays twice.
nlohmann::ordered_json statsJson(int width, int height, int spp, const RenderStats &s) {
    return {{"width", width},
            {"height", height},
            {"spp", spp},
            {"threads", s.threads},
            {"seconds", s.seconds},
            {"primary_rays", s.primaryRays},
            {"shadow_rays", s.shadowTests + s.rayCasts},
            {"light_shadow_rays", s.shadowTests},
            {"node_rays", s.rayCasts},
            {"samples_shaded", s.samplesShaded},
            {"non_finite_samples", s.nonFinite},
            {"shading_share", s.workSeconds > 0 ? s.shadeSeconds / s.workSeconds : 0.0}};
}

// The size is used just for the stats; with a null `stats` the key is left out rather than written
// as null.
nlohmann::ordered_json frameLogJson(const FrameLog &f, const RenderStats *stats, int width, int height) {
    nlohmann::ordered_json j = {{"event", "frame"},  {"frame", f.frame},     {"index", f.index},
                        {"count", f.count},  {"seconds", f.seconds}, {"samples", f.samples},
                        {"spp", f.samplesPerPixel}, {"file", f.file}};
    if (stats) j["stats"] = statsJson(width, height, f.samplesPerPixel, *stats);
    return j;
}

nlohmann::ordered_json doneLogJson(long frames, double seconds, std::uint64_t samples, const RenderStats *stats,
                                   int width, int height, int spp) {
    nlohmann::ordered_json j = {{"event", "done"}, {"frames", frames}, {"seconds", seconds}, {"samples", samples}};
    if (stats) {
        j["stats"] = statsJson(width, height, spp, *stats);
        // Stands beside "stats", not inside it, since statsJson also serves single frames.
        j["peak_memory_mib"] = peakMemoryMiB();
    }
    return j;
}

nlohmann::ordered_json errorLogJson(const std::string &message) { return {{"event", "error"}, {"message", message}}; }

std::string jsonLine(const nlohmann::ordered_json &j) {
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
    // a reader can split the log at "\n". Without the replace handler, dump would throw on a file
    // name or message that is not valid UTF-8.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace qelhost::render
