// What qelhost says of a command line it cannot read, as its other messages
// are said: "qelhost COMMAND: " and what is wrong with which option, and for
// a mistake of form (an unknown option, a missing value, a number that is
// none) where to look.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace qelhost {

// The line for a first word that is no option and names no command, with the
// command it may have meant and the list of them; empty for any other line.
std::string unknownCommandError(const CLI::App &app, int argc, char **argv);
// The line for a command line that names no command (nor --version).
std::string noCommandError(const CLI::App &app);

// Makes app.exit() say each fault CLI11 finds in this command line in our
// words (through CLI11's failure_message). Call it once every command and
// option has been added, before parsing.
void sayParseErrorsInOurWords(CLI::App &app, int argc, char **argv);

} // namespace qelhost
