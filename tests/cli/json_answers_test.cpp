// What a script reads from qelhost: the --json answers of list, panel, state,
// validate, diff and bench parsed as JSON against the schemas of
// docs/commands.md, and standard output that a reader leaves early.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_folder.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using nlohmann::json;
using qeltest::CommandRun;
using qeltest::Module;
using qeltest::TempFolder;

// Standard output alone, parsed; standard error is kept apart so that a
// warning cannot spoil the JSON.
json jsonOf(const std::string &args, int expectedCode = 0, const std::string &input = "") {
    // The folder keeps each call's files apart: err.txt takes the warnings, and in.txt is written
    // only when a test passes input.
    const TempFolder folder("qelhost_json");
    const std::string errFile = folder / "err.txt";
    // The arguments reach the shell as they stand, so a caller puts its own quotes around a name
    // or value with a space in it, such as "NL Offset=0.25".
    std::string command = qeltest::hostCommand() + " " + args + " 2>" + errFile;
    if (!input.empty()) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the shell opens it for reading.
        std::ofstream(folder / "in.txt", std::ios::binary) << input;
        command += " <" + (folder / "in.txt");
    }
    const CommandRun r = qeltest::runShell(command);
    // A wrong exit code is recorded but does not end the helper, so the answer is still parsed and
    // both faults show in one run. ASSERT_EQ could not stand here, since it needs a function that
    // returns void.
    EXPECT_EQ(r.code, expectedCode) << args << "\n" << r.out;
    try {
        // The parser takes exactly one document: a second object or a stray line of text after the
        // first throws as well, which is how a stray message on standard output is caught.
        return json::parse(r.out);
    } catch (const json::exception &e) {
        ADD_FAILURE() << args << ": not one JSON document: " << e.what() << "\n" << r.out;
        // The empty braces give a JSON null, which expectKeys then refuses because it is not an
        // object.
        return {};
    }
}

// The keys a schema promises, each of the JSON type it names.
void expectKeys(const json &object, const std::vector<std::pair<std::string, json::value_t>> &keys,
                const std::string &what) {
    // An ASSERT in here returns from this helper alone; the test that called it goes on with its
    // next statement.
    ASSERT_TRUE(object.is_object()) << what << ": " << object.dump();
    for (const auto &[key, type] : keys) {
        // The key must be known to exist before the lookup below, because operator[] on a const
        // json may not be asked for a missing key.
        ASSERT_TRUE(object.contains(key)) << what << ": no \"" << key << "\" in " << object.dump();
        const json &v = object[key];
        // Two types are read loosely. number_float takes any number, so 0 passes as well as 0.25,
        // and null asks only that the key is there. Every other type must match exactly: the
        // parser stores 7 as unsigned, -7 as a signed integer and 7.0 as a float, so
        // number_unsigned accepts just the first.
        const bool fits = type == json::value_t::number_float ? v.is_number()
                          : type == json::value_t::null        ? true // "may be null": any type
                                                                : v.type() == type;
        EXPECT_TRUE(fits) << what << ": \"" << key << "\" is " << v.type_name() << " in " << object.dump();
    }
}

// The figures 18 and 9 are tied to the module under test: a server added to it or taken away
// changes them here too.
TEST(JsonAnswers, ListNamesEveryServerWithNullForWhatIsMissing) {
    const json doc = jsonOf("list --json " + std::string(QEL_MODULE_PATH));
    expectKeys(doc, {{"module", json::value_t::string}, {"servers", json::value_t::array}}, "list");
    ASSERT_EQ(doc["servers"].size(), 18u);
    int nodes = 0;
    for (const json &s : doc["servers"]) {
        // The three keys given as null are only checked for being there; the loop after this
        // narrows them to null or a string with text in it.
        expectKeys(s, {{"class", json::value_t::string}, {"name", json::value_t::string}, {"user_name", json::value_t::null},
                       {"group", json::value_t::null}, {"editor", json::value_t::null}},
                   "server");
        // An empty string is refused, so a script can test for null alone to learn that a name,
        // group or editor is missing.
        for (const char *key : {"user_name", "group", "editor"})
            EXPECT_TRUE(s[key].is_null() || (s[key].is_string() && !s[key].get<std::string>().empty())) << s.dump();
        if (s["class"] == "NodeHandler") ++nodes;
    }
    EXPECT_EQ(nodes, 9);
    // dump() puts no space after the colon by default, so the text searched for must have none
    // either.
    EXPECT_NE(doc["servers"].dump().find("\"user_name\":\"OrenNayar\""), std::string::npos);
}

