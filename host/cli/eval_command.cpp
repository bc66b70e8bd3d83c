// qelhost eval: one node evaluated for one sample given by flags, or for
// every case of a case file; with --scene, at a point of a scene.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/files.h"
#include "core/module.h"
#include "session/session.h"

namespace qelhost {
namespace {

// What eval reads from its command line, before it becomes EvalOptions.
struct EvalLine {
    EvalOptions eval;
    std::string mode = "render";
    std::string ray = "camera";
    unsigned build = 2800;
    std::vector<std::string> lights, connects;
    const CLI::Option *buildGiven = nullptr, *atGiven = nullptr;
};

// Checks what goes together, completes the options and runs eval; 2 after
// saying what does not fit.
int runEvalLine(EvalLine &line, SceneEval sceneEval) {
    EvalOptions &eval = line.eval;
    const bool inScene = !eval.scene.empty();
    if (inScene) {
        if (!line.atGiven->count() || !eval.casesFile.empty()) {
            reportError(std::cerr, "eval", "--scene needs --at X,Y,Z and no --cases");
            return 2;
        }
        // The scene is rendered as Layout renders it; a modeling host has no scene to render.
        if (eval.single.modeler) {
            reportError(std::cerr, "eval", "--modeler does not go with --scene (a scene renders in Layout)");
            return 2;
        }
    } else if (eval.casesFile.empty() == eval.single.node.empty()) {
        reportError(std::cerr, "eval", "give a NODE or --cases FILE");
        return 2;
    }
    eval.single.preview = line.mode == "preview";
    eval.single.rayFlags = *rayFlagsNamed(line.ray);
    if (line.buildGiven->count()) eval.single.build = line.build;
    for (const std::string &l : line.lights) {
        std::string error;
        const auto light = parseLightSpec(l, error);
        if (!light) {
            reportError(std::cerr, "eval", "--light " + l + ": " + error);
            return 2;
        }
        eval.single.lights.push_back(*light);
    }
    nameLights(eval.single.lights);
    if (!parseConnections(line.connects, eval.single.connections, "eval")) return 2;
    return inScene ? sceneEval(eval, std::cout, std::cerr) : runEval(eval, std::cin, std::cout, std::cerr);
}

} // namespace

std::string colorLine(const Vec3 &c, bool json) {
    if (json) return "{\"color\":[" + formatNumber(c[0]) + "," + formatNumber(c[1]) + "," + formatNumber(c[2]) + "]}";
    return formatNumber(c[0]) + " " + formatNumber(c[1]) + " " + formatNumber(c[2]);
}

std::string errorLine(const std::string &message, bool json) {
    if (json) return "{\"error\":" + nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    return "error: " + message;
}

bool readBoundedLine(std::istream &in, std::string &line, std::size_t most) {
    line.clear();
    std::istream::sentry ok(in, true);
    if (!ok) return false;
    std::streambuf *buf = in.rdbuf();
    bool any = false;
    while (true) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            if (!any) in.setstate(std::ios::failbit);
            return any;
        }
        any = true;
        if (c == '\n') return true;
        if (c == '\0') {
            line += '\0';
            return true;
        }
        // Past the bound the rest of the line is skipped, not kept.
        if (line.size() <= most) line += static_cast<char>(c);
    }
}

