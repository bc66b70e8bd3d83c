// The host's system calls on Linux and other POSIX systems.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <dlfcn.h>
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

void prepareProcess() {}

bool isTerminal(std::FILE *stream) { return ::isatty(::fileno(stream)) == 1; }

void setBinaryOutput() {}

std::string replaceFileContents(const std::string &path, const std::string &bytes) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return why;
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return why;
    }
    return "";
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
