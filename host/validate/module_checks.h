// The validator's checks of a module: its descriptor and server table, the
// activation of every server against hosts of every build and kind, and the
// life cycle, saved state, panel and evaluation of every node.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/module.h"
#include "module/frame/node_table.h"
#include "validate/checks.h"

namespace qelhost {

// The checks for the module file at `path`. Answers an empty list and sets
// `error` when the module cannot be loaded at all.
std::vector<Check> moduleChecks(const std::string &path, std::string &error);

// What a module's server table breaks of the one the node table `nodes`
// makes (frame/node_table.h: a node server for every node, then a panel
// server for every node), one text per fault; none when it matches. The
// module's checks hold its servers against the module's own node table.
std::vector<std::string> serverTableFaults(const std::vector<ServerInfo> &servers,
                                           std::span<const qel::NodeRow> nodes);

// The outcome of checking the tags of row `row` (from 0) of a module's
// server table against that node table: skipped when the row holds another
// server than expected there.
CheckOutcome serverTagsOutcome(const std::vector<ServerInfo> &servers, std::size_t row,
                               std::span<const qel::NodeRow> nodes);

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
