// qelhost diff A B: two images compared, as a reviewer or a test compares a
// render with its reference.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/rendering.h"
#include "render/image_diff.h"

namespace qelhost {
namespace {

// Six significant digits without trailing zeros: 0.0123456789 becomes "0.0123457" and 2.50 becomes
// "2.5". The longest such text, sign and exponent included, fits the buffer easily.
std::string figure(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

} // namespace

namespace {

// diff's own answer, as a line or (with --json) as one JSON object.
int compare(const DiffOptions &o, bool json, std::ostream &out, std::ostream &err) {
    // Answers 2, which keeps "could not compare" apart from 1, "the images differ".
    auto fail = [&](const std::string &what) {
        reportError(err, "diff", what);
        return 2;
    };
    // Written as a negated comparison because NaN fails every comparison, so it is refused along
    // with negative values; infinity passes that test and needs isfinite. The range test of
    // --allow refuses NaN in the same way.
    if (!(o.threshold >= 0) || !std::isfinite(o.threshold)) return fail("--threshold must be 0 or more");
    if (!(o.allowed >= 0 && o.allowed <= 1)) return fail("--allow must be a share from 0 to 1");
    try {
        // Checked before either image is read, with both inputs named, so a bad output path ends
        // the run before any of the work.
        if (!o.output.empty()) render::checkOutputPath(o.output, {o.first, o.second});
        const render::ComparedImage a = render::readComparedImage(o.first);
        const render::ComparedImage b = render::readComparedImage(o.second);
        render::ImageDifference d;
        // A RenderError from the comparison itself is an answer, not a failure: it is printed on
        // out as a difference with exit code 1, and no picture is written. The same exception from
        // reading an image or writing the picture reaches the outer catch and gives 2.
        try {
            d = render::compareImages(a, b, o.threshold);
        } catch (const render::RenderError &e) {
            // The message is free text, and dump throws on invalid UTF-8 by default; the replace
            // handler substitutes such bytes so the object is still printed.
            if (json)
                out << nlohmann::ordered_json{{"same_size", false},
                                              {"differ", true},
                                              {"message", e.what()},
                                              {"first", {{"width", a.image.width}, {"height", a.image.height}}},
                                              {"second", {{"width", b.image.width}, {"height", b.image.height}}}}
                           .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                    << '\n';
            else
                out << e.what() << '\n';
            return 1;
        }
        // Without pixels the share is 0 rather than 0/0. With 5 of 200 pixels over, it is 0.025:
        // --allow 0.02 gives exit code 1, while --allow 0.025 gives 0, since a share equal to the
        // allowance passes.
        const double share = d.pixels > 0 ? static_cast<double>(d.over) / static_cast<double>(d.pixels) : 0.0;
        if (json) {
            // The picture comes before the object, so if writing it throws, standard output holds
            // no JSON at all.
            if (!o.output.empty()) render::writeImage(o.output, d.picture);
            out << nlohmann::ordered_json{{"same_size", true},
                                          {"differ", share > o.allowed},
                                          {"mean_error", d.meanError},
                                          {"max_error", d.maxError},
                                          {"pixels", d.pixels},
                                          {"over", d.over},
                                          {"share_over", share},
                                          {"threshold", o.threshold},
                                          {"allowed", o.allowed},
                                          {"width", a.image.width},
                                          {"height", a.image.height}}
                       .dump(2)
                << '\n';
            return share > o.allowed ? 1 : 0;
        }
        // The share is printed as a percentage, though --allow takes a fraction: 0.025 shows as
        // 2.5%. Here the line goes out before the picture, so it remains even when writing the
        // picture throws and the code becomes 2.
        out << "mean error " << figure(d.meanError) << ", max error " << figure(d.maxError) << ", " << figure(100 * share)
            << "% of pixels over " << figure(o.threshold) << " (" << d.over << " of " << d.pixels << ")\n";
        if (!o.output.empty()) render::writeImage(o.output, d.picture);
        return share > o.allowed ? 1 : 0;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

} // namespace

int runDiff(const DiffOptions &o, std::ostream &out, std::ostream &err) { return compare(o, false, out, err); }

void addDiffCommand(CLI::App &app, int &status) {
    // What diff reads from its command line: its options and --json.
    struct DiffLine {
        DiffOptions diff;
        bool json = false;
    };
    auto line = std::make_shared<DiffLine>();
    // Only a shorthand for the declarations below. It points into the shared DiffLine, which the
    // callback holds on to, so the fields CLI11 refers to outlive this function.
    DiffOptions *options = &line->diff;
    auto *cmd = app.add_subcommand("diff", "compare two PNG or EXR images; exit 1 when they differ beyond a threshold");
    cmd->add_option("first", options->first, "an image, .png or .exr")->required();
    cmd->add_option("second", options->second, "the image to compare it with")->required();
    cmd->add_option("-o,--output", options->output,
                    "a false-colour picture of the difference, .png or .exr (blue: within the threshold, red to "
                    "yellow: beyond it)");
    cmd->add_option("--threshold", options->threshold,
                    "the largest channel difference a pixel may have, in the files' values (default 0: any)");
    cmd->add_option("--allow", options->allowed, "the share of pixels that may be over the threshold (default 0)");
    cmd->add_flag("--json", line->json, "print one JSON object (docs/commands.md) instead of the line");
    cmd->callback([line, &status] { status = compare(line->diff, line->json, std::cout, std::cerr); });
}

} // namespace qelhost
