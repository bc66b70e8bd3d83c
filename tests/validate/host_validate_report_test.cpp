// The validator's report for CI: every check with its name, result, duration
// and message, as JSON or JUnit XML (well-formed whatever bytes a module's
// path or messages hold), beside an unchanged exit code; and the descriptor
// checks' plain words for a module that is not this one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/node_table.h"
#include "support/run_command.h"
#include "validate/report.h"

namespace qelhost {
namespace {

namespace fs = std::filesystem;

// The kind picks the module: "good" gives host_fixture_good.p in the fixture folder, and
// "oldlayout" the one built against another record layout.
std::string fixture(const char *kind) { return std::string(QEL_FIXTURE_DIR) + "/host_fixture_" + kind + ".p"; }

// Reads the bytes as they are, with no line-end conversion, so that comparisons hold on Windows
// too. A file that does not open gives an empty string, which the caller's parse or comparison
// then fails on.
std::string readFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// How many servers the validator expects of the module, as its messages say it.
const std::string Expected = std::to_string(qel::ServerCount);

// A folder for one test's reports, removed even when an ASSERT returns early. The name holds only
// the process id, so two of these objects alive at once in one process would share a folder and
// the first to end would remove it.
struct ReportFolder {
    fs::path dir = fs::temp_directory_path() / qeltest::uniqueName("validate_report");
    ReportFolder() { fs::create_directories(dir); }
    ~ReportFolder() { fs::remove_all(dir); }
};

TEST(ValidateReport, JsonHoldsEveryCheckThatRan) {
    ReportFolder f;
    const std::string report = (f.dir / "checks.json").string();
    const qeltest::CommandRun r =
        qeltest::qelhost("validate " + std::string(QEL_MODULE_PATH) + " --filter descriptor/ --report " + report);
    EXPECT_EQ(r.code, 0) << r.out;
    const auto doc = nlohmann::json::parse(readFile(report));
    EXPECT_EQ(doc["module"].get<std::string>().find("Qel_Shader_Node.p") != std::string::npos, true);
    const auto &checks = doc["checks"];
    // Fatal, because checks[0] is read below through a const reference, where the JSON library
    // does not check the index.
    ASSERT_EQ(checks.size(), 1 + qel::ServerCount); // the table and the tags of each of its rows
    for (const auto &c : checks) {
        EXPECT_EQ(c["result"], "passed") << c.dump();
        // rfind with position 0 can match only at the start, so this tests for a prefix. The same
        // idiom is used on the XML further down.
        EXPECT_EQ(c["name"].get<std::string>().rfind("descriptor/", 0), 0u);
        EXPECT_FALSE(c["description"].get<std::string>().empty());
        EXPECT_GE(c["duration"].get<double>(), 0.0);
        EXPECT_TRUE(c["message"].is_string());
    }
    // The table check comes first, ahead of the tag checks of its rows, and its message carries
    // the count even when it passes.
    EXPECT_EQ(checks[0]["message"], std::to_string(qel::ServerCount) + " servers");
    EXPECT_EQ(doc["summary"]["passed"], 1 + qel::ServerCount);
    EXPECT_EQ(doc["summary"]["failed"], 0);
}

TEST(ValidateReport, JUnitTellsAnotherModuleApartAndTheExitCodeStaysOne) {
    ReportFolder f;
    const std::string report = (f.dir / "junit.xml").string();
    const qeltest::CommandRun r =
        qeltest::qelhost("validate " + fixture("good") + " --filter descriptor/ --report " + report);
    // The failed check decides the exit code; writing the report successfully does not turn it
    // into 0.
    EXPECT_EQ(r.code, 1) << r.out;
    // Said plainly, without a list of every row that differs.
    EXPECT_NE(r.out.find("failed  descriptor/table: " + Expected + " servers expected, found 2 (the first is Fix_NODE, "
                         "not Qel_BLIN): this is not the Qel Shader Node module\n"),
              std::string::npos)
        << r.out;
    // The fixture has two servers, so a tag check for row 3 has nothing to look at. It is skipped,
    // not failed, which leaves the table check as the single failure.
    EXPECT_NE(r.out.find("skipped  descriptor/tags/node/Qel_CKTR: the module has 2 servers, so no row 3"),
              std::string::npos)
        << r.out;
    const std::string xml = readFile(report);
    // One table check and one tag check for each expected server make 1 + ServerCount tests: the
    // table fails and the tag checks are all skipped. The compared prefix stops at the opening
    // quote of the time, because the duration differs from run to run.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" +
                            std::to_string(1 + qel::ServerCount) + "\" failures=\"1\" errors=\"0\" skipped=\"" +
                            Expected + "\" time=\"",
                        0),
              0u)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"descriptor\" name=\"descriptor/table\" time=\""), std::string::npos);
    EXPECT_NE(xml.find("<failure message=\"" + Expected + " servers expected, found 2"), std::string::npos) << xml;
    // Row 1 does exist in the fixture but holds another server, so its reason for being skipped
    // differs from that of row 3.
    EXPECT_NE(xml.find("<skipped message=\"row 1 holds Fix_NODE, not Qel_BLIN (see descriptor/table)\"/>"),
              std::string::npos)
        << xml;
}