// Three edits go in by label, one of them by label and position, and are then looked for in the
// controls that come back. Only the second Linear is switched on, which shows that the edit
// reached that control and not its namesake.
TEST(JsonAnswers, PanelGivesEachControlItsValueInItsOwnType) {
    // An edit first, so that a value read back shows it went through.
    const json doc = jsonOf("panel HairHilight --json --set \"Use NV=on\" --set Linear#2=on --set \"NL Offset=0.25\"" + Module);
    expectKeys(doc, {{"node", json::value_t::string}, {"server", json::value_t::string}, {"controls", json::value_t::array}},
               "panel");
    EXPECT_EQ(doc["node"], "HairHilight");
    int linears = 0;
    for (const json &c : doc["controls"]) {
        expectKeys(c,
                   {{"id", json::value_t::string}, {"label", json::value_t::string}, {"position", json::value_t::number_unsigned},
                    {"kind", json::value_t::string}, {"value", json::value_t::null}, {"text", json::value_t::string},
                    {"min", json::value_t::null}, {"max", json::value_t::null}, {"step", json::value_t::null},
                    {"hard_min", json::value_t::boolean}, {"hard_max", json::value_t::boolean},
                    {"choices", json::value_t::array}, {"tracking", json::value_t::null},
                    {"left_aligned", json::value_t::boolean}, {"available", json::value_t::boolean},
                    {"enabled_by", json::value_t::array}, {"divider_after", json::value_t::boolean}},
                   "control");
        // rfind with start 0 can match only at the very beginning, so this asks whether the id
        // starts with 0x.
        EXPECT_EQ(c["id"].get<std::string>().rfind("0x", 0), 0u) << c.dump();
        if (c["label"] == "Color") {
            ASSERT_TRUE(c["value"].is_array()) << c.dump();
            // The comparison is by number and not by stored type, so components printed as 1 equal
            // the 1.0 written here.
            EXPECT_EQ(c["value"], json::array({1.0, 1.0, 1.0}));
        }
        if (c["label"] == "NL Offset") {
            // 0.25 has an exact binary form, so it can be compared with == even if it has passed
            // through single precision.
            EXPECT_EQ(c["value"], 0.25) << c.dump();
        }
        if (c["label"] == "Linear") {
            // The count goes up before it is compared, so positions start at 1 in panel order: the
            // first Linear must say position 1 and value 0, the second position 2 and value 1.
            ++linears;
            EXPECT_EQ(c["position"], linears);
            EXPECT_EQ(c["value"], linears == 2 ? 1 : 0) << c.dump();
        }
    }
    // Without this count the checks inside the loop would pass unseen on a panel that has no
    // Linear at all.
    EXPECT_EQ(linears, 2);
}

