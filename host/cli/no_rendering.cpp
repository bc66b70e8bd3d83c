// A host built without its rendering half keeps the rendering commands on
// its command line, so that they are refused with one clear line instead of
// being unknown.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/rendering.h"

namespace qelhost {

void addRenderingCommands(CLI::App &app, int &status) {
    const char *commands[][2] = {
        {"render", "render a scene to PNG or EXR (not in this build)"},
        {"preview", "render a node on a shader ball (not in this build)"},
        {"plot", "plot a node's lobes and lit spheres (not in this build)"},
        {"sweep", "render a node's previews with one control stepped (not in this build)"},
        {"explore", "try nodes' panels, previews and plots in a browser (not in this build)"},
        {"diff", "compare two PNG or EXR images (not in this build)"},
    };
    for (const auto &command : commands) {
        auto *sub = app.add_subcommand(command[0], command[1]);
        sub->prefix_command();
        sub->allow_extras();
        sub->set_help_flag();
        const std::string name = command[0];
        sub->callback([&status, name] {
            std::cerr << "qelhost " << name << ": " << NoRenderingMessage << '\n';
            status = 2;
        });
    }
}

int runSceneEval(const EvalOptions &, std::ostream &, std::ostream &err) {
    err << "qelhost eval: --scene: " << NoRenderingMessage << '\n';
    return 2;
}

} // namespace qelhost
