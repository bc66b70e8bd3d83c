/*
 * Finds where rays meet spheres, planes and discs, computes axis-aligned boxes for these and for
 * meshes, and interpolates shading normals on mesh triangles. A negative distance means a miss, so
 * tMin should not be below zero. Planes and discs first get a distance from planeDistance, then
 * test the point reached against their extent. Their frame or normal can be computed once with the
 * shape and passed in for many rays, or derived anew in each call. Plane bounds and plane hits
 * both rely on tangentFrame, so the box fits the square that rays can hit.
 */
#include "scene/geometry.h"

#include <algorithm>
#include <limits>

namespace qelhost::scene {

// Expects n at unit length. For n = (0, 0, 1) the x axis is chosen, giving t = (0, -1, 0) and b =
// (1, 0, 0).
void tangentFrame(const Vec3 &n, Vec3 &t, Vec3 &b) {
    // Pick the axis least aligned with n so the cross product stays well
    // conditioned.
    const Vec3 axis = std::fabs(n[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    t = normalized(cross(axis, n));
    // Needs no normalising, as n and t are perpendicular unit vectors.
    b = cross(n, t);
}

namespace {

Bounds pointBounds(const Vec3 &c, const Vec3 &half) { return {sub(c, half), add(c, half)}; }

Bounds meshBounds(const Mesh &m) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts inside out, so the first vertex sets both corners.
    Bounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const Vec3 &v : m.vertices) {
        for (int i = 0; i < 3; ++i) {
            b.lower[i] = std::min(b.lower[i], v[i]);
            b.upper[i] = std::max(b.upper[i], v[i]);
        }
    }
    // Without vertices the box would stay infinite and inverted, so the default one replaces it.
    if (m.vertices.empty()) b = {};
    return b;
}

// Distance along the ray to the plane through `point` with normal n, or
// negative when the ray runs parallel to it or the hit lies outside the range.
double planeDistance(const Vec3 &point, const Vec3 &n, const Vec3 &origin, const Vec3 &dir,
                     double tMin, double tMax) {
    const double denom = dot(dir, n);
    // Only an exactly parallel ray stops here; a nearly parallel one gets a large distance for the
    // range test to judge.
    if (denom == 0.0) return -1.0;
    const double t = dot(sub(point, origin), n) / denom;
    // Both ends of the range count as hits, and the negated form turns a NaN distance into a miss.
    if (!(t >= tMin && t <= tMax)) return -1.0;
    return t;
}

} // namespace

Bounds shapeBounds(const Shape &shape) {
    if (const auto *s = std::get_if<Sphere>(&shape)) {
        return pointBounds(s->center, {s->radius, s->radius, s->radius});
    }
    if (const auto *p = std::get_if<Plane>(&shape)) {
        Vec3 t, b;
        tangentFrame(normalized(p->normal), t, b);
        Vec3 half;
        // A corner lies at halfSize times (±t ±b), so its greatest reach along an axis is the sum
        // of the absolute parts. A plane with normal (0, 1, 0) and halfSize 2 gets half extents
        // (2, 0, 2), a box without thickness.
        for (int i = 0; i < 3; ++i) half[i] = p->halfSize * (std::fabs(t[i]) + std::fabs(b[i]));
        return pointBounds(p->point, half);
    }
    if (const auto *d = std::get_if<Disc>(&shape)) {
        const Vec3 n = normalized(d->normal);
        Vec3 half;
        // A circle reaches radius times the sine of the angle between its normal and the axis.
        // Radius 5 with normal (0, 0.6, 0.8) gives (5, 4, 3). The max keeps rounding from putting
        // a negative number under the root.
        for (int i = 0; i < 3; ++i) half[i] = d->radius * std::sqrt(std::max(0.0, 1.0 - n[i] * n[i]));
        return pointBounds(d->center, half);
    }
    return meshBounds(std::get<Mesh>(shape));
}

double intersectSphere(const Sphere &s, const Vec3 &origin, const Vec3 &dir, double tMin,
                       double tMax) {
    // Solve |o + t d - c|^2 = r^2 with |d| = 1, in the form that keeps the
    // smaller root accurate when b is large.
    const Vec3 oc = sub(origin, s.center);
    const double b = dot(oc, dir);
    const double c = dot(oc, oc) - s.radius * s.radius;
    // A quarter of the usual discriminant, because b is already half the linear coefficient.
    const double disc = b * b - c;
    if (disc < 0.0) return -1.0;
    const double root = std::sqrt(disc);
    // b and root are combined with matching signs, so nothing cancels; the other root follows from
    // the product of the roots, c. From 5 units in front of a unit sphere, b = -5 and c = 24, so q
    // = 6 and the other root is 24 / 6 = 4.
    const double q = b > 0.0 ? -(b + root) : -(b - root);
    double t0 = q;
    // q is zero only when b and root both are, so both roots are zero and -b serves without
    // dividing.
    double t1 = q != 0.0 ? c / q : -b;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 >= tMin && t0 <= tMax) return t0;
    // Reached when the near root is out of range, as for a ray starting inside the sphere, which
    // then hits the far wall.
    if (t1 >= tMin && t1 <= tMax) return t1;
    return -1.0;
}

