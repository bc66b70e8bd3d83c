#include "cli/commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/session.h"
#include "scene/network.h"
#include "module.h"
#include "platform/platform.h"
#include "storage/storage.h"

namespace qelhost {
namespace {

std::unique_ptr<Module> openModule(const std::string &path, std::ostream &err) {
    std::string error;
    auto module = Module::tryOpen(path.empty() ? defaultModulePath() : path, error);
    if (!module) err << "qelhost: " << error << '\n';
    return module;
}

// The storage form a --format flag names, or nothing.
std::optional<StorageForm> storageFormNamed(const std::string &name) {
    if (name == "text") return StorageForm::Text;
    if (name == "binary") return StorageForm::Binary;
    return std::nullopt;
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
        // Past the bound the rest of the line is skipped, not kept.
        if (line.size() <= most) line += static_cast<char>(c);
    }
}

int runList(const ListOptions &options, std::ostream &out, std::ostream &err) {
    auto module = openModule(options.module, err);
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
    auto module = openModule(options.module, err);
    if (!module) return 2;
    if (options.casesFile.empty()) {
        try {
            out << colorLine(evaluateCase(*module, options.single), options.json) << '\n';
            return 0;
        } catch (const std::exception &e) {
            err << "qelhost eval: " << e.what() << '\n';
            return 2;
        }
    }
    std::ifstream file;
    std::istream *source = &in;
    if (options.casesFile != "-") {
        file.open(options.casesFile);
        if (!file) {
            err << "qelhost eval: cannot open case file '" << options.casesFile << "'\n";
            return 2;
        }
        source = &file;
    }
    const std::string name = options.casesFile == "-" ? "<stdin>" : options.casesFile;
    int status = 0;
    std::string line;
    // A case that fails prints an error line in place of its colour, so the
    // results stay line for line with the cases; the message goes to
    // standard error as well.
    auto failed = [&](long long number, const std::string &what) {
        const std::string message = name + ":" + std::to_string(number) + ": " + what;
        err << message << '\n';
        out << errorLine(message, options.json) << '\n';
        status = 2;
    };
    for (long long number = 1; readBoundedLine(*source, line, MaxCaseLineBytes); ++number) {
        if (line.size() > MaxCaseLineBytes) {
            failed(number, "the line is longer than " + std::to_string(MaxCaseLineBytes) + " bytes");
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string error;
        const auto c = parseCaseLine(line, error);
        if (!c) {
            failed(number, error);
            continue;
        }
        try {
            out << colorLine(evaluateCase(*module, *c), options.json) << '\n';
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
    auto module = openModule(options.module, err);
    if (!module) return 2;
    try {
        NodeSession session(*module, options.node, {options.build, options.modeler});
        for (const CaseEdit &e : options.edits) session.edit(e);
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

std::string writeFileAtomically(const std::string &path, const std::string &bytes) {
    if (path == "-") {
        // Standard output, as bytes; qelhost checks that it all arrived
        // before it exits, and a failed write ends it with code 2.
        platform::setBinaryOutput();
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return "";
    }
    const std::string why = platform::replaceFileContents(path, bytes);
    return why.empty() ? "" : "cannot write '" + path + "': " + why;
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
    auto module = openModule(options.module, err);
    if (!module) return 2;
    try {
        NodeSession session(*module, options.node, {});
        if (!options.load.empty()) {
            std::string data;
            if (const std::string why = readInputFile(options.load, MaxStoredFileBytes, data); !why.empty()) {
                err << "qelhost state: cannot open '" << options.load << "': " << why << '\n';
                return 2;
            }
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
        const std::optional<StorageForm> form = storageFormNamed(options.format);
        if (!form) {
            err << "qelhost state: --format must be text or binary, not '" << options.format << "'\n";
            return 2;
        }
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
    const std::optional<StorageForm> form = storageFormNamed(options.format);
    if (!form) {
        err << "qelhost convert: --format must be text or binary, not '" << options.format << "'\n";
        return 2;
    }
    auto module = openModule(options.module, err);
    if (!module) return 2;
    try {
        std::string bytes;
        if (const std::string why = readInputFile(options.scene, MaxStoredFileBytes, bytes); !why.empty()) {
            err << "qelhost convert: cannot open scene '" << options.scene << "': " << why << '\n';
            return 2;
        }
        Host host;
        host.setPanelService(panelService());
        const std::string converted = scene::convertScene(bytes, options.scene, *form, host, *module);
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
