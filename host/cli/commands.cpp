#include "cli/commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "session/session.h"
#include "core/files.h"
#include "scene/network.h"
#include "core/module.h"
#include "platform/platform.h"
#include "storage/storage.h"

namespace qelhost {
namespace {

// The storage form of an output file as the options give it, or nothing
// after saying why not.
std::optional<StorageForm> outputForm(const std::string &output, const std::string &format, const char *command,
                                      std::ostream &err) {
    bool binary = false;
    if (const std::string why = storageFormForOutput(output, format, binary); !why.empty()) {
        reportError(err, command, why);
        return std::nullopt;
    }
    return binary ? StorageForm::Binary : StorageForm::Text;
}

} // namespace

std::string storageFormForOutput(const std::string &output, const std::string &format, bool &binary) {
    if (!format.empty() && format != "text" && format != "binary")
        return "--format must be text or binary, not '" + format + "'";
    const std::string ext = extensionOf(output);
    const char *byExtension = ext == ".bin" ? "binary" : ext == ".txt" ? "text" : nullptr;
    if (byExtension && !format.empty() && format != byExtension)
        return "--format " + format + " contradicts the output's extension '" + ext + "' (which means " + byExtension +
               "); give one of them";
    binary = (format.empty() ? std::string(byExtension ? byExtension : "text") : format) == "binary";
    return "";
}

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
        // Past the bound the rest of the line is skipped, not kept.
        if (line.size() <= most) line += static_cast<char>(c);
    }
}

int runList(const ListOptions &options, std::ostream &out, std::ostream &err) {
    auto module = openModule(options.module, "list", err);
    if (!module) return 2;
    out << std::left << std::setw(15) << "class" << std::setw(10) << "name" << std::setw(14) << "user name"
        << std::setw(24) << "group" << "editor\n";
    for (const ServerInfo &s : module->servers()) {
        out << std::setw(15) << s.className << std::setw(10) << s.name << std::setw(14)
            << (s.userName.empty() ? "-" : s.userName) << std::setw(24) << (s.group.empty() ? "-" : s.group)
            << (s.editorKind.empty() ? "-" : s.editorKind) << '\n';
    }
    out << module->servers().size() << " servers\n";
    return 0;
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
    std::string line;
    // A case that fails prints an error line in place of its colour, so the
    // results stay line for line with the cases; the message goes to
    // standard error as well.
    auto failed = [&](long long number, const std::string &what) {
        const std::string message = name + ":" + std::to_string(number) + ": " + what;
        reportError(err, "eval", message);
        out << errorLine(message, options.json) << '\n';
        status = 2;
    };
    for (long long number = 1; readBoundedLine(*source, line, MaxCaseLineBytes); ++number) {
        if (line.size() > MaxCaseLineBytes) {
            failed(number, "the line is longer than " + std::to_string(MaxCaseLineBytes) + " bytes");
            continue;
        }
        if (number == 1 && line.starts_with(ByteOrderMark)) line.erase(0, ByteOrderMark.size());
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string error;
        auto c = parseCaseLine(line, error);
        if (c && !c->rayGiven) c->rayFlags = options.single.rayFlags; // --ray holds for the cases that name no ray
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (!c) {
            failed(number, error);
            continue;
        }
        try {
            std::vector<std::string> warnings;
            const Vec3 color = evaluateCase(*module, *c, &warnings);
            for (const std::string &w : warnings) reportWarning(err, "eval", where + w);
            out << colorLine(color, options.json) << '\n';
        } catch (const std::exception &e) {
            failed(number, e.what());
        }
        out.flush();
    }
    if (source->bad()) {
        err << "qelhost eval: cannot read " << name << '\n';
        status = 2;
    }
    return status;
}

int runPanel(const PanelOptions &options, std::ostream &out, std::ostream &err) {
    auto module = openModule(options.module, "panel", err);
    if (!module) return 2;
    try {
        std::vector<std::string> warnings;
        NodeSession session(*module, options.node, {options.build, options.modeler, &warnings});
        for (const CaseEdit &e : options.edits) session.edit(e);
        for (const std::string &w : warnings) reportWarning(err, "panel", w);
        const LWXPanelID panel = session.panel();
        if (!panel) {
            err << "qelhost panel: node '" << options.node << "' made no panel\n";
            return 2;
        }
        const PanelView view = viewPanel(panel);
        if (!view.ok) {
            err << "qelhost panel: " << view.error << '\n';
            return 2;
        }
        out << formatPanelView(view);
        return 0;
    } catch (const std::exception &e) {
        err << "qelhost panel: " << e.what() << '\n';
        return 2;
    }
}

