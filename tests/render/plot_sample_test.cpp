// Lobe plots sampled through the built module: the geometry of the polar
// curves and the spheres, and scales that survive zero, huge and
// non-finite responses.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <limits>
#include <string>

#include "core/module.h"
#include "plot/plot.h"

namespace {

using namespace qelhost;

// Plot tests in two groups. The sampling and overlay tests pass through sample(), which fills a
// PlotRequest and has samplePlot turn it into PlotData, whose curves, spheres and maxima are then
// compared with closed-form values or handed on to overlayPlot and drawPlot. The scale, size and
// layout tests call their functions on plain numbers and need no module. The sampling tests share
// one module, opened on the first call and kept until the process ends.
const Module &builtModule() {
    static const std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    return *module;
}

// Errors from samplePlot pass straight through to the caller; the bad-request test relies on that.
PlotData sample(const std::string &node, std::vector<CaseEdit> edits = {},
                std::vector<CaseConnection> connections = {}) {
    PlotRequest request;
    request.node = node;
    request.edits = std::move(edits);
    request.connections = std::move(connections);
    request.width = 320; // small spheres keep the tests quick
    request.height = 240;
    return samplePlot(builtModule(), request);
}

// The strict comparison keeps the first of equal peaks. The index found in the curve is used on
// viewAngles, so both lists must have the same length and order.
double viewAngleOfPeak(const PlotData &d, const LobeCurve &curve) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < curve.luminance.size(); ++i)
        if (curve.luminance[i] > curve.luminance[best]) best = i;
    return d.viewAngles[best];
}

// The luminance-weighted mean column of a sphere, -1 (left rim) to 1 (right rim).
double sphereCentroidX(const PlotData &d, const LobeCurve &curve) {
    double sum = 0, weighted = 0;
    const int n = d.sphereSize;
    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col) {
            // Negative luminance counts as zero, so that weights cannot cancel each other out. The
            // row is widened before the multiplication, which keeps the index out of int
            // arithmetic.
            const double w = std::max(0.0, luminance(curve.sphere[static_cast<std::size_t>(row) * n + col]));
            sum += w;
            // Takes the pixel's centre, so the range is symmetric: with n = 4 the columns map to
            // -0.75, -0.25, 0.25 and 0.75.
            weighted += w * ((col + 0.5) / n * 2 - 1);
        }
    // A sphere without light has no mean column; it answers 0, the middle, instead of dividing by
    // zero.
    return sum > 0 ? weighted / sum : 0;
}

TEST(PlotSampling, LambertIsTheCosineOfTheLightWhateverTheView) {
    const PlotData d = sample("Lambert");
    ASSERT_EQ(d.curves.size(), 4u);
    EXPECT_EQ(d.viewAngles.front(), -90.0);
    EXPECT_EQ(d.viewAngles.back(), 90.0);
    for (const LobeCurve &curve : d.curves) {
        ASSERT_EQ(curve.luminance.size(), d.viewAngles.size());
        // The expected value leaves the view angle out: a light at 60 degrees, say, must give 0.5
        // at each sampled view.
        const double expected = std::cos(curve.lightAngle * M_PI / 180);
        for (const double v : curve.luminance) EXPECT_NEAR(v, expected, 1e-9) << "light " << curve.lightAngle;
    }
    // 1 is the cosine of 0, so this expects one of the lights to stand square on to the surface.
    EXPECT_NEAR(d.curveMax, 1.0, 1e-12);
}

TEST(PlotSampling, MirrorLobesPeakOppositeTheLight) {
    for (const char *node : {"Phong STD", "Blinn LW", "Blinn LW Ex"}) {
        // The two angles are compared without a change of sign, so a view angle equal to the
        // light's means the mirror side. The peak can only fall on a sampled angle, hence a
        // tolerance of 0.26 degrees and not equality.
        const PlotData d = sample(node, {{"Glossiness", "60%"}});
        for (const LobeCurve &curve : d.curves)
            EXPECT_NEAR(viewAngleOfPeak(d, curve), curve.lightAngle, 0.26) << node << " light " << curve.lightAngle;
    }
}

