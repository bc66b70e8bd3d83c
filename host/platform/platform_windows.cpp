// The host's system calls on 64-bit Windows.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Has to be defined before psapi.h is included, because that header reads it to decide which
// function name and library the call goes to.
#define PSAPI_VERSION 2 // GetProcessMemoryInfo from KERNEL32 itself
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <thread>

namespace qelhost::platform {
namespace {

// UTF-8 to UTF-16 in two calls: the first, with no output buffer, answers the length needed, the
// second fills a string of that size. The length is passed explicitly, so no terminator is counted
// or written. Empty text returns early because the system call rejects a length of 0. The size
// goes through an int, so the text must stay below 2 GiB.
std::wstring widen(const std::string &text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The way back, UTF-16 to UTF-8, with the same two calls and the same early return for empty text.
std::string narrow(const std::wstring &wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// The system's words for an error code, without the line end it ends with.
std::string systemMessage(DWORD code) {
    wchar_t *buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such
    // as %1 as they are, since no arguments are supplied for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring(buffer, n)) : "unknown error";
    // The system took the buffer from the local heap, so it goes back with LocalFree, after narrow
    // has copied the text out.
    if (buffer) LocalFree(buffer);
    // "Access is denied.\r\n" loses its line end and full stop here, so that the code can follow:
    // "Access is denied (error 5)".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text + " (error " + std::to_string(code) + ")";
}

// Little-endian, whatever the signedness of char: without the cast to unsigned char a byte of 0x80
// or more would be sign-extended and spoil the upper bits. The bytes 64 86 give 0x8664.
std::uint16_t readU16(const char *p) { return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8); }
std::uint32_t readU32(const char *p) { return readU16(p) | static_cast<std::uint32_t>(readU16(p + 2)) << 16; }

// What the file's headers say when the loader refuses it: not a PE file, or
// a PE file for another processor. Empty when the headers look right.
std::string headerProblem(const std::wstring &path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    char dos[64] = {};
    // The DOS header is 64 bytes long. A file that is shorter, or that cannot be opened, fails the
    // read and gets the same answer as one with the wrong first two letters.
    if (!file.read(dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return "not a PE file (no MZ header)";
    // The last four bytes of the DOS header hold the file offset of the PE signature.
    const std::uint32_t peOffset = readU32(dos + 60);
    char pe[6] = {};
    file.seekg(peOffset);
    // An offset past the end of the file makes this read fail, so a damaged offset ends here too.
    // Six bytes are enough: four of signature, then the two of the machine field.
    if (!file.read(pe, sizeof pe) || std::memcmp(pe, "PE\0\0", 4) != 0) return "not a PE file (no PE signature)";
    const std::uint16_t machine = readU16(pe + 4);
    if (machine == 0x8664) return "";
    char word[16];
    std::snprintf(word, sizeof word, "0x%04X", machine);
    // A 32-bit build is the likely mix-up, so it is named in words: "not a 64-bit x86 module
    // (machine 0x014C, 32-bit x86)". Other machines show the number alone.
    return std::string("not a 64-bit x86 module (machine ") + word + (machine == 0x14C ? ", 32-bit x86)" : ")");
}

// One argument quoted so that the child's command-line parser gives it back
// unchanged.
std::wstring quoteArgument(const std::wstring &arg) {
    // Without blanks, tabs or quotes the argument can stand bare, and its backslashes are literal:
    // C:\dir\file passes unchanged. An empty argument must be quoted, or it would vanish from the
    // child's list.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are held back until the character after them is known, since they are special to
    // the parser just before a quote.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the pending backslashes are doubled and one more escapes the quote
        // itself: one backslash and a quote become three backslashes and a quote. Before any other
        // character they are written as they came.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows directly, so backslashes at the end are doubled too. Otherwise
    // "C:\my dir\" would have its closing quote read as an escaped one, and the next argument
    // would run into this one.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Words for the exit code of a child that an exception ended. runIsolated appends the hexadecimal
// code, so the default answer still leaves the reader something to look up.
std::string exceptionName(DWORD code) {
    switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC00000FD: return "stack overflow";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000409: return "stack buffer overrun or fast fail";
    case 0xC0000374: return "heap corruption";
    default: return "exception";
    }
}

// Gives successive temporary files of this process different names. The process id in the name
// keeps processes apart, this counter the calls within one.
std::atomic<unsigned> TempCounter{0};

} // namespace

LibraryHandle openLibrary(const std::string &path, std::string &error) {
    std::error_code ec;
    // LOAD_WITH_ALTERED_SEARCH_PATH needs an absolute path, so a relative one is completed against
    // the current folder first. Widening lets names outside the ANSI code page through.
    const std::wstring wide = std::filesystem::absolute(std::filesystem::path(widen(path)), ec).wstring();
    // The altered search path finds the module's own dependencies beside it.
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module) return module;
    // Read before headerProblem opens the file, since those system calls may overwrite the
    // thread's last error.
    const DWORD code = GetLastError();
    // The loader's own code says little about the cause, so the file's headers are looked at
    // first. When they look right, ERROR_MOD_NOT_FOUND is put down to a dependency.
    std::string what = headerProblem(wide);
    if (what.empty())
        what = code == ERROR_MOD_NOT_FOUND ? "a DLL it depends on is missing" : "the loader refused it";
    error = "cannot be loaded as a DLL: " + what + " (" + systemMessage(code) + ")";
    return nullptr;
}

// Null when the library exports no such name. The address goes through an integer because a direct
// cast from a function pointer to an object pointer is not guaranteed by the language.
void *findSymbol(LibraryHandle library, const char *name) {
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
    return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(address));
}

void closeLibrary(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

// Finds the loaded module that contains the address and gives its range as begin up to, but not
// including, end. UNCHANGED_REFCOUNT means that no reference is taken, so there is nothing to
// free, and the range holds as long as someone else keeps the module loaded. False, with begin and
// end untouched, when the address lies in no module.
bool imageRange(const void *address, std::uintptr_t &begin, std::uintptr_t &end) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return false;
    // The loaded image starts with its headers; the optional header gives
    // the size of the whole mapping.
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    begin = base;
    end = base + nt->OptionalHeader.SizeOfImage;
    return true;
}

std::filesystem::path executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        // A path that does not fit is cut and the buffer's full size is returned, so a result
        // equal to the size means "try again larger": 260 characters, then 520, then 1040. A
        // smaller result is the length without the terminator.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void prepareProcess() {
    // Without these flags a missing disk or a crash may open a dialog and hold the process until
    // someone clicks it. Child processes inherit the mode, so it also covers what runIsolated
    // starts.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

// In text mode the C library writes every \n as \r\n, which would corrupt binary data sent to
// standard output.
void setBinaryOutput() { _setmode(_fileno(stdout), _O_BINARY); }

namespace {

// The temporary file being written, removed when Ctrl+C, Ctrl+Break or the
// console closing ends the process before it is renamed into place.
wchar_t PendingTemp[32768];
// Set while PendingTemp holds a path to remove. The system calls the console handler on another
// thread, so the path has to be complete before this turns true.
std::atomic<bool> HasPendingTemp{false};

BOOL WINAPI removePendingTemp(DWORD) {
    // The exchange reads and clears the flag in one step, so two console events cannot both act on
    // the same path.
    if (HasPendingTemp.exchange(false)) DeleteFileW(PendingTemp);
    return FALSE; // the default handler ends the process
}

// Owns a temporary file's name from its creation to its renaming: unless renamed() was called,
// leaving the scope deletes the file, whichever return is taken. PendingTemp has room for one
// path, so it holds that of the guard made last.
class TempGuard {
public:
    explicit TempGuard(const std::filesystem::path &path) : path_(path) {
        // A path too long for the buffer is not registered with the console handler; the
        // destructor still deletes it through path_. The comparison is strict to leave room for
        // the terminator.
        if (path.native().size() < std::size(PendingTemp)) {
            std::wmemcpy(PendingTemp, path.c_str(), path.native().size() + 1);
            HasPendingTemp = true;
            watching_ = SetConsoleCtrlHandler(removePendingTemp, TRUE) != 0;
        }
    }
    ~TempGuard() {
        // The flag goes down before the handler is removed and the file deleted, so a console
        // event arriving now finds nothing left to do.
        HasPendingTemp = false;
        if (watching_) SetConsoleCtrlHandler(removePendingTemp, FALSE);
        // The file's handle must be closed by now: replaceFileContents opens it without sharing,
        // and an open handle of that kind would make the deletion fail.
        if (!renamed_) DeleteFileW(path_.c_str());
    }
    TempGuard(const TempGuard &) = delete;
    TempGuard &operator=(const TempGuard &) = delete;
    // To be called once the move has succeeded. The temporary name no longer exists then, and both
    // ways of deleting it are switched off.
    void renamed() {
        HasPendingTemp = false;
        renamed_ = true;
    }

private:
    std::filesystem::path path_;
    bool watching_ = false;
    bool renamed_ = false;
};

std::string writeBytes(HANDLE file, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so large contents go in pieces of at most 1 GiB: 2.5 GiB
        // take writes of 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return systemMessage(GetLastError());
        // A write that succeeds with no bytes would otherwise repeat this loop forever.
        if (written == 0) return "nothing more could be written";
        done += written;
    }
    return "";
}

} // namespace

// Writes the bytes to a temporary file beside the target and then moves it into place, so a failed
// write leaves the old contents standing. Answers an empty string on success, else the reason.
// Empty bytes are valid and give an empty file.
std::string replaceFileContents(const std::string &path, const std::string &bytes) {
    namespace fs = std::filesystem;
    fs::path target(widen(path));
    // A device or a pipe (NUL, CON, \\.\pipe\...) is written as it is; a
    // link is followed to the file it names, which is replaced.
    HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool replacing = false;
    if (existing != INVALID_HANDLE_VALUE) {
        // A device or pipe has no name to move a file onto, so the bytes go straight into the open
        // handle. A failing close is reported unless a write error came first.
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            std::string why = writeBytes(existing, bytes);
            if (!CloseHandle(existing) && why.empty()) why = systemMessage(GetLastError());
            return why;
        }
        std::wstring final(32768, L'\0');
        // A result of 0 is a failure and one beyond the buffer is the size needed; in both cases
        // the path stays as it was given.
        const DWORD n = GetFinalPathNameByHandleW(existing, final.data(), static_cast<DWORD>(final.size()),
                                                  FILE_NAME_NORMALIZED);
        if (n > 0 && n < final.size()) {
            final.resize(n);
            target = fs::path(final);
        }
        // Closed before the replacement, which needs to open the target for itself.
        CloseHandle(existing);
        replacing = true;
    } else {
        // Saved first, because the attribute query below sets its own last error. If the target
        // exists but could not be opened for writing, the first error is the one to report; if it
        // does not exist, it will be created.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
            return systemMessage(error);
        }
    }
    // The temporary file goes in the target's own folder, and so on the same volume, where a move
    // is a rename and not a copy. A bare file name has no parent, hence ".".
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(L".");
    HANDLE file = INVALID_HANDLE_VALUE;
    fs::path temp;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                      std::to_wstring(TempCounter.fetch_add(1)));
        // CREATE_NEW fails if the name is taken, so a file left from an earlier process with the
        // same id is not overwritten. That case takes the next counter value, up to 100 tries; any
        // other error ends the loop at once.
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return systemMessage(GetLastError());
    TempGuard guard(temp);
    std::string why = writeBytes(file, bytes);
    // Closed before the move and before any return, because the guard cannot delete an open file.
    // An error that shows up at closing counts as a failed write.
    if (!CloseHandle(file) && why.empty()) why = systemMessage(GetLastError());
    if (!why.empty()) return why;
    // ReplaceFileW keeps the replaced file's attributes and access rights.
    const BOOL moved = replacing ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                                nullptr, nullptr)
                                 : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    // A new target is moved without permission to overwrite, so a file that appeared under that
    // name in the meantime makes this fail and stays untouched.
    if (!moved) return systemMessage(GetLastError());
    guard.renamed();
    return "";
}

