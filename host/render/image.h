// Rendered images and their files: linear float RGB in memory, written as
// 8-bit sRGB PNG (libpng) or linear half or float OpenEXR, always through a
// temporary file renamed into place so a failure leaves nothing under the
// output name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelhost::render {

// A refused image, file or setting; the text says where and what.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How an image was made, as an EXR file's header tells it (PNG files carry
// none of it); what is not known is left out.
struct ImageNotes {
    std::optional<std::array<double, 3>> cameraPosition, cameraTarget, cameraUp;
    std::optional<double> fieldOfView; // vertical, degrees
    std::optional<int> frame;
    std::optional<int> samplesPerPixel;
    std::optional<double> exposure;    // EV the values were scaled by
};

// Linear RGB, rows from the top, three floats per pixel. An image read from
// a file with alpha also holds it, one float per pixel, the colours being
// over black (premultiplied) as OpenEXR stores them; empty alpha is opaque.
// Writing keeps only the colours.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
    std::vector<float> alpha;
    ImageNotes notes;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0.0f) {}
    float *at(int x, int y) { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
    const float *at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// 8-bit RGB as read back from a PNG. A PNG with alpha (or a transparent
// colour) reads as its colours over black, as libpng composes them, and its
// alpha codes, one per pixel; a PNG without reads with empty alpha.
struct Image8 {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> alpha;
};

// The most pixels a file read may hold: as many as the largest image the
// renderer makes (64 Mi, 8192 x 8192), so that all it makes reads back,
// while a small file claiming more (a PNG of one bit a pixel packs 64 Mi
// pixels in 8 KiB) cannot make a comparison take more than a few GiB. A
// file that claims more is refused before anything is allocated for it.
inline constexpr long long MaxReadPixels = 64ll * 1024 * 1024;

enum class ImageFormat { Png, Exr };

// Scales every value by 2^ev, as a camera's exposure would; labels drawn
// later are not scaled. Notes the exposure.
void applyExposure(Image &image, double ev);

// The format named by a file's extension (".png" or ".exr", any case), or none.
std::optional<ImageFormat> imageFormatFor(std::string_view path);

// A linear value as an 8-bit sRGB code: clamped to [0, 1], NaN as 0.
std::uint8_t encodeSrgb8(float linear);
// An 8-bit sRGB code as a linear value.
float decodeSrgb8(std::uint8_t code);

// The image as 8-bit sRGB codes, pixel by pixel as encodeSrgb8.
Image8 toSrgb8(const Image &image);

// File contents; throw RenderError when the library refuses. The decoders
// also refuse, before allocating, a file that claims more than
// MaxReadPixels or, for EXR, a header value larger than the file; and an
// EXR without R, G and B channels (its A channel is read when it has one).
std::string encodePng(const Image &image);
std::string encodePng(const Image8 &image);
std::string encodeExr(const Image &image, bool half);
Image8 decodePng(std::string_view bytes);
Image decodeExr(std::string_view bytes);

// Writes the image in the format of the path's extension (half floats for
// EXR when `half`); throws RenderError saying what failed. Nothing is left
// under the name on failure.
void writeImage(const std::string &path, const Image &image, bool half = false);

// Throws RenderError when nothing could be written at `path`: an unknown
// extension, a folder that does not exist or cannot be written, a path that
// is a folder, or one of the command's `inputs`. Checked before rendering so
// that no time is lost.
void checkOutputPath(const std::string &path, const std::vector<std::string> &inputs = {});

} // namespace qelhost::render
