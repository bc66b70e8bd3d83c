// qelhost state NODE: a node's saved blocks written, or loaded back and
// shown (or written again).
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/files.h"
#include "core/module.h"
#include "platform/platform.h"
#include "session/session.h"

namespace qelhost {

int runState(const StateOptions &options, std::ostream &out, std::ostream &err) {
    const bool loading = !options.load.empty();
    // With --load the panel is shown, unless -o asks for the state itself:
    // then the node saves what it loaded (and the edits made after) again,
    // in the form the output asks for, as convert does for a scene.
    const bool saving = !loading || !options.output.empty();
    if (!saving && !options.format.empty()) {
        reportError(err, "state", "--format is the form of the state written; with --load, give -o FILE to write "
                                  "the loaded state again (without -o its panel is shown)");
        return 2;
    }
    std::string data;
    if (loading)
        if (const std::string why = readWholeFile(options.load, data); !why.empty()) {
            reportError(err, "state", why);
            return 2;
        }
    std::optional<StorageForm> form = StorageForm::Text;
    if (saving) {
        if (!(form = outputForm(options.output, options.format, "state", err))) return 2;
        if (!options.output.empty())
            if (const std::string why = checkOutputFile(options.output, {options.load, moduleFile(options.module)});
                !why.empty()) {
                reportError(err, "state", why);
                return 2;
            }
    }
    auto module = openModule(options.module, "state", err);
    if (!module) return 2;
    try {
        std::vector<std::string> warnings;
        NodeSession session(*module, options.node, {2800, false, &warnings});
        if (loading) {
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
        }
        for (const CaseEdit &e : options.edits) session.edit(e);
        for (const std::string &w : warnings) reportWarning(err, "state", w);
        if (!saving) {
            const LWXPanelID panel = session.panel();
            if (panel) out << formatPanelView(viewPanel(panel));
            return 0;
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

void addStateCommand(CLI::App &app, int &status) {
    auto options = std::make_shared<StateOptions>();
    auto *cmd = app.add_subcommand("state", "write a node's saved blocks, or load them back");
    cmd->add_option("node", options->node, NodeHelp)->required();
    addEditOption(*cmd, "--set", options->edits, EditHelp);
    cmd->add_option("--format", options->format, "storage form")->check(oneOf({"text", "binary"}));
    cmd->add_option("-o,--output", options->output, "output file (default: standard output)");
    cmd->add_option("--load", options->load,
                    "load this saved state into a new node and show its panel (with -o: write the state again)");
    cmd->add_option("--module", options->module, ModuleHelp);
    cmd->callback([options, &status] { status = runState(*options, std::cout, std::cerr); });
}

} // namespace qelhost
