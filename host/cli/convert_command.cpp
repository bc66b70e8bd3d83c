// qelhost convert SCENE -o OUT: a scene file rewritten in the text or
// binary form.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/files.h"
#include "core/module.h"
#include "scene/network.h"
#include "session/session.h"

namespace qelhost {

// Everything that can be refused without the module (the form, an unreadable or malformed scene,
// an output that is also an input) is checked before the module is loaded. Each failure is
// reported on err and answers 2.
int runConvert(const ConvertOptions &options, std::ostream &, std::ostream &err) {
    const std::optional<StorageForm> form = outputForm(options.output, options.format, "convert", err);
    if (!form) return 2;
    std::string bytes;
    // The scene is read once, so the list of protected inputs and the conversion work from the
    // same bytes.
    if (const std::string why = readWholeFile(options.scene, bytes); !why.empty()) {
        reportError(err, "convert", why);
        return 2;
    }
    try {
        // The output may be none of what is read: the scene, its meshes or the module.
        std::vector<std::string> inputs = sceneFiles(bytes, options.scene);
        // An empty --module is resolved to the default path here, so that file is protected too.
        inputs.push_back(moduleFile(options.module));
        if (const std::string why = checkOutputFile(options.output, inputs); !why.empty()) {
            reportError(err, "convert", why);
            return 2;
        }
    } catch (const std::exception &e) {
        reportError(err, "convert", e.what());
        return 2;
    }
    auto module = openModule(options.module, "convert", err);
    if (!module) return 2;
    try {
        Host host;
        host.setPanelService(panelService());
        // Mesh paths follow a file into its folder; a stream keeps them as written.
        std::optional<std::filesystem::path> folder;
        // For -o out/a.bin the folder is "out". For -o a.bin it is an empty path, which still
        // counts as given, unlike the nullopt of a stream.
        if (outputIsFile(options.output)) folder = std::filesystem::path(options.output).parent_path();
        const std::string converted = scene::convertScene(bytes, options.scene, *form, host, *module, folder);
        // The whole result is in memory before anything is written, so a conversion that throws
        // leaves an existing output as it was.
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

void addConvertCommand(CLI::App &app, int &status) {
    // CLI11 keeps references to these fields until it parses, after this function has returned;
    // the callback's copy of the pointer keeps them alive.
    auto options = std::make_shared<ConvertOptions>();
    auto *cmd = app.add_subcommand("convert", "rewrite a scene file in the text or binary form");
    cmd->add_option("scene", options->scene, "scene file")->required();
    cmd->add_option("-o,--output", options->output, "output file")->required();
    cmd->add_option("--format", options->format, "storage form")->check(oneOf({"text", "binary"}));
    cmd->add_option("--module", options->module, ModuleHelp);
    cmd->callback([options, &status] { status = runConvert(*options, std::cout, std::cerr); });
}

} // namespace qelhost