std::string folderWritable(const std::string &folder) {
    // Windows tells by trying: a file made and removed at once.
    const std::filesystem::path probe = std::filesystem::path(widen(folder)) /
                                        (L".qelhost-probe." + std::to_wstring(GetCurrentProcessId()));
    // DELETE_ON_CLOSE ties the probe's removal to its handle, so the CloseHandle below is also the
    // cleanup. The process id in the name keeps two processes that test the same folder from
    // colliding.
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return systemMessage(GetLastError());
    CloseHandle(file);
    return "";
}

// The largest working set the process has had so far, or 0 when the system does not tell.
std::uint64_t peakMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

unsigned long processId() { return GetCurrentProcessId(); }

void prepareServerSocket(std::intptr_t) {
    // A Windows socket refuses an address in use unless SO_REUSEADDR asks
    // otherwise, which is the wanted behaviour already.
}

std::string openInBrowser(const std::string &url) {
    // ShellExecute answers a value above 32 on success.
    const auto answer = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (answer > 32) return "";
    return "the shell could not open the address (code " + std::to_string(answer) + ")";
}

// Runs the command as a child process, collects its standard output and sorts its end into timed
// out, crashed or finished. The function parameter is unnamed because this version works from the
// command alone. When the child cannot be started, just the reason is filled in and the run's end
// keeps its initial value.
IsolatedRun runIsolated(const std::function<std::string()> &, const std::vector<std::string> &command,
                        unsigned timeLimit) {
    IsolatedRun run;
    std::wstring line;
    // quoteArgument never answers an empty string, so the line is empty for the first argument
    // alone and later ones get a blank before them.
    for (const std::string &arg : command) line += (line.empty() ? L"" : L" ") + quoteArgument(widen(arg));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.reason = "cannot make a pipe: " + systemMessage(GetLastError());
        return run;
    }
    // The pipe was made with both ends inheritable; the child needs the write end, so the read end
    // is taken out again.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    // The child's error output is dropped, and its input is empty from the start, so it cannot
    // wait for typing.
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    // Starting many children in a row is seen to fail now and then (under
    // wine with error 1359); a few tries with a pause get past it.
    bool started = false;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // No pause before the first try, then 100, 200, 300 and 400 ms, one second in all if every
        // try fails.
        if (attempt) Sleep(100u * static_cast<DWORD>(attempt));
        // CreateProcessW may write into the command line it is given, so each try gets a fresh
        // copy.
        std::wstring mutableLine = line;
        started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &process);
        // Kept here because the CloseHandle calls below may change the last error before it is put
        // into words.
        if (!started) startError = GetLastError();
    }
    CloseHandle(writeEnd); // the child holds its own copy; EOF comes when it ends
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(readEnd);
        run.reason = "cannot start " + (command.empty() ? std::string("the check") : command[0]) + ": " +
                     systemMessage(startError);
        return run;
    }

    std::string output;
    // Reads while the child runs: a pipe holds a limited amount, and a child that filled it would
    // block in its write until the time limit. The loop ends when no write end is open any more.
    std::thread reader([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) output.append(buf, n);
    });
    // The limit is in seconds, the wait in milliseconds: 10 becomes 10000. Anything but a normal
    // end, a failed wait included, is treated as a timeout.
    const DWORD waited = WaitForSingleObject(process.hProcess, timeLimit * 1000u);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process is gone, so this waits for its real end
        // before the exit code is read.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // The reader writes into `output` by reference, so the text may be touched here only after the
    // join.
    reader.join();
    CloseHandle(readEnd);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    run.output = std::move(output);
    if (waited != WAIT_OBJECT_0) {
        run.end = IsolatedRun::End::TimedOut;
        return run;
    }
    // An unhandled exception becomes the exit code, and system error codes of that kind have their
    // two top bits set. 0xC0000005 gives "access violation 0xC0000005", while an exit code of 3 is
    // an ordinary end.
    if (code >= 0xC0000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        run.end = IsolatedRun::End::Crashed;
        run.reason = exceptionName(code) + " " + hex;
        return run;
    }
    run.end = IsolatedRun::End::Finished;
    // A child that printed nothing still leaves its exit code as a reason. With output, the caller
    // has to judge by the text.
    if (run.output.empty()) run.reason = "exit code " + std::to_string(code);
    return run;
}

} // namespace qelhost::platform
