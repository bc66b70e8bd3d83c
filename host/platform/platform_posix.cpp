// The host's system calls on Linux and other POSIX systems.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qelhost::platform {
namespace {

struct SegmentSearch {
    std::uintptr_t address = 0;
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool found = false;
};

// Finds the loaded object holding `address` and the span of its loadable
// segments.
int findSegments(dl_phdr_info *info, std::size_t, void *data) {
    auto *search = static_cast<SegmentSearch *>(data);
    std::uintptr_t lo = UINTPTR_MAX, hi = 0;
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        const std::uintptr_t stop = start + ph.p_memsz;
        lo = std::min(lo, start);
        hi = std::max(hi, stop);
        if (search->address >= start && search->address < stop) holds = true;
    }
    if (!holds) return 0;
    search->begin = lo;
    search->end = hi;
    search->found = true;
    return 1;
}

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

} // namespace

LibraryHandle openLibrary(const std::string &path, std::string &error) {
    // A path without a slash would make the loader search the library path.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void *handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        error = std::string("cannot be loaded as a shared object (") + (why ? why : "unknown loader error") + ")";
    }
    return handle;
}

void *findSymbol(LibraryHandle library, const char *name) {
    dlerror();
    return dlsym(library, name);
}

void closeLibrary(LibraryHandle library) { dlclose(library); }

bool imageRange(const void *address, std::uintptr_t &begin, std::uintptr_t &end) {
    SegmentSearch search;
    search.address = reinterpret_cast<std::uintptr_t>(address);
    dl_iterate_phdr(findSegments, &search);
    if (!search.found) return false;
    begin = search.begin;
    end = search.end;
    return true;
}

std::filesystem::path executablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

void prepareProcess() {
    // A reader that went away makes writes fail with EPIPE, which the
    // command reports, instead of ending the process without a word.
    ::signal(SIGPIPE, SIG_IGN);
}

bool isTerminal(std::FILE *stream) { return ::isatty(::fileno(stream)) == 1; }

void setBinaryOutput() {}

namespace {

// The temporary file being written, removed by the signal handler when an
// interrupt ends the process before it is renamed into place. Only
// async-signal-safe calls touch it from the handler.
char PendingTemp[4096];
volatile std::sig_atomic_t HasPendingTemp = 0;
struct sigaction OldInterrupt, OldTerminate, OldHangup;

void removePendingTemp(int sig) {
    if (HasPendingTemp) ::unlink(PendingTemp);
    HasPendingTemp = 0;
    // End the way the signal would have ended the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Watches one temporary file for its lifetime: on SIGINT, SIGTERM or SIGHUP
// it is removed before the process ends; leaving the scope removes it unless
// it was renamed into place.
class TempGuard {
public:
    explicit TempGuard(const std::string &path) : path_(path) {
        if (path.size() < sizeof PendingTemp) {
            std::memcpy(PendingTemp, path.c_str(), path.size() + 1);
            struct sigaction sa {};
            sa.sa_handler = removePendingTemp;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGINT, &sa, &OldInterrupt);
            ::sigaction(SIGTERM, &sa, &OldTerminate);
            ::sigaction(SIGHUP, &sa, &OldHangup);
            HasPendingTemp = 1;
            watching_ = true;
        }
    }
    ~TempGuard() {
        if (!renamed_) ::unlink(path_.c_str());
        if (watching_) {
            HasPendingTemp = 0;
            ::sigaction(SIGINT, &OldInterrupt, nullptr);
            ::sigaction(SIGTERM, &OldTerminate, nullptr);
            ::sigaction(SIGHUP, &OldHangup, nullptr);
        }
    }
    TempGuard(const TempGuard &) = delete;
    TempGuard &operator=(const TempGuard &) = delete;
    void renamed() {
        HasPendingTemp = 0;
        renamed_ = true;
    }

private:
    std::string path_;
    bool watching_ = false;
    bool renamed_ = false;
};

// Writes all of `bytes` to the open file: "" or the system's reason.
std::string writeBytes(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) return "nothing more could be written";
        done += static_cast<std::size_t>(n);
    }
    return "";
}

// A device, FIFO or socket is written as it is: there is nothing to replace.
std::string writeStraight(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    std::string why = writeBytes(fd, bytes);
    if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
    return why;
}

// The permission bits a new file gets from the process's umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes a temporary file beside `path` and renames it over `path`; an
// existing file's owner and permission bits carry over.
std::string replaceRegular(const std::string &path, const std::string &bytes, const struct stat *existing) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::strerror(errno);
    TempGuard guard(temp);
    std::string why = writeBytes(fd, bytes);
    if (why.empty()) {
        if (existing) {
            // Only root can give the file away; anyone else keeps it as theirs.
            if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            }
            ::fchmod(fd, existing->st_mode & 07777);
        } else {
            ::fchmod(fd, newFileMode());
        }
    }
    if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
    if (why.empty() && std::rename(temp.c_str(), path.c_str()) != 0) why = std::strerror(errno);
    if (why.empty()) guard.renamed();
    return why;
}

} // namespace

std::string replaceFileContents(const std::string &path, const std::string &bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
        return replaceRegular(path, bytes, nullptr);
    }
    if (S_ISLNK(st.st_mode)) {
        // The link stays; what it leads to is written, by the same rules.
        if (::stat(path.c_str(), &st) != 0)
            return std::string("it is a symbolic link that leads nowhere (") + std::strerror(errno) + ")";
        if (S_ISREG(st.st_mode)) {
            char *resolved = ::realpath(path.c_str(), nullptr);
            if (!resolved) return std::strerror(errno);
            const std::string target = resolved;
            std::free(resolved);
            return replaceRegular(target, bytes, &st);
        }
    }
    if (S_ISREG(st.st_mode)) return replaceRegular(path, bytes, &st);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISBLK(st.st_mode)) return "it is a block device, not a file";
    return writeStraight(path, bytes);
}

std::string folderWritable(const std::string &folder) {
    return ::access(folder.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
}

std::uint64_t peakMemoryBytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

void prepareServerSocket(std::intptr_t socket) {
    // SO_REUSEADDR alone: the port is free again while the last server's
    // connections wait out TIME_WAIT, but a port in use stays refused, as
    // it would not be with SO_REUSEPORT.
    const int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string openInBrowser(const std::string &url) {
    // xdg-open hands the address to the desktop's browser; the address is
    // one argument, never read by a shell.
    std::string program = "xdg-open";
    char *argv[] = {program.data(), const_cast<char *>(url.c_str()), nullptr};
    pid_t child = 0;
    if (const int e = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ); e != 0)
        return "cannot start xdg-open: " + std::string(std::strerror(e));
    // The opener ends at once; its end is collected so that it leaves no
    // zombie behind.
    std::thread([child] {
        int status = 0;
        ::waitpid(child, &status, 0);
    }).detach();
    return "";
}

IsolatedRun runIsolated(const std::function<std::string()> &body, const std::vector<std::string> &,
                        unsigned timeLimit) {
    IsolatedRun run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return run;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.reason = std::string("cannot fork: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(timeLimit);
        writeAll(fds[1], body());
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    run.output = readAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        run.end = sig == SIGALRM ? IsolatedRun::End::TimedOut : IsolatedRun::End::Crashed;
        run.reason = strsignal(sig);
        return run;
    }
    run.end = IsolatedRun::End::Finished;
    if (run.output.empty()) run.reason = "exit code " + std::to_string(WEXITSTATUS(status));
    return run;
}

} // namespace qelhost::platform
