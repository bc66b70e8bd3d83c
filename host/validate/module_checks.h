// The validator's checks of a module: its descriptor and server table, the
// activation of every server against hosts of every build and kind, and the
// life cycle, saved state, panel and evaluation of every node.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "validate/checks.h"

namespace qelhost {

// The checks for the module file at `path`. Answers an empty list and sets
// `error` when the module cannot be loaded at all.
std::vector<Check> moduleChecks(const std::string &path, std::string &error);

// Runs a check and fails it when the module called a trap of the host's
// records meanwhile, naming each record and slot called.
CheckOutcome watchingTraps(const std::function<CheckOutcome()> &run);

// Build numbers at which a host's service names change, with their
// neighbours: every activation is checked at each of them.
const std::vector<unsigned> &thresholdBuilds();

// The lookups a first node activation makes against a host of the build
// and kind, in order.
std::vector<std::string> expectedFirstLookups(unsigned build, bool modeler);

} // namespace qelhost
