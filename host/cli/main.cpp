// qelhost: the reference host on the command line.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli/bench_command.h"
#include "cli/commands.h"
#include "cli/edit_option.h"
#include "cli/rendering.h"
#include "core/files.h"
#include "platform/platform.h"

namespace {

using namespace qelhost;

enum class Zero { Allowed, Refused };

// A vector flag "X,Y,Z"; a direction refuses 0,0,0, which points nowhere.
CLI::Option *addVector(CLI::App &app, const std::string &name, Vec3 &target, const std::string &help,
                       Zero zero = Zero::Allowed) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, name, zero](const std::string &text) {
                const auto v = parseNumbers(text, 3, 3);
                if (!v) throw CLI::ValidationError(name, "expected X,Y,Z, got '" + text + "'");
                target = {(*v)[0], (*v)[1], (*v)[2]};
                if (zero == Zero::Refused && target == Vec3{0, 0, 0})
                    throw CLI::ValidationError(name, "a direction cannot be 0,0,0");
            },
            help)
        ->type_name("X,Y,Z");
}

// CLI11's own words for a bad command line, said as the other messages are:
// what is wrong with which option, and where to look.
std::string plainParseError(const CLI::ParseError &e, const std::string &command) {
    const std::string what = e.what();
    const std::string help = " (qelhost " + command + (command.empty() ? "" : " ") + "--help lists the options)";
    auto after = [&](const std::string &marker) {
        const auto at = what.find(marker);
        return at == std::string::npos ? std::string() : what.substr(at + marker.size());
    };
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        std::istringstream words(after(" expected: "));
        std::string word, out;
        while (words >> word)
            out += (out.empty() ? "" : "; ") + std::string(word[0] == '-' ? "unknown option '" : "unexpected argument '") +
                   word + "'";
        return (out.empty() ? what : out) + help;
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e)) {
        const auto is = what.find(" is required");
        if (is != std::string::npos) {
            const std::string name = what.substr(0, is);
            return (name[0] == '-' ? "give " + name : "give the " + name) + help;
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e)) {
        const auto colon = what.find(':');
        if (colon != std::string::npos && what.find("required") != std::string::npos)
            return what.substr(0, colon) + " needs a value" + help;
    }
    if (dynamic_cast<const CLI::ConversionError *>(&e)) {
        const std::string rest = after("Could not convert: ");
        const auto eq = rest.find(" = ");
        if (eq != std::string::npos)
            return rest.substr(0, eq) + ": '" + rest.substr(eq + 3) + "' is not a number of the kind it takes" + help;
    }
    if (dynamic_cast<const CLI::ValidationError *>(&e)) {
        // "--mode: sideways not in {preview,render}", "--build: Value 9 not in range 0 to 4095"
        const auto colon = what.find(": ");
        const auto notIn = what.find(" not in {");
        if (colon != std::string::npos && notIn != std::string::npos) {
            std::string choices = what.substr(notIn + 9);
            if (!choices.empty() && choices.back() == '}') choices.pop_back();
            for (char &c : choices)
                if (c == ',') c = '/';
            return what.substr(0, colon) + ": '" + what.substr(colon + 2, notIn - colon - 2) + "' is not one of " + choices;
        }
        const auto range = what.find(" not in range ");
        if (colon != std::string::npos && range != std::string::npos) {
            std::string value = what.substr(colon + 2, range - colon - 2);
            if (value.rfind("Value ", 0) == 0) value = value.substr(6);
            return what.substr(0, colon) + ": " + value + " is not from " + what.substr(range + 14);
        }
    }
    return what;
}

// The --connect items of a command; false (with the message) for a bad one.
bool parseConnections(const std::vector<std::string> &items, std::vector<CaseConnection> &out,
                      const std::string &command) {
    for (const std::string &c : items) {
        const auto connection = parseConnection(c);
        if (!connection) {
            reportError(std::cerr, command, "--connect expects INPUT=VALUE or INPUT=X,Y,Z, got '" + c + "'");
            return false;
        }
        out.push_back(*connection);
    }
    return true;
}

