// The render's pure pieces: the camera, the sample pattern, sRGB codes, image
// files read back through libpng and OpenEXR (and refused when hostile or
// not comparable), and the command's own parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <png.h>
#include <zlib.h>

#include "render/camera.h"
#include "render/image.h"
#include "render/image_diff.h"
#include "render/progress.h"
#include "render/render_cli.h"
#include "render/renderer.h"
#include "core/scene_model.h"
#include "support/run_command.h"

namespace {

using namespace qelhost::render;
namespace scene = qelhost::scene;

// The eye sits at the origin looking down +z with +y up, so the expected rays can be worked out by
// hand. The target's distance of 10 does not matter, because the expected directions are compared
// at unit length.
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
    // Pixel coordinates are continuous: 0 and 200 are the image's outer edges and (100, 50) is its
    // centre, not the centre of a pixel. Half the height at distance 1 is tan(45 degrees) = 1, and
    // the 200:100 aspect makes half the width 2. Image y runs down while the camera's y runs up,
    // so py = 0 gives +1.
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
    // Forward and up are parallel here, so their cross product is zero, and normalising it would
    // fill the frame with NaN. The camera has to find another sideways axis, and the checks below
    // accept whichever it picks as long as it has unit length and is square to the view.
    d.target = {0.0, -5.0, 0.0}; // straight down, up is (0, 1, 0)
    const Camera c = makeCamera(d, 64, 64);
    EXPECT_NEAR(scene::dot(c.forward, c.right), 0.0, 1e-12);
    EXPECT_NEAR(scene::dot(c.forward, c.up), 0.0, 1e-12);
    EXPECT_NEAR(scene::length(c.right), 1.0, 1e-12);
    // A NaN anywhere in the frame would spread into the ray, so an off-centre ray, which mixes all
    // three axes, has to come out finite.
    const Vec3 r = cameraRay(c, 10.0, 50.0);
    for (double v : r) EXPECT_TRUE(std::isfinite(v));
}

