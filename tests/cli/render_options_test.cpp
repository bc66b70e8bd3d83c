// qelhost render's options for a farm: frame lists with steps and commas,
// '#' padding in the output name, the line a frame where no bar is drawn,
// and the same lines (and --stats) as JSON on standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/render_cli.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qelhost::render::frameFileName;
using qelhost::render::hasFrameNumber;
using qelhost::render::parseFrameList;

// The scene is found from the source folder fixed at build time, not from the folder the tests are
// started in.
const std::string Scene = std::string(QEL_SOURCE_DIR) + "/examples/animated.scene";
// The leading space lets it be added straight after other arguments. One sample for each of 16 *
// 12 pixels makes 192 samples a frame, the figure that the log and JSON checks below count on.
const std::string Small = " --size 16x12 --spp 1";

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int code = -1;
    std::string out, err;
};

// qelhost with standard output and standard error apart, neither a terminal.
Outcome render(const qeltest::TempFolder &t, const std::string &args) {
    // The error file lies in the test's own folder, and its name is quoted for the shell in case
    // the path has a space.
    const std::string errFile = t / "stderr.txt";
    const qeltest::CommandRun r =
        qeltest::runShell(qeltest::hostCommand() + " render " + args + qeltest::Module + " 2>'" + errFile + "'");
    Outcome run{r.code, r.out, slurp(errFile)};
    // Removed again so that the folder holds only what qelhost wrote; the test that ends by asking
    // for an empty folder depends on it.
    fs::remove(errFile);
    return run;
}

// The newlines are dropped, and a last line counts with or without one. Empty text gives no lines,
// while a blank line between others counts as one.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(RenderFrames, ListsRangesAndSteps) {
    // Frames stay in the order written, so "5,1-3" is 5, 1, 2, 3. A step starts at the first frame
    // and need not land on the last: "1-10:4" stops at 9 because 13 is past 10. In "-3--1" the
    // first and third dashes are signs and the second makes the range. The limit on length is for
    // the whole list: 600000 frames and 600001 more are refused although neither range is too long
    // alone.
    const struct {
        const char *text;
        std::vector<int> frames; // empty: refused
        const char *why = "";    // words of the refusal
    } cases[] = {
        {"1-9:2", {1, 3, 5, 7, 9}},
        {"1-10:3", {1, 4, 7, 10}},
        {"1-10:4", {1, 5, 9}},
        {"1-2:5", {1}},
        {"1,3,10-12", {1, 3, 10, 11, 12}},
        {"7", {7}},
        {"5,1-3", {5, 1, 2, 3}},
        {"-3--1,5", {-3, -2, -1, 5}},
        {"-6--1:2", {-6, -4, -2}},
        {"999999998-999999999", {999999998, 999999999}},
        {"1,,3", {}, "item 2 is empty"},
        {"1,", {}, "item 2 is empty"},
        {",1", {}, "item 1 is empty"},
        {"1-9:0", {}, "frame range '1-9:0': the step '0' is not a whole number from 1"},
        {"1-9:-2", {}, "the step '-2'"},
        {"1-9:", {}, "the step ''"},
        {"1-9:2x", {}, "the step '2x'"},
        {"5:2", {}, "frame range '5:2' has a step but no range"},
        {"9-3", {}, "frame range '9-3' runs backwards"},
        {"1,9-3", {}, "frame list '1,9-3': item 2 '9-3' runs backwards"},
        {"1-5,3", {}, "frame 3 comes twice (in '1-5' and in '3')"},
        {"2,4,2", {}, "frame 2 comes twice (listed twice as '2')"},
        {"1-9:2,2-8:2,5", {}, "frame 5 comes twice (in '1-9:2' and in '5')"},
        {"1,x", {}, "item 2 'x' is not a frame, FIRST-LAST or FIRST-LAST:STEP"},
        {"a-b", {}, "frame range 'a-b' is not FIRST-LAST or FIRST-LAST:STEP"},
        {"1-2-3", {}, "is not FIRST-LAST"},
        {"1,1000000000", {}, "item 2 '1000000000': frame 1000000000 is outside -999999999 to 999999999"},
        {"-999999999-999999999", {}, "more than 1000000 frames"},
        {"1-600000,700000-1300000", {}, "item 2 '700000-1300000': the list holds more than 1000000 frames"},
    };
    for (const auto &c : cases) {
        // The 42 serves both outcomes: a refusal must leave it there, and a list that is accepted
        // must replace it, not be added after it.
        std::vector<int> frames = {42};
        // An empty answer means the list was accepted; otherwise it is the message.
        const std::string why = parseFrameList(c.text, frames);
        if (c.frames.empty()) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
            EXPECT_EQ(frames, std::vector<int>{42}) << c.text << ": a refusal leaves the list as it was";
        } else {
            EXPECT_EQ(why, "") << c.text;
            EXPECT_EQ(frames, c.frames) << c.text;
        }
    }
}