void addEdits(CLI::App &app, std::vector<CaseEdit> &edits) { addEditOption(app, "--set", edits, EditHelp); }

int runCommandLine(int argc, char **argv) {
    CLI::App app{"qelhost: loads shading-node modules, checks them, evaluates and renders their nodes"};
    // Paths start with '/' on Linux and may under wine: never options.
    app.allow_windows_style_options(false);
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
    validateCmd->add_option("--report", validate.report,
                            "also write every check's result to FILE.json, or FILE.xml as JUnit XML for CI")
        ->type_name("FILE");
    // How the validator's parent runs one check in a child process where it
    // cannot fork; not for users.
    validateCmd->add_option("--run-one", validate.runOne)->group("");
    validateCmd->callback([&] { status = runValidate(validate, std::cout, std::cerr); });

    EvalOptions eval;
    std::string mode = "render";
    std::vector<std::string> lights, connects;
    unsigned build = 2800;
    auto *evalCmd = app.add_subcommand("eval", "evaluate one node for one sample, or for every case of a file");
    evalCmd->add_option("node", eval.single.node, "node user name or server name");
    evalCmd->add_option("--cases", eval.casesFile, "a file of JSON cases, one per line ('-' for standard input)");
    addEdits(*evalCmd, eval.single.edits);
    evalCmd->add_option("--connect", connects, "a constant on an input, INPUT=VALUE or INPUT=X,Y,Z")->take_all();
    addVector(*evalCmd, "--normal", eval.single.normal, "outward shading normal (default 0,0,1)", Zero::Refused);
    addVector(*evalCmd, "--view", eval.single.view, "direction toward the eye (default 0,0,1)", Zero::Refused);
    evalCmd->add_option("--light", lights, "a light X,Y,Z[:R,G,B[:NAME]] (direction toward the light)")->take_all();
    addVector(*evalCmd, "--ambient", eval.single.ambient, "ambient colour R,G,B");
    evalCmd->add_option("--mode", mode, "init mode")->check(CLI::IsMember({"preview", "render"}));
    std::string ray = "camera";
    evalCmd
        ->add_option("--ray", ray,
                     "the ray the sample is shaded for, as the access record's ray-type bits say: camera (0x200), "
                     "shadow (0x01), preview (0x02) or exiting (0x20); for every case of --cases that names none")
        ->check(CLI::Validator(
            [](std::string &name) {
                std::string error;
                return rayFlagsNamed(name, &error) ? std::string() : error;
            },
            "RAY"));
    evalCmd->add_option("--time", eval.single.time, "time in seconds");
    evalCmd->add_option("--build", build, "host build number")->check(CLI::Range(0u, 4095u));
    evalCmd->add_flag("--modeler", eval.single.modeler, "act as the modeling host");
    evalCmd->add_option("--module", eval.module, "module file (default: next to qelhost)");
    evalCmd->add_flag("--json", eval.json, "print {\"color\":[R,G,B]}");
    evalCmd->add_option("--scene", eval.scene, "evaluate at a point of this scene, with its lights and shadows");
    auto *atOption = addVector(*evalCmd, "--at", eval.at, "the point of --scene (a surface point the camera sees)");
    evalCmd->callback([&] {
        const bool inScene = !eval.scene.empty();
        if (inScene) {
            if (!atOption->count() || !eval.casesFile.empty()) {
                reportError(std::cerr, "eval", "--scene needs --at X,Y,Z and no --cases");
                status = 2;
                return;
            }
            // The scene is rendered as Layout renders it; a modeling host has no scene to render.
            if (eval.single.modeler) {
                reportError(std::cerr, "eval", "--modeler does not go with --scene (a scene renders in Layout)");
                status = 2;
                return;
            }
        } else if (eval.casesFile.empty() == eval.single.node.empty()) {
            reportError(std::cerr, "eval", "give a NODE or --cases FILE");
            status = 2;
            return;
        }
        eval.single.preview = mode == "preview";
        eval.single.rayFlags = *rayFlagsNamed(ray);
        if (evalCmd->count("--build")) eval.single.build = build;
        for (const std::string &l : lights) {
            std::string error;
            const auto light = parseLightSpec(l, error);
            if (!light) {
                reportError(std::cerr, "eval", "--light " + l + ": " + error);
                status = 2;
                return;
            }
            eval.single.lights.push_back(*light);
        }
        nameLights(eval.single.lights);
        if (!parseConnections(connects, eval.single.connections, "eval")) {
            status = 2;
            return;
        }
        status = inScene ? runSceneEval(eval, std::cout, std::cerr) : runEval(eval, std::cin, std::cout, std::cerr);
    });

    PanelOptions panel;
    auto *panelCmd = app.add_subcommand("panel", "show a node's panel as the host would");
    panelCmd->add_option("node", panel.node, "node user name or server name")->required();
    addEdits(*panelCmd, panel.edits);
    panelCmd->add_option("--build", panel.build, "host build number")->check(CLI::Range(0u, 4095u));
    panelCmd->add_flag("--modeler", panel.modeler, "act as the modeling host");
    panelCmd->add_option("--module", panel.module, "module file (default: next to qelhost)");
    panelCmd->callback([&] { status = runPanel(panel, std::cout, std::cerr); });

    BenchOptions bench;
    std::vector<std::string> benchConnects;
    auto *benchCmd = app.add_subcommand("bench", "time one node per sample and per light on the host's sample path");
    benchCmd->add_option("node", bench.node, "node user name or server name")->required();
    addEdits(*benchCmd, bench.edits);
    benchCmd->add_option("--connect", benchConnects, "a constant on an input, INPUT=VALUE or INPUT=X,Y,Z")->take_all();
    benchCmd->add_option("--lights", bench.lights, "distant lights over the hemisphere the normal faces (default 8)");
    benchCmd->add_option("--samples", bench.samples, "samples per timed run (default 200000)");
    benchCmd->add_option("--isa", bench.isa, "the module's build to time: plain, sse41, avx2 or auto (default)");
    benchCmd->add_flag("--json", bench.json, "print one JSON object");
    benchCmd->add_option("--module", bench.module, "module file (default: next to qelhost)");
    benchCmd->callback([&] {
        status = parseConnections(benchConnects, bench.connections, "bench") ? runBench(bench, std::cout, std::cerr) : 2;
    });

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

    addRenderingCommands(app, status);

    const auto subcommands = app.get_subcommands([](CLI::App *) { return true; });
    for (CLI::App *sub : subcommands)
        if (!sub->get_option_no_throw("--quiet"))
            sub->add_flag_callback("--quiet,-q", [] { setQuiet(true); }, "no warnings and no progress bars");
    bool known = false;
    std::string names;
    for (const CLI::App *sub : subcommands) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
        known = known || (argc > 1 && sub->get_name() == argv[1]);
    }
    if (argc > 1 && argv[1][0] != '-' && !known) {
        std::vector<std::string> commandNames;
        for (const CLI::App *sub : subcommands) commandNames.push_back(sub->get_name());
        std::cerr << "qelhost: unknown command '" << argv[1] << "'" << didYouMean(argv[1], commandNames)
                  << " (commands: " << names << ")\n";
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help is CLI11's to print; every other fault is said in our words.
        if (e.get_exit_code() == 0) return app.exit(e);
        const std::string command = known ? argv[1] : "";
        std::cerr << "qelhost" << (command.empty() ? "" : " " + command) << ": " << plainParseError(e, command) << '\n';
        return 2;
    }
    if (version) return runVersion("", std::cout);
    if (app.get_subcommands().empty()) {
        std::cerr << "qelhost: give a command (" << names << "); qelhost --help lists them\n";
        return 2;
    }
    return status;
}

// What a command wrote to standard output must have arrived: a full disk or
// a closed pipe turns a success into exit code 2.
int finishStandardOutput(int status) {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return status;
    std::cerr << "qelhost: cannot write to standard output" << (errno ? std::string(" (") + std::strerror(errno) + ")" : "")
              << '\n';
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    platform::prepareProcess();
    return finishStandardOutput(runCommandLine(argc, argv));
}
