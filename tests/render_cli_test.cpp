// qelhost render and qelhost preview as a user runs them: the files they
// write read back with libpng and OpenEXR, frame ranges, the progress bar only
// on a terminal, the nine previews, and bad input refused with code 2 and no
// file left behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "module.h"
#include "render/image.h"
#include "render/preview.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace qelhost::render;

// Unlike the result of qeltest::runShell, this keeps standard error apart from standard output, so
// a test can check the one without the other. The code stays -1 until a run fills it in.
struct CommandRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps image bytes unchanged. A file that cannot be opened gives an empty string, not
// an error, so the caller notices only when it decodes or compares the text.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of its own per test, removed afterwards.
struct Workdir {
    fs::path dir;
    Workdir() {
        // The process id keeps test processes running at the same time apart, and the test's name
        // keeps the tests within one process apart. current_test_info() is null outside a running
        // test, so a Workdir may only be made inside a test body.
        dir = fs::temp_directory_path() /
              ("render_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by an earlier run is cleared first; its
        // files would otherwise turn up in files().
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Workdir() { fs::remove_all(dir); }
    // Answers a string rather than a path so that it can be joined straight into a command line.
    std::string operator/(const std::string &name) const { return (dir / name).string(); }
    // Bare names, sorted because directory_iterator promises no order; tests compare the result
    // with a list written in alphabetical order.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Runs qelhost with the arguments (a shell fragment); standard output and
// standard error are kept apart, neither is a terminal.
CommandRun qelhost(const std::string &args, const Workdir &w) {
    // The capture file lives in the test's own folder, so it has to be read and then removed
    // before returning, or files() would list .stderr beside what the command wrote.
    const std::string errFile = w / ".stderr";
    // The arguments reach the shell unquoted: a caller must quote names with spaces itself, as the
    // preview tests do with 'Blinn LW'.
    const std::string command = std::string(QEL_HOST_PATH) + " " + args + " --module " + QEL_MODULE_PATH + " 2>" + errFile;
    const qeltest::CommandRun shell = qeltest::runShell(command);
    CommandRun run{shell.code, shell.out, {}};
    run.err = slurp(errFile);
    fs::remove(errFile);
    return run;
}

// Runs qelhost with standard error on a pseudo-terminal and answers what
// appeared there.
std::string stderrOnTerminal(const std::vector<std::string> &args) {
    int master = -1, slave = -1;
    // The text returned here fails the callers' checks, both those that look for the bar and the
    // one that expects nothing, and so shows up in their messages.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    std::vector<char *> argv;
    std::vector<std::string> all{QEL_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--module");
    all.push_back(QEL_MODULE_PATH);
    // These pointers refer into the strings of all, so they are taken only after its last
    // push_back; a later one could move the strings and leave argv dangling.
    for (std::string &a : all) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDERR_FILENO);
        // Standard output is thrown away so that only what goes to standard error reaches the
        // terminal being read.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(master);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // The parent has just closed its copy of the slave end. While it stayed open, the read below
    // would go on waiting after the child had exited.
    std::string text;
    char buf[1024];
    // On Linux the master end reports an error (EIO) rather than end of file once the last slave
    // descriptor closes, so a negative count ends the loop just as zero does. Reading comes before
    // waitpid because a child that filled the terminal's buffer would block and never exit.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    // The wait only reaps the child; its exit code is not passed on to the caller.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

const std::string Scene = std::string(QEL_SOURCE_DIR) + "/examples/shadow_demo.scene";

TEST(RenderCommand, WritesPngAndExrThatTheLibrariesReadBack) {
    Workdir w;
    // The three renders share size and sample count, so their values can be compared one by one.
    // The exact PNG check below also relies on separate runs giving the same image.
    const CommandRun png = qelhost("render " + Scene + " -o " + (w / "a.png") + " --size 40x30 --spp 2", w);
    ASSERT_EQ(png.code, 0) << png.err;
    const CommandRun exr = qelhost("render " + Scene + " -o " + (w / "a.exr") + " --size 40x30 --spp 2", w);
    ASSERT_EQ(exr.code, 0) << exr.err;
    const CommandRun half = qelhost("render " + Scene + " -o " + (w / "h.exr") + " --size 40x30 --spp 2 --half", w);
    ASSERT_EQ(half.code, 0) << half.err;
    EXPECT_EQ(w.files(), (std::vector<std::string>{"a.exr", "a.png", "h.exr"}));

    const Image8 p = decodePng(slurp(w / "a.png"));
    const Image e = decodeExr(slurp(w / "a.exr"));
    const Image h = decodeExr(slurp(w / "h.exr"));
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 30);
    ASSERT_EQ(e.width, 40);
    ASSERT_EQ(e.height, 30);
    // The PNG holds the sRGB codes of the same linear values.
    float brightest = 0.0f;
    // The index runs over channel values, not pixels: 40 x 30 x 3 = 3600 of them.
    for (std::size_t i = 0; i < e.rgb.size(); ++i) {
        EXPECT_EQ(p.rgb[i], encodeSrgb8(e.rgb[i])) << i;
        // A half float carries 11 significant bits, so rounding moves a value by at most about
        // 0.0005 of itself. The margin is relative above 1 (0.004 for a value of 4) and a flat
        // 0.001 below it.
        EXPECT_NEAR(h.rgb[i], e.rgb[i], 1e-3 * std::max(1.0f, e.rgb[i])) << i;
        brightest = std::max(brightest, e.rgb[i]);
    }
    // Two black images would pass the comparisons above, so some light is required.
    EXPECT_GT(brightest, 0.1f) << "the scene is lit";
}

TEST(RenderCommand, FrameRangeWritesOneFilePerFrameAsTheKeysSay) {
    Workdir w;
    // The temporary stream closes at the end of this statement, so the scene is wholly on disk
    // before the command reads it.
    std::ofstream(w / "anim.scene") << R"(Camera {
  Position 0 1.5 -4
  Target 0 0.5 0
  Size 16 12
}
Light "Key" "distant" {
  Direction 0.4 -1 0.5
}
Object "Ball" {
  Sphere 0 0.7 0 0.7
  Surface "Clay"
}
Surface "Clay" {
  Node "Lambert" "Qel_LAMB" {
    Filt ""
    Colr {
      Valu 1 1 1
      Env {
        Chan 1
        Key 0 1
        Key 1 0
      }
    }
  }
  Diffuse "Lambert"
}
)";
    // Green falls from 1 at time 0 to 0 at time 1; frame 3 is at 0.1 s.
    const CommandRun r = qelhost("render " + (w / "anim.scene") + " -o " + (w / "f%04d.exr") + " --frames 2-3 --spp 1", w);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(w.files(), (std::vector<std::string>{"anim.scene", "f0002.exr", "f0003.exr"}));
    const Image a = decodeExr(slurp(w / "f0002.exr"));
    const Image b = decodeExr(slurp(w / "f0003.exr"));
    int lit = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        // Where red is all but zero the ratios below would be meaningless, so background and unlit
        // pixels are skipped.
        if (a.rgb[i] <= 1e-4f) continue;
        ++lit;
        EXPECT_FLOAT_EQ(b.rgb[i], a.rgb[i]) << "red is not keyed";
        // Dividing by red cancels the shading both channels share and leaves the key's value: at
        // 30 frames a second, frame 2 is at 2/30 s and gives 0.9333, and frame 3 gives 0.9.
        EXPECT_NEAR(a.rgb[i + 1] / a.rgb[i], 1.0 - 2.0 / 30.0, 1e-5);
        EXPECT_NEAR(b.rgb[i + 1] / b.rgb[i], 1.0 - 3.0 / 30.0, 1e-5);
    }
    // Guards against a loop that skipped every pixel and so checked nothing.
    EXPECT_GT(lit, 0);
}