TEST(RenderSamples, EveryStratumHoldsOneSample) {
    // Perfect squares (1, 4, 9, 16, 1024) must fill a k x k grid with one sample per cell. The
    // other counts must put one sample in each of n columns and one in each of n rows, as rooks
    // that do not attack each other.
    for (int n : {1, 2, 3, 4, 5, 9, 12, 16, 1024}) {
        std::vector<PixelOffset> o(static_cast<std::size_t>(n));
        stratifiedOffsets(n, 12345u, o.data());
        // Rounding the root keeps a root that comes out slightly low from truncating to k - 1. For
        // n = 5 it gives k = 2, and 4 is not 5, so the row and column rule applies; for n = 1024
        // it gives k = 32 and the grid rule.
        const int k = static_cast<int>(std::lround(std::sqrt(n)));
        const bool grid = k * k == n;
        std::set<std::pair<int, int>> cells;
        std::set<int> rows, columns;
        for (const PixelOffset &p : o) {
            // The upper bound is exclusive. An offset of exactly 1.0 belongs to the next pixel and
            // would give a cell index of k, which could hide an empty stratum behind a full count.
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
        // The indices lie in range, so n samples can give n distinct cells only if each cell holds
        // exactly one. A smaller set means two samples shared a stratum and another was left
        // empty.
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
    // The seed is arbitrary: a lone sample is not jittered, so an image at one sample per pixel
    // shoots through the pixel centres. 0.5 is exact in binary, hence the exact comparison.
    stratifiedOffsets(1, 99u, &one);
    EXPECT_EQ(one.x, 0.5);
    EXPECT_EQ(one.y, 0.5);
    PixelOffset a[5], b[5], c[5];
    // The same pixel and frame must give the same pattern bit for bit, so that a render can be
    // repeated. Changing only the last argument, the frame, must change the pattern; one differing
    // x is enough to show it.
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
    // NaN and negatives go to 0, and values above 1, infinity included, go to 255. For 0.5 the
    // power curve gives 0.7354, times 255 is 187.5, which rounds to 188. For 0.001 the linear
    // piece gives 0.01292, times 255 is 3.29, so 3.
    const struct {
        float linear;
        int code;
    } cases[] = {
        {0.0f, 0}, {-1.0f, 0}, {NAN, 0}, {1.0f, 255}, {7.5f, 255}, {INFINITY, 255},
        {0.5f, 188}, {0.18f, 118}, {0.0031308f, 10}, {0.001f, 3},
    };
    for (const auto &c : cases) EXPECT_EQ(encodeSrgb8(c.linear), c.code) << c.linear;
    // Decoding a code and encoding it again must return the same code for all 256, so 8-bit images
    // do not drift when they pass through linear values.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(encodeSrgb8(decodeSrgb8(static_cast<std::uint8_t>(code))), code);
}

// Both sides must be at least 2, since w - 1 and h - 1 are divisors. Red and green run from 0 to 1
// and blue leaves that range: at 7x5 it reaches 15 at (6, 0) and -1 at (0, 4), so clamping is
// exercised in PNG and out-of-range values in EXR.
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
    // The expected code is computed from the float source, so blue checks the clamp as well: 15
    // must read back as 255 and -1 as 0.
    for (int i = 0; i < 7 * 5 * 3; ++i) EXPECT_EQ(back.rgb[static_cast<std::size_t>(i)], encodeSrgb8(im.rgb[static_cast<std::size_t>(i)])) << i;
}

// The encoder as it was written before its table: the curve in doubles per
// value.
int srgbByFormula(float linear) {
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // returns 0. With linear <= 0 instead, NaN would pass on to the power curve.
    if (!(linear > 0.0f)) return 0;
    // Infinity leaves here, so lround below only sees finite values under 255.
    if (linear >= 1.0f) return 255;
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(static_cast<double>(linear), 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(v * 255.0));
}

TEST(RenderImage, SrgbTableGivesTheFormulasCodeForEveryFloat) {
    // All 2^32 bit patterns, NaNs, infinities, negatives and subnormals
    // among them, in slices over the processor's threads.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    // 2^32 does not fit in 32 bits, and a 32-bit counter would wrap to 0 before it passed the last
    // pattern, so both the total and the loop counter are 64-bit.
    const std::uint64_t all = std::uint64_t{1} << 32;
    std::vector<std::uint64_t> wrong(threads, 0);
    std::vector<std::uint32_t> firstWrong(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each slice ends where the next begins, so rounding leaves no gap or overlap. With 3
            // threads the bounds are 0, 1431655765, 2863311530 and 4294967296.
            for (std::uint64_t b = all * t / threads; b < all * (t + 1) / threads; ++b) {
                const float f = std::bit_cast<float>(static_cast<std::uint32_t>(b));
                // The post-increment runs only on a mismatch and yields 0 only the first time, so
                // firstWrong keeps the lowest failing pattern of the slice. Each thread writes
                // only its own element of the two vectors, so no lock is needed.
                if (encodeSrgb8(f) != srgbByFormula(f) && wrong[t]++ == 0) firstWrong[t] = static_cast<std::uint32_t>(b);
            }
        });
    // The join must come before the results are read: it makes the threads' writes visible here,
    // and the checks then run on the test's own thread.
    for (std::thread &t : pool) t.join();
    for (unsigned t = 0; t < threads; ++t)
        EXPECT_EQ(wrong[t], 0u) << "first at bits 0x" << std::hex << firstWrong[t] << " ("
                                << std::bit_cast<float>(firstWrong[t]) << "): table "
                                << int(encodeSrgb8(std::bit_cast<float>(firstWrong[t]))) << ", formula "
                                << srgbByFormula(std::bit_cast<float>(firstWrong[t]));
}

// The PNG as the encoder made it before it compressed once: asked for the
// size, then written.
std::string pngInTwoPasses(const Image8 &im) {
    // libpng's simplified interface wants the struct zeroed and its version set before anything
    // else; the null opaque pointer marks it as not yet in use.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(im.width);
    png.height = static_cast<png_uint_32>(im.height);
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the bytes needed in size. The stride is width * 3
    // because the rows are packed RGB without padding.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, im.rgb.data(), im.width * 3, nullptr)) return "";
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, im.rgb.data(), im.width * 3, nullptr)) return "";
    // The second call sets size to the bytes it really wrote, so the string is cut to that before
    // it is compared.
    bytes.resize(size);
    return bytes;
}

