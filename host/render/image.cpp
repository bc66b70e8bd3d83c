#include "render/image.h"

#include <algorithm>
#include <bit>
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
#include "render/render_cli.h"
#include "storage/storage.h"

namespace qelhost::render {

static_assert(MaxReadPixels >= MaxImagePixels, "every image the renderer makes must read back");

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

// The sRGB curve in doubles, rounded to the nearest code, for a value in
// (0, 1). It rises with its argument, so each code's floats form one run.
int srgbCodeByFormula(float linear) {
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(static_cast<double>(linear), 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(v * 255.0));
}

// Every code's least float, as bit patterns (a positive float's bits rise with
// its value), found by bisecting the formula over the floats in (0, 1); and
// to skip the search per value, the code at the start of every run of 2^16
// bit patterns from code 1's least float on. Neighbouring codes start more
// than 2^16 patterns apart (the closest two, near 0.5, about 100,000), so a
// run holds at most one code's start and one comparison finishes the lookup.
struct SrgbTable {
    static constexpr int StepShift = 16;
    static constexpr std::uint32_t OneBits = 0x3f800000u; // 1.0f
    std::uint32_t least[257];                             // least[256]: beyond every float below 1
    std::uint32_t firstStep;                              // least[1]
    std::vector<std::uint8_t> stepCode;
};

SrgbTable makeSrgbTable() {
    SrgbTable t;
    t.least[0] = 0;
    t.least[256] = SrgbTable::OneBits;
    for (int code = 1; code < 256; ++code) {
        // The least pattern in (lo, hi] whose code is at least `code`.
        std::uint32_t lo = t.least[code - 1], hi = SrgbTable::OneBits - 1;
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (srgbCodeByFormula(std::bit_cast<float>(mid)) >= code) hi = mid;
            else lo = mid;
        }
        t.least[code] = hi;
    }
    t.firstStep = t.least[1];
    t.stepCode.resize(((SrgbTable::OneBits - t.firstStep) >> SrgbTable::StepShift) + 1);
    int code = 1;
    for (std::size_t i = 0; i < t.stepCode.size(); ++i) {
        const std::uint32_t start = t.firstStep + (static_cast<std::uint32_t>(i) << SrgbTable::StepShift);
        while (code < 255 && t.least[code + 1] <= start) ++code;
        t.stepCode[i] = static_cast<std::uint8_t>(code);
    }
    return t;
}

// "the image claims WxH pixels, more than the N the host reads", or "" for
// a size within MaxReadPixels (or an empty one, which the readers refuse in
// their own words). The product is never formed beyond the ceiling.
std::string sizeRefusal(long long w, long long h) {
    if (w <= 0 || h <= 0 || w <= MaxReadPixels / h) return "";
    return "the image claims " + std::to_string(w) + "x" + std::to_string(h) + " pixels, more than the " +
           std::to_string(MaxReadPixels) + " the host reads";
}

// Frees libpng's reading state on every way out; after a finished read
// there is nothing left to free, which png_image_free accepts.
class PngReading {
public:
    explicit PngReading(png_image &png) : png_(png) {}
    PngReading(const PngReading &) = delete;
    PngReading &operator=(const PngReading &) = delete;
    ~PngReading() { png_image_free(&png_); }

private:
    png_image &png_;
};

// A little-endian 32-bit field, as EXR files store them.
std::int32_t field32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<std::int32_t>(v);
}

// Walks an EXR file's headers before OpenEXR reads them. OpenEXR makes room
// for an attribute's value by the size the file declares before reading it,
// and for the pixels by the data window, so a value that claims more than
// the rest of the file, or a window beyond MaxReadPixels, is refused here.
// What is not an EXR file at all is left to OpenEXR to say.
void checkExrHeader(std::string_view bytes) {
    static constexpr unsigned char magic[4] = {0x76, 0x2f, 0x31, 0x01};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), magic, 4) != 0) return;
    const bool multipart = (field32(bytes, 4) & 0x1000) != 0;
    std::size_t pos = 8;
    const auto text = [&](const char *what) {
        const std::size_t end = bytes.find('\0', pos);
        if (end == std::string_view::npos)
            throw RenderError(std::string("the EXR header ends inside an attribute's ") + what);
        const std::string_view s = bytes.substr(pos, end - pos);
        pos = end + 1;
        return s;
    };
    // A single-part file has one header; a multi-part file a list of them
    // ended by an empty one.
    for (bool more = true; more;) {
        int attributes = 0;
        for (;;) {
            if (pos >= bytes.size()) throw RenderError("the EXR header ends early");
            if (bytes[pos] == '\0') {
                ++pos;
                break;
            }
            const std::string_view name = text("name");
            const std::string_view type = text("type");
            if (bytes.size() - pos < 4) throw RenderError("the EXR header ends inside the size of " + quotePrefix(name));
            const std::int64_t size = field32(bytes, pos);
            pos += 4;
            const std::size_t left = bytes.size() - pos;
            if (size < 0 || static_cast<std::uint64_t>(size) > left)
                throw RenderError("the EXR header's attribute " + quotePrefix(name) + " claims " + std::to_string(size) +
                                  " bytes, more than the " + std::to_string(left) + " left in the file");
            if (name == "dataWindow" && type == "box2i" && size >= 16) {
                const std::int64_t w = std::int64_t{field32(bytes, pos + 8)} - field32(bytes, pos) + 1;
                const std::int64_t h = std::int64_t{field32(bytes, pos + 12)} - field32(bytes, pos + 4) + 1;
                if (const std::string why = sizeRefusal(w, h); !why.empty()) throw RenderError(why);
            }
            pos += static_cast<std::size_t>(size);
            ++attributes;
        }
        more = multipart && attributes > 0;
    }
}

