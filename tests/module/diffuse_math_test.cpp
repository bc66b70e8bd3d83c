// The diffuse shading math with plain numbers: the incidence shaping steps,
// the sharpness mapping and the Oren-Nayar terms, including cosines that
// rounding has pushed just past 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "diffuse/diffuse_math.h"

namespace qel::plain {
namespace {

constexpr double Pi = std::numbers::pi;
// A unit vector whose dot product with itself rounds to 1.0000000000000004.
constexpr double RoundedUnit[3] = {0.09065491606660839, 0.9613294692863439, -0.26005256713709435};

TEST(DiffuseMath, RoundedUnitVectorReallyRoundsAboveOne) {
    EXPECT_GT(dot3(RoundedUnit, RoundedUnit), 1.0);
}

struct ShapeCase {
    const char *name;
    double c;
    bool wrap, linear, sharpen;
    double k;
    double expected;
};

class Shaping : public testing::TestWithParam<ShapeCase> {};

TEST_P(Shaping, GivesTheShapedIncidence) {
    const ShapeCase &t = GetParam();
    const double got = shapeIncidence(t.c, t.wrap, t.linear, t.sharpen, t.k);
    EXPECT_TRUE(std::isfinite(got));
    EXPECT_NEAR(got, t.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    DiffuseMath, Shaping,
    testing::Values(
        ShapeCase{"Raw", 0.5, false, false, false, 0, 0.5},
        ShapeCase{"LinearAt60", 0.5, false, true, false, 0, 1.0 / 3.0},
        ShapeCase{"LinearAlongNormal", 1.0, false, true, false, 0, 1.0},
        ShapeCase{"LinearAt90", 0.0, false, true, false, 0, 0.0},
        ShapeCase{"LinearRoundedAboveOne", 1.0000000000000004, false, true, false, 0, 1.0},
        ShapeCase{"LinearRoundedBelowMinusOne", -1.0000000000000004, false, true, false, 0, -1.0},
        ShapeCase{"WrapAlongNormal", 1.0, true, false, false, 0, 1.0},
        ShapeCase{"WrapAt90", 0.0, true, false, false, 0, 0.5},
        ShapeCase{"WrapFromBehind", -1.0, true, false, false, 0, 0.0},
        // Linear comes before the wrap: 90 degrees gives 0, then 0.5.
        ShapeCase{"LinearThenWrapAt90", 0.0, true, true, false, 0, 0.5},
        ShapeCase{"LinearThenWrapFromBehind", -1.0, true, true, false, 0, 0.0},
        ShapeCase{"SharpenFull", 0.5, false, false, true, 16, 1.0 - std::pow(0.5, 16)},
        ShapeCase{"SharpenZeroStaysZero", 0.0, false, false, true, 16, 0.0},
        ShapeCase{"SharpenRoundedAboveOneFractional", 1.0000000000000004, false, false, true, 2.5,
                  1.0},
        ShapeCase{"SharpenAfterWrap", 0.0, true, false, true, 2, 0.75},
        ShapeCase{"AllThree", 0.5, true, true, true, 2, 1.0 - std::pow(1.0 / 3.0, 2)}),
    [](const auto &info) { return std::string(info.param.name); });

struct ExponentCase {
    double sharpness;
    double exponent;
};

TEST(DiffuseMath, SharpnessMapsToPowersOfTwo) {
    const ExponentCase cases[] = {{0.0, 0.0}, {1.0, 16.0}, {0.5, 4.0}, {0.25, 2.0}, {-0.25, 0.5}};
    for (const ExponentCase &t : cases)
        EXPECT_DOUBLE_EQ(sharpExponentOf(t.sharpness), t.exponent) << "sharpness " << t.sharpness;
    EXPECT_EQ(sharpExponentOf(-0.0), 0.0);
}

TEST(DiffuseMath, ClampUnitKeepsValuesInRangeAndDropsNaN) {
    EXPECT_EQ(clampUnit(1.5), 1.0);
    EXPECT_EQ(clampUnit(-0.1), 0.0);
    EXPECT_EQ(clampUnit(0.25), 0.25);
    EXPECT_EQ(clampUnit(std::nan("")), 0.0);
}

TEST(DiffuseMath, AccumulationIsPerChannel) {
    double result[3] = {1.0, 0.0, 0.5};
    const double rho[3] = {0.5, 1.0, 0.0};
    const double light[3] = {2.0, 3.0, 4.0};
    accumulateLight(result, 0.5, rho, light);
    EXPECT_DOUBLE_EQ(result[0], 1.5);
    EXPECT_DOUBLE_EQ(result[1], 1.5);
    EXPECT_DOUBLE_EQ(result[2], 0.5);
    addFilteredLight(result, rho, light);
    EXPECT_DOUBLE_EQ(result[0], 2.5);
    EXPECT_DOUBLE_EQ(result[1], 4.5);
    EXPECT_DOUBLE_EQ(result[2], 0.5);
}

struct OrenIncidenceCase {
    const char *name;
    double c;
    bool wrap, sharpen;
    double k;
    bool lit;
    double x;
};

TEST(DiffuseMath, OrenNayarIncidenceRejectsOnlyWithNinety) {
    const OrenIncidenceCase cases[] = {
        {"front", 0.5, false, false, 0, true, 0.5},
        {"horizon", 0.0, false, false, 0, false, 0},
        {"behind", -0.5, false, false, 0, false, 0},
        {"roundedAboveOne", 1.0000000000000004, false, false, 0, true, 1.0},
        {"wrapAt90", 0.0, true, false, 0, true, 0.5},
        {"wrapFromBehind", -1.0, true, false, 0, true, 0.0},
        {"wrapRoundedBelowMinusOne", -1.0000000000000004, true, false, 0, true, 0.0},
        {"sharpened", 0.5, false, true, 16, true, 1.0 - std::pow(0.5, 16)},
    };
    for (const OrenIncidenceCase &t : cases) {
        double x = -7.0;
        EXPECT_EQ(orenNayarIncidence(t.c, t.wrap, t.sharpen, t.k, x), t.lit) << t.name;
        if (t.lit) {
            EXPECT_NEAR(x, t.x, 1e-12) << t.name;
        }
    }
}

// The model from its angles, as usually written (Oren and Nayar 1994), to
// check the construction of the angles from the vectors.
OrenNayarWeights textbook(double sigma, double thetaI, double thetaR, double phi) {
    const double s2 = sigma * sigma;
    const double a = 1.0 - 0.5 * s2 / (s2 + 0.33);
    const double b = 0.45 * s2 / (s2 + 0.09);
    const double alpha = std::max(thetaI, thetaR), beta = std::min(thetaI, thetaR);
    const double cosPhi = std::cos(phi);
    const double g = 2.0 * beta / Pi;
    const double c2 = cosPhi >= 0 ? b * std::sin(alpha) : b * (std::sin(alpha) - g * g * g);
    const double c3 = 0.125 * s2 / (s2 + 0.09) * std::pow(4.0 * alpha * beta / (Pi * Pi), 2);
    const double cosI = std::cos(thetaI);
    OrenNayarWeights w;
    w.l1 = cosI * (a + cosPhi * c2 * std::tan(beta) +
                   (1.0 - std::fabs(cosPhi)) * c3 * std::tan((alpha + beta) / 2.0));
    w.l2 = 0.17 * s2 / (s2 + 0.13) * cosI * (1.0 - cosPhi * g * g);
    return w;
}

struct AngleCase {
    double sigma, thetaI, thetaR, phi; // degrees for the angles
};

TEST(DiffuseMath, OrenNayarMatchesTheModelFromItsAngles) {
    const AngleCase cases[] = {
        {0.35, 30, 45, 0},   {0.35, 30, 45, 180}, {1.0, 60, 20, 90}, {0.5, 10, 70, 135},
        {0.8, 75, 75, 45},   {0.2, 45, 0, 0},     {1.0, 0, 0, 0},    {0.6, 85, 30, 200},
    };
    const double normalIn[3] = {0.0, 0.0, -1.0}; // the normal (0, 0, 1), negated
    for (const AngleCase &t : cases) {
        const double ti = t.thetaI * Pi / 180, tr = t.thetaR * Pi / 180, ph = t.phi * Pi / 180;
        // Incoming directions: the light from azimuth phi, the eye from azimuth 0.
        const double lightIn[3] = {-std::sin(ti) * std::cos(ph), -std::sin(ti) * std::sin(ph),
                                   -std::cos(ti)};
        const double rayDir[3] = {-std::sin(tr), 0.0, -std::cos(tr)};
        const OrenNayarView view = orenNayarView(t.sigma, rayDir, normalIn);
        const OrenNayarWeights got =
            orenNayarWeights(dot3(lightIn, normalIn), lightIn, normalIn, view);
        // With a direction along the normal the azimuth is undefined and
        // counts as 90 degrees (no tangent, cos phi 0).
        const double phiUsed = (t.thetaI == 0 || t.thetaR == 0) ? Pi / 2 : ph;
        const OrenNayarWeights want = textbook(t.sigma, ti, tr, phiUsed);
        EXPECT_NEAR(got.l1, want.l1, 1e-12) << t.sigma << " " << t.thetaI << " " << t.thetaR
                                             << " " << t.phi;
        EXPECT_NEAR(got.l2, want.l2, 1e-12) << t.sigma << " " << t.thetaI << " " << t.thetaR
                                             << " " << t.phi;
    }
}

// The model as it reads, with its arc cosines, tangents and sine, in long
// double from the same double cosines the module is given; and the size of
// its terms, x (A + |B term| + |C term|), which is what a rounding is
// relative to when the B term (negative for cos phi < 0) cancels the others.
struct LongWeights {
    long double l1, l2, l1Terms, l2Terms;
};

LongWeights textbookInLongDouble(double sigma, double x, double cosR, double cosPhi) {
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double s2 = static_cast<long double>(sigma) * sigma;
    const long double a = 1 - 0.5L * s2 / (s2 + 0.33L), b = 0.45L * s2 / (s2 + 0.09L);
    const long double c = 0.125L * s2 / (s2 + 0.09L), i = 0.17L * s2 / (s2 + 0.13L);
    const long double thetaI = std::acos(static_cast<long double>(x)), thetaR = std::acos(static_cast<long double>(cosR));
    const long double alpha = std::max(thetaI, thetaR), beta = std::min(thetaI, thetaR);
    const long double g = 2 * beta / pi, f = 4 * alpha * beta / (pi * pi);
    const long double s = cosPhi < 0 ? std::sin(alpha) - g * g * g : std::sin(alpha);
    const long double bTerm = b * s * cosPhi * std::tan(beta);
    const long double cTerm = c * f * f * (1 - std::fabs(static_cast<long double>(cosPhi))) * std::tan((alpha + beta) / 2);
    return {x * (a + bTerm + cTerm), x * i * (1 - cosPhi * g * g), x * (a + std::fabs(bTerm) + std::fabs(cTerm)),
            x * i * (1 + std::fabs(cosPhi * g * g))};
}

TEST(DiffuseMath, OrenNayarTangentsFromCosinesAgreeWithTheModelTo1e12) {
    // Incidence and view from 0 to 89.9 degrees (closer to grazing the
    // model itself, computed from rounded angles, has no 12 digits to
    // agree on), every side of the azimuth, smooth to fully rough.
    const double normalIn[3] = {0.0, 0.0, -1.0};
    const double degrees[] = {0, 0.5, 5, 17, 30, 44.9, 45, 60, 75, 85, 88, 89.5, 89.9};
    double worst = 0.0;
    for (double sigma : {0.05, 0.35, 0.7, 1.0})
        for (double di : degrees)
            for (double dr : degrees)
                for (double phi = 0; phi <= 180; phi += 15) {
                    const double ti = di * Pi / 180, tr = dr * Pi / 180;
                    const double rayDir[3] = {-std::sin(tr), 0.0, -std::cos(tr)};
                    const OrenNayarView view = orenNayarView(sigma, rayDir, normalIn);
                    const double x = std::cos(ti), cosPhi = std::cos(phi * Pi / 180);
                    const OrenNayarWeights got = orenNayarLobe(OrenNayarLight{x, cosPhi}, safeAcos(x), view);
                    const LongWeights want = textbookInLongDouble(sigma, x, view.cosR, cosPhi);
                    const double e1 = static_cast<double>(std::fabs(got.l1 - want.l1) / want.l1Terms);
                    const double e2 = static_cast<double>(std::fabs(got.l2 - want.l2) / want.l2Terms);
                    EXPECT_LE(e1, 1e-12) << sigma << " " << di << " " << dr << " " << phi;
                    EXPECT_LE(e2, 1e-12) << sigma << " " << di << " " << dr << " " << phi;
                    worst = std::max({worst, e1, e2});
                }
    std::ostringstream text;
    text << std::scientific << worst;
    RecordProperty("worst", text.str()); // of the terms' size
}

TEST(DiffuseMath, OrenNayarAtTheHorizonWeighsNothingAndStaysFinite) {
    // Light and view at or a hair above the horizon, together and apart:
    // the tangents grow without bound there, x over cos(beta) does not.
    const double normalIn[3] = {0.0, 0.0, -1.0};
    const double cosines[] = {0.0, 5e-324, 1e-300, 1e-200, 1e-17, 1e-9, 0.3};
    for (double sigma : {0.01, 0.6, 1.0})
        for (double cosR : cosines)
            for (double x : cosines)
                for (double cosPhi : {-1.0, -0.3, 0.0, 1.0}) {
                    const double rayDir[3] = {-sineOfCosine(cosR), 0.0, -cosR};
                    const OrenNayarView view = orenNayarView(sigma, rayDir, normalIn);
                    const OrenNayarWeights w = orenNayarLobe(OrenNayarLight{x, cosPhi}, safeAcos(x), view);
                    ASSERT_TRUE(std::isfinite(w.l1) && std::isfinite(w.l2)) << sigma << " " << cosR << " " << x;
                    // Each weight is x times terms of at most a few units,
                    // or, past the tangents' poles, the sines that x over
                    // cos(beta) leaves.
                    EXPECT_LE(std::fabs(w.l1), 2.0) << sigma << " " << cosR << " " << x << " " << cosPhi;
                    if (x == 0.0) {
                        EXPECT_EQ(w.l1, 0.0) << sigma << " " << cosR << " " << cosPhi;
                        EXPECT_EQ(w.l2, 0.0) << sigma << " " << cosR << " " << cosPhi;
                    }
                }
}

TEST(DiffuseMath, OrenNayarHeadOnAtFullRoughness) {
    const double down[3] = {0.0, 0.0, -1.0};
    const OrenNayarView view = orenNayarView(1.0, down, down);
    const OrenNayarWeights w = orenNayarWeights(1.0, down, down, view);
    EXPECT_NEAR(w.l1, 1.0 - 0.5 / 1.33, 1e-12);
    EXPECT_NEAR(w.l2, 0.17 / 1.13, 1e-12);
    EXPECT_NEAR(w.l1 + w.l2, 0.774, 1e-3);
    // The inter-reflection term goes with the square of each channel.
    double result[3] = {0, 0, 0};
    const double rho[3] = {0.5, 0.0, 1.0}, white[3] = {1, 1, 1};
    accumulateOrenNayar(result, w, rho, white);
    EXPECT_NEAR(result[0], 0.5 * w.l1 + 0.25 * w.l2, 1e-15);
    EXPECT_EQ(result[1], 0.0);
    EXPECT_NEAR(result[2], w.l1 + w.l2, 1e-15);
}

TEST(DiffuseMath, OrenNayarStaysFiniteWhenCosinesRoundPastOne) {
    // View, light and normal all the same unit vector whose self dot product
    // is above 1: the viewing angle's arc cosine must not turn into NaN.
    const OrenNayarView view = orenNayarView(0.7, RoundedUnit, RoundedUnit);
    EXPECT_TRUE(std::isfinite(view.thetaR));
    double x = 0.0;
    ASSERT_TRUE(orenNayarIncidence(dot3(RoundedUnit, RoundedUnit), false, true, 2.5, x));
    const OrenNayarWeights w = orenNayarWeights(x, RoundedUnit, RoundedUnit, view);
    EXPECT_TRUE(std::isfinite(w.l1));
    EXPECT_TRUE(std::isfinite(w.l2));
}

TEST(DiffuseMath, OrenNayarFiniteAtGrazingAngles) {
    const double normalIn[3] = {0.0, 0.0, -1.0};
    const double grazing[3] = {-1.0, 0.0, 0.0}; // along the surface
    for (double sigma : {0.01, 0.5, 1.0}) {
        const OrenNayarView view = orenNayarView(sigma, grazing, normalIn);
        for (double x : {0.0, 1e-300, 0.5, 1.0}) {
            const OrenNayarWeights w = orenNayarWeights(x, grazing, normalIn, view);
            EXPECT_TRUE(std::isfinite(w.l1) && std::isfinite(w.l2)) << sigma << " " << x;
        }
    }
}

} // namespace
} // namespace qel::plain