// A module built against another layout of a host record calls a slot the
// host keeps for something else: the check fails and names the record and
// the slot, the validator neither crashes nor passes it.
TEST(ValidateReport, AModuleBuiltAgainstAnotherLayoutFailsNamingTheSlot) {
    const qeltest::CommandRun r =
        qeltest::qelhost("validate " + fixture("oldlayout") + " --filter instance/Fix_NODE/copy");
    // Code 1 is an ordinary failed check. Had the validator itself crashed, the code would be a
    // different one.
    EXPECT_EQ(r.code, 1) << r.out;
    // The byte is the slot's offset in the record: slot 2 times 8 bytes for a pointer gives 16.
    EXPECT_NE(r.out.find("failed  instance/Fix_NODE/copy: the module called LWItemInfo slot 2 (byte 16) (2 calls), "
                         "a slot it has no business calling: it was built against another layout of that record\n"),
              std::string::npos)
        << r.out;
}

TEST(ValidateReport, AReportThatCannotBeWrittenIsRefusedBeforeAnyCheckRuns) {
    ReportFolder f;
    // Two reasons to refuse: an ending that is neither JSON nor XML, and a folder "no" that the
    // test never creates.
    for (const std::string &report : {(f.dir / "checks.txt").string(), (f.dir / "no" / "checks.json").string()}) {
        const qeltest::CommandRun r = qeltest::qelhost("validate " + std::string(QEL_MODULE_PATH) + " --report " + report);
        // Code 2 sets a refused command line apart from code 1, a check that failed. With no
        // filter given, any check that had run and passed would show as "passed  " in the output.
        EXPECT_EQ(r.code, 2) << report;
        EXPECT_EQ(r.out.find("passed  "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("qelhost validate: " + report + ": "), std::string::npos) << r.out;
    }
}

TEST(ValidateReport, WarningsAndMarkupInMessagesAreKept) {
    CheckTally tally;
    // The tally is filled by hand, counts included, so the two report writers are tested without
    // running a module. The counts have to agree with the results listed here.
    tally.results = {{"a/warn", "one <line>", warned("probe \"off\" & <none>"), 0.25},
                     {"a/fail", "two", failed("x\ty\nz\x01"), 0.5},
                     {"a/pass", "three", passed(), 0.0}};
    tally.warnings = 1;
    tally.failed = 1;
    tally.passed = 1;
    const std::string xml = junitReport("m.p", tally);
    EXPECT_NE(xml.find("<system-out>warning: probe &quot;off&quot; &amp; &lt;none&gt;</system-out>"), std::string::npos)
        << xml;
    // Tab and newline are written as references because a parser turns the bare characters into
    // spaces inside an attribute. XML 1.0 has no way to hold character 1, not even as a reference,
    // so it becomes '?'. The element's text is the check's description.
    EXPECT_NE(xml.find("<failure message=\"x&#9;y&#10;z?\">two</failure>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"a\" name=\"a/pass\" time=\"0.000\"/>"), std::string::npos) << xml;
    const auto doc = nlohmann::json::parse(jsonReport("m.p", tally));
    EXPECT_EQ(doc["checks"][0]["result"], "warning");
    // JSON can carry the quotes and markup, so parsing gives back the message exactly.
    EXPECT_EQ(doc["checks"][0]["message"], "probe \"off\" & <none>");
    EXPECT_EQ(doc["summary"]["warning"], 1);
    EXPECT_DOUBLE_EQ(doc["summary"]["duration"].get<double>(), 0.75);
}

// What keeps the text from being a well-formed XML 1.0 document in UTF-8,
// or "": every byte in a valid UTF-8 sequence of a character XML allows,
// tags nested and closed, attribute values quoted, '<' and '&' only as
// markup and references. A CI server's parser refuses such a report whole.
std::string xmlFault(const std::string &xml) {
    // The first pass decodes the bytes and the second walks the tags. The second can then go byte
    // by byte, since markup characters are ASCII and never occur inside a longer valid UTF-8
    // sequence. It also relies on the first pass having refused NUL, which strchr would find in
    // any set.
    for (std::size_t i = 0; i < xml.size();) {
        // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the
        // end of the text fails in tail.
        const auto b = [&](std::size_t k) { return i + k < xml.size() ? static_cast<unsigned char>(xml[i + k]) : 0u; };
        const auto tail = [&](std::size_t k) { return b(k) >= 0x80 && b(k) <= 0xBF; };
        std::uint32_t c = b(0);
        std::size_t n = 1;
        // Starts at C2 because C0 and C1 could only spell characters below 0x80 in two bytes. For
        // example C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        if (c >= 0xC2 && c <= 0xDF && tail(1)) {
            c = (c & 0x1F) << 6 | (b(1) & 0x3F), n = 2;
        } else if (c >= 0xE0 && c <= 0xEF && tail(1) && tail(2)) {
            c = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), n = 3;
            // E0 80 AF, for instance, decodes to 0x2F, a '/' that belongs in one byte.
            if (c < 0x800) return "an overlong sequence at byte " + std::to_string(i);
        } else if (c >= 0xF0 && c <= 0xF4 && tail(1) && tail(2) && tail(3)) {
            c = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F), n = 4;
            // F4 90 80 80 passes the test of its lead byte but decodes to 0x110000, one past the
            // last character.
            if (c < 0x10000 || c > 0x10FFFF) return "a sequence out of range at byte " + std::to_string(i);
        } else if (c >= 0x80) {
            return "a byte that is not UTF-8 at byte " + std::to_string(i);
        }
        // Surrogates are caught here and not by the decoding: ED A0 80 is shaped like a valid
        // sequence and gives 0xD800. U+FFFE and U+FFFF fall out in the same way.
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!allowed) return "character " + std::to_string(c) + " at byte " + std::to_string(i);
        i += n;
    }
    // The names of the elements still open, innermost last. The helpers below share the position i
    // and move it past what they read.
    std::vector<std::string> open;
    std::size_t i = 0, roots = 0;
    const auto name = [&] {
        const std::size_t start = i;
        while (i < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[i])) || std::strchr("_-.:", xml[i]))) ++i;
        return xml.substr(start, i - start);
    };
    const auto spaces = [&] {
        while (i < xml.size() && std::strchr(" \t\r\n", xml[i]) && xml[i]) ++i;
    };
    // Leaves i after the ';' even when the name turns out to be bad, so callers keep the position
    // of the '&' for their message. With no ';' in the rest of the text, as in "x & y", it fails
    // at once.
    const auto reference = [&]() -> bool { // at '&'
        const std::size_t end = xml.find(';', i);
        if (end == std::string::npos) return false;
        const std::string ref = xml.substr(i + 1, end - i - 1);
        i = end + 1;
        if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return true;
        if (ref.size() < 2 || ref[0] != '#') return false;
        const bool hex = ref[1] == 'x';
        const std::string digits = ref.substr(hex ? 2 : 1);
        if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
            return false;
        // A reference may only name a character that could stand in the text itself, so "&#1;" is
        // refused although its own bytes are plain ASCII.
        const unsigned long v = std::stoul(digits, nullptr, hex ? 16 : 10);
        return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
               (v >= 0x10000 && v <= 0x10FFFF);
    };
    // The declaration is stepped over unread, and only at the very start. Anywhere else its '?' is
    // no name character, so it is reported as a '<' that opens no tag.
    if (xml.rfind("<?xml ", 0) == 0) i = xml.find("?>") + 2;
    while (i < xml.size()) {
        const std::size_t at = i;
        if (xml[i] == '&') {
            if (!reference()) return "a bad reference at byte " + std::to_string(at);
        } else if (xml.compare(i, 2, "</") == 0) {
            i += 2;
            const std::string closed = name();
            spaces();
            // The closing tag must match the innermost open element: in "<a><b></a></b>" the
            // "</a>" arrives while "b" is last, and is refused.
            if (open.empty() || open.back() != closed || i >= xml.size() || xml[i] != '>')
                return "a stray </" + closed + "> at byte " + std::to_string(at);
            open.pop_back();
            ++i;
        } else if (xml[i] == '<') {
            ++i;
            const std::string opened = name();
            if (opened.empty()) return "a '<' that opens no tag at byte " + std::to_string(at);
            // The count goes up only when nothing is open. In "<a/><b/>" the first tag finds 0 and
            // goes on, the second finds 1 and is refused.
            if (open.empty() && roots++) return "a second root at byte " + std::to_string(at);
            for (;;) {
                spaces();
                // An element that closes itself is never pushed, so no closing tag is expected for
                // it.
                if (xml.compare(i, 2, "/>") == 0) {
                    i += 2;
                    break;
                }
                if (i < xml.size() && xml[i] == '>') {
                    ++i;
                    open.push_back(opened);
                    break;
                }
                // Each round reads one attribute. The call to name comes first because it moves i
                // onto the '=', which the later conditions look at; "x=1" fails for want of a
                // quote after it.
                if (name().empty() || i + 1 >= xml.size() || xml[i] != '=' || (xml[i + 1] != '"' && xml[i + 1] != '\''))
                    return "a bad attribute in <" + opened + "> at byte " + std::to_string(i);
                // Only the same kind of quote ends the value; the other kind is ordinary text
                // inside it.
                const char quote = xml[i + 1];
                i += 2;
                while (i < xml.size() && xml[i] != quote) {
                    if (xml[i] == '<') return "a '<' in an attribute value at byte " + std::to_string(i);
                    if (xml[i] == '&') {
                        const std::size_t ref = i;
                        if (!reference()) return "a bad reference at byte " + std::to_string(ref);
                    } else {
                        ++i;
                    }
                }
                if (i >= xml.size()) return "an attribute value never closed in <" + opened + ">";
                ++i;
            }
        } else {
            // Only white space may stand outside the root, such as the newlines after the
            // declaration and after the last tag.
            if (open.empty() && !std::strchr(" \t\r\n", xml[i])) return "text outside the root at byte " + std::to_string(i);
            ++i;
        }
    }
    if (!open.empty()) return "<" + open.back() + "> never closed";
    return roots == 1 ? "" : "no root element";
}

