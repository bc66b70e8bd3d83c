// Scene labels: where a point lands on the image, the text drawn there in
// white with a dark outline, and which outputs get labels and the scene's
// background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "render/labels.h"
#include "render/render_cli.h"

namespace {

namespace fs = std::filesystem;
using namespace qelhost;
using namespace qelhost::render;

// The same view at whatever size is asked for. The label tests use 200 by 150 and 400 by 300,
// which share one aspect ratio, so a scene point keeps its relative place in both.
Camera testCamera(int width, int height) {
    scene::CameraDesc desc;
    desc.position = {1.0, 3.0, -6.0};
    desc.target = {0.0, 0.5, 0.0};
    desc.fieldOfView = 40.0;
    return makeCamera(desc, width, height);
}

TEST(ProjectPoint, LandsWhereTheCameraRayLeaves) {
    const Camera camera = testCamera(320, 200);
    // The image centre, the centre of the corner pixel, two points near the edges and one outside
    // the image: projecting a point does not clip it to the picture.
    const ImagePoint pixels[] = {{160.0, 100.0}, {0.5, 0.5}, {319.5, 12.25}, {40.0, 199.0}, {-30.0, 250.0}};
    for (const ImagePoint &p : pixels) {
        // Every point along one camera ray must project back to the same place, so the depth has
        // to cancel out.
        for (const double distance : {0.5, 7.0, 120.0}) {
            const Vec3 point = scene::add(camera.position, scene::scale(cameraRay(camera, p.x, p.y), distance));
            const auto back = projectPoint(camera, point);
            ASSERT_TRUE(back);
            // The tolerance grows with the coordinate but never reaches zero: 1.5e-9 at 0.5, about
            // 3.2e-7 at 319.5.
            EXPECT_NEAR(back->x, p.x, 1e-9 * (1 + std::abs(p.x)));
            EXPECT_NEAR(back->y, p.y, 1e-9 * (1 + std::abs(p.y)));
        }
    }
}

TEST(ProjectPoint, NothingOnOrBehindTheCameraPlane) {
    const Camera camera = testCamera(320, 200);
    EXPECT_FALSE(projectPoint(camera, camera.position));
    // One step behind the eye the depth is negative; merely dividing by it would give a mirrored
    // but plausible image point.
    EXPECT_FALSE(projectPoint(camera, scene::sub(camera.position, camera.forward)));
    // Beside the camera, square to the view.
    EXPECT_FALSE(projectPoint(camera, scene::add(camera.position, camera.right)));
}

// Three bytes a pixel, rows packed without padding, the layout changedPixels indexes.
Image8 flatImage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image8 im;
    im.width = w;
    im.height = h;
    for (int i = 0; i < w * h; ++i) im.rgb.insert(im.rgb.end(), {r, g, b});
    return im;
}

// The box of pixels that differ from the flat colour; empty when none do.
struct Changed {
    // The bounds start inside out, so the first differing pixel sets all four; a maxX still at -1
    // means that none was found.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    int white = 0, dark = 0;
    bool any() const { return maxX >= 0; }
};

Changed changedPixels(const Image8 &im, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Changed c;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            // In an image 200 wide, pixel (96, 60) starts at byte (60 * 200 + 96) * 3 = 36288.
            const std::uint8_t *p = im.rgb.data() + (static_cast<std::size_t>(y) * im.width + x) * 3;
            if (p[0] == r && p[1] == g && p[2] == b) continue;
            c.minX = std::min(c.minX, x);
            c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y);
            c.maxY = std::max(c.maxY, y);
            // Pixels equal to the background were skipped above, so pure white fill on white, or
            // pure black outline on black, is never counted. The thresholds admit nearly white and
            // nearly dark pixels too.
            c.white += p[0] > 240 && p[1] > 240 && p[2] > 240;
            c.dark += p[0] < 40 && p[1] < 40 && p[2] < 40;
        }
    return c;
}

TEST(DrawLabels, WhiteTextWithADarkOutlineCentredOnThePoint) {
    // On black, on white and on a mid grey the text shows both its fill and
    // its outline where the background does not already have that colour.
    const std::uint8_t backgrounds[] = {0, 128, 255};
    for (const std::uint8_t v : backgrounds) {
        const Camera camera = testCamera(200, 150);
        // Built from the camera ray through (96, 60), so the expected centre is known without
        // relying on projectPoint.
        const Vec3 point = scene::add(camera.position, scene::scale(cameraRay(camera, 96.0, 60.0), 5.0));
        Image8 im = flatImage(200, 150, v, v, v);
        drawLabels(im, {{"Lambert + Blinn LW", point, 16.0, 1}}, camera, 150);
        const Changed c = changedPixels(im, v, v, v);
        ASSERT_TRUE(c.any()) << "background " << int(v);
        EXPECT_NEAR((c.minX + c.maxX) / 2.0, 96.0, 3.0);
        EXPECT_NEAR((c.minY + c.maxY) / 2.0, 60.0, 4.0);
        EXPECT_GT(c.maxX - c.minX, 80); // a line of text, not a dot
        EXPECT_LT(c.maxY - c.minY, 30);
        if (v != 255) {
            EXPECT_GT(c.white, 20) << "background " << int(v);
        }
        if (v != 0) {
            EXPECT_GT(c.dark, 20) << "background " << int(v);
        }
    }
}