TEST(RenderCommand, ProgressBarOnlyOnATerminal) {
    Workdir w;
    const CommandRun r = qelhost("render " + Scene + " -o " + (w / "a.png") + " --size 64x48 --spp 1", w);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "") << "standard error is a file here";
    EXPECT_EQ(r.out, "");

    // No shell is involved here, so each argument is its own string and needs no quoting.
    const std::string shown = stderrOnTerminal({"render", Scene, "-o", w / "b.png", "--size", "64x48", "--spp", "1"});
    EXPECT_NE(shown.find("frame 0 ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    const std::string quiet =
        stderrOnTerminal({"render", Scene, "-o", w / "c.png", "--size", "64x48", "--spp", "1", "--quiet"});
    EXPECT_EQ(quiet, "");
}

TEST(RenderCommand, StatsNameRaysSamplesShadingAndMemory) {
    Workdir w;
    const CommandRun r = qelhost("render " + Scene + " -o " + (w / "a.png") + " --size 32x24 --spp 1 --stats", w);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char *line : {"primary rays", "shadow rays", "samples shaded", "% of render thread time in node evaluation",
                             "peak memory"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // One primary ray per pixel at 1 sample per pixel.
    std::istringstream line(r.out.substr(r.out.find("primary rays") + 12));
    long long primary = 0;
    // The text starts just after the 12 characters of the label; extraction skips the blanks and
    // takes the number, 768 for this size.
    line >> primary;
    EXPECT_EQ(primary, 32 * 24) << r.out;
}

// The threads --stats names are those the pool really runs: never more than
// the process's CPU set allows, whatever --threads asks for.
TEST(RenderCommand, StatsNameTheThreadsTheCpuSetAllows) {
    Workdir w;
    // A trial run shows whether taskset exists and may pin to CPU 0; if not, the test is skipped
    // rather than failed.
    if (qeltest::runShell("taskset -c 0 true").code != 0) GTEST_SKIP() << "no taskset to narrow the CPU set";
    for (const char *threads : {"", " --threads 8"}) {
        // This calls runShell directly because taskset must come before the program; 2>&1 puts
        // errors into r.out, where the failure messages print them.
        const std::string command = std::string("taskset -c 0 ") + QEL_HOST_PATH + " render " + Scene + " -o " +
                                    (w / "a.png") + " --size 16x12 --spp 1 --stats -q" + threads + " --module " +
                                    QEL_MODULE_PATH + " 2>&1";
        const qeltest::CommandRun r = qeltest::runShell(command);
        ASSERT_EQ(r.code, 0) << r.out;
        // The comma and space before the 1 keep a count such as 11 from matching.
        EXPECT_NE(r.out.find(", 1 threads, "), std::string::npos) << threads << "\n" << r.out;
    }
}

TEST(RenderCommand, BadInputIsRefusedWithCodeTwoAndNoFileLeft) {
    Workdir w;
    // Position has two numbers instead of three, on the second line, which is why the message must
    // name broken.scene:2.
    std::ofstream(w / "broken.scene") << "Camera {\n  Position 0 0\n}\n";
    std::ofstream(w / "plain.txt") << "a file, not a folder\n";
    const std::string out = w / "out.png";
    // Each case pairs arguments with a fragment the error must contain, so a refusal for some
    // other reason does not pass. For example, 10000x10000 is 100 million pixels and must be
    // refused for its area, not for its sides.
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"render " + (w / "missing.scene") + " -o " + out, "missing.scene"},
        {"render " + (w / "broken.scene") + " -o " + out, "broken.scene:2"},
        {"render " + Scene + " -o " + (w / "nofolder/out.png"), "does not exist"},
        {"render " + Scene + " -o " + (w / "plain.txt/out.png"), "plain.txt"},
        {"render " + Scene + " -o " + w.dir.string(), "unknown image type"},
        {"render " + Scene + " -o " + (w / "out.jpg"), "unknown image type"},
        {"render " + Scene + " -o " + out + " --size 0x10", "at least 1"},
        {"render " + Scene + " -o " + out + " --size 16385x16", "per side"},
        {"render " + Scene + " -o " + out + " --size 10000x10000", "Mpixel"},
        {"render " + Scene + " -o " + out + " --size big", "WIDTHxHEIGHT"},
        {"render " + Scene + " -o " + (w / "f%04d.png") + " --frames 9-3", "backwards"},
        {"render " + Scene + " -o " + out + " --frames 1-3", "frame number in the output name"},
        {"render " + Scene + " -o " + out + " --frame 2 --frames 1-3", "not both"},
        {"render " + Scene + " -o " + out + " --spp 0", "--spp"},
        {"render " + Scene + " -o " + out + " --mode final", "--mode"},
        {"render " + Scene + " -o " + (w / "f%s.png"), "only %d"},
        {"render " + Scene, "--output"},
        {"preview Nonesuch -o " + out, "unknown node 'Nonesuch'"},
        {"preview Lambert --set Nonesuch=1 -o " + out, "Nonesuch"},
        {"preview Lambert --set Diffuse=lots -o " + out, "Diffuse"},
        {"preview Lambert --connect Nonesuch=1 -o " + out, "no input 'Nonesuch'"},
        {"preview Lambert --size 0 -o " + out, "--size"},
        {"preview Lambert --size 9000 -o " + out, "Mpixel"},
        {"preview Lambert -o " + (w / "out.tiff"), "unknown image type"},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost(c.args, w);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // Checked after every case, since the folder is shared: a stray file is then reported with
        // the command that left it.
        EXPECT_EQ(w.files(), (std::vector<std::string>{"broken.scene", "plain.txt"})) << c.args;
    }
}

