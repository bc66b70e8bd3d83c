// qelhost render SCENE -o OUT: a scene file rendered to an image, or to one
// image per frame of a range.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "cli/install_paths.h"
#include "cli/options.h"
#include "cli/render_report.h"
#include "cli/rendering.h"
#include "session/eval_case.h"
#include "session/session.h"
#include "core/module.h"
#include "render/labels.h"
#include "render/render_cli.h"
#include "render/scene_render.h"
#include "scene/raytracer.h"

namespace qelhost::render {
namespace {

// A frame number: "" and the number, or why not (not a whole number, or
// outside the frame range).
std::string parseFrame(std::string_view text, int &frame) {
    // from_chars takes a leading '-' but no '+' and no blanks, and the whole text must be used up:
    // "12x" stops at the x and is refused. A number too long for long long still consumes all its
    // digits, so it gets past that test and is reported as out of range instead. "" means success,
    // here and in the other parsers of this file.
    long long wide = 0;
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, wide);
    if (text.empty() || r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return "not a whole number";
    // Past a long long it is past the range too; the message names it as written.
    if (const std::string why = checkFrameNumber(r.ec == std::errc() ? wide : MaxFrameNumber + 1LL); !why.empty())
        return r.ec == std::errc() ? why : "frame " + std::string(text) + why.substr(why.find(" is outside"));
    // Reached after the range check on the wide value, so nothing is cut off by narrowing. Any
    // refusal has returned earlier and leaves frame as it was.
    frame = static_cast<int>(wide);
    return "";
}

} // namespace

// The qualified name is needed: an unqualified call would find this three-argument function in the
// inner namespace and look no further for the one that takes the limits.
std::string parseImageSize(const std::string &text, int &width, int &height) {
    return qelhost::parseImageSize(text, MaxImageSide, MaxImagePixels, width, height);
}

// "-5--2" splits at index 2 into "-5" and "-2", while "-5" alone has no separator and is no range.
// "5-" leaves an empty last part, which parseFrame refuses. first and last are set once both parts
// and their order have passed.
std::string parseFrameRange(const std::string &text, int &first, int &last) {
    // The separating '-' is the first one after the first character, so that
    // a negative first frame reads as such.
    const auto dash = text.find('-', 1);
    if (dash == std::string::npos) return "frame range '" + text + "' is not FIRST-LAST (e.g. 1-30)";
    int a = 0, b = 0;
    for (const auto &[part, frame] : {std::pair{std::string_view(text).substr(0, dash), &a},
                                      std::pair{std::string_view(text).substr(dash + 1), &b}}) {
        const std::string why = parseFrame(part, *frame);
        // The comparison is with parseFrame's exact words, as is the one in parseFrameList. Change
        // that text in one place and the form errors fall through to the range message.
        if (why == "not a whole number") return "frame range '" + text + "' is not FIRST-LAST (e.g. 1-30)";
        if (!why.empty()) return "frame range '" + text + "': " + why;
    }
    if (a > b) return "frame range '" + text + "' runs backwards (the first frame is after the last)";
    first = a;
    last = b;
    return "";
}

// Takes a long long so that a number can be tested before it is narrowed to int. parseFrame cuts
// this message at " is outside" to put the number in as typed, so those words must stay in it.
std::string checkFrameNumber(long long frame) {
    if (frame >= -MaxFrameNumber && frame <= MaxFrameNumber) return "";
    return "frame " + std::to_string(frame) + " is outside -" + std::to_string(MaxFrameNumber) + " to " +
           std::to_string(MaxFrameNumber);
}

// Works in three passes: the items are parsed into runs and their frames counted, the runs are
// expanded in the order written, and a sorted copy is searched for repeats. "10-12,3" gives 10,
// 11, 12, 3, not sorted. frames is replaced at the very end, so an error leaves it alone.
std::string parseFrameList(const std::string &text, std::vector<int> &frames) {
    struct Run {
        // A view into the text argument, kept for the messages about repeated frames. It stays
        // valid because text outlives the runs.
        std::string_view text;
        int first, last, step;
    };
    std::vector<Run> runs;
    const bool alone = text.find(',') == std::string::npos;
    // Where an item stands, for the messages of a list of several.
    auto where = [&](std::string_view item, std::size_t index) {
        return alone ? "frame range '" + text + "'"
                     : "frame list '" + text + "': item " + std::to_string(index + 1) + " '" + std::string(item) + "'";
    };
    long long count = 0;
    std::size_t start = 0;
    // The loop ends at the item that reaches the end of the text, not at the last comma. So "1,"
    // goes round once more with start equal to the size and reports item 2 as empty, and an empty
    // text reports item 1.
    for (std::size_t index = 0;; ++index) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = std::string_view(text).substr(start, comma - start);
        if (item.empty())
            return "frame list '" + text + "': item " + std::to_string(index + 1) + " is empty";
        Run run{item, 0, 0, 1};
        std::string_view range = item;
        // The step is cut off first, so a '-' in it cannot be taken for the range's separator.
        // Everything after the first colon has to be one int: "1-9:2:3" leaves "2:3" and is
        // refused, as are 0, negative steps and overflow.
        if (const auto colon = item.find(':'); colon != std::string_view::npos) {
            range = item.substr(0, colon);
            const std::string_view step = item.substr(colon + 1);
            const char *end = step.data() + step.size();
            const auto r = std::from_chars(step.data(), end, run.step);
            if (step.empty() || r.ptr != end || r.ec != std::errc() || run.step < 1)
                return where(item, index) + ": the step '" + std::string(step) + "' is not a whole number from 1";
        }
        // The separating '-' is the first one after the first character, so
        // that a negative first frame reads as such.
        const auto dash = range.find('-', 1);
        // range is shorter than item just when a colon was cut off, so this catches "5:2", a
        // single frame with a step.
        if (dash == std::string_view::npos && range.size() < item.size())
            return where(item, index) + " has a step but no range; write FIRST-LAST:STEP";
        if (dash == std::string_view::npos) {
            const std::string why = parseFrame(range, run.first);
            if (why == "not a whole number")
                return where(item, index) + " is not a frame, FIRST-LAST or FIRST-LAST:STEP (e.g. 1-30:2)";
            if (!why.empty()) return where(item, index) + ": " + why;
            run.last = run.first;
        } else {
            for (const auto &[part, frame] : {std::pair{range.substr(0, dash), &run.first},
                                              std::pair{range.substr(dash + 1), &run.last}}) {
                const std::string why = parseFrame(part, *frame);
                if (why == "not a whole number")
                    return where(item, index) + " is not FIRST-LAST or FIRST-LAST:STEP (e.g. 1-30:2)";
                if (!why.empty()) return where(item, index) + ": " + why;
            }
            if (run.first > run.last) return where(item, index) + " runs backwards (the first frame is after the last)";
        }
        // Counts the frames a run will give, both ends included: 1-10:4 yields (10 - 1) / 4 + 1 =
        // 3, for 1, 5 and 9. The limit is tested here, before anything is expanded, so a huge
        // range is refused without allocating its frames.
        count += (static_cast<long long>(run.last) - run.first) / run.step + 1;
        if (count > MaxFramesPerRender)
            return where(item, index) + ": the list holds more than " + std::to_string(MaxFramesPerRender) +
                   " frames, more than one render takes; give the farm smaller pieces";
        runs.push_back(run);
        if (comma == text.size()) break;
        start = comma + 1;
    }
    std::vector<std::pair<int, std::size_t>> seen; // frame, run
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(count));
    // f is a long long because the step may be as large as an int can hold; adding it to a frame
    // near the top could otherwise overflow before the loop's test ends it.
    for (std::size_t r = 0; r < runs.size(); ++r)
        for (long long f = runs[r].first; f <= runs[r].last; f += runs[r].step) {
            out.push_back(static_cast<int>(f));
            seen.emplace_back(static_cast<int>(f), r);
        }
    // Sorting by frame, then by run, puts equal frames side by side with the earlier item first.
    // For "1-5,3" the pairs (3, 0) and (3, 1) meet, and the message names '1-5' before '3'. One
    // run cannot repeat a frame by itself, since its step is at least 1.
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 1; i < seen.size(); ++i)
        if (seen[i].first == seen[i - 1].first) {
            const std::string a(runs[seen[i - 1].second].text), b(runs[seen[i].second].text);
            return "frame list '" + text + "': frame " + std::to_string(seen[i].first) + " comes twice (" +
                   (a == b ? "listed twice as '" + a + "'" : "in '" + a + "' and in '" + b + "'") + ")";
        }
    frames = std::move(out);
    return "";
}

