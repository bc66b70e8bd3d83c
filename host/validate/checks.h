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

// A warning passed but says what the check could not see or what looks
// doubtful; only failures fail the run.
enum class CheckStatus { Passed, Failed, Skipped, Warning };

struct CheckOutcome {
    CheckStatus status = CheckStatus::Passed;
    std::string detail; // why it failed or was skipped, or what was seen
};

inline CheckOutcome passed(std::string detail = {}) { return {CheckStatus::Passed, std::move(detail)}; }
inline CheckOutcome failed(std::string detail) { return {CheckStatus::Failed, std::move(detail)}; }
inline CheckOutcome skipped(std::string detail) { return {CheckStatus::Skipped, std::move(detail)}; }
inline CheckOutcome warned(std::string detail) { return {CheckStatus::Warning, std::move(detail)}; }

// The word for a result: "passed", "failed", "skipped" or "warning".
const char *statusWord(CheckStatus status);

struct Check {
    std::string name;        // e.g. "activation/Qel_BLIN/layout/build-1538"
    std::string description; // one line
    std::function<CheckOutcome()> run;
};

// One check as it ran.
struct CheckResult {
    std::string name;
    std::string description;
    CheckOutcome outcome;
    double seconds = 0; // how long it took, the child process included
};

struct CheckTally {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int warnings = 0;
    std::vector<CheckResult> results; // in the order they ran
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
// line each and then the summary line "N passed, M failed[, K skipped][, W warnings]".
// With `quiet` only the lines of checks that did not pass are printed.
CheckTally runChecks(const std::vector<Check> &checks, const std::string &filter, bool verbose,
                     const std::vector<std::string> &childCommand, std::ostream &out, bool quiet = false);

} // namespace qelhost
