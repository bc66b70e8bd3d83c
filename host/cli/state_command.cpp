// qelhost state NODE: a node's saved blocks written, or loaded back and
// shown (or written again).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/files.h"
#include "core/module.h"
#include "platform/platform.h"
#include "session/session.h"

namespace qelhost {
namespace {

using json = nlohmann::ordered_json;

// One stored value as JSON: numbers as numbers (a NaN or an infinity, which
// JSON has no word for, as the text form spells it), strings and
// identifiers as strings.
json valueJson(const Value &v) {
    switch (v.kind) {
    case ValueKind::U1:
    case ValueKind::U2:
    case ValueKind::U4: return v.u;
    case ValueKind::I1:
    case ValueKind::I2:
    case ValueKind::I4: return v.i;
    case ValueKind::Float: return std::isfinite(v.f) ? json(v.f) : json(formatFloat(v.f));
    case ValueKind::Double: return std::isfinite(v.d) ? json(v.d) : json(formatDouble(v.d));
    case ValueKind::Id: return v.text.empty() ? idText(v.u) : v.text;
    case ValueKind::String:
    case ValueKind::Number: return v.text;
    }
    return nullptr;
}

json blocksJson(const BlockList &blocks) {
    json out = json::array();
    for (const Block &b : blocks) {
        json values = json::array(), types = json::array();
        for (const Value &v : b.values) {
            values.push_back(valueJson(v));
            types.push_back(valueKindName(v.kind));
        }
        json block = {{"id", b.id ? idText(b.id) : ""}, {"token", b.token}, {"values", values}, {"types", types}};
        if (!b.leaf) block["blocks"] = blocksJson(b.children);
        out.push_back(std::move(block));
    }
    return out;
}

// The names of top-level blocks, each once, in order: as `form` names them
// (a block read from text has only its token, one read from binary only its
// id; a block saved has both).
std::vector<std::string> topLabels(const BlockList &blocks, StorageForm form) {
    std::vector<std::string> labels;
    for (const Block &b : blocks) {
        const std::string label = form == StorageForm::Binary && b.id ? idText(b.id) : b.label();
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
    return labels;
}

std::string listed(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The top-level blocks `server` saves when it is fresh (every block a node
// saves is there unless an input is connected), in `form`.
std::vector<std::string> blocksSavedBy(const Module &module, const std::string &server, StorageForm form) {
    NodeSession session(module, server, {2800, false, nullptr});
    SaveSession save(form);
    if (session.node().save(save.state())) return {};
    return topLabels(save.blocks(), form);
}

// Whose state `data` is, when it is not the node's: a state holds no node's
// name, so it is told by its blocks. One that holds a block this node never
// saves is another node's: those that save exactly its blocks, else those
// whose saves hold all of them. A state with fewer blocks than the
// node saves (written by hand, or saved with an input connected) may be the
// node's own and is loaded. "" when it may be the node's own.
std::string whoseState(const Module &module, const std::string &node, const std::string &data,
                       const std::string &file) {
    const StorageForm form = detectForm(data);
    const ParseResult parsed = parse(data, form, file);
    if (!parsed.ok()) return ""; // the load says what is wrong with it
    const std::vector<std::string> held = topLabels(parsed.blocks, form);
    const ServerInfo *self = module.findNode(node);
    if (!self) return "";
    const std::vector<std::string> own = blocksSavedBy(module, self->name, form);
    std::vector<std::string> foreign;
    for (const std::string &label : held)
        if (std::find(own.begin(), own.end(), label) == own.end()) foreign.push_back(label);
    if (foreign.empty()) return "";
    std::vector<std::string> exact, wider;
    for (const ServerInfo &s : module.servers()) {
        if (s.className != LWNODE_HCLASS || s.name == self->name) continue;
        const std::vector<std::string> saved = blocksSavedBy(module, s.name, form);
        const bool holdsAll = std::all_of(held.begin(), held.end(), [&](const std::string &label) {
            return std::find(saved.begin(), saved.end(), label) != saved.end();
        });
        if (holdsAll) (saved.size() == held.size() ? exact : wider).push_back(s.userName.empty() ? s.name : s.userName);
    }
    const std::vector<std::string> &owners = exact.empty() ? wider : exact;
    const std::string selfName = self->userName.empty() ? self->name : self->userName;
    const std::string holds = "it holds " + listed(foreign) + ", which " + selfName + " never saves";
    if (owners.empty())
        return file + ": this is not a state of " + selfName + " (" + holds +
               ", and no node of this module saves all its blocks)";
    std::string whose;
    for (std::size_t i = 0; i < owners.size(); ++i)
        whose += (i == 0 ? "" : i + 1 == owners.size() ? " or " : ", ") + owners[i];
    return file + ": this is a state of " + whose + ", not of " + selfName + " (" + holds + "); load it into " +
           owners[0] + " instead";
}

} // namespace

int runState(const StateOptions &options, std::ostream &out, std::ostream &err) {
    const bool loading = !options.load.empty();
    // With --load the panel is shown, unless -o asks for the state itself:
    // then the node saves what it loaded (and the edits made after) again,
    // in the form the output asks for, as convert does for a scene.
    const bool saving = !loading || !options.output.empty() || options.json;
    if (options.json && (!options.output.empty() || !options.format.empty())) {
        reportError(err, "state", "--json prints the blocks on standard output; it does not go with -o or --format");
        return 2;
    }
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
    if (loading)
        if (const std::string image = imageKindOf(data); !image.empty()) {
            reportError(err, "state", options.load + ": this is " + (image == "EXR" ? "an " : "a ") + image +
                                          " image, not a saved state (qelhost state NODE -o FILE writes one)");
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
            if (const std::string why = whoseState(*module, options.node, data, options.load); !why.empty()) {
                reportError(err, "state", why);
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
        if (options.json) {
            const ServerInfo &server = session.node().server();
            const json doc = {{"node", server.userName.empty() ? server.name : server.userName},
                              {"server", server.name},
                              {"blocks", blocksJson(save.blocks())}};
            out << doc.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
            return 0;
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
    cmd->add_flag("--json", options->json, "print the saved blocks as one JSON object (docs/commands.md)");
    cmd->add_option("--module", options->module, ModuleHelp);
    cmd->callback([options, &status] { status = runState(*options, std::cout, std::cerr); });
}

} // namespace qelhost
