#include "validate/checks.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qelhost {
namespace {

// Writes everything or gives up quietly: the parent treats a short message as
// a crash.
void writeAll(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string readAll(int fd) {
    std::string data;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

const char *statusWord(CheckStatus s) {
    switch (s) {
    case CheckStatus::Passed: return "passed";
    case CheckStatus::Failed: return "failed";
    case CheckStatus::Skipped: return "skipped";
    }
    return "?";
}

} // namespace

CheckOutcome runIsolated(const std::function<CheckOutcome()> &run, unsigned timeLimit) {
    int fds[2];
    if (::pipe(fds) != 0) return failed(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return failed(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(timeLimit);
        CheckOutcome outcome;
        try {
            outcome = run();
        } catch (const std::exception &e) {
            outcome = failed(std::string("exception: ") + e.what());
        } catch (...) {
            outcome = failed("unknown exception");
        }
        const char code = outcome.status == CheckStatus::Passed    ? 'P'
                          : outcome.status == CheckStatus::Skipped ? 'S'
                                                                   : 'F';
        writeAll(fds[1], std::string(1, code) + outcome.detail);
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string message = readAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGALRM)
            return failed("did not finish within " + std::to_string(timeLimit) + " s");
        return failed(std::string("crashed: ") + strsignal(sig));
    }
    if (message.empty()) return failed("ended without a result (exit code " + std::to_string(WEXITSTATUS(status)) + ")");
    const CheckStatus s = message[0] == 'P' ? CheckStatus::Passed
                          : message[0] == 'S' ? CheckStatus::Skipped
                                              : CheckStatus::Failed;
    return {s, message.substr(1)};
}

CheckTally runChecks(const std::vector<Check> &checks, const std::string &filter, bool verbose,
                     std::ostream &out) {
    CheckTally tally;
    for (const Check &check : checks) {
        if (!filter.empty() && check.name.find(filter) == std::string::npos) continue;
        const CheckOutcome outcome = runIsolated(check.run, 120);
        switch (outcome.status) {
        case CheckStatus::Passed: ++tally.passed; break;
        case CheckStatus::Failed: ++tally.failed; break;
        case CheckStatus::Skipped: ++tally.skipped; break;
        }
        out << statusWord(outcome.status) << "  " << check.name;
        if (verbose) out << "  (" << check.description << ")";
        if (!outcome.detail.empty() && (verbose || outcome.status != CheckStatus::Passed))
            out << ": " << outcome.detail;
        out << '\n';
        out.flush();
    }
    out << tally.passed << " passed, " << tally.failed << " failed";
    if (tally.skipped) out << ", " << tally.skipped << " skipped";
    out << '\n';
    return tally;
}

} // namespace qelhost