TEST(ValidateReport, TheWellFormednessCheckRefusesWhatAParserWould) {
    // The checker is tested on its own because the report tests below rest on it: one that
    // accepted everything would let them pass. The cases cover bad bytes, forbidden characters,
    // bad references, bad attributes and bad nesting.
    const struct {
        std::string xml;
        bool wellFormed;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<a x=\"1 &amp; &#10;\">t\xc3\xa9&lt;<b/></a>\n", true},
        {"<a>\xff</a>", false},          {"<a>\xc3</a>", false},           {"<a>\xc0\xaf</a>", false},
        {"<a>\xed\xa0\x80</a>", false},  {"<a>\xef\xbf\xbe</a>", false},   {"<a>\x01</a>", false},
        {"<a>&#1;</a>", false},          {"<a>&bogus;</a>", false},        {"<a>x & y</a>", false},
        {"<a x=\"<\"/>", false},         {"<a x=1/>", false},              {"<a><b></a></b>", false},
        {"<a>", false},                  {"<a/><b/>", false},
    };
    for (const auto &c : cases) EXPECT_EQ(xmlFault(c.xml).empty(), c.wellFormed) << c.xml << ": " << xmlFault(c.xml);
}

#if !defined(_WIN32)
// A second opinion from a real parser (python3's expat, which the build
// needs anyway): "" when it reads the file.
std::string parserFault(const fs::path &file) {
    // The single quotes keep the shell from interpreting the path, which must therefore hold none
    // itself. Standard error is joined in because runShell collects only standard output, and
    // Python's complaint goes to the other.
    const qeltest::CommandRun r = qeltest::runShell(
        "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' '" + file.string() + "' 2>&1");
    return r.code == 0 ? "" : "python3 refused it (" + std::to_string(r.code) + "): " + r.out;
}
#endif

