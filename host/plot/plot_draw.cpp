// Drawing a sampled plot with cairo: title, polar plot with its grid and
// legend, and the strip of lit spheres; written out as PNG, SVG or PDF bytes.
#include <algorithm>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "core/files.h"
#include "core/module.h"
#include "plot/plot.h"

namespace qelhost {

// The weights add up to 1, so white of intensity 1 has luminance 1.
double luminance(const Vec3 &c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// Infinities and NaN are passed over, so one bad sample does not flatten the rest of the plot.
// Starting from 0 means that values which are all negative give 0, which callers read as "nothing
// to scale by".
double plotScale(const std::vector<double> &values) {
    double top = 0;
    for (const double v : values)
        if (std::isfinite(v) && v > top) top = v;
    return top;
}

// The order of the tests matters. NaN goes first, as it fails every comparison; +infinity is
// answered before the scale is looked at, since dividing it would not help. Negative values end at
// 0, and values above the scale are held at 1.
double scaledValue(double value, double scale) {
    if (std::isnan(value)) return 0;
    if (value == INFINITY) return 1;
    if (!(scale > 0) || !(value > 0)) return 0;
    return std::min(value / scale, 1.0);
}

double plotRadius(double value, double scale, bool logarithmic) {
    const double v = scaledValue(value, scale);
    if (!logarithmic) return v;
    // With 3 decades a tenth of the maximum lies at 1 - 1/3 = 0.667 and a thousandth at 0;
    // anything smaller would come out negative and is held at the centre. Zero is kept away from
    // the logarithm.
    return v > 0 ? std::max(0.0, 1.0 + std::log10(v) / LogPlotDecades) : 0.0;
}

unsigned char displayLevel(double linear) {
    const double l = std::clamp(linear, 0.0, 1.0);
    // The sRGB curve: a straight piece near black, a power above it. A linear 0.5 becomes about
    // 0.735, which is level 188. Clamping does not remove NaN, so that has to be gone before, as
    // drawSphere does through scaledValue.
    const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return static_cast<unsigned char>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
}

namespace {

// %g drops trailing zeros, so 0.50 reads "0.5" and 60.0 reads "60".
std::string shortNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

std::string plotTitle(const std::string &nodeName, const std::vector<CaseEdit> &edits,
                      const std::vector<CaseConnection> &connections) {
    std::string settings;
    // Puts a comma between items but none before the first, so edits and connections run on in one
    // list.
    auto add = [&settings](const std::string &item) { settings += (settings.empty() ? "" : ", ") + item; };
    for (const CaseEdit &e : edits) add(e.label + "=" + e.value);
    for (const CaseConnection &c : connections) {
        std::string value;
        // A connection's numbers are joined with bare commas, so that they stay apart from the ",
        // " between settings.
        for (const double v : c.value) value += (value.empty() ? "" : ",") + shortNumber(v);
        add(c.input + "\u2190" + value);
    }
    return settings.empty() ? nodeName : nodeName + " \u2014 " + settings;
}

bool parsePlotSize(const std::string &text, int &width, int &height) {
    const std::size_t x = text.find_first_of("xX");
    // Both sides need one to five characters. The upper limit keeps std::stoi within an int, so it
    // cannot throw for size; the digit test below keeps signs, blanks and a second "x" out.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 5 || text.size() - x - 1 > 5) return false;
    auto number = [](const std::string &digits, int &out) {
        if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoi(digits);
        return true;
    };
    int w = 0, h = 0;
    if (!number(text.substr(0, x), w) || !number(text.substr(x + 1), h)) return false;
    if (w < MinPlotWidth || h < MinPlotHeight || w > MaxPlotSide || h > MaxPlotSide) return false;
    // The results are stored after both numbers have passed, so a refused text leaves the caller's
    // size as it was.
    width = w;
    height = h;
    return true;
}

// Places the title from the top and the sphere strip from the bottom, and gives the polar plot
// what is left between them, beside a legend of fixed width. For 512 x 384 and four lights: title
// baseline 23, tiles 124 wide, spheres 91, strip at 261, polar radius 156 around (194, 218),
// legend at (384, 35). Sampling and drawing must use the same size and number of lights, or the
// spheres will not fit their tiles.
PlotLayout layoutPlot(int width, int height, std::size_t lights) {
    PlotLayout l;
    l.width = width;
    l.height = height;
    // The tighter of the two sides decides, so a very wide image does not outgrow its height.
    const double u = std::min(width / 512.0, height / 384.0);
    // Text never smaller than at 512 x 384, where it reads well: a small
    // plot (the explorer's thumbnails) keeps its legend legible and gives
    // the polar plot the room that is left.
    const double t = std::max(u, 1.0);
    l.unit = u;
    l.textUnit = t;
    const double margin = 8 * u;
    l.titleBaseline = margin + 15 * t;
    const double top = l.titleBaseline + 8 * t;

    // No lights count as one, which avoids a division by zero.
    const double n = static_cast<double>(std::max<std::size_t>(lights, 1));
    l.tileWidth = (width - 2 * margin) / n;
    const double label = 16 * t;
    // The sphere is limited by its tile's width and by 30% of the image's height less the label
    // and padding: at 512 x 384 with four lights min(112, 91.2), so 91 pixels. Eight pixels is the
    // floor even where that does not fit.
    l.sphereSize = static_cast<int>(std::max(8.0, std::floor(std::min(l.tileWidth - 12 * u, 0.30 * height - label - 8 * u))));
    l.stripY = height - margin - (l.sphereSize + 8 * u + label);

    const double bottom = l.stripY - 6 * u;
    const double legendWidth = 124 * t;
    const double polarWidth = width - 2 * margin - legendWidth;
    const double above = 16 * t, below = 22 * t, sides = 30 * t;
    // The plot is a half disc, so the width has to hold two radii but the height only one. Here
    // that is min(312 / 2, 186) = 156. `above`, `below` and `sides` keep room for the angle labels
    // and the caption.
    l.polarRadius = std::max(10.0, std::min((polarWidth - 2 * sides) / 2, bottom - top - above - below));
    l.polarX = margin + polarWidth / 2;
    // Height that the radius does not use is split evenly, half of it above the plot: 186 - 156 =
    // 30 moves the centre down by 15.
    const double spare = std::max(0.0, bottom - top - above - below - l.polarRadius);
    l.polarY = top + above + l.polarRadius + spare / 2;
    l.legendX = margin + polarWidth + 4 * u;
    l.legendY = top + 4 * u;
    return l;
}

namespace {

struct Rgb {
    double r, g, b;
};

// One colour per light angle, told apart also by readers with a colour
// vision deficiency.
constexpr Rgb CurveColors[] = {
    {0.000, 0.447, 0.698}, {0.000, 0.620, 0.451}, {0.902, 0.624, 0.000},
    {0.835, 0.369, 0.000}, {0.800, 0.475, 0.655}, {0.337, 0.706, 0.914},
};

// The palette has six entries, as many as the light angles parsePlotAngles accepts; further
// indices start again from the first.
Rgb curveColor(std::size_t i) { return CurveColors[i % std::size(CurveColors)]; }

// One deleter for both cairo types, so that surfaces and contexts are released on every path, also
// when drawPlot throws.
struct CairoDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using Context = std::unique_ptr<cairo_t, CairoDeleter>;

std::string degrees(double angle) {
    const double r = std::round(angle);
    char buf[32];
    // Angles within 1e-9 of a whole number are shown without decimals, which hides rounding noise.
    // The sign is written apart from the digits as a true minus sign, and a value rounding to zero
    // gets none: -30 reads "−30°", 22.5 reads "22.5°".
    if (std::abs(angle - r) < 1e-9) std::snprintf(buf, sizeof buf, "%s%.0f\u00b0", r < 0 ? "\u2212" : "", std::abs(r));
    else std::snprintf(buf, sizeof buf, "%s%g\u00b0", angle < 0 ? "\u2212" : "", std::abs(angle));
    return buf;
}

std::string scaleText(double max) {
    // Written as a negated comparison so that NaN also lands here.
    if (!(max > 0)) return "all zero";
    char buf[48];
    std::snprintf(buf, sizeof buf, "scaled to max %.4g", max);
    return buf;
}

// The font stays set in the context until the next call. Text is measured in the current font, so
// this has to come before textWidth and centredText as well as before drawing.
void setFont(cairo_t *cr, double size, bool bold = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double textWidth(cairo_t *cr, const std::string &text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // The advance, not the inked width, so that blanks at the ends count and text can be placed
    // right after it.
    return e.x_advance;
}

// Text centred on (x, y), both ways.
void centredText(cairo_t *cr, const std::string &text, double x, double y) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // cairo places text by its baseline, and y_bearing is the offset from there to the top of the
    // ink, negative for ordinary letters. With a bearing of -7 and a height of 7 the baseline
    // falls 3.5 below y.
    cairo_move_to(cr, x - e.x_advance / 2, y - (e.y_bearing + e.height / 2));
    cairo_show_text(cr, text.c_str());
}

// The title on one line: a smaller font when it is long, cut with an
// ellipsis when even that is too wide.
void drawTitle(cairo_t *cr, const PlotLayout &l, const std::string &title) {
    const double room = l.width - 16 * l.unit;
    double size = 15 * l.textUnit;
    setFont(cr, size, true);
    const double w = textWidth(cr, title);
    if (w > room) {
        // Width grows about in step with the font size: a title 600 wide at size 15 with room for
        // 496 is set at 12.4. Below 8 it is not shrunk further.
        size = std::max(8.0, size * room / w);
        setFont(cr, size, true);
    }
    std::string shown = title;
    // Measured again, because the floor of 8 or the rounding of glyph widths can leave it too
    // wide.
    if (textWidth(cr, shown) > room) {
        while (!shown.empty() && textWidth(cr, shown + "\u2026") > room) {
            // Drop one whole UTF-8 character: its continuation bytes, then its lead.
            while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
            // The lead byte, or a plain ASCII character. Cutting between the bytes of a character
            // would leave invalid UTF-8, which cairo treats as an error.
            if (!shown.empty()) shown.pop_back();
        }
        shown += "\u2026";
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, 8 * l.unit, l.titleBaseline);
    cairo_show_text(cr, shown.c_str());
}

// A point of the polar plot: `radius` (0..1) along the view angle (degrees
// from the normal, positive to the right).
void polarPoint(const PlotLayout &l, double angle, double radius, double &x, double &y) {
    // Angle 0 points straight up, so sine goes with x and cosine with y, subtracted because y
    // grows downward. -90 gives the left end of the surface. A radius above 1 is allowed and lands
    // outside the rim, where drawGrid puts ticks and labels.
    const double a = angle * std::numbers::pi / 180;
    x = l.polarX + radius * l.polarRadius * std::sin(a);
    y = l.polarY - radius * l.polarRadius * std::cos(a);
}

void drawGrid(cairo_t *cr, const PlotLayout &l, bool logarithmic) {
    const double u = l.unit, t = l.textUnit, R = l.polarRadius;
    // Linear: rings at a quarter of the maximum each; logarithmic: one ring a decade.
    const int rings = logarithmic ? LogPlotDecades : 4;
    cairo_set_line_width(cr, std::max(0.75, 0.8 * u));
    for (int k = 1; k <= rings; ++k) {
        // The outermost ring, which stands for the maximum, is darker than those within.
        const double shade = k == rings ? 0.55 : 0.82;
        cairo_set_source_rgb(cr, shade, shade, shade);
        // Without a new path cairo would join the arc to the last point with a straight line.
        cairo_new_path(cr);
        // From pi to 2 pi is the upper half, as angles run clockwise on a y axis that points down.
        cairo_arc(cr, l.polarX, l.polarY, R * k / rings, std::numbers::pi, 2 * std::numbers::pi);
        cairo_stroke(cr);
    }
    setFont(cr, 9.5 * t);
    for (int a = -90; a <= 90; a += 15) {
        double x0, y0, x1, y1;
        // Lines at multiples of 30 degrees start at the centre; those between start at three
        // quarters of the radius, so that they do not crowd together there.
        polarPoint(l, a, a % 30 == 0 ? 0.0 : 0.75, x0, y0);
        polarPoint(l, a, 1.0, x1, y1);
        cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
        // Ticks outside the rim, labelled every 30 degrees.
        double x2, y2;
        // Distances in layout units are divided by R, since polarPoint takes fractions of the
        // radius.
        polarPoint(l, a, 1.0 + (a % 30 == 0 ? 5 : 3) * u / R, x2, y2);
        cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
        cairo_stroke(cr);
        if (a % 30 == 0) {
            double lx, ly;
            polarPoint(l, a, 1.0 + (5 * u + 9 * t) / R, lx, ly);
            // The two labels at the ends are lifted, or the surface line would run through them.
            if (std::abs(a) == 90) ly -= 6 * t;
            cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
            centredText(cr, degrees(a), lx, ly);
        }
    }
    // Ring values just above the surface, on the side away from the light; the
    // outer ring is the maximum.
    setFont(cr, 8 * t);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    for (int k = 1; k < rings; ++k) {
        // Linear rings read 0.25, 0.5 and 0.75; logarithmic ones 0.01 and 0.1, as parts of the
        // maximum.
        const std::string text = logarithmic ? shortNumber(std::pow(10.0, k - rings)) : shortNumber(0.25 * k);
        // On a small plot the rings stand too close for their values.
        if (textWidth(cr, text) + 4 * u > R / rings) break;
        // Set to end just left of its ring.
        cairo_move_to(cr, l.polarX + R * k / rings - textWidth(cr, text) - 2 * u, l.polarY - 3 * u);
        cairo_show_text(cr, text.c_str());
    }
    // The surface, hatched below, and the caption.
    const double ext = R + 10 * u;
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, std::max(1.0, 1.6 * u));
    cairo_move_to(cr, l.polarX - ext, l.polarY);
    cairo_line_to(cr, l.polarX + ext, l.polarY);
    cairo_stroke(cr);
    cairo_set_line_width(cr, std::max(0.6, 0.7 * u));
    // The strokes are gathered into one path and drawn together after the loop. The condition
    // stops before a stroke would stick out past the right end of the surface.
    for (double x = l.polarX - ext; x + 5 * u <= l.polarX + ext; x += 7 * u) {
        cairo_move_to(cr, x + 5 * u, l.polarY + 1 * u);
        cairo_line_to(cr, x, l.polarY + 6 * u);
    }
    cairo_stroke(cr);
    // The caption within the polar plot's width: shorter, then smaller, on
    // a small plot.
    const double room = 2 * (l.polarX - 8 * u);
    std::string caption = "view angle from the normal, light from the left";
    setFont(cr, 9.5 * t);
    if (textWidth(cr, caption) > room) caption = "view angle, light from the left";
    // The longer caption is dropped first; if the shorter one is still too wide, its font shrinks
    // in proportion to the room.
    if (const double w = textWidth(cr, caption); w > room) setFont(cr, 9.5 * t * room / w);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    centredText(cr, caption, l.polarX, l.polarY + 8 * u + 8 * t);
}

void drawLightMarker(cairo_t *cr, const PlotLayout &l, double lightAngle, const Rgb &c) {
    const double u = l.unit;
    double x0, y0, x1, y1;
    // Light angles are given as positive numbers but shown on the left, hence the minus here and
    // below.
    polarPoint(l, -lightAngle, 1.0, x0, y0);
    polarPoint(l, -lightAngle, 0.0, x1, y1);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.75);
    cairo_set_line_width(cr, std::max(0.75, 0.9 * u));
    const double dash[] = {4 * u, 3 * u};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    // The dash pattern stays in the context, so it is switched off again, or the lines drawn next
    // would be dashed.
    cairo_set_dash(cr, nullptr, 0, 0);
    // An arrowhead just inside the rim, pointing at the shading point.
    const double a = -lightAngle * std::numbers::pi / 180;
    // A unit vector along the ray toward the centre; (-dy, dx) is the direction across it. For a
    // light at 0 degrees it is (0, 1), straight down.
    const double dx = -std::sin(a), dy = std::cos(a); // toward the centre
    double tx, ty;
    polarPoint(l, -lightAngle, 1.0 - 14 * u / l.polarRadius, tx, ty);
    const double len = 8 * u, wide = 3.5 * u;
    cairo_move_to(cr, tx, ty);
    // The two base corners lie 8 units back from the tip and 3.5 units to either side.
    cairo_line_to(cr, tx - dx * len - dy * wide, ty - dy * len + dx * wide);
    cairo_line_to(cr, tx - dx * len + dy * wide, ty - dy * len - dx * wide);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Draws one response's curves. The colour follows the index, so the solid and the dashed curve of
// one light angle match. All use the same curveMax and view angles of `d`, which keeps the two
// sets comparable.
void drawCurveSet(cairo_t *cr, const PlotLayout &l, const PlotData &d, const std::vector<LobeCurve> &curves,
                  bool dashed) {
    const double dash[] = {5 * l.unit, 3 * l.unit};
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const LobeCurve &curve = curves[i];
        const Rgb c = curveColor(i);
        cairo_new_path(cr);
        // The path starts at the shading point and is closed back to it, so the lobe is an area
        // that can be filled even when the first and last samples are not zero.
        cairo_move_to(cr, l.polarX, l.polarY);
        for (std::size_t k = 0; k < d.viewAngles.size() && k < curve.luminance.size(); ++k) {
            double x, y;
            polarPoint(l, d.viewAngles[k], plotRadius(curve.luminance[k], d.curveMax, d.logarithmic), x, y);
            cairo_line_to(cr, x, y);
        }
        cairo_close_path(cr);
        if (!dashed) {
            cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.08);
            // Keeps the path for the outline below; a plain fill would discard it. Dashed curves
            // get no fill, so the tints of two responses do not mix.
            cairo_fill_preserve(cr);
        }
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, std::max(1.0, 1.7 * l.unit));
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // A count of 0 means a solid line, whatever the array holds.
        cairo_set_dash(cr, dash, dashed ? 2 : 0, 0);
        cairo_stroke(cr);
        cairo_set_dash(cr, dash, 0, 0);
    }
}

