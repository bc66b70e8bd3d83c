/*
 * Runs the checks of one module and turns the outcome into an exit code: 2 when there are no
 * checks, 1 when one failed, otherwise 0.
 */
#include <iostream>

#include "cli/commands.h"
#include "validate/module_checks.h"

namespace qelhost {

int runValidate(const ValidateOptions &options, std::ostream &out, std::ostream &err) {
    std::string error;
    const std::vector<Check> checks = moduleChecks(options.module, error);
    if (checks.empty()) {
        err << "qelhost validate: " << error << '\n';
        return 2;
    }
    const CheckTally tally = runChecks(checks, options.filter, options.verbose, out);
    // Skipped checks and warnings leave the code at 0.
    return tally.failed == 0 ? 0 : 1;
}

} // namespace qelhost