// Module paths, names and messages are bytes, not always UTF-8 nor XML's
// characters: the report replaces what is not UTF-8 with U+FFFD (as the JSON
// report does), what XML cannot hold with '?', and keeps the rest as it is.
TEST(ValidateReport, JUnitIsWellFormedWhateverBytesTheTextsHold) {
    // Each byte that is not part of valid UTF-8 gets its own U+FFFD, so the surrogate's three
    // bytes become three of them. A character that decodes but is not allowed becomes a single
    // '?', so the three bytes of U+FFFE give one.
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"m\xff.p", "m\xef\xbf\xbd.p"},                          // not UTF-8 at all
        {"a\x80z", "a\xef\xbf\xbdz"},                            // a stray continuation byte
        {"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},          // a sequence cut short at the end
        {"\xe2\x82x", "\xef\xbf\xbd\xef\xbf\xbdx"},              // cut short before ASCII
        {"over\xc0\xaf", "over\xef\xbf\xbd\xef\xbf\xbd"},        // an overlong '/'
        {"half\xed\xa0\x80", "half\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
        {"far\xf4\x90\x80\x80", "far\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // beyond U+10FFFF
        {"non\xef\xbf\xbe\xef\xbf\xbf", "non??"},                // U+FFFE and U+FFFF
        {"ctl\x01\x1b\x7f", "ctl??\x7f"},                        // control characters; DEL is allowed
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
    };
    fs::path dir = fs::temp_directory_path() / qeltest::uniqueName("validate_report_bytes");
    fs::create_directories(dir);
    for (const auto &c : cases) {
        CheckTally tally;
        // The same text goes in as name, description and message, under each of the four results,
        // so that every place a text can land is tried.
        tally.results = {{"g/" + c.text, c.text, failed(c.text), 0.5},
                         {"g/w", c.text, warned(c.text), 0.0},
                         {"g/s", "s", skipped(c.text), 0.0},
                         {"g/p", "p", passed(c.text), 0.0}};
        tally.failed = tally.warnings = tally.skipped = tally.passed = 1;
        const std::string xml = junitReport("/modules/" + c.text, tally);
        EXPECT_EQ(xmlFault(xml), "") << xml;
        EXPECT_NE(xml.find("<property name=\"module\" value=\"/modules/" + c.written + "\"/>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<testcase classname=\"g\" name=\"g/" + c.written + "\""), std::string::npos) << xml;
        // The description is escaped like an attribute although it is element text, so quotes
        // appear as references there too.
        EXPECT_NE(xml.find("<failure message=\"" + c.written + "\">" + c.written + "</failure>"), std::string::npos)
            << xml;
        EXPECT_NE(xml.find("<system-out>warning: " + c.written + "</system-out>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<skipped message=\"" + c.written + "\"/>"), std::string::npos) << xml;
#if !defined(_WIN32)
        const fs::path file = dir / "report.xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the parser opens it. Each case overwrites the one before.
        std::ofstream(file, std::ios::binary) << xml;
        EXPECT_EQ(parserFault(file), "") << xml;
#endif
    }
    fs::remove_all(dir);
}

#if !defined(_WIN32)
// Through the command: a module whose file name is not UTF-8.
TEST(ValidateReport, AModulePathThatIsNotUtf8StillMakesAWellFormedReport) {
    ReportFolder f;
    // FF and FE occur nowhere in UTF-8, so the name cannot be read as text. The fixture is copied
    // because the path itself has to hold these bytes.
    const fs::path module = f.dir / "mod\xff\xfe.p";
    fs::copy_file(fixture("good"), module);
    const std::string report = (f.dir / "junit.xml").string();
    const qeltest::CommandRun r =
        qeltest::qelhost("validate '" + module.string() + "' --filter descriptor/ --report " + report);
    // The copy is still the fixture with two servers, so the table check fails as it does under
    // the plain name. This also shows that the module was found and loaded.
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string xml = readFile(report);
    EXPECT_EQ(xmlFault(xml), "") << xml;
    EXPECT_EQ(parserFault(report), "") << xml;
    // One U+FFFD for each of the two bytes, at the end of the value that holds the module's path.
    EXPECT_NE(xml.find("mod\xef\xbf\xbd\xef\xbf\xbd.p\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"" + Expected + " servers expected, found 2"), std::string::npos) << xml;
}
#endif

} // namespace
} // namespace qelhost
