// qelhost validate [MODULE]: a module checked the way a plug-in validator
// would check it, each check in a process of its own.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/commands.h"
#include "session/session.h"
#include "core/files.h"
#include "platform/platform.h"
#include "validate/report.h"
#include "validate/module_checks.h"

namespace qelhost {

// Returns 0 when no check failed, 1 when at least one did, and 2 when the input was unusable or
// the report could not be written.
int runValidate(const ValidateOptions &options, std::ostream &out, std::ostream &err) {
    const std::string path = options.module.empty() ? defaultModulePath() : options.module;
    std::optional<ReportFormat> reportFormat;
    // The report's name is settled before any check runs, so a wrong extension or an unusable path
    // does not cost a whole run. The module's path is passed along to be checked against the
    // output.
    if (!options.report.empty()) {
        reportFormat = reportFormatFor(options.report);
        std::string why = reportFormat ? checkOutputFile(options.report, {path})
                                       : options.report + ": unknown report type (use .json or .xml for JUnit)";
        if (!why.empty()) {
            err << "qelhost validate: " << why << '\n';
            return 2;
        }
    }
    std::string error;
    const std::vector<Check> checks = moduleChecks(path, error);
    // An empty list means that the module gave nothing to check, and `error` then holds the
    // reason.
    if (checks.empty()) {
        err << "qelhost validate: " << error << '\n';
        return 2;
    }
    if (!options.runOne.empty()) {
        // A child started by the validator's parent: one check, its result on
        // standard output and nothing else.
        for (const Check &check : checks) {
            // The name must match in full here, whereas --filter accepts any part of it.
            if (check.name != options.runOne) continue;
            // This must come before the first write, so that a platform which translates line ends
            // leaves the message's bytes alone.
            platform::setBinaryOutput();
            out << resultMessage(runInProcess(check));
            out.flush();
            // The exit code is 0 even if the check failed, because the verdict travels in the
            // message.
            return 0;
        }
        err << "qelhost validate: no check named '" << options.runOne << "'\n";
        return 2;
    }
    if (!options.filter.empty()) {
        std::vector<std::string> groups; // the first part of each name, "descriptor/", "activation/", ...
        bool any = false;
        for (const Check &check : checks) {
            any = any || check.name.find(options.filter) != std::string::npos;
            // Keeps the name up to and including its first slash, so "descriptor/size" gives
            // "descriptor/". The groups serve only the message for a filter that matches nothing.
            const std::string group = check.name.substr(0, check.name.find('/') + 1);
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
        }
        if (!any) {
            std::string list;
            for (const std::string &g : groups) list += (list.empty() ? "" : ", ") + g;
            err << "qelhost validate: --filter '" << options.filter << "' matches no check (check names begin "
                << list << "; --verbose lists them all)\n";
            return 2;
        }
    }
    std::error_code ec;
    // An absolute path names the same module whatever directory a child runs in.
    const std::string module = std::filesystem::absolute(path, ec).string();
    // The list ends with --run-one, so that a check's name can follow as its value. The child then
    // takes the branch above.
    const std::vector<std::string> child = {platform::executablePath().string(), "validate", module, "--run-one"};
    // With --json standard output holds the report alone.
    std::ostringstream lines;
    const CheckTally tally = runChecks(checks, options.filter, options.verbose, child, options.json ? lines : out,
                                       quietRequested());
    // The report goes to standard output before the file is tried, so a failed write still leaves
    // it printed but turns the exit code into 2.
    if (options.json) out << jsonReport(module, tally);
    if (reportFormat) {
        const std::string report =
            *reportFormat == ReportFormat::Json ? jsonReport(module, tally) : junitReport(module, tally);
        if (const std::string why = writeFileAtomically(options.report, report); !why.empty()) {
            err << "qelhost validate: " << why << '\n';
            return 2;
        }
    }
    return tally.failed == 0 ? 0 : 1;
}

void addValidateCommand(CLI::App &app, int &status) {
    // CLI11 fills these fields through references while parsing, so the callback shares ownership
    // to keep them alive.
    auto options = std::make_shared<ValidateOptions>();
    auto *cmd = app.add_subcommand("validate", "check a module the way a plug-in validator would");
    cmd->add_option("module", options->module, "module file (default: the one qelhost finds)");
    cmd->add_option("--filter", options->filter, "run only the checks whose names contain this");
    cmd->add_flag("--verbose,-v", options->verbose, "describe every check");
    cmd->add_option("--report", options->report,
                    "also write every check's result to FILE.json, or FILE.xml as JUnit XML for CI")
        ->type_name("FILE");
    cmd->add_flag("--json", options->json,
                  "print every check's result as the JSON report (as --report FILE.json writes it) instead of a "
                  "line per check");
    // How the validator's parent runs one check in a child process where it
    // cannot fork; not for users.
    cmd->add_option("--run-one", options->runOne)->group("");
    cmd->callback([options, &status] { status = runValidate(*options, std::cout, std::cerr); });
}

} // namespace qelhost
