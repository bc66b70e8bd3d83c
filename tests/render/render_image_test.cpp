// The render's pure pieces: the camera, the sample pattern, sRGB codes, image
// files read back through libpng and OpenEXR, and the command's own parsers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "render/camera.h"
#include "render/image.h"
#include "render/progress.h"
#include "render/render_cli.h"
#include "render/renderer.h"
#include "core/scene_model.h"

namespace {

using namespace qelhost::render;
namespace scene = qelhost::scene;

scene::CameraDesc lookingAlongZ(double fov = 90.0) {
    scene::CameraDesc d;
    d.position = {0.0, 0.0, 0.0};
    d.target = {0.0, 0.0, 10.0};
    d.up = {0.0, 1.0, 0.0};
    d.fieldOfView = fov;
    return d;
}

TEST(RenderCamera, RaysSpanTheFieldOfViewWithXToTheRightAndYDown) {
    // 90 degrees vertically on a 200x100 image: the plane at distance 1 runs
    // from -1 to 1 in y and from -2 to 2 in x.
    const Camera c = makeCamera(lookingAlongZ(), 200, 100);
    const struct {
        double px, py;
        Vec3 along; // before normalising
    } cases[] = {
        {100.0, 50.0, {0.0, 0.0, 1.0}},   // centre
        {200.0, 50.0, {2.0, 0.0, 1.0}},   // right edge
        {0.0, 50.0, {-2.0, 0.0, 1.0}},    // left edge
        {100.0, 0.0, {0.0, 1.0, 1.0}},    // top edge
        {100.0, 100.0, {0.0, -1.0, 1.0}}, // bottom edge
        {0.0, 0.0, {-2.0, 1.0, 1.0}},     // top left corner
    };
    for (const auto &k : cases) {
        const Vec3 got = cameraRay(c, k.px, k.py);
        const Vec3 want = scene::normalized(k.along);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << k.px << "," << k.py;
    }
}

TEST(RenderCamera, FrameStaysSquareWhenUpRunsAlongTheView) {
    scene::CameraDesc d = lookingAlongZ(45.0);
    d.target = {0.0, -5.0, 0.0}; // straight down, up is (0, 1, 0)
    const Camera c = makeCamera(d, 64, 64);
    EXPECT_NEAR(scene::dot(c.forward, c.right), 0.0, 1e-12);
    EXPECT_NEAR(scene::dot(c.forward, c.up), 0.0, 1e-12);
    EXPECT_NEAR(scene::length(c.right), 1.0, 1e-12);
    const Vec3 r = cameraRay(c, 10.0, 50.0);
    for (double v : r) EXPECT_TRUE(std::isfinite(v));
}

TEST(RenderSamples, EveryStratumHoldsOneSample) {
    for (int n : {1, 2, 3, 4, 5, 9, 12, 16, 1024}) {
        std::vector<PixelOffset> o(static_cast<std::size_t>(n));
        stratifiedOffsets(n, 12345u, o.data());
        const int k = static_cast<int>(std::lround(std::sqrt(n)));
        const bool grid = k * k == n;
        std::set<std::pair<int, int>> cells;
        std::set<int> rows, columns;
        for (const PixelOffset &p : o) {
            ASSERT_GE(p.x, 0.0);
            ASSERT_LT(p.x, 1.0);
            ASSERT_GE(p.y, 0.0);
            ASSERT_LT(p.y, 1.0);
            if (grid) {
                cells.insert({static_cast<int>(p.x * k), static_cast<int>(p.y * k)});
            } else {
                columns.insert(static_cast<int>(p.x * n));
                rows.insert(static_cast<int>(p.y * n));
            }
        }
        if (grid) {
            EXPECT_EQ(cells.size(), static_cast<std::size_t>(n)) << "n=" << n;
        } else {
            EXPECT_EQ(columns.size(), static_cast<std::size_t>(n)) << "n=" << n;
            EXPECT_EQ(rows.size(), static_cast<std::size_t>(n)) << "n=" << n;
        }
    }
}

TEST(RenderSamples, OneSampleSitsAtTheCentreAndSeedsRepeat) {
    PixelOffset one;
    stratifiedOffsets(1, 99u, &one);
    EXPECT_EQ(one.x, 0.5);
    EXPECT_EQ(one.y, 0.5);
    PixelOffset a[5], b[5], c[5];
    stratifiedOffsets(5, pixelSeed(3, 4, 0), a);
    stratifiedOffsets(5, pixelSeed(3, 4, 0), b);
    stratifiedOffsets(5, pixelSeed(3, 4, 1), c);
    bool differs = false;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
        differs = differs || a[i].x != c[i].x;
    }
    EXPECT_TRUE(differs) << "another frame gets another pattern";
}