int runVersion(const std::string &modulePath, std::ostream &out) {
    out << hostVersion() << '\n';
    const std::string path = modulePath.empty() ? defaultModulePath() : modulePath;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        out << "no module found at " << path << '\n';
        return 0;
    }
    std::string error;
    const auto module = Module::tryOpen(path, error);
    if (!module) {
        out << "module " << path << ": " << error << '\n';
        return 0;
    }
    const ModuleDescriptor &d = module->descriptor();
    out << "module " << path << ": interface version " << d.sysVersion << ", " << module->servers().size()
        << " servers\n";
    return 0;
}

int runState(const StateOptions &options, std::ostream &out, std::ostream &err) {
    std::string data;
    if (!options.load.empty())
        if (const std::string why = readWholeFile(options.load, data); !why.empty()) {
            reportError(err, "state", why);
            return 2;
        }
    std::optional<StorageForm> form = StorageForm::Text;
    if (options.load.empty()) {
        if (!(form = outputForm(options.output, options.format, "state", err))) return 2;
        if (!options.output.empty())
            if (const std::string why = checkOutputFile(options.output); !why.empty()) {
                reportError(err, "state", why);
                return 2;
            }
    }
    auto module = openModule(options.module, "state", err);
    if (!module) return 2;
    try {
        std::vector<std::string> warnings;
        NodeSession session(*module, options.node, {2800, false, &warnings});
        if (!options.load.empty()) {
            LoadSession load(data, detectForm(data), options.load);
            const LWError result = session.node().load(load.state());
            if (load.error()) {
                err << "qelhost state: " << load.error()->message() << '\n';
                return 2;
            }
            if (result) {
                err << "qelhost state: the node refused the state: " << result << '\n';
                return 2;
            }
            const LWXPanelID panel = session.panel();
            if (panel) out << formatPanelView(viewPanel(panel));
            return 0;
        }
        for (const CaseEdit &e : options.edits) session.edit(e);
        for (const std::string &w : warnings) reportWarning(err, "state", w);
        SaveSession save(*form);
        if (const LWError e = session.node().save(save.state())) {
            err << "qelhost state: save failed: " << e << '\n';
            return 2;
        }
        const std::string bytes = save.bytes();
        if (save.error()) {
            err << "qelhost state: " << save.error()->message() << '\n';
            return 2;
        }
        if (options.output.empty()) {
            // The saved blocks go out as they are, never with "\r\n" for "\n".
            platform::setBinaryOutput();
            out << bytes;
        } else if (const std::string why = writeFileAtomically(options.output, bytes); !why.empty()) {
            err << "qelhost state: " << why << '\n';
            return 2;
        }
        return 0;
    } catch (const std::exception &e) {
        err << "qelhost state: " << e.what() << '\n';
        return 2;
    }
}

int runConvert(const ConvertOptions &options, std::ostream &, std::ostream &err) {
    const std::optional<StorageForm> form = outputForm(options.output, options.format, "convert", err);
    if (!form) return 2;
    std::string bytes;
    for (const std::string &why : {readWholeFile(options.scene, bytes), checkOutputFile(options.output, {options.scene})})
        if (!why.empty()) {
            reportError(err, "convert", why);
            return 2;
        }
    auto module = openModule(options.module, "convert", err);
    if (!module) return 2;
    try {
        Host host;
        host.setPanelService(panelService());
        // Mesh paths follow a file into its folder; a stream keeps them as written.
        std::optional<std::filesystem::path> folder;
        if (outputIsFile(options.output)) folder = std::filesystem::path(options.output).parent_path();
        const std::string converted = scene::convertScene(bytes, options.scene, *form, host, *module, folder);
        if (const std::string why = writeFileAtomically(options.output, converted); !why.empty()) {
            err << "qelhost convert: " << why << '\n';
            return 2;
        }
        return 0;
    } catch (const std::exception &e) {
        err << "qelhost convert: " << e.what() << '\n';
        return 2;
    }
}

} // namespace qelhost
