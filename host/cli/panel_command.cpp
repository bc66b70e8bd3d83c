// qelhost panel NODE: a node's panel as the host would show it.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/module.h"
#include "session/session.h"

namespace qelhost {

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

void addPanelCommand(CLI::App &app, int &status) {
    auto options = std::make_shared<PanelOptions>();
    auto *cmd = app.add_subcommand("panel", "show a node's panel as the host would");
    cmd->add_option("node", options->node, NodeHelp)->required();
    addEditOption(*cmd, "--set", options->edits, EditHelp);
    cmd->add_option("--build", options->build, "host build number")->check(within(0u, 4095u));
    cmd->add_flag("--modeler", options->modeler, "act as the modeling host");
    cmd->add_option("--module", options->module, ModuleHelp);
    cmd->callback([options, &status] { status = runPanel(*options, std::cout, std::cerr); });
}

} // namespace qelhost