void drawCurves(cairo_t *cr, const PlotLayout &l, const PlotData &d) {
    // The markers go first, so the curves lie over them. They are drawn even when the response is
    // zero.
    for (std::size_t i = 0; i < d.curves.size(); ++i) drawLightMarker(cr, l, d.curves[i].lightAngle, curveColor(i));
    // With nothing to scale by, every curve would collapse into the centre, so words take their
    // place. After overlayPlot the maximum covers both responses, so this means that neither has
    // anything to show.
    if (!(d.curveMax > 0)) {
        setFont(cr, 10 * l.textUnit);
        cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
        centredText(cr, "zero for every view and light", l.polarX, l.polarY - l.polarRadius * 0.62);
        return;
    }
    drawCurveSet(cr, l, d, d.curves, false);
    drawCurveSet(cr, l, d, d.versusCurves, true);
}

} // namespace

// Builds the lines with their texts first, then tries ever tighter arrangements until one ends
// above the sphere strip. At 512 x 384 with four lights and one response the first try fits: it
// takes 153 of 222 pixels.
std::vector<LegendLine> legendLines(const PlotData &d, const PlotLayout &l) {
    const double t = l.textUnit;
    std::vector<LegendLine> lines;
    auto add = [&](std::string text, LegendLine::Kind kind, bool optional, int curve = -1) {
        lines.push_back({std::move(text), kind, optional, curve, 0, 0, kind == LegendLine::Note ? 9.5 * t : 10 * t});
    };
    add("light angle", LegendLine::Heading, false);
    for (std::size_t i = 0; i < d.curves.size(); ++i)
        add(degrees(d.curves[i].lightAngle), LegendLine::Swatch, false, static_cast<int>(i));
    const bool versus = !d.versusCurves.empty();
    add("", LegendLine::Gap, false);
    if (versus) {
        add("solid: " + d.solidName, LegendLine::Note, false);
        add("dashed: " + d.versusName, LegendLine::Note, false);
        add("", LegendLine::Gap, false);
    }
    add(d.logarithmic ? "radius: log luminance" : "radius: luminance", LegendLine::Note, true);
    add(scaleText(d.curveMax), LegendLine::Note, false);
    // The positions of the two scale lines are remembered because their texts may be shortened
    // later.
    const std::size_t curveScale = lines.size() - 1;
    add("", LegendLine::Gap, true);
    // With two responses these lines tell which sphere is whose, so they must stay; with one they
    // are mere explanation.
    add(versus ? "spheres: solid left," : "spheres: colour,", LegendLine::Note, versus ? false : true);
    add(versus ? "dashed right" : "eye along the axis,", LegendLine::Note, versus ? false : true);
    add(scaleText(d.sphereMax), LegendLine::Note, false);
    const std::size_t sphereScale = lines.size() - 1;

    // Place them one under the other; where they would run into the
    // spheres, the explanations go first (the documents give them), then
    // the light angles stand two to a row, then the lines draw closer, and
    // only on the smallest plots of many angles does the text shrink.
    const double room = l.stripY - 4 * l.unit - l.legendY;
    // Sets every line's position and answers the height used, from the legend's top to a little
    // under the last baseline. It can be called again with other values: each call overwrites the
    // positions of the one before, and the last call counts.
    auto place = [&](double spacing, bool paired) {
        // The heading's baseline a line's height under the legend's top,
        // less what of the spacing lies above it.
        double y = l.legendY - 4 * t;
        int swatch = 0;
        for (LegendLine &line : lines) {
            line.x = l.legendX;
            // In pairs, the second swatch of each row moves to the right and keeps the first one's
            // baseline, so it takes no height. The counter advances for swatches alone.
            if (line.kind == LegendLine::Swatch && paired && swatch++ % 2 == 1) {
                line.x += 62 * t;
                line.y = y;
                continue;
            }
            y += spacing * (line.kind == LegendLine::Gap ? 0.5 : 1.0);
            line.y = y;
        }
        return y + 3 * t - l.legendY;
    };
    if (place(14 * t, false) <= room) return lines;
    // Without the explanations each scale says, in short, what it is the
    // scale of.
    auto compact = [](double max) {
        if (!(max > 0)) return std::string("all zero");
        char text[48];
        std::snprintf(text, sizeof text, "max %.4g", max);
        return std::string(text);
    };
    // Has to happen before the erasing below, which shifts the lines and makes the remembered
    // positions wrong.
    lines[curveScale].text = "lobes: " + compact(d.curveMax);
    lines[sphereScale].text = "spheres: " + compact(d.sphereMax);
    std::erase_if(lines, [](const LegendLine &line) { return line.optional; });
    if (place(14 * t, false) <= room) return lines;
    const double needed = place(14 * t, true);
    if (needed <= room) return lines;
    // Lines are squeezed in proportion: if 140 is needed and 120 is there, a spacing of 14 becomes
    // 12.
    const double spacing = 14 * t * room / needed;
    place(spacing, true);
    // Down to 11 text units a line the full-size text still fits; below that it shrinks with the
    // spacing, so 8.8 gives 80% of the size.
    if (spacing < 11 * t)
        for (LegendLine &line : lines) line.fontSize *= spacing / (11 * t);
    return lines;
}

