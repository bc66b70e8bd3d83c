/*
 * Checks the command line's options, loads the module, opens the requested nodes on a server and
 * then blocks serving it. Whatever prevents the start is reported on the error stream and turned
 * into status 2 by one helper. The subcommand's parser fills a single options record, and its
 * callback passes that record on and stores the resulting status for the caller.
 */
#include "explore/command.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "session/session.h"
#include "explore/server.h"
#include "core/module.h"
#include "platform/platform.h"

namespace qelhost::explore {

int runExplore(const ExploreOptions &options, std::ostream &out, std::ostream &err) {
    auto fail = [&](const std::string &what) {
        err << "qelhost explore: " << what << '\n';
        return 2;
    };
    // -1 passes because it is the default that stands for no port given.
    if (options.port < -1 || options.port > 65535) return fail("--port must be 0 (any free port) to 65535");
    if (options.threads < 0 || options.threads > 4096) return fail("--threads must be 0 (every core) to 4096");
    std::string error;
    const auto module = Module::tryOpen(options.module.empty() ? defaultModulePath() : options.module, error);
    if (!module) return fail(error);
    // A name that is nearly right is answered with the nearest ones, before any port is taken.
    for (const std::string &node : options.nodes)
        if (!module->findNode(node)) {
            // The server's words for it, with the nearest names the host gives.
            const std::string nearest = unknownNodeMessage(*module, node).substr(("unknown node '" + node + "'").size());
            // The tail is cut off by length, so it depends on the server's message beginning with
            // exactly the quoted-name text measured here.
            return fail("no node '" + node + "' in the module" + nearest);
        }

    ServerOptions serverOptions;
    serverOptions.bind = options.bind;
    serverOptions.port = options.port < 0 ? DefaultPort : options.port;
    // Only the default port is searched onward from; an explicit one, say 9000, is passed on with
    // searching off.
    serverOptions.searchPorts = options.port < 0;
    serverOptions.renderThreads = options.threads;
    Server server(*module, serverOptions);
    try {
        // Nodes are opened before binding, so a node that throws ends the run with no port taken.
        for (const std::string &node : options.nodes) server.open(node);
        server.bind();
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    if (!isLoopback(options.bind))
        err << "qelhost explore: warning: listening on " << options.bind << ": anyone who can reach port "
            << server.port() << " of this machine can use this server and its nodes\n";
    // The flush matters: serve blocks next, and a reader on a pipe would otherwise not see the
    // address.
    out << "qelhost explore: serving " << server.url() << " (end with Ctrl-C)" << std::endl;
    if (options.open)
        if (const std::string why = platform::openInBrowser(server.url()); !why.empty())
            err << "qelhost explore: --open: " << why << "; open " << server.url() << " yourself\n";
    if (!server.serve()) return fail("serving " + server.url() + " failed");
    return 0;
}

void addExploreCommand(CLI::App &app, int &status) {
    // Static because CLI11 keeps references to these fields and writes them during parsing, after
    // this function has returned. The caller's status must likewise outlive the parse.
    static ExploreOptions options;
    auto *cmd = app.add_subcommand("explore", "serve a page where nodes' panels, previews and plots are tried live");
    cmd->add_option("nodes", options.nodes, "nodes to open at the start (user or server names)");
    cmd->add_option("--port", options.port, "port to listen on (default 8765 or the first free one after it; 0: any)");
    cmd->add_option("--bind", options.bind, "address to listen on (default 127.0.0.1; others are warned about)");
    cmd->add_flag("--open", options.open, "open the page in the desktop's browser");
    cmd->add_option("--threads", options.threads, "preview render threads (default: every core)");
    cmd->add_option("--module", options.module, "module file (default: next to qelhost)");
    cmd->callback([&status] { status = runExplore(options, std::cout, std::cerr); });
}

} // namespace qelhost::explore
