// Scene labels on finished images: each label's text drawn with cairo,
// centred where its scene point projects, white with a thin dark outline so
// that it reads on any background. Labels are drawn on the 8-bit sRGB image
// only; linear (EXR) output stays data and carries none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/image.h"
#include "scene/scene_file.h"

namespace qelhost::render {

// A point on the image, in pixels from its top left corner (the same
// coordinates cameraRay takes).
struct ImagePoint {
    double x = 0.0;
    double y = 0.0;
};

// Where a world point lands on the camera's image; none for a point on or
// behind the camera's plane.
std::optional<ImagePoint> projectPoint(const Camera &camera, const Vec3 &point);

// The font size in pixels of a label of `size` (pixels at the scene camera's
// height `sceneHeight`) on an image `imageHeight` pixels high, so that labels
// keep their place and proportion at any render size.
double labelPixelSize(double size, int sceneHeight, int imageHeight);

// Draws the labels onto the image as seen by `camera` (whose size is the
// image's). Labels behind the camera or far outside the image are left out.
// Throws RenderError when cairo fails.
void drawLabels(Image8 &image, const std::vector<scene::LabelDesc> &labels, const Camera &camera, int sceneHeight);

// Writes a rendered image as writeImage does; a PNG gets the labels drawn
// over it, an EXR is written without them.
void writeLabelledImage(const std::string &path, const Image &image, bool half,
                        const std::vector<scene::LabelDesc> &labels, const Camera &camera, int sceneHeight);

} // namespace qelhost::render
