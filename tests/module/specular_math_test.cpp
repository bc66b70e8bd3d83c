// The specular shading math with plain numbers: the Glossiness mappings, the
// finishing step, each model's per-light weight and the "Blinn LW Ex"
// shaping steps, with the degenerate cases that must give zero, not NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "specular/specular_math.h"

namespace qel::plain {
namespace {

using Vec = std::vector<double>;

// Needs a vector with length, since zero would give NaN.
Vec unit(double x, double y, double z) {
    const double l = std::sqrt(x * x + y * y + z * z);
    return {x / l, y / l, z / l};
}
Vec neg(const Vec &v) {
    return {-v[0], -v[1], -v[2]};
}

// Geometry in the usual outward terms: N the normal, L toward the light, E
// toward the eye. The functions take the incoming convention.
struct Geometry {
    // All three point along the incoming ray: normalIn into the surface, lightIn from the light to
    // the sample, rayDir from the eye to the sample. Two negated vectors have the same dot product
    // as the outward pair, so N·L and N·V can be taken from them directly.
    Vec normalIn, lightIn, rayDir;
};
// Lets the tables below be written outward. For example, a light overhead, (0, 0, 1), becomes
// lightIn (0, 0, -1).
Geometry outward(const Vec &n, const Vec &l, const Vec &e) {
    return {neg(n), neg(l), neg(e)};
}

const Vec N = {0.0, 0.0, 1.0};

// ---- Glossiness mappings ------------------------------------------------

TEST(SpecularGloss, MappingsGiveTheirExponentsAndFactors) {
    struct Row {
        double g;
        double blinnExponent, blinnFactor, phongExponent, roughness2;
    };
    // The Blinn exponent is 2^(10 g + 2) and the Phong exponent 2^(10 g), four times smaller. The
    // squared roughness is (1 - g)². For g = 0.2 these give 16, 4 and 0.64.
    const Row rows[] = {
        {0.2, 16.0, 1.0, 4.0, 0.64},
        {0.0, 4.0, 0.91840392, 1.0, 1.0},
        {1.0, 4096.0, 3.5014864, 1024.0, 0.0},
        {0.72, std::pow(2.0, 9.2), 1.8378784, std::pow(2.0, 7.2), 0.0784},
        {0.5, 128.0, std::pow(std::pow(std::numbers::pi / 2, -0.22), 7.748) + 0.8378784078247891, 32.0, 0.25},
        // A connected Glossiness reaches the Blinn mapping unlimited.
        {1.2, 16384.0, 6.2005064, std::pow(2.0, 12.0), 0.04},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.g);
        const BlinnGloss b = mapBlinnGloss(r.g);
        EXPECT_DOUBLE_EQ(b.exponent, r.blinnExponent);
        // Several factors in the table are rounded to about eight digits, hence the wider
        // tolerance here than for the exponents.
        EXPECT_NEAR(b.factor, r.blinnFactor, 5e-8);
        EXPECT_DOUBLE_EQ(phongExponent(r.g), r.phongExponent);
        EXPECT_NEAR(squaredRoughness(r.g), r.roughness2, 1e-15);
    }
    // The factor is exactly 1 at the default Glossiness.
    EXPECT_EQ(mapBlinnGloss(0.2).factor, 1.0);
}

TEST(SpecularGloss, LimitsHoldTheUpperBoundFirst) {
    // Values beyond a limit become the limit, and 0.4 inside the range passes through unchanged.
    EXPECT_EQ(limitUnit(1.5), 1.0);
    EXPECT_EQ(limitUnit(-0.3), 0.0);
    EXPECT_EQ(limitUnit(0.4), 0.4);
    // The same with the range -1..1, which the split thresholds use.
    EXPECT_EQ(limitSigned(-3.0), -1.0);
    EXPECT_EQ(limitSigned(2.0), 1.0);
}

// ---- finishing ------------------------------------------------------------

TEST(SpecularFinish, HighlightsBlendColorThenSpecularScales) {
    struct Row {
        const char *what;
        double color[3];
        double highlights, specular;
        double expected[3];
    };
    // The expected channel is sum · (1 - h + h · color) · specular. For the green channel at h =
    // 0.5 and color 0 that is 0.5 · 0.5 = 0.25. At h = 2 the middle factor is -1, which turns the
    // result negative.
    const Row rows[] = {
        {"highlights 0 keeps the lights' colours", {1, 0, 0}, 0.0, 1.0, {0.5, 0.5, 0.5}},
        {"highlights 1 keeps only the tint", {1, 0, 0}, 1.0, 1.0, {0.5, 0.0, 0.0}},
        {"highlights 0.5 halves the other channels", {1, 0, 0}, 0.5, 1.0, {0.5, 0.25, 0.25}},
        {"specular scales last", {1, 0, 0}, 0.5, 0.5, {0.25, 0.125, 0.125}},
        {"highlights is not limited", {0, 0, 0}, 2.0, 1.0, {-0.5, -0.5, -0.5}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SpecularSample s{};
        for (int i = 0; i < 3; ++i)
            s.color[i] = r.color[i];
        s.highlights = r.highlights;
        // The tint has its own switch, which must agree with highlights: on whenever the amount is
        // not 0.
        s.tintOn = r.highlights != 0.0;
        s.specular = r.specular;
        // finishSpecular works in place, so the sum of the lights is set up again for each row.
        double sum[3] = {0.5, 0.5, 0.5};
        finishSpecular(sum, s);
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(sum[i], r.expected[i]);
    }
}

// ---- Blinn LW and Phong STD -----------------------------------------------

TEST(BlinnWeight, MirrorDirectionGivesTheFactorAndDegenerateLightsAreRejected) {
    const BlinnGloss gloss = mapBlinnGloss(0.5);
    double w = -1.0;
    // Normal, light and eye coincide, so the half vector is the normal. N·H = 1 raised to the
    // exponent stays 1, and the factor remains.
    Geometry g = outward(N, N, N);
    ASSERT_TRUE(blinnWeight(w, g.normalIn.data(), g.lightIn.data(), g.rayDir.data(), gloss));
    EXPECT_DOUBLE_EQ(w, gloss.factor);

    struct Reject {
        const char *what;
        Geometry g;
    };
    // A rejected light has no usable half vector or an N·H that is not positive. In the first row
    // L + E is the zero vector, which has no direction. In the second both vectors point below the
    // plane, and so does their sum.
    const Reject rejects[] = {
        {"light opposite the view: zero half vector", outward(N, unit(1, 0, 1), neg(unit(1, 0, 1)))},
        {"half vector below the surface", outward(N, unit(1, 0, -1), unit(1, 0, -0.5))},
        {"zero normal", {{0, 0, 0}, neg(N), neg(N)}},
    };
    for (const Reject &r : rejects) {
        SCOPED_TRACE(r.what);
        // The return value alone is checked, as w has no meaning for a rejected light.
        EXPECT_FALSE(blinnWeight(w, r.g.normalIn.data(), r.g.lightIn.data(), r.g.rayDir.data(), gloss));
    }
}

TEST(PhongWeight, FollowsTheMirrorDirectionOfTheLight) {
    struct Row {
        const char *what;
        Geometry g;
        double exponent;
        bool accepted;
        double weight;
    };
    // 30 degrees from the normal on either side, so each is the other's mirror direction.
    const Vec l30 = unit(0.5, 0, std::sqrt(0.75));
    const Vec e30 = unit(-0.5, 0, std::sqrt(0.75));
    // N·L = -0.8 for this direction.
    const Vec behind = unit(0.6, 0, -0.8);
    // For a light behind the surface the normal's part of the mirror formula drops out and R = -L.
    // An eye at -L then sees the full weight, and an eye at L gets R·E = -1 and is rejected. In
    // the last row R is the normal and the eye is 45 degrees away, so 0.7071² = 0.5.
    const Row rows[] = {
        {"mirror at the viewer", outward(N, N, N), 1024.0, true, 1.0},
        {"mirror at the viewer, tilted", outward(N, l30, e30), 1024.0, true, 1.0},
        {"mirror perpendicular to the view", outward(N, N, unit(1, 0, 0)), 4.0, false, 0.0},
        {"light behind, opposite the viewer", outward(N, behind, neg(behind)), 32.0, true, 1.0},
        {"light behind, beside the viewer", outward(N, behind, behind), 32.0, false, 0.0},
        {"half-way lobe", outward(N, N, unit(1, 0, 1)), 2.0, true, 0.5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        double w = -1.0;
        EXPECT_EQ(phongWeight(w, r.g.normalIn.data(), r.g.lightIn.data(), r.g.rayDir.data(), r.exponent),
                  r.accepted);
        // For a rejected light the weight in the row is a filler and is not compared.
        if (r.accepted) {
            EXPECT_NEAR(w, r.weight, 1e-12);
        }
    }
    // A zero normal behaves like a light behind the surface for every light.
    const Vec zero = {0, 0, 0};
    double w = -1.0;
    // N·L is 0 here, so again R = -L. The arguments stand for a light at behind and an eye exactly
    // opposite, which gives R·E = 1.
    ASSERT_TRUE(phongWeight(w, zero.data(), neg(behind).data(), behind.data(), 32.0));
    EXPECT_NEAR(w, 1.0, 1e-12);
}

// ---- CookTorrance ---------------------------------------------------------

TEST(CookTorrance, DistributionAtTheNormalAndFresnelFactor) {
    // With light, eye and normal together only the peak of the distribution is left, 1 / (4 m2):
    // 0.64 gives 0.390625 and 0.01 gives 25.
    const double m2s[] = {1.0, 0.64, 0.25, 0.01};
    for (double m2 : m2s) {
        SCOPED_TRACE(m2);
        const Geometry g = outward(N, N, N);
        double w = 0.0;
        ASSERT_TRUE(
            cookTorranceWeight(w, g.normalIn.data(), g.lightIn.data(), g.rayDir.data(), 1.0, m2, 1.0));
        EXPECT_DOUBLE_EQ(w, 1.0 / (4.0 * m2));
    }

    // A light behind the eye: H is the view direction, V·H = 1, so the
    // Fresnel factor of index 1.5 is 0.04; at 1.0 or below there is none.
    const Vec e = unit(0.6, 0, 0.8);
    const Geometry g = outward(N, e, e);
    // N·V is worked out by the caller and handed in, here the z component of e.
    const double nv = 0.8;
    double plainTerm = 0.0, lowIor = 0.0, fresnelTerm = 0.0;
    ASSERT_TRUE(
        cookTorranceWeight(plainTerm, g.normalIn.data(), g.lightIn.data(), g.rayDir.data(), nv, 0.64, 1.0));
    ASSERT_TRUE(
        cookTorranceWeight(lowIor, g.normalIn.data(), g.lightIn.data(), g.rayDir.data(), nv, 0.64, 0.5));
    ASSERT_TRUE(
        cookTorranceWeight(fresnelTerm, g.normalIn.data(), g.lightIn.data(), g.rayDir.data(), nv, 0.64, 1.5));
    // Exact equality shows that an index below 1 takes the same path as 1 and has no factor of its
    // own.
    EXPECT_EQ(lowIor, plainTerm);
    // The distribution and the other terms are the same in both weights, so the ratio isolates the
    // Fresnel factor: (0.5 / 2.5)² = 0.04.
    EXPECT_NEAR(fresnelTerm / plainTerm, 0.04, 1e-15);
}

TEST(CookTorrance, DielectricFresnelAtNormalAndGrazingIncidence) {
    // The first argument is the cosine of the angle of incidence. Head-on the reflectance is ((n -
    // 1) / (n + 1))², about 0.17 for 2.4. At grazing incidence it is 1 for every index, including
    // the extreme 200.
    for (double n : {1.1, 1.5, 2.4, 200.0}) {
        SCOPED_TRACE(n);
        const double r = (n - 1.0) / (n + 1.0);
        EXPECT_NEAR(dielectricFresnel(1.0, n), r * r, 1e-15);
        EXPECT_DOUBLE_EQ(dielectricFresnel(0.0, n), 1.0);
    }
}

TEST(CookTorrance, LightsWithoutAFormableTermContributeNothing) {
    struct Row {
        const char *what;
        Geometry g;
        double m2;
    };
    const Vec e = unit(1, 0, 1);
    // Each row takes away something the term divides by or needs to be positive: N·L in the first,
    // the roughness in the next two, the length of the half vector in the fourth, and N·H in the
    // last.
    const Row rows[] = {
        {"light behind the surface", outward(N, unit(0.3, 0, -1), N), 0.64},
        {"roughness zero (Glossiness 100 %)", outward(N, N, N), 0.0},
        {"roughness zero off the peak", outward(N, unit(0.1, 0, 1), N), 0.0},
        {"light exactly opposite the view", outward(N, neg(e), e), 0.64},
        {"half vector in the surface plane", outward(N, unit(1, 0, 0.0), unit(1, 0, 0.0)), 0.64},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // cookTorranceWeight needs a positive N·V. In the last row the eye lies in the surface
        // plane and the product is 0, so 0.001 is passed instead and the rejection has to come
        // from the light and the half vector.
        const double nv = std::max(dot3(r.g.normalIn.data(), r.g.rayDir.data()), 1e-3);
        double w = 0.0;
        EXPECT_FALSE(
            cookTorranceWeight(w, r.g.normalIn.data(), r.g.lightIn.data(), r.g.rayDir.data(), nv, r.m2, 1.5));
    }
}

// ---- Blinn LW Ex shaping ----------------------------------------------------

TEST(BlinnExFrame, CrossNormalizeAndTangentFrame) {
    // The cross product follows the right-hand rule, so X with Y gives +Z. Parallel vectors and a
    // zero vector have no cross direction.
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, zero[3] = {0, 0, 0};
    double c[3];
    ASSERT_TRUE(crossNormalize(c, x, y));
    EXPECT_EQ(c[2], 1.0);
    EXPECT_FALSE(crossNormalize(c, x, x));
    // On failure the output is a zero vector, not NaN, so a caller that goes on with it still has
    // finite numbers.
    EXPECT_EQ(c[0] * c[0] + c[1] * c[1] + c[2] * c[2], 0.0);
    EXPECT_FALSE(crossNormalize(c, x, zero));

    struct Row {
        const char *what;
        double normal[3], up[3];
        double t[3], b[3];
    };
    // T is N x up, or X when that has no length, and B is T x N. For normal Z and up Y this gives
    // T = -X and B = +Y. In the last row the fallback T is parallel to the normal as well, so B
    // stays zero.
    const Row rows[] = {
        {"normal Z, up Y", {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {0, 1, 0}},
        {"normal Z, up X", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {"normal parallel to up: T is X", {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {"zero up behaves as parallel", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {"normal along X with up X: B is zero", {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const double normalIn[3] = {-r.normal[0], -r.normal[1], -r.normal[2]};
        // The first index is the component and the second the axis: the columns hold T, B and the
        // outward N.
        double frame[3][3];
        tangentFrame(frame, normalIn, r.up);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(frame[k][0], r.t[k]);
            EXPECT_EQ(frame[k][1], r.b[k]);
            EXPECT_EQ(frame[k][2], r.normal[k]);
        }
        // toTangentFrame answers the components along T, B and N.
        const double v[3] = {0.3, -0.2, 0.9};
        double local[3];
        toTangentFrame(local, v, frame);
        EXPECT_DOUBLE_EQ(local[0], dot3(v, r.t));
        EXPECT_DOUBLE_EQ(local[1], dot3(v, r.b));
        EXPECT_DOUBLE_EQ(local[2], dot3(v, r.normal));
    }
}

// A shape over the identity frame, so the local half vector is -h.
HighlightShape identityShape() {
    // Value initialization switches off every step and clears the offsets, so a test turns on just
    // the step it looks at.
    HighlightShape s{};
    for (int i = 0; i < 3; ++i)
        s.frame[i][i] = 1.0;
    return s;
}

// The shaped local half vector of a local (outward) half vector.
Vec shaped(const HighlightShape &shape, int type, double x, double y) {
    // z is chosen to make the vector unit length, so x² + y² must not exceed 1. The vector is
    // passed pointing inward, and an unshaped one comes back pointing outward.
    const double z = std::sqrt(1.0 - x * x - y * y);
    double h[3] = {-x, -y, -z};
    shapeHalfVector(h, shape, type);
    return {h[0], h[1], h[2]};
}

TEST(BlinnExShape, EachStepMovesTheHighlightAsDescribed) {
    HighlightShape move = identityShape();
    move.moveOn = 1;
    move.move[0] = 0.3;
    // Move is added to the tangential part: -0.3 + 0.3 = 0, which is the centre of the highlight.
    EXPECT_NEAR(shaped(move, 0, -0.3, 0.0)[0], 0.0, 1e-15) << "peak where the tangential part is -Move";

    HighlightShape rotate = identityShape();
    rotate.rotateOn = 1;
    // A quarter turn takes (0.4, 0) to (0, -0.4).
    setShapeRotation(rotate, std::numbers::pi / 2);
    const Vec r = shaped(rotate, 0, 0.4, 0.0);
    EXPECT_NEAR(r[0], 0.0, 1e-15);
    EXPECT_NEAR(r[1], -0.4, 1e-15);

    HighlightShape scale0 = identityShape();
    scale0.scaleOn = 1;
    // The factor is -(1 + Scale), so Scale 0 turns the tangential part round but keeps its length.
    // The highlight keeps its size.
    scale0.scaleFactor[0] = scale0.scaleFactor[1] = -1.0; // Scale (0, 0)
    const Vec s0 = shaped(scale0, 0, 0.3, 0.2);
    EXPECT_NEAR(s0[0], -0.3, 1e-15);
    EXPECT_NEAR(s0[1], -0.2, 1e-15);

    HighlightShape collapse = identityShape();
    collapse.scaleOn = 1;
    collapse.scaleFactor[0] = 0.0; // Scale.x = -1
    collapse.scaleFactor[1] = -1.0;
    // A factor of 0 wipes out the x part wherever the half vector points, which stretches the
    // highlight along T without end.
    EXPECT_EQ(shaped(collapse, 0, 0.3, 0.2)[0], 0.0);

    // SplitThreshold 0 and SplitMove d: two highlights, at +d and -d.
    HighlightShape split = identityShape();
    split.splitOn = 1;
    split.splitMove[0] = 0.2;
    // The side beyond the threshold moves back by d and the other side moves forward by d, so both
    // 0.2 and -0.2 land on 0.
    EXPECT_NEAR(shaped(split, 0, 0.2, 0.0)[0], 0.0, 1e-15);
    EXPECT_NEAR(shaped(split, 0, -0.2, 0.0)[0], 0.0, 1e-15);
    // The old centre now lies between the two highlights and no longer counts as a peak.
    EXPECT_GT(shaped(split, 0, 0.0, 0.0)[0], 0.1);
}

TEST(BlinnExShape, SquareCoreIncludesItsBorder) {
    HighlightShape square = identityShape();
    // 0.25 is exact in binary, so the rows on the border test the comparison itself and not
    // rounding.
    square.squareThreshold[0] = square.squareThreshold[1] = 0.25;
    struct Row {
        double x, y;
        bool inside;
    };
    // Both components have to be within the threshold. The fourth row fails in x alone, the last
    // in y alone.
    const Row rows[] = {
        {0.25, 0.1, true}, {-0.25, -0.25, true}, {0.0, 0.0, true}, {0.26, 0.1, false}, {0.1, -0.3, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << ", " << r.y);
        const Vec v = shaped(square, 1, r.x, r.y);
        if (r.inside) {
            EXPECT_EQ(v[0], 0.0);
            EXPECT_EQ(v[1], 0.0);
            // Inside the core the half vector becomes the normal, so N·H is 1 and the fall-off
            // disappears.
            EXPECT_NEAR(v[2], 1.0, 1e-15);
        } else {
            // Outside the core the vector comes back unchanged. It is not measured from the edge
            // of the square.
            EXPECT_NEAR(v[0], r.x, 1e-15);
            EXPECT_NEAR(v[2], std::sqrt(1.0 - r.x * r.x - r.y * r.y), 1e-15);
        }
    }

    // The weight through a light whose half vector with the view is the
    // local one: the full factor k inside, k · z^n outside.
    const BlinnGloss gloss = mapBlinnGloss(0.5);
    const double normalIn[3] = {0, 0, -1};
    const double rayDir[3] = {0, 0, -1};
    for (const double x : {0.1, 0.3}) {
        // 0.0025 is 0.05², so h has unit length. Its y part stays inside the core, and x alone
        // decides between the two branches.
        const double h[3] = {x, 0.05, std::sqrt(1.0 - x * x - 0.0025)};
        const double d = 2.0 * h[2];
        // The light is found by mirroring the view V = +z about h: L = 2 (V·h) h - V. The routine
        // wants -L, which gives the signs seen here.
        const double lightIn[3] = {-d * h[0], -d * h[1], 1.0 - d * h[2]};
        double w = 0.0;
        ASSERT_TRUE(blinnExWeight(w, normalIn, lightIn, rayDir, square, 1, gloss));
        const double expected = x < 0.25 ? gloss.factor : gloss.factor * std::pow(h[2], gloss.exponent);
        // The tolerance grows with the factor, since the factor scales the whole weight.
        EXPECT_NEAR(w, expected, 1e-12 * gloss.factor) << x;
    }
}

TEST(BlinnExShape, UnshapedRoundMatchesBlinnLW) {
    const BlinnGloss gloss = mapBlinnGloss(0.3);
    // Lights near the normal, well to the side and close to the surface plane, so the match is not
    // confined to the centre of the highlight.
    const Vec lights[] = {unit(0.2, 0.1, 1), unit(-0.5, 0.3, 0.8), unit(0.9, 0, 0.2)};
    const Vec eye = unit(0.1, -0.2, 1);
    for (const Vec &l : lights) {
        const Geometry g = outward(N, l, eye);
        double up[3] = {0, 1, 0};
        // All steps are off, but the frame must still be built. A zero frame would give a zero
        // local vector for every light.
        HighlightShape shape{};
        tangentFrame(shape.frame, g.normalIn.data(), up);
        double blinn = 0.0, ex = 0.0;
        ASSERT_TRUE(blinnWeight(blinn, g.normalIn.data(), g.lightIn.data(), g.rayDir.data(), gloss));
        ASSERT_TRUE(blinnExWeight(ex, g.normalIn.data(), g.lightIn.data(), g.rayDir.data(), shape, 0, gloss));
        EXPECT_NEAR(ex, blinn, 1e-12 * gloss.factor);
    }
}

TEST(UpAxis, IndexStaysInsideTheTable) {
    struct Row {
        int stored, row;
    };
    // 3 and 1000 are held to the last row, 2, and -1 to the first, so a stored value outside the
    // range cannot read beyond the table.
    const Row rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {-1, 0}, {1000, 2}};
    for (const Row &r : rows)
        EXPECT_EQ(upAxisIndex(r.stored), r.row) << r.stored;
}

// ---- HairHilight ----------------------------------------------------------

TEST(HairHilight, ViewFactorFollowsUseNVAndItsLinearSwitch) {
    struct Row {
        const char *what;
        double nv;
        HairBand band;
        bool useNV, linearNV;
        bool lit;
        double q;
    };
    // The first two band values belong to the light and the last two to the view. Head-on the
    // divisor 1 - N·V is 0, so the function reports no light instead of an infinite q. In the
    // linear form a value above 1 has no arc cosine, and the answer is the same.
    const Row rows[] = {
        {"defaults: q = 1 / (1 - N.V)", 0.5, {0.25, 0, 0, 0}, true, false, true, 2.0},
        {"head-on view gets no light", 1.0, {0.25, 0, 0, 0}, true, false, false, 0.0},
        {"Use NV off: q is 1", 1.0, {0.25, 0, 0, 0}, false, false, true, 1.0},
        {"offset and scale", 0.5, {0, 0, 0.25, 1.0}, true, false, true, 2.0},
        {"linear: acos at N.V 0", 0.0, {0, 0, 0, 0}, true, true, true, 1.0},
        {"linear and ev above 1 gets no light", 0.5, {0, 0, -1.0, 0}, true, true, false, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Builds a unit vector whose z, and so N·V, is exactly the row's value.
        const Vec e = unit(std::sqrt(1.0 - r.nv * r.nv), 0, r.nv);
        const Geometry g = outward(N, N, e);
        double q = -1.0;
        ASSERT_EQ(hairViewFactor(q, g.normalIn.data(), g.rayDir.data(), r.band, r.useNV, r.linearNV), r.lit);
        // When no light is reported q is not used, so it is not compared.
        if (r.lit) {
            EXPECT_NEAR(q, r.q, 1e-12);
        }
    }
}

TEST(HairHilight, BandIsFullInsideItsCoreAndFallsOffOutside) {
    struct Row {
        const char *what;
        double nl, offset, scale, q;
        bool linear;
        double exponent, weight;
    };
    // The distance from the centre is |N·L - offset| - scale, held at 0 from below, and the weight
    // is (1 - q · distance)^exponent, held at 0. In the last row that is (1 - 0.5)² = 0.25. The
    // steep row has 0.65 · 2 = 1.3, beyond the end of the band. The linear form uses
    // acos(distance) · 2 / pi in place of the difference.
    const Row rows[] = {
        {"at the band centre, any exponent", 0.5, 0.5, 0.0, 3.0, false, 1024.0, 1.0},
        {"inside the core, low edge", 0.4, 0.5, 0.1, 1.0, false, 32.0, 1.0},
        {"inside the core, high edge", 0.6, 0.5, 0.1, 1.0, false, 32.0, 1.0},
        {"light behind the surface at its band", -0.5, -0.5, 0.0, 1.0, false, 32.0, 1.0},
        {"negative scale: the centre falls short", 0.5, 0.5, -0.2, 1.0, false, 1.0, 0.8},
        {"linear fall-off", 0.25, 0.25, -0.5, 1.0, true, 1.0, std::acos(0.5) * 2 / std::numbers::pi},
        {"outside with steep slope", 0.9, 0.25, 0.0, 2.0, false, 1.0, 0.0},
        {"half-way fall-off", 0.75, 0.25, 0.0, 1.0, false, 2.0, 0.25},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const double normalIn[3] = {0, 0, -1};
        const double lightIn[3] = {std::sqrt(1.0 - r.nl * r.nl), 0, -r.nl};
        // The two view values stay 0 because hairWeight takes the finished q as an argument.
        const HairBand band{r.offset, r.scale, 0, 0};
        EXPECT_NEAR(hairWeight(normalIn, lightIn, band, r.q, r.linear, r.exponent), r.weight, 1e-12);
    }
}

// ---- finite outputs ---------------------------------------------------------

// Unit vectors near the poles, the equator and their rounding edges, with
// settings at the ends of their ranges: every accepted weight is a number.
TEST(SpecularWeights, StayFiniteForUnitVectorsAndFiniteSettings) {
    std::vector<Vec> dirs = {unit(0, 0, 1),         unit(0, 0, -1),    unit(1, 0, 0),
                             unit(0, 1, 1e-300),    unit(1, 1, 1),     unit(1e-8, 0, 1),
                             unit(-1, 1e-9, 1e-12), unit(0.6, 0, 0.8), unit(-0.6, 0, -0.8),
                             unit(0.3, -0.4, 1e-17)};
    // Components a rounding step past unit length.
    dirs.push_back({0.0, 0.0, 1.0000000000000002});
    dirs.push_back({0.7071067811865476, 0.0, 0.7071067811865476});
    // The last entry drives the exponent so low that it underflows to 0.
    const BlinnGloss glosses[] = {mapBlinnGloss(0.0), mapBlinnGloss(1.0), mapBlinnGloss(MaxBlinnGloss),
                                  mapBlinnGloss(-1e6)};
    // 0 is full Glossiness. 1.2e-32 is about the square of 2^-53, the smallest roughness above 0
    // that 1 - g can give near g = 1.
    const double m2s[] = {0.0, 1.2e-32, 0.64, 1.0};
    // The first shape has no step on, the second has its four switched steps on with extreme
    // settings, and the third has a square core for type 1.
    HighlightShape shapes[3] = {};
    shapes[1].moveOn = shapes[1].scaleOn = shapes[1].splitOn = shapes[1].rotateOn = 1;
    shapes[1].move[0] = 1e6;
    shapes[1].scaleFactor[0] = -1e150;
    shapes[1].scaleFactor[1] = 0.0;
    setShapeRotation(shapes[1], 1e3);
    shapes[1].splitMove[1] = -5.0;
    shapes[2].squareThreshold[0] = shapes[2].squareThreshold[1] = 0.5;
    // A plain band, one with huge values of both signs, and one at the ends of -1..1.
    const HairBand bands[] = {{0.25, 0, 0, 0}, {1e300, -1e300, -1e300, 1e300}, {-1, 1, 1, -1}};

    // Twelve directions in each of three roles, 1728 combinations. They include coinciding,
    // opposite and perpendicular ones.
    for (const Vec &n : dirs) {
        for (const Vec &l : dirs) {
            for (const Vec &e : dirs) {
                const Geometry g = outward(n, l, e);
                const double *ni = g.normalIn.data(), *li = g.lightIn.data(), *vi = g.rayDir.data();
                // Left without a value on purpose of order: it is read only after a routine has
                // accepted the light and written it.
                double w;
                for (const BlinnGloss &b : glosses) {
                    if (blinnWeight(w, ni, li, vi, b)) {
                        ASSERT_TRUE(std::isfinite(w));
                    }
                    for (HighlightShape &s : shapes) {
                        const double up[3] = {0, 1, 0};
                        // The frame depends on the normal, so it is built again before the shape
                        // is used. The other settings stay as they were.
                        tangentFrame(s.frame, ni, up);
                        for (int type = 0; type < 2; ++type)
                            if (blinnExWeight(w, ni, li, vi, s, type, b)) {
                                ASSERT_TRUE(std::isfinite(w));
                            }
                    }
                }
                for (double exponent : {1.0, 1024.0}) {
                    if (phongWeight(w, ni, li, vi, exponent)) {
                        ASSERT_TRUE(std::isfinite(w));
                    }
                }
                const double nv = dot3(ni, vi);
                // cookTorranceWeight is called with a positive N·V only. The evaluation routine
                // gives black for a sample seen edge-on or from behind before a weight is needed.
                if (nv > 0.0) {
                    for (double m2 : m2s)
                        for (double ior : {1.0, 1.5, 200.0})
                            if (cookTorranceWeight(w, ni, li, vi, nv, m2, ior)) {
                                ASSERT_TRUE(std::isfinite(w));
                            }
                }
                for (const HairBand &band : bands) {
                    // The three bits of sw run through the combinations of Use NV, linear N·V and
                    // linear N·L.
                    for (int sw = 0; sw < 8; ++sw) {
                        double q;
                        // Without a valid q there is nothing to pass on, so hairWeight is skipped,
                        // as for a sample that gets no light.
                        if (!hairViewFactor(q, ni, vi, band, sw & 1, sw & 2)) continue;
                        ASSERT_TRUE(std::isfinite(q));
                        // hairWeight has no way to reject a light. Its return value is used as it
                        // is and must be finite for every q that was accepted.
                        ASSERT_TRUE(std::isfinite(hairWeight(ni, li, band, q, sw & 4, 1024.0)));
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace qel::plain