TEST(DrawLabels, KeepTheirProportionAtAnyImageSize) {
    // The same label on the same view at twice the size covers twice the span.
    int spans[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        // 200 by 150, then 400 by 300. The last argument of drawLabels stays at 150 both times, so
        // only the image size can make the text grow.
        const int w = 200 << k, h = 150 << k;
        const Camera camera = testCamera(w, h);
        Image8 im = flatImage(w, h, 60, 60, 60);
        drawLabels(im, {{"OrenNayar + Phong STD", {0.0, 0.5, 0.0}, 12.0, 1}}, camera, 150);
        spans[k] = changedPixels(im, 60, 60, 60).maxX - changedPixels(im, 60, 60, 60).minX;
    }
    // The slack is a tenth of the smaller span: a span of 100 allows 190 to 210 at twice the size.
    EXPECT_NEAR(spans[1], 2.0 * spans[0], 0.1 * spans[0]);
}

TEST(DrawLabels, LabelsThatCannotShowLeaveTheImageAlone) {
    const Camera camera = testCamera(200, 150);
    // Each label fails for its own reason: no projection at all, a point in front of the camera
    // but far outside the picture, and no text at a point that is in plain view.
    const std::vector<scene::LabelDesc> hidden = {
        {"behind", scene::sub(camera.position, camera.forward), 16.0, 1},
        {"far aside", scene::add(camera.position, scene::add(camera.forward, scene::scale(camera.right, 1e6))), 16.0, 2},
        {"", {0.0, 0.5, 0.0}, 16.0, 3},
    };
    Image8 im = flatImage(200, 150, 10, 20, 30);
    drawLabels(im, hidden, camera, 150);
    EXPECT_FALSE(changedPixels(im, 10, 20, 30).any());
}

// A scene of nothing but its background and one label in the middle of the
// view, rendered by qelhost render.
class LabelledRender : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests running side by side out of each other's folder.
        dir_ = fs::temp_directory_path() / ("render_labels_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a render reads it. The label sits at the camera's target and therefore in the middle of
        // the image.
        std::ofstream(dir_ / "labels.scene") << "Camera {\n  Position 0 0 -5\n  Target 0 0 0\n  Size 160 120\n}\n"
                                             << "Background 0.2 0.4 0.6\n"
                                             << "Label \"Ball\" 0 0 0 24\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the command in this process and hands back its exit code, which callers assert before
    // decoding the output. The check on the error text is an EXPECT because a fatal ASSERT cannot
    // be used in a function that returns a value.
    int render(const std::string &output, const std::string &background = "") {
        RenderOptions o;
        o.module = QEL_MODULE_PATH;
        o.scene = (dir_ / "labels.scene").string();
        o.output = (dir_ / output).string();
        o.samplesPerPixel = 1;
        o.quiet = true;
        o.background = background;
        std::ostringstream out, err;
        const int code = runRender(o, out, err);
        EXPECT_EQ(err.str(), "");
        return code;
    }
    // A file that cannot be opened yields an empty string, not an error.
    std::string slurp(const std::string &name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

TEST_F(LabelledRender, PngCarriesTheLabelOverTheScenesBackground) {
    ASSERT_EQ(render("out.png"), 0);
    const Image8 im = decodePng(slurp("out.png"));
    ASSERT_EQ(im.width, 160);
    // The scene gives linear colours while the PNG holds sRGB bytes, so the expected background
    // goes through the same encoding. changedPixels compares exactly and needs these very bytes.
    const std::uint8_t r = encodeSrgb8(0.2f), g = encodeSrgb8(0.4f), b = encodeSrgb8(0.6f);
    EXPECT_EQ(im.rgb[0], r); // a corner shows the background
    EXPECT_EQ(im.rgb[1], g);
    EXPECT_EQ(im.rgb[2], b);
    const Changed c = changedPixels(im, r, g, b);
    ASSERT_TRUE(c.any());
    EXPECT_NEAR((c.minX + c.maxX) / 2.0, 80.0, 3.0);
    EXPECT_NEAR((c.minY + c.maxY) / 2.0, 60.0, 4.0);
    EXPECT_GT(c.white, 10);
}

TEST_F(LabelledRender, ExrStaysLinearDataWithoutTheLabel) {
    ASSERT_EQ(render("out.exr"), 0);
    const Image im = decodeExr(slurp("out.exr"));
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const float *p = im.at(x, y);
            // Exact equality at every pixel, the middle included: a single label pixel or any sRGB
            // encoding would break it.
            ASSERT_EQ(p[0], 0.2f) << x << "," << y;
            ASSERT_EQ(p[1], 0.4f) << x << "," << y;
            ASSERT_EQ(p[2], 0.6f) << x << "," << y;
        }
}

TEST_F(LabelledRender, BackgroundOptionOverridesTheScene) {
    ASSERT_EQ(render("out.png", "1,0,0"), 0);
    const Image8 im = decodePng(slurp("out.png"));
    // Zero and one encode to 0 and 255 in sRGB as well, so plain numbers serve here.
    EXPECT_EQ(im.rgb[0], 255);
    EXPECT_EQ(im.rgb[1], 0);
    EXPECT_EQ(im.rgb[2], 0);
}

} // namespace
