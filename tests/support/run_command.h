// Runs the qelhost command as a user runs it, through the shell, and keeps
// what it printed and how it ended.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qeltest {

struct CommandRun {
    int code = -1;   // the exit code; -1 when the command did not start or did not exit
    std::string out; // standard output and standard error, in order
};

// Runs a shell command line and collects its standard output and exit code.
inline CommandRun runShell(const std::string &command) {
    CommandRun run;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) run.out.append(buf.data(), n);
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs qelhost with the arguments (a shell fragment), standard error joined
// to standard output; a non-empty input is fed to its standard input.
inline CommandRun qelhost(const std::string &args, const std::string &input = "") {
    std::string command = std::string(QEL_HOST_PATH) + " " + args + " 2>&1";
    std::string inputFile;
    if (!input.empty()) {
        inputFile = (std::filesystem::temp_directory_path() / ("qelhost_input_" + std::to_string(::getpid()))).string();
        std::ofstream(inputFile) << input;
        command += " < " + inputFile;
    }
    CommandRun run = runShell(command);
    if (!inputFile.empty()) std::filesystem::remove(inputFile);
    return run;
}

// The flag that points qelhost at the module built with it.
inline const std::string Module = std::string(" --module ") + QEL_MODULE_PATH;

} // namespace qeltest
