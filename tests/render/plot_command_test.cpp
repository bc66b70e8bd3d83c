// qelhost plot as a user runs it: the PNG it writes, and refusals that say
// what is wrong, exit with 2 and leave nothing under the output name.
#include <gtest/gtest.h>

#include <cairo.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;

// Each test works in a folder of its own, named by process and test, so tests running in parallel
// do not see each other's files and the counts of filesInDir hold.
class PlotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qelhost_plot_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers are reused, so a folder of the same name may remain from a run that was
        // cut short. Its files would upset the counts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // Counts the direct entries of the folder, hidden files and subfolders included, so a
    // temporary file left beside the output is noticed.
    std::size_t filesInDir() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

struct Png {
    bool ok = false;
    int width = 0, height = 0;
    // The extremes start reversed, so the first pixel read replaces both. If the file cannot be
    // read they stay that way, with ok false and a size of 0 x 0.
    int darkest = 255, brightest = 0; // over the green channel
};

Png readPng(const std::string &file) {
    Png png;
    cairo_surface_t *s = cairo_image_surface_create_from_png(file.c_str());
    // Cairo returns a surface object even when the file is absent or damaged, so failure shows in
    // the status and not as a null pointer. The surface is destroyed on both paths.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        png.ok = true;
        png.width = cairo_image_surface_get_width(s);
        png.height = cairo_image_surface_get_height(s);
        const unsigned char *data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x) {
                // Rows are stride bytes apart, which may exceed 4 * width. On a little-endian
                // machine a pixel is stored as blue, green, red, alpha, so green is byte 1.
                const int g = data[y * stride + 4 * x + 1];
                png.darkest = std::min(png.darkest, g);
                png.brightest = std::max(png.brightest, g);
            }
    }
    cairo_surface_destroy(s);
    return png;
}

TEST_F(PlotCommand, WritesAPngOfTheAskedSize) {
    // The first case gives no --size and so pins the default of 512 x 384. The others cover wide
    // and tall pages and nodes named by title or by server name.
    const struct {
        std::string args;
        int width, height;
    } cases[] = {
        {"\"Blinn LW\" --set Glossiness=60%", 512, 384},
        {"Qel_OREN --set Roughness=1 --size 300x200", 300, 200},
        {"\"Blinn LW Ex\" --set Type=Square --connect Rotate=0.5 --size 256x192", 256, 192},
        {"HairHilight --set \"NL Offset=0.5\" --angles 10,45 --size 1000x300", 1000, 300},
        {"Shadow --size 400x800", 400, 800},
    };
    for (const auto &c : cases) {
        const std::string out = path("plot.png");
        const CommandRun r = qelhost("plot " + c.args + " -o " + out + Module);
        EXPECT_EQ(r.code, 0) << c.args << "\n" << r.out;
        const Png png = readPng(out);
        ASSERT_TRUE(png.ok) << c.args;
        EXPECT_EQ(png.width, c.width) << c.args;
        EXPECT_EQ(png.height, c.height) << c.args;
        // A white page with dark text and sphere tiles on it.
        EXPECT_LT(png.darkest, 40) << c.args;
        EXPECT_EQ(png.brightest, 255) << c.args;
        EXPECT_EQ(filesInDir(), 1u) << c.args;
        // Removing the plot keeps the next case from reading this one's image if its own run
        // writes nothing, and keeps the expected count at one.
        fs::remove(out);
    }
}

TEST_F(PlotCommand, AResponseThatIsZeroEverywhereIsStillPlotted) {
    // The peak is 0 here, so there is nothing to scale the curves by. Such a plot must still come
    // out as a readable page of the default width, not as an error.
    for (const std::string args : {"\"Blinn LW\" --set Specular=0", "Lambert --set Diffuse=0%",
                                   "CookTorrance --connect Specular=0"}) {
        const std::string out = path("zero.png");
        const CommandRun r = qelhost("plot " + args + " -o " + out + Module);
        EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
        const Png png = readPng(out);
        EXPECT_TRUE(png.ok) << args;
        EXPECT_EQ(png.width, 512) << args;
        fs::remove(out);
    }
}

TEST_F(PlotCommand, BadInputExitsWithTwoAndLeavesTheOutputAlone) {
    const std::string existing = path("existing.png");
    // The quoted '' reaches the command as an empty argument. The last two cases fail at the
    // output itself: a folder that does not exist, and a path that is already a folder.
    const struct {
        std::string args;
        std::string output;
        std::string message;
    } cases[] = {
        {"NoSuchNode", existing, "NoSuchNode"},
        {"Lambert --set Nonsense=1", existing, "Nonsense"},
        {"Lambert --set Roughness=0.5", existing, "Roughness"},
        {"Lambert --set Diffuse=abc", existing, "abc"},
        {"Lambert --connect Bogus=1", existing, "Bogus"},
        {"Lambert --connect Color=1,2", existing, "1,2"},
        {"Lambert --size 10x10", existing, "10x10"},
        {"Lambert --size big", existing, "big"},
        {"Lambert --size 512x", existing, "512x"},
        {"Lambert --size 5000x400", existing, "5000x400"},
        {"Lambert --angles 0,120", existing, "0,120"},
        {"Lambert --angles ''", existing, "--angles"},
        {"Lambert --module /nonexistent/module.p", existing, "/nonexistent/module.p"},
        {"Lambert", path("missing/dir/plot.png"), "missing/dir/plot.png"},
        {"Lambert", dir_.string(), dir_.string()},
    };
    for (const auto &c : cases) {
        { std::ofstream(existing) << "earlier contents"; }
        // The case that names its own missing module must not be given the usual one as well.
        const std::string module = c.args.find("--module") == std::string::npos ? Module : "";
        const CommandRun r = qelhost("plot " + c.args + " -o '" + c.output + "'" + module);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
        std::ifstream file(existing);
        std::stringstream contents;
        contents << file.rdbuf();
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print the contents, and a
        // file that had been replaced would put PNG bytes into the log.
        EXPECT_TRUE(contents.str() == "earlier contents") << c.args << ": the earlier file was replaced";
        // Nothing else was left behind: no temporary file, no partial plot.
        EXPECT_EQ(filesInDir(), 1u) << c.args;
        // A missing output folder is reported and not created on the user's behalf.
        EXPECT_FALSE(fs::exists(path("missing"))) << c.args;
    }
}

