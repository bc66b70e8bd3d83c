/*
 * Reads two image files into float values and measures how far apart they are, pixel by pixel.
 * Reading turns PNG codes into 0..1 and leaves EXR values linear, keeping the format beside the
 * pixels because the comparison picks its scale by it. Images of one format are compared directly;
 * a mixed pair is first brought to 8-bit sRGB steps. One pass then gathers the errors and their
 * totals, and a second paints the picture, since its colours depend on the largest error.
 */
#include "render/image_diff.h"

#include <algorithm>
#include <cmath>

#include "core/files.h"

namespace qelhost::render {
namespace {

// An image in the values a viewer of a PNG sees, 0..1; alpha, linear in
// both formats, as an 8-bit code (NaN as 0, as for the colours).
Image displayed(const ComparedImage &c) {
    if (c.format == ImageFormat::Png) return c.image;
    Image out(c.image.width, c.image.height);
    // Dividing by 255.0f just as readComparedImage does gives equal codes the same float, so they
    // differ by exactly 0.
    for (std::size_t i = 0; i < c.image.rgb.size(); ++i) out.rgb[i] = encodeSrgb8(c.image.rgb[i]) / 255.0f;
    out.alpha.resize(c.image.alpha.size());
    for (std::size_t i = 0; i < c.image.alpha.size(); ++i) {
        const float a = c.image.alpha[i];
        // For example, 0.5 becomes 127.5, rounds to code 128 and is stored as 128/255, about
        // 0.502.
        out.alpha[i] = a > 0.0f ? static_cast<float>(std::lround(std::min(a, 1.0f) * 255.0f)) / 255.0f : 0.0f;
    }
    return out;
}

// A pixel's alpha; an image without alpha is opaque.
double alphaAt(const Image &image, std::size_t p) { return image.alpha.empty() ? 1.0 : image.alpha[p]; }

} // namespace

ComparedImage readComparedImage(const std::string &path) {
    const auto format = imageFormatFor(path);
    if (!format) throw RenderError(path + ": unknown image type (use .png or .exr)");
    std::string bytes;
    if (const std::string why = readWholeFile(path, bytes); !why.empty()) throw RenderError(why);
    ComparedImage c;
    c.format = *format;
    // Only decoding is wrapped, as the decoders get bytes and cannot name the file themselves.
    try {
        if (*format == ImageFormat::Exr) {
            c.image = decodeExr(bytes);
        } else {
            const Image8 png = decodePng(bytes);
            c.image = Image(png.width, png.height);
            for (std::size_t i = 0; i < png.rgb.size(); ++i) c.image.rgb[i] = png.rgb[i] / 255.0f;
            // Empty alpha stays empty here, which alphaAt later reads as opaque.
            c.image.alpha.resize(png.alpha.size());
            for (std::size_t i = 0; i < png.alpha.size(); ++i) c.image.alpha[i] = png.alpha[i] / 255.0f;
        }
    } catch (const RenderError &e) {
        throw RenderError(path + ": " + e.what());
    }
    return c;
}

ImageDifference compareImages(const ComparedImage &a, const ComparedImage &b, double threshold) {
    if (a.image.width != b.image.width || a.image.height != b.image.height)
        throw RenderError("the images differ in size: " + std::to_string(a.image.width) + "x" +
                          std::to_string(a.image.height) + " and " + std::to_string(b.image.width) + "x" +
                          std::to_string(b.image.height));
    // For two EXRs the threshold is therefore in linear units and values above 1 count in full; in
    // a mixed pair an EXR value of 4.0 equals a PNG's 255.
    const bool same = a.format == b.format;
    // Images of one format are compared as they are, without copies.
    Image shownA, shownB;
    if (!same) {
        shownA = displayed(a);
        shownB = displayed(b);
    }
    const Image &x = same ? a.image : shownA;
    const Image &y = same ? b.image : shownB;
    ImageDifference d;
    d.pixels = static_cast<long>(x.width) * x.height;
    d.picture = Image(x.width, x.height);
    std::vector<double> errors(static_cast<std::size_t>(d.pixels));
    const bool withAlpha = !x.alpha.empty() || !y.alpha.empty();
    double sum = 0;
    for (std::size_t p = 0; p < errors.size(); ++p) {
        double e = 0;
        const auto channel = [&e](double u, double v) {
            // NaN against NaN is no difference; NaN against a number is the largest.
            const double diff = std::isnan(u) && std::isnan(v) ? 0.0 : std::fabs(u - v);
            // A NaN passed to std::max would be dropped, because comparing with it is false, so it
            // becomes infinity first.
            e = std::max(e, std::isnan(diff) ? HUGE_VAL : diff);
        };
        for (std::size_t k = 0; k < 3; ++k) channel(x.rgb[3 * p + k], y.rgb[3 * p + k]);
        if (withAlpha) channel(alphaAt(x, p), alphaAt(y, p));
        errors[p] = e;
        // An infinite error would swamp the mean, so it adds nothing to the sum, though its pixel
        // still counts in maxError and the divisor.
        sum += std::isfinite(e) ? e : 0.0;
        d.maxError = std::max(d.maxError, e);
        d.over += e > threshold;
    }
    d.meanError = d.pixels > 0 ? sum / static_cast<double>(d.pixels) : 0.0;
    // With threshold 0.1 and largest error 0.5, an error of 0.3 gives t = 0.2 / 0.4 = 0.5, an
    // orange. An infinite largest error leaves top at the threshold, and t is then 1 for each
    // pixel beyond it.
    const double top = std::isfinite(d.maxError) && d.maxError > threshold ? d.maxError : threshold;
    for (std::size_t p = 0; p < errors.size(); ++p) {
        float *out = d.picture.rgb.data() + 3 * p;
        const float *in = x.rgb.data() + 3 * p;
        const float grey = 0.25f * std::clamp(0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2], 0.0f, 1.0f);
        const double e = errors[p];
        if (e > threshold) {
            // Red just beyond the threshold, yellow at the largest error.
            const double t = top > threshold && std::isfinite(e) ? (e - threshold) / (top - threshold) : 1.0;
            out[0] = 1.0f;
            out[1] = static_cast<float>(std::clamp(t, 0.0, 1.0));
            out[2] = 0.0f;
        } else if (e > 0) {
            // Grey is at most 0.25, so a blue of 0.35 shows even on white.
            out[0] = grey;
            out[1] = grey;
            out[2] = std::max(grey, 0.35f);
        } else {
            out[0] = out[1] = out[2] = grey;
        }
    }
    return d;
}

} // namespace qelhost::render