// Copies the pattern, replacing a run of '#' or a %d form with the frame number. A pattern with no
// number is accepted and gives the same name for every frame; hasFrameNumber is there to tell.
// Whether a pattern is refused depends on the pattern and not on the frame, and name is left alone
// then.
std::string frameFileName(const std::string &pattern, int frame, std::string &name) {
    std::string out;
    int numbers = 0;
    // The frame number in `width` characters at least, as printf does: %05d
    // of -7 is "-0007", %5d of -7 is "   -7".
    auto put = [&](std::size_t width, bool zeros) {
        const std::string sign = frame < 0 ? "-" : "";
        // Widened before it is negated, because the lowest int has no positive counterpart in int.
        std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
        // The sign counts towards the width: "####" turns -7 into "-007". Zeros go between sign
        // and digits, blanks before the sign. A number wider than asked is written whole, so "##"
        // turns 1234 into "1234".
        if (sign.size() + digits.size() < width) {
            const std::size_t pad = width - sign.size() - digits.size();
            digits = zeros ? sign + std::string(pad, '0') + digits : std::string(pad, ' ') + sign + digits;
        } else {
            digits = sign + digits;
        }
        out += digits;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '#') {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == '#') ++j;
            if (j - i > 12) return "output name '" + pattern + "': at most 12 '#' stand for the frame number";
            if (++numbers > 1) return "output name '" + pattern + "' holds more than one frame number";
            put(j - i, true);
            // The loop's own ++i follows, so i is left on the last '#'. In "a####b" the run spans
            // 1 to 4, i becomes 4, and the next character read is the b.
            i = j - 1;
            continue;
        }
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int width = 0;
        // The 0 is noted as a flag but not skipped; the digit loop reads it too and it adds
        // nothing, so "%05d" gives width 5. That loop stops once width reaches 100, which keeps a
        // long row of digits from overflowing, and the test after it refuses widths above 12.
        const bool zeros = j < pattern.size() && pattern[j] == '0';
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || width > 12)
            return "output name '" + pattern + "': only %d, %0Nd (N up to 12) and %% may follow '%'";
        if (++numbers > 1) return "output name '" + pattern + "' holds more than one frame number";
        put(static_cast<std::size_t>(width), zeros);
        i = j;
    }
    name = out;
    return "";
}