TEST(RenderFrames, HashesStandForThePaddedFrameNumber) {
    // The number of hashes is the least width, and a minus sign counts in it: -1 in four places is
    // -001. A longer number is written in full, as 123456 is. Twelve hashes are accepted and
    // thirteen refused, as are two separate runs of hashes and a mixture of hashes with %04d. A
    // doubled percent sign is a plain character, so it may stand beside hashes and comes out
    // single.
    const struct {
        const char *pattern;
        int frame;
        const char *name; // null: refused
    } cases[] = {
        {"f_####.png", 7, "f_0007.png"},
        {"f_####.png", -1, "f_-001.png"},
        {"f_####.png", 123456, "f_123456.png"},
        {"f_#.exr", 12, "f_12.exr"},
        {"shots/s#/f.png", 3, "shots/s3/f.png"},
        {"f_############.png", -5, "f_-00000000005.png"},
        {"f_#############.png", 1, nullptr},
        {"f_##_##.png", 1, nullptr},
        {"f_%04d_#.png", 1, nullptr},
        {"100%%_##.png", 4, "100%_04.png"},
    };
    for (const auto &c : cases) {
        std::string name;
        const std::string why = frameFileName(c.pattern, c.frame, name);
        if (c.name) {
            EXPECT_EQ(why, "") << c.pattern;
            EXPECT_EQ(name, c.name) << c.pattern << " " << c.frame;
        } else {
            // Only the refusal itself is checked here, not its words.
            EXPECT_NE(why, "") << c.pattern;
        }
    }
    EXPECT_TRUE(hasFrameNumber("f_##.png"));
    EXPECT_FALSE(hasFrameNumber("f.png"));

    // Frames below zero keep their sign in the padding, as %04d does.
    qeltest::TempFolder t("render_options");
    // Both patterns lead to the same name, s_-001.png, so the file is removed after each round:
    // the second pattern has to write it anew, and the folder is empty for the check at the end.
    for (const char *pattern : {"s_####.png", "s_%04d.png"}) {
        const Outcome r = render(t, "'" + Scene + "' -o '" + (t / pattern) + "' --frame -1 -q" + Small);
        ASSERT_EQ(r.code, 0) << pattern << "\n" << r.err;
        EXPECT_TRUE(fs::exists(t.path / "s_-001.png")) << pattern;
        fs::remove(t.path / "s_-001.png");
    }
    // A list needs a frame number in the name, and a bad list writes nothing.
    for (const auto &[args, message] : std::vector<std::pair<std::string, std::string>>{
             {"-o '" + (t / "one.png") + "' --frames 1,2", "frame number in the output name, e.g. out_####.png"},
             {"-o '" + (t / "f_##.png") + "' --frames 1,2-x", "item 2 '2-x'"},
             {"-o '" + (t / "f_##.png") + "' --frames 3,1-5", "frame 3 comes twice"},
             {"-o '" + (t / "f_##.png") + "' --frames ''", "--frames: expected a frame list such as 1-30, got ''"}}) {
        // Each of these must be refused before the first frame is drawn, since the folder is then
        // expected to be empty. In the third list, frame 3 stands alone and again inside 1-5.
        const Outcome r = render(t, "'" + Scene + "' " + args + Small);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    }
    EXPECT_TRUE(fs::is_empty(t.path));
}