TEST(RenderImage, PngIsTheSameBytesAsTheTwoPassEncoder) {
    // A fixed seed gives the same noise on each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    // Kind 0 is all zeros, kind 1 a ramp that wraps at 256 (0, 2, 4, 7, 9 and so on), and any
    // other kind is random bytes, which deflate can hardly shrink.
    auto image8 = [&rng](int w, int h, int kind) {
        Image8 im;
        im.width = w, im.height = h;
        im.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
        for (std::size_t i = 0; i < im.rgb.size(); ++i)
            im.rgb[i] = kind == 0 ? 0 : kind == 1 ? static_cast<std::uint8_t>(i * 7 / 3) : static_cast<std::uint8_t>(rng());
        return im;
    };
    // The shapes cover the extremes of the row layout: PNG puts a filter byte before each row, so
    // 40000x1 has one for 120000 bytes of colour, while 1x5000 has one for every 3 bytes.
    const struct {
        const char *name;
        Image8 image;
    } cases[] = {
        {"one pixel", image8(1, 1, 2)},
        {"black", image8(64, 48, 0)},
        {"ramp", image8(129, 33, 1)},
        {"noise that does not compress", image8(211, 97, 2)},
        {"one long noisy row", image8(40000, 1, 2)},
        {"one tall noisy column", image8(1, 5000, 2)},
        {"the rendered gradient", toSrgb8(gradient(800, 600))},
    };
    for (const auto &c : cases) {
        const std::string want = pngInTwoPasses(c.image);
        // An empty string means the reference encoder failed; stopping here keeps two empty
        // results from passing as equal.
        ASSERT_FALSE(want.empty()) << c.name;
        const std::string got = encodePng(c.image);
        EXPECT_EQ(got.size(), want.size()) << c.name;
        // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files; the
        // size check above gives the useful numbers.
        EXPECT_TRUE(got == want) << c.name;
    }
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
        // 32-bit floats must survive bit for bit, including blue outside 0 to 1.
        EXPECT_EQ(full.rgb[i], im.rgb[i]) << i;
        // A half keeps 11 significant bits, so rounding costs at most about 0.0005 of the value.
        // The tolerance of 0.001 is relative above 1 and absolute below: blue's maximum of 20 may
        // be off by 0.02.
        EXPECT_NEAR(half.rgb[i], im.rgb[i], 1e-3 * std::max(1.0f, std::abs(im.rgb[i]))) << i;
    }
}

TEST(RenderImage, DamagedFilesAreRefused) {
    // The halves cut from these files still start with valid signatures, so they test errors met
    // further in than the plain text does. In both cases the failure must surface as RenderError,
    // whichever library found it.
    const std::string png = encodePng(gradient(4, 4));
    const std::string exr = encodeExr(gradient(4, 4), false);
    EXPECT_THROW(decodePng("not a png"), RenderError);
    EXPECT_THROW(decodePng(png.substr(0, png.size() / 2)), RenderError);
    EXPECT_THROW(decodeExr("not an exr"), RenderError);
    EXPECT_THROW(decodeExr(exr.substr(0, exr.size() / 2)), RenderError);
}

