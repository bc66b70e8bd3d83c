// The validator runs each check apart from itself: a check that crashes or
// hangs is reported as such and the run goes on. Where the system forks the
// check's own code runs in the child; elsewhere a separate program does (here
// a small helper standing in for qelhost running one check).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "validate/checks.h"

namespace qelhost {
namespace {

// A check whose forked body and whose separate program do the same thing.
Check behaving(const std::string &name, std::function<CheckOutcome()> body) {
    return {name, "isolation test", std::move(body)};
}

const std::vector<std::string> Helper = {QEL_ISOLATION_HELPER};

// Dies by a signal that the sanitizers leave to the system (they catch a
// segmentation fault themselves and exit with a code instead).
[[noreturn]] void crash() { std::abort(); }

TEST(ValidatorIsolation, CrashesHangsAndSilentEndsAreReportedAndTheRunGoesOn) {
    const std::vector<Check> checks = {
        behaving("answer", [] { return passed("seen"); }),
        behaving("crash", []() -> CheckOutcome { crash(); }),
        behaving("hang", []() -> CheckOutcome {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }),
        behaving("silent", []() -> CheckOutcome { std::_Exit(3); }),
    };
    const struct {
        const char *name;
        CheckStatus status;
        const char *detail;
    } expected[] = {
        {"answer", CheckStatus::Passed, "seen"},
        {"crash", CheckStatus::Failed, "crashed: "},
        {"hang", CheckStatus::Failed, "did not finish within 2 s"},
        {"silent", CheckStatus::Failed, "ended without a result"},
    };
    for (std::size_t i = 0; i < checks.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const CheckOutcome outcome = runIsolated(checks[i], Helper, 2);
        EXPECT_EQ(outcome.status, expected[i].status);
        EXPECT_EQ(outcome.detail.rfind(expected[i].detail, 0), 0u) << outcome.detail;
    }
#if defined(_WIN32)
    EXPECT_NE(runIsolated(checks[1], Helper, 2).detail.find("access violation 0xC0000005"), std::string::npos);
#endif
}

TEST(ValidatorIsolation, AProgramThatCannotStartFailsItsCheck) {
#if !defined(_WIN32)
    GTEST_SKIP() << "forked checks start no program";
#else
    const CheckOutcome outcome =
        runIsolated(behaving("answer", [] { return passed(); }), {"Z:\\nonexistent\\qelhost.exe"}, 2);
    EXPECT_EQ(outcome.status, CheckStatus::Failed);
    EXPECT_NE(outcome.detail.find("cannot start"), std::string::npos) << outcome.detail;
#endif
}

} // namespace
} // namespace qelhost
