// The pinhole camera of a render and the placement of samples inside a
// pixel. Pure functions of plain numbers: nothing here knows about the host.
#pragma once

#include <cstdint>

#include "scene/geometry.h"
#include "scene/scene_file.h"

namespace qelhost::render {

using scene::Vec3;

// A pinhole camera for an image of width x height pixels. The image's x runs
// along up x forward: with y up and looking along +z, +x is to the right; its
// y runs downward from the top row.
struct Camera {
    Vec3 position{0.0, 0.0, 0.0};
    Vec3 forward{0.0, 0.0, 1.0}; // unit, toward the target
    Vec3 right{1.0, 0.0, 0.0};   // unit
    Vec3 up{0.0, 1.0, 0.0};      // unit, square to forward and right
    double tanHalfWidth = 1.0;   // half the image plane's width at distance 1
    double tanHalfHeight = 1.0;  // half its height; the field of view is vertical
    int width = 1;
    int height = 1;
};

// The camera of the scene's description for an image of the given size (which
// may differ from the scene's own). An up vector along the view direction is
// replaced by another axis, so the frame is always square.
Camera makeCamera(const scene::CameraDesc &desc, int width, int height);

// Unit direction of the ray through the image point (px, py), in pixels from
// the image's top left corner: (0.5, 0.5) is the centre of the first pixel.
Vec3 cameraRay(const Camera &camera, double px, double py);

// The size of one pixel seen at distance 1 (for the samples' footprint).
inline double pixelAngle(const Camera &camera) { return 2.0 * camera.tanHalfHeight / camera.height; }

// Largest number of samples per pixel.
inline constexpr int MaxSamplesPerPixel = 1024;

struct PixelOffset {
    double x = 0.5; // within the pixel, in [0, 1)
    double y = 0.5;
};

// Places n samples (1 to MaxSamplesPerPixel) in a pixel, stratified: one
// sample per cell of a k x k grid when n is a square, otherwise one per row
// and one per column of an n x n grid (the rows shuffled), each jittered
// inside its cell; a single sample sits at the pixel's centre. The same seed gives
// the same offsets, so a render does not depend on its thread count.
void stratifiedOffsets(int n, std::uint32_t seed, PixelOffset *out);

// A well-mixed 32-bit hash of the pixel, frame and a salt, for seeds.
std::uint32_t pixelSeed(int x, int y, int frame);

} // namespace qelhost::render
