// The qelhost command as a user runs it: output, messages and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/bench_command.h"
#include "host.h"
#include "support/run_command.h"

namespace {

using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;

// Runs qelhost with a command line and checks what comes back in a CommandRun: the exit code, 0
// for success and 2 for a refusal, and the printed text, error messages included. Where the right
// answer depends on the processor or the build, the tests ask chooseIsa in process or look at
// QEL_RENDERING, and expect success or a refusal accordingly. Tests that write files work in a
// temporary folder under a unique name and remove it at the end.
TEST(QelhostList, ShowsTheEighteenServers) {
    const CommandRun r = qelhost(std::string("list ") + QEL_MODULE_PATH);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("18 servers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Qel_OREN  OrenNayar     Qelkit/Shader/Diffuse"), std::string::npos) << r.out;
}

// The text searched for starts after the number of passed checks, so checks can be added to
// validate without touching this test, while a single failure breaks the match.
TEST(QelhostValidate, PassesTheBuiltModule) {
    const CommandRun r = qelhost(std::string("validate ") + QEL_MODULE_PATH);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" passed, 0 failed"), std::string::npos) << r.out;
}

// Each row pairs a command line with a fragment that the refusal has to contain, mostly the
// offending word itself, so that a user sees which argument was wrong. The list and validate rows
// give the module path as a plain argument and so do not append Module.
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
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(QelhostBench, TimesEveryNodeInEveryBuildTheProcessorOffers) {
    const char *nodes[] = {"Lambert", "OrenNayar", "Blinn D", "Blinn LW", "Phong STD",
                           "CookTorrance", "Blinn LW Ex", "HairHilight", "Shadow"};
    // The quotes around the node keep names with spaces, such as Blinn LW Ex, together as one
    // argument.
    for (const char *node : nodes) {
        const CommandRun r = qelhost(std::string("bench \"") + node + "\" --samples 200 --lights 3" + Module);
        EXPECT_EQ(r.code, 0) << node << "\n" << r.out;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the output begins with this heading.
        EXPECT_EQ(r.out.rfind(std::string(node) + ": 3 lights, 200 samples, ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(" ns/sample, "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" ns/light ("), std::string::npos) << r.out;
    }
    // The test asks chooseIsa the same question as the command, with the real processor's
    // capabilities. A machine without AVX2 therefore expects code 2 for avx2 instead of failing
    // the test.
    for (const char *isa : {"plain", "sse41", "avx2"}) {
        const CommandRun r = qelhost(std::string("bench CookTorrance --samples 100 --json --set IOR=1.5 --isa ") + isa +
                                     Module);
        std::string error;
        if (!qelhost::chooseIsa(isa, qelhost::readCpuCaps(), error)) {
            EXPECT_EQ(r.code, 2) << r.out;
            EXPECT_NE(r.out.find("no such build"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.out;
        // No --lights is given here, so "lights":8 also pins the default number of lights.
        for (const char *key : {"{\"node\":\"CookTorrance\"", "\"lights\":8,", "\"samples\":100,",
                                "\"ns_per_sample\":", "\"ns_per_light\":"})
            EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
        // The closing brace belongs to the match: isa has to stay the last key of the object.
        EXPECT_NE(r.out.find(std::string("\"isa\":\"") + isa + "\"}"), std::string::npos) << r.out;
    }
}

// The capability masks are written by hand, so the outcome is the same on whatever processor runs
// the test. 0x7F is enough for sse41 but not for avx2, and 0x0F is enough for neither.
TEST(QelhostBench, ABuildTheProcessorLacksIsRefused) {
    std::string error;
    EXPECT_FALSE(qelhost::chooseIsa("avx2", 0x7F, error));
    EXPECT_NE(error.find("no AVX2"), std::string::npos) << error;
    EXPECT_FALSE(qelhost::chooseIsa("sse41", 0x0F, error));
    EXPECT_NE(error.find("no SSE4.1"), std::string::npos) << error;
    // The module keeps only the bits of the mask: plain leaves neither wide build.
    const auto plain = qelhost::chooseIsa("plain", 0xFF, error);
    // The choice and its mask can both be empty, so both are checked before the mask is
    // dereferenced on the next line.
    ASSERT_TRUE(plain && plain->mask);
    EXPECT_EQ(*plain->mask & (qelhost::CpuCapSse41 | qelhost::CpuCapAvx2), 0u);
    const auto automatic = qelhost::chooseIsa("auto", 0x7F, error);
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->name, "sse41");
    // Only the name is filled in for auto. An empty mask tells it apart from a build asked for by
    // name, such as plain above, which carries one.
    EXPECT_FALSE(automatic->mask);
}

// Seventeen significant digits are enough to read a double back exactly, so the text can be
// compared as a whole. The second run names the node by its server name and gives the light a
// colour after the colon; 0.5, 0.25 and 1 are exact in binary and print short.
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
    const CommandRun r = qelhost("eval --cases -" + Module, cases);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("0.5 0.5 0.5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<stdin>:2:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<stdin>:3: bad JSON"), std::string::npos) << r.out;
    // The filter keeps Key and drops Fill: one light's worth.
    EXPECT_NE(r.out.find("0.77450262825204608 0.77450262825204608 0.77450262825204608\n"), std::string::npos) << r.out;
}

// The JSON reader has to keep the keys of "set" in the order written. Sorted by name,
// SquareThreshold would come before Type and be refused as unavailable, and the code would be 2.
TEST(QelhostEval, EditsOfACaseRunInTheirWrittenOrder) {
    // "SquareThreshold" is available only once "Type" is "Square".
    const CommandRun r = qelhost("eval --cases -" + Module,
                                 "{\"node\":\"Blinn LW Ex\",\"set\":{\"Type\":\"Square\",\"SquareThreshold\":0.1},"
                                 "\"lights\":[{\"dir\":[0,0,1]}]}\n");
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST(QelhostScene, EvalAtAPoint) {
    const std::string scene = std::string(QEL_SOURCE_DIR) + "/tests/data/scenes/shadow_blocker.scene";
    if (!QEL_RENDERING) {
        // A host without its rendering half refuses in one line.
        const CommandRun refused = qelhost("eval Shadow --scene " + scene + " --at 0,0,0" + Module);
        EXPECT_EQ(refused.code, 2);
        EXPECT_EQ(refused.out, "qelhost eval: --scene: this qelhost was built without rendering\n");
        return;
    }
    const CommandRun lit = qelhost("eval Shadow --scene " + scene + " --at 0,0,0" + Module);
    EXPECT_EQ(lit.code, 0) << lit.out;
    // The scene has a surface at the origin but none at 0,50,0. A point off every surface is an
    // error, not a black result.
    const CommandRun missed = qelhost("eval Shadow --scene " + scene + " --at 0,50,0" + Module);
    EXPECT_EQ(missed.code, 2);
    EXPECT_NE(missed.out.find("no surface at 0,50,0"), std::string::npos) << missed.out;
    // A scene without --at is refused too, since nothing says where to shade.
    const CommandRun noPoint = qelhost("eval Shadow --scene " + scene + Module);
    EXPECT_EQ(noPoint.code, 2);
}

// Converts the scene to a.scene, that to binary and that back again, then compares the first
// conversion with the last. The source file is not compared, because its own layout need not match
// what convert writes.
TEST(QelhostScene, ConvertBothWays) {
    const std::string scene = std::string(QEL_SOURCE_DIR) + "/tests/data/scenes/shadow_blocker.scene";
    const auto dir = std::filesystem::temp_directory_path() / qeltest::uniqueName("qelhost_convert");
    std::filesystem::create_directories(dir);
    const std::string text = (dir / "a.scene").string(), binary = (dir / "b.scene").string(),
                      back = (dir / "c.scene").string();
    // Each conversion reads the file written by the one before it, so the test stops at the first
    // that fails.
    ASSERT_EQ(qelhost("convert " + scene + " -o " + text + Module).code, 0);
    ASSERT_EQ(qelhost("convert " + text + " -o " + binary + " --format binary" + Module).code, 0);
    ASSERT_EQ(qelhost("convert " + binary + " -o " + back + Module).code, 0);
    const auto read = [](const std::string &path) {
        std::ifstream file(path, std::ios::binary); // closed again before the folder is removed
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    const std::string first = read(text), last = read(back);
    // A file that cannot be opened reads as an empty string, and two empty strings would pass the
    // comparison below.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, last);
    const CommandRun bad = qelhost("convert /nonexistent.scene -o " + (dir / "x").string() + Module);
    EXPECT_EQ(bad.code, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    std::filesystem::remove_all(dir);
}

// The load names no format, so the command has to recognise text and binary by itself. Both edited
// values, a percentage and a text, have to survive the trip.
TEST(QelhostState, SavesToAFileAndLoadsBackIntoANewNode) {
    const auto dir = std::filesystem::temp_directory_path() / qeltest::uniqueName("qelhost_state");
    std::filesystem::create_directories(dir);
    for (const char *form : {"text", "binary"}) {
        const std::string file = (dir / (std::string("oren.") + form)).string();
        // The quotes around LightFilter=Key* keep the shell from expanding the star.
        const CommandRun save = qelhost("state OrenNayar --set Roughness=50% --set \"LightFilter=Key*\" --format " +
                                 std::string(form) + " -o " + file + Module);
        ASSERT_EQ(save.code, 0) << save.out;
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
        // The redirection is the shell's work, so it comes last, after Module, which still belongs
        // to the command.
        ASSERT_EQ(qelhost("state CookTorrance --format " + std::string(form) + Module + " > " + piped).code, 0);
        const auto read = [](const std::string &path) {
            // Binary mode keeps line ends untranslated, so the comparison is of the bytes as
            // written.
            std::ifstream in(path, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        };
        EXPECT_EQ(read(piped), read(file)) << form;
    }
    // A state that cannot be written leaves nothing behind.
    const CommandRun bad = qelhost("state Lambert -o " + (dir / "missing" / "x.txt").string() + Module);
    EXPECT_EQ(bad.code, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::remove_all(dir);
}

// The arguments make no sense on purpose and no module is given: the refusal has to come before
// either is looked at. The exact comparison also rules out further output.
TEST(QelhostCommands, RenderingCommandsAreRefusedWithoutTheRenderingHalf) {
    if (QEL_RENDERING) GTEST_SKIP() << "this host renders";
    for (const char *command : {"render", "preview", "plot", "explore"}) {
        const CommandRun r = qelhost(std::string(command) + " anything --size 8x8");
        EXPECT_EQ(r.code, 2) << command;
        EXPECT_EQ(r.out, "qelhost " + std::string(command) + ": this qelhost was built without rendering\n");
    }
}

// No module is passed, so this also tests that the command finds one by itself. The version,
// interface version and server count are spelled out here and have to change together with the
// program.
TEST(QelhostVersion, NamesTheHostAndTheModuleItFinds) {
    const CommandRun r = qelhost("--version");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("qelhost 0.2.0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Qel_Shader_Node.p: interface version 3, 18 servers"), std::string::npos) << r.out;
}

} // namespace
