// qelhost render and qelhost preview as a user runs them: the files they
// write read back with libpng and OpenEXR, frame ranges, the progress bar only
// on a terminal, a preview of every node, and bad input refused with code 2 and no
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

#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include "core/module.h"
#include "frame/node_table.h"
#include "render/image.h"
#include "render/preview.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace qelhost::render;

// The tests run the built qelhost binary as a child process and judge it by its exit code, its two
// output streams and the files in a folder of the test's own. Most commands go through qelhost(),
// which adds the module path and splits the streams; stderrOnTerminal() does the same job with a
// pseudo-terminal for what is shown only there. Images are decoded again with the render library,
// and EXR headers are read with OpenEXR itself. A Workdir must exist before a command runs, as it
// holds the output and, briefly, the captured standard error.
struct CommandRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Reads in binary mode so that image bytes arrive unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of its own per test, removed afterwards.
struct Workdir {
    fs::path dir;
    // The process id keeps test processes running side by side apart, the test's name keeps tests
    // within one process apart. The name comes from the running test, so a Workdir can only be
    // made inside one.
    Workdir() {
        dir = fs::temp_directory_path() /
              ("render_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by a run that was cut short could have this
        // very name; its files would spoil the exact listings.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Workdir() { fs::remove_all(dir); }
    // Answers a string, not a path, because the result is mostly joined into shell commands. It is
    // put there without quotes.
    std::string operator/(const std::string &name) const { return (dir / name).string(); }
    // Lists every entry, hidden ones included, so the tests can state exactly what a command left
    // behind.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // The directory iterator promises no order; sorting makes the list comparable with a
        // literal one.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Runs qelhost with the arguments (a shell fragment); standard output and
// standard error are kept apart, neither is a terminal.
CommandRun qelhost(const std::string &args, const Workdir &w) {
    const std::string errFile = w / ".stderr";
    // The module option and the redirection follow the caller's arguments, so a caller must not
    // end its fragment with something that starts another command.
    const std::string command = std::string(QEL_HOST_PATH) + " " + args + " --module " + QEL_MODULE_PATH + " 2>" + errFile;
    const qeltest::CommandRun shell = qeltest::runShell(command);
    CommandRun run{shell.code, shell.out, {}};
    run.err = slurp(errFile);
    // Removed once it has been read, or it would appear in Workdir::files() and break the checks
    // for leftover files.
    fs::remove(errFile);
    return run;
}

// Runs qelhost with standard error on a pseudo-terminal and answers what
// appeared there.
std::string stderrOnTerminal(const std::vector<std::string> &args) {
    int master = -1, slave = -1;
    // The text returned on failure matches none of the callers' expectations, neither the
    // fragments of a bar nor the empty string, so the test fails and shows the reason.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    std::vector<char *> argv;
    std::vector<std::string> all{QEL_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--module");
    all.push_back(QEL_MODULE_PATH);
    // The pointers are taken only now that the list is complete: a push_back that moves the
    // strings would leave earlier pointers dangling. The list itself must live until execv.
    for (std::string &a : all) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A sanitizer build's leak checker would list its suppressions on
        // the terminal; that is not the command's output.
        ::setenv("LSAN_OPTIONS", "print_suppressions=0", 0);
        ::dup2(slave, STDERR_FILENO);
        // Standard output is discarded so that only standard error can reach the terminal.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(master);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    std::string text;
    char buf[1024];
    // Reads until the child is gone. The parent's copy of the slave end had to be closed first, or
    // the read would wait forever; when the last copy closes, Linux reports an error instead of
    // end of file, and the loop stops on either.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    // The child is waited for so that no zombie remains, but its exit status is dropped: callers
    // judge by the text alone.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

// An absolute path, so that the tests do not depend on the folder they are started from.
const std::string Scene = std::string(QEL_SOURCE_DIR) + "/examples/shadow_demo.scene";

TEST(RenderCommand, WritesPngAndExrThatTheLibrariesReadBack) {
    Workdir w;
    const CommandRun png = qelhost("render " + Scene + " -o " + (w / "a.png") + " --size 40x30 --spp 2", w);
    ASSERT_EQ(png.code, 0) << png.err;
    const CommandRun exr = qelhost("render " + Scene + " -o " + (w / "a.exr") + " --size 40x30 --spp 2", w);
    ASSERT_EQ(exr.code, 0) << exr.err;
    const CommandRun half = qelhost("render " + Scene + " -o " + (w / "h.exr") + " --size 40x30 --spp 2 --half", w);
    ASSERT_EQ(half.code, 0) << half.err;
    // The exact listing also shows that no temporary file of the renderer stayed behind.
    EXPECT_EQ(w.files(), (std::vector<std::string>{"a.exr", "a.png", "h.exr"}));

    const Image8 p = decodePng(slurp(w / "a.png"));
    const Image e = decodeExr(slurp(w / "a.exr"));
    const Image h = decodeExr(slurp(w / "h.exr"));
    // Sizes are asserted before the loop, which indexes all three images by the length of the
    // full-float one.
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 30);
    ASSERT_EQ(e.width, 40);
    ASSERT_EQ(e.height, 30);
    // The PNG holds the sRGB codes of the same linear values.
    float brightest = 0.0f;
    for (std::size_t i = 0; i < e.rgb.size(); ++i) {
        // Compared without tolerance: both files come from separate renders, so this also demands
        // that a repeated render gives the same values.
        EXPECT_EQ(p.rgb[i], encodeSrgb8(e.rgb[i])) << i;
        // A half float keeps 11 significant bits, a relative error of at most about 0.0005. The
        // bound of 0.001 grows with values above 1 and is absolute below.
        EXPECT_NEAR(h.rgb[i], e.rgb[i], 1e-3 * std::max(1.0f, e.rgb[i])) << i;
        brightest = std::max(brightest, e.rgb[i]);
    }
    // Guards the comparisons above, which three black images would pass as well.
    EXPECT_GT(brightest, 0.1f) << "the scene is lit";
}

TEST(RenderCommand, FrameRangeWritesOneFilePerFrameAsTheKeysSay) {
    Workdir w;
    // The stream is a temporary, closed at the end of this statement, so the scene is complete on
    // disk before the command reads it.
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
    // The %04d in the output name becomes the frame number padded to four digits; frames outside
    // 2-3 must not appear.
    EXPECT_EQ(w.files(), (std::vector<std::string>{"anim.scene", "f0002.exr", "f0003.exr"}));
    const Image a = decodeExr(slurp(w / "f0002.exr"));
    const Image b = decodeExr(slurp(w / "f0003.exr"));
    int lit = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        // Unlit pixels say nothing about the colour and would make the ratios below divide by zero
        // or by noise.
        if (a.rgb[i] <= 1e-4f) continue;
        ++lit;
        EXPECT_FLOAT_EQ(b.rgb[i], a.rgb[i]) << "red is not keyed";
        // Dividing by red, which is not keyed, cancels light and shading and leaves the green key
        // alone. At 30 frames a second frame 2 is at 2/30 s, so green is 1 - 0.0667 = 0.9333 of
        // red.
        EXPECT_NEAR(a.rgb[i + 1] / a.rgb[i], 1.0 - 2.0 / 30.0, 1e-5);
        // Frame 3 is at 0.1 s and gives 0.9.
        EXPECT_NEAR(b.rgb[i + 1] / b.rgb[i], 1.0 - 3.0 / 30.0, 1e-5);
    }
    // Without at least one lit pixel the loop would have checked nothing.
    EXPECT_GT(lit, 0);
}

TEST(RenderCommand, ProgressBarOnlyOnATerminal) {
    Workdir w;
    const CommandRun r = qelhost("render " + Scene + " -o " + (w / "a.png") + " --size 64x48 --spp 1", w);
    ASSERT_EQ(r.code, 0);
    // The bar redraws itself by returning to the start of its line, so a carriage return is the
    // sign of one.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "standard error is a file here: no bar, " << r.err;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this.
    EXPECT_EQ(r.err.rfind("frame 0 (1 of 1): ", 0), 0u) << "but a line a frame: " << r.err;
    EXPECT_EQ(r.out, "");

    const std::string shown = stderrOnTerminal({"render", Scene, "-o", w / "b.png", "--size", "64x48", "--spp", "1"});
    EXPECT_NE(shown.find("frame 0 ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" spent"), std::string::npos) << shown;
    const std::string quiet =
        stderrOnTerminal({"render", Scene, "-o", w / "c.png", "--size", "64x48", "--spp", "1", "--quiet"});
    // On a terminal, --quiet must silence the ordinary frame lines as well as the bar, hence the
    // comparison with nothing at all.
    EXPECT_EQ(quiet, "");
    // A range of frames has one bar that counts them.
    const std::string range =
        stderrOnTerminal({"render", Scene, "-o", w / "f%d.png", "--size", "32x24", "--spp", "1", "--frames", "5-7"});
    EXPECT_NE(range.find("frame 2 of 3 ["), std::string::npos) << range;
    // A finished bar ends its line once. With one bar for each of frames 5 to 7 there would be
    // three line ends.
    EXPECT_EQ(std::count(range.begin(), range.end(), '\n'), 1) << "one bar, not one a frame: " << range;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"preview", "Lambert", "--size", "32", "-o", w / "p.png", "--quiet"},
          std::vector<std::string>{"plot", "Lambert", "-o", w / "p.png", "-q"}})
        EXPECT_EQ(stderrOnTerminal(args), "") << args[0];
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
    // The stream starts just after the 12 characters of the label; reading a number skips the
    // padding in between.
    long long primary = 0;
    line >> primary;
    // 32 * 24 = 768 rays. More samples per pixel would multiply this, which is why the command
    // asks for one.
    EXPECT_EQ(primary, 32 * 24) << r.out;
}

// The threads --stats names are those the pool really runs: never more than
// the process's CPU set allows, whatever --threads asks for.
TEST(RenderCommand, StatsNameTheThreadsTheCpuSetAllows) {
    Workdir w;
    // Tries the tool on a command that does nothing, so a machine without it, or without CPU 0 in
    // its set, skips the test and does not fail it.
    if (qeltest::runShell("taskset -c 0 true").code != 0) GTEST_SKIP() << "no taskset to narrow the CPU set";
    for (const char *threads : {"", " --threads 8"}) {
        // Built by hand, since qelhost() puts the program first and taskset has to come before it.
        const std::string command = std::string("taskset -c 0 ") + QEL_HOST_PATH + " render " + Scene + " -o " +
                                    (w / "a.png") + " --size 16x12 --spp 1 --stats -q" + threads + " --module " +
                                    QEL_MODULE_PATH + " 2>&1";
        const qeltest::CommandRun r = qeltest::runShell(command);
        ASSERT_EQ(r.code, 0) << r.out;
        // The comma and space in front matter: without them \"11 threads\" would match too.
        EXPECT_NE(r.out.find(", 1 threads, "), std::string::npos) << threads << "\n" << r.out;
    }
}

TEST(RenderCommand, BadInputIsRefusedWithCodeTwoAndNoFileLeft) {
    Workdir w;
    std::ofstream(w / "broken.scene") << "Camera {\n  Position 0 0\n}\n";
    // Used below as if it were a folder, a path that exists but cannot hold a file.
    std::ofstream(w / "plain.txt") << "a file, not a folder\n";
    const std::string out = w / "out.png";
    // Each row breaks one thing and names a fragment of the message for it. The size rows meet
    // separate limits: 16385 is too long for a side, while 10000x10000 passes that check and fails
    // on its 100 million pixels.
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
        // Checked after each case, not once at the end, so that a leftover file is blamed on the
        // command that wrote it. The two names are the files made above.
        EXPECT_EQ(w.files(), (std::vector<std::string>{"broken.scene", "plain.txt"})) << c.args;
    }
}

TEST(RenderCommand, WhatWouldPassSilentlyIsSaid) {
    Workdir w;
    // Neither a light nor an ambient colour: valid input, so the command has to succeed and only
    // warn.
    std::ofstream(w / "dark.scene") << "Object \"Ball\" {\n  Sphere 0 0 0 1\n}\n";
    // A scene named like an image, so that the output could name it.
    std::ofstream(w / "scene.exr") << "Light \"L\" \"distant\" {\n}\nObject \"Ball\" {\n  Sphere 0 0 0 1\n}\n";
    const CommandRun dark = qelhost("render " + (w / "dark.scene") + " -o " + (w / "dark.png") + " --size 8x8", w);
    EXPECT_EQ(dark.code, 0) << dark.err;
    // The warning first; the frame's log lines follow it.
    EXPECT_EQ(dark.err.substr(0, dark.err.find('\n') + 1),
              "qelhost render: warning: " + (w / "dark.scene") +
                  ": the scene has no active light and no ambient colour, so it renders black\n");
    const CommandRun darkPoint = qelhost("eval --scene " + (w / "dark.scene") + " Lambert --at 0,0,-1", w);
    EXPECT_EQ(darkPoint.code, 0) << darkPoint.err;
    // The whole of standard error is compared: eval says this and nothing more.
    EXPECT_EQ(darkPoint.err, "qelhost eval: warning: " + (w / "dark.scene") +
                                 ": the scene has no active light and no ambient colour, so it renders black\n");
    const CommandRun half = qelhost("render " + Scene + " -o " + (w / "half.png") + " --half --size 8x8", w);
    // An option without effect on the chosen format is an error here, not a warning; the listing
    // at the end shows that half.png was never written.
    EXPECT_EQ(half.code, 2);
    EXPECT_NE(half.err.find("--half applies to EXR output only"), std::string::npos) << half.err;
    // Kept to prove that the refusal comes before the file is opened for writing, which would
    // already have emptied it.
    const std::string before = slurp(w / "scene.exr");
    const CommandRun over = qelhost("render " + (w / "scene.exr") + " -o " + (w / "scene.exr") + " --size 8x8", w);
    EXPECT_EQ(over.code, 2);
    EXPECT_NE(over.err.find("scene.exr: is also an input"), std::string::npos) << over.err;
    EXPECT_EQ(slurp(w / "scene.exr"), before);
    EXPECT_EQ(w.files(), (std::vector<std::string>{"dark.png", "dark.scene", "scene.exr"}));
}

TEST(RenderCommand, MeshesWithVertexNormalsShadeSmoothly) {
    // One square of two triangles facing up, lit from the side; with vertex
    // normals leaning outward its shading changes across each triangle.
    Workdir w;
    // Four corners at height 0, shared by both meshes, so the two scenes differ only in their
    // normals.
    const std::string square = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\n";
    // In the order 1 4 3 2 the cross product of the edges from corner 1 to 4 and from 1 to 3 is
    // (0, 4, 0), upward, towards the camera and the light.
    std::ofstream(w / "flat.obj") << square << "f 1 4 3 2\n";
    // Each face entry pairs a corner with the normal of the same number; the normals lean outward
    // in x and z.
    std::ofstream(w / "smooth.obj") << square << "vn -1 2 -1\nvn 1 2 -1\nvn 1 2 1\nvn -1 2 1\nf 1//1 4//4 3//3 2//2\n";
    for (const char *mesh : {"flat", "smooth"})
        std::ofstream(w / (std::string(mesh) + ".scene"))
            << "Camera {\n  Position 0 3 0.01\n  Target 0 0 0\n}\n"
            << "Light \"Side\" \"distant\" {\n  Direction -1 -1 0\n}\n"
            << "Object \"Square\" {\n  Mesh \"" << mesh << ".obj\"\n  Surface \"Matte\"\n}\n"
            << "Surface \"Matte\" {\n  Node \"L\" \"Qel_LAMB\" {\n  }\n  Diffuse \"L\"\n}\n";
    // Answers the text eval prints for one point. It uses EXPECT because a failing ASSERT returns
    // without a value, which a function with a result does not allow.
    auto at = [&](const char *mesh, const char *point) {
        const CommandRun r = qelhost("eval --scene " + (w / (std::string(mesh) + ".scene")) + " --at " + point, w);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    };
    // The points lie on either side of the diagonal from corner 1 to 3. One flat normal gives them
    // the same shading; as whole outputs are compared, this also needs eval to print nothing that
    // depends on the point.
    EXPECT_EQ(at("flat", "-0.5,0,0.5"), at("flat", "0.5,0,-0.5"));
    // Interpolated, the normals are (-0.5, 2, 0.5) and (0.5, 2, -0.5). Against the direction to
    // the light, (1, 1, 0), their cosines are 1.5 / 3 = 0.5 and 2.5 / 3 = 0.83.
    EXPECT_NE(at("smooth", "-0.5,0,0.5"), at("smooth", "0.5,0,-0.5"));
    // The flat normal's cosine is about 0.71 at the same point, where the smooth one gives 0.5.
    EXPECT_NE(at("smooth", "-0.5,0,0.5"), at("flat", "-0.5,0,0.5"));
}

TEST(RenderCommand, ExposureScalesTheImageAndTheExrHeaderSaysHowItWasMade) {
    Workdir w;
    // Frame and samples are given explicitly because the header checks below look for these very
    // numbers.
    const std::string args = " --size 24x18 --spp 2 --frame 3 --quiet";
    ASSERT_EQ(qelhost("render " + Scene + " -o " + (w / "plain.exr") + args, w).code, 0);
    ASSERT_EQ(qelhost("render " + Scene + " -o " + (w / "bright.exr") + args + " --exposure 1", w).code, 0);
    ASSERT_EQ(qelhost("preview Lambert --size 16 --exposure -2 -o " + (w / "dim.exr"), w).code, 0);
    ASSERT_EQ(qelhost("preview Lambert --size 16 -o " + (w / "ball.exr"), w).code, 0);
    const Image plain = decodeExr(slurp(w / "plain.exr")), bright = decodeExr(slurp(w / "bright.exr"));
    const Image dim = decodeExr(slurp(w / "dim.exr")), ball = decodeExr(slurp(w / "ball.exr"));
    // Exposure counts in powers of two: 1 doubles and -2 gives a quarter. Scaling a float by a
    // power of two changes only its exponent, so exact equality can be asked for. ASSERT stops at
    // the first wrong value instead of reporting them all.
    for (std::size_t i = 0; i < plain.rgb.size(); ++i) ASSERT_EQ(bright.rgb[i], 2.0f * plain.rgb[i]) << i;
    for (std::size_t i = 0; i < ball.rgb.size(); ++i) ASSERT_EQ(dim.rgb[i], 0.25f * ball.rgb[i]) << i;

    // Opened with OpenEXR directly, since the attributes are wanted here and not the pixels.
    Imf::InputFile file((w / "bright.exr").c_str());
    const Imf::Header &h = file.header();
    const auto *position = h.findTypedAttribute<Imf::V3dAttribute>("cameraPosition");
    // The find call answers null for a missing attribute or one of another type, so it is checked
    // before use. The typedAttribute calls below throw in that case.
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->value(), Imath::V3d(0, 2.5, -6)); // shadow_demo.scene's camera
    ASSERT_NE(h.findTypedAttribute<Imf::DoubleAttribute>("fieldOfView"), nullptr);
    EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>("frame").value(), 3);
    EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>("samplesPerPixel").value(), 2);
    EXPECT_EQ(h.typedAttribute<Imf::DoubleAttribute>("exposure").value(), 1.0);
    // Only the start is compared, so that whatever follows the name may change.
    EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("software").value().rfind("qelhost ", 0), 0u);

    // One value beyond the allowed range and one that is not a number; a range check written with
    // plain comparisons could let the second through.
    for (const char *bad : {"--exposure 65", "--exposure nan"}) {
        const CommandRun r = qelhost("render " + Scene + " -o " + (w / "x.png") + " " + bad, w);
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--exposure"), std::string::npos) << r.err;
    }
}

