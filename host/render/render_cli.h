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
    std::string frames;        // --frames: a frame list (parseFrameList)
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
    bool log = false;          // a line a frame on standard error (it is not a terminal)
    bool json = false;         // the frames' lines (and --stats) as JSON lines on standard output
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
// Parses a frame list: items parted by commas, each a frame "N", a range
// "A-B" or a range with a step "A-B:S" (A, A+S, ... up to B). The frames come
// in the order written; a frame listed twice is refused, and so is a list of
// more than MaxFramesPerRender frames. Answers an error text or "".
std::string parseFrameList(const std::string &text, std::vector<int> &frames);
inline constexpr long long MaxFramesPerRender = 1000000;
// Frame numbers lie within +-MaxFrameNumber (nine digits either way).
inline constexpr int MaxFrameNumber = 999999999;
// "" when the frame number lies in that range, else the reason.
std::string checkFrameNumber(long long frame);
// The output name of a frame: one %d, %0Nd or run of N '#' in the pattern is
// replaced by the frame number (the '#' as %0Nd: "f_###" of -1 is "f_-01"),
// %% by %. Answers an error text or "" and sets `name`.
std::string frameFileName(const std::string &pattern, int frame, std::string &name);
// Whether the pattern holds a frame number.
bool hasFrameNumber(const std::string &pattern);


} // namespace qelhost::render
