// One evaluation asked for on the command line or in a case file: which node,
// the panel edits and connections to make, and the sample and lights to shade.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lwsdk.h"

namespace qelhost {

using Vec3 = std::array<double, 3>;

struct CaseLight {
    std::string name;      // "Light1", "Light2", ... unless named
    Vec3 dir{0, 0, 1};     // from the sample toward the light
    Vec3 color{1, 1, 1};
    bool active = true;
    unsigned flags = 0;
};

struct CaseEdit {
    std::string label; // a control label, "Label#N", or an identifier such as 0x8015
    std::string value; // as text: "0.5", "35%", "0.8,0.2,0.1", "180", "Key*;!Fill"
};

struct CaseConnection {
    std::string input;
    std::vector<double> value; // 1 or 3 numbers
};

struct EvalCase {
    std::string node; // user name ("OrenNayar") or server name ("Qel_OREN")
    std::vector<CaseEdit> edits;
    std::vector<CaseConnection> connections;
    Vec3 normal{0, 0, 1}; // outward shading normal
    Vec3 view{0, 0, 1};   // from the sample toward the eye
    std::vector<CaseLight> lights;
    Vec3 ambient{0, 0, 0};
    bool preview = false; // init mode
    double time = 0;
    std::optional<unsigned> build;
    bool modeler = false;
    std::uint32_t rayFlags = LWRT_CAMERA; // LWRT_ bits of the ray the sample is shaded for
    bool rayGiven = false;               // the case named its ray ("ray" key)
};

// The ray names a sample may be shaded for, as an error message lists them.
inline constexpr const char *RayNames = "give camera (the default), shadow, preview or exiting";

// The LWRT_ bits of a ray named on the command line or in a case: "camera"
// (LWRT_CAMERA), "shadow" (LWRT_SHADOW), "preview" (LWRT_PREVIEW) or
// "exiting" (LWRT_EXITING). Nothing for another name, with `error` (when
// given) saying why: a real host has no occlusion ray, so "occlusion" is
// refused as well.
std::optional<std::uint32_t> rayFlagsNamed(const std::string &name, std::string *error = nullptr);

// Parses one case-file line (a JSON object). On failure answers nullopt and
// sets `error` to what is wrong, in plain words; for a fault of the JSON's
// syntax `column` (when given) is set to the 1-based byte of the line where
// it was found, else left as it is.
std::optional<EvalCase> parseCaseLine(const std::string &line, std::string &error, std::size_t *column = nullptr);

// What nlohmann-json says of a fault, without its own numbering and without
// the place it gives in the text it read ("[json.exception.parse_error.101]
// parse error at line 1, column 45: syntax error ..." becomes "syntax
// error ..."), so that the place can be said in the file's own terms.
std::string plainJsonMessage(const std::string &what);

// Parses comma-separated numbers, at least `minCount` and at most `maxCount`.
std::optional<std::vector<double>> parseNumbers(const std::string &text, std::size_t minCount,
                                                std::size_t maxCount);
// Parses a light given as X,Y,Z[:R,G,B[:NAME]].
std::optional<CaseLight> parseLightSpec(const std::string &text, std::string &error);
// Splits LABEL=VALUE at the first '='.
std::optional<CaseEdit> parseEdit(const std::string &text);
// Parses a constant on an input, INPUT=VALUE or INPUT=X,Y,Z.
std::optional<CaseConnection> parseConnection(const std::string &text);

struct PanelView;

// An edit made ready for the panel that `view` shows, as NodeSession makes
// every edit a user types:
//  - a label two or more shown controls share ("Linear" on HairHilight) is
//    refused, naming the ways to say which: LABEL#N by position, or the
//    control's id;
//  - a colour given as whole numbers of which one is above 1 ("255,128,0")
//    is read as 0-255, as the host's colour fields show colours, and `note`
//    says so; a decimal point ("2.0,0,0") keeps a value beyond 1.
struct PreparedEdit {
    std::string address; // the label, "LABEL#N" or id, as given
    std::string value;   // the value text the panel is to take
    std::string note;    // "LABEL=VALUE: ..." when the value was read otherwise than written
    std::string error;   // why the edit is refused; empty when it is not
};
PreparedEdit prepareEdit(const PanelView &view, const CaseEdit &edit);

// Gives lights without a name "LightN" by their position.
void nameLights(std::vector<CaseLight> &lights);

// Formats a double with 17 significant digits.
std::string formatNumber(double value);

} // namespace qelhost
