// What the host needs of the operating system, behind one interface: loading
// module files, finding its own executable, running a check in a process of
// its own, terminals and binary output, replacing a file in one step and the
// process's peak memory. platform_posix.cpp and platform_windows.cpp are the
// only files that call the system directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qelhost::platform {

// A loaded module file; null when nothing is loaded.
using LibraryHandle = void *;

// Loads a module file with its dependencies. On failure answers null and
// sets `error` to what is wrong, with the system's own words.
LibraryHandle openLibrary(const std::string &path, std::string &error);
// The address of an exported symbol, or null.
void *findSymbol(LibraryHandle library, const char *name);
// Unloads a module file.
void closeLibrary(LibraryHandle library);
// The first and one-past-last address of the loaded image that holds
// `address`; false when they cannot be told.
bool imageRange(const void *address, std::uintptr_t &begin, std::uintptr_t &end);

// The running executable's own file, or an empty path when it cannot be told.
std::filesystem::path executablePath();

// Sets up the process: on Windows a crashing module shows no dialog, so that
// the validator's child processes end instead of waiting for a click; on
// POSIX a closed pipe makes writes fail (reported) instead of killing it.
void prepareProcess();

// Whether the stream is a terminal (progress bars are drawn only there).
bool isTerminal(std::FILE *stream);
// Puts standard output into binary mode, so bytes are written as they are.
void setBinaryOutput();

// Writes `bytes` to `path`. A regular file or a new name is written through
// a temporary file beside it that is then renamed over the target, replacing
// it in one step: a failure never leaves a partial file under the name, and
// the temporary is removed on errors and when an interrupt (SIGINT, SIGTERM,
// SIGHUP; Ctrl+C on Windows) ends the process. A replaced file keeps its
// permissions (and, where the system allows, its owner). A symbolic link
// stays as it is: the file it leads to is written by these same rules. A
// device, FIFO or socket is written straight through; a folder or a block
// device is refused. Answers "" or the reason.
std::string replaceFileContents(const std::string &path, const std::string &bytes);

// Whether files can be made in the folder: "" or the system's reason.
std::string folderWritable(const std::string &folder);

// The process's peak resident memory in bytes, or 0 when unknown.
std::uint64_t peakMemoryBytes();

// The process id, for names of temporary files.
unsigned long processId();

// Readies a server's socket before it is bound: the address can be taken
// again at once after a server ends, but never while another one listens on
// it (so a second server moves on to another port instead of sharing it).
void prepareServerSocket(std::intptr_t socket);

// Asks the desktop to open a web address in the user's browser, without
// waiting for it. Answers "" or the system's reason.
std::string openInBrowser(const std::string &url);

// How an isolated run ended.
struct IsolatedRun {
    enum class End { Finished, Crashed, TimedOut, NotStarted };
    End end = End::NotStarted;
    std::string output; // what the run wrote as its result
    std::string reason; // for Crashed and NotStarted: the signal, exit code or error
};

// Runs `body` apart from this process with a time limit in seconds. Where
// the system can fork, the child runs `body` and its answer is the output.
// Elsewhere `command` (the executable and its arguments) is started instead,
// and what it writes to standard output is the output.
IsolatedRun runIsolated(const std::function<std::string()> &body, const std::vector<std::string> &command,
                        unsigned timeLimit);

} // namespace qelhost::platform
