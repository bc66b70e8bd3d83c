// The validator's report for CI: every check with its name, result,
// duration and message, as JSON or as JUnit XML.
#pragma once

#include <optional>
#include <string>

#include "validate/checks.h"

namespace qelhost {

enum class ReportFormat { Json, JUnit };

// The form a report file's extension names (".json" or ".xml"), or none.
std::optional<ReportFormat> reportFormatFor(const std::string &path);

// {"module": ..., "summary": {"passed": N, ...}, "checks": [{"name", "description",
// "result", "duration", "message"}, ...]}, with durations in seconds.
std::string jsonReport(const std::string &module, const CheckTally &tally);

// One <testsuite> of <testcase>s; a failed check carries <failure>, a
// skipped one <skipped>, a warning its message in <system-out>.
std::string junitReport(const std::string &module, const CheckTally &tally);

} // namespace qelhost
