#include "cli/standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

namespace qelhost {
namespace {

// A closed pipe is the only failure that ends the process on the spot; the
// first other failure is kept to be said at the end.
class WatchedOutput : public std::streambuf {
public:
    WatchedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }

    // The errno of the first failed write, 0 while every write arrived.
    int failure() const { return failure_; }

    bool flushAll() { return sync() == 0; }

protected:
    int overflow(int c) override {
        if (!drain()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override {
        if (!drain()) return -1;
        errno = 0;
        if (std::fflush(stdout) != 0) return failed();
        return 0;
    }

private:
    // Hands the buffered bytes to stdout; false once writing has failed.
    bool drain() {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        if (failure_) return false;
        errno = 0;
        if (n > 0 && std::fwrite(buffer_, 1, n, stdout) != n) return failed() == 0;
        return true;
    }

    int failed() {
        const int why = errno ? errno : EIO;
        if (why == EPIPE) endForClosedPipe();
        if (!failure_) failure_ = why;
        return -1;
    }

    char buffer_[8192];
    int failure_ = 0;
};

WatchedOutput &watched() {
    static WatchedOutput buffer;
    return buffer;
}

bool watching = false;

} // namespace

void endForClosedPipe() {
#ifdef SIGPIPE
    // The host ignores SIGPIPE so that its other writes fail with EPIPE
    // instead; standard output's reader leaving ends it as the signal would.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
#endif
    std::_Exit(141);
}

void watchStandardOutput() {
    if (watching) return;
    watching = true;
    std::cout.rdbuf(&watched());
}

int finishStandardOutput(int status) {
    errno = 0;
    bool arrived = watching ? watched().flushAll() : (std::cout.flush(), std::fflush(stdout) == 0);
    arrived = arrived && std::cout && !std::ferror(stdout);
    if (arrived) return status;
    int why = watching ? watched().failure() : errno;
    if (why == EPIPE) endForClosedPipe();
    std::cerr << "qelhost: cannot write to standard output" << (why ? std::string(" (") + std::strerror(why) + ")" : "")
              << '\n';
    return 2;
}

} // namespace qelhost
