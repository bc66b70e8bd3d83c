// qelhost plot: a node's lobes and lit spheres drawn into a PNG file.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/options.h"
#include "session/session.h"
#include "core/files.h"
#include "core/module.h"
#include "plot/plot.h"
#include "render/progress.h"

namespace qelhost {

// The list is read into a local value and handed over at the end, so a refused text leaves angles
// as it was. The range test is a negated "inside", which also refuses NaN, since NaN compares
// false with both bounds. "0,45,90" passes; "0,91" and a list of seven do not.
bool parsePlotAngles(const std::string &text, std::vector<double> &angles) {
    const auto values = parseNumbers(text, 1, 6);
    if (!values || values->empty() || values->size() > 6) return false;
    for (const double a : *values)
        if (!(a >= 0 && a <= 90)) return false;
    angles = *values;
    return true;
}

// Bad option text is refused with status 2 before the module is opened, so a typing mistake costs
// no sampling. After that one node or two are sampled, the plot is drawn into memory, and the file
// is written last: a failure while sampling or drawing returns before the write is reached.
int runPlot(const PlotOptions &options, std::ostream &, std::ostream &err) {
    PlotRequest request;
    request.node = options.node;
    request.edits = options.edits;
    if (!parsePlotSize(options.size, request.width, request.height)) {
        err << "qelhost plot: --size expects WxH with W from " << MinPlotWidth << " to " << MaxPlotSide
            << " and H from " << MinPlotHeight << " to " << MaxPlotSide << ", got '" << options.size << "'\n";
        return 2;
    }
    if (options.angles && !parsePlotAngles(*options.angles, request.lightAngles)) {
        err << "qelhost plot: --angles expects one to six angles from 0 to 90 degrees, A,B,..., got '"
            << *options.angles << "'\n";
        return 2;
    }
    for (const std::string &c : options.connections) {
        const auto connection = parseConnection(c);
        if (!connection) {
            err << "qelhost plot: --connect expects INPUT=VALUE or INPUT=X,Y,Z, got '" << c << "'\n";
            return 2;
        }
        request.connections.push_back(*connection);
    }
    const std::optional<PlotFormat> format = plotFormatFor(options.output);
    if (!format) {
        reportError(err, "plot", options.output + ": unknown plot type (use .png, .svg or .pdf)");
        return 2;
    }
    if (const std::string why = checkOutputFile(options.output, {moduleFile(options.module)}); !why.empty()) {
        reportError(err, "plot", why);
        return 2;
    }

    const auto module = openModule(options.module, "plot", err);
    if (!module) return 2;
    std::string bytes;
    try {
        std::vector<std::string> warnings;
        request.warnings = &warnings;
        // Either option alone asks for the second pass. The bar's total follows from this: with
        // four light angles it is 4 for one node and 8 for two.
        const bool versus = options.versus || !options.versusEdits.empty();
        std::optional<render::ProgressBar> bar;
        if (render::progressWanted(stderr, quietRequested()))
            bar.emplace(err, "plot", static_cast<long>(request.lightAngles.size()) * (versus ? 2 : 1),
                        render::SlowWorkSeconds);
        request.progress = bar ? &*bar : nullptr;
        PlotData data = samplePlot(*module, request);
        if (versus) {
            // The copy takes the warnings and progress pointers along, so both passes fill one
            // list and advance one bar. With --vs-set alone it also keeps the node and its
            // connections and swaps just the edits. With --vs the connections are cleared, as they
            // were given for the first node's inputs.
            PlotRequest other = request;
            if (options.versus) other.node = *options.versus;
            other.edits = options.versusEdits;
            if (options.versus) other.connections.clear();
            overlayPlot(data, samplePlot(*module, other));
        }
        // The bar and the warnings share err, so the bar is finished before the first warning is
        // printed.
        if (bar) bar->finish();
        for (const std::string &w : warnings) reportWarning(err, "plot", w);
        // Set after the overlay and before drawing, so one choice of radius covers both nodes'
        // lobes.
        data.logarithmic = options.logarithmic;
        bytes = drawPlot(data, request.width, request.height, *format);
    } catch (const std::exception &e) {
        reportError(err, "plot", e.what());
        return 2;
    }
    if (const std::string why = writeFileAtomically(options.output, bytes); !why.empty()) {
        err << "qelhost plot: " << why << '\n';
        return 2;
    }
    return 0;
}

void addPlotCommand(CLI::App &app, int &status) {
    // CLI11 keeps references into these options and fills them while parsing, after this function
    // has returned. The callback's copy of the shared pointer keeps them alive until then. status
    // is held by reference and must outlive the parse as well.
    auto options = std::make_shared<PlotOptions>();
    auto *cmd = app.add_subcommand("plot", "draw a node's lobes and lit spheres into a PNG file");
    cmd->add_option("node", options->node, NodeHelp)->required();
    addEditOption(*cmd, "--set", options->edits, EditHelp);
    cmd->add_option("--connect", options->connections, ConnectHelp)->take_all();
    // Stored through a function because versus is an optional: left unset it means no second node,
    // which runPlot tells apart from a name that was given.
    cmd->add_option_function<std::string>(
           "--vs", [options](const std::string &node) { options->versus = node; },
           "a second node whose lobes are drawn dashed over the first's, on one scale")
        ->type_name("NODE");
    addEditOption(*cmd, "--vs-set", options->versusEdits,
                  "an edit of the --vs node; without --vs, the same node again with these edits instead of --set's");
    cmd->add_option("-o,--output", options->output, "the file to write: .png, .svg or .pdf")->required();
    cmd->add_flag("--log", options->logarithmic,
                  "a logarithmic radius over " + std::to_string(LogPlotDecades) + " decades, for narrow peaks");
    cmd->add_option("--size", options->size, "image size in pixels (default 512x384)")->type_name("WxH");
    cmd->add_option_function<std::string>(
           "--angles", [options](const std::string &text) { options->angles = text; },
           "light angles from the normal in degrees (default 0,30,60,80)")
        ->type_name("A,B,...");
    cmd->add_option("--module", options->module, ModuleHelp);
    cmd->callback([options, &status] { status = runPlot(*options, std::cout, std::cerr); });
}

} // namespace qelhost
