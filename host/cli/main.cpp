// qelhost: the reference host on the command line. Each command declares its
// options in its own file; this one lists the commands and runs the one the
// line names.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/bench_command.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/parse_errors.h"
#include "cli/rendering.h"
#include "cli/standard_output.h"
#include "platform/platform.h"

namespace {

using namespace qelhost;

int runCommandLine(int argc, char **argv) {
    CLI::App app{"qelhost: loads shading-node modules, checks them, evaluates and renders their nodes"};
    // Paths start with '/' on Linux and may under wine: never options.
    app.allow_windows_style_options(false);
    app.require_subcommand(0, 1);
    bool version = false;
    app.add_flag("--version", version, "print the host's version and the module it finds");
    // The commands in the order --help lists them; each callback sets the status.
    int status = 0;
    addListCommand(app, status);
    addValidateCommand(app, status);
    addEvalCommand(app, status, runSceneEval);
    addPanelCommand(app, status);
    addBenchCommand(app, status);
    addStateCommand(app, status);
    addConvertCommand(app, status);
    addRenderingCommands(app, status);
    addHelpCommand(app, status);
    addQuietFlags(app);
    refuseEmptyNumbers(app);

    if (const std::string error = unknownCommandError(app, argc, argv); !error.empty()) {
        std::cerr << error;
        return 2;
    }
    sayParseErrorsInOurWords(app, argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help is CLI11's to print; every other fault is said in our words.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (version) return runVersion("", std::cout);
    if (app.get_subcommands().empty()) {
        std::cerr << noCommandError(app);
        return 2;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    platform::prepareProcess();
    watchStandardOutput();
    return finishStandardOutput(runCommandLine(argc, argv));
}
