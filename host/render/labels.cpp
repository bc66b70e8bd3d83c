#include "render/labels.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/files.h"
#include "core/messages.h"
#include "storage/storage.h"

namespace qelhost::render {
namespace {

struct CairoDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using Context = std::unique_ptr<cairo_t, CairoDeleter>;

// A label whose point projects farther than this many image sizes outside
// the image cannot show and is left out, which also keeps cairo's fixed-point
// coordinates in range.
constexpr double Margin = 2.0;

bool nearImage(const ImagePoint &p, int width, int height) {
    return p.x > -Margin * width && p.x < (1.0 + Margin) * width && p.y > -Margin * height &&
           p.y < (1.0 + Margin) * height;
}

void check(cairo_t *cr, const char *what) {
    if (const cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS)
        throw RenderError(std::string("cairo could not ") + what + ": " + cairo_status_to_string(status));
}

} // namespace

std::optional<ImagePoint> projectPoint(const Camera &camera, const Vec3 &point) {
    const Vec3 d = scene::sub(point, camera.position);
    const double depth = scene::dot(d, camera.forward);
    if (!(depth > 0.0)) return std::nullopt;
    const double sx = scene::dot(d, camera.right) / (depth * camera.tanHalfWidth);
    const double sy = scene::dot(d, camera.up) / (depth * camera.tanHalfHeight);
    ImagePoint p{(sx + 1.0) * 0.5 * camera.width, (1.0 - sy) * 0.5 * camera.height};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

double labelPixelSize(double size, int sceneHeight, int imageHeight) {
    return size * static_cast<double>(std::max(imageHeight, 1)) / static_cast<double>(std::max(sceneHeight, 1));
}

void drawLabels(Image8 &image, const std::vector<scene::LabelDesc> &labels, const Camera &camera, int sceneHeight) {
    if (labels.empty() || image.width <= 0 || image.height <= 0) return;
    const int w = image.width, h = image.height;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw RenderError(std::string("cairo could not make a surface for the labels: ") +
                          cairo_status_to_string(cairo_surface_status(surface.get())));
    // The 8-bit codes into cairo's native-endian xRGB words and back: the
    // text is drawn over the sRGB image as it will be seen.
    cairo_surface_flush(surface.get());
    unsigned char *data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t *src = image.rgb.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x, src += 3)
            row[x] = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | std::uint32_t{src[2]};
    }
    cairo_surface_mark_dirty(surface.get());

    Context cr(cairo_create(surface.get()));
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    for (const scene::LabelDesc &label : labels) {
        const auto at = projectPoint(camera, label.position);
        if (!at || !nearImage(*at, w, h) || label.text.empty()) continue;
        // Never larger than the image itself, however small the render.
        const double size = std::min(labelPixelSize(label.size, sceneHeight, h), 4.0 * std::max(w, h));
        cairo_set_font_size(cr.get(), size);
        cairo_text_extents_t text;
        cairo_text_extents(cr.get(), label.text.c_str(), &text);
        cairo_font_extents_t font;
        cairo_font_extents(cr.get(), &font);
        // Centred across on the advance and up and down on the font's ascent
        // and descent, so labels of one size share their baselines.
        cairo_new_path(cr.get());
        cairo_move_to(cr.get(), at->x - text.x_advance / 2.0, at->y + (font.ascent - font.descent) / 2.0);
        cairo_text_path(cr.get(), label.text.c_str());
        cairo_set_source_rgb(cr.get(), 0.05, 0.05, 0.06);
        cairo_set_line_width(cr.get(), std::max(1.0, size / 7.0));
        cairo_stroke_preserve(cr.get());
        cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
        cairo_fill(cr.get());
        check(cr.get(), ("draw the label " + quotePrefix(label.text) +
                         (label.line > 0 ? " of line " + std::to_string(label.line) : std::string())).c_str());
    }
    cairo_surface_flush(surface.get());
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t *dst = image.rgb.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x, dst += 3) {
            dst[0] = static_cast<std::uint8_t>(row[x] >> 16);
            dst[1] = static_cast<std::uint8_t>(row[x] >> 8);
            dst[2] = static_cast<std::uint8_t>(row[x]);
        }
    }
}

void writeLabelledImage(const std::string &path, const Image &image, bool half,
                        const std::vector<scene::LabelDesc> &labels, const Camera &camera, int sceneHeight) {
    if (labels.empty() || imageFormatFor(path) != ImageFormat::Png) {
        writeImage(path, image, half);
        return;
    }
    Image8 codes = toSrgb8(image);
    drawLabels(codes, labels, camera, sceneHeight);
    if (const std::string why = writeFileAtomically(path, encodePng(codes)); !why.empty()) throw RenderError(why);
}

} // namespace qelhost::render

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which cairo's text goes through, loses a few blocks while it
// parses its configuration; they are not ours to free, so the leak checker of
// a sanitizer build passes over them. Weak, so that a program that also links
// the plot drawing (which says the same) has one definition.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
