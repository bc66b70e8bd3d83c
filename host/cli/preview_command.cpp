// qelhost preview NODE -o OUT: a node rendered on a shader ball, as a node
// editor's preview.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/render_report.h"
#include "cli/rendering.h"
#include "core/module.h"
#include "session/session.h"
#include "render/preview.h"
#include "render/render_cli.h"

namespace qelhost {
namespace render {

// Checks the numbers, parses the edits and connections, checks the output path and opens the
// module, in that order, so the cheap refusals come before any loading or rendering. The image is
// then rendered, scaled and written. Every way out gives a status, 0 or 2, and each refusal made
// here goes through fail, which prints it under the command's name.
int runPreview(const PreviewOptions &o, std::ostream &out, std::ostream &err) {
    auto fail = [&](const std::string &what) {
        reportError(err, "preview", what);
        return 2;
    };
    // The side is tested before the area, and the product is taken in long long, so a large side
    // cannot overflow int on its way to being refused. A side of 50000 would give 2,500,000,000
    // pixels, more than a 32-bit int holds.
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
    // checkOutputPath reports by throwing, unlike the checks above, so its error is turned into
    // the same message and status here, before the module is opened.
    try {
        checkOutputPath(o.output, {moduleFile(o.module)});
    } catch (const RenderError &e) {
        return fail(e.what());
    }
    // openModule is given err and says itself what went wrong, so this returns the status
    // directly; going through fail would print a second message.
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
        // The renderer gets a plain pointer into the optional, so bar has to stay in place until
        // renderPreview returns. Null means that no progress is shown.
        request.settings.progress = bar ? &*bar : nullptr;
        Image image = renderPreview(*module, request, &stats);
        if (bar) bar->finish();
        image.notes.samplesPerPixel = o.samplesPerPixel;
        // An exposure of 0 scales by 2^0 = 1, so the pass over the pixels is skipped. An exposure
        // of 2 would multiply them by 4.
        if (o.exposure != 0) applyExposure(image, o.exposure);
        for (const std::string &w : warnings) reportWarning(err, "preview", w);
        writeImage(o.output, image);
        // stats is handed to the renderer with or without --stats, because this warning needs it
        // too; the option decides on measuring and printing.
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

} // namespace render

void addPreviewCommand(CLI::App &app, int &status) {
    // The options live on the heap and are shared with the lambdas below, since CLI11 writes to
    // them and runs the callback after this function has returned.
    auto options = std::make_shared<render::PreviewOptions>();
    auto *cmd = app.add_subcommand("preview", "render a node on a shader ball, as a node editor's preview");
    cmd->add_option("node", options->node, NodeHelp)->required();
    // The edits are read when the preview runs, in preview's own words.
    cmd->add_option("--set", options->edits, "a panel edit, LABEL=VALUE")->take_all();
    cmd->add_option("--connect", options->connects, ConnectHelp)->take_all();
    cmd->add_option("-o,--output", options->output, "image file, .png or .exr")->required();
    // The size every image command takes; a preview is square, as the node
    // editor's is, so WIDTHxHEIGHT must name a square.
    cmd->add_option_function<std::string>(
           "--size",
           [options](const std::string &text) {
               // Both sides are parsed into locals and compared before size is touched. "640x480"
               // parses but is no square, so the message suggests the larger side, 640. Throwing
               // ValidationError ends the parse, so the command's callback does not run with a
               // size that was refused.
               int width = 0, height = 0;
               std::string why = parseImageSize(text, render::MaxImageSide, render::MaxImagePixels, width, height);
               if (why.empty() && width != height)
                   why = "size '" + text + "': a preview is square; give N or NxN (e.g. " +
                         std::to_string(std::max(width, height)) + ")";
               if (!why.empty()) throw CLI::ValidationError("--size", why);
               options->size = width;
           },
           std::string("image size in pixels, ") + SizeForms + " (a preview is square; default 256)")
        ->type_name("SIZE")
        ->check(valueGiven("N or NxN"));
    cmd->add_option("--spp", options->samplesPerPixel, "stratified samples per pixel (default 4)");
    cmd->add_option("--threads", options->threads, "render threads (default: every core)");
    cmd->add_option("--exposure", options->exposure, "scale the image by 2^EV before it is written (default 0)")
        ->type_name("EV")
        ->check(valueGiven("a number"));
    cmd->add_flag("--stats", options->stats, "print rays and samples per second, shading share and peak memory");
    cmd->add_option("--module", options->module, ModuleHelp);
    // CLI11 runs this during the parse, once the options have been read. The result leaves through
    // status, as a callback returns nothing.
    cmd->callback([options, &status] { status = render::runPreview(*options, std::cout, std::cerr); });
}

} // namespace qelhost