TEST(PreviewCommand, EveryNodeShowsOnTheBall) {
    Workdir w;
    const std::string nodes[] = {"Blinn LW", "Phong STD", "CookTorrance", "Blinn LW Ex", "HairHilight",
                                 "Lambert",  "OrenNayar", "Blinn D",      "Shadow"};
    for (const std::string &node : nodes) {
        const std::string out = w / "ball.png";
        const CommandRun r = qelhost("preview '" + node + "' -o " + out + " --size 48", w);
        // Every node writes to the same ball.png, so a failed run must stop the test here, before
        // the previous node's picture is decoded in its place.
        ASSERT_EQ(r.code, 0) << node << ": " << r.err;
        const Image8 im = decodePng(slurp(out));
        ASSERT_EQ(im.width, 48);
        ASSERT_EQ(im.height, 48);
        // The ball covers the middle; its centre is lit, unlike the backdrop.
        const std::uint8_t *centre = &im.rgb[(24 * 48 + 24) * 3];
        const std::uint8_t *corner = &im.rgb[0];
        // Comparing the three bytes together lets a difference in any one channel count.
        EXPECT_NE(std::vector<std::uint8_t>(centre, centre + 3), std::vector<std::uint8_t>(corner, corner + 3)) << node;
    }
}

TEST(PreviewCommand, SpecularHighlightShowsOverTheDimBase) {
    Workdir w;
    ASSERT_EQ(qelhost("preview 'Blinn LW' -o " + (w / "on.exr") + " --size 64", w).code, 0);
    // The second render differs only in Specular, so subtracting it from the first leaves the
    // highlight alone. EXR is used because its linear values can be subtracted, unlike sRGB codes.
    ASSERT_EQ(qelhost("preview 'Blinn LW' --set Specular=0 -o " + (w / "off.exr") + " --size 64", w).code, 0);
    const Image on = decodeExr(slurp(w / "on.exr"));
    const Image off = decodeExr(slurp(w / "off.exr"));
    float gain = 0.0f, base = 0.0f;
    for (std::size_t i = 0; i < on.rgb.size(); ++i) {
        EXPECT_GE(on.rgb[i], off.rgb[i] - 1e-6f);
        gain = std::max(gain, on.rgb[i] - off.rgb[i]);
        base = std::max(base, off.rgb[i]);
    }
    EXPECT_GT(base, 0.0f) << "the base is lit";
    // Both figures are maxima over the whole image, and they may come from different pixels.
    EXPECT_GT(gain, base) << "the highlight outshines the dim base";
}

TEST(PreviewKinds, ByNodeGroup) {
    const auto module = qelhost::Module::open(QEL_MODULE_PATH);
    const struct {
        const char *node;
        PreviewKind kind;
    } cases[] = {
        {"Blinn LW", PreviewKind::Specular}, {"Phong STD", PreviewKind::Specular},
        {"CookTorrance", PreviewKind::Specular}, {"Blinn LW Ex", PreviewKind::Specular},
        {"HairHilight", PreviewKind::Specular}, {"Lambert", PreviewKind::Diffuse},
        {"OrenNayar", PreviewKind::Diffuse}, {"Blinn D", PreviewKind::Diffuse},
        {"Shadow", PreviewKind::Shadow},
    };
    for (const auto &c : cases) {
        const qelhost::ServerInfo *server = module->findNode(c.node);
        // The pointer is dereferenced next, so an unknown name has to end the test here.
        ASSERT_NE(server, nullptr) << c.node;
        EXPECT_EQ(previewKindFor(*server), c.kind) << c.node;
    }
}

} // namespace
