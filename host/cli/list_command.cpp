// qelhost list [MODULE]: the servers of a module.
#include <CLI/CLI.hpp>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/module.h"
#include "session/session.h"

namespace qelhost {

// The JSON and the table are both built from module->servers(). A module without servers still
// gives status 0; 2 means the module could not be opened.
int runList(const ListOptions &options, std::ostream &out, std::ostream &err) {
    auto module = openModule(options.module, "list", err);
    if (!module) return 2;
    if (options.json) {
        using json = nlohmann::ordered_json;
        // An empty field becomes null here, where the table prints "-".
        auto text = [](const std::string &t) { return t.empty() ? json(nullptr) : json(t); };
        json servers = json::array();
        for (const ServerInfo &s : module->servers())
            servers.push_back({{"class", s.className},
                               {"name", s.name},
                               {"user_name", text(s.userName)},
                               {"group", text(s.group)},
                               {"editor", text(s.editorKind)}});
        const json doc = {{"module", module->path()}, {"servers", servers}};
        // By default dump throws on text that is not valid UTF-8; with replace, such bytes in a
        // server's name become the replacement character.
        out << doc.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
        return 0;
    }
    // std::left stays set on the stream, but setw holds for one item, so it is repeated per
    // column. A longer text is not cut; it pushes the rest of its row to the right.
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

// The callback runs during app.parse, after this function has returned. Capturing the shared
// pointer by value keeps alive the fields the options write to; status is held by reference and
// must outlive the parse.
void addListCommand(CLI::App &app, int &status) {
    auto options = std::make_shared<ListOptions>();
    auto *cmd = app.add_subcommand("list", "list the servers of a module");
    cmd->add_option("module", options->module, "module file (default: the one qelhost finds)");
    cmd->add_flag("--json", options->json, "print one JSON object (docs/commands.md)");
    cmd->callback([options, &status] { status = runList(*options, std::cout, std::cerr); });
}

} // namespace qelhost
