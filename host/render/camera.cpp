#include "render/camera.h"

#include <algorithm>
#include <cmath>

namespace qelhost::render {
namespace {

constexpr double Pi = 3.14159265358979323846;

std::uint32_t mix32(std::uint32_t h) {
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// A small counter-based generator over the seed.
struct Random {
    std::uint32_t state;
    std::uint32_t next() {
        state += 0x9e3779b9u;
        return mix32(state);
    }
    // In [0, 1), never 1.
    double unit() { return static_cast<double>(next() >> 8) * (1.0 / 16777216.0); }
};

} // namespace

Camera makeCamera(const scene::CameraDesc &desc, int width, int height) {
    Camera c;
    c.position = desc.position;
    c.width = std::max(width, 1);
    c.height = std::max(height, 1);
    c.forward = scene::normalized(scene::sub(desc.target, desc.position));
    if (scene::dot(c.forward, c.forward) == 0.0) c.forward = {0.0, 0.0, 1.0};
    Vec3 r = scene::normalized(scene::cross(desc.up, c.forward));
    if (scene::dot(r, r) == 0.0) {
        // Looking along the up vector: any axis across the view will do.
        const Vec3 other = std::abs(c.forward[1]) < 0.9 ? Vec3{0.0, 1.0, 0.0} : Vec3{0.0, 0.0, 1.0};
        r = scene::normalized(scene::cross(other, c.forward));
    }
    c.right = r;
    c.up = scene::cross(c.forward, c.right);
    const double fov = std::clamp(desc.fieldOfView, 1e-3, 179.0);
    c.tanHalfHeight = std::tan(fov * Pi / 360.0);
    c.tanHalfWidth = c.tanHalfHeight * static_cast<double>(c.width) / static_cast<double>(c.height);
    return c;
}

Vec3 cameraRay(const Camera &camera, double px, double py) {
    const double sx = (2.0 * px / camera.width - 1.0) * camera.tanHalfWidth;
    const double sy = (1.0 - 2.0 * py / camera.height) * camera.tanHalfHeight;
    return scene::normalized(
        scene::add(camera.forward, scene::add(scene::scale(camera.right, sx), scene::scale(camera.up, sy))));
}

void stratifiedOffsets(int n, std::uint32_t seed, PixelOffset *out) {
    n = std::clamp(n, 1, MaxSamplesPerPixel);
    if (n == 1) {
        out[0] = {0.5, 0.5};
        return;
    }
    Random rng{seed};
    const int k = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
    if (k * k == n) {
        for (int i = 0; i < n; ++i) {
            out[i].x = ((i % k) + rng.unit()) / k;
            out[i].y = ((i / k) + rng.unit()) / k;
        }
        return;
    }
    // One sample in every row and every column: the row of sample i is a
    // shuffle of 0..n-1 kept in the y fields until it is turned into offsets.
    for (int i = 0; i < n; ++i) out[i].y = i;
    for (int i = n - 1; i > 0; --i) {
        const int j = static_cast<int>(rng.next() % static_cast<std::uint32_t>(i + 1));
        std::swap(out[i].y, out[j].y);
    }
    for (int i = 0; i < n; ++i) {
        out[i].x = (i + rng.unit()) / n;
        out[i].y = (out[i].y + rng.unit()) / n;
    }
}

std::uint32_t pixelSeed(int x, int y, int frame) {
    std::uint32_t h = mix32(static_cast<std::uint32_t>(x) * 0x8da6b343u);
    h = mix32(h ^ (static_cast<std::uint32_t>(y) * 0xd8163841u));
    return mix32(h ^ (static_cast<std::uint32_t>(frame) * 0xcb1ab31fu));
}

} // namespace qelhost::render
