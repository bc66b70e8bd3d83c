// Inputs a careless or hostile user gives the host's core: case lines with
// numbers out of range, scene values the ray tracer cannot hold, names and
// filters past their limits, endless files and lines. Each gets a message
// saying where and what, and nothing else is lost.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "session/eval_case.h"
#include "scene/scene_file.h"
#include "core/scene_model.h"
#include "storage/storage.h"
#include "support/ball_scene.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;

// ---- case lines ---------------------------------------------------------

TEST(HostileCases, ValuesOutOfRangeAreErrorsOfTheirLine) {
    // One byte over the limit. Of the lines in the table only the one with this name is long
    // enough to show whether a message quotes its whole input.
    const std::string longName(qelhost::MaxItemNameLength + 1, 'n');
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {R"({"node":"Lambert","time":1e400})", "number overflow"},
        {R"({"node":"Lambert","time":-1e400})", "number overflow"},
        {R"({"node":"Lambert","lights":[{"dir":[0,0,1],"flags":4294967298}]})", "from 0 to 4294967295"},
        {R"({"node":"Lambert","lights":[{"dir":[0,0,1],"flags":-1}]})", "from 0 to 4294967295"},
        {R"({"node":"Lambert","set":{"Diffuse":18446744073709551615}})", "2^53"},
        {R"({"node":"Lambert","set":{"Diffuse":-9223372036854775808}})", "2^53"},
        {R"({"node":"Lambert","set":{"Color":[1,2,18446744073709551615]}})", "\"Color\""},
        {R"({"node":"Lambert","normal":[0,0,18446744073709551615]})", "three numbers"},
        {R"({"node":"Lambert","time":18446744073709551615})", "expected a number"},
        {R"({"node":"Lambert","build":18446744073709551615})", "0 to 4095"},
        {R"({"node":"Lambert","lights":[{"name":")" + longName + R"("}]})", "longer than 1024 bytes"},
    };
    // The numbers fail for different reasons. 1e400 is past the largest double, about 1.8e308. The
    // flags 4294967298 are 2^32 + 2 and would become 2 if cut to 32 bits. 18446744073709551615 is
    // 2^64 - 1, past 2^53, up to which a double holds each whole number exactly.
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(qelhost::parseCaseLine(c.line, error)) << c.line.substr(0, 80);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.line.substr(0, 80) << "\n" << error;
        // The line with the long name is over 1024 bytes by itself, so a message that repeated it
        // would break this bound.
        EXPECT_LT(error.size(), 200u) << "the message quotes no more than a prefix";
    }
    // At the limits, values are taken as they are.
    std::string error;
    // 4294967295 is 2^32 - 1 and 9007199254740992 is 2^53, the last values accepted. One more in
    // the flags would no longer fit 32 bits.
    const auto big = qelhost::parseCaseLine(
        R"({"node":"Lambert","lights":[{"dir":[0,0,1],"flags":4294967295}],"set":{"Diffuse":9007199254740992}})",
        error);
    // An assertion that ends the test, since the lines below dereference the result.
    ASSERT_TRUE(big) << error;
    EXPECT_EQ(big->lights[0].flags, 4294967295u);
    // The edit's value is compared as text, so all sixteen digits must survive. A round trip
    // through a shorter number format would show here.
    EXPECT_EQ(big->edits[0].value, "9007199254740992");
}

