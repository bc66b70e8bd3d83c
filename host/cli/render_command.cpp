// qelhost render SCENE -o OUT and qelhost preview NODE -o OUT.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "session/eval_case.h"
#include "session/session.h"
#include "core/module.h"
#include "platform/platform.h"
#include "render/labels.h"
#include "render/preview.h"
#include "render/render_cli.h"
#include "render/scene_render.h"
#include "scene/raytracer.h"

namespace qelhost::render {
namespace {

bool parseInt(std::string_view text, int &value) {
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// A frame number: "" and the number, or why not (not a whole number, or
// outside the frame range).
std::string parseFrame(std::string_view text, int &frame) {
    long long wide = 0;
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, wide);
    if (text.empty() || r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return "not a whole number";
    // Past a long long it is past the range too; the message names it as written.
    if (const std::string why = checkFrameNumber(r.ec == std::errc() ? wide : MaxFrameNumber + 1LL); !why.empty())
        return r.ec == std::errc() ? why : "frame " + std::string(text) + why.substr(why.find(" is outside"));
    frame = static_cast<int>(wide);
    return "";
}

double peakMemoryMiB() {
    return static_cast<double>(platform::peakMemoryBytes()) / (1024.0 * 1024.0);
}

std::string perSecond(std::uint64_t count, double seconds) {
    std::ostringstream out;
    const double rate = seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
    out << std::fixed << std::setprecision(2);
    if (rate >= 1e6) out << rate / 1e6 << " M/s";
    else out << rate / 1e3 << " k/s";
    return out.str();
}

void printStats(std::ostream &out, const std::string &what, int width, int height, int spp, const RenderStats &s) {
    const std::uint64_t shadow = s.shadowTests + s.rayCasts;
    out << what << ": " << width << "x" << height << ", " << spp << " spp, " << s.threads << " threads, "
        << std::fixed << std::setprecision(3) << s.seconds << " s\n";
    out << "  primary rays    " << std::setw(12) << s.primaryRays << "  " << perSecond(s.primaryRays, s.seconds) << '\n';
    out << "  shadow rays     " << std::setw(12) << shadow << "  " << perSecond(shadow, s.seconds) << "  ("
        << s.shadowTests << " toward lights with shadows, " << s.rayCasts << " cast by nodes)\n";
    out << "  samples shaded  " << std::setw(12) << s.samplesShaded << "  " << perSecond(s.samplesShaded, s.seconds)
        << '\n';
    const double share = s.workSeconds > 0 ? 100.0 * s.shadeSeconds / s.workSeconds : 0.0;
    out << "  shading         " << std::setprecision(1) << share
        << " % of render thread time in node evaluation (with the lights and rays the nodes ask for)\n";
}

void warnNonFinite(std::ostream &err, const char *command, const RenderStats &s) {
    if (s.nonFinite)
        reportWarning(err, command, std::to_string(s.nonFinite) + " shaded samples were not finite (NaN or infinite)");
}

// The units of a render's progress: its tiles.
long tileCount(int width, int height, const RenderSettings &settings) {
    const int tile = std::max(settings.tileSize, 1);
    return static_cast<long>((width + tile - 1) / tile) * ((height + tile - 1) / tile);
}

// Beyond +-64 EV every value is lost to zero or infinity in floats.
std::string exposureFault(double ev) {
    return std::isfinite(ev) && std::fabs(ev) <= 64 ? "" : "--exposure must be an EV from -64 to 64";
}



} // namespace

std::string parseImageSize(const std::string &text, int &width, int &height) {
    const auto x = text.find_first_of("xX");
    int w = 0, h = 0;
    const bool ok = x == std::string::npos ? parseInt(text, w) && (h = w, true)
                                           : parseInt(std::string_view(text).substr(0, x), w) &&
                                                 parseInt(std::string_view(text).substr(x + 1), h);
    if (!ok) return "size '" + text + "' is not WIDTHxHEIGHT (e.g. 800x600)";
    if (w < 1 || h < 1) return "size '" + text + "': width and height must be at least 1";
    if (w > MaxImageSide || h > MaxImageSide)
        return "size '" + text + "': at most " + std::to_string(MaxImageSide) + " pixels per side";
    if (static_cast<long long>(w) * h > MaxImagePixels)
        return "size '" + text + "': at most " + std::to_string(MaxImagePixels / (1024 * 1024)) + " Mpixel in all";
    width = w;
    height = h;
    return "";
}

std::string parseFrameRange(const std::string &text, int &first, int &last) {
    // The separating '-' is the first one after the first character, so that
    // a negative first frame reads as such.
    const auto dash = text.find('-', 1);
    if (dash == std::string::npos) return "frame range '" + text + "' is not FIRST-LAST (e.g. 1-30)";
    int a = 0, b = 0;
    for (const auto &[part, frame] : {std::pair{std::string_view(text).substr(0, dash), &a},
                                      std::pair{std::string_view(text).substr(dash + 1), &b}}) {
        const std::string why = parseFrame(part, *frame);
        if (why == "not a whole number") return "frame range '" + text + "' is not FIRST-LAST (e.g. 1-30)";
        if (!why.empty()) return "frame range '" + text + "': " + why;
    }
    if (a > b) return "frame range '" + text + "' runs backwards (the first frame is after the last)";
    first = a;
    last = b;
    return "";
}

std::string checkFrameNumber(long long frame) {
    if (frame >= -MaxFrameNumber && frame <= MaxFrameNumber) return "";
    return "frame " + std::to_string(frame) + " is outside -" + std::to_string(MaxFrameNumber) + " to " +
           std::to_string(MaxFrameNumber);
}

std::string frameFileName(const std::string &pattern, int frame, std::string &name) {
    std::string out;
    int numbers = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int width = 0;
        const bool zeros = j < pattern.size() && pattern[j] == '0';
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || width > 12)
            return "output name '" + pattern + "': only %d, %0Nd (N up to 12) and %% may follow '%'";
        if (++numbers > 1) return "output name '" + pattern + "' holds more than one frame number";
        // As printf does: %05d of -7 is "-0007", %5d of -7 is "   -7".
        const std::string sign = frame < 0 ? "-" : "";
        std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
        const std::size_t wanted = static_cast<std::size_t>(width);
        if (sign.size() + digits.size() < wanted) {
            const std::size_t pad = wanted - sign.size() - digits.size();
            digits = zeros ? sign + std::string(pad, '0') + digits : std::string(pad, ' ') + sign + digits;
        } else {
            digits = sign + digits;
        }
        out += digits;
        i = j;
    }
    name = out;
    return "";
}