TEST(PlotSampling, SpheresAreLitFromTheLightsSide) {
    const PlotData d = sample("Lambert");
    const int n = d.sphereSize;
    ASSERT_GT(n, 16);
    const LobeCurve &front = d.curves.front();
    const LobeCurve &grazing = d.curves.back();
    // Checked with ASSERT because the pixel lookups below index by row * n + column.
    ASSERT_EQ(front.sphere.size(), static_cast<std::size_t>(n) * n);
    // The disc covers about pi/4 of its square, the corners nothing, the centre all.
    double covered = 0;
    for (const float c : front.coverage) covered += c;
    EXPECT_NEAR(covered / (n * n), M_PI / 4, 0.01);
    EXPECT_EQ(front.coverage[0], 0.0f);
    // For n = 32 this is 16 * 32 + 16 = 528, a pixel touching the exact middle.
    const std::size_t centre = static_cast<std::size_t>(n / 2) * n + n / 2;
    EXPECT_EQ(front.coverage[centre], 1.0f);
    EXPECT_NEAR(luminance(front.sphere[centre]), 1.0, 0.01);
    EXPECT_NEAR(sphereCentroidX(d, front), 0.0, 0.02);
    // The grazing light comes from the left, so the mean column must move clearly to the negative
    // side.
    EXPECT_LT(sphereCentroidX(d, grazing), -0.3);
    // A highlight with the light behind the eye sits in the middle.
    const PlotData phong = sample("Phong STD", {{"Glossiness", "60%"}});
    EXPECT_NEAR(sphereCentroidX(phong, phong.curves.front()), 0.0, 0.02);
    EXPECT_LT(sphereCentroidX(phong, phong.curves.back()), -0.3);
}

TEST(PlotSampling, ZeroAndHugeResponsesGiveUsableScales) {
    const struct {
        const char *node;
        std::vector<CaseEdit> edits;
        // Chooses the checks: a zero case must give maxima of exactly 0, the other a finite but
        // enormous curve maximum.
        bool zero;
    } cases[] = {
        {"Blinn LW", {{"Specular", "0"}}, true},
        {"Lambert", {{"Diffuse", "0"}}, true},
        {"HairHilight", {{"Specular", "0%"}}, true},
        // Highlights is not limited: a black tint and a huge negative amount
        // scale the highlight past the largest double at its peak.
        {"Blinn LW", {{"Highlights", "-1e308"}, {"Color", "0,0,0"}, {"Glossiness", "100%"}}, false},
    };
    for (const auto &c : cases) {
        const PlotData d = sample(c.node, c.edits);
        SCOPED_TRACE(d.title);
        if (c.zero) {
            EXPECT_EQ(d.curveMax, 0.0);
            EXPECT_EQ(d.sphereMax, 0.0);
        } else {
            EXPECT_TRUE(std::isfinite(d.curveMax));
            // The overflowing peak must not become the scale, yet the scale has to stay near the
            // top of the double range; replacing it by a modest default would fail here.
            EXPECT_GT(d.curveMax, 1e300);
        }
        // Drawing is part of the test, since dividing by a zero or huge maximum would first show
        // up here.
        const std::string png = drawPlot(d, 320, 240);
        // A PNG file starts with one non-text byte and then these three letters, so the comparison
        // begins at index 1.
        EXPECT_EQ(png.substr(1, 3), "PNG");
    }
}