TEST(HostileCases, AFailedCasePrintsAnErrorLineInItsPlaceAndTheRestRun) {
    // The two good cases give different colours, 0.5 and the 1 of a light with no colour given, so
    // the output also shows which case each line belongs to.
    const std::string cases = "{\"node\":\"Lambert\",\"time\":1e400}\n"
                              "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1],\"color\":[0.5,0.5,0.5]}]}\n"
                              "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1],\"flags\":4294967298}]}\n"
                              "{\"node\":\"NoSuchNode\"}\n"
                              "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n";
    const qeltest::TempFolder folder("qelhost_hostile_cases");
    const fs::path &dir = folder.path;
    const std::string file = (dir / "cases.jsonl").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command opens the file.
    std::ofstream(file, std::ios::binary) << cases;
    // Standard output alone: one line per case, in order.
    const CommandRun text = qeltest::runShell(qeltest::hostCommand() + " eval --cases " + file + Module +
                                              " 2>" + (dir / "err.txt").string());
    // The exit code is 2 although two of the five cases succeeded: one failure is enough.
    EXPECT_EQ(text.code, 2);
    std::istringstream lines(text.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // The count must be right before the lines are indexed below.
    ASSERT_EQ(got.size(), 5u) << text.out;
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "begins with".
    EXPECT_EQ(got[0].rfind("error: " + file + ":1: bad JSON", 0), 0u) << got[0];
    EXPECT_EQ(got[1], "0.5 0.5 0.5");
    EXPECT_EQ(got[2].rfind("error: " + file + ":3: \"lights\"", 0), 0u) << got[2];
    EXPECT_EQ(got[3].rfind("error: " + file + ":4: unknown node", 0), 0u) << got[3];
    EXPECT_EQ(got[4], "1 1 1");
    // Standard error says the same.
    std::ifstream errFile(dir / "err.txt");
    // The empty braces make a default iterator, which stands for the end of the stream, so the
    // whole file is read.
    const std::string err((std::istreambuf_iterator<char>(errFile)), {});
    // Closed here because the next command redirects its standard error into the same file.
    errFile.close();
    EXPECT_NE(err.find(file + ":1: bad JSON"), std::string::npos) << err;
    EXPECT_NE(err.find(file + ":3: "), std::string::npos) << err;
    // With --json the error line is a JSON object of its own.
    const CommandRun json = qeltest::runShell(qeltest::hostCommand() + " eval --json --cases " + file + Module +
                                              " 2>" + (dir / "err.txt").string());
    // (The path is written as a JSON string: on Windows its backslashes double.)
    EXPECT_EQ(json.out.rfind("{\"error\":\"", 0), 0u) << json.out;
    // The message must come before the first newline, which places it inside the first output
    // line. If it were missing, find would give npos and the comparison would fail.
    EXPECT_LT(json.out.find(":1: bad JSON"), json.out.find('\n')) << json.out;
    // The newlines on both sides make the object a whole line of its own.
    EXPECT_NE(json.out.find("\n{\"color\":[0.5,0.5,0.5]}\n"), std::string::npos) << json.out;
}

TEST(HostileCases, AnOverlongLineIsAnErrorOfItsOwn) {
    // The filter text alone fills the limit, so the JSON around it takes the line past it. The
    // reader has to skip to the end of this line for the next case to be found.
    std::string cases = "{\"node\":\"Lambert\",\"set\":{\"LightFilter\":\"" +
                        std::string(qelhost::MaxCaseLineBytes, 'x') + "\"}}\n";
    cases += "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n";
    // A dash takes the cases from standard input, which messages then name as <stdin>.
    const CommandRun r = qelhost("eval --cases -" + Module, cases);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("<stdin>:1: the line is longer than 1048576 bytes"), std::string::npos) << r.out.substr(0, 300);
    // The good case after the long line still runs and prints its colour on a line of its own.
    EXPECT_NE(r.out.find("\n1 1 1\n"), std::string::npos) << r.out.substr(0, 300);
    // The input line is over a MiB, so this bound fails if it is echoed anywhere in the output.
    EXPECT_LT(r.out.size(), 1000u);
}