TEST(JsonAnswers, StateGivesTheBlockTreeWithTheTypeOfEveryValue) {
    const json doc = jsonOf("state CookTorrance --json --set IOR=1.5" + Module);
    expectKeys(doc, {{"node", json::value_t::string}, {"server", json::value_t::string}, {"blocks", json::value_t::array}},
               "state");
    bool sawIor = false;
    // The lambda calls itself for nested blocks, so it needs a named std::function captured by
    // reference; a lambda declared with auto could not use its own name in its body.
    std::function<void(const json &)> walk = [&](const json &blocks) {
        for (const json &b : blocks) {
            expectKeys(b, {{"id", json::value_t::string}, {"token", json::value_t::string},
                           {"values", json::value_t::array}, {"types", json::value_t::array}},
                       "block");
            EXPECT_EQ(b["id"].get<std::string>().size(), 4u) << b.dump();
            // types runs beside values, one entry for each, so a reader can pair them by index.
            EXPECT_EQ(b["values"].size(), b["types"].size()) << b.dump();
            if (b["id"] == "IOR1") {
                sawIor = true;
                // The brackets are part of the search: the block must hold an array whose single
                // value is 1.5, not merely those digits somewhere.
                EXPECT_NE(b.dump().find("[1.5]"), std::string::npos) << b.dump();
            }
            // The key may be left out, so it is asked for first; a block without it ends the
            // recursion.
            if (b.contains("blocks")) walk(b["blocks"]);
        }
    };
    walk(doc["blocks"]);
    // The walk checks the value only when it meets the IOR1 block, so a tree without that block
    // has to fail here.
    EXPECT_TRUE(sawIor) << doc.dump();
    // The same blocks after a load, and no JSON where a state file is asked for.
    const TempFolder dir;
    // The file is saved with the same edit as above, and the load below sets nothing itself, so
    // equal blocks mean that the edit came through the file.
    ASSERT_EQ(qeltest::qelhost("state CookTorrance --set IOR=1.5 -o " + (dir / "ct.state") + Module).code, 0);
    EXPECT_EQ(jsonOf("state CookTorrance --json --load " + (dir / "ct.state") + Module)["blocks"], doc["blocks"]);
    const CommandRun both = qeltest::qelhost("state CookTorrance --json -o " + (dir / "x.state") + Module);
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.out.find("--json prints the blocks on standard output"), std::string::npos) << both.out;
    // The refusal has to come before the output file is opened, or an empty x.state would be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "x.state"));
}

TEST(JsonAnswers, ValidateGivesTheReportAloneAndTheSameExitCode) {
    // jsonOf expects exit code 0 here, in keeping with a report in which every check passes.
    const json doc = jsonOf("validate --json --filter descriptor " + std::string(QEL_MODULE_PATH));
    expectKeys(doc, {{"module", json::value_t::string}, {"summary", json::value_t::object}, {"checks", json::value_t::array}},
               "validate");
    expectKeys(doc["summary"], {{"passed", json::value_t::number_unsigned}, {"failed", json::value_t::number_unsigned},
                                {"skipped", json::value_t::number_unsigned}, {"warning", json::value_t::number_unsigned},
                                {"duration", json::value_t::number_float}},
               "summary");
    // A filter that matched nothing would leave the loop below with nothing to check, so an empty
    // list stops the test.
    ASSERT_FALSE(doc["checks"].empty());
    // The passed count must cover the whole list, so checks left out by the filter may not be
    // counted in it.
    EXPECT_EQ(doc["summary"]["passed"], doc["checks"].size());
    for (const json &c : doc["checks"]) {
        expectKeys(c, {{"name", json::value_t::string}, {"description", json::value_t::string}, {"result", json::value_t::string},
                       {"duration", json::value_t::number_float}, {"message", json::value_t::string}},
                   "check");
        EXPECT_EQ(c["name"].get<std::string>().rfind("descriptor", 0), 0u);
        EXPECT_EQ(c["result"], "passed");
    }
}

TEST(JsonAnswers, BenchIsOneObjectEvenForANameThatNeedsEscaping) {
    // The quotes are for the shell, which would otherwise split the name into three arguments; the
    // answer must give it back whole and without them. The two times differ from run to run, so
    // only their type is checked, while the light and sample counts must repeat what was asked.
    const json doc = jsonOf("bench \"Blinn LW Ex\" --samples 50 --lights 2 --json" + Module);
    expectKeys(doc, {{"node", json::value_t::string}, {"lights", json::value_t::number_unsigned},
                     {"samples", json::value_t::number_unsigned}, {"ns_per_sample", json::value_t::number_float},
                     {"ns_per_light", json::value_t::number_float}, {"isa", json::value_t::string}},
               "bench");
    EXPECT_EQ(doc["node"], "Blinn LW Ex");
    EXPECT_EQ(doc["lights"], 2);
    EXPECT_EQ(doc["samples"], 50);
}