TEST(PlotSampling, BadRequestsThrowWithWhatIsWrong) {
    const struct {
        const char *node;
        std::vector<CaseEdit> edits;
        std::vector<CaseConnection> connections;
        // A fragment the error text must contain: the name or value at fault, so that the user can
        // find it.
        const char *message;
    } cases[] = {
        {"NoSuchNode", {}, {}, "NoSuchNode"},
        {"Lambert", {{"Roughness", "0.5"}}, {}, "Roughness"},
        {"Lambert", {{"Diffuse", "lots"}}, {}, "lots"},
        {"OrenNayar", {}, {{"Glossiness", {0.5}}}, "Glossiness"},
    };
    for (const auto &c : cases) {
        try {
            sample(c.node, c.edits, c.connections);
            // Reached only when sample() returns normally; an exception of another type leaves the
            // loop and fails the test.
            ADD_FAILURE() << c.message << ": no error";
        } catch (const HostError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(PlotScale, HoldsEveryValueToTheUnitRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(plotScale({}), 0.0);
    // With no positive finite value the scale is 0, the same as for an empty list.
    EXPECT_EQ(plotScale({0, -3, nan}), 0.0);
    // Infinity is passed over, not taken as the maximum, so 3 wins.
    EXPECT_EQ(plotScale({nan, inf, -5, 3, 1}), 3.0);
    EXPECT_EQ(plotScale({1e308, 1.5e308}), 1.5e308);
    // The edges of the division: a zero scale gives 0 for a finite value but 1 for infinity, NaN
    // gives 0, and the smallest double over 1e308 underflows to 0. The results are compared
    // exactly.
    const struct {
        double value, scale, expected;
    } cases[] = {
        {0.5, 2, 0.25}, {2, 1, 1},   {-1, 1, 0},         {0, 0, 0},      {1, 0, 0},
        {nan, 1, 0},    {inf, 1, 1}, {-inf, 1, 0},       {inf, 0, 1},    {1e308, 1.5e308, 1e308 / 1.5e308},
        {5e-324, 1e308, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scaledValue(c.value, c.scale), c.expected) << c.value << " / " << c.scale;
}

TEST(PlotScale, ALogarithmicRadiusFallsByAThirdADecade) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three decades span the radius, so it is 1 + log10(value / scale) / 3, held at 0 from below:
    // 0.8 of 8 is one decade down and gives 2/3, 0.008 is three down and gives 0.
    const struct {
        double value, scale, expected;
    } cases[] = {
        {8, 8, 1}, {0.8, 8, 2.0 / 3}, {0.08, 8, 1.0 / 3}, {0.008, 8, 0}, {1e-9, 8, 0}, {0, 8, 0}, {nan, 8, 0}, {1, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(plotRadius(c.value, c.scale, true), c.expected, 1e-12) << c.value << " / " << c.scale;
    // Without the logarithm the radius is the plain ratio, 2 / 8.
    EXPECT_EQ(plotRadius(2, 8, false), 0.25);
}

TEST(PlotOverlay, TwoResponsesShareOneScaleAndTheTitleNamesBoth) {
    PlotData blinn = sample("Blinn LW");
    const PlotData phong = sample("Phong STD", {{"Glossiness", "10%"}});
    // Taken before the overlay, because overlayPlot changes its first argument, the maximum
    // included.
    const double larger = std::max(blinn.curveMax, phong.curveMax);
    overlayPlot(blinn, phong);
    EXPECT_EQ(blinn.curveMax, larger);
    ASSERT_EQ(blinn.versusCurves.size(), phong.curves.size());
    EXPECT_EQ(blinn.versusCurves[0].luminance, phong.curves[0].luminance);
    EXPECT_EQ(blinn.title, "Blinn LW  vs  Phong STD \u2014 Glossiness=10%");
    EXPECT_EQ(blinn.solidName, "Blinn LW");
    EXPECT_EQ(blinn.versusName, "Phong STD");
    // The same node twice is told apart by its settings.
    PlotData soft = sample("Phong STD", {{"Glossiness", "10%"}});
    // Different nodes need only their names in the legend; for equal names the settings have to be
    // added.
    overlayPlot(soft, sample("Phong STD", {{"Glossiness", "90%"}}));
    EXPECT_EQ(soft.solidName, "Phong STD \u2014 Glossiness=10%");
    EXPECT_EQ(soft.versusName, "Phong STD \u2014 Glossiness=90%");
}

TEST(PlotSize, AcceptsWholeSizesWithinTheLimits) {
    // The smallest size accepted is 256 by 192 and 4096 is still allowed on both sides. Signs,
    // exponents, trailing text and numbers too long for an int are refused.
    const struct {
        const char *text;
        bool ok;
        int width, height;
    } cases[] = {
        {"512x384", true, 512, 384}, {"256X192", true, 256, 192}, {"4096x4096", true, 4096, 4096},
        {"255x384", false, 0, 0},    {"512x191", false, 0, 0},    {"4097x300", false, 0, 0},
        {"512", false, 0, 0},        {"x384", false, 0, 0},       {"512x", false, 0, 0},
        {"-512x384", false, 0, 0},   {"512x384x2", false, 0, 0},  {"5e2x384", false, 0, 0},
        {"99999999999x300", false, 0, 0}, {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(parsePlotSize(c.text, w, h), c.ok) << c.text;
        // Width and height are compared only for accepted text; what a refusal leaves in them is
        // not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(w, c.width) << c.text;
            EXPECT_EQ(h, c.height) << c.text;
        }
    }
}

TEST(PlotLayoutTest, EveryPartFitsInTheImage) {
    // The first pair is spelled out so that the braced ones after it take its type. The very flat
    // and very tall sizes press hardest on the layout.
    for (const auto &[w, h] : {std::pair{256, 192}, {512, 384}, {4096, 200}, {256, 4096}, {1024, 768}}) {
        for (const std::size_t lights : {1u, 4u, 6u}) {
            const PlotLayout l = layoutPlot(w, h, lights);
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " lights " + std::to_string(lights));
            EXPECT_GE(l.sphereSize, 8);
            EXPECT_LE(l.sphereSize, l.tileWidth);
            EXPECT_LE(l.stripY + l.sphereSize, h);
            EXPECT_GT(l.polarRadius, 0);
            EXPECT_GE(l.polarX - l.polarRadius, 0);
            EXPECT_LE(l.polarX + l.polarRadius, l.legendX);
            EXPECT_GT(l.polarY - l.polarRadius, l.titleBaseline);
            // Only the centre must lie above the strip, not the whole circle: view angles from -90
            // to 90 fill just the upper half.
            EXPECT_LT(l.polarY, l.stripY);
            EXPECT_LT(l.legendX, w);
        }
    }
}

} // namespace
