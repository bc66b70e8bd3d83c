// qelhost explore: the nodes' panels, previews and plots in a browser.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qelhost::explore {

struct ExploreOptions {
    std::string module;
    std::vector<std::string> nodes; // opened before the first request
    int port = -1;                  // -1: 8765 or the first free port after it; 0: any free port
    std::string bind = "127.0.0.1";
    bool open = false;              // open the page in the desktop's browser
    int threads = 0;                // preview threads; 0: every core
};

// Serves until the process is ended; answers 2 when it cannot start.
int runExplore(const ExploreOptions &options, std::ostream &out, std::ostream &err);

// Adds the explore subcommand; its callback sets `status`.
void addExploreCommand(CLI::App &app, int &status);

} // namespace qelhost::explore
