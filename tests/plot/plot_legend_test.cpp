// The legend and the sphere strip of a plot, on made-up responses: the
// legend keeps its text as large as at 512 x 384 and clear of the spheres
// at every size down to the explorer's thumbnails, and a plot of one node
// against another shows both nodes' spheres.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "render/image.h"

namespace {

using namespace qelhost;

// A response of `lights` angles whose spheres are all one colour.
PlotData madeUp(std::size_t lights, int width, int height, const Vec3 &color, const std::string &name) {
    PlotData d;
    d.nodeName = d.title = name;
    d.viewAngles = {-90, 0, 90};
    d.sphereSize = layoutPlot(width, height, lights).sphereSize;
    const std::size_t pixels = static_cast<std::size_t>(d.sphereSize) * d.sphereSize;
    for (std::size_t i = 0; i < lights; ++i) {
        LobeCurve c;
        c.lightAngle = 15.0 * static_cast<double>(i);
        c.luminance = {0.1, 0.5, 0.2};
        c.sphere.assign(pixels, color);
        c.coverage.assign(pixels, 1.0f);
        d.curves.push_back(c);
    }
    d.curveMax = 0.5;
    d.sphereMax = 1.0;
    return d;
}

TEST(PlotLegend, ReadsAtEverySizeAndStaysClearOfTheSpheres) {
    // The explorer's thumbnail and the sizes of the documents, with one to
    // six light angles (four by default).
    const std::pair<int, int> sizes[] = {{320, 240}, {512, 384}, {1024, 768}};
    for (const auto &[w, h] : sizes)
        for (const std::size_t lights : {1u, 4u, 6u})
            for (const bool versus : {false, true}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(lights) +
                             " lights" + (versus ? ", versus" : ""));
                PlotData d = madeUp(lights, w, h, {1, 1, 1}, "Blinn LW");
                if (versus) overlayPlot(d, madeUp(lights, w, h, {1, 1, 1}, "Phong STD"));
                const PlotLayout l = layoutPlot(w, h, lights);
                const std::vector<LegendLine> lines = legendLines(d, l);
                std::size_t swatches = 0;
                double last = l.legendY;
                for (const LegendLine &line : lines) {
                    if (line.kind == LegendLine::Gap) continue;
                    swatches += line.kind == LegendLine::Swatch;
                    // The size a 512 x 384 plot writes its legend in.
                    EXPECT_GE(line.fontSize, 9.5) << line.text;
                    EXPECT_GE(line.y, last) << line.text;
                    if (line.kind == LegendLine::Swatch && line.y == last) {
                        EXPECT_GT(line.x, l.legendX) << line.text;
                    }
                    last = line.y;
                }
                EXPECT_EQ(swatches, lights);
                EXPECT_LE(last + 3 * l.textUnit, l.stripY) << "the legend runs into the spheres";
                auto says = [&](const std::string &text) {
                    return std::any_of(lines.begin(), lines.end(), [&](const LegendLine &x) { return x.text == text; });
                };
                // The lobes' scale, named as such where the explanation above it is left out.
                const bool explained = says("radius: luminance");
                EXPECT_TRUE(says(explained ? "scaled to max 0.5" : "lobes: max 0.5"));
                EXPECT_TRUE(says(explained ? "scaled to max 1" : "spheres: max 1"));
                EXPECT_EQ(says("solid: Blinn LW"), versus);
                EXPECT_EQ(says("dashed: Phong STD"), versus);
            }
}

TEST(PlotLegend, KeepsItsExplanationsWhereThereIsRoom) {
    const PlotData d = madeUp(4, 512, 384, {1, 1, 1}, "Lambert");
    const std::vector<LegendLine> lines = legendLines(d, layoutPlot(512, 384, 4));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LegendLine &x) { return x.text == "radius: luminance"; }));
}

TEST(PlotVersus, ShowsBothNodesSpheresOnOneScale) {
    constexpr int W = 512, H = 384;
    PlotData d = madeUp(4, W, H, {1, 0, 0}, "Red");
    PlotData other = madeUp(4, W, H, {0, 2, 0}, "Green");
    other.sphereMax = 2.0;
    overlayPlot(d, other);
    EXPECT_EQ(d.sphereMax, 2.0);
    const render::Image8 png = render::decodePng(drawPlot(d, W, H));
    ASSERT_EQ(png.width, W);
    const PlotLayout l = layoutPlot(W, H, 4);
    for (std::size_t tile = 0; tile < 4; ++tile) {
        SCOPED_TRACE("tile " + std::to_string(tile));
        // Pure red and pure green pixels of the tile: the light labels'
        // colours are neither.
        double redX = 0, greenX = 0;
        int reds = 0, greens = 0;
        const int x0 = static_cast<int>(8 * l.unit + tile * l.tileWidth);
        for (int y = static_cast<int>(l.stripY); y < H; ++y)
            for (int x = x0; x < x0 + static_cast<int>(l.tileWidth); ++x) {
                const std::uint8_t *p = png.rgb.data() + (static_cast<std::size_t>(y) * W + x) * 3;
                if (p[0] > 150 && p[1] < 30 && p[2] < 30) ++reds, redX += x;
                if (p[1] > 150 && p[0] < 30 && p[2] < 30) ++greens, greenX += x;
            }
        ASSERT_GT(reds, 50) << "no sphere of the solid node";
        ASSERT_GT(greens, 50) << "no sphere of the dashed node";
        // The solid node's on the left; one scale: red at 1 of 2 is dimmer
        // than full, green at 2 of 2 is full.
        EXPECT_LT(redX / reds, greenX / greens);
    }
}

} // namespace