TEST(JsonAnswers, DiffSaysTheFiguresAndWhetherTheImagesDiffer) {
    if (!QEL_RENDERING) GTEST_SKIP() << "diff is of the rendering half";
    const TempFolder dir;
    const std::string a = dir / "a.png", b = dir / "b.png", small = dir / "small.png";
    // The first two images differ only in the exposure option, and the third only in size. A
    // single number, 16, stands for 16x16, which the last check of this test relies on.
    for (const auto &[file, extra] : {std::pair{a, ""}, std::pair{b, " --exposure 1"}, std::pair{small, ""}})
        ASSERT_EQ(qeltest::qelhost("preview Lambert --size " + std::string(file == small ? "16" : "32x32") + " --spp 1 -o " +
                                   file + extra + Module)
                      .code,
                  0);
    // A file compared with itself leaves no room for noise, so the largest error can be asked to
    // be exactly 0, over 32 * 32 = 1024 pixels.
    const json same = jsonOf("diff " + a + " " + a + " --json");
    expectKeys(same, {{"same_size", json::value_t::boolean}, {"differ", json::value_t::boolean},
                      {"mean_error", json::value_t::number_float}, {"max_error", json::value_t::number_float},
                      {"pixels", json::value_t::number_unsigned}, {"over", json::value_t::number_unsigned},
                      {"share_over", json::value_t::number_float}, {"threshold", json::value_t::number_float},
                      {"allowed", json::value_t::number_float}, {"width", json::value_t::number_unsigned},
                      {"height", json::value_t::number_unsigned}},
               "diff");
    EXPECT_EQ(same["differ"], false);
    EXPECT_EQ(same["pixels"], 32 * 32);
    EXPECT_EQ(same["max_error"], 0.0);
    // Exit code 1 says that the images differ. It comes with a complete JSON answer, unlike the
    // code 2 that refusals give.
    const json brighter = jsonOf("diff " + a + " " + b + " --json", 1);
    EXPECT_EQ(brighter["differ"], true);
    EXPECT_GT(brighter["over"].get<long>(), 0);
    // Two sizes cannot be compared pixel by pixel, so a different set of keys is checked: a
    // message and one object for each image. first and second follow the order of the arguments,
    // so the width of 16 belongs to second.
    const json sizes = jsonOf("diff " + a + " " + small + " --json", 1);
    expectKeys(sizes, {{"same_size", json::value_t::boolean}, {"differ", json::value_t::boolean},
                       {"message", json::value_t::string}, {"first", json::value_t::object}, {"second", json::value_t::object}},
               "diff of two sizes");
    EXPECT_EQ(sizes["same_size"], false);
    EXPECT_EQ(sizes["second"]["width"], 16);
}

#if !defined(_WIN32)

// bySignal must be read before number, because it decides which of two meanings the number has.
// When no pipe could be made the defaults come back, which look like exit code 0 with nothing
// read, and the test below fails on them.
struct Ended {
    bool bySignal = false;
    int number = 0;   // the exit code, or the signal
    std::string err;  // what it wrote to standard error
    std::string read; // what was read of standard output before the pipe was closed
};