TEST(DiffCommand, SaysHowMuchAndWhereTwoImagesDiffer) {
    Workdir w;
    // diff reads images only and takes no module.
    auto diff = [&w](const std::string &args) {
        const qeltest::CommandRun shell =
            qeltest::runShell(std::string(QEL_HOST_PATH) + " diff " + args + " 2>" + (w / ".stderr"));
        // The members are filled from left to right, and standard error is copied before its file
        // is removed.
        CommandRun run{shell.code, shell.out, slurp(w / ".stderr")};
        fs::remove(w / ".stderr");
        return run;
    };
    ASSERT_EQ(qelhost("preview Lambert --size 32 -o " + (w / "a.png"), w).code, 0);
    ASSERT_EQ(qelhost("preview Lambert --size 32 -o " + (w / "a.exr"), w).code, 0);
    // Half the diffuse amount gives an image of equal size with different pixels, as the threshold
    // cases need.
    ASSERT_EQ(qelhost("preview Lambert --size 32 --set Diffuse=50% -o " + (w / "b.png"), w).code, 0);
    ASSERT_EQ(qelhost("preview Lambert --size 16 -o " + (w / "small.png"), w).code, 0);
    // The exit code carries the verdict: 0 when the images agree within the limits, 1 when they
    // differ, in size too, and 2 when the request itself is refused. With --threshold 1 no pixel
    // can be over, and --allow 1 accepts any share of them. The 1024 pixels are 32 * 32.
    const struct {
        std::string args;
        int code;
        std::string out; // the start of standard output, or of standard error for code 2
    } cases[] = {
        {"a.png a.png", 0, "mean error 0, max error 0, 0% of pixels over 0 (0 of 1024)\n"},
        // The EXR seen as its PNG would show it.
        {"a.png a.exr", 0, "mean error 0, max error 0,"},
        {"a.png b.png", 1, "mean error 0.0"},
        {"a.png b.png --threshold 1", 0, "mean error 0.0"},
        {"a.png b.png --threshold 0.01 --allow 1", 0, "mean error 0.0"},
        {"a.png small.png", 1, "the images differ in size: 32x32 and 16x16\n"},
        {"a.png nothing.png", 2, "qelhost diff: " + (w / "nothing.png") + ": no such file\n"},
        {"a.png b.png --threshold -1", 2, "qelhost diff: --threshold must be 0 or more\n"},
        {"a.png b.png -o a.png", 2, "qelhost diff: " + (w / "a.png") + ": is also an input"},
    };
    for (const auto &c : cases) {
        // The table names images without a folder; each word that holds an image ending gets the
        // work folder in front, and options and numbers pass unchanged.
        std::string args;
        std::istringstream words(c.args);
        for (std::string word; words >> word;)
            args += " " + (word.find(".png") != std::string::npos || word.find(".exr") != std::string::npos ? w / word : word);
        const CommandRun r = diff(args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
        // Refusals go to standard error, results to standard output. Only the start is compared,
        // so rows can leave out figures that depend on the render.
        EXPECT_EQ((c.code == 2 ? r.err : r.out).rfind(c.out, 0), 0u) << c.args << "\n" << r.out << r.err;
    }
    // The picture: the size of the images, red to yellow where they differ.
    ASSERT_EQ(diff((w / "a.png") + " " + (w / "b.png") + " --threshold 0.01 -o " + (w / "d.png")).code, 1);
    const Image8 picture = decodePng(slurp(w / "d.png"));
    ASSERT_EQ(picture.width, 32);
    // Row 16, column 16, three bytes a pixel: byte 1584, well inside the ball, where the halved
    // diffuse amount must show.
    const std::uint8_t *centre = &picture.rgb[(16 * 32 + 16) * 3];
    EXPECT_EQ(centre[0], 255);
    // From red to yellow only green varies, so red at 255 and blue at 0 hold for any size of
    // difference.
    EXPECT_EQ(centre[2], 0);
}

TEST(PreviewCommand, EveryNodeShowsOnTheBall) {
    Workdir w;
    // Walks the node table itself, so a node added there is covered without a change here.
    for (const qel::NodeRow &row : qel::NodeRows) {
        const std::string node = row.userName;
        // Each node writes over the image of the one before; the exit code is asserted first, so
        // an old image is not taken for a new one.
        const std::string out = w / "ball.png";
        // Quoted for the shell, because some node names contain spaces.
        const CommandRun r = qelhost("preview '" + node + "' -o " + out + " --size 48", w);
        ASSERT_EQ(r.code, 0) << node << ": " << r.err;
        const Image8 im = decodePng(slurp(out));
        ASSERT_EQ(im.width, 48);
        ASSERT_EQ(im.height, 48);
        // The ball covers the middle; its centre is lit, unlike the backdrop.
        const std::uint8_t *centre = &im.rgb[(24 * 48 + 24) * 3];
        const std::uint8_t *corner = &im.rgb[0];
        // Copied into vectors so that the colours are compared; comparing the pointers would
        // always find them different.
        EXPECT_NE(std::vector<std::uint8_t>(centre, centre + 3), std::vector<std::uint8_t>(corner, corner + 3)) << node;
    }
}

TEST(PreviewCommand, SpecularHighlightShowsOverTheDimBase) {
    Workdir w;
    // The same preview with and without its highlight, as EXR so that the differences are those of
    // linear light and nothing is cut off at white.
    ASSERT_EQ(qelhost("preview 'Blinn LW' -o " + (w / "on.exr") + " --size 64", w).code, 0);
    ASSERT_EQ(qelhost("preview 'Blinn LW' --set Specular=0 -o " + (w / "off.exr") + " --size 64", w).code, 0);
    const Image on = decodeExr(slurp(w / "on.exr"));
    const Image off = decodeExr(slurp(w / "off.exr"));
    float gain = 0.0f, base = 0.0f;
    for (std::size_t i = 0; i < on.rgb.size(); ++i) {
        // A highlight may only add light; the small allowance is for rounding.
        EXPECT_GE(on.rgb[i], off.rgb[i] - 1e-6f);
        gain = std::max(gain, on.rgb[i] - off.rgb[i]);
        base = std::max(base, off.rgb[i]);
    }
    EXPECT_GT(base, 0.0f) << "the base is lit";
    // Compares the largest gain with the brightest base value over the whole image; the two need
    // not come from the same pixel.
    EXPECT_GT(gain, base) << "the highlight outshines the dim base";
}

TEST(PreviewKinds, ByNodeGroup) {
    // Opened in this process, unlike the commands above, because the kind is asked of the library
    // directly.
    const auto module = qelhost::Module::open(QEL_MODULE_PATH);
    // The kind does not follow from the name: Blinn LW is specular, but Blinn D is diffuse.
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
        // A name the module does not know gives null, so this comes before the dereference.
        ASSERT_NE(server, nullptr) << c.node;
        EXPECT_EQ(previewKindFor(*server), c.kind) << c.node;
    }
}

} // namespace