bool hasFrameNumber(const std::string &pattern) {
    std::string a, b;
    return frameFileName(pattern, 0, a).empty() && frameFileName(pattern, 1, b).empty() && a != b;
}

int runRender(const RenderOptions &o, std::ostream &out, std::ostream &err) {
    const char *cmd = "render";
    auto fail = [&](const std::string &what) {
        reportError(err, cmd, what);
        return 2;
    };
    // Everything that can be checked before the scene is read.
    int first = o.frame.value_or(0), last = first;
    if (!o.frames.empty()) {
        if (o.frame) return fail("give --frame or --frames, not both");
        if (const std::string why = parseFrameRange(o.frames, first, last); !why.empty()) return fail(why);
    }
    if (o.samplesPerPixel < 1 || o.samplesPerPixel > MaxSamplesPerPixel)
        return fail("--spp must be 1 to " + std::to_string(MaxSamplesPerPixel) + ", not " +
                    std::to_string(o.samplesPerPixel));
    if (o.threads < 0 || o.threads > 4096) return fail("--threads must be 0 (every core) to 4096");
    if (const std::string why = exposureFault(o.exposure); !why.empty()) return fail(why);
    if (o.mode != "render" && o.mode != "preview") return fail("--mode must be render or preview, not '" + o.mode + "'");
    Vec3 background{0.0, 0.0, 0.0};
    if (!o.background.empty()) {
        const auto v = parseNumbers(o.background, 3, 3);
        if (!v || !std::isfinite((*v)[0]) || !std::isfinite((*v)[1]) || !std::isfinite((*v)[2]))
            return fail("--background expects R,G,B of finite numbers, got '" + o.background + "'");
        background = {(*v)[0], (*v)[1], (*v)[2]};
    }
    std::string name;
    if (const std::string why = frameFileName(o.output, first, name); !why.empty()) return fail(why);
    if (last > first && !hasFrameNumber(o.output))
        return fail("a frame range needs the frame number in the output name, e.g. out%04d.png");
    try {
        checkOutputPath(name, {o.scene});
    } catch (const RenderError &e) {
        return fail(e.what());
    }
    if (o.half && imageFormatFor(name) != ImageFormat::Exr)
        return fail("--half applies to EXR output only (PNG is always 8-bit); leave it out or write .exr");
    int width = 0, height = 0;
    if (!o.size.empty())
        if (const std::string why = parseImageSize(o.size, width, height); !why.empty()) return fail(why);

    auto module = openModule(o.module, cmd, err);
    if (!module) return 2;
    try {
        SceneRenderer renderer(*module, scene::readScene(o.scene));
        if (!o.quiet && !scene::sceneHasLight(renderer.desc())) reportWarning(err, cmd, scene::unlitSceneWarning(o.scene));
        if (o.size.empty()) {
            width = renderer.desc().camera.width;
            height = renderer.desc().camera.height;
            if (static_cast<long long>(width) * height > MaxImagePixels)
                return fail(o.scene + ": the camera's size is above " +
                            std::to_string(MaxImagePixels / (1024 * 1024)) + " Mpixel; give a smaller --size");
        }
        RenderSettings settings;
        settings.samplesPerPixel = o.samplesPerPixel;
        settings.threads = o.threads;
        settings.background = o.background.empty() ? renderer.desc().background : background;
        settings.measure = o.stats;
        renderer.begin(o.mode == "preview" ? LWINIT_PREVIEW : LWINIT_RENDER);
        RenderStats total;
        // One bar over every frame of the range.
        std::optional<ProgressBar> bar;
        const long long frames = static_cast<long long>(last) - first + 1;
        if (o.progress && !o.quiet) bar.emplace(err, "", tileCount(width, height, settings) * static_cast<long>(frames));
        // A wider counter, so that the last frame of the range ends the loop.
        for (long long next = first; next <= last; ++next) {
            const int frame = static_cast<int>(next);
            frameFileName(o.output, frame, name);
            renderer.setFrame(frame);
            settings.frame = frame;
            RenderStats stats;
            if (bar)
                bar->setLabel(frames == 1 ? "frame " + std::to_string(frame)
                                          : "frame " + std::to_string(next - first + 1) + " of " + std::to_string(frames));
            Image image = renderer.render(width, height, settings, &stats, bar ? &*bar : nullptr);
            const scene::CameraDesc &camera = renderer.desc().camera;
            image.notes.cameraPosition = camera.position;
            image.notes.cameraTarget = camera.target;
            image.notes.cameraUp = camera.up;
            image.notes.fieldOfView = camera.fieldOfView;
            image.notes.frame = frame;
            image.notes.samplesPerPixel = o.samplesPerPixel;
            if (o.exposure != 0) applyExposure(image, o.exposure);
            writeLabelledImage(name, image, o.half, renderer.desc().labels,
                               makeCamera(renderer.desc().camera, width, height), renderer.desc().camera.height);
            if (!o.quiet) warnNonFinite(err, cmd, stats);
            if (o.stats) printStats(out, "frame " + std::to_string(frame) + " (" + name + ")", width, height,
                                    o.samplesPerPixel, stats);
            total.add(stats);
        }
        if (bar) bar->finish();
        renderer.end();
        if (o.stats) {
            if (last > first) printStats(out, "all frames", width, height, o.samplesPerPixel, total);
            out << "peak memory     " << std::fixed << std::setprecision(1) << peakMemoryMiB() << " MiB\n";
        }
        return 0;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

int runPreview(const PreviewOptions &o, std::ostream &out, std::ostream &err) {
    auto fail = [&](const std::string &what) {
        reportError(err, "preview", what);
        return 2;
    };
    if (o.size < 1 || o.size > MaxImageSide || static_cast<long long>(o.size) * o.size > MaxImagePixels)
        return fail("--size must be 1 to 8192 (at most " + std::to_string(MaxImagePixels / (1024 * 1024)) +
                    " Mpixel), not " + std::to_string(o.size));
    if (o.samplesPerPixel < 1 || o.samplesPerPixel > MaxSamplesPerPixel)
        return fail("--spp must be 1 to " + std::to_string(MaxSamplesPerPixel));
    if (o.threads < 0 || o.threads > 4096) return fail("--threads must be 0 (every core) to 4096");
    if (const std::string why = exposureFault(o.exposure); !why.empty()) return fail(why);
    PreviewRequest request;
    request.node = o.node;
    request.settings.size = o.size;
    request.settings.samplesPerPixel = o.samplesPerPixel;
    request.settings.threads = o.threads;
    request.settings.measure = o.stats;
    for (const std::string &s : o.edits) {
        const auto e = parseEdit(s);
        if (!e) return fail("--set expects LABEL=VALUE, got '" + s + "'");
        request.edits.push_back(*e);
    }
    for (const std::string &c : o.connects) {
        const auto connection = parseConnection(c);
        if (!connection) return fail("--connect expects INPUT=VALUE or INPUT=X,Y,Z, got '" + c + "'");
        request.connections.push_back(*connection);
    }
    try {
        checkOutputPath(o.output);
    } catch (const RenderError &e) {
        return fail(e.what());
    }
    auto module = openModule(o.module, "preview", err);
    if (!module) return 2;
    try {
        RenderStats stats;
        std::vector<std::string> warnings;
        request.warnings = &warnings;
        // A preview is quick; its bar shows only when it is not.
        std::optional<ProgressBar> bar;
        if (progressWanted(stderr, quietRequested()))
            bar.emplace(err, "preview", tileCount(o.size, o.size, RenderSettings{}), SlowWorkSeconds);
        request.settings.progress = bar ? &*bar : nullptr;
        Image image = renderPreview(*module, request, &stats);
        if (bar) bar->finish();
        image.notes.samplesPerPixel = o.samplesPerPixel;
        if (o.exposure != 0) applyExposure(image, o.exposure);
        for (const std::string &w : warnings) reportWarning(err, "preview", w);
        writeImage(o.output, image);
        warnNonFinite(err, "preview", stats);
        if (o.stats) {
            printStats(out, "preview of " + o.node, o.size, o.size, o.samplesPerPixel, stats);
            out << "peak memory     " << std::fixed << std::setprecision(1) << peakMemoryMiB() << " MiB\n";
        }
        return 0;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

void addRenderCommands(CLI::App &app, int &status) {
    static RenderOptions render;
    static std::string renderFrame;
    auto *r = app.add_subcommand("render", "render a scene file to a PNG or EXR image");
    r->add_option("scene", render.scene, "scene file")->required();
    r->add_option("-o,--output", render.output, "image file, .png (8-bit sRGB) or .exr (linear); %04d takes the frame")
        ->required();
    r->add_option("--frame", renderFrame, "the frame to render (default 0)");
    r->add_option("--frames", render.frames, "a range of frames FIRST-LAST");
    r->add_option("--size", render.size, "image size WIDTHxHEIGHT (default: the scene camera's)");
    r->add_option("--spp", render.samplesPerPixel, "stratified samples per pixel (default 4)");
    r->add_option("--threads", render.threads, "render threads (default: every core)");
    r->add_option("--mode", render.mode, "init mode the nodes receive: render or preview");
    r->add_option("--background", render.background,
                  "colour where no surface is hit, R,G,B (default: the scene's Background, else black)");
    r->add_flag("--half", render.half, "write EXR in half floats instead of floats (refused for PNG)");
    r->add_option("--exposure", render.exposure, "scale the image by 2^EV before it is written (default 0)")
        ->type_name("EV");
    r->add_flag("--stats", render.stats, "print rays and samples per second, shading share and peak memory");
    r->add_option("--module", render.module, "module file (default: next to qelhost)");
    r->callback([&status] {
        if (!renderFrame.empty()) {
            int f = 0;
            if (const std::string why = parseFrame(renderFrame, f); !why.empty()) {
                reportError(std::cerr, "render", "--frame expects a whole number from -" + std::to_string(MaxFrameNumber) +
                                                     " to " + std::to_string(MaxFrameNumber) + ", got '" + renderFrame +
                                                     "' (" + why + ")");
                status = 2;
                return;
            }
            render.frame = f;
        }
        render.quiet = quietRequested();
        render.progress = progressWanted(stderr, render.quiet);
        status = runRender(render, std::cout, std::cerr);
    });

    static PreviewOptions preview;
    auto *p = app.add_subcommand("preview", "render a node on a shader ball, as a node editor's preview");
    p->add_option("node", preview.node, "node user name or server name")->required();
    p->add_option("--set", preview.edits, "a panel edit, LABEL=VALUE")->take_all();
    p->add_option("--connect", preview.connects, "a constant on an input, INPUT=VALUE or INPUT=X,Y,Z")->take_all();
    p->add_option("-o,--output", preview.output, "image file, .png or .exr")->required();
    p->add_option("--size", preview.size, "image side in pixels (default 256)");
    p->add_option("--spp", preview.samplesPerPixel, "stratified samples per pixel (default 4)");
    p->add_option("--threads", preview.threads, "render threads (default: every core)");
    p->add_option("--exposure", preview.exposure, "scale the image by 2^EV before it is written (default 0)")
        ->type_name("EV");
    p->add_flag("--stats", preview.stats, "print rays and samples per second, shading share and peak memory");
    p->add_option("--module", preview.module, "module file (default: next to qelhost)");
    p->callback([&status] { status = runPreview(preview, std::cout, std::cerr); });
}

} // namespace qelhost::render
