// qelhost help [COMMAND]: the same help as `qelhost --help` and
// `qelhost COMMAND --help`, for those who type the word.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "core/files.h"

namespace qelhost {

int runHelp(const CLI::App &app, const std::string &topic, std::ostream &out, std::ostream &err) {
    if (topic.empty()) {
        // Through the formatter: app.help() would describe the command chosen, help itself.
        out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        return 0;
    }
    std::vector<std::string> names;
    for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
        if (command->get_name() == topic) {
            out << command->get_formatter()->make_help(command, app.get_name() + " " + command->get_name(),
                                                       CLI::AppFormatMode::Normal);
            return 0;
        }
        names.push_back(command->get_name());
    }
    reportError(err, "help", "no command '" + topic + "'" + didYouMean(topic, names) + "; qelhost help lists them");
    return 2;
}

void addHelpCommand(CLI::App &app, int &status) {
    auto topic = std::make_shared<std::string>();
    auto *cmd = app.add_subcommand("help", "print the options of qelhost, or of COMMAND, as --help does");
    cmd->add_option("command", *topic, "the command whose options to print");
    cmd->callback([&app, topic, &status] { status = runHelp(app, *topic, std::cout, std::cerr); });
}

} // namespace qelhost
