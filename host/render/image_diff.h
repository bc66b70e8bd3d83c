// Two images compared pixel by pixel, as the diff command and the
// reference-image tests do: the mean and largest error, how many pixels are
// off by more than a threshold, and a false-colour picture of where.
#pragma once

#include <string>

#include "render/image.h"

namespace qelhost::render {

// An image file read for comparing: a PNG's 8-bit codes as 0..1 (what the
// viewer sees), an EXR's linear values as they are; with alpha when the file
// has it.
struct ComparedImage {
    Image image;
    ImageFormat format = ImageFormat::Png;
};
// Throws RenderError "PATH: what" for a missing or unreadable file.
ComparedImage readComparedImage(const std::string &path);

struct ImageDifference {
    double meanError = 0;  // of the pixels' errors
    double maxError = 0;
    long over = 0;         // pixels whose error is above the threshold
    long pixels = 0;
    Image picture;         // where they differ: see compareImages
};

// The error of a pixel is the largest difference of its three channels, and
// of its alpha when either image has alpha (one without is opaque, alpha 1),
// so that a pixel made transparent is a difference; the colours are over
// black, as an EXR stores them and libpng composes a PNG's. A PNG compared with an EXR is compared as
// the PNG's codes, the EXR encoded as sRGB (its alpha as an 8-bit code). The picture shows the first image dimmed to grey, pixels off by
// up to the threshold in blue and those beyond it from red to yellow with
// their error. Throws RenderError when the sizes differ.
ImageDifference compareImages(const ComparedImage &a, const ComparedImage &b, double threshold);

} // namespace qelhost::render
