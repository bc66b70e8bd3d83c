// Runs the qelhost command as a user runs it, through the shell (cmd.exe on
// Windows), and keeps what it printed and how it ended.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "platform/platform.h"

namespace qeltest {

struct CommandRun {
    int code = -1;   // the exit code; -1 when the command did not start or did not exit
    std::string out; // standard output and standard error, in order, with "\n" line ends
};

// Runs a shell command line and collects its standard output and exit code.
inline CommandRun runShell(const std::string &command) {
    CommandRun run;
#if defined(_WIN32)
    FILE *pipe = ::_popen(command.c_str(), "rb");
#else
    FILE *pipe = ::popen(command.c_str(), "r");
#endif
    if (!pipe) return run;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) run.out.append(buf.data(), n);
#if defined(_WIN32)
    run.code = ::_pclose(pipe);
    // Text written on Windows ends its lines with "\r\n".
    std::string lf;
    for (std::size_t i = 0; i < run.out.size(); ++i)
        if (!(run.out[i] == '\r' && i + 1 < run.out.size() && run.out[i + 1] == '\n')) lf += run.out[i];
    run.out = lf;
#else
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

// The qelhost executable as the shell names it: cmd.exe reads a leading '/'
// as a switch, so there it is the full Windows path.
inline std::string hostCommand() {
#if defined(_WIN32)
    return std::filesystem::absolute(QEL_HOST_PATH).make_preferred().string();
#else
    return QEL_HOST_PATH;
#endif
}

// A name no other test process uses at the same time.
inline std::string uniqueName(const std::string &stem) {
    return stem + "_" + std::to_string(qelhost::platform::processId());
}

// Runs qelhost with the arguments (a shell fragment), standard error joined
// to standard output; a non-empty input is fed to its standard input.
inline CommandRun qelhost(const std::string &args, const std::string &input = "") {
    std::string command = hostCommand() + " " + args + " 2>&1";
#if !defined(_WIN32)
    // A sanitizer build's leak checker lists the suppressions it used (the
    // font library's own caches) when the program ends; that is not the
    // command's output. Settings of the caller's come after and win.
    command = "LSAN_OPTIONS=\"print_suppressions=0:${LSAN_OPTIONS:-}\" " + command;
#endif
    std::string inputFile;
    if (!input.empty()) {
        inputFile = (std::filesystem::temp_directory_path() / uniqueName("qelhost_input")).string();
        std::ofstream(inputFile, std::ios::binary) << input;
        command += " < " + inputFile;
    }
    CommandRun run = runShell(command);
    if (!inputFile.empty()) std::filesystem::remove(inputFile);
    return run;
}

// The flag that points qelhost at the module built with it.
inline const std::string Module = std::string(" --module ") + QEL_MODULE_PATH;

} // namespace qeltest
