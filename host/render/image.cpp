#include "render/image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <png.h>

#include "core/files.h"
#include "core/messages.h"
#include "platform/platform.h"

namespace qelhost::render {
namespace {

// OpenEXR streams over memory, so that the file is written in one piece.
class MemoryOut : public Imf::OStream {
public:
    MemoryOut() : Imf::OStream("memory") {}
    void write(const char c[], int n) override {
        const std::size_t end = pos_ + static_cast<std::size_t>(n);
        if (end > bytes_.size()) bytes_.resize(end);
        std::memcpy(bytes_.data() + pos_, c, static_cast<std::size_t>(n));
        pos_ = end;
    }
    std::uint64_t tellp() override { return pos_; }
    void seekp(std::uint64_t pos) override { pos_ = static_cast<std::size_t>(pos); }
    std::string &bytes() { return bytes_; }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

class MemoryIn : public Imf::IStream {
public:
    explicit MemoryIn(std::string_view bytes) : Imf::IStream("memory"), bytes_(bytes) {}
    bool read(char c[], int n) override {
        if (n < 0 || pos_ + static_cast<std::size_t>(n) > bytes_.size())
            throw RenderError("the EXR data ends early");
        std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return pos_ < bytes_.size();
    }
    std::uint64_t tellg() override { return pos_; }
    void seekg(std::uint64_t pos) override { pos_ = static_cast<std::size_t>(pos); }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The notes as header attributes; "software" names the host.
void addNotes(Imf::Header &header, const ImageNotes &n) {
    header.insert("software", Imf::StringAttribute(hostVersion()));
    auto vector = [&header](const char *name, const std::optional<std::array<double, 3>> &v) {
        if (v) header.insert(name, Imf::V3dAttribute(Imath::V3d((*v)[0], (*v)[1], (*v)[2])));
    };
    vector("cameraPosition", n.cameraPosition);
    vector("cameraTarget", n.cameraTarget);
    vector("cameraUp", n.cameraUp);
    if (n.fieldOfView) header.insert("fieldOfView", Imf::DoubleAttribute(*n.fieldOfView));
    if (n.frame) header.insert("frame", Imf::IntAttribute(*n.frame));
    if (n.samplesPerPixel) header.insert("samplesPerPixel", Imf::IntAttribute(*n.samplesPerPixel));
    if (n.exposure) header.insert("exposure", Imf::DoubleAttribute(*n.exposure));
}

} // namespace

std::optional<ImageFormat> imageFormatFor(std::string_view path) {
    const std::string ext = lower(std::filesystem::path(path).extension().string());
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".exr") return ImageFormat::Exr;
    return std::nullopt;
}

std::uint8_t encodeSrgb8(float linear) {
    if (!(linear > 0.0f)) return 0; // NaN and negatives
    if (linear >= 1.0f) return 255;
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(static_cast<double>(linear), 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(v * 255.0));
}

float decodeSrgb8(std::uint8_t code) {
    const double v = code / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

Image8 toSrgb8(const Image &image) {
    Image8 out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(image.rgb.size());
    std::transform(image.rgb.begin(), image.rgb.end(), out.rgb.begin(), encodeSrgb8);
    return out;
}

std::string encodePng(const Image &image) { return encodePng(toSrgb8(image)); }

std::string encodePng(const Image8 &image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
        throw RenderError("an 8-bit image whose pixels do not match its size");
    const std::vector<std::uint8_t> &codes = image.rgb;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    const png_int_32 stride = image.width * 3;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, codes.data(), stride, nullptr))
        throw RenderError(std::string("libpng refused the image: ") + png.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, codes.data(), stride, nullptr))
        throw RenderError(std::string("libpng refused the image: ") + png.message);
    bytes.resize(size);
    return bytes;
}

Image8 decodePng(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        throw RenderError(std::string("not a PNG image: ") + png.message);
    png.format = PNG_FORMAT_RGB;
    Image8 out;
    out.width = static_cast<int>(png.width);
    out.height = static_cast<int>(png.height);
    out.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        throw RenderError(std::string("damaged PNG image: ") + png.message);
    }
    return out;
}

void applyExposure(Image &image, double ev) {
    const auto factor = static_cast<float>(std::exp2(ev));
    for (float &v : image.rgb) v *= factor;
    image.notes.exposure = ev;
}

std::string encodeExr(const Image &image, bool half) {
    try {
        Imf::Header header(image.width, image.height);
        const Imf::PixelType type = half ? Imf::HALF : Imf::FLOAT;
        for (const char *name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(type));
        addNotes(header, image.notes);
        const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        std::vector<Imath::half> halves;
        Imf::FrameBuffer frame;
        const char *names[3] = {"R", "G", "B"};
        if (half) {
            halves.resize(n * 3);
            for (std::size_t i = 0; i < n * 3; ++i) halves[i] = Imath::half(image.rgb[i]);
            for (int c = 0; c < 3; ++c)
                frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char *>(halves.data() + c),
                                                  3 * sizeof(Imath::half), 3 * sizeof(Imath::half) * image.width));
        } else {
            for (int c = 0; c < 3; ++c)
                frame.insert(names[c],
                             Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(const_cast<float *>(image.rgb.data() + c)),
                                        3 * sizeof(float), 3 * sizeof(float) * image.width));
        }
        MemoryOut stream;
        {
            Imf::OutputFile file(stream, header);
            file.setFrameBuffer(frame);
            file.writePixels(image.height);
        }
        return std::move(stream.bytes());
    } catch (const RenderError &) {
        throw;
    } catch (const std::exception &e) {
        throw RenderError(std::string("OpenEXR refused the image: ") + e.what());
    }
}

Image decodeExr(std::string_view bytes) {
    try {
        MemoryIn stream(bytes);
        Imf::InputFile file(stream);
        const Imath::Box2i window = file.header().dataWindow();
        const int w = window.max.x - window.min.x + 1;
        const int h = window.max.y - window.min.y + 1;
        if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1ll << 28)) throw RenderError("the EXR image has no usable size");
        Image out(w, h);
        Imf::FrameBuffer frame;
        const char *names[3] = {"R", "G", "B"};
        const std::ptrdiff_t origin =
            -(static_cast<std::ptrdiff_t>(window.min.y) * w + window.min.x) * 3 * static_cast<std::ptrdiff_t>(sizeof(float));
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(out.rgb.data() + c) + origin,
                                              3 * sizeof(float), 3 * sizeof(float) * w));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        return out;
    } catch (const RenderError &) {
        throw;
    } catch (const std::exception &e) {
        throw RenderError(std::string("not a readable EXR image: ") + e.what());
    }
}

void writeImage(const std::string &path, const Image &image, bool half) {
    const auto format = imageFormatFor(path);
    if (!format) throw RenderError("'" + path + "': unknown image type (use .png or .exr)");
    const std::string bytes = *format == ImageFormat::Png ? encodePng(image) : encodeExr(image, half);
    if (const std::string why = writeFileAtomically(path, bytes); !why.empty()) throw RenderError(why);
}

void checkOutputPath(const std::string &path, const std::vector<std::string> &inputs) {
    if (path.empty()) throw RenderError("no output file given");
    if (!imageFormatFor(path)) throw RenderError(path + ": unknown image type (use .png or .exr)");
    if (const std::string why = checkOutputFile(path, inputs); !why.empty()) throw RenderError(why);
}

} // namespace qelhost::render