namespace {

void drawLegend(cairo_t *cr, const PlotLayout &l, const PlotData &d) {
    const double t = l.textUnit;
    for (const LegendLine &line : legendLines(d, l)) {
        // Gaps have done their work in the placing and have nothing to draw.
        if (line.kind == LegendLine::Gap) continue;
        setFont(cr, line.fontSize, line.kind == LegendLine::Heading);
        double x = line.x;
        if (line.kind == LegendLine::Swatch) {
            const Rgb c = curveColor(static_cast<std::size_t>(line.curve));
            cairo_set_source_rgb(cr, c.r, c.g, c.b);
            cairo_set_line_width(cr, std::max(1.0, 2.2 * l.unit));
            // Raised from the baseline to about the middle of the digits; the stroke is 18 units
            // long and the text starts at 23.
            cairo_move_to(cr, x, line.y - 3.5 * t);
            cairo_line_to(cr, x + 18 * t, line.y - 3.5 * t);
            cairo_stroke(cr);
            x += 23 * t;
        }
        const double shade = line.kind == LegendLine::Note ? 0.3 : 0.15;
        cairo_set_source_rgb(cr, shade, shade, shade);
        cairo_move_to(cr, x, line.y);
        cairo_show_text(cr, line.text.c_str());
    }
}

// One sampled sphere drawn `shown` pixels wide with its top left at (sx, sy):
// scaled by the strip's maximum, with a faint rim so that a black sphere
// still shows where it is.
void drawSphere(cairo_t *cr, const PlotLayout &l, const PlotData &d, const LobeCurve &curve, double sx, double sy,
                double shown) {
    const int size = d.sphereSize;
    // Samples that do not match the sphere size are not drawn, since the loop below indexes size x
    // size entries of both arrays. This also covers an overlaid plot sampled at another size.
    if (size <= 0 || curve.sphere.size() != static_cast<std::size_t>(size) * size ||
        curve.coverage.size() != curve.sphere.size())
        return;
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    // cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
    // or it may work from outdated contents.
    cairo_surface_flush(image.get());
    unsigned char *pixels = cairo_image_surface_get_data(image.get());
    // A row may be longer in memory than its pixels, so rows are found by the stride and not by
    // size * 4.
    const int stride = cairo_image_surface_get_stride(image.get());
    // Null when the image could not be created.
    if (!pixels) return;
    for (int row = 0; row < size; ++row) {
        auto *out = reinterpret_cast<std::uint32_t *>(pixels + static_cast<std::ptrdiff_t>(row) * stride);
        for (int col = 0; col < size; ++col) {
            const std::size_t k = static_cast<std::size_t>(row) * size + col;
            const double a = std::clamp(static_cast<double>(curve.coverage[k]), 0.0, 1.0);
            auto level = [&](int channel) {
                // ARGB32 holds colours already multiplied by alpha. The level is converted for
                // display first and multiplied by the coverage afterwards: 188 at half coverage is
                // stored as 94 with alpha 128.
                return static_cast<std::uint32_t>(std::lround(displayLevel(scaledValue(curve.sphere[k][channel], d.sphereMax)) * a));
            };
            const std::uint32_t alpha = static_cast<std::uint32_t>(std::lround(a * 255));
            // cairo defines the pixel as a 32-bit number in the machine's byte order with alpha on
            // top, so it is put together by shifts and not byte by byte.
            out[col] = alpha << 24 | level(0) << 16 | level(1) << 8 | level(2);
        }
    }
    cairo_surface_mark_dirty(image.get());
    cairo_set_source_rgb(cr, 0.32, 0.32, 0.34);
    cairo_set_line_width(cr, std::max(0.75, 0.8 * l.unit));
    cairo_new_path(cr);
    // Half a pixel outside the sphere, so the rim frames it. It is drawn first, and the image goes
    // over it.
    cairo_arc(cr, sx + shown / 2.0, sy + shown / 2.0, shown / 2.0 + 0.5, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    // The shift and scale apply to the image alone; the restore also brings back the previous
    // source.
    cairo_save(cr);
    cairo_translate(cr, sx, sy);
    if (shown != size) cairo_scale(cr, shown / size, shown / size);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    // The filter belongs to the source pattern, so it can be set only once the image is the
    // source. It matters where the sphere is scaled down.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// A tile per light angle with its sphere; with a second response overlaid,
// each tile holds both spheres, the solid one's on the left and the dashed
// one's on the right, at half the width.
void drawSpheres(cairo_t *cr, const PlotLayout &l, const PlotData &d) {
    const double u = l.unit, t = l.textUnit;
    const int size = d.sphereSize;
    // Reaches down to the bottom margin: 384 - 8 - 261 = 115 at the usual size, which holds a
    // sphere of 91, 8 of padding and 16 for the label.
    const double tileHeight = l.height - 8 * u - l.stripY;
    const bool pair = !d.versusCurves.empty();
    for (std::size_t i = 0; i < d.curves.size(); ++i) {
        const LobeCurve &curve = d.curves[i];
        const double x = 8 * u + i * l.tileWidth;
        cairo_set_source_rgb(cr, 0.17, 0.17, 0.18);
        cairo_rectangle(cr, x + 2 * u, l.stripY, l.tileWidth - 4 * u, tileHeight);
        cairo_fill(cr);
        if (size <= 0) continue;
        // Whole pixels keep an unscaled sphere from being blurred by resampling.
        const double sy = std::round(l.stripY + 4 * u);
        if (pair) {
            const double gap = 4 * u;
            // Two spheres, a gap and padding have to share the tile: a width of 124 leaves (124 -
            // 8 - 4) / 2 = 56 for each, so spheres sampled at 91 are drawn at 56. They are not
            // enlarged beyond their sampled size.
            const double shown = std::floor(std::min<double>(size, (l.tileWidth - 8 * u - gap) / 2));
            const double left = std::round(x + (l.tileWidth - 2 * shown - gap) / 2);
            const double top = std::round(sy + (size - shown) / 2);
            drawSphere(cr, l, d, curve, left, top, shown);
            // The second response may have fewer curves; its half of the tile then stays empty.
            if (i < d.versusCurves.size()) drawSphere(cr, l, d, d.versusCurves[i], left + shown + gap, top, shown);
        } else {
            drawSphere(cr, l, d, curve, std::round(x + (l.tileWidth - size) / 2), sy, size);
        }

        const Rgb c = curveColor(i);
        setFont(cr, 9.5 * t);
        const std::string label = "light " + degrees(curve.lightAngle);
        const double w = textWidth(cr, label);
        // Measured from the full sphere size even when a pair is drawn smaller, so the labels keep
        // their place.
        const double ly = sy + size + 4 * u + 9 * t;
        // The dot takes 10 units before the text, and the two are centred as one.
        const double lx = x + l.tileWidth / 2 - (w + 10 * t) / 2;
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_new_path(cr);
        cairo_arc(cr, lx + 3 * t, ly - 3.5 * t, 3 * t, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, lx + 10 * t, ly);
        cairo_show_text(cr, label.c_str());
    }
}

// cairo calls this with one piece of the file after another; `closure` is the string passed when
// the stream was set up.
cairo_status_t appendBytes(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

void overlayPlot(PlotData &data, const PlotData &other) {
    data.versusCurves = other.curves;
    // The same node twice is told apart by its settings.
    const bool same = other.nodeName == data.nodeName;
    // The titles are taken before the line below joins them, or the legend would show both under
    // "solid".
    data.solidName = same ? data.title : data.nodeName;
    data.versusName = same ? other.title : other.nodeName;
    data.title += "  vs  " + other.title;
    // Raised to the larger of the two, so the weaker response is drawn smaller and not stretched
    // to the rim.
    data.curveMax = std::max(data.curveMax, other.curveMax);
    // Both responses' spheres are shown, on one scale.
    data.sphereMax = std::max(data.sphereMax, other.sphereMax);
}

std::optional<PlotFormat> plotFormatFor(const std::string &path) {
    const std::string ext = extensionOf(path);
    if (ext == ".png") return PlotFormat::Png;
    if (ext == ".svg") return PlotFormat::Svg;
    if (ext == ".pdf") return PlotFormat::Pdf;
    return std::nullopt;
}

// Lays out the image, draws the parts from back to front and answers the finished file as bytes.
// The layout is worked out anew from the size and the number of curves, so both should be those
// the data was sampled for.
std::string drawPlot(const PlotData &data, int width, int height, PlotFormat format) {
    const PlotLayout l = layoutPlot(width, height, data.curves.size());
    // Vector forms are written as cairo draws, into `bytes`; PNG at the end.
    std::string bytes;
    // `bytes` is declared before the surface and so destroyed after it. A vector surface may still
    // write to its stream while it is being destroyed, for instance after a throw, and the string
    // has to exist then.
    Surface surface(format == PlotFormat::Svg   ? cairo_svg_surface_create_for_stream(appendBytes, &bytes, width, height)
                    : format == PlotFormat::Pdf ? cairo_pdf_surface_create_for_stream(appendBytes, &bytes, width, height)
                                                : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    // cairo reports a failed creation through the surface's status and does not return null.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw HostError(std::string("cannot make a plot image: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
    {
        // The inner scope releases the context before the surface is finished and encoded.
        Context cr(cairo_create(surface.get()));
        // A new image surface starts out black and a vector page empty, so the white ground is
        // painted in either case.
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        drawTitle(cr.get(), l, data.title);
        drawGrid(cr.get(), l, data.logarithmic);
        drawCurves(cr.get(), l, data);
        drawLegend(cr.get(), l, data);
        drawSpheres(cr.get(), l, data);
        // An error sticks to the context and turns later calls into no-ops, so one check at the
        // end covers all the drawing.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw HostError(std::string("cannot draw the plot: ") + cairo_status_to_string(cairo_status(cr.get())));
    }
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (format == PlotFormat::Png) {
        cairo_surface_flush(surface.get());
        status = cairo_surface_write_to_png_stream(surface.get(), appendBytes, &bytes);
    } else {
        // Finishing writes the rest of the SVG or PDF; before this `bytes` is incomplete. Write
        // errors show in the status afterwards.
        cairo_surface_finish(surface.get());
        status = cairo_surface_status(surface.get());
    }
    if (status != CAIRO_STATUS_SUCCESS)
        throw HostError(std::string("cannot encode the plot: ") + cairo_status_to_string(status));
    return bytes;
}

} // namespace qelhost

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which cairo's text goes through, loses a few blocks while it
// parses its configuration; they are not ours to free, so the leak checker
// of a sanitizer build is told to pass over them.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
