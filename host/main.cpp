// qelhost: the reference host on the command line.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/commands.h"
#include "cli/rendering.h"
#include "platform/platform.h"

namespace {

using namespace qelhost;

// A vector flag "X,Y,Z".
CLI::Option *addVector(CLI::App &app, const std::string &name, Vec3 &target, const std::string &help) {
    // The callback runs during parsing and writes through the captured reference, so the target
    // must outlive the parse. The name is copied for the same reason. The returned option lets a
    // caller ask later whether the flag was given.
    return app
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string &text) {
                // The target changes only once the text is accepted, so a refused flag leaves its
                // default in place.
                const auto v = parseNumbers(text, 3, 3);
                if (!v) throw CLI::ValidationError(name, "expected X,Y,Z, got '" + text + "'");
                target = {(*v)[0], (*v)[1], (*v)[2]};
            },
            help)
        ->type_name("X,Y,Z");
}

// Edits are appended in command-line order and repeats are kept: "--set A=1 --set A=2" gives two
// entries, with A=2 last.
void addEdits(CLI::App &app, std::vector<CaseEdit> &edits) {
    app.add_option_function<std::vector<std::string>>(
           "--set",
           [&edits](const std::vector<std::string> &items) {
               for (const std::string &item : items) {
                   const auto e = parseEdit(item);
                   if (!e) throw CLI::ValidationError("--set", "expected LABEL=VALUE, got '" + item + "'");
                   edits.push_back(*e);
               }
           },
           "a panel edit, LABEL=VALUE (LABEL#N for the N-th control of a label, or an id such as 0x8015)")
        ->type_name("LABEL=VALUE")
        ->take_all();
}