// Formats two different frames and compares the names, so both number forms are covered without
// parsing the pattern again. "50%%.png" becomes "50%.png" both times and counts as having no
// number, and a malformed pattern gives false.
bool hasFrameNumber(const std::string &pattern) {
    std::string a, b;
    return frameFileName(pattern, 0, a).empty() && frameFileName(pattern, 1, b).empty() && a != b;
}

// Checks the options first, then opens the module, reads the scene and renders the frames in list
// order through one SceneRenderer, writing each image before the next is begun. Messages and the
// log go to err; results and JSON lines go to out, so a program can read out by itself. Returns 0,
// or 2 after the first failure, which ends the run.
int runRender(const RenderOptions &o, std::ostream &out, std::ostream &err) {
    const char *cmd = "render";
    auto fail = [&](const std::string &what) {
        reportError(err, cmd, what);
        if (o.json) out << jsonLine(errorLogJson(what)) << std::flush;
        return 2;
    };
    // Taken before any work, so the closing time includes opening the module and reading the
    // scene. The steady clock does not jump when the system's time is set.
    const auto started = std::chrono::steady_clock::now();
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    // Everything that can be checked before the scene is read.
    std::vector<int> frameList = {o.frame.value_or(0)};
    if (!o.frames.empty()) {
        if (o.frame) return fail("give --frame or --frames, not both");
        if (const std::string why = parseFrameList(o.frames, frameList); !why.empty()) return fail(why);
    }
    // The first frame as listed, not the lowest. It serves to test the output pattern and path
    // early; the loop works out each frame's name again.
    const int first = frameList.front();
    if (o.samplesPerPixel < 1 || o.samplesPerPixel > MaxSamplesPerPixel)
        return fail("--spp must be 1 to " + std::to_string(MaxSamplesPerPixel) + ", not " +
                    std::to_string(o.samplesPerPixel));
    if (o.threads < 0 || o.threads > 4096) return fail("--threads must be 0 (every core) to 4096");
    if (const std::string why = exposureFault(o.exposure); !why.empty()) return fail(why);
    if (o.mode != "render" && o.mode != "preview") return fail("--mode must be render or preview, not '" + o.mode + "'");
    Vec3 background{0.0, 0.0, 0.0};
    if (!o.background.empty()) {
        const auto v = parseNumbers(o.background, 3, 3);
        if (!v || !std::isfinite((*v)[0]) || !std::isfinite((*v)[1]) || !std::isfinite((*v)[2]))
            return fail("--background expects R,G,B of finite numbers, got '" + o.background + "'");
        background = {(*v)[0], (*v)[1], (*v)[2]};
    }
    std::string name;
    if (const std::string why = frameFileName(o.output, first, name); !why.empty()) return fail(why);
    // Without a number in the name, every frame of the list would be written to the same file.
    if (frameList.size() > 1 && !hasFrameNumber(o.output))
        return fail("a frame range needs the frame number in the output name, e.g. out_####.png or out%04d.png");
    // The scene and the module now; the meshes, once the scene names them,
    // with every frame's name.
    std::vector<std::string> inputs = {o.scene, moduleFile(o.module)};
    try {
        checkOutputPath(name, inputs);
    } catch (const RenderError &e) {
        return fail(e.what());
    }
    if (o.half && imageFormatFor(name) != ImageFormat::Exr)
        return fail("--half applies to EXR output only (PNG is always 8-bit); leave it out or write .exr");
    int width = 0, height = 0;
    if (!o.size.empty())
        if (const std::string why = parseImageSize(o.size, width, height); !why.empty()) return fail(why);

    // The module's messages are caught in a string because they may be needed twice: on err, and
    // in the JSON error line. They are passed on whether or not the module opened.
    std::ostringstream moduleErr;
    auto module = openModule(o.module, cmd, moduleErr);
    err << moduleErr.str();
    if (!module) {
        if (o.json) {
            // The message as said on standard error, without its command.
            std::string message = moduleErr.str();
            if (const std::string prefix = std::string("qelhost ") + cmd + ": "; message.starts_with(prefix))
                message.erase(0, prefix.size());
            while (!message.empty() && message.back() == '\n') message.pop_back();
            out << jsonLine(errorLogJson(message)) << std::flush;
        }
        return 2;
    }
    try {
        SceneRenderer renderer(*module, scene::readScene(o.scene));
        // The assignment drops the earlier list, so the module's file has to be added again for
        // the checks in the loop.
        inputs = sceneFiles(renderer.desc(), o.scene);
        inputs.push_back(moduleFile(o.module));
        if (!o.quiet && !scene::sceneHasLight(renderer.desc())) reportWarning(err, cmd, scene::unlitSceneWarning(o.scene));
        // A size of its own was already held to the limits by parseImageSize; the camera's is
        // known only now, so the pixel limit is applied to it here, with the product taken in long
        // long.
        if (o.size.empty()) {
            width = renderer.desc().camera.width;
            height = renderer.desc().camera.height;
            if (static_cast<long long>(width) * height > MaxImagePixels)
                return fail(o.scene + ": the camera's size is above " +
                            std::to_string(MaxImagePixels / (1024 * 1024)) + " Mpixel; give a smaller --size");
        }
        RenderSettings settings;
        settings.samplesPerPixel = o.samplesPerPixel;
        settings.threads = o.threads;
        // The choice rests on whether the option was given, not on its colour, so an explicit
        // "0,0,0" overrides the scene's background with black.
        settings.background = o.background.empty() ? renderer.desc().background : background;
        settings.measure = o.stats;
        // begin comes once before the first frame and end once after the last; setFrame and render
        // are called between them for each frame.
        renderer.begin(o.mode == "preview" ? LWINIT_PREVIEW : LWINIT_RENDER);
        RenderStats total;
        // One bar over every frame of the list.
        std::optional<ProgressBar> bar;
        const long frames = static_cast<long>(frameList.size());
        // The total is the tiles of one image times the number of frames: 100 tiles over 3 frames
        // count to 300. The empty label is replaced at the start of each frame.
        if (o.progress && !o.quiet) bar.emplace(err, "", tileCount(width, height, settings) * frames);
        for (long index = 1; index <= frames; ++index) {
            const auto frameStarted = std::chrono::steady_clock::now();
            const int frame = frameList[static_cast<std::size_t>(index - 1)];
            // The returned text is not looked at, as the pattern passed with the first frame and a
            // refusal does not depend on the frame number.
            frameFileName(o.output, frame, name);
            // Before the frame is rendered: a pattern may lead a later frame onto an input.
            checkOutputPath(name, inputs);
            renderer.setFrame(frame);
            settings.frame = frame;
            RenderStats stats;
            if (bar)
                bar->setLabel(frames == 1 ? "frame " + std::to_string(frame)
                                          : "frame " + std::to_string(index) + " of " + std::to_string(frames));
            Image image = renderer.render(width, height, settings, &stats, bar ? &*bar : nullptr);
            const scene::CameraDesc &camera = renderer.desc().camera;
            image.notes.cameraPosition = camera.position;
            image.notes.cameraTarget = camera.target;
            image.notes.cameraUp = camera.up;
            image.notes.fieldOfView = camera.fieldOfView;
            image.notes.frame = frame;
            image.notes.samplesPerPixel = o.samplesPerPixel;
            // Done before the labels are handed over with the image, so this scaling touches the
            // rendered pixels and not the labels.
            if (o.exposure != 0) applyExposure(image, o.exposure);
            writeLabelledImage(name, image, o.half, renderer.desc().labels,
                               makeCamera(renderer.desc().camera, width, height), renderer.desc().camera.height);
            if (!o.quiet) warnNonFinite(err, cmd, stats);
            // Built after the image is written, so the frame's time includes the writing, and a
            // frame line in the output means that its file was finished.
            const FrameLog log{frame, index, frames, since(frameStarted), stats.primaryRays, o.samplesPerPixel, name};
            if (o.json)
                out << jsonLine(frameLogJson(log, o.stats ? &stats : nullptr, width, height)) << std::flush;
            else if (o.stats)
                printStats(out, "frame " + std::to_string(frame) + " (" + name + ")", width, height, o.samplesPerPixel,
                           stats);
            if (o.log && !o.quiet) err << frameLogLine(log) << std::endl;
            total.add(stats);
        }
        if (bar) bar->finish();
        renderer.end();
        const double seconds = since(started);
        if (o.json) {
            out << jsonLine(doneLogJson(frames, seconds, total.primaryRays, o.stats ? &total : nullptr, width, height,
                                        o.samplesPerPixel))
                << std::flush;
        } else if (o.stats) {
            // For a single frame the totals would repeat the figures just printed.
            if (frames > 1) printStats(out, "all frames", width, height, o.samplesPerPixel, total);
            out << "peak memory     " << std::fixed << std::setprecision(1) << peakMemoryMiB() << " MiB\n";
        }
        if (o.log && !o.quiet) err << doneLogLine(frames, seconds, total.primaryRays) << std::endl;
        return 0;
    } catch (const std::exception &e) {
        // Failures in reading, rendering and writing all end here. Frames finished earlier keep
        // their files and their JSON lines; an error line then stands where the closing one would
        // have been.
        return fail(withExamplesHint(e.what(), o.scene));
    }
}

} // namespace qelhost::render

