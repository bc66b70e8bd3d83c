// The command-line option of panel edits, LABEL=VALUE, as every command that
// edits a node takes it.
#pragma once

#include <string>
#include <vector>

#include "session/eval_case.h"

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace qelhost {

// Adds `name` (e.g. "--set"), repeatable and taking several values, whose
// LABEL=VALUE items are appended to `edits`; anything else is refused with
// the option's name.
CLI::Option *addEditOption(CLI::App &app, const std::string &name, std::vector<CaseEdit> &edits,
                           const std::string &help);

// The help of --set.
inline constexpr const char *EditHelp =
    "a panel edit, LABEL=VALUE (LABEL#N for the N-th control of a label, or an id such as 0x8015)";

} // namespace qelhost