TEST(RenderImage, SrgbCodes) {
    const struct {
        float linear;
        int code;
    } cases[] = {
        {0.0f, 0}, {-1.0f, 0}, {NAN, 0}, {1.0f, 255}, {7.5f, 255}, {INFINITY, 255},
        {0.5f, 188}, {0.18f, 118}, {0.0031308f, 10}, {0.001f, 3},
    };
    for (const auto &c : cases) EXPECT_EQ(encodeSrgb8(c.linear), c.code) << c.linear;
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(encodeSrgb8(decodeSrgb8(static_cast<std::uint8_t>(code))), code);
}

Image gradient(int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float *p = im.at(x, y);
            p[0] = x / static_cast<float>(w - 1);
            p[1] = y / static_cast<float>(h - 1);
            p[2] = 2.5f * x - 0.25f * y; // beyond [0, 1] both ways
        }
    return im;
}

TEST(RenderImage, PngReadsBackAsItsSrgbCodes) {
    const Image im = gradient(7, 5);
    const Image8 back = decodePng(encodePng(im));
    ASSERT_EQ(back.width, 7);
    ASSERT_EQ(back.height, 5);
    for (int i = 0; i < 7 * 5 * 3; ++i) EXPECT_EQ(back.rgb[static_cast<std::size_t>(i)], encodeSrgb8(im.rgb[static_cast<std::size_t>(i)])) << i;
}

TEST(RenderImage, ExrReadsBackInFloatsAndHalves) {
    const Image im = gradient(9, 4);
    const Image full = decodeExr(encodeExr(im, false));
    const Image half = decodeExr(encodeExr(im, true));
    for (const Image *back : {&full, &half}) {
        ASSERT_EQ(back->width, 9);
        ASSERT_EQ(back->height, 4);
    }
    for (std::size_t i = 0; i < im.rgb.size(); ++i) {
        EXPECT_EQ(full.rgb[i], im.rgb[i]) << i;
        EXPECT_NEAR(half.rgb[i], im.rgb[i], 1e-3 * std::max(1.0f, std::abs(im.rgb[i]))) << i;
    }
}

TEST(RenderImage, DamagedFilesAreRefused) {
    const std::string png = encodePng(gradient(4, 4));
    const std::string exr = encodeExr(gradient(4, 4), false);
    EXPECT_THROW(decodePng("not a png"), RenderError);
    EXPECT_THROW(decodePng(png.substr(0, png.size() / 2)), RenderError);
    EXPECT_THROW(decodeExr("not an exr"), RenderError);
    EXPECT_THROW(decodeExr(exr.substr(0, exr.size() / 2)), RenderError);
}

TEST(RenderImage, FormatByExtension) {
    EXPECT_EQ(imageFormatFor("a/b.png"), ImageFormat::Png);
    EXPECT_EQ(imageFormatFor("B.EXR"), ImageFormat::Exr);
    EXPECT_EQ(imageFormatFor("c.jpg"), std::nullopt);
    EXPECT_EQ(imageFormatFor("png"), std::nullopt);
}

TEST(RenderOptions, ImageSizes) {
    const struct {
        const char *text;
        int w, h;
        bool ok;
    } cases[] = {
        {"800x600", 800, 600, true}, {"64", 64, 64, true},        {"16384x4096", 16384, 4096, true},
        {"0x10", 0, 0, false},       {"10x0", 0, 0, false},       {"16385x1", 0, 0, false},
        {"16384x16384", 0, 0, false}, {"-5x5", 0, 0, false},      {"axb", 0, 0, false},
        {"", 0, 0, false},           {"10x", 0, 0, false},        {"99999999999x1", 0, 0, false},
    };
    for (const auto &c : cases) {
        int w = 0, h = 0;
        const std::string why = parseImageSize(c.text, w, h);
        EXPECT_EQ(why.empty(), c.ok) << c.text << ": " << why;
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.text;
            EXPECT_EQ(h, c.h) << c.text;
        }
    }
}