TEST(RenderLog, ALineAFrameAndAClosingLineWhereNoBarIsDrawn) {
    qeltest::TempFolder t("render_options");
    // The frames are given backwards to tell the two numbers in a line apart: frame 3 is the first
    // of 2 and frame 1 the second.
    const Outcome r = render(t, "'" + Scene + "' -o '" + (t / "f_####.png") + "' --frames 3,1" + Small);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> got = lines(r.err);
    // The lines are picked by index below, so a wrong count must stop the test here.
    ASSERT_EQ(got.size(), 3u) << r.err;
    // Times change from run to run, so only their form is fixed: digits, a point and three
    // decimals. The sample counts are exact, 192 for a frame and 384 for both.
    const std::string number = "[0-9]+\\.[0-9]{3}";
    const std::regex frame3("frame 3 \\(1 of 2\\): " + number + " s, 192 samples, .*/f_0003\\.png");
    const std::regex frame1("frame 1 \\(2 of 2\\): " + number + " s, 192 samples, .*/f_0001\\.png");
    EXPECT_TRUE(std::regex_match(got[0], frame3)) << got[0];
    EXPECT_TRUE(std::regex_match(got[1], frame1)) << got[1];
    EXPECT_TRUE(std::regex_match(got[2], std::regex("done: 2 frames, " + number + " s, 384 samples"))) << got[2];
    // Taking everything after the last comma and space gives the path, so a script can cut it out
    // without knowing the other fields.
    EXPECT_EQ(got[0].substr(got[0].rfind(", ") + 2), t / "f_0003.png") << "the file's whole name, last";

    // With -q the closing line goes as well as the frame lines, so both streams stay empty.
    const Outcome quiet = render(t, "'" + Scene + "' -o '" + (t / "q_##.png") + "' --frames 1-2 -q" + Small);
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

TEST(RenderLog, JsonLinesOnStandardOutput) {
    qeltest::TempFolder t("render_options");
    // 2-6:2 is the frames 2, 4 and 6, so four lines are expected: one for each frame and the
    // closing one.
    const Outcome r = render(t, "'" + Scene + "' -o '" + (t / "f_####.png") + "' --frames 2-6:2 --json" + Small);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the JSON lines replace the text ones";
    std::vector<nlohmann::json> events;
    // Each line is parsed by itself and must be a whole document; one that is not throws, which
    // fails the test.
    for (const std::string &line : lines(r.out)) events.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(events.size(), 4u) << r.out;
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json &e = events[static_cast<std::size_t>(i)];
        EXPECT_EQ(e["event"], "frame");
        // The frame number and its place in the list are different things: for i = 1 the frame is
        // 4 and the index 2.
        EXPECT_EQ(e["frame"], 2 + 2 * i);
        EXPECT_EQ(e["index"], i + 1);
        EXPECT_EQ(e["count"], 3);
        EXPECT_EQ(e["samples"], 16 * 12);
        EXPECT_EQ(e["spp"], 1);
        EXPECT_GT(e["seconds"].get<double>(), 0.0);
        // One digit after three zeros fills the four hashes, which holds because the frames here
        // are all below 10.
        EXPECT_EQ(e["file"], t / ("f_000" + std::to_string(2 + 2 * i) + ".png"));
        EXPECT_FALSE(e.contains("stats")) << "only with --stats";
        EXPECT_TRUE(fs::exists(e["file"].get<std::string>()));
    }
    EXPECT_EQ(events[3]["event"], "done");
    EXPECT_EQ(events[3]["frames"], 3);
    EXPECT_EQ(events[3]["samples"], 3 * 16 * 12);
    // This looks at the raw text because the parsed object does not keep the order of its keys.
    // The 17 characters are the length of the text compared.
    EXPECT_EQ(r.out.substr(0, 17), "{\"event\":\"frame\",") << "the event comes first, for grep";

    // --stats --json: the measures in the same lines, and nothing but JSON.
    const Outcome s = render(t, "'" + Scene + "' -o '" + (t / "s_####.png") + "' --frames 1-2 --json --stats" + Small);
    ASSERT_EQ(s.code, 0) << s.err;
    std::vector<nlohmann::json> stats;
    for (const std::string &line : lines(s.out)) stats.push_back(nlohmann::json::parse(line));
    // Two frames and the closing line, and all three must carry stats.
    ASSERT_EQ(stats.size(), 3u) << s.out;
    for (const nlohmann::json &e : stats) {
        ASSERT_TRUE(e.contains("stats")) << e.dump();
        const nlohmann::json &m = e["stats"];
        for (const char *key : {"width", "height", "spp", "threads", "seconds", "primary_rays", "shadow_rays",
                                "light_shadow_rays", "node_rays", "samples_shaded", "non_finite_samples",
                                "shading_share"})
            EXPECT_TRUE(m.contains(key)) << key << " in " << e.dump();
        EXPECT_EQ(m["width"], 16);
        // At one sample a pixel each sample is one primary ray, so the two counts agree in the
        // closing line too, at 384.
        EXPECT_EQ(m["primary_rays"], e["samples"]);
        // shadow_rays is a total made up of the two other counts. They are read as 64-bit integers
        // first, because JSON values cannot be added themselves.
        EXPECT_EQ(m["shadow_rays"], m["light_shadow_rays"].get<long long>() + m["node_rays"].get<long long>());
        EXPECT_GE(m["shading_share"].get<double>(), 0.0);
        EXPECT_LE(m["shading_share"].get<double>(), 1.0);
    }
    EXPECT_EQ(stats[2]["stats"]["primary_rays"], 2 * 16 * 12) << "the closing line's stats are every frame's";
    // The peak memory stands beside stats in the closing line, not inside it.
    EXPECT_GT(stats[2]["peak_memory_mib"].get<double>(), 0.0);

    // A failure is a JSON line too, besides the message on standard error.
    const Outcome bad = render(t, "'" + (t / "missing.scene") + "' -o '" + (t / "m.png") + "' --json");
    EXPECT_EQ(bad.code, 2);
    const nlohmann::json error = nlohmann::json::parse(bad.out);
    EXPECT_EQ(error["event"], "error");
    EXPECT_NE(error["message"].get<std::string>().find("missing.scene"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find("qelhost render: "), std::string::npos) << bad.err;
}

} // namespace
