// qelhost render and qelhost preview: options, their checks and the commands.
// Exit codes as for the other commands: 0 success, 2 bad arguments or input.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qelhost::render {

struct RenderOptions {
    std::string module;
    std::string scene;
    std::string output;
    std::optional<int> frame;  // --frame N
    std::string frames;        // --frames A-B
    std::string size;          // WxH; the scene's camera size when empty
    int samplesPerPixel = 4;
    int threads = 0;           // 0: every core
    std::string mode = "render";
    std::string background;    // R,G,B; the scene's Background (black without one) when empty
    bool half = false;         // EXR in half floats (refused for PNG)
    double exposure = 0;       // EV: the image is scaled by 2^exposure
    bool quiet = false;
    bool stats = false;
    bool progress = false;     // draw the progress bar (standard error is a terminal)
};
int runRender(const RenderOptions &options, std::ostream &out, std::ostream &err);

struct PreviewOptions {
    std::string module;
    std::string node;
    std::vector<std::string> edits;    // LABEL=VALUE
    std::vector<std::string> connects; // INPUT=VALUE or INPUT=X,Y,Z
    std::string output;
    int size = 256;
    int samplesPerPixel = 4;
    int threads = 0;
    double exposure = 0;
    bool stats = false;
};
int runPreview(const PreviewOptions &options, std::ostream &out, std::ostream &err);

// Largest image: per side and in all.
inline constexpr int MaxImageSide = 16384;
inline constexpr long long MaxImagePixels = 64ll * 1024 * 1024;

// Parses "WxH" (or "N" for a square); answers an error text or "".
std::string parseImageSize(const std::string &text, int &width, int &height);
// Parses "A-B" (A <= B, either may be negative); answers an error text or "".
std::string parseFrameRange(const std::string &text, int &first, int &last);
// Frame numbers lie within +-MaxFrameNumber (nine digits either way).
inline constexpr int MaxFrameNumber = 999999999;
// "" when the frame number lies in that range, else the reason.
std::string checkFrameNumber(long long frame);
// The output name of a frame: one %d or %0Nd in the pattern is replaced by
// the frame number, %% by %. Answers an error text or "" and sets `name`.
std::string frameFileName(const std::string &pattern, int frame, std::string &name);
// Whether the pattern holds a frame number.
bool hasFrameNumber(const std::string &pattern);


} // namespace qelhost::render