// The lines of a text.
std::vector<std::string> linesOf(const std::string &text) {
    // getline drops the newlines, and a newline at the end of the text adds no empty last line. An
    // empty text gives no lines, so callers check before they index.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A case that succeeds and prints "1 1 1". It carries its own newline, so it can be joined to
// other lines directly.
const std::string GoodCase = "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n";

TEST(HostileCases, ANulByteStopsTheRunAtItsLine) {
    // A NUL ends the line it is in, and nothing after it is read.
    std::istringstream stream(std::string("ab\0", 3) + std::string(8 << 20, 'x'));
    std::string line;
    // The limit is 1 MiB and 8 MiB follow the NUL, so a reader that ran past it would fill the
    // line up to the limit.
    ASSERT_TRUE(qelhost::readBoundedLine(stream, line, qelhost::MaxCaseLineBytes));
    // The NUL stays in the line, which lets a caller tell this ending from a newline. The length 3
    // is needed, as a string built from a bare literal would stop at the NUL.
    EXPECT_EQ(line, std::string("ab\0", 3));
    // Three bytes taken from the stream: a, b and the NUL. The rest is still unread.
    EXPECT_EQ(stream.tellg(), 3);

    // A file of nothing but zero bytes, a few MiB of them with no line end:
    // one message, the first line's.
    const qeltest::TempFolder folder("qelhost_hostile_nul");
    const std::string zeros = folder / "zeros.jsonl";
    std::ofstream(zeros, std::ios::binary) << std::string(4 << 20, '\0');
    const CommandRun file = qelhost("eval --cases " + zeros + Module);
    EXPECT_EQ(file.code, 2);
    const std::string said = zeros + ":1: a NUL byte in the text; this is not a case file";
    // The whole output is compared, so the 4 MiB of zeros must give exactly two lines: the message
    // on standard error and the error line in place of a colour.
    EXPECT_EQ(file.out, "qelhost eval: " + said + "\nerror: " + said + "\n") << file.out.substr(0, 300);
    // Cases before it run; the NUL's line says so in place of its colour, and
    // what follows is not run.
    const CommandRun piped =
        qelhost("eval --cases -" + Module, GoodCase + std::string("{\"node\":\"Lam\0bert\"}\n", 21) + GoodCase);
    EXPECT_EQ(piped.code, 2);
    const std::vector<std::string> lines = linesOf(piped.out);
    // One colour, then the failure said on both streams, makes three lines. The good case after
    // the NUL would add a fourth if it were run.
    ASSERT_EQ(lines.size(), 3u) << piped.out;
    EXPECT_EQ(lines[0], "1 1 1");
    EXPECT_EQ(lines[2], "error: <stdin>:2: a NUL byte in the text; this is not a case file");
}

TEST(HostileCases, TwentyFailedCasesAreSaidAndTheNextStopsTheRun) {
    // Each lambda is called on the spot to build its text. The runs lie on both sides of the
    // limit: a 20th failure lets the run go on, a 21st ends it.
    const struct {
        const char *label;
        std::string cases;
        std::size_t errors;    // error lines on standard output
        std::size_t colours;   // colour lines on standard output
        std::string last;      // the last line, after "error: FILE" when it begins with ':'
    } runs[] = {
        // A hundred bad lines, then a good one that is never run.
        {"100 bad", [] {
             std::string text;
             // The first 20 lines each get their own error and the 21st gets the stopping message,
             // which makes 21 error lines. Numbering the lines keeps their texts distinct.
             for (int i = 0; i < 100; ++i) text += "not a case " + std::to_string(i) + "\n";
             return text + GoodCase;
         }(),
         qelhost::MaxCaseErrors + 1, 0,
         ":21: too many errors, stopping (this is failed case 21; the cases after it are not run)"},
        // Twenty failures among good cases: every case runs, nothing stops.
        {"20 bad among good", [] {
             std::string text;
             for (int i = 0; i < 20; ++i) text += GoodCase + "{\"node\":\"NoSuchNode\"}\n";
             return text + GoodCase;
         }(),
         20, 21, "1 1 1"},
        // Overlong lines count as failures too.
        {"overlong lines", [] {
             std::string text;
             // Each line is one byte over the limit. 22 of them are enough to pass the stopping
             // point at 21 with one line left over.
             for (int i = 0; i < 22; ++i) text += std::string(qelhost::MaxCaseLineBytes + 1, 'x') + "\n";
             return text + GoodCase;
         }(),
         qelhost::MaxCaseErrors + 1, 0,
         ":21: too many errors, stopping (this is failed case 21; the cases after it are not run)"},
    };
    for (const auto &run : runs) {
        // Made inside the loop, so each run has its own folder and its own err.txt.
        const qeltest::TempFolder folder("qelhost_hostile_errors");
        const std::string cases = folder / "cases.jsonl";
        std::ofstream(cases, std::ios::binary) << run.cases;
        // Standard output alone, which holds a line per case reported.
        const CommandRun r = qeltest::runShell(qeltest::hostCommand() + " eval --cases " + cases + Module + " 2>" +
                                               (folder / "err.txt"));
        EXPECT_EQ(r.code, 2) << run.label;
        const std::vector<std::string> lines = linesOf(r.out);
        std::size_t errors = 0, colours = 0;
        // The conditional picks one of the two counters and the += adds to that one. A line that
        // is not an error counts as a colour, so stray text on standard output spoils the count.
        for (const std::string &line : lines) (line.rfind("error: ", 0) == 0 ? errors : colours) += 1;
        EXPECT_EQ(errors, run.errors) << run.label;
        EXPECT_EQ(colours, run.colours) << run.label;
        // Checked first because back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty()) << run.label;
        // The path of the case file is known only here, so a text that begins with a colon is
        // completed with it, as in "error: FILE:21: too many errors".
        EXPECT_EQ(lines.back(), run.last[0] == ':' ? "error: " + cases + run.last : run.last) << run.label;
        // Standard error says each failure once, and the stop once.
        std::ifstream errFile(folder.path / "err.txt");
        const std::vector<std::string> said = linesOf(std::string((std::istreambuf_iterator<char>(errFile)), {}));
        errFile.close();
        // The same count as on standard output: in the stopped runs 20 failures and the stop. In
        // the run with 20 failures no further line may follow them.
        EXPECT_EQ(said.size(), run.errors) << run.label;
    }
}

// ---- light filters and names --------------------------------------------

TEST(HostileFilters, EveryRouteHoldsAFilterTo2044Characters) {
    // The last length that is taken and the first that is not.
    const std::string longest(2044, 'K'), longer(2045, 'K');
    // The panel (a --set) and a case's set: refused, the message quotes a prefix.
    const CommandRun panel = qelhost("panel Lambert --set LightFilter=" + longer + Module);
    EXPECT_EQ(panel.code, 2) << panel.out.substr(0, 300);
    EXPECT_NE(panel.out.find("did not take \"KKKK"), std::string::npos) << panel.out.substr(0, 300);
    EXPECT_NE(panel.out.find("(2045 bytes)"), std::string::npos) << panel.out.substr(0, 300);
    // The filter has 2045 characters, so the output can stay under 400 only if it is cut.
    EXPECT_LT(panel.out.size(), 400u);
    const CommandRun taken = qelhost("state Lambert --set LightFilter=" + longest + Module);
    EXPECT_EQ(taken.code, 0);
    // The full text is searched for, so a filter that was accepted but shortened would fail here.
    EXPECT_NE(taken.out.find(longest), std::string::npos);
    const CommandRun kase = qelhost("eval --cases -" + Module,
                                    "{\"node\":\"Lambert\",\"set\":{\"LightFilter\":\"" + longer + "\"}}\n");
    EXPECT_EQ(kase.code, 2);
    EXPECT_NE(kase.out.find("<stdin>:1: the instance did not take"), std::string::npos) << kase.out.substr(0, 300);
    // A load of a longer filter keeps the node's own (the empty filter).
    const qeltest::TempFolder folder("qelhost_hostile_filter");
    const fs::path &dir = folder.path;
    std::ofstream(dir / "long.state") << "Filt \"" << longer << "\"\n";
    const CommandRun load = qelhost("state Lambert --load " + (dir / "long.state").string() + Module);
    // Unlike --set, a load with a filter that is too long is no error: the exit code is 0 and the
    // rest of the state is printed.
    EXPECT_EQ(load.code, 0) << load.out.substr(0, 300);
    EXPECT_EQ(load.out.find("KKKK"), std::string::npos);
}

// ---- scene values --------------------------------------------------------

const char *const Scene = qeltest::BallScene;

// Replaces the first match only, in its own copy of the text. The words looked for must be in the
// text: otherwise find gives npos and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(HostileScenes, ValuesTheRayTracerCannotHoldAreRefusedWithTheirLine) {
    // Serves the Light and the Object case, which share one limit for names.
    const std::string longName(qelhost::MaxItemNameLength + 1, 'n');
    // Each message is matched with its line and column where these are given. A replacement may
    // add lines and so move the place: Position is at 2:3, and a Target put after it is reported
    // at 3:3.
    const struct {
        std::string from, to, message;
    } cases[] = {
        {"Position 0 0 -5", "Position 0 0 -1e19", "test.scene:2:3: Position value 3: -1e+19 is beyond 1e+15"},
        {"Position 0 0 -5", "Position 0 0 -5\n  Target 1e16 0 0", "test.scene:3:3: Target value 1: 1e+16"},
        {"Sphere 0 0 0 1", "Sphere 0 0 0 2e15", "test.scene:9:3: Sphere value 4"},
        {"Sphere 0 0 0 1", "Plane 0 -1 0 0 1 0 1e20", "test.scene:9:3: Plane value 7: 1e+20"},
        {"Sphere 0 0 0 1", "Disc 0 0 -1e300 0 0 1 1", "Disc value 3"},
        {"Sphere 0 0 0 1", "Sphere 0 0 0 1\n  RayOffset 1e16", "test.scene:10:3: RayOffset value 1"},
        {"Direction 0 0 1", "Direction 0 0 1\n  Intensity 1\n}\nLight \"P\" \"point\" {\n  Position 0 2e15 0",
         "test.scene:10:3: Position value 2"},
        {"Light \"Key\"", "Light \"" + longName + "\"", "test.scene:5:1: Light name \"nnnn"},
        {"Object \"Ball\"", "Object \"" + longName + "\"", "test.scene:8:1: Object name \"nnnn"},
        {"Sphere 0 0 0 1", "Sphere 0 0 0 1\n  Surface \"" + std::string(qelhost::MaxTextLineBytes, 's') + "\"",
         "test.scene:10:1: the line is longer than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        // Done outside the try, so a replacement that finds nothing fails the test and is not
        // taken for a refusal by the parser.
        const std::string text = replaced(Scene, c.from, c.to);
        try {
            qelhost::scene::parseScene(text, "test.scene", ".");
            // Reached only if the parser did not throw.
            ADD_FAILURE() << "accepted: " << c.to.substr(0, 60);
        } catch (const std::exception &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << c.to.substr(0, 60) << "\n" << what.substr(0, 300);
            // This matters most for the name of over 1024 bytes and the Surface line of over 1
            // MiB, which must not be repeated in full.
            EXPECT_LT(what.size(), 300u);
        }
    }
    // The limits themselves, a direction of any finite size, and names of
    // the longest length are taken.
    const std::string edge = replaced(
        replaced(replaced(Scene, "Sphere 0 0 0 1", "Plane 0 -1e15 0 1e200 1e200 0 1e15"), "Direction 0 0 1",
                 "Direction 0 0 1e-300"),
        "Light \"Key\"", "Light \"" + std::string(qelhost::MaxItemNameLength, 'k') + "\"");
    // The directions are chosen to break a plain sum of squares. 1e200 squared is past the range
    // of a double and would give an infinite length, while 1e-300 squared becomes 0 and would lead
    // to a division by zero.
    const qelhost::scene::SceneDesc desc = qelhost::scene::parseScene(edge, "edge.scene", ".");
    const auto &plane = std::get<qelhost::scene::Plane>(desc.objects[0].shape);
    // The normal 1e200 1e200 0 has two equal parts, so at length one each is the square root of
    // 0.5, about 0.7071.
    EXPECT_NEAR(plane.normal[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(plane.normal[1], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(desc.lights[0].direction, (qelhost::scene::Vec3{0, 0, 1}));
}

// ---- non-finite values in saved blocks ----------------------------------

std::string readBytes(const fs::path &path) {
    // Binary mode keeps Windows from changing line ends, which would spoil the byte comparisons
    // below. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(HostileStates, ANaNKeepsItsBitsFromBinaryToTextToBinary) {
    const qeltest::TempFolder folder("qelhost_hostile_nan");
    const fs::path &dir = folder.path;
    std::ofstream(dir / "ball.scene") << Scene;
    const std::string binary = (dir / "ball.bin").string();
    // Starts from a valid binary file made by the program itself, so that only the eight bytes
    // changed below are unusual.
    ASSERT_EQ(qelhost("convert " + (dir / "ball.scene").string() + " -o " + binary + " --format binary" + Module).code,
              0);
    const std::string bytes = readBytes(binary);
    // The node's Diffuse value, 1.0, as eight big-endian bytes after its VALU.
    const std::string one("\x3f\xf0\0\0\0\0\0\0", 8);
    // The search starts at DIFF because the same eight bytes may occur earlier for another value
    // of 1.0. If DIFF is missing, the inner npos makes the outer search fail too, and the next
    // line reports it.
    const std::size_t at = bytes.find(one, bytes.find("DIFF"));
    ASSERT_NE(at, std::string::npos);
    // The patterns are a negative NaN with many payload bits, a quiet NaN, a signalling NaN (its
    // top fraction bit is clear) and minus infinity. The signalling one is the easiest to lose,
    // since arithmetic on it sets that bit.
    const struct {
        std::string bits, text;
    } cases[] = {
        {std::string("\xff\xff\xff\xff\xff\xff\x17\x6d", 8), "Valu nan(0xffffffffffff176d)"},
        {std::string("\x7f\xf8\0\0\0\0\0\x01", 8), "Valu nan(0x7ff8000000000001)"},
        {std::string("\x7f\xf0\0\0\0\0\0\x01", 8), "Valu nan(0x7ff0000000000001)"},
        {std::string("\xff\xf0\0\0\0\0\0\0", 8), "Valu -inf"},
    };
    for (const auto &c : cases) {
        std::string odd = bytes;
        // Eight bytes replace eight, so sizes and offsets elsewhere in the file still hold.
        odd.replace(at, 8, c.bits);
        std::ofstream(dir / "odd.bin", std::ios::binary) << odd;
        const std::string text = (dir / "odd.scene").string(), back = (dir / "back.bin").string();
        const CommandRun toText = qelhost("convert " + (dir / "odd.bin").string() + " -o " + text + Module);
        // Ends the test on failure, as the next command reads the file written by this one.
        ASSERT_EQ(toText.code, 0) << toText.out;
        EXPECT_NE(readBytes(text).find(c.text), std::string::npos) << readBytes(text);
        const CommandRun toBinary = qelhost("convert " + text + " -o " + back + " --format binary" + Module);
        ASSERT_EQ(toBinary.code, 0) << toBinary.out;
        // The whole file is compared, not just the value, so the way through text may change
        // nothing else either.
        EXPECT_EQ(readBytes(back), odd) << c.text;
    }
}

TEST(HostileStates, NaNSpellingsReadBackBitForBit) {
    for (const std::uint32_t bits : {0x7fc00000u, 0xffc00001u, 0x7f800001u, 0xffffffffu}) {
        // bit_cast copies the pattern as it is. A conversion from the integer would give an
        // ordinary number instead.
        const float f = std::bit_cast<float>(bits);
        std::uint64_t back = 0;
        // The second argument is the number of hex digits expected: 8 for a float, 16 for a
        // double.
        ASSERT_TRUE(qelhost::nanBits(qelhost::formatFloat(f), 8, back)) << qelhost::formatFloat(f);
        EXPECT_EQ(back, bits);
    }
    std::uint64_t bits = 0;
    // Only NaN patterns are read so: infinity and zero bits are not.
    EXPECT_FALSE(qelhost::nanBits("nan(0x7ff0000000000000)", 16, bits));
    // A NaN has all exponent bits set and a fraction that is not zero. 0x7ff0000000000000 fails
    // the second condition and zero fails both.
    EXPECT_FALSE(qelhost::nanBits("nan(0x0000000000000000)", 16, bits));
    EXPECT_FALSE(qelhost::nanBits("nan(0x7f800000)", 8, bits));
    // Four digits where 16 are expected: a short pattern is refused, not padded.
    EXPECT_FALSE(qelhost::nanBits("nan(0xfff8)", 16, bits));
    // The last character is not a hex digit, so the text is refused as a whole and the digits
    // before it are not used.
    EXPECT_FALSE(qelhost::nanBits("nan(0xfff800000000000g)", 16, bits));
    EXPECT_EQ(qelhost::formatDouble(1.5), "1.5");
    EXPECT_EQ(qelhost::formatDouble(-std::numeric_limits<double>::infinity()), "-inf");
}

// ---- endless and oversized files -----------------------------------------

TEST(HostileFiles, OnlyRegularFilesOfBoundedSizeAreRead) {
    const qeltest::TempFolder folder("qelhost_hostile_files");
    const fs::path &dir = folder.path;
    std::ofstream(dir / "small") << "12345";
    std::string bytes;
    // An empty result means success, otherwise it is the message. The limit is inclusive: five
    // bytes pass with a limit of 5 and are refused with 4.
    EXPECT_EQ(qelhost::readInputFile((dir / "small").string(), 5, bytes), "");
    EXPECT_EQ(bytes, "12345");
    EXPECT_NE(qelhost::readInputFile((dir / "small").string(), 4, bytes).find("more than the 4"), std::string::npos);
    EXPECT_NE(qelhost::readInputFile(dir.string(), 100, bytes).find("folder"), std::string::npos);
    EXPECT_NE(qelhost::readInputFile((dir / "missing").string(), 100, bytes).find("no such file"), std::string::npos);
#if !defined(_WIN32)
    // Reading a device as an input is safe to try: it is refused unread.
    EXPECT_NE(qelhost::readInputFile("/dev/zero", 100, bytes).find("not a regular file"), std::string::npos);
    // Reading this device would never reach an end, so the command can only finish if it checks
    // the kind of file first.
    const CommandRun scene = qelhost("convert /dev/zero -o " + (dir / "out.scene").string() + Module);
    EXPECT_EQ(scene.code, 2);
    EXPECT_NE(scene.out.find("qelhost convert: /dev/zero: it is not a regular file"), std::string::npos) << scene.out;
    const CommandRun state = qelhost("state Lambert --load /dev/zero" + Module);
    EXPECT_EQ(state.code, 2);
    EXPECT_NE(state.out.find("not a regular file"), std::string::npos) << state.out;
    // The refused conversion must not leave an empty output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.scene"));
#endif
}

#if !defined(_WIN32)
TEST(HostileFiles, ALoopOfSymbolicLinksIsSaidAsOne) {
    const qeltest::TempFolder folder("qelhost_hostile_loop");
    const fs::path &dir = folder.path;
    // The targets are relative, so each is looked up in the folder of its link. The first link is
    // made before its target exists, which symbolic links allow.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    std::ofstream(dir / "ball.scene") << Scene;
    const std::string loop = folder / "loop-a", scene = folder / "ball.scene";
    // The command is kept beside its arguments because each message begins with its name.
    const struct {
        std::string args, command;
    } cases[] = {
        {"convert " + loop + " -o " + (folder / "out.scene"), "convert"},
        {"eval --cases " + loop, "eval"},
        {"state Lambert --load " + loop, "state"},
        {"convert " + scene + " -o " + loop, "convert"}, // as an output too
        {"state Lambert -o " + loop, "state"},
        {"convert " + scene + " -o " + (folder / "loop-a/out.scene"), "convert"},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost(c.args + Module);
        EXPECT_EQ(r.code, 2) << c.args;
        // In the last case the loop is a folder on the way to the output. Its full path begins
        // with the path of the link, so the same prefix fits.
        EXPECT_EQ(r.out.rfind("qelhost " + c.command + ": " + loop, 0), 0u) << c.args << "\n" << r.out;
        // The newline ties the words to the end of a line, so no further system text may follow
        // them.
        EXPECT_NE(r.out.find("a loop of symbolic links\n"), std::string::npos) << c.args << "\n" << r.out;
    }
    // Rendering is checked only in builds that have it.
    if (QEL_RENDERING) {
        const CommandRun render = qelhost("render " + loop + " -o " + (folder / "out.png") + Module);
        EXPECT_EQ(render.out, "qelhost render: " + loop + ": a loop of symbolic links\n");
    }
    // The links are left as they were, and nothing else was made.
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a") && fs::is_symlink(dir / "loop-b"));
    // The two links and ball.scene. A fourth entry would be an out.scene or out.png made by a
    // command that should have failed first.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}
#endif

TEST(HostileMessages, AHugeTextIsQuotedByAShortPrefix) {
    EXPECT_EQ(qelhost::quotePrefix("short"), "\"short\"");
    // 100 << 20 is 104857600, the byte count that the quoted text gives.
    const std::string huge(100 << 20, 'L');
    const std::string quoted = qelhost::quotePrefix(huge);
    EXPECT_EQ(quoted, "\"" + std::string(40, 'L') + "\"... (104857600 bytes)");
    // Never cut inside a UTF-8 character: "é" is two bytes.
    std::string accents;
    // 30 characters of two bytes each make 60 bytes. The cut at 40 falls between two characters,
    // so 20 whole ones are kept.
    for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(qelhost::quotePrefix(accents), "\"" + accents.substr(0, 40) + "\"... (60 bytes)");
    // The leading "a" shifts each pair by one, so byte 40 would be the first half of a character.
    // The prefix steps back to 39 bytes: the "a" and 19 whole characters, 38 bytes.
    EXPECT_EQ(qelhost::quotePrefix("a" + accents), "\"a" + accents.substr(0, 38) + "\"... (61 bytes)");
}

} // namespace
