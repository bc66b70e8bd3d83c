// qelhost render SCENE -o OUT: a scene file rendered to an image, or to one
// image per frame of a range.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/render_report.h"
#include "cli/rendering.h"
#include "session/eval_case.h"
#include "session/session.h"
#include "core/module.h"
#include "render/labels.h"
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
    // The scene and the module now; the meshes, once the scene names them,
    // with every frame's name.
    std::vector<std::string> inputs = {o.scene, moduleFile(o.module)};
    try {
        checkOutputPath(name, inputs);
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
        inputs = sceneFiles(renderer.desc(), o.scene);
        inputs.push_back(moduleFile(o.module));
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
            // Before the frame is rendered: a pattern may lead a later frame onto an input.
            checkOutputPath(name, inputs);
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

} // namespace qelhost::render

namespace qelhost {

void addRenderCommand(CLI::App &app, int &status) {
    // What render reads from its command line; --frame is checked as text,
    // so that a frame out of range is said in its own words.
    struct RenderLine {
        render::RenderOptions render;
        std::string frame;
    };
    auto line = std::make_shared<RenderLine>();
    render::RenderOptions &o = line->render;
    auto *cmd = app.add_subcommand("render", "render a scene file to a PNG or EXR image");
    cmd->add_option("scene", o.scene, "scene file")->required();
    cmd->add_option("-o,--output", o.output, "image file, .png (8-bit sRGB) or .exr (linear); %04d takes the frame")
        ->required();
    // Those kept as text say an empty value themselves: "" would read as not given.
    cmd->add_option("--frame", line->frame, "the frame to render (default 0)")->check(valueGiven("a whole number"));
    cmd->add_option("--frames", o.frames, "a range of frames FIRST-LAST")->check(valueGiven("FIRST-LAST"));
    cmd->add_option("--size", o.size, "image size WIDTHxHEIGHT (default: the scene camera's)")
        ->check(valueGiven("WIDTHxHEIGHT"));
    cmd->add_option("--spp", o.samplesPerPixel, "stratified samples per pixel (default 4)");
    cmd->add_option("--threads", o.threads, "render threads (default: every core)");
    cmd->add_option("--mode", o.mode, "init mode the nodes receive: render or preview");
    cmd->add_option("--background", o.background,
                    "colour where no surface is hit, R,G,B (default: the scene's Background, else black)")
        ->check(valueGiven("R,G,B"));
    cmd->add_flag("--half", o.half, "write EXR in half floats instead of floats (refused for PNG)");
    cmd->add_option("--exposure", o.exposure, "scale the image by 2^EV before it is written (default 0)")
        ->type_name("EV")
        ->check(valueGiven("a number"));
    cmd->add_flag("--stats", o.stats, "print rays and samples per second, shading share and peak memory");
    cmd->add_option("--module", o.module, ModuleHelp);
    cmd->callback([line, &status] {
        render::RenderOptions &options = line->render;
        if (!line->frame.empty()) {
            int f = 0;
            if (const std::string why = render::parseFrame(line->frame, f); !why.empty()) {
                reportError(std::cerr, "render", "--frame expects a whole number from -" +
                                                     std::to_string(render::MaxFrameNumber) + " to " +
                                                     std::to_string(render::MaxFrameNumber) + ", got '" + line->frame +
                                                     "' (" + why + ")");
                status = 2;
                return;
            }
            options.frame = f;
        }
        options.quiet = quietRequested();
        options.progress = render::progressWanted(stderr, options.quiet);
        status = render::runRender(options, std::cout, std::cerr);
    });
}

} // namespace qelhost
