// Named checks with a result each, as the validator runs them: every check
// runs in a child process of its own, so that a module crash or hang is
// reported as that check's failure and every check starts from a freshly
// loaded module.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace qelhost {

enum class CheckStatus { Passed, Failed, Skipped };

struct CheckOutcome {
    CheckStatus status = CheckStatus::Passed;
    std::string detail; // why it failed or was skipped, or what was seen
};

inline CheckOutcome passed(std::string detail = {}) { return {CheckStatus::Passed, std::move(detail)}; }
inline CheckOutcome failed(std::string detail) { return {CheckStatus::Failed, std::move(detail)}; }
inline CheckOutcome skipped(std::string detail) { return {CheckStatus::Skipped, std::move(detail)}; }

struct Check {
    std::string name;        // e.g. "activation/Qel_BLIN/layout/build-1538"
    std::string description; // one line
    std::function<CheckOutcome()> run;
};

struct CheckTally {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
};

// Runs one check in a child process, with a time limit in seconds. Where the
// system cannot fork, the child is `childCommand` followed by the check's
// name: a command that runs that one check and prints its result as
// resultMessage gives it.
CheckOutcome runIsolated(const Check &check, const std::vector<std::string> &childCommand, unsigned timeLimit);

// Runs one check here, in this process, catching what it throws.
CheckOutcome runInProcess(const Check &check);
// The result of a check as a child process hands it to its parent.
std::string resultMessage(const CheckOutcome &outcome);

// Runs the checks whose names contain `filter` (all when empty), printing one
// line each and then the summary line "N passed, M failed[, K skipped]".
CheckTally runChecks(const std::vector<Check> &checks, const std::string &filter, bool verbose,
                     const std::vector<std::string> &childCommand, std::ostream &out);

} // namespace qelhost