TEST_F(PlotCommand, TheExtensionChoosesPngSvgOrPdf) {
    // The first bytes are checked because a PNG written under the name plot.pdf would otherwise
    // pass. The upper-case .SVG shows that the extension's case does not matter.
    const struct {
        const char *file;
        std::string start; // the first bytes of a file of that form
    } cases[] = {
        {"plot.png", "\x89PNG"},
        {"plot.SVG", "<?xml"},
        {"plot.pdf", "%PDF-"},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost("plot CookTorrance -o " + path(c.file) + Module);
        ASSERT_EQ(r.code, 0) << c.file << "\n" << r.out;
        std::ifstream in(path(c.file), std::ios::binary);
        // The buffer starts as zero bytes, so a file shorter than the expected start leaves zeros
        // behind and fails the comparison.
        std::string head(c.start.size(), '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, c.start) << c.file;
    }
    const CommandRun jpeg = qelhost("plot CookTorrance -o " + path("plot.jpg") + Module);
    EXPECT_EQ(jpeg.code, 2);
    EXPECT_NE(jpeg.out.find("unknown plot type (use .png, .svg or .pdf)"), std::string::npos) << jpeg.out;
    EXPECT_FALSE(fs::exists(path("plot.jpg")));
}

TEST_F(PlotCommand, ALogarithmicRadiusLiftsTheLowPartsOfALobe) {
    // A narrow lobe: on a linear radius its sides hug the peak's line; on a
    // logarithmic one the low parts reach out, so the lobe's light tint
    // covers more of the polar plot.
    auto tinted = [&](const std::string &flags) {
        const std::string out = path("lobe.png");
        const CommandRun r = qelhost("plot CookTorrance --set Glossiness=95% --angles 30 " + flags + " -o " + out + Module);
        EXPECT_EQ(r.code, 0) << r.out;
        cairo_surface_t *s = cairo_image_surface_create_from_png(out.c_str());
        const unsigned char *data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        long count = 0;
        // Counting stops at row 200 of the page, so whatever is drawn lower down does not enter
        // the comparison.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
                const unsigned char *p = data + y * stride + 4 * x; // blue, green, red
                // A pixel counts if it is light and its blue exceeds its red by more than 2: red
                // 240 with blue 250 counts. White and grey have equal channels and dark lines fail
                // the first test, so neither is taken for tint.
                count += p[2] > 200 && p[0] > p[2] + 2;             // the tint inside the lobe
            }
        cairo_surface_destroy(s);
        return count;
    };
    const long linear = tinted(""), logarithmic = tinted("--log");
    // Without this check a linear plot with no tint found would make the next one nearly empty: a
    // single logarithmic pixel would beat twice zero.
    EXPECT_GT(linear, 0);
    EXPECT_GT(logarithmic, 2 * linear);
}

TEST_F(PlotCommand, VsOverlaysASecondNodeOrTheSameNodeWithOtherSettings) {
    // The whole file is returned, so two equal results mean that a flag changed nothing in the
    // picture. The exit code is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    auto bytes = [&](const std::string &args) {
        const std::string out = path("vs.png");
        const CommandRun r = qelhost("plot " + args + " -o " + out + Module);
        EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
        std::ifstream in(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string alone = bytes("\"Phong STD\" --set Glossiness=20%");
    const std::string versusNode = bytes("\"Phong STD\" --set Glossiness=20% --vs \"Blinn LW\"");
    // Without --vs the second curve set comes from the same node, here at 80% against 20%.
    const std::string versusSettings = bytes("\"Phong STD\" --set Glossiness=20% --vs-set Glossiness=80%");
    EXPECT_NE(alone, versusNode);
    EXPECT_NE(alone, versusSettings);
    EXPECT_NE(versusNode, versusSettings);
    // An unknown node, an unknown setting and a setting without an equals sign: the second node's
    // flags are checked as strictly as the first one's.
    for (const char *bad : {"--vs Nonesuch", "--vs-set Nonsense=1", "--vs-set noequals"}) {
        const CommandRun r = qelhost(std::string("plot Lambert ") + bad + " -o " + path("bad.png") + Module);
        EXPECT_EQ(r.code, 2) << bad << "\n" << r.out;
        EXPECT_FALSE(fs::exists(path("bad.png"))) << bad;
    }
}

TEST_F(PlotCommand, TheOutputFlagIsRequired) {
    const CommandRun r = qelhost("plot Lambert" + Module);
    EXPECT_EQ(r.code, 2) << r.out;
    // The message has to name the flag in its long form, though the other tests pass it as -o.
    EXPECT_NE(r.out.find("--output"), std::string::npos) << r.out;
}

} // namespace
