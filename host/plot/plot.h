// Lobe plots of a node: its response sampled through the real module and
// drawn with cairo. The upper part is a polar plot in the plane of
// incidence (output luminance against the viewing angle, one curve per
// light angle); below it a strip of small spheres, each shaded per pixel by
// the node with the light at one of the same angles and the eye along +z.
//
// Sampling and drawing are apart: samplePlot gives plain numbers that can be
// checked, drawPlot turns them into PNG bytes.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "session/eval_case.h"
#include "render/progress.h"

namespace CLI {
class App;
}

namespace qelhost {

class Module;
class NodeSession;

// Where the parts of a plot image go, in pixels.
struct PlotLayout {
    int width = 0, height = 0;
    double unit = 1;             // the size of one layout unit (1 at 512 x 384)
    double textUnit = 1;         // the same for text, never so small that it cannot be read
    double titleBaseline = 0;    // y of the title's baseline
    double polarX = 0, polarY = 0; // the shading point (centre of the polar plot)
    double polarRadius = 0;
    double legendX = 0, legendY = 0; // top left of the legend
    int sphereSize = 0;          // diameter of each sphere in pixels
    double stripY = 0;           // top of the sphere strip
    double tileWidth = 0;        // width of one sphere's tile
};

// The smallest and largest image that a plot can be drawn in.
inline constexpr int MinPlotWidth = 256, MinPlotHeight = 192;
inline constexpr int MaxPlotSide = 4096;

// The layout for an image of the size with `lights` light angles.
PlotLayout layoutPlot(int width, int height, std::size_t lights);

struct PlotRequest {
    std::string node; // user name ("Blinn LW") or server name ("Qel_BLIN")
    std::vector<CaseEdit> edits;
    std::vector<CaseConnection> connections;
    std::vector<double> lightAngles{0, 30, 60, 80}; // degrees from the normal, light on the left
    int viewSteps = 720;                             // view angle steps over -90..90 degrees
    int width = 512, height = 384;
    std::vector<std::string> *warnings = nullptr; // edits held to a limit are told here
    render::ProgressBar *progress = nullptr;       // advanced once per light angle
};

// One light angle's response.
struct LobeCurve {
    double lightAngle = 0;          // degrees
    std::vector<double> luminance;  // per entry of PlotData::viewAngles
    std::vector<Vec3> sphere;       // sphereSize x sphereSize colours, row by row from the top
    std::vector<float> coverage;    // how much of each pixel the sphere covers, 0..1
};

struct PlotData {
    std::string nodeName; // the node's user name
    std::string title;    // the node's name and the edits and connections made
    std::vector<double> viewAngles; // degrees from the normal, negative on the light's side
    std::vector<LobeCurve> curves;
    int sphereSize = 0;
    double curveMax = 0;  // largest finite luminance of the curves, 0 when none is above 0
    double sphereMax = 0; // largest finite channel of the spheres, 0 when none is above 0
    bool logarithmic = false; // the polar radius is logarithmic over LogPlotDecades decades
    // A second response overlaid in dashes (plot A --vs B): its curves, at the
    // same light angles, and its node's name; curveMax covers both and the
    // title names both.
    std::vector<LobeCurve> versusCurves;  // with their spheres, at sphereSize
    std::string solidName, versusName; // the two in the legend: node names, or titles for one node twice
};

// Overlays `other`'s curves on `data`'s in dashes, on one scale; the strip
// shows both nodes' spheres side by side (`data`'s on the left), also on
// one scale.
void overlayPlot(PlotData &data, const PlotData &other);

// One line of the legend as drawn: its text, what it is, and where its
// baseline falls. Explanations are `optional`: a plot too small to hold
// every line leaves them out (and draws the rest closer) rather than run
// into the spheres or shrink its text below the size of a 512 x 384 plot
// (which only the smallest plots of many light angles come to).
struct LegendLine {
    enum Kind { Heading, Swatch, Note, Gap };
    std::string text;
    Kind kind = Note;
    bool optional = false;
    int curve = -1;       // the light angle a Swatch stands for
    double x = 0, y = 0;  // start of the line and its baseline, in pixels
    double fontSize = 0;  // in pixels
};
std::vector<LegendLine> legendLines(const PlotData &data, const PlotLayout &layout);

// Decades a logarithmic plot's radius spans, from the maximum down.
inline constexpr int LogPlotDecades = 3;

enum class PlotFormat { Png, Svg, Pdf };
// The form a file's extension names (".png", ".svg", ".pdf", any case), or none.
std::optional<PlotFormat> plotFormatFor(const std::string &path);

// Samples the node through a fresh session: edits, then connections, one
// white light of intensity 1 whose direction is moved between the angles.
// The spheres are as large as layoutPlot makes them for the request's size.
// Throws HostError for an unknown node, label or input, or a failed init.
PlotData samplePlot(const Module &module, const PlotRequest &request);
// The same for the node of a session as it is set now (the request's node,
// edits and connections are not used but for the title): the session's scene
// is replaced by the plot's light and sample object.
PlotData samplePlot(NodeSession &session, const PlotRequest &request);

// Draws the plot into the bytes of a PNG, SVG or PDF file of the layout's
// size (in pixels, or points for the vector forms). Throws HostError when
// cairo cannot.
std::string drawPlot(const PlotData &data, int width, int height, PlotFormat format = PlotFormat::Png);

// Rec. 709 luminance of a linear colour.
double luminance(const Vec3 &c);
// The largest finite value above 0, or 0 when there is none.
double plotScale(const std::vector<double> &values);
// A value divided by its plot's scale and held to 0..1: NaN and anything with
// a scale of 0 give 0 (so an all-zero plot draws flat), +infinity gives 1.
double scaledValue(double value, double scale);
// The polar radius of a value, 0..1: scaledValue, or on a logarithmic plot
// 1 at the scale falling by 1/LogPlotDecades a decade (0 below the last).
double plotRadius(double value, double scale, bool logarithmic);
// A linear level in 0..1 as an 8-bit sRGB display level.
unsigned char displayLevel(double linear);

// The title line: "Blinn LW — Glossiness=60%, Rotate←0.5".
std::string plotTitle(const std::string &nodeName, const std::vector<CaseEdit> &edits,
                      const std::vector<CaseConnection> &connections);

// Parses light angles "A,B,...": one to six numbers from 0 to 90 degrees.
bool parsePlotAngles(const std::string &text, std::vector<double> &angles);

// Parses "WxH"; answers false when it is not two whole numbers within the
// plot limits.
bool parsePlotSize(const std::string &text, int &width, int &height);

struct PlotOptions {
    std::string module;
    std::string node;
    std::vector<CaseEdit> edits;
    std::vector<std::string> connections; // INPUT=VALUE or INPUT=X,Y,Z, as typed
    std::string output;
    std::string size = "512x384";
    std::optional<std::string> angles;    // light angles "0,30,60,80"; the defaults when not given
    bool logarithmic = false;             // --log
    std::optional<std::string> versus;    // --vs NODE: a second node overlaid
    std::vector<CaseEdit> versusEdits;    // --vs-set: its edits (or, without --vs, the same node's)
};

// qelhost plot: 0 when the image was written, 2 for bad input (nothing is
// left under the output name then).
int runPlot(const PlotOptions &options, std::ostream &out, std::ostream &err);

// Adds the plot subcommand to the command line; its callback sets `status`.
void addPlotCommand(CLI::App &app, int &status);

} // namespace qelhost