// Owns a uniquely named temporary directory and deletes it with its contents on destruction, also
// when an ASSERT leaves the test early. Paths handed out are good only while the object lives.
struct ImageFolder {
    std::filesystem::path dir;
    explicit ImageFolder(const char *stem) : dir(std::filesystem::temp_directory_path() / qeltest::uniqueName(stem)) {
        std::filesystem::create_directories(dir);
    }
    ~ImageFolder() { std::filesystem::remove_all(dir); }
    std::string write(const std::string &name, const std::string &bytes) const {
        const std::string path = (dir / name).string();
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before its path is returned. Binary mode keeps newline bytes unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// PNG chunks and EXR headers as a hostile file would spell them.
std::string bigEndian32(std::uint32_t v) {
    // Built from a list of characters, so zero bytes are kept: 4 becomes 00 00 00 04. PNG stores
    // its integers in this order, while EXR uses the reverse order below.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string littleEndian32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string pngChunk(const std::string &type, const std::string &data) {
    // The checksum covers type and data but not the length, and the length counts the data alone.
    // A correct CRC matters here: the reader must refuse the file for what it claims, not for a
    // damaged chunk.
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + body + bigEndian32(static_cast<std::uint32_t>(crc));
}
std::string deflated(const std::string &raw) {
    // compressBound gives the worst-case size, so compress has room enough; it then sets size to
    // the real length and the string is trimmed to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}
// An 8-bit RGB PNG that claims w x h pixels, its data a few zero rows and
// then `pad` bytes of comment.
std::string claimingPng(std::uint32_t w, std::uint32_t h, std::size_t pad) {
    // After width and height come depth 8, colour type 2 (RGB), and zeros for compression, filter
    // and interlace. The explicit length of 5 is needed because a plain literal would end at the
    // first zero byte.
    const std::string header = bigEndian32(w) + bigEndian32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    // The pixel data is always 1000 zero bytes before compression, whatever w and h claim. The
    // comment chunk only adds file size: a keyword, a zero separator and the padding.
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + pngChunk("IDAT", deflated(std::string(1000, '\0'))) +
           pngChunk("tEXt", "c" + std::string(1, '\0') + std::string(pad, 'x')) + pngChunk("IEND", "");
}
std::string exrAttribute(const std::string &name, const std::string &type, const std::string &value,
                         std::uint32_t declared) {
    // The declared size is written as given and need not match the value's length; that is how the
    // tests make an attribute claim more than it carries. The overload below declares the true
    // length.
    return name + '\0' + type + '\0' + littleEndian32(declared) + value;
}
std::string exrAttribute(const std::string &name, const std::string &type, const std::string &value) {
    return exrAttribute(name, type, value, static_cast<std::uint32_t>(value.size()));
}
// A scanline EXR header of float R, G, B over a w x h data window, with
// `extra` attributes after the required ones, and `tail` bytes after it.
std::string claimingExr(std::uint32_t w, std::uint32_t h, const std::string &extra, std::size_t tail) {
    // Each channel takes 18 bytes: a one-letter name and its zero, then type 2 (float), four bytes
    // of flags and padding, and x and y sampling of 1. Three of them and the closing zero make 55,
    // the size quoted in the message for cut.exr.
    std::string channels;
    for (const char *name : {"B", "G", "R"})
        channels += std::string(name) + '\0' + littleEndian32(2) + std::string(4, '\0') + littleEndian32(1) +
                    littleEndian32(1);
    channels += '\0';
    // EXR windows store inclusive corners, hence the minus one: a 4x4 image runs from (0, 0) to
    // (3, 3).
    const std::string window = littleEndian32(0) + littleEndian32(0) + littleEndian32(w - 1) + littleEndian32(h - 1);
    // These are the bits of the float 1.0.
    const std::string one = littleEndian32(0x3f800000);
    // The final zero byte is an empty attribute name, which ends the header; unended.exr cuts off
    // exactly that byte.
    std::string header = exrAttribute("channels", "chlist", channels) +
                         exrAttribute("compression", "compression", std::string(1, '\0')) +
                         exrAttribute("dataWindow", "box2i", window) + exrAttribute("displayWindow", "box2i", window) +
                         exrAttribute("lineOrder", "lineOrder", std::string(1, '\0')) +
                         exrAttribute("pixelAspectRatio", "float", one) +
                         exrAttribute("screenWindowCenter", "v2f", std::string(8, '\0')) +
                         exrAttribute("screenWindowWidth", "float", one) + extra + '\0';
    // The magic number and then version 2 with no flags set, meaning a single-part scanline file.
    // These 8 bytes come before the first attribute.
    return std::string("\x76\x2f\x31\x01", 4) + littleEndian32(2) + header + std::string(tail, '\0');
}

// Small files that claim a huge image, or a header value larger than the
// file, are refused in words before anything is allocated for them: the
// command runs with 1 GB of address space, where the allocations the claims
// call for (4 GB and 2 GB) would fail.
TEST(RenderImage, FilesClaimingMoreThanTheyHoldAreRefusedBeforeAllocating) {
    ImageFolder f("render_image_hostile");
    const std::string good = f.write("good.png", encodePng(gradient(4, 4)));
    // The ceiling of 67108864 is 2^26 pixels, so 8000x8000 (64000000) passes it and must fail on
    // the file's size instead. Sizes are read as signed, so 0xffffffff shows as -1. The cuts are
    // counted by byte: 8 of magic and version, 9 of "channels", 7 of "chlist" and 4 of size make
    // 28, so cutting at 60 leaves 32, and cutting at 26 leaves two of the four size bytes.
    const struct {
        const char *name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"huge.png", claimingPng(100000, 100000, 300),
         "the image claims 100000x100000 pixels, more than the 67108864 the host reads"},
        // Within the ceiling, but deflate cannot pack 64 MB of rows in 400 bytes.
        {"short.png", claimingPng(8000, 8000, 300), "too few for the 8000x8000 pixels it claims"},
        {"string.exr", claimingExr(4, 4, exrAttribute("note", "string", "xxxxxxxx", 0x7fffffff), 200),
         "the EXR header's attribute \"note\" claims 2147483647 bytes, more than the"},
        {"strings.exr", claimingExr(4, 4, exrAttribute("notes", "stringvector", "xxxxxxxx", 0x7fffffff), 200),
         "the EXR header's attribute \"notes\" claims 2147483647 bytes"},
        {"unknown.exr", claimingExr(4, 4, exrAttribute("blob", "someType", "xxxxxxxx", 0x7ffffff0), 200),
         "the EXR header's attribute \"blob\" claims 2147483632 bytes"},
        {"negative.exr", claimingExr(4, 4, exrAttribute("note", "string", "xxxxxxxx", 0xffffffff), 200),
         "the EXR header's attribute \"note\" claims -1 bytes"},
        {"tall.exr", claimingExr(1, 300000000, "", 200),
         "the image claims 1x300000000 pixels, more than the 67108864 the host reads"},
        {"cut.exr", claimingExr(4, 4, "", 0).substr(0, 60),
         "the EXR header's attribute \"channels\" claims 55 bytes, more than the 32 left in the file"},
        {"cutsize.exr", claimingExr(4, 4, "", 0).substr(0, 26), "the EXR header ends inside the size of \"channels\""},
        {"unended.exr", claimingExr(4, 4, "", 0).substr(0, claimingExr(4, 4, "", 0).size() - 1),
         "the EXR header ends early"},
    };
    for (const auto &c : cases) {
        const std::string path = f.write(c.name, c.bytes);
        // Holds the premise of the test: each file stays tiny however much it claims.
        EXPECT_LT(c.bytes.size(), 600u) << c.name;
        std::string limit;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The limit is in units of 1024 bytes. Sanitizer builds go without it because they reserve
        // far more address space than this for their own bookkeeping.
        limit = "ulimit -v 1000000 && ";
#endif
        // The parentheses run a subshell, so the limit applies to this command alone, and 2>&1
        // brings the error text into r.out.
        const qeltest::CommandRun r =
            qeltest::runShell("(" + limit + qeltest::hostCommand() + " diff " + path + " " + good + ") 2>&1");
        // Code 2 is a refusal in words. A command that died on a failed allocation would end
        // differently and lack the message checked below.
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.out;
        // rfind with position 0 tests for a prefix: the message must open with the hostile file's
        // path, not the good one's.
        EXPECT_EQ(r.out.rfind("qelhost diff: " + path + ": ", 0), 0u) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
    }
}

// An EXR file of float channels, each holding one value everywhere.
std::string writeExr(const ImageFolder &f, const std::string &name, int w, int h,
                     const std::vector<std::string> &channels, const std::vector<float> &values) {
    // Channels and values run in parallel, so values needs at least as many entries as channels.
    const std::string path = (f.dir / name).string();
    Imf::Header header(w, h);
    for (const std::string &c : channels) header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    std::vector<std::vector<float>> planes;
    Imf::FrameBuffer frame;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // The slice keeps a raw pointer into this plane. When the outer vector grows, it moves the
        // inner vectors but their heap buffers stay put, so earlier slices remain valid. The
        // planes must live until writePixels has run.
        planes.emplace_back(static_cast<std::size_t>(w) * h, values[c]);
        frame.insert(channels[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(planes.back().data()), sizeof(float),
                                             sizeof(float) * w));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(h);
    return path;
}

// A file without the colours the host compares is refused, naming what it
// has: read as zeros, a grey Y of 0.1 against a colour of 100 compared as
// equal without a word.
TEST(RenderImage, AnExrWithoutRedGreenAndBlueIsRefusedNamingItsChannels) {
    ImageFolder f("render_image_channels");
    // Names must match exactly: lower case and layer prefixes such as diffuse.R do not count. Only
    // the missing colours are named, so R, G, A lacks just B. The list is sorted and stops at
    // eight names, so ten channels show eight and "2 more". An extra Y beside R, G and B does no
    // harm.
    const struct {
        std::vector<std::string> channels;
        const char *message; // null: read
    } cases[] = {
        {{"Y"}, "the EXR image has no R, G or B channel (its channels: \"Y\"); the host reads R, G and B"},
        {{"r", "g", "b"}, "the EXR image has no R, G or B channel (its channels: \"b\", \"g\", \"r\")"},
        {{"R", "G", "A"}, "the EXR image has no B channel (its channels: \"A\", \"G\", \"R\")"},
        {{"diffuse.R", "diffuse.G", "diffuse.B"}, "no R, G or B channel (its channels: \"diffuse.B\""},
        {{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"},
         "its channels: \"c0\", \"c1\", \"c2\", \"c3\", \"c4\", \"c5\", \"c6\", \"c7\" and 2 more)"},
        {{"R", "G", "B", "Y"}, nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string path =
            writeExr(f, "c" + std::to_string(n++) + ".exr", 3, 2, c.channels, std::vector<float>(c.channels.size(), 0.1f));
        if (!c.message) {
            const ComparedImage read = readComparedImage(path);
            // 3x2 pixels of three colours give 18 floats, and Y's values must not be mixed in.
            // Without an A channel alpha stays empty rather than being filled with ones.
            EXPECT_EQ(read.image.rgb, std::vector<float>(3 * 2 * 3, 0.1f));
            EXPECT_TRUE(read.image.alpha.empty());
            continue;
        }
        try {
            readComparedImage(path);
            // Reached only if nothing was thrown; without it a file read by mistake would pass
            // silently.
            ADD_FAILURE() << path << " was read";
        } catch (const RenderError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Through the command: 0.1 against 100 is refused (2), not "no
    // difference" (0).
    for (const std::vector<std::string> &channels : {std::vector<std::string>{"Y"}, {"r", "g", "b"}}) {
        const std::string dim = writeExr(f, "dim.exr", 3, 2, channels, std::vector<float>(channels.size(), 0.1f));
        const std::string bright =
            writeExr(f, "bright.exr", 3, 2, channels, std::vector<float>(channels.size(), 100.0f));
        const qeltest::CommandRun r = qeltest::qelhost("diff " + dim + " " + bright);
        // The exit codes are 0 for no difference, 1 for a difference and 2 for a refusal, so a
        // script can tell an unreadable image from a differing one.
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.out.find("qelhost diff: " + dim + ": the EXR image has no R, G or B channel"), std::string::npos)
            << r.out;
    }
}

// An 8-bit RGBA PNG of one colour and alpha.
std::string rgbaPng(int w, int h, std::array<std::uint8_t, 4> pixel) {
    std::vector<std::uint8_t> codes;
    for (int i = 0; i < w * h; ++i) codes.insert(codes.end(), pixel.begin(), pixel.end());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(w);
    png.height = static_cast<png_uint_32>(h);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call only measures. A stride of 0 tells libpng that the rows are tightly packed.
    png_image_write_to_memory(&png, nullptr, &size, 0, codes.data(), 0, nullptr);
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&png, bytes.data(), &size, 0, codes.data(), 0, nullptr)) << png.message;
    bytes.resize(size);
    return bytes;
}

// Alpha is compared when either image has it, an image without counting as
// opaque: a pixel made transparent is a difference, an opaque alpha channel
// is none. The colours stay as they read before, over black.
TEST(RenderImage, AlphaIsComparedWhenEitherImageHasIt) {
    ImageFolder f("render_image_alpha");
    const std::string rgb = writeExr(f, "rgb.exr", 4, 3, {"R", "G", "B"}, {0.25f, 0.5f, 0.75f});
    const std::string opaque = writeExr(f, "opaque.exr", 4, 3, {"R", "G", "B", "A"}, {0.25f, 0.5f, 0.75f, 1.0f});
    const std::string half = writeExr(f, "half.exr", 4, 3, {"R", "G", "B", "A"}, {0.25f, 0.5f, 0.75f, 0.5f});
    const std::string clear = writeExr(f, "clear.exr", 4, 3, {"R", "G", "B", "A"}, {0.25f, 0.5f, 0.75f, 0.0f});
    // 36 bytes are 4 x 3 pixels of three codes; the empty last member means no alpha.
    const std::string pngRgb = f.write("rgb.png", encodePng(Image8{4, 3, std::vector<std::uint8_t>(36, 200), {}}));
    const std::string pngOpaque = f.write("opaque.png", rgbaPng(4, 3, {200, 200, 200, 255}));
    const std::string pngHalf = f.write("half.png", rgbaPng(4, 3, {200, 200, 200, 128}));
    // The expected value is the largest difference over colour and alpha. A missing alpha counts
    // as 1, so half against rgb gives 0.5, and code 128 against 255 gives 127/255. An EXR set
    // against a PNG is compared in codes: 137, 188 and 225 against 200 differ by 63, 12 and 25, so
    // 63/255.
    const struct {
        std::string a, b;
        double maxError;
    } cases[] = {
        {rgb, opaque, 0.0},     {rgb, half, 0.5},         {half, rgb, 0.5},          {rgb, clear, 1.0},
        {half, clear, 0.5},     {half, half, 0.0},        {pngRgb, pngOpaque, 0.0},  {pngRgb, pngHalf, 127 / 255.0},
        {pngHalf, pngHalf, 0.0}, // The EXR's colour as codes 137, 188, 225; its alpha of 0.5 as code 128.
        {opaque, pngOpaque, 63 / 255.0}, {half, pngRgb, 127 / 255.0},
    };
    for (const auto &c : cases) {
        const ImageDifference d = compareImages(readComparedImage(c.a), readComparedImage(c.b), 0.0);
        EXPECT_NEAR(d.maxError, c.maxError, 1e-6) << c.a << " against " << c.b;
        EXPECT_EQ(d.pixels, 12);
    }
    // A transparent PNG's colours read as libpng composes them over black,
    // as before alpha was read; the alpha codes come with them.
    const Image8 composed = decodePng(rgbaPng(2, 1, {200, 100, 50, 128}));
    const Image8 plain = decodePng(encodePng(Image8{2, 1, std::vector<std::uint8_t>(6, 200), {}}));
    EXPECT_EQ(composed.alpha, (std::vector<std::uint8_t>{128, 128}));
    EXPECT_TRUE(plain.alpha.empty());
    // Composing over black at alpha 128 must darken each colour, and i % 3 picks the channel's
    // original code. Only the direction is checked, not the exact result.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_LT(composed.rgb[i], (std::array<int, 3>{200, 100, 50})[i % 3]) << i;
    // Through the command: the half-transparent copy differs.
    const qeltest::CommandRun r = qeltest::qelhost("diff " + rgb + " " + half);
    // All 12 pixels differ by 0.5 in alpha alone, so the command reports a difference (1), not a
    // refusal.
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("max error 0.5, 100% of pixels over 0 (12 of 12)"), std::string::npos) << r.out;
}

TEST(RenderImage, FormatByExtension) {
    // The extension is matched without regard to case, and it needs its dot: a file named just
    // "png" has no format.
    EXPECT_EQ(imageFormatFor("a/b.png"), ImageFormat::Png);
    EXPECT_EQ(imageFormatFor("B.EXR"), ImageFormat::Exr);
    EXPECT_EQ(imageFormatFor("c.jpg"), std::nullopt);
    EXPECT_EQ(imageFormatFor("png"), std::nullopt);
}

TEST(RenderOptions, ImageSizes) {
    // A single number means a square. 16384x4096 is exactly 67108864 pixels and is accepted;
    // 16385x1 fails on its side, and 16384x16384 fails on its area though each side is allowed.
    // The last case does not fit in an int and must be refused rather than wrap to some valid
    // size.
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
        // An empty string means success, otherwise it is the reason. The values of w and h are
        // checked only after a success.
        const std::string why = parseImageSize(c.text, w, h);
        EXPECT_EQ(why.empty(), c.ok) << c.text << ": " << why;
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.text;
            EXPECT_EQ(h, c.h) << c.text;
        }
    }
}