PlaneFrame planeFrame(const Plane &p) {
    PlaneFrame f;
    f.normal = normalized(p.normal);
    tangentFrame(f.normal, f.tangent, f.bitangent);
    return f;
}

double intersectPlane(const Plane &p, const PlaneFrame &f, const Vec3 &origin, const Vec3 &dir, double tMin,
                      double tMax) {
    const double t = planeDistance(p.point, f.normal, origin, dir, tMin, tMax);
    if (t < 0.0) return -1.0;
    const Vec3 local = sub(add(origin, scale(dir, t)), p.point);
    // Offsets along the two tangents are tested separately, which makes the extent a square; its
    // edges count as hits.
    if (std::fabs(dot(local, f.tangent)) > p.halfSize || std::fabs(dot(local, f.bitangent)) > p.halfSize) return -1.0;
    return t;
}

double intersectPlane(const Plane &p, const Vec3 &origin, const Vec3 &dir, double tMin, double tMax) {
    return intersectPlane(p, planeFrame(p), origin, dir, tMin, tMax);
}

double intersectDisc(const Disc &d, const Vec3 &origin, const Vec3 &dir, double tMin, double tMax) {
    return intersectDisc(d, normalized(d.normal), origin, dir, tMin, tMax);
}

double intersectDisc(const Disc &d, const Vec3 &n, const Vec3 &origin, const Vec3 &dir, double tMin,
                     double tMax) {
    const double t = planeDistance(d.center, n, origin, dir, tMin, tMax);
    if (t < 0.0) return -1.0;
    const Vec3 local = sub(add(origin, scale(dir, t)), d.center);
    // Comparing squares saves a root, and the rim counts as a hit.
    if (dot(local, local) > d.radius * d.radius) return -1.0;
    return t;
}

Vec3 meshShadingNormal(const Mesh &mesh, std::size_t index, const Vec3 &point, const Vec3 &faceNormal) {
    // The first corner alone marks a triangle without vertex normals. Corners index mesh.normals
    // separately from the vertices, so a shared vertex can have different normals per triangle.
    if (index >= mesh.triangleNormals.size() || mesh.triangleNormals[index][0] == NoNormal) return faceNormal;
    const auto &tri = mesh.triangles[index];
    const auto &corners = mesh.triangleNormals[index];
    const Vec3 &v0 = mesh.vertices[tri[0]];
    const Vec3 e1 = sub(mesh.vertices[tri[1]], v0), e2 = sub(mesh.vertices[tri[2]], v0), d = sub(point, v0);
    const double d00 = dot(e1, e1), d01 = dot(e1, e2), d11 = dot(e2, e2), d20 = dot(d, e1), d21 = dot(d, e2);
    // Equals the squared length of the cross product of the edges, so it vanishes for a triangle
    // without area, which has no usable weights.
    const double denom = d00 * d11 - d01 * d01;
    if (!(denom > 0.0)) return faceNormal;
    // Held inside the triangle: a hit refined in double precision may lie a
    // hair outside it.
    const double b1 = std::clamp((d11 * d20 - d01 * d21) / denom, 0.0, 1.0);
    // The limit depends on b1 so that b0 cannot go negative: with b1 = 0.7, a raw 0.4 is cut to
    // 0.3 and b0 becomes 0.
    const double b2 = std::clamp((d00 * d21 - d01 * d20) / denom, 0.0, 1.0 - b1);
    const double b0 = 1.0 - b1 - b2;
    Vec3 n = add(add(scale(mesh.normals[corners[0]], b0), scale(mesh.normals[corners[1]], b1)),
                 scale(mesh.normals[corners[2]], b2));
    n = normalized(n);
    // Opposed vertex normals can cancel out, leaving no direction to shade with.
    if (dot(n, n) == 0.0) return faceNormal;
    // Vertex normals wound against the faces would shade the inside.
    return dot(n, faceNormal) < 0.0 ? scale(n, -1.0) : n;
}

// Points outward even when the ray hits from inside.
Vec3 sphereNormal(const Sphere &s, const Vec3 &point) { return normalized(sub(point, s.center)); }

} // namespace qelhost::scene
