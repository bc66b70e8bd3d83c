/*
 * Runs named checks one after another, each in a child process, and turns what comes back into a
 * tally and printed lines. The child runs the check through runInProcess and sends the outcome as
 * one string from resultMessage, a status letter followed by the detail. runIsolated decodes that
 * string in the parent, or makes a failure of a child that did not start, hung, crashed or said
 * nothing. Encoder and decoder must agree on the letters.
 */
#include "validate/checks.h"

#include <chrono>
#include <ostream>
#include <string>

#include "platform/platform.h"

namespace qelhost {
namespace {

// Seconds a check may take before it counts as hung.
constexpr unsigned CheckTimeLimit = 120;

} // namespace

const char *statusWord(CheckStatus s) {
    switch (s) {
    case CheckStatus::Passed: return "passed";
    case CheckStatus::Failed: return "failed";
    case CheckStatus::Skipped: return "skipped";
    case CheckStatus::Warning: return "warning";
    }
    return "?";
}

// Turns whatever a check throws into a failure, so that checks and their helpers may simply throw.
CheckOutcome runInProcess(const Check &check) {
    try {
        return check.run();
    } catch (const std::exception &e) {
        return failed(std::string("exception: ") + e.what());
    } catch (...) {
        return failed("unknown exception");
    }
}

std::string resultMessage(const CheckOutcome &outcome) {
    const char code = outcome.status == CheckStatus::Passed    ? 'P'
                      : outcome.status == CheckStatus::Skipped ? 'S'
                      : outcome.status == CheckStatus::Warning ? 'W'
                                                               : 'F';
    return std::string(1, code) + outcome.detail;
}

CheckOutcome runIsolated(const Check &check, const std::vector<std::string> &childCommand, unsigned timeLimit) {
    std::vector<std::string> command = childCommand;
    command.push_back(check.name);
    // The lambda holds the check by reference, so the check has to outlive this call. The command
    // with the check's name added is the other way to start the child.
    const platform::IsolatedRun run =
        platform::runIsolated([&check] { return resultMessage(runInProcess(check)); }, command, timeLimit);
    using End = platform::IsolatedRun::End;
    switch (run.end) {
    case End::NotStarted: return failed(run.reason);
    case End::TimedOut: return failed("did not finish within " + std::to_string(timeLimit) + " s");
    case End::Crashed: return failed("crashed: " + run.reason);
    case End::Finished: break;
    }
    const std::string &message = run.output;
    // A child can end normally and still report nothing; without this test message[0] would carry
    // no status letter.
    if (message.empty()) return failed("ended without a result (" + run.reason + ")");
    // An unknown letter counts as a failure, so output that is not a result cannot pass as one.
    const CheckStatus s = message[0] == 'P'   ? CheckStatus::Passed
                          : message[0] == 'S' ? CheckStatus::Skipped
                          : message[0] == 'W' ? CheckStatus::Warning
                                              : CheckStatus::Failed;
    return {s, message.substr(1)};
}

CheckTally runChecks(const std::vector<Check> &checks, const std::string &filter, bool verbose,
                     const std::vector<std::string> &childCommand, std::ostream &out, bool quiet) {
    CheckTally tally;
    for (const Check &check : checks) {
        if (!filter.empty() && check.name.find(filter) == std::string::npos) continue;
        const auto start = std::chrono::steady_clock::now();
        const CheckOutcome outcome = runIsolated(check, childCommand, CheckTimeLimit);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Recorded before the quiet test below, so the tally holds the passed checks that are not
        // printed.
        tally.results.push_back({check.name, check.description, outcome, took.count()});
        switch (outcome.status) {
        case CheckStatus::Passed: ++tally.passed; break;
        case CheckStatus::Failed: ++tally.failed; break;
        case CheckStatus::Skipped: ++tally.skipped; break;
        case CheckStatus::Warning: ++tally.warnings; break;
        }
        if (quiet && outcome.status == CheckStatus::Passed) continue;
        out << statusWord(outcome.status) << "  " << check.name;
        if (verbose) out << "  (" << check.description << ")";
        if (!outcome.detail.empty() && (verbose || outcome.status != CheckStatus::Passed))
            out << ": " << outcome.detail;
        out << '\n';
        // Shows each line before the next check starts, and leaves no buffered text that a forked
        // child could print again.
        out.flush();
    }
    out << tally.passed << " passed, " << tally.failed << " failed";
    if (tally.skipped) out << ", " << tally.skipped << " skipped";
    if (tally.warnings) out << ", " << tally.warnings << (tally.warnings == 1 ? " warning" : " warnings");
    out << '\n';
    return tally;
}

} // namespace qelhost
