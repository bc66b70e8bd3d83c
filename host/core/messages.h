// How qelhost speaks to its user: one line per error or warning, in one
// form for every command, and the process-wide --quiet switch.
#pragma once

#include <iosfwd>
#include <string>

namespace qelhost {

// Writes "qelhost COMMAND: message" as one line; a warning is the same with
// "warning: " before the message.
void reportError(std::ostream &err, const std::string &command, const std::string &message);
void reportWarning(std::ostream &err, const std::string &command, const std::string &message);

// --quiet, which every command takes: no warnings and no progress bars (and
// from validate only the checks that did not pass). Set while the command
// line is read, before any command runs.
void setQuiet(bool quiet);
bool quietRequested();

// "qelhost 0.2.0".
const char *hostVersion();

} // namespace qelhost