// Runs qelhost with its standard output into a pipe of which `lines` lines
// are read before the read end is closed, as `| head -LINES` does.
Ended readThenClose(const std::vector<std::string> &args, int lines, const std::filesystem::path &errFile) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    // The child must close its copy of the read end as well. If it kept one, the pipe would still
    // have a reader after the parent closed its own, and qelhost would block on a full pipe where
    // it should get SIGPIPE.
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // O_TRUNC empties the file at each start, so commands that share one error file do not see
        // each other's messages.
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        // No shell is involved, so the arguments need no quotes, and args[0] must be a path
        // because execv does not search PATH. The cast only meets the signature of execv. If the
        // start fails, _exit gives 127 without running the exit handlers or flushing the buffers
        // copied from the test process.
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now. With it open, read would never report the end of
    // the output, and a child that wrote too few lines would leave the loop below waiting for
    // ever.
    Ended ended;
    char c = 0;
    // One byte is read at a time so that nothing after the last wanted newline is taken: for 2
    // lines of "a\nb\nc\n" the result is "a\nb\n". The loop also ends at the end of the output or
    // on a read error, leaving fewer lines.
    for (int seen = 0; seen < lines && ::read(fds[0], &c, 1) == 1;)
        if ((ended.read += c, c == '\n')) ++seen;
    ::close(fds[0]);
    // The wait comes after the read end is closed. The other way round, a child stuck on a full
    // pipe would never end and neither would the wait.
    int status = 0;
    ::waitpid(child, &status, 0);
    ended.bySignal = WIFSIGNALED(status);
    // WTERMSIG and WEXITSTATUS each have a meaning only for their own kind of ending, hence the
    // choice.
    ended.number = ended.bySignal ? WTERMSIG(status) : WEXITSTATUS(status);
    std::ifstream in(errFile);
    ended.err.assign(std::istreambuf_iterator<char>(in), {});
    return ended;
}

TEST(ClosedPipe, AReaderThatLeavesEndsQelhostQuietlyBySigpipe) {
    const TempFolder dir;
    // Many cases, so that qelhost is still writing when the reader leaves.
    std::string cases;
    for (int i = 0; i < 3000; ++i) cases += "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n";
    std::ofstream(dir / "cases.jsonl") << cases;
    const std::string host = QEL_HOST_PATH, module = QEL_MODULE_PATH;
    // Three ways of writing are covered: the validate report, plain eval lines and eval's JSON
    // lines. args[1] labels the failures, so the third appears as -q.
    const std::vector<std::vector<std::string>> commands = {
        {host, "validate", module},
        {host, "eval", "--cases", dir / "cases.jsonl", "--module", module},
        {host, "-q", "eval", "--json", "--cases", dir / "cases.jsonl", "--module", module},
    };
    for (const auto &args : commands) {
        const Ended e = readThenClose(args, 2, dir.path / "err.txt");
        // Two whole lines show that the command had started and was writing, so the signal comes
        // from the closed pipe and not from a failed start.
        EXPECT_EQ(std::count(e.read.begin(), e.read.end(), '\n'), 2) << args[1] << "\n" << e.read;
        EXPECT_TRUE(e.bySignal) << args[1] << ": exit code " << e.number << "\n" << e.err;
        // Otherwise number is an exit code, and comparing it with a signal would only add a
        // confusing second failure.
        if (e.bySignal) {
            EXPECT_EQ(e.number, SIGPIPE) << args[1];
        }
        EXPECT_EQ(e.err, "") << args[1];
    }
}

TEST(ClosedPipe, AnyOtherFailureToWriteIsStillSaidWithExitCodeTwo) {
    // Standard output open for reading only: every write fails, not with EPIPE.
    const TempFolder dir;
    // The shell's < does not create a file, so it has to exist before the command runs.
    std::ofstream(dir / "readonly.txt") << "";
    // The redirection inside the parentheses is standard output's; their
    // standard error comes back to the test.
    const CommandRun said = qeltest::runShell("( " + qeltest::hostCommand() + " list " + QEL_MODULE_PATH + " 1<" +
                                              (dir / "readonly.txt") + " ) 2>&1");
    EXPECT_EQ(said.code, 2) << said.out;
    // The text stops at the opening bracket, so the reason given inside it is not tied to one
    // wording.
    EXPECT_NE(said.out.find("qelhost: cannot write to standard output ("), std::string::npos) << said.out;
}

#endif

} // namespace
