// Where qelhost's outputs go: regular files are replaced in one step and keep
// their permissions, links are written through, FIFOs and standard output
// are written straight, temporaries never stay behind, and a failed write on
// standard output is exit code 2. Everything is written inside a temporary
// folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "core/files.h"
#include "platform/platform.h"
#include "support/run_command.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A folder of the test's own, removed at the end.
struct TempFolder {
    fs::path path;
    TempFolder() {
        path = fs::temp_directory_path() / qeltest::uniqueName("qelhost_output_" +
                                                                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Names in the folder other than the expected ones (temporaries left behind).
    std::vector<std::string> strays(const std::vector<std::string> &expected) const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(path)) {
            const std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
        }
        return out;
    }
};

TEST(OutputWrite, ANewOrRegularFileIsReplacedWhole) {
    TempFolder dir;
    const fs::path file = dir.path / "out.txt";
    ASSERT_EQ(qelhost::writeFileAtomically(file.string(), "first"), "");
    EXPECT_EQ(readFile(file), "first");
    ASSERT_EQ(qelhost::writeFileAtomically(file.string(), "second, longer"), "");
    EXPECT_EQ(readFile(file), "second, longer");
    EXPECT_TRUE(dir.strays({"out.txt"}).empty());
    // A folder is refused and left as it is.
    const std::string why = qelhost::writeFileAtomically(dir.path.string(), "x");
    EXPECT_NE(why.find("folder"), std::string::npos) << why;
    // A missing folder: nothing is made.
    EXPECT_NE(qelhost::writeFileAtomically((dir.path / "missing" / "x").string(), "x"), "");
    EXPECT_TRUE(dir.strays({"out.txt"}).empty());
}

#if !defined(_WIN32)
mode_t modeOf(const fs::path &path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

TEST(OutputWrite, AnExistingFileKeepsItsPermissions) {
    TempFolder dir;
    const fs::path file = dir.path / "private.scene";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0600);
    ASSERT_EQ(qelhost::writeFileAtomically(file.string(), "new"), "");
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(modeOf(file) & 07777, 0600u);
    ::chmod(file.c_str(), 0640);
    ASSERT_EQ(qelhost::writeFileAtomically(file.string(), "newer"), "");
    EXPECT_EQ(modeOf(file) & 07777, 0640u);
    // A new file takes its bits from the umask, as any new file does.
    const mode_t mask = ::umask(022);
    ASSERT_EQ(qelhost::writeFileAtomically((dir.path / "fresh").string(), "x"), "");
    ::umask(mask);
    EXPECT_EQ(modeOf(dir.path / "fresh") & 07777, 0644u);
}

TEST(OutputWrite, ALinkStaysAndTheFileItLeadsToIsWritten) {
    TempFolder dir;
    const fs::path target = dir.path / "target.txt", link = dir.path / "link.txt";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0600);
    fs::create_symlink("target.txt", link);
    ASSERT_EQ(qelhost::writeFileAtomically(link.string(), "through the link"), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "target.txt");
    EXPECT_EQ(readFile(target), "through the link");
    EXPECT_EQ(modeOf(target) & 07777, 0600u);
    // A link that leads nowhere is refused and stays as it was.
    const fs::path dangling = dir.path / "dangling";
    fs::create_symlink("nowhere", dangling);
    const std::string why = qelhost::writeFileAtomically(dangling.string(), "x");
    EXPECT_NE(why.find("symbolic link that leads nowhere"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
    EXPECT_TRUE(dir.strays({"target.txt", "link.txt", "dangling"}).empty());
}

TEST(OutputWrite, AFifoIsWrittenStraightThrough) {
    TempFolder dir;
    const fs::path fifo = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    const std::string why = qelhost::writeFileAtomically(fifo.string(), "through the pipe");
    reader.join();
    EXPECT_EQ(why, "");
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(dir.strays({"pipe"}).empty());
    // And so is a link to it.
    fs::create_symlink("pipe", dir.path / "to-pipe");
    std::thread again([&] { received = readFile(fifo); });
    EXPECT_EQ(qelhost::writeFileAtomically((dir.path / "to-pipe").string(), "again"), "");
    again.join();
    EXPECT_EQ(received, "again");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(OutputWrite, AnInterruptedWriteLeavesNoTemporary) {
    TempFolder dir;
    const fs::path file = dir.path / "big.bin";
    std::ofstream(file) << "before";
    for (const int sig : {SIGINT, SIGTERM}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Large enough that the parent sees the temporary before the rename.
            const std::string bytes(std::size_t(1) << 28, 'x');
            qelhost::writeFileAtomically(file.string(), bytes);
            ::_exit(0);
        }
        // Wait until the temporary exists (or the child is done), then interrupt.
        bool seen = false;
        int status = 0;
        while (!seen && ::waitpid(child, &status, WNOHANG) == 0) {
            seen = !dir.strays({"big.bin"}).empty();
            if (!seen) std::this_thread::yield();
        }
        if (seen) {
            ::kill(child, sig);
            ::waitpid(child, &status, 0);
        }
        if (!seen) GTEST_SKIP() << "the write ended before the temporary was seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(dir.strays({"big.bin"}).empty());
        EXPECT_EQ(readFile(file), "before");
    }
}

TEST(OutputWrite, StandardOutputByDashOrDevice) {
    // Under the test both are the pipe the test reads from.
    const std::string scene = std::string(QEL_SOURCE_DIR) + "/examples/shadow_demo.scene";
    const std::string expected = readFile(scene);
    for (const char *name : {"-", "/dev/stdout"}) {
        const CommandRun r = qelhost("convert " + scene + " -o " + name + Module);
        EXPECT_EQ(r.code, 0) << name << "\n" << r.out;
        EXPECT_EQ(r.out, expected) << name;
    }
}

// Runs qelhost with its standard output on a pipe whose reader has already
// closed; answers the exit code and what it wrote to standard error.
CommandRun runIntoClosedPipe(const std::vector<std::string> &args, const fs::path &errFile) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    ::close(fds[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    CommandRun run;
    // As a shell reports it: 128 + the signal that ended the process.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    run.out = readFile(errFile);
    return run;
}

// A reader that went away ends qelhost as SIGPIPE ends other tools: at once
// and without a word (a full disk is still said, with exit code 2).
TEST(OutputWrite, StandardOutputIntoAClosedPipeEndsQuietlyBySigpipe) {
    TempFolder dir;
    const std::string host = QEL_HOST_PATH, module = QEL_MODULE_PATH;
    const std::vector<std::vector<std::string>> commands = {
        {host, "state", "Lambert", "--module", module},
        {host, "panel", "Lambert", "--module", module},
        {host, "eval", "Lambert", "--light", "0,0,1", "--module", module},
        {host, "convert", std::string(QEL_SOURCE_DIR) + "/examples/shadow_demo.scene", "-o", "-", "--module", module},
        {host, "--version"},
    };
    for (const auto &args : commands) {
        const CommandRun r = runIntoClosedPipe(args, dir.path / "stderr.txt");
        EXPECT_EQ(r.code, 128 + SIGPIPE) << args[1] << "\n" << r.out;
        EXPECT_EQ(r.out, "") << args[1];
    }
}
#endif

} // namespace
