// qelhost panel NODE: a node's panel as the host would show it.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/module.h"
#include "panel/panel_text.h"
#include "session/session.h"

namespace qelhost {
namespace {

using json = nlohmann::ordered_json;

// An unset limit or step becomes null, which keeps it apart from a real 0.
json optional(const std::optional<double> &v) { return v ? json(*v) : json(nullptr); }

// The value the control's get routine answers, in its own type.
json valueJson(const PanelValue &v) {
    // Null stands both for a value that is not present and for one of Unknown type. A Parameter
    // gives an array when it has three numbers, and otherwise its first number alone.
    if (!v.present) return nullptr;
    switch (v.type) {
    case PanelValueType::Parameter:
        if (v.count == 3) return json::array({v.numbers[0], v.numbers[1], v.numbers[2]});
        return v.numbers[0];
    case PanelValueType::Integer: return v.integer;
    case PanelValueType::Float: return v.real;
    case PanelValueType::Text: return v.text;
    case PanelValueType::Unknown: break;
    }
    return nullptr;
}

// ordered_json keeps the keys in the order written here, so moving a line changes the printed
// output. Control ids go through formatControlId both in "id" and in "enabled_by", so a reader can
// match one against the other as text. "tracking" has three states: null when setting is unset,
// false when it is 0, true for another number.
std::string panelJson(const PanelView &view, const ServerInfo &server) {
    json controls = json::array();
    for (const PanelControlView &c : view.controls) {
        json enabledBy = json::array();
        for (std::uint32_t id : c.enabledBy) enabledBy.push_back(formatControlId(id));
        controls.push_back({{"id", formatControlId(c.id)},
                            {"label", c.label},
                            {"position", c.position},
                            {"kind", c.kind},
                            {"value", valueJson(c.value)},
                            {"text", c.valueText},
                            {"min", optional(c.min)},
                            {"max", optional(c.max)},
                            {"step", optional(c.step)},
                            {"hard_min", c.hardMin},
                            {"hard_max", c.hardMax},
                            {"choices", c.choices},
                            {"tracking", c.setting ? json(*c.setting != 0) : json(nullptr)},
                            {"left_aligned", c.inLayout},
                            {"available", c.available},
                            {"enabled_by", enabledBy},
                            {"divider_after", c.dividerAfter}});
    }
    // A server with an empty user name is shown under its server name, so "node" and "server" are
    // then equal.
    const json doc = {{"node", server.userName.empty() ? server.name : server.userName},
                      {"server", server.name},
                      {"controls", controls}};
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace

// Nothing goes to out until the panel has been built and read, so the failures handled here leave
// it empty and give status 2 with a line on err. Exceptions from the session, an edit or the view
// end in the catch below.
int runPanel(const PanelOptions &options, std::ostream &out, std::ostream &err) {
    auto module = openModule(options.module, "panel", err);
    if (!module) return 2;
    try {
        // Declared before the session, which receives its address, so that the list is destroyed
        // after the session.
        std::vector<std::string> warnings;
        NodeSession session(*module, options.node, {options.build, options.modeler, &warnings});
        // Edits are applied in command-line order and before the panel is requested, so the view
        // is taken of the edited node. Warnings are printed after the last edit, to err, which
        // keeps JSON on out parseable.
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
        out << (options.json ? panelJson(view, session.node().server()) : formatPanelView(view));
        return 0;
    } catch (const std::exception &e) {
        err << "qelhost panel: " << e.what() << '\n';
        return 2;
    }
}

// addEditOption holds a reference to options->edits, and the other options write into the same
// object, so the callback's copy of the shared pointer must stay.
void addPanelCommand(CLI::App &app, int &status) {
    auto options = std::make_shared<PanelOptions>();
    auto *cmd = app.add_subcommand("panel", "show a node's panel as the host would");
    cmd->add_option("node", options->node, NodeHelp)->required();
    addEditOption(*cmd, "--set", options->edits, EditHelp);
    // Checked while parsing: 4096 is refused before runPanel is called.
    cmd->add_option("--build", options->build, "host build number")->check(within(0u, 4095u));
    cmd->add_flag("--modeler", options->modeler, "act as the modeling host");
    cmd->add_flag("--json", options->json, "print one JSON object (docs/commands.md)");
    cmd->add_option("--module", options->module, ModuleHelp);
    cmd->callback([options, &status] { status = runPanel(*options, std::cout, std::cerr); });
}

} // namespace qelhost