TEST(RenderOptions, FrameRanges) {
    // The dash is both separator and minus sign: "-3-2" is -3 to 2 and "-5--2" is -5 to -2. A
    // range of one frame is written "5-5"; a lone "5" and a descending range are refused.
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
    // At most one %d is allowed, with optional zero padding and width, and %% stands for a percent
    // sign. The minus sign counts towards the width, so -3 in %04d gives "-003". Other
    // conversions, a second number, a bare % and an oversized width are refused, while a pattern
    // without a number is returned as it stands.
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
    // The doubled percent is a literal, so the "04d" after it is plain text and no number is
    // found.
    EXPECT_FALSE(hasFrameNumber("a%%04d.png"));
}

TEST(RenderFloor, TheCheckerIsAveragedOverTheFootprint) {
    const qelhost::SceneModel model;
    // The arguments are the albedo of even cells, that of odd cells, and the cell size: 0.5, so x
    // = 0.6 lies in cell 1.
    const GreyShader floor(model, 0.4, 0.2, 0.5);
    // The footprint is the full width of a square around the point. At x = 0.5 with width 0.2 it
    // spans 0.4 to 0.6, half in each cell, giving (0.4 + 0.2) / 2 = 0.3. A width of 1.0 covers two
    // whole cells wherever it starts, so it gives the mean exactly.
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
    // The point stays put while the square grows past its cell's edges: the one at z = 0 is
    // reached at width 0.2 and the one at x = 0.5 at width 0.4. Those are the places where a
    // careless average would jump.
    for (double w = 0.02; w < 3.0; w += 0.01) {
        const double a = floor.albedoAt(std::array<double, 3>{0.3, 0, 0.1}.data(), w);
        EXPECT_GE(a, 0.2 - 1e-12);
        EXPECT_LE(a, 0.4 + 1e-12);
        // The two albedos differ by 0.2, so a sudden switch between cells would exceed this limit
        // tenfold.
        EXPECT_LT(std::fabs(a - last), 0.02) << w;
        last = a;
    }
}

TEST(RenderProgress, BarText) {
    // Time left is elapsed * (total - done) / done: 10 s for 1 of 4 leaves 30 s, and 90 s for 3 of
    // 4 also leaves 30. No estimate is shown with nothing done or after only half a second. A done
    // above the total is held at 100%, and a total of 0 shows 0% without dividing by it. Hours
    // appear only when needed: 4000 s is 1:06:40.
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
    // The final argument is the bar's width in cells, so one of four done fills 2 of 8.
    for (const auto &c : cases) EXPECT_EQ(ProgressBar::text("f", c.done, c.total, c.elapsed, 8), c.text);
}

} // namespace