TEST(RenderOptions, FrameRanges) {
    const struct {
        const char *text;
        int first, last;
        bool ok;
    } cases[] = {
        {"1-30", 1, 30, true}, {"5-5", 5, 5, true}, {"-3-2", -3, 2, true}, {"-5--2", -5, -2, true},
        {"5-2", 0, 0, false},  {"5", 0, 0, false},  {"a-b", 0, 0, false},  {"1-", 0, 0, false},
    };
    for (const auto &c : cases) {
        int a = 0, b = 0;
        const std::string why = parseFrameRange(c.text, a, b);
        EXPECT_EQ(why.empty(), c.ok) << c.text << ": " << why;
        if (c.ok) {
            EXPECT_EQ(a, c.first) << c.text;
            EXPECT_EQ(b, c.last) << c.text;
        }
    }
}

TEST(RenderOptions, FrameFileNames) {
    const struct {
        const char *pattern;
        int frame;
        const char *name; // null: refused
    } cases[] = {
        {"out%04d.png", 7, "out0007.png"}, {"out%d.exr", 12, "out12.exr"}, {"o%04d.png", -3, "o-003.png"},
        {"plain.png", 3, "plain.png"},     {"100%%/f%02d.png", 5, "100%/f05.png"}, {"f%4d.png", 7, "f   7.png"},
        {"f%s.png", 1, nullptr},           {"f%04d_%04d.png", 1, nullptr}, {"f%.png", 1, nullptr},
        {"f%099d.png", 1, nullptr},        {"f%", 1, nullptr},
    };
    for (const auto &c : cases) {
        std::string name;
        const std::string why = frameFileName(c.pattern, c.frame, name);
        if (c.name) {
            EXPECT_EQ(why, "") << c.pattern;
            EXPECT_EQ(name, c.name) << c.pattern;
        } else {
            EXPECT_NE(why, "") << c.pattern;
        }
    }
    EXPECT_TRUE(hasFrameNumber("a%04d.png"));
    EXPECT_FALSE(hasFrameNumber("a%%04d.png"));
}

TEST(RenderFloor, TheCheckerIsAveragedOverTheFootprint) {
    const qelhost::SceneModel model;
    const GreyShader floor(model, 0.4, 0.2, 0.5);
    const struct {
        double x, z, footprint, albedo;
    } cases[] = {
        {0.1, 0.1, 0.0, 0.4},   // a point in an even cell
        {0.6, 0.1, 0.0, 0.2},   // an odd cell
        {0.6, 0.6, 0.0, 0.4},   // odd and odd is even
        {0.25, 0.25, 0.1, 0.4}, // a footprint inside one cell is that cell
        {0.5, 0.1, 0.2, 0.3},   // across an edge, half of each
        {0.5, 0.5, 0.2, 0.3},   // across a corner, two of each
        {7.3, -3.1, 1.0, 0.3},  // two cells wide: the mean
        {-40.2, 11.7, 25.0, 0.3},
    };
    for (const auto &c : cases) {
        const double p[3] = {c.x, 0.0, c.z};
        EXPECT_NEAR(floor.albedoAt(p, c.footprint), c.albedo, 1e-12) << c.x << " " << c.z << " " << c.footprint;
    }
    // Growing the footprint moves the albedo smoothly, never outside the two.
    double last = floor.albedoAt(std::array<double, 3>{0.3, 0, 0.1}.data(), 0.01);
    for (double w = 0.02; w < 3.0; w += 0.01) {
        const double a = floor.albedoAt(std::array<double, 3>{0.3, 0, 0.1}.data(), w);
        EXPECT_GE(a, 0.2 - 1e-12);
        EXPECT_LE(a, 0.4 + 1e-12);
        EXPECT_LT(std::fabs(a - last), 0.02) << w;
        last = a;
    }
}

TEST(RenderProgress, BarText) {
    const struct {
        long done, total;
        double elapsed;
        const char *text;
    } cases[] = {
        {0, 4, 0.2, "f [--------]   0%  0:00 spent, -:-- left"},
        {1, 4, 0.5, "f [##------]  25%  0:01 spent, -:-- left"}, // too soon to tell
        {1, 4, 10, "f [##------]  25%  0:10 spent, 0:30 left"},
        {3, 4, 90, "f [######--]  75%  1:30 spent, 0:30 left"},
        {4, 4, 12.4, "f [########] 100%  0:12 spent"},
        {9, 4, 1, "f [########] 100%  0:01 spent"},
        {0, 0, 0, "f [--------]   0%  0:00 spent, -:-- left"},
        {1, 2, 4000, "f [####----]  50%  1:06:40 spent, 1:06:40 left"},
    };
    for (const auto &c : cases) EXPECT_EQ(ProgressBar::text("f", c.done, c.total, c.elapsed, 8), c.text);
}

} // namespace
