// Vectors and the shapes a scene is built from, in world space and double
// precision. Pure functions only: nothing here knows about the ray tracer or
// the host.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace qelhost::scene {

using Vec3 = std::array<double, 3>;

inline Vec3 add(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3 &a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 mul(const Vec3 &a, const Vec3 &b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
inline double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Vec3 &a) { return std::sqrt(dot(a, a)); }
// Unit vector along a; a zero vector stays zero rather than turning into NaN.
// A vector whose squared length overflows or underflows (components beyond
// about 1e154 or below 1e-154) is scaled by its largest component first.
inline Vec3 normalized(const Vec3 &a) {
    const double len2 = dot(a, a);
    if (len2 > 1e-290 && len2 < 1e300) return scale(a, 1.0 / std::sqrt(len2));
    const double largest = std::fmax(std::fabs(a[0]), std::fmax(std::fabs(a[1]), std::fabs(a[2])));
    if (!(largest > 0.0) || !std::isfinite(largest)) return {0.0, 0.0, 0.0};
    const Vec3 b{a[0] / largest, a[1] / largest, a[2] / largest};
    return scale(b, 1.0 / std::sqrt(dot(b, b)));
}

// Two unit vectors that with the unit normal n make a right-handed frame.
void tangentFrame(const Vec3 &n, Vec3 &t, Vec3 &b);

struct Sphere {
    Vec3 center{0.0, 0.0, 0.0};
    double radius = 1.0;
};

// A square of side 2 * halfSize centred on `point`, facing `normal`: the
// scene's stand-in for an infinite plane.
struct Plane {
    Vec3 point{0.0, 0.0, 0.0};
    Vec3 normal{0.0, 1.0, 0.0};
    double halfSize = 1000.0;
};

struct Disc {
    Vec3 center{0.0, 0.0, 0.0};
    Vec3 normal{0.0, 1.0, 0.0};
    double radius = 1.0;
};

// The normal index of a triangle corner without a vertex normal.
inline constexpr std::uint32_t NoNormal = 0xFFFFFFFFu;

// A list that never changes once made, held by every copy that is made of
// it: the objects of a scene that place the same mesh each keep their own
// vertices but read one list of its triangles.
template <class T>
class SharedList {
public:
    SharedList() = default;
    // Implicit, so that a list is made from a vector as a vector is assigned.
    SharedList(std::vector<T> items)
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}

    std::size_t size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T &operator[](std::size_t i) const { return (*items_)[i]; }
    const T *begin() const { return items_ ? items_->data() : nullptr; }
    const T *end() const { return begin() + size(); }
    // True when both hold the very same list (not merely equal items).
    bool sharedWith(const SharedList &other) const { return items_ && items_ == other.items_; }

private:
    std::shared_ptr<const std::vector<T>> items_;
};

// Triangles wound counter-clockwise seen from outside: the outward normal is
// (v1 - v0) x (v2 - v0). Vertex normals, where the mesh has them, are unit
// vectors interpolated over each triangle for shading; triangleNormals is
// empty or holds the normal indices of each triangle's corners (NoNormal
// where a triangle has none and is shaded flat). Copies share the triangle
// lists; vertices and normals are each copy's own, to be placed.
struct Mesh {
    std::vector<Vec3> vertices;
    SharedList<std::array<std::uint32_t, 3>> triangles;
    std::vector<Vec3> normals;
    SharedList<std::array<std::uint32_t, 3>> triangleNormals;
};

// The shading normal at `point` on triangle `index`: its vertex normals
// interpolated by the point's barycentric coordinates, turned to the side
// of `faceNormal` (the triangle's unit geometric normal), or faceNormal
// itself where the triangle has no vertex normals.
Vec3 meshShadingNormal(const Mesh &mesh, std::size_t index, const Vec3 &point, const Vec3 &faceNormal);

using Shape = std::variant<Sphere, Plane, Disc, Mesh>;

struct Bounds {
    Vec3 lower{0.0, 0.0, 0.0};
    Vec3 upper{0.0, 0.0, 0.0};
};

Bounds shapeBounds(const Shape &shape);

// Analytic ray tests. `dir` is unit length; each answers the nearest distance
// t with tMin <= t <= tMax, or a negative value when there is none.
double intersectSphere(const Sphere &s, const Vec3 &origin, const Vec3 &dir, double tMin,
                       double tMax);
double intersectPlane(const Plane &p, const Vec3 &origin, const Vec3 &dir, double tMin, double tMax);

// A plane's unit normal and the tangent frame its square is measured in:
// what every ray test of the plane needs, formed once when the scene is
// built.
struct PlaneFrame {
    Vec3 normal{}, tangent{}, bitangent{};
};
PlaneFrame planeFrame(const Plane &p);
// intersectPlane with the plane's frame already formed.
double intersectPlane(const Plane &p, const PlaneFrame &frame, const Vec3 &origin, const Vec3 &dir, double tMin,
                      double tMax);
double intersectDisc(const Disc &d, const Vec3 &origin, const Vec3 &dir, double tMin, double tMax);
// intersectDisc with the disc's unit normal already formed.
double intersectDisc(const Disc &d, const Vec3 &unitNormal, const Vec3 &origin, const Vec3 &dir, double tMin,
                     double tMax);

// Outward unit normal of an analytic shape at a point on it.
Vec3 sphereNormal(const Sphere &s, const Vec3 &point);

} // namespace qelhost::scene
