// The qelhost command as a user runs it: output, messages and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli/bench_command.h"
#include "core/host.h"
#include "frame/node_table.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;
using qeltest::TempFolder;

// The server count is taken from the node table, so the first check follows a change there by
// itself. The second pins a whole row, spaces included: a different column width, display name or
// menu path breaks it. Module is not appended here because list takes the module's path as a plain
// argument.
TEST(QelhostList, ShowsTheEighteenServers) {
    const CommandRun r = qelhost(std::string("list ") + QEL_MODULE_PATH);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(std::to_string(qel::ServerCount) + " servers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Qel_OREN  OrenNayar     Qelkit/Shader/Diffuse"), std::string::npos) << r.out;
}

// The number of passed checks is left open, so adding a check does not break this test. The comma
// and space before the 0 matter: "3 passed, 10 failed" contains "0 failed" but not " passed, 0
// failed".
TEST(QelhostValidate, PassesTheBuiltModule) {
    const CommandRun r = qelhost(std::string("validate ") + QEL_MODULE_PATH);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" passed, 0 failed"), std::string::npos) << r.out;
}

// Each case pairs a command line with a word the answer must contain, mostly the offending word
// itself, so a refusal that does not say what was wrong fails too. README.md exists but is no
// module, which takes another path than the missing file above it. Module is joined on without a
// space and so has to bring its own separator.
TEST(QelhostArguments, BadInputIsRefusedWithCodeTwo) {
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"list /nonexistent/module.p", "/nonexistent/module.p"},
        {"validate " + std::string(QEL_SOURCE_DIR) + "/README.md", "README.md"},
        {"frobnicate", "frobnicate"},
        {"eval Lambert --normal 1,2" + Module, "X,Y,Z"},
        {"eval Lambert --set Nonsense=1" + Module, "Nonsense"},
        {"eval Lambert --set Diffuse=abc" + Module, "abc"},
        {"eval Lambert --connect Bogus=1" + Module, "Bogus"},
        {"eval NoSuchNode" + Module, "NoSuchNode"},
        {"eval Lambert --mode sideways" + Module, "sideways"},
        {"eval --cases /nonexistent/cases.jsonl" + Module, "/nonexistent/cases.jsonl"},
        {"state Lambert --load /nonexistent/state.txt" + Module, "/nonexistent/state.txt"},
        {"bench NoSuchNode --samples 10" + Module, "NoSuchNode"},
        {"bench Lambert --lights 0" + Module, "--lights"},
        {"bench Lambert --isa mmx" + Module, "mmx"},
        {"bench Lambert --connect Bogus=1 --samples 10" + Module, "Bogus"},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost(c.args);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        // The arguments are streamed with the output because the cases share this one line;
        // without them a failure would not tell which case it came from.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(QelhostBench, TimesEveryNodeInEveryBuildTheProcessorOffers) {
    const char *nodes[] = {"Lambert", "OrenNayar", "Blinn D", "Blinn LW", "Phong STD",
                           "CookTorrance", "Blinn LW Ex", "HairHilight", "Shadow"};
    for (const char *node : nodes) {
        // The escaped quotes keep a name such as "Blinn LW Ex" one word for the shell; unquoted,
        // it would arrive as three arguments.
        const CommandRun r = qelhost(std::string("bench \"") + node + "\" --samples 200 --lights 3" + Module);
        EXPECT_EQ(r.code, 0) << node << "\n" << r.out;
        // rfind with position 0 can match at the start of the text and nowhere else, so a result
        // of 0 means "begins with". The line must therefore open with the node's name and the
        // counts that were asked for, here 3 lights and 200 samples.
        EXPECT_EQ(r.out.rfind(std::string(node) + ": 3 lights, 200 samples, ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(" ns/sample, "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" ns/light ("), std::string::npos) << r.out;
    }
    for (const char *isa : {"plain", "sse41", "avx2"}) {
        // No --lights is given, so the "lights":8 looked for below also pins the default. The
        // commas in the expected keys keep 8 from matching 80 and 100 from matching 1000.
        const CommandRun r = qelhost(std::string("bench CookTorrance --samples 100 --json --set IOR=1.5 --isa ") + isa +
                                     Module);
        std::string error;
        // The test asks the same chooser the command line uses, with this processor's own
        // capabilities, and so expects either a refusal or a timing, whichever fits the machine.
        // This lets the loop name all three builds and still pass on a processor without the wide
        // ones.
        if (!qelhost::chooseIsa(isa, qelhost::readCpuCaps(), error)) {
            EXPECT_EQ(r.code, 2) << r.out;
            EXPECT_NE(r.out.find("no such build"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.out;
        for (const char *key : {"{\"node\":\"CookTorrance\"", "\"lights\":8,", "\"samples\":100,",
                                "\"ns_per_sample\":", "\"ns_per_light\":"})
            EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
        // The closing brace is part of the text, so isa has to be the last member of the object.
        // The name must be the build that was requested, which shows that --isa was obeyed and not
        // replaced by the automatic choice.
        EXPECT_NE(r.out.find(std::string("\"isa\":\"") + isa + "\"}"), std::string::npos) << r.out;
    }
}

TEST(QelhostBench, ABuildTheProcessorLacksIsRefused) {
    std::string error;
    // Literal capability masks stand in for readCpuCaps, so the outcome is the same on every
    // processor. 0x7F is a set without AVX2 but with SSE4.1: avx2 is refused here, and the
    // automatic choice further down settles on sse41 for the same mask.
    EXPECT_FALSE(qelhost::chooseIsa("avx2", 0x7F, error));
    EXPECT_NE(error.find("no AVX2"), std::string::npos) << error;
    EXPECT_FALSE(qelhost::chooseIsa("sse41", 0x0F, error));
    EXPECT_NE(error.find("no SSE4.1"), std::string::npos) << error;
    // The module keeps only the bits of the mask: plain leaves neither wide build.
    const auto plain = qelhost::chooseIsa("plain", 0xFF, error);
    // Both the choice and its mask may be absent, and the next line dereferences both. ASSERT ends
    // the test at this point where EXPECT would go on into an empty value.
    ASSERT_TRUE(plain && plain->mask);
    EXPECT_EQ(*plain->mask & (qelhost::CpuCapSse41 | qelhost::CpuCapAvx2), 0u);
    const auto automatic = qelhost::chooseIsa("auto", 0x7F, error);
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->name, "sse41");
    // The automatic choice names the build it expects but carries no mask, unlike "plain" above,
    // whose mask has to clear both wide bits. A mask here would mean that the module's own
    // selection was being narrowed.
    EXPECT_FALSE(automatic->mask);
}

// The outputs are compared whole, newline included, so the format is pinned together with the
// value. Seventeen significant digits are enough to give back the same double, while a value that
// needs fewer prints short: 0.5 stays "0.5". The second command uses the server name Qel_LAMB
// where other tests say Lambert, and gives the light's colour after a colon; with the light along
// the normal, Lambert answers that colour unchanged.
TEST(QelhostEval, PrintsSeventeenDigitsPerChannel) {
    const CommandRun r = qelhost("eval OrenNayar --set Roughness=1 --light 0,0,1" + Module);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "0.77450262825204608 0.77450262825204608 0.77450262825204608\n");
    const CommandRun json = qelhost("eval Qel_LAMB --light 0,0,1:0.5,0.25,1 --json" + Module);
    EXPECT_EQ(json.out, "{\"color\":[0.5,0.25,1]}\n");
}

TEST(QelhostEval, CasesRunInOrderAndABadLineDoesNotStopTheOthers) {
    const std::string cases =
        "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1],\"color\":[0.5,0.5,0.5]}]}\n"
        "{\"node\":\"Lambert\",\"set\":{\"Nope\":1}}\n"
        "not json\n"
        "\n"
        "{\"node\":\"OrenNayar\",\"set\":{\"Roughness\":1,\"Incidence\":\"180\",\"LightFilter\":\"Key*;!Fill\"},"
        "\"lights\":[{\"name\":\"Key\",\"dir\":[0,0,1]},{\"name\":\"Fill\",\"dir\":[0,0,1]}]}\n";
    // The lone dash makes the command read its cases from standard input, which the second
    // argument supplies. Messages then call the source <stdin>.
    const CommandRun r = qelhost("eval --cases -" + Module, cases);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("0.5 0.5 0.5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<stdin>:2:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<stdin>:3:2: bad JSON"), std::string::npos) << r.out;
    // The filter keeps Key and drops Fill: one light's worth.
    EXPECT_NE(r.out.find("0.77450262825204608 0.77450262825204608 0.77450262825204608\n"), std::string::npos) << r.out;
}

// The edits have to be applied as the keys are written, not as a sorted container would return
// them. "SquareThreshold" sorts before "Type", so a sorted reading would set the threshold while
// the control is still unavailable, and the case would be refused.
TEST(QelhostEval, EditsOfACaseRunInTheirWrittenOrder) {
    // "SquareThreshold" is available only once "Type" is "Square".
    const CommandRun r = qelhost("eval --cases -" + Module,
                                 "{\"node\":\"Blinn LW Ex\",\"set\":{\"Type\":\"Square\",\"SquareThreshold\":0.1},"
                                 "\"lights\":[{\"dir\":[0,0,1]}]}\n");
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST(QelhostScene, EvalAtAPoint) {
    const std::string scene = std::string(QEL_SOURCE_DIR) + "/tests/data/scenes/shadow_blocker.scene";
    // QEL_RENDERING is tested with a plain if, so both halves are compiled in every configuration
    // and one of them runs.
    if (!QEL_RENDERING) {
        // A host without its rendering half refuses in one line.
        const CommandRun refused = qelhost("eval Shadow --scene " + scene + " --at 0,0,0" + Module);
        EXPECT_EQ(refused.code, 2);
        EXPECT_EQ(refused.out, "qelhost eval: --scene: this qelhost was built without rendering\n");
        return;
    }
    const CommandRun lit = qelhost("eval Shadow --scene " + scene + " --at 0,0,0" + Module);
    EXPECT_EQ(lit.code, 0) << lit.out;
    const CommandRun missed = qelhost("eval Shadow --scene " + scene + " --at 0,50,0" + Module);
    // The scene has no surface at a height of 50, and a point without a surface is an error with
    // code 2, not a black sample with code 0. The last command shows that --scene without --at is
    // refused as well.
    EXPECT_EQ(missed.code, 2);
    EXPECT_NE(missed.out.find("no surface at 0,50,0"), std::string::npos) << missed.out;
    const CommandRun noPoint = qelhost("eval Shadow --scene " + scene + Module);
    EXPECT_EQ(noPoint.code, 2);
}

// The scene goes from text to binary and back to text. The first conversion is there to get a text
// in the converter's own layout: the end result is compared with that one, not with the source
// file, whose spacing and comments need not survive.
TEST(QelhostScene, ConvertBothWays) {
    const std::string scene = std::string(QEL_SOURCE_DIR) + "/tests/data/scenes/shadow_blocker.scene";
    const TempFolder folder;
    const std::filesystem::path &dir = folder.path;
    const std::string text = (dir / "a.scene").string(), binary = (dir / "b.scene").string(),
                      back = (dir / "c.scene").string();
    ASSERT_EQ(qelhost("convert " + scene + " -o " + text + Module).code, 0);
    // The output is named .scene, which by itself means text, so --format is what makes this step
    // binary. Without it the test would compare text with text and never pass through the binary
    // form.
    ASSERT_EQ(qelhost("convert " + text + " -o " + binary + " --format binary" + Module).code, 0);
    ASSERT_EQ(qelhost("convert " + binary + " -o " + back + Module).code, 0);
    const auto read = [](const std::string &path) {
        std::ifstream file(path, std::ios::binary); // closed again before the folder is removed
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    const std::string first = read(text), last = read(back);
    // A file that cannot be opened reads as an empty string, so two missing outputs would compare
    // equal. This check keeps the comparison below from passing on nothing.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, last);
    const CommandRun bad = qelhost("convert /nonexistent.scene -o " + (dir / "x").string() + Module);
    EXPECT_EQ(bad.code, 2);
    // A failed conversion must not leave an empty or half-written output behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

// Answers the bytes of a file, or an empty string when it cannot be opened, so a caller that needs
// the file to exist has to check that separately. Binary mode keeps line ends as they are on
// Windows, which the byte comparisons depend on.
std::string readFile(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary); // closed again before the folder is removed
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

TEST(QelhostConvert, AConvertedSceneFindsItsMeshesFromAnotherFolder) {
    // The gallery's ring mesh is written "ring.obj", beside the scene.
    TempFolder t;
    // The two outputs lie at different depths, so a mesh name copied without being adapted, or
    // adapted relative to the wrong folder, cannot resolve by luck.
    std::filesystem::create_directories(t.path / "elsewhere" / "deeper");
    const std::string gallery = std::string(QEL_SOURCE_DIR) + "/examples/gallery.scene";
    const std::string binary = t / "elsewhere/s.bin", text = t / "elsewhere/deeper/s.txt";
    ASSERT_EQ(qelhost("convert " + gallery + " -o " + binary + Module).out, "");
    const CommandRun back = qelhost("convert " + binary + " -o " + text + Module);
    ASSERT_EQ(back.code, 0) << back.out;
    // And once more from there, so that a path rebased once is rebased again.
    ASSERT_EQ(qelhost("convert " + text + " -o " + (t / "again.scene") + Module).code, 0);
    const std::string again = readFile(t.path / "again.scene");
    // The opening Mesh and quote take 6 characters, so the name starts at mesh + 6 and runs to the
    // next quote. With mesh at 100 and "ring.obj" written there, the closing quote is at 114 and
    // the length is 114 - 100 - 6 = 8.
    const auto mesh = again.find("Mesh \"");
    ASSERT_NE(mesh, std::string::npos) << again;
    const std::string written = again.substr(mesh + 6, again.find('"', mesh + 6) - mesh - 6);
    const std::filesystem::path found = t.path / written; // an absolute path stays itself
    ASSERT_TRUE(std::filesystem::exists(found)) << written;
    // This compares the files themselves, not their spelling, so the converter is free to write an
    // absolute path or one that climbs through "..".
    EXPECT_TRUE(std::filesystem::equivalent(found, std::string(QEL_SOURCE_DIR) + "/examples/ring.obj")) << written;
}

// The extensions .bin and .txt commit the output to a form, and a --format that says otherwise is
// refused. The extension .scene merely defaults to text, so --format binary is accepted with it.
// The b.BIN case shows that an upper-case extension does not count as a contradiction either.
TEST(QelhostConvert, TheFormFollowsTheExtensionUnlessFormatSaysOtherwise) {
    TempFolder t;
    const std::string scene = std::string(QEL_SOURCE_DIR) + "/tests/data/scenes/shadow_blocker.scene";
    const struct {
        std::string flags;
        bool binary;
    } cases[] = {
        {"-o " + (t / "a.bin"), true},
        {"-o " + (t / "a.txt"), false},
        {"-o " + (t / "a.scene"), false},
        {"-o " + (t / "b.scene") + " --format binary", true},
        {"-o " + (t / "b.BIN") + " --format binary", true},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost("convert " + scene + " " + c.flags + Module);
        ASSERT_EQ(r.code, 0) << c.flags << "\n" << r.out;
        // Skips the 3 characters of "-o " and takes the path up to the next space. For "-o
        // /t/a.bin" there is no further space, find answers npos, and substr cuts the huge count
        // down to the end of the string. The path itself must hold no space for this to work.
        const std::string out = c.flags.substr(3, c.flags.find(' ', 3) - 3);
        const std::string bytes = readFile(out);
        // The two forms are told apart by their first bytes: the binary one opens with the tag
        // CAMR, the text one with the word Camera. An empty file matches neither, so a missing
        // output fails here as well.
        EXPECT_EQ(bytes.rfind(c.binary ? "CAMR" : "Camera", 0), 0u) << c.flags;
    }
    const CommandRun contradiction = qelhost("convert " + scene + " -o " + (t / "c.bin") + " --format text" + Module);
    EXPECT_EQ(contradiction.code, 2);
    EXPECT_EQ(contradiction.out, "qelhost convert: --format text contradicts the output's extension '.bin' (which "
                                 "means binary); give one of them\n");
    EXPECT_FALSE(std::filesystem::exists(t.path / "c.bin"));
    // The same rule for a node's saved state.
    ASSERT_EQ(qelhost("state Lambert -o " + (t / "lambert.bin") + Module).code, 0);
    // A saved state in text form opens with "# ", so finding that at position 0 would mean the
    // extension had been ignored.
    EXPECT_EQ(readFile(t.path / "lambert.bin").rfind("# ", 0), std::string::npos) << "text where binary was asked for";
    EXPECT_EQ(qelhost("state Lambert -o " + (t / "lambert.txt") + " --format binary" + Module).code, 2);
}

TEST(QelhostConvert, AnOutputThatIsTheInputIsRefused) {
    TempFolder t;
    const std::string scene = t / "s.scene";
    std::filesystem::copy_file(std::string(QEL_SOURCE_DIR) + "/tests/data/scenes/shadow_blocker.scene", scene);
    const std::string before = readFile(scene);
    // The second spelling names the same file through "./", so comparing the two path strings
    // would not be enough to notice it. The output asks for binary while the input is text, so a
    // write that slipped through would change the bytes and show in the comparison after the loop.
    for (const std::string &output : {scene, t / "./s.scene"}) {
        const CommandRun r = qelhost("convert " + scene + " -o " + output + " --format binary" + Module);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.out.find("s.scene: is also an input; writing it would destroy it"), std::string::npos) << r.out;
    }
    EXPECT_EQ(readFile(scene), before);
}

// Unlike the earlier argument test, this one compares everything that is printed, so an extra line
// or a changed word fails. Commands share the wording and differ in the name at the front. In the
// --time case Module comes before the option, so that --time is the last word and really has no
// value.
TEST(QelhostMessages, OneFormAndTheSameWordsInEveryCommand) {
    const std::string missing = "/nonexistent/thing";
    const struct {
        std::string args;
        std::string out; // all that is printed
    } cases[] = {
        // A missing file, whatever it was meant to be.
        {"list " + missing + ".p", "qelhost list: " + missing + ".p: no such file\n"},
        {"eval Lambert --module " + missing + ".p", "qelhost eval: " + missing + ".p: no such file\n"},
        {"eval --cases " + missing + ".jsonl" + Module, "qelhost eval: " + missing + ".jsonl: no such file\n"},
        {"state Lambert --load " + missing + ".txt" + Module, "qelhost state: " + missing + ".txt: no such file\n"},
        {"convert " + missing + ".scene -o x.txt" + Module, "qelhost convert: " + missing + ".scene: no such file\n"},
        // A missing folder for the output.
        {"state Lambert -o " + missing + "/s.txt" + Module,
         "qelhost state: " + missing + "/s.txt: the folder '" + missing + "' does not exist\n"},
        // The command line, in our words rather than the parser's.
        {"eval Lambert extra" + Module, "qelhost eval: unexpected argument 'extra' (qelhost eval --help lists the options)\n"},
        {"eval Lambert --bogus" + Module, "qelhost eval: unknown option '--bogus' (qelhost eval --help lists the options)\n"},
        {"panel" + Module, "qelhost panel: give the node (qelhost panel --help lists the options)\n"},
        {"eval Lambert" + Module + " --time", "qelhost eval: --time needs a value (qelhost eval --help lists the options)\n"},
        {"eval Lambert --time soon" + Module,
         "qelhost eval: --time: 'soon' is not a number of the kind it takes (qelhost eval --help lists the options)\n"},
        {"eval Lambert --mode sideways" + Module, "qelhost eval: --mode: 'sideways' is not one of preview/render\n"},
        {"eval Lambert --build 5000" + Module, "qelhost eval: --build: 5000 is not from 0 to 4095\n"},
        // Names that are nearly right.
        {"eval \"Blin LW\" --light 0,0,1" + Module, "qelhost eval: unknown node 'Blin LW' (did you mean 'Blinn LW'?)\n"},
        {"panel qel_oren" + Module, "qelhost panel: unknown node 'qel_oren' (did you mean 'Qel_OREN'?)\n"},
        {"eval Lambert --set Difuse=1 --light 0,0,1" + Module,
         "qelhost eval: no control labelled \"Difuse\" on this panel (did you mean 'Diffuse'?)\n"},
        {"evl Lambert", "qelhost: unknown command 'evl' (did you mean 'eval'?) (commands: list, validate, eval, panel, "
                        "bench, state, convert, render, preview, plot, sweep, explore, diff, help)\n"},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

// Warnings and errors are told apart by the exit code: a value held to its limit or a missing
// light still gives a result and code 0, while input that has no meaning, such as a direction of
// zero length, gives code 2. The view 0,-0,0 shows that a negative zero counts as zero.
TEST(QelhostEval, WhatWouldPassSilentlyIsSaid) {
    const struct {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {"eval Lambert", 0, "qelhost eval: warning: no light given, so only the ambient colour lights the sample"},
        {"eval \"Phong STD\" --set Glossiness=150% --light 0,0,1", 0,
         "qelhost eval: warning: Glossiness=150%: held to the hard maximum 100%\n"},
        {"panel \"Phong STD\" --set Glossiness=-5%", 0,
         "qelhost panel: warning: Glossiness=-5%: held to the hard minimum 0%\n"},
        {"eval Lambert --light 0,0,0", 2, "qelhost eval: --light 0,0,0: a light's direction cannot be 0,0,0"},
        {"eval Lambert --light 0,0,1 --normal 0,0,0", 2, "qelhost eval: --normal: a direction cannot be 0,0,0"},
        {"eval Lambert --light 0,0,1 --view 0,-0,0", 2, "qelhost eval: --view: a direction cannot be 0,0,0"},
        {"eval Lambert --scene any.scene --at 0,0,0 --modeler", 2,
         "qelhost eval: --modeler does not go with --scene (a scene renders in Layout)\n"},
        {"validate --filter nomatch", 2, "qelhost validate: --filter 'nomatch' matches no check (check names begin "
                                         "descriptor/, activation/"},
    };
    for (const auto &c : cases) {
        // validate takes the module as a plain argument, the other commands here through --module,
        // so the tail is chosen by how the command line begins.
        const std::string module = c.args.rfind("validate", 0) == 0 ? " " + std::string(QEL_MODULE_PATH) : Module;
        const CommandRun r = qelhost(c.args + module);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    }
    // --quiet, which every command takes, keeps the warnings back (not the errors).
    const CommandRun quiet = qelhost("eval \"Phong STD\" --set Glossiness=150% --quiet" + Module);
    // This command has two reasons to warn: the glossiness is above its hard maximum and no light
    // is given. Both must be held back, which leaves the black result of an unlit sample as the
    // whole output.
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "0 0 0\n");
    EXPECT_EQ(qelhost("eval Lambert --light 0,0,0 -q" + Module).code, 2);
    const CommandRun validate = qelhost("validate " + std::string(QEL_MODULE_PATH) + " --filter descriptor/ -q");
    // The filter selects checks by the start of their name. The count is exact, so a new check
    // under descriptor/ has to be added to this number.
    EXPECT_EQ(validate.out, "19 passed, 0 failed\n");
    // Without a word to say, nothing is said.
    EXPECT_EQ(qelhost("eval Lambert --light 0,0,1 --json" + Module).out, "{\"color\":[1,1,1]}\n");
}

// The ray can come from the command line or from a case, and the case wins. In the three-line
// input below, run with --ray shadow, the first Lambert names camera and answers 1, the second
// line names exiting, for which Shadow answers 0, and the last Lambert names none, takes shadow
// and answers 0.
TEST(QelhostEval, RayGivesTheAccessRecordItsRayTypeBits) {
    // What the nodes answer for each ray with one light straight above.
    const struct {
        const char *node, *ray, *out;
    } cases[] = {
        {"Lambert", "camera", "1 1 1\n"},  {"Lambert", "shadow", "0 0 0\n"}, {"Lambert", "exiting", "1 1 1\n"},
        {"Lambert", "preview", "1 1 1\n"}, {"Shadow", "camera", "1 1 1\n"},  {"Shadow", "shadow", "0 0 0\n"},
        {"Shadow", "preview", "0 0 0\n"},  {"Shadow", "exiting", "0 0 0\n"},
    };
    // The table is chosen so that no single rule fits both nodes: exiting and preview light
    // Lambert but give 0 from Shadow, which answers 1 for camera alone among these rays. A ray
    // word that set the wrong bits would therefore show in at least one of the nodes.
    for (const auto &c : cases) {
        const CommandRun r = qelhost(std::string("eval ") + c.node + " --light 0,0,1 --ray " + c.ray + Module);
        EXPECT_EQ(r.code, 0) << c.node << " " << c.ray << "\n" << r.out;
        EXPECT_EQ(r.out, c.out) << c.node << " " << c.ray;
    }
    // For every case of a file too.
    EXPECT_EQ(qelhost("eval --cases - --ray shadow" + Module, "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n").out,
              "0 0 0\n");
    EXPECT_EQ(qelhost("eval Lambert --ray sideways" + Module).code, 2);
    // A case may name its own ray, which --ray does not override.
    EXPECT_EQ(qelhost("eval --cases - --ray shadow" + Module,
                      "{\"node\":\"Lambert\",\"ray\":\"camera\",\"lights\":[{\"dir\":[0,0,1]}]}\n"
                      "{\"node\":\"Shadow\",\"ray\":\"exiting\",\"lights\":[{\"dir\":[0,0,1]}]}\n"
                      "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n")
                  .out,
              "1 1 1\n0 0 0\n0 0 0\n");
    // The host has no occlusion ray: the word is refused, on the command line
    // and in a case, with the words that are taken.
    const CommandRun occlusion = qelhost("eval Lambert --light 0,0,1 --ray occlusion" + Module);
    EXPECT_EQ(occlusion.code, 2);
    EXPECT_NE(occlusion.out.find("qelhost eval: --ray: the host has no occlusion ray"), std::string::npos)
        << occlusion.out;
    // The case has no lights, yet the message must be about the ray. The refusal also carries the
    // line of the input, which the command-line form has no use for.
    const CommandRun inCase = qelhost("eval --cases -" + Module, "{\"node\":\"Lambert\",\"ray\":\"occlusion\"}\n");
    EXPECT_EQ(inCase.code, 2);
    EXPECT_NE(inCase.out.find("<stdin>:1: \"ray\": the host has no occlusion ray"), std::string::npos) << inCase.out;
    for (const CommandRun &r : {occlusion, inCase})
        EXPECT_NE(r.out.find("give camera (the default), shadow, preview or exiting"), std::string::npos) << r.out;
}

TEST(QelhostEval, ACaseFileMayStartWithAByteOrderMark) {
    // The three bytes are the UTF-8 byte order mark. A hex escape in C++ runs on as long as hex
    // digits follow, and the brace after BF ends it, so the literal needs no splitting here.
    const CommandRun r = qelhost("eval --cases -" + Module, "\xEF\xBB\xBF{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "1 1 1\n");
}

TEST(QelhostState, SavesToAFileAndLoadsBackIntoANewNode) {
    const TempFolder folder;
    const std::filesystem::path &dir = folder.path;
    for (const char *form : {"text", "binary"}) {
        // The names end in .text and .binary, not in the .txt and .bin that commit an output to a
        // form, and --format states the form in both rounds.
        const std::string file = (dir / (std::string("oren.") + form)).string();
        const CommandRun save = qelhost("state OrenNayar --set Roughness=50% --set \"LightFilter=Key*\" --format " +
                                 std::string(form) + " -o " + file + Module);
        ASSERT_EQ(save.code, 0) << save.out;
        // The load names no form, so the command has to recognise text or binary from the file
        // itself. Without -o it prints the panel, where the two edited values are looked for: the
        // percentage and the filter, whose star was quoted above to keep the shell from expanding
        // it.
        const CommandRun load = qelhost("state OrenNayar --load " + file + Module);
        EXPECT_EQ(load.code, 0) << load.out;
        EXPECT_NE(load.out.find("\"Roughness\" (percent-env) = 50%"), std::string::npos) << load.out;
        EXPECT_NE(load.out.find("= Key*"), std::string::npos) << load.out;
    }
    // Standard output gets the same bytes as a file, in both forms.
    for (const char *form : {"text", "binary"}) {
        const std::string file = (dir / (std::string("file.") + form)).string();
        const std::string piped = (dir / (std::string("piped.") + form)).string();
        ASSERT_EQ(qelhost("state CookTorrance --format " + std::string(form) + " -o " + file + Module).code, 0);
        // The redirection is part of the string and is carried out by the shell. Where standard
        // output translates line ends, a binary state would come out with extra bytes, and the
        // comparison with the file would show it.
        ASSERT_EQ(qelhost("state CookTorrance --format " + std::string(form) + Module + " > " + piped).code, 0);
        const auto read = [](const std::string &path) {
            std::ifstream in(path, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        };
        EXPECT_EQ(read(piped), read(file)) << form;
    }
    // A state that cannot be written leaves nothing behind.
    const CommandRun bad = qelhost("state Lambert -o " + (dir / "missing" / "x.txt").string() + Module);
    EXPECT_EQ(bad.code, 2);
    // A missing folder for the output is an error; the command must not create it on the way to
    // failing.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(QelhostCommands, RenderingCommandsAreRefusedWithoutTheRenderingHalf) {
    if (QEL_RENDERING) GTEST_SKIP() << "this host renders";
    // The words after the command do not suit each of these commands, and "anything" is neither a
    // scene nor a node. The exact output therefore also requires the refusal to come before the
    // arguments are looked at.
    for (const char *command : {"render", "preview", "plot", "explore", "diff"}) {
        const CommandRun r = qelhost(std::string(command) + " anything --size 8x8");
        EXPECT_EQ(r.code, 2) << command;
        EXPECT_EQ(r.out, "qelhost " + std::string(command) + ": this qelhost was built without rendering\n");
    }
}

TEST(QelhostVersion, NamesTheHostAndTheModuleItFinds) {
    // No module is given, so the second check depends on qelhost finding one by itself. The first
    // line is compared with its line end, which means a new host version has to be entered here
    // too.
    const CommandRun r = qelhost("--version");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("qelhost 0.2.0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Qel_Shader_Node.p: interface version 3, " + std::to_string(qel::ServerCount) + " servers"),
              std::string::npos)
        << r.out;
}

// ---- what a command reads it never writes ---------------------------------

// The regular files below a folder and their bytes.
std::map<std::string, std::string> contents(const std::filesystem::path &dir) {
    // Keys are paths relative to the folder with forward slashes, so they read the same on every
    // platform. Links are left out because is_regular_file follows them: a link to a mesh would
    // otherwise be listed as a second copy of it. A write through a link still shows, at the file
    // it points to.
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_symlink() && e.is_regular_file())
            files[e.path().lexically_relative(dir).generic_string()] = readFile(e.path());
    return files;
}

// A command line run from inside `dir`, with paths as a user there types them.
CommandRun qelhostIn(const std::filesystem::path &dir, const std::string &args) {
#if defined(_WIN32)
    // Without /d, cd does not change the drive, and a temporary folder on another drive would not
    // become the current one.
    const std::string cd = "cd /d \"" + dir.string() + "\" && ";
#else
    const std::string cd = "cd '" + dir.string() + "' && ";
#endif
    // The && keeps the host from running at all when cd fails; it would otherwise use the relative
    // output names in the folder the tests run from. Error output is merged in because the
    // refusals are looked for in out.
    return qeltest::runShell(cd + qeltest::hostCommand() + " " + args + " 2>&1");
}

TEST(QelhostInputs, NoOutputMayBeAFileTheCommandReads) {
    namespace fs = std::filesystem;
    const TempFolder t;
    const std::string source = QEL_SOURCE_DIR;
    fs::create_directories(t.path / "sub");
    // Scenes that read a mesh beside them, or one a folder up through "..";
    // the meshes of the rendering cases have names an image could have.
    const std::string demo = readFile(source + "/examples/shadow_demo.scene");
    // Writes a copy of the demo scene that reads another mesh. The 11 characters replaced are the
    // 9 of torus.obj and its two quotes. If the demo stopped naming that mesh, find would answer
    // npos and replace would throw, so the test cannot go on with an unchanged scene. The stream
    // is a temporary and is closed at the end of its statement, before a command reads the file.
    const auto reading = [&](const std::string &mesh, const fs::path &scene) {
        std::string text = demo;
        text.replace(text.find("\"torus.obj\""), 11, "\"" + mesh + "\"");
        std::ofstream(scene, std::ios::binary) << text;
    };
    for (const char *mesh : {"work.obj", "mesh.png", "mesh2.png"})
        fs::copy_file(source + "/examples/torus.obj", t.path / mesh);
    reading("work.obj", t.path / "w.scene");
    reading("../work.obj", t.path / "sub" / "up.scene");
    reading("mesh.png", t.path / "sp.scene");
    reading("../mesh.png", t.path / "sub" / "upsp.scene");
    reading("mesh2.png", t.path / "frames.scene");
    // A module of the test's own, so that nothing outside the folder is at stake.
    fs::copy_file(QEL_MODULE_PATH, t.path / "module.p");
    fs::copy_file(QEL_MODULE_PATH, t.path / "module.png");
    ASSERT_EQ(qelhost("state Lambert -o " + (t / "lambert.state") + Module).code, 0);
    const CommandRun binary = qelhost("convert " + (t / "w.scene") + " -o " + (t / "w.bin") + Module);
    ASSERT_EQ(binary.code, 0) << binary.out;
    // The module is named relative to the folder, like the outputs, because these commands run
    // through qelhostIn. The copies made above are what a faulty write would hit, not the built
    // module.
    const std::string module = " --module module.p";
    struct Case {
        std::string args, output; // the output as the message names it
    };
    std::vector<Case> cases = {
        {"convert w.scene -o work.obj" + module, "work.obj"},             // the mesh beside the scene
        {"convert sub/up.scene -o work.obj" + module, "work.obj"},        // a mesh found through ".."
        {"convert w.scene -o sub/../work.obj" + module, "sub/../work.obj"}, // an output through ".."
        {"convert w.scene --format binary -o work.obj" + module, "work.obj"},
        {"convert w.bin -o work.obj" + module, "work.obj"},               // a binary scene's mesh
        {"convert w.scene -o module.p" + module, "module.p"},             // the module
        {"state Lambert --load lambert.state -o lambert.state" + module, "lambert.state"},
        {"state Lambert -o module.p" + module, "module.p"},
    };
#if !defined(_WIN32)
    // The link's target is relative and is resolved from the link's own folder, so it points at
    // the work.obj beside it. Writing to link.obj would write through to the mesh.
    fs::create_symlink("work.obj", t.path / "link.obj");
    cases.push_back({"convert w.scene -o link.obj" + module, "link.obj"}); // an output through a link
#endif
    if (QEL_RENDERING) {
        const std::vector<Case> rendering = {
            {"render sp.scene -o mesh.png --size 8x8" + module, "mesh.png"},
            {"render sub/upsp.scene -o mesh.png --size 8x8" + module, "mesh.png"},
            {"render sp.scene -o sub/../mesh.png --size 8x8" + module, "sub/../mesh.png"},
            // Every frame's name is an output: the second one here is the mesh.
            {"render frames.scene -o mesh%d.png --frames 1-2 --size 8x8" + module, "mesh2.png"},
            {"render sp.scene -o module.png --size 8x8 --module module.png", "module.png"},
            {"preview Lambert -o module.png --size 8 --module module.png", "module.png"},
            {"plot Lambert -o module.png --module module.png", "module.png"},
            {"diff mesh.png mesh2.png -o mesh2.png", "mesh2.png"},
        };
        cases.insert(cases.end(), rendering.begin(), rendering.end());
    }
    // The snapshot is taken once, after all inputs and the link are in place. Each case is
    // measured against it, so a file created later than this line would not be watched.
    const auto before = contents(t.path);
    for (const Case &c : cases) {
        const CommandRun r = qelhostIn(t.path, c.args);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        // The message has to repeat the output as it was typed, for example sub/../work.obj,
        // although the clash is found only by resolving it to the same file as the mesh.
        EXPECT_NE(r.out.find(c.output + ": is also an input; writing it would destroy it"), std::string::npos)
            << c.args << "\n" << r.out;
        const auto after = contents(t.path);
        for (const auto &[name, bytes] : before) {
            const auto now = after.find(name);
            // A file that has disappeared counts as changed, just like one with other bytes.
            // Besides the refusal text, this is the proof that nothing was opened for writing
            // before the check was made.
            if (now != after.end() && now->second == bytes) continue;
            ADD_FAILURE() << c.args << ": " << name << " changed";
            // Put back, so that the next case reads what it should.
            std::ofstream(t.path / name, std::ios::binary) << bytes;
        }
    }
    // Another name is written, and the scene still finds its mesh.
    const CommandRun fine = qelhostIn(t.path, "convert sub/up.scene -o sub/again.scene" + module);
    // The counterpart to the refusals: the same scene with its mesh in the folder above converts
    // once the output is a name the command does not read.
    EXPECT_EQ(fine.code, 0) << fine.out;
}

TEST(QelhostArguments, AnEmptyNumberIsRefusedNotReadAsZero) {
    // The module and files are missing, so that only the refusal of the
    // value can answer first; "" is an empty word in sh and cmd.exe alike.
    const std::string nowhere = " --module /nonexistent/module.p";
    struct Case {
        std::string args, out;
    };
    std::vector<Case> cases = {
        {"eval Lambert --time \"\"", "qelhost eval: --time: expected a number, got ''\n"},
        {"eval Lambert --build \"\"", "qelhost eval: --build: expected a whole number, got ''\n"},
        {"panel Lambert --build \"\"", "qelhost panel: --build: expected a whole number, got ''\n"},
        {"bench Lambert --lights \"\"", "qelhost bench: --lights: expected a number, got ''\n"},
        {"bench Lambert --samples \"\"", "qelhost bench: --samples: expected a number, got ''\n"},
    };
    if (QEL_RENDERING) {
        const std::string render = "render /nonexistent/a.scene -o /nonexistent/a.png ";
        const std::string preview = "preview Lambert -o /nonexistent/a.png ";
        const std::vector<Case> rendering = {
            {render + "--exposure \"\"", "qelhost render: --exposure: expected a number, got ''\n"},
            {render + "--spp \"\"", "qelhost render: --spp: expected a number, got ''\n"},
            {render + "--threads \"\"", "qelhost render: --threads: expected a number, got ''\n"},
            {render + "--frame \"\"", "qelhost render: --frame: expected a whole number, got ''\n"},
            {render + "--frames \"\"", "qelhost render: --frames: expected a frame list such as 1-30, got ''\n"},
            {render + "--size \"\"", "qelhost render: --size: expected WIDTHxHEIGHT, got ''\n"},
            {render + "--background \"\"", "qelhost render: --background: expected R,G,B, got ''\n"},
            {preview + "--exposure \"\"", "qelhost preview: --exposure: expected a number, got ''\n"},
            {preview + "--size \"\"", "qelhost preview: --size: expected N or NxN, got ''\n"},
            {preview + "--spp \"\"", "qelhost preview: --spp: expected a number, got ''\n"},
            {preview + "--threads \"\"", "qelhost preview: --threads: expected a number, got ''\n"},
            {"diff /nonexistent/a.png /nonexistent/b.png --threshold \"\"",
             "qelhost diff: --threshold: expected a number, got ''\n"},
            {"diff /nonexistent/a.png /nonexistent/b.png --allow \"\"",
             "qelhost diff: --allow: expected a number, got ''\n"},
            {"explore --port \"\"", "qelhost explore: --port: expected a number, got ''\n"},
            {"explore --threads \"\"", "qelhost explore: --threads: expected a number, got ''\n"},
        };
        cases.insert(cases.end(), rendering.begin(), rendering.end());
    }
    for (const Case &c : cases) {
        // The missing module comes last on the line. Had the value been accepted, the answer would
        // be that the module does not exist, so the exact comparison below also shows that values
        // are checked before files are opened.
        const CommandRun r = qelhost(c.args + nowhere);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    // A number is still a number, and a value the conversion cannot read is
    // still said as such.
    EXPECT_EQ(qelhost("eval Lambert --time 0 --light 0,0,1" + Module).out, "1 1 1\n");
    // A single space is not empty, so it gets past the check tested above and fails in the
    // conversion instead, with different words: '' is answered with "expected a number", ' ' with
    // "is not a number of the kind it takes".
    EXPECT_EQ(qelhost("eval Lambert --time \" \"" + Module).out,
              "qelhost eval: --time: ' ' is not a number of the kind it takes "
              "(qelhost eval --help lists the options)\n");
}

TEST(QelhostState, ALoadedStateIsWrittenAgainWhereOutputSays) {
    const TempFolder t;
    ASSERT_EQ(qelhost("state OrenNayar --set Roughness=50% -o " + (t / "oren.txt") + Module).code, 0);
    // Into the other form, as the node saves it again.
    const CommandRun binary =
        qelhost("state OrenNayar --load " + (t / "oren.txt") + " -o " + (t / "oren.bin") + Module);
    ASSERT_EQ(binary.code, 0) << binary.out;
    // With -o the loaded state goes to the file and the panel is not shown, so a successful run
    // prints nothing.
    EXPECT_EQ(binary.out, "");
    const std::string bytes = readFile(t.path / "oren.bin");
    EXPECT_EQ(bytes.find("Rugh {"), std::string::npos) << "text where the extension asked for binary";
    const CommandRun shown = qelhost("state OrenNayar --load " + (t / "oren.bin") + Module);
    EXPECT_NE(shown.out.find("\"Roughness\" (percent-env) = 50%"), std::string::npos) << shown.out;
    // The edits are made after the load, for the panel and for the output alike.
    const CommandRun edited = qelhost("state OrenNayar --load " + (t / "oren.bin") + " --set Roughness=20% -o " +
                                      (t / "again.txt") + Module);
    ASSERT_EQ(edited.code, 0) << edited.out;
    // The loaded file holds 50% and the edit says 20%, stored as the fraction 0.2. If the edit
    // were made before the load, the load would overwrite it and the file would say 0.5.
    EXPECT_NE(readFile(t.path / "again.txt").find("Rugh {\n  Valu 0.2\n}"), std::string::npos)
        << readFile(t.path / "again.txt");
    const CommandRun panel = qelhost("state OrenNayar --load " + (t / "oren.bin") + " --set Roughness=30%" + Module);
    EXPECT_NE(panel.out.find("\"Roughness\" (percent-env) = 30%"), std::string::npos) << panel.out;
    // A form without an output to take it is refused, not passed over.
    const CommandRun form = qelhost("state OrenNayar --load " + (t / "oren.txt") + " --format binary" + Module);
    // With --load and no -o the command shows a panel, which has no text or binary form, so
    // --format would have no effect. Refusing it tells the user that no file was written.
    EXPECT_EQ(form.code, 2);
    EXPECT_EQ(form.out, "qelhost state: --format is the form of the state written; with --load, give -o FILE to "
                        "write the loaded state again (without -o its panel is shown)\n");
}

} // namespace
