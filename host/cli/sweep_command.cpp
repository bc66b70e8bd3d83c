// qelhost sweep: a row of shader balls, one control of a node stepped from
// FROM to TO, each ball labelled with the control's name and the value the
// panel shows for it.
#include "cli/sweep_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <tuple>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/render_report.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/module.h"
#include "panel/panel_service.h"
#include "panel/panel_text.h"
#include "render/camera.h"
#include "render/image.h"
#include "render/labels.h"
#include "render/preview.h"
#include "render/progress.h"
#include "render/render_cli.h"
#include "session/session.h"

namespace qelhost {
namespace {

// A value of the command line that is not fit to sweep; the text says why.
struct SweepFault {
    // It is not derived from std::exception, so runSweep catches it in a handler of its own.
    // Helpers deep in the checks can throw it, and the text still reaches the user as an ordinary
    // error with exit code 2.
    std::string what;
};

// The text of a number that the panel reads back as the same double.
std::string exactText(double x) {
    // Seventeen significant digits are enough to bring any finite double back unchanged. The
    // longest such text, with sign, point and exponent, is 24 characters, so 32 bytes hold it with
    // its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// The control the address names among the visible ones: its id, LABEL#N,
// or a label that only one control has.
const PanelControlView &findSweptControl(const PanelView &view, const std::string &node, const std::string &address) {
    // An address that parses as an id is tried as one first. When no visible control has that id,
    // the search goes on and treats the same text as a label.
    if (const std::optional<std::uint32_t> id = parsePanelControlId(address))
        for (const PanelControlView &c : view.controls)
            if (c.id == *id) return c;
    std::string label = address;
    int position = 0;
    // A number is split off only when one to three digits and nothing else follow the last '#'.
    // "Glossiness#12" has its '#' at 10 and a length of 13, so the difference of 3 passes and
    // gives the label "Glossiness" and position 12. Otherwise the whole address stays the label,
    // and position 0 means that no number was given.
    if (const std::size_t hash = address.rfind('#'); hash != std::string::npos && hash + 1 < address.size() &&
                                                     address.find_first_not_of("0123456789", hash + 1) == std::string::npos &&
                                                     address.size() - hash <= 4) {
        label = address.substr(0, hash);
        position = std::atoi(address.c_str() + hash + 1);
    }
    // The pointers lead into view.controls, and so does the reference returned at the end. The
    // view must therefore outlive the result, or the caller must copy it, as runSweep does.
    std::vector<const PanelControlView *> found;
    std::vector<std::string> labels;
    for (const PanelControlView &c : view.controls) {
        if (!c.label.empty()) labels.push_back(c.label);
        if (c.label == label) found.push_back(&c);
    }
    if (found.empty())
        throw SweepFault{"node '" + node + "' has no control '" + address + "'" + didYouMean(address, labels)};
    // A bare label is accepted only when it is unique, since picking one of several would step a
    // control the user may not have meant. For three matches of "Size" the choices read "Size#1,
    // Size#2 or Size#3".
    if (position == 0 && found.size() > 1) {
        std::string choices;
        for (std::size_t i = 0; i < found.size(); ++i)
            choices += (i == 0 ? "" : i + 1 == found.size() ? " or " : ", ") + label + "#" + std::to_string(i + 1);
        throw SweepFault{"node '" + node + "' has " + std::to_string(found.size()) + " controls labelled '" + label +
                         "': name one, " + choices};
    }
    // Positions count from 1 in the order of view.controls. A missing number becomes 1, which is
    // unambiguous because several matches without a number have already been refused.
    const int index = position == 0 ? 1 : position;
    if (index < 1 || index > static_cast<int>(found.size()))
        throw SweepFault{"node '" + node + "' has " + std::to_string(found.size()) + " control" +
                         (found.size() == 1 ? "" : "s") + " labelled '" + label + "', not " + std::to_string(index)};
    return *found[static_cast<std::size_t>(index - 1)];
}

// What a control that cannot be swept is, in a user's words.
std::string kindInWords(const PanelControlView &c) {
    // These texts complete the sentence "'X' is ..., not a number" in runSweep. A kind without a
    // phrase here is shown by its raw name.
    if (c.kind == "iBoolean") return "a switch";
    if (c.kind == "iChoice") return "a choice";
    if (c.kind == "color-env") return "a colour";
    if (c.kind == "string") return "a text";
    if (c.kind == "sInfo") return "an information line";
    return "of kind " + c.kind;
}

// Percentages are stored as fractions. This test decides whether sweepEnd accepts a '%' and how
// shownValue prints limits in messages.
bool isPercent(const PanelControlView &c) { return c.kind == "percent-env"; }

// The control's name under the balls: its label, or LABEL#N where several
// controls share the label.
std::string labelOf(const PanelView &view, const PanelControlView &control) {
    // The count includes the control itself, so it is 1 for a unique label and the number is added
    // only from 2 upwards.
    const auto shared = std::count_if(view.controls.begin(), view.controls.end(),
                                      [&](const PanelControlView &c) { return c.label == control.label; });
    return shared > 1 ? control.label + "#" + std::to_string(control.position) : control.label;
}

// Whether the control holds one number a sweep can step: a percentage, a
// one-number envelope, a float or a whole number (not a switch or a choice).
bool sweepable(const PanelControlView &c) {
    // The type of the value alone is not enough: switches and choices are also stored as integers,
    // and a colour is also a parameter, so the kind rules these out.
    switch (c.value.type) {
    case PanelValueType::Parameter: return c.kind != "color-env" && c.value.count == 1;
    case PanelValueType::Float: return true;
    case PanelValueType::Integer: return c.kind != "iBoolean" && c.kind != "iChoice";
    default: return false;
    }
}

// FROM or TO in the control's stored units: "35%" or 0.35 for a
// percentage, a plain number otherwise.
double sweepEnd(const PanelControlView &c, const std::string &which, const std::string &text) {
    // The '%' sign is honoured only on a percentage control. On others it stays in the digits,
    // strtod stops in front of it and the text is refused.
    const bool percent = isPercent(c) && !text.empty() && text.back() == '%';
    const std::string digits = percent ? text.substr(0, text.size() - 1) : text;
    char *end = nullptr;
    // An empty text, or a lone "%", becomes NAN without calling strtod, so end stays null. The
    // empty test in the next condition comes first and keeps that null from being compared.
    const double v = digits.empty() ? NAN : std::strtod(digits.c_str(), &end);
    // The number must use up the whole text, so "35abc" is refused. Looking for n and i keeps out
    // the words "nan" and "inf", which strtod would accept.
    const bool whole = !digits.empty() && end == digits.c_str() + digits.size() &&
                       digits.find_first_of("nNiI") == std::string::npos;
    // The test for a finite value catches what the letters cannot: "1e999" is well formed but
    // overflows to infinity.
    if (!whole || !std::isfinite(v))
        throw SweepFault{which + " '" + text + "' is not a number" +
                         (isPercent(c) ? " (a percentage: 35% or 0.35)" : "")};
    // "35%" gives 35 / 100 = 0.35, the same stored value as typing 0.35.
    return percent ? v / 100 : v;
}

std::string shownValue(const PanelControlView &c, double v) {
    return isPercent(c) ? formatPanelPercent(v) : exactText(v);
}

// FROM and TO: two different numbers within the control's hard limits.
void checkRange(const PanelControlView &c, double from, double to, const SweepOptions &o) {
    // The comparison is made on stored values, so "35%" and "0.35" count as the same end.
    if (from == to)
        throw SweepFault{"FROM and TO are the same (" + shownValue(c, from) + "): there is nothing to sweep"};
    // The typed text travels with each value so that the message repeats what the user wrote,
    // while the limit is printed in the panel's form. Only limits marked as hard refuse a value.
    // Checking the two ends is enough, because the steps lie between them.
    for (const auto &[name, v, typed] : {std::tuple{"FROM", from, o.from}, std::tuple{"TO", to, o.to}}) {
        if (c.hardMin && c.min && v < *c.min)
            throw SweepFault{std::string(name) + " " + typed + " is below the hard minimum " + shownValue(c, *c.min) +
                             " of '" + c.label + "'"};
        if (c.hardMax && c.max && v > *c.max)
            throw SweepFault{std::string(name) + " " + typed + " is above the hard maximum " + shownValue(c, *c.max) +
                             " of '" + c.label + "'"};
    }
}

// A camera under which a point (x, y, 1) lands on the pixel the labels are
// meant for: the sheet is flat, so its labels are placed in pixels.
render::Camera sheetCamera(int width, int height) {
    render::Camera camera;
    camera.width = width;
    camera.height = height;
    return camera;
}

// Turns a pixel position into the range -1 to 1 that sheetCamera expects, with y flipped because
// pixel rows run downwards. On a sheet 640 wide, x = 64 becomes 2 * 64 / 640 - 1 = -0.8, and y =
// 0, the top row, becomes 1.
scene::LabelDesc sheetLabel(const std::string &text, double x, double y, double size, int width, int height) {
    scene::LabelDesc label;
    label.text = text;
    label.position = {2.0 * x / width - 1.0, 1.0 - 2.0 * y / height, 1.0};
    label.size = size;
    return label;
}

// A label's font size so that it fits the ball's width: the bold face's
// characters are about 0.7 of the size wide.
double fittedSize(const std::string &text, double size, int width) {
    std::size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so leaving them out counts characters
    // rather than bytes. An accented letter then does not shrink the label twice.
    for (const unsigned char ch : text)
        if ((ch & 0xC0) != 0x80) ++characters;
    if (characters == 0) return size;
    // The text may take nine tenths of the ball. With a width of 128, 20 characters give 115.2 /
    // 14, about 8.2, while 5 characters would allow about 32.9 and so keep the size passed in.
    return std::min(size, 0.9 * width / (0.7 * static_cast<double>(characters)));
}

// The balls side by side over the band, and the labels in the band.
render::Image8 composeSheet(const std::vector<render::Image8> &balls, const std::vector<std::string> &values,
                            const std::string &name, int size) {
    render::Image8 sheet;
    // Five balls of 128 make a sheet 640 wide and 128 + 38 = 166 high. Each ball must be a square
    // of exactly this size with three bytes a pixel, and there must be a value for each ball,
    // since the loops below rely on both.
    sheet.width = size * static_cast<int>(balls.size());
    sheet.height = size + sweepBandHeight(size);
    sheet.rgb.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 0);
    // The band in the preview's own dark grey, a shade darker.
    for (std::size_t i = static_cast<std::size_t>(sheet.width) * size * 3; i < sheet.rgb.size(); ++i) sheet.rgb[i] = 38;
    // Rows are copied one at a time because a row of the sheet is as long as all balls together.
    // Row y of ball b starts at pixel y * sheet.width + b * size.
    for (std::size_t b = 0; b < balls.size(); ++b)
        for (int y = 0; y < size; ++y)
            std::copy_n(balls[b].rgb.data() + static_cast<std::size_t>(y) * size * 3, static_cast<std::size_t>(size) * 3,
                        sheet.rgb.data() + (static_cast<std::size_t>(y) * sheet.width + b * size) * 3);
    // A third of the band leaves room for two lines, the name one font height below the balls and
    // the value at 2.1. For size 128 the font is about 12.7, which puts them near rows 141 and
    // 155.
    const double font = sweepBandHeight(size) / 3.0;
    std::vector<scene::LabelDesc> labels;
    for (std::size_t b = 0; b < balls.size(); ++b) {
        const double x = (static_cast<double>(b) + 0.5) * size;
        labels.push_back(sheetLabel(name, x, size + font, fittedSize(name, font, size), sheet.width, sheet.height));
        labels.push_back(
            sheetLabel(values[b], x, size + 2.1 * font, fittedSize(values[b], font, size), sheet.width, sheet.height));
    }
    // Labels come last, since they are drawn onto the band already filled above.
    render::drawLabels(sheet, labels, sheetCamera(sheet.width, sheet.height), sheet.height);
    return sheet;
}

} // namespace

// Three tenths of the ball's side, with a floor of 36 so that small sheets still have readable
// labels. A size of 128 gives 38.4, rounded to 38; sizes up to 120 give 36.
int sweepBandHeight(int size) { return static_cast<int>(std::lround(std::max(36.0, 0.3 * size))); }

// From 0 to 1 in 5 steps this gives 0, 0.25, 0.5, 0.75 and 1. The last value is taken from `to`
// directly because the formula could miss it by a rounding error.
std::vector<double> sweepValues(double from, double to, int steps) {
    std::vector<double> values;
    for (int i = 0; i < steps; ++i) {
        // The ends exactly as given, the steps between evenly spaced.
        const double t = static_cast<double>(i) / (steps - 1);
        values.push_back(i == 0 ? from : i == steps - 1 ? to : from + (to - from) * t);
    }
    return values;
}

// Options are checked before the module is opened, and the control and its range before any ball
// is rendered, so bad input fails early. The sheet is written only after all balls are done.
int runSweep(const SweepOptions &o, std::ostream &, std::ostream &err) {
    auto fail = [&](const std::string &what) {
        reportError(err, "sweep", what);
        return 2;
    };
    if (o.steps < MinSweepSteps || o.steps > MaxSweepSteps)
        return fail("--steps must be " + std::to_string(MinSweepSteps) + " to " + std::to_string(MaxSweepSteps) +
                    ", not " + std::to_string(o.steps));
    if (o.size < MinSweepSize || o.size > MaxSweepSize)
        return fail("--size must be " + std::to_string(MinSweepSize) + " to " + std::to_string(MaxSweepSize) +
                    " pixels a ball, not " + std::to_string(o.size));
    if (o.samplesPerPixel < 1 || o.samplesPerPixel > render::MaxSamplesPerPixel)
        return fail("--spp must be 1 to " + std::to_string(render::MaxSamplesPerPixel));
    if (o.threads < 0 || o.threads > 4096) return fail("--threads must be 0 (every core) to 4096");
    if (render::imageFormatFor(o.output) != render::ImageFormat::Png)
        return fail(o.output + ": a sweep is written as PNG; name the output .png");
    try {
        // The module's own file is passed along so that the output can be checked against it.
        render::checkOutputPath(o.output, {moduleFile(o.module)});
    } catch (const render::RenderError &e) {
        return fail(e.what());
    }
    auto module = openModule(o.module, "sweep", err);
    if (!module) return 2;
    try {
        std::vector<std::string> warnings;
        SessionOptions sessionOptions;
        // The session is given a pointer to this list, so the list is declared first and outlives
        // it. The module is declared outside the try block for the same reason.
        sessionOptions.warnings = &warnings;
        NodeSession session(*module, o.node, sessionOptions);
        const std::string nodeName = session.node().server().userName;
        // The --set edits come before the panel is read, so that they can make the swept control
        // visible or available in the view the checks use.
        for (const CaseEdit &e : o.edits) session.edit(e);
        if (!session.panel()) return fail("node '" + nodeName + "' has no panel, so nothing to sweep");
        const PanelView before = viewPanel(session.panel());
        if (!before.ok) return fail("the panel of '" + nodeName + "' cannot be read: " + before.error);
        const PanelControlView control = findSweptControl(before, nodeName, o.control);
        if (!sweepable(control))
            return fail("'" + o.control + "' is " + kindInWords(control) +
                        ", not a number: a sweep steps a percentage or a number control");
        if (!control.available) {
            // Names the controls that this one waits for, as in "'A' or 'B'". When none of their
            // ids is in the view, "another control" stands in.
            std::string waits;
            for (const std::uint32_t id : control.enabledBy)
                for (const PanelControlView &c : before.controls)
                    if (c.id == id) waits += (waits.empty() ? "'" : " or '") + c.label + "'";
            return fail("'" + o.control + "' is unavailable while " + (waits.empty() ? "another control" : waits) +
                        " is 0: make it available with --set first");
        }
        const double from = sweepEnd(control, "FROM", o.from), to = sweepEnd(control, "TO", o.to);
        checkRange(control, from, to, o);

        render::PreviewSettings settings;
        settings.size = o.size;
        settings.samplesPerPixel = o.samplesPerPixel;
        settings.threads = o.threads;
        // A bar over every ball's tiles, shown only when the sweep is slow.
        std::optional<render::ProgressBar> bar;
        // The bar's total is the tiles of one ball times the number of balls, so one bar runs
        // across all previews. The settings hold a pointer to it, so it must live until the last
        // render.
        if (render::progressWanted(stderr, quietRequested()))
            bar.emplace(err, "sweep", render::tileCount(o.size, o.size, render::RenderSettings{}) * o.steps,
                        render::SlowWorkSeconds);
        settings.progress = bar ? &*bar : nullptr;
        // The id is used for the edits because a label may be shared by several controls.
        const std::string address = formatControlId(control.id);
        std::vector<render::Image8> balls;
        std::vector<std::string> shown;
        for (double v : sweepValues(from, to, o.steps)) {
            // Whole-number controls get rounded steps: 0 to 5 in 4 steps gives 0, 2, 3 and 5. A
            // range shorter than the steps repeats values, so neighbouring balls can be equal.
            if (control.value.type == PanelValueType::Integer) v = std::round(v);
            // Each step edits the same session, replacing the value of the step before. The exact
            // text keeps the panel from receiving a shortened number.
            session.edit({address, exactText(v)});
            // The panel is read again after the edit, so the label shows the control's own text
            // for the value. The exact number remains if the control is no longer in the view.
            const PanelView now = viewPanel(session.panel());
            std::string text = exactText(v);
            for (const PanelControlView &c : now.controls)
                if (c.id == control.id) text = c.valueText;
            shown.push_back(text);
            balls.push_back(render::toSrgb8(render::renderPreview(session, settings)));
        }
        if (bar) bar->finish();
        for (const std::string &w : warnings) reportWarning(err, "sweep", w);
        const render::Image8 sheet = composeSheet(balls, shown, labelOf(before, control), o.size);
        // An empty string means success; otherwise the text says why the file could not be
        // written.
        if (const std::string why = writeFileAtomically(o.output, render::encodePng(sheet)); !why.empty())
            return fail(why);
        return 0;
    } catch (const SweepFault &f) {
        return fail(f.what);
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

void addSweepCommand(CLI::App &app, int &status) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The callback's shared pointer keeps them alive until then.
    auto options = std::make_shared<SweepOptions>();
    auto *cmd = app.add_subcommand("sweep", "render a node's previews with one control stepped, side by side");
    cmd->add_option("node", options->node, NodeHelp)->required();
    cmd->add_option("control", options->control, "the control to step: its label, LABEL#N or its id")->required();
    cmd->add_option("from", options->from, "the first value, as the panel takes it (35% or 0.35)")->required();
    cmd->add_option("to", options->to, "the last value")->required();
    cmd->add_option("--steps", options->steps,
                    "balls on the sheet, " + std::to_string(MinSweepSteps) + " to " + std::to_string(MaxSweepSteps) +
                        " (default 5)");
    cmd->add_option("--size", options->size, "each ball's side in pixels (default 128)");
    addEditOption(*cmd, "--set", options->edits, EditHelp + std::string(", made before the sweep"));
    cmd->add_option("-o,--output", options->output, "the sheet, a .png file")->required();
    cmd->add_option("--spp", options->samplesPerPixel, "stratified samples per pixel (default 4)");
    cmd->add_option("--threads", options->threads, "render threads (default: every core)");
    cmd->add_option("--module", options->module, ModuleHelp);
    // `status` is captured by reference, so the caller's variable must still exist when the
    // command line is parsed.
    cmd->callback([options, &status] { status = runSweep(*options, std::cout, std::cerr); });
}

} // namespace qelhost