// Declares every command and its options, then lets the parse run the chosen command through its
// callback, which leaves the exit code in status. The option records are locals captured by
// reference, so they must stay in this function, alive until the parse has finished.
int runCommandLine(int argc, char **argv) {
    CLI::App app{"qelhost: loads shading-node modules, checks them, evaluates and renders their nodes"};
    // Paths start with '/' on Linux and may under wine: never options.
    app.allow_windows_style_options(false);
    // No command at all is accepted here so that --version can stand alone; the case with neither
    // is refused after the parse.
    app.require_subcommand(0, 1);
    int status = 0;
    bool version = false;
    std::string versionModule;
    app.add_flag("--version", version, "print the host's version and the module it finds");

    ListOptions list;
    auto *listCmd = app.add_subcommand("list", "list the servers of a module");
    listCmd->add_option("module", list.module, "module file (default: the one qelhost finds)");
    listCmd->callback([&] { status = runList(list, std::cout, std::cerr); });

    ValidateOptions validate;
    auto *validateCmd = app.add_subcommand("validate", "check a module the way a plug-in validator would");
    validateCmd->add_option("module", validate.module, "module file (default: the one qelhost finds)");
    validateCmd->add_option("--filter", validate.filter, "run only the checks whose names contain this");
    validateCmd->add_flag("--verbose,-v", validate.verbose, "describe every check");
    // How the validator's parent runs one check in a child process where it
    // cannot fork; not for users.
    validateCmd->add_option("--run-one", validate.runOne)->group("");
    validateCmd->callback([&] { status = runValidate(validate, std::cout, std::cerr); });

    EvalOptions eval;
    // Mode, lights, connections and build are first held as plain text or numbers, because the
    // eval callback must convert or test them before they go into the options.
    std::string mode = "render";
    std::vector<std::string> lights, connects;
    unsigned build = 2800;
    auto *evalCmd = app.add_subcommand("eval", "evaluate one node for one sample, or for every case of a file");
    evalCmd->add_option("node", eval.single.node, "node user name or server name");
    evalCmd->add_option("--cases", eval.casesFile, "a file of JSON cases, one per line ('-' for standard input)");
    addEdits(*evalCmd, eval.single.edits);
    evalCmd->add_option("--connect", connects, "a constant on an input, INPUT=VALUE or INPUT=X,Y,Z")->take_all();
    addVector(*evalCmd, "--normal", eval.single.normal, "outward shading normal (default 0,0,1)");
    addVector(*evalCmd, "--view", eval.single.view, "direction toward the eye (default 0,0,1)");
    evalCmd->add_option("--light", lights, "a light X,Y,Z[:R,G,B[:NAME]] (direction toward the light)")->take_all();
    addVector(*evalCmd, "--ambient", eval.single.ambient, "ambient colour R,G,B");
    evalCmd->add_option("--mode", mode, "init mode")->check(CLI::IsMember({"preview", "render"}));
    evalCmd->add_option("--time", eval.single.time, "time in seconds");
    evalCmd->add_option("--build", build, "host build number")->check(CLI::Range(0u, 4095u));
    evalCmd->add_flag("--modeler", eval.single.modeler, "act as the modeling host");
    evalCmd->add_option("--module", eval.module, "module file (default: next to qelhost)");
    evalCmd->add_flag("--json", eval.json, "print {\"color\":[R,G,B]}");
    evalCmd->add_option("--scene", eval.scene, "evaluate at a point of this scene, with its lights and shadows");
    auto *atOption = addVector(*evalCmd, "--at", eval.at, "the point of --scene (a surface point the camera sees)");
    // Checks which inputs go together, converts the collected texts, then evaluates. Each failure
    // sets status to 2 and returns before anything is evaluated.
    evalCmd->callback([&] {
        const bool inScene = !eval.scene.empty();
        if (inScene) {
            // Whether --at was given is asked of the option, not of the value, since 0,0,0 is a
            // legitimate point.
            if (!atOption->count() || !eval.casesFile.empty()) {
                std::cerr << "qelhost eval: --scene needs --at X,Y,Z and no --cases\n";
                status = 2;
                return;
            }
        } else if (eval.casesFile.empty() == eval.single.node.empty()) {
            // Reached when the two empty() answers are equal, that is, when both NODE and --cases
            // are given or neither is. Exactly one of them must be present.
            std::cerr << "qelhost eval: give a NODE or --cases FILE\n";
            status = 2;
            return;
        }
        eval.single.preview = mode == "preview";
        // The build is copied only when the flag was given, so otherwise the options keep their
        // own default and the 2800 above is not passed on.
        if (evalCmd->count("--build")) eval.single.build = build;
        for (const std::string &l : lights) {
            std::string error;
            const auto light = parseLightSpec(l, error);
            if (!light) {
                std::cerr << "qelhost eval: --light " << l << ": " << error << '\n';
                status = 2;
                return;
            }
            eval.single.lights.push_back(*light);
        }
        // Runs after the loop because it works on the complete list of lights, and before the
        // evaluation that uses them.
        nameLights(eval.single.lights);
        for (const std::string &c : connects) {
            const auto connection = parseConnection(c);
            if (!connection) {
                std::cerr << "qelhost eval: --connect expects INPUT=VALUE or INPUT=X,Y,Z, got '" << c << "'\n";
                status = 2;
                return;
            }
            eval.single.connections.push_back(*connection);
        }
        // Only the evaluation without a scene receives standard input, which "--cases -" reads.
        status = inScene ? runSceneEval(eval, std::cout, std::cerr) : runEval(eval, std::cin, std::cout, std::cerr);
    });

    PanelOptions panel;
    auto *panelCmd = app.add_subcommand("panel", "show a node's panel as the host would");
    // A missing node is a parse error, so the callback does not run and the exit code is 2.
    panelCmd->add_option("node", panel.node, "node user name or server name")->required();
    addEdits(*panelCmd, panel.edits);
    panelCmd->add_option("--build", panel.build, "host build number")->check(CLI::Range(0u, 4095u));
    panelCmd->add_flag("--modeler", panel.modeler, "act as the modeling host");
    panelCmd->add_option("--module", panel.module, "module file (default: next to qelhost)");
    panelCmd->callback([&] { status = runPanel(panel, std::cout, std::cerr); });

    StateOptions state;
    auto *stateCmd = app.add_subcommand("state", "write a node's saved blocks, or load them back");
    stateCmd->add_option("node", state.node, "node user name or server name")->required();
    addEdits(*stateCmd, state.edits);
    stateCmd->add_option("--format", state.format, "storage form")->check(CLI::IsMember({"text", "binary"}));
    stateCmd->add_option("-o,--output", state.output, "output file (default: standard output)");
    stateCmd->add_option("--load", state.load, "load this saved state into a new node and show its panel");
    stateCmd->add_option("--module", state.module, "module file (default: next to qelhost)");
    stateCmd->callback([&] { status = runState(state, std::cout, std::cerr); });

    ConvertOptions convert;
    auto *convertCmd = app.add_subcommand("convert", "rewrite a scene file in the text or binary form");
    convertCmd->add_option("scene", convert.scene, "scene file")->required();
    convertCmd->add_option("-o,--output", convert.output, "output file")->required();
    convertCmd->add_option("--format", convert.format, "storage form")->check(CLI::IsMember({"text", "binary"}));
    convertCmd->add_option("--module", convert.module, "module file (default: next to qelhost)");
    convertCmd->callback([&] { status = runConvert(convert, std::cout, std::cerr); });

    // These commands report through the same status. They must be added before the names are
    // gathered below, or they would be refused as unknown.
    addRenderingCommands(app, status);

    // The filter that accepts everything makes this list the declared commands; without a filter
    // the call answers only those found by a parse.
    const auto subcommands = app.get_subcommands([](CLI::App *) { return true; });
    bool known = false;
    std::string names;
    for (const CLI::App *sub : subcommands) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
        known = known || (argc > 1 && sub->get_name() == argv[1]);
    }
    // Caught before the parse so that the message can list the commands. Only the first argument
    // is looked at, and one starting with '-' is left to the parser. An empty first argument is
    // refused here too.
    if (argc > 1 && argv[1][0] != '-' && !known) {
        std::cerr << "qelhost: unknown command '" << argv[1] << "' (commands: " << names << ")\n";
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Asking for help also arrives as an exception, with code 0. exit() prints the help or the
        // error, and the library's various error codes are all reduced to 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (version) return runVersion("", std::cout);
    // After the parse, the call without a filter answers the commands actually given, so an empty
    // list means none was.
    if (app.get_subcommands().empty()) {
        std::cerr << "qelhost: give a command (" << names << "); qelhost --help lists them\n";
        return 2;
    }
    return status;
}

// What a command wrote to standard output must have arrived: a full disk or
// a closed pipe turns a success into exit code 2.
int finishStandardOutput(int status) {
    // Cleared so that a reason printed below comes from this flush and not from some earlier call.
    errno = 0;
    std::cout.flush();
    // The stream's state remembers earlier failed writes as well as this flush. The C buffer is
    // then flushed and its error flag read, for output that went through stdio.
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    // A working output passes the command's own code through; a failed one replaces it with 2,
    // even if the command had already answered another error.
    if (!failed) return status;
    std::cerr << "qelhost: cannot write to standard output" << (errno ? std::string(" (") + std::strerror(errno) + ")" : "")
              << '\n';
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    platform::prepareProcess();
    // Checking after runCommandLine has returned covers its early returns too, such as help text
    // or the version.
    return finishStandardOutput(runCommandLine(argc, argv));
}