namespace qelhost {

void addRenderCommand(CLI::App &app, int &status) {
    // What render reads from its command line; --frame is checked as text,
    // so that a frame out of range is said in its own words.
    struct RenderLine {
        render::RenderOptions render;
        std::string frame;
    };
    // The callback captures this pointer, which keeps alive the fields that CLI11 fills through o.
    // The reference o is for this function's own use and is not captured.
    auto line = std::make_shared<RenderLine>();
    render::RenderOptions &o = line->render;
    auto *cmd = app.add_subcommand("render", "render a scene file to a PNG or EXR image");
    cmd->add_option("scene", o.scene, "scene file")->required();
    cmd->add_option("-o,--output", o.output, "image file, .png (8-bit sRGB) or .exr (linear); #### or %04d takes the frame")
        ->required();
    // Those kept as text say an empty value themselves: "" would read as not given.
    cmd->add_option("--frame", line->frame, "the frame to render (default 0)")->check(valueGiven("a whole number"));
    cmd->add_option("--frames", o.frames, "frames to render: FIRST-LAST, FIRST-LAST:STEP, or a list of frames and ranges "
                                          "parted by commas (1,3,10-12)")
        ->check(valueGiven("a frame list such as 1-30"));
    cmd->add_option("--size", o.size, std::string("image size, ") + SizeForms + " (default: the scene camera's)")
        ->check(valueGiven("WIDTHxHEIGHT"));
    cmd->add_option("--spp", o.samplesPerPixel, "stratified samples per pixel (default 4)");
    cmd->add_option("--threads", o.threads, "render threads (default: every core)");
    cmd->add_option("--mode", o.mode, "init mode the nodes receive: render or preview");
    cmd->add_option("--background", o.background,
                    "colour where no surface is hit, R,G,B (default: the scene's Background, else black)")
        ->check(valueGiven("R,G,B"));
    cmd->add_flag("--half", o.half, "write EXR in half floats instead of floats (refused for PNG)");
    cmd->add_option("--exposure", o.exposure, "scale the image by 2^EV before it is written (default 0)")
        ->type_name("EV")
        ->check(valueGiven("a number"));
    cmd->add_flag("--stats", o.stats, "print rays and samples per second, shading share and peak memory");
    cmd->add_flag("--json", o.json, "print a JSON line per frame and a closing one on standard output (with --stats, "
                                    "the measures in them)");
    cmd->add_option("--module", o.module, ModuleHelp);
    cmd->callback([line, &status] {
        render::RenderOptions &options = line->render;
        // An empty frame text means the option was not given, and options.frame stays unset;
        // runRender then takes frame 0, or the list of --frames.
        if (!line->frame.empty()) {
            int f = 0;
            if (const std::string why = render::parseFrame(line->frame, f); !why.empty()) {
                reportError(std::cerr, "render", "--frame expects a whole number from -" +
                                                     std::to_string(render::MaxFrameNumber) + " to " +
                                                     std::to_string(render::MaxFrameNumber) + ", got '" + line->frame +
                                                     "' (" + why + ")");
                status = 2;
                return;
            }
            options.frame = f;
        }
        // quiet is set first because the next two calls take it. runRender reads these three as
        // plain settings and does not look at the terminal itself.
        options.quiet = quietRequested();
        options.progress = render::progressWanted(stderr, options.quiet);
        options.log = render::frameLogWanted(stderr, options.quiet, options.json);
        status = render::runRender(options, std::cout, std::cerr);
    });
}

} // namespace qelhost