// "" when the channels hold R, G and B, else what is missing and what the
// file has instead (say "Y" alone, or "r", "g", "b"): read as zeros they
// would compare as black without a word.
std::string missingColours(const Imf::ChannelList &channels) {
    std::vector<std::string> missing;
    for (const char *name : {"R", "G", "B"})
        if (!channels.findChannel(name)) missing.emplace_back(name);
    if (missing.empty()) return "";
    std::string lacks = missing[0];
    for (std::size_t i = 1; i < missing.size(); ++i) lacks += (i + 1 == missing.size() ? " or " : ", ") + missing[i];
    constexpr int shown = 8;
    std::string has;
    int count = 0;
    for (auto c = channels.begin(); c != channels.end(); ++c, ++count)
        if (count < shown) has += (count ? ", " : "") + quotePrefix(c.name(), 20);
    if (count > shown) has += " and " + std::to_string(count - shown) + " more";
    return "the EXR image has no " + lacks + " channel (" +
           (count ? "its channels: " + has : std::string("it has no channels")) + "); the host reads R, G and B";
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
    static const SrgbTable table = makeSrgbTable();
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(linear);
    if (bits < table.firstStep) return 0;
    int code = table.stepCode[(bits - table.firstStep) >> SrgbTable::StepShift];
    if (bits >= table.least[code + 1]) ++code;
    return static_cast<std::uint8_t>(code);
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
    const png_int_32 stride = image.width * 3;
    // Compressed once, into a buffer as large as the image could ever need:
    // a PNG is never larger than libpng's bound for its size.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, codes.data(), stride, nullptr)) {
        // Were the bound ever short, libpng says how much it needs.
        if (size <= bytes.size()) throw RenderError(std::string("libpng refused the image: ") + png.message);
        bytes.assign(size, '\0');
        if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, codes.data(), stride, nullptr))
            throw RenderError(std::string("libpng refused the image: ") + png.message);
    }
    bytes.resize(size);
    return bytes;
}

Image8 decodePng(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        throw RenderError(std::string("not a PNG image: ") + png.message);
    const PngReading reading(png);
    const long long w = png.width, h = png.height;
    if (const std::string why = sizeRefusal(w, h); !why.empty()) throw RenderError(why);
    // Deflate packs at most 1032 bytes into one, and the rows hold at least a
    // bit a pixel and a byte a row: a file too short for them is damaged,
    // and is refused before its pixels are allocated.
    const auto least = static_cast<unsigned long long>(h) * (1 + (static_cast<unsigned long long>(w) + 7) / 8);
    if (least > 1032ull * bytes.size())
        throw RenderError("the PNG holds " + std::to_string(bytes.size()) + " bytes, too few for the " +
                          std::to_string(w) + "x" + std::to_string(h) + " pixels it claims");
    const bool hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const auto pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    png.format = PNG_FORMAT_RGB;
    Image8 out;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    // Zeros: libpng composes a transparent pixel onto what the buffer holds.
    out.rgb.assign(pixels * 3, 0);
    if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr))
        throw RenderError(std::string("damaged PNG image: ") + png.message);
    if (hasAlpha) {
        // Read again for the alpha codes, so that the colours stay as libpng
        // composes them.
        png_image again{};
        again.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&again, bytes.data(), bytes.size()))
            throw RenderError(std::string("damaged PNG image: ") + again.message);
        const PngReading readingAgain(again);
        again.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> rgba(pixels * 4);
        if (!png_image_finish_read(&again, nullptr, rgba.data(), 0, nullptr))
            throw RenderError(std::string("damaged PNG image: ") + again.message);
        out.alpha.resize(pixels);
        for (std::size_t i = 0; i < pixels; ++i) out.alpha[i] = rgba[4 * i + 3];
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
        checkExrHeader(bytes);
        MemoryIn stream(bytes);
        Imf::InputFile file(stream);
        const Imath::Box2i window = file.header().dataWindow();
        const long long w = static_cast<long long>(window.max.x) - window.min.x + 1;
        const long long h = static_cast<long long>(window.max.y) - window.min.y + 1;
        if (w <= 0 || h <= 0) throw RenderError("the EXR image has no usable size");
        if (const std::string why = sizeRefusal(w, h); !why.empty()) throw RenderError(why);
        const Imf::ChannelList &channels = file.header().channels();
        if (const std::string why = missingColours(channels); !why.empty()) throw RenderError(why);
        Image out(static_cast<int>(w), static_cast<int>(h));
        Imf::FrameBuffer frame;
        const char *names[3] = {"R", "G", "B"};
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(window.min.y) * w + window.min.x;
        const std::ptrdiff_t origin = -first * 3 * static_cast<std::ptrdiff_t>(sizeof(float));
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(out.rgb.data() + c) + origin,
                                              3 * sizeof(float), 3 * sizeof(float) * static_cast<std::size_t>(w)));
        if (channels.findChannel("A")) {
            out.alpha.assign(out.rgb.size() / 3, 0.0f);
            frame.insert("A", Imf::Slice(Imf::FLOAT,
                                         reinterpret_cast<char *>(out.alpha.data()) -
                                             first * static_cast<std::ptrdiff_t>(sizeof(float)),
                                         sizeof(float), sizeof(float) * static_cast<std::size_t>(w)));
        }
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