int runEval(const EvalOptions &options, std::istream &in, std::ostream &out, std::ostream &err) {
    // Cases are read as they come, so a pipe may feed them.
    std::ifstream file;
    if (!options.casesFile.empty() && options.casesFile != "-")
        if (const std::string why = openStream(options.casesFile, file); !why.empty()) {
            reportError(err, "eval", why);
            return 2;
        }
    auto module = openModule(options.module, "eval", err);
    if (!module) return 2;
    if (options.casesFile.empty()) {
        try {
            std::vector<std::string> warnings;
            const Vec3 color = evaluateCase(*module, options.single, &warnings);
            for (const std::string &w : warnings) reportWarning(err, "eval", w);
            if (options.single.lights.empty())
                reportWarning(err, "eval", "no light given, so only the ambient colour lights the sample "
                                           "(give --light X,Y,Z)");
            out << colorLine(color, options.json) << '\n';
            return 0;
        } catch (const std::exception &e) {
            reportError(err, "eval", e.what());
            return 2;
        }
    }
    std::istream *source = options.casesFile == "-" ? &in : &file;
    const std::string name = options.casesFile == "-" ? "<stdin>" : options.casesFile;
    int status = 0;
    int errors = 0;
    std::string line;
    // A case that fails prints an error line in place of its colour, so the
    // results stay line for line with the cases; the message goes to
    // standard error as well. Past MaxCaseErrors failed cases the next one
    // says so instead and ends the run: false then.
    auto failed = [&](long long number, const std::string &what, std::size_t column = 0) {
        status = 2;
        const bool tooMany = ++errors > MaxCaseErrors;
        const std::string message =
            name + ":" + std::to_string(number) + (column && !tooMany ? ":" + std::to_string(column) : "") + ": " +
            (tooMany ? "too many errors, stopping (this is failed case " + std::to_string(errors) +
                           "; the cases after it are not run)"
                     : what);
        reportError(err, "eval", message);
        out << errorLine(message, options.json) << '\n';
        return !tooMany;
    };
    for (long long number = 1; readBoundedLine(*source, line, MaxCaseLineBytes); ++number) {
        // Not text at all: one word for the whole file.
        if (line.find('\0') != std::string::npos) {
            failed(number, "a NUL byte in the text; this is not a case file");
            break;
        }
        if (line.size() > MaxCaseLineBytes) {
            if (!failed(number, "the line is longer than " + std::to_string(MaxCaseLineBytes) + " bytes")) break;
            continue;
        }
        // The byte-order mark is not JSON, but it still counts in the columns.
        std::size_t skipped = 0;
        if (number == 1 && line.starts_with(ByteOrderMark)) {
            line.erase(0, ByteOrderMark.size());
            skipped = ByteOrderMark.size();
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string error;
        std::size_t column = 0;
        auto c = parseCaseLine(line, error, &column);
        if (c && !c->rayGiven) c->rayFlags = options.single.rayFlags; // --ray holds for the cases that name no ray
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (!c) {
            if (!failed(number, error, column ? column + skipped : 0)) break;
            continue;
        }
        try {
            std::vector<std::string> warnings;
            const Vec3 color = evaluateCase(*module, *c, &warnings);
            for (const std::string &w : warnings) reportWarning(err, "eval", where + w);
            out << colorLine(color, options.json) << '\n';
        } catch (const std::exception &e) {
            if (!failed(number, e.what())) break;
        }
        out.flush();
    }
    if (source->bad()) {
        err << "qelhost eval: cannot read " << name << '\n';
        status = 2;
    }
    return status;
}

void addEvalCommand(CLI::App &app, int &status, SceneEval sceneEval) {
    auto line = std::make_shared<EvalLine>();
    EvalCase &single = line->eval.single;
    auto *cmd = app.add_subcommand("eval", "evaluate one node for one sample, or for every case of a file");
    cmd->add_option("node", single.node, NodeHelp);
    cmd->add_option("--cases", line->eval.casesFile, "a file of JSON cases, one per line ('-' for standard input)");
    addEditOption(*cmd, "--set", single.edits, EditHelp);
    cmd->add_option("--connect", line->connects, ConnectHelp)->take_all();
    addVector(*cmd, "--normal", single.normal, "outward shading normal (default 0,0,1)", Zero::Refused);
    addVector(*cmd, "--view", single.view, "direction toward the eye (default 0,0,1)", Zero::Refused);
    cmd->add_option("--light", line->lights, "a light X,Y,Z[:R,G,B[:NAME]] (direction toward the light)")->take_all();
    addVector(*cmd, "--ambient", single.ambient, "ambient colour R,G,B");
    cmd->add_option("--mode", line->mode, "init mode")->check(oneOf({"preview", "render"}));
    cmd->add_option("--ray", line->ray,
                    "the ray the sample is shaded for, as the access record's ray-type bits say: camera (0x200), "
                    "shadow (0x01), preview (0x02) or exiting (0x20); for every case of --cases that names none")
        ->check(CLI::Validator(
            [](std::string &name) {
                std::string error;
                return rayFlagsNamed(name, &error) ? std::string() : error;
            },
            "RAY"));
    cmd->add_option("--time", single.time, "time in seconds");
    line->buildGiven = cmd->add_option("--build", line->build, "host build number")->check(within(0u, 4095u));
    cmd->add_flag("--modeler", single.modeler, "act as the modeling host");
    cmd->add_option("--module", line->eval.module, ModuleHelp);
    cmd->add_flag("--json", line->eval.json, "print {\"color\":[R,G,B]}");
    cmd->add_option("--scene", line->eval.scene, "evaluate at a point of this scene, with its lights and shadows");
    line->atGiven = addVector(*cmd, "--at", line->eval.at, "the point of --scene (a surface point the camera sees)");
    cmd->callback([line, sceneEval, &status] { status = runEvalLine(*line, sceneEval); });
}

} // namespace qelhost
