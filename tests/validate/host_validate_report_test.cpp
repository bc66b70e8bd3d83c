// The validator's report for CI: every check with its name, result, duration
// and message, as JSON or JUnit XML, beside an unchanged exit code; and the
// descriptor checks' plain words for a module that is not this one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/run_command.h"
#include "validate/report.h"

namespace qelhost {
namespace {

namespace fs = std::filesystem;

std::string fixture(const char *kind) { return std::string(QEL_FIXTURE_DIR) + "/host_fixture_" + kind + ".p"; }

std::string readFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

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
    ASSERT_EQ(checks.size(), 19u); // the table and the tags of its eighteen rows
    for (const auto &c : checks) {
        EXPECT_EQ(c["result"], "passed") << c.dump();
        EXPECT_EQ(c["name"].get<std::string>().rfind("descriptor/", 0), 0u);
        EXPECT_FALSE(c["description"].get<std::string>().empty());
        EXPECT_GE(c["duration"].get<double>(), 0.0);
        EXPECT_TRUE(c["message"].is_string());
    }
    EXPECT_EQ(checks[0]["message"], "18 servers");
    EXPECT_EQ(doc["summary"]["passed"], 19);
    EXPECT_EQ(doc["summary"]["failed"], 0);
}

TEST(ValidateReport, JUnitTellsAnotherModuleApartAndTheExitCodeStaysOne) {
    ReportFolder f;
    const std::string report = (f.dir / "junit.xml").string();
    const qeltest::CommandRun r =
        qeltest::qelhost("validate " + fixture("good") + " --filter descriptor/ --report " + report);
    EXPECT_EQ(r.code, 1) << r.out;
    // Said plainly, without a list of every row that differs.
    EXPECT_NE(r.out.find("failed  descriptor/table: 18 servers expected, found 2 (the first is Fix_NODE, not "
                         "Qel_BLIN): this is not the Qel Shader Node module\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("skipped  descriptor/tags/node/Qel_CKTR: the module has 2 servers, so no row 3"),
              std::string::npos)
        << r.out;
    const std::string xml = readFile(report);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"19\" failures=\"1\" "
                        "errors=\"0\" skipped=\"18\" time=\"",
                        0),
              0u)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"descriptor\" name=\"descriptor/table\" time=\""), std::string::npos);
    EXPECT_NE(xml.find("<failure message=\"18 servers expected, found 2"), std::string::npos) << xml;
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
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("failed  instance/Fix_NODE/copy: the module called LWItemInfo slot 2 (byte 16) (2 calls), "
                         "a slot it has no business calling: it was built against another layout of that record\n"),
              std::string::npos)
        << r.out;
}

TEST(ValidateReport, AReportThatCannotBeWrittenIsRefusedBeforeAnyCheckRuns) {
    ReportFolder f;
    for (const std::string &report : {(f.dir / "checks.txt").string(), (f.dir / "no" / "checks.json").string()}) {
        const qeltest::CommandRun r = qeltest::qelhost("validate " + std::string(QEL_MODULE_PATH) + " --report " + report);
        EXPECT_EQ(r.code, 2) << report;
        EXPECT_EQ(r.out.find("passed  "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("qelhost validate: " + report + ": "), std::string::npos) << r.out;
    }
}

TEST(ValidateReport, WarningsAndMarkupInMessagesAreKept) {
    CheckTally tally;
    tally.results = {{"a/warn", "one <line>", warned("probe \"off\" & <none>"), 0.25},
                     {"a/fail", "two", failed("x\ty\nz\x01"), 0.5},
                     {"a/pass", "three", passed(), 0.0}};
    tally.warnings = 1;
    tally.failed = 1;
    tally.passed = 1;
    const std::string xml = junitReport("m.p", tally);
    EXPECT_NE(xml.find("<system-out>warning: probe &quot;off&quot; &amp; &lt;none&gt;</system-out>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<failure message=\"x&#9;y&#10;z?\">two</failure>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"a\" name=\"a/pass\" time=\"0.000\"/>"), std::string::npos) << xml;
    const auto doc = nlohmann::json::parse(jsonReport("m.p", tally));
    EXPECT_EQ(doc["checks"][0]["result"], "warning");
    EXPECT_EQ(doc["checks"][0]["message"], "probe \"off\" & <none>");
    EXPECT_EQ(doc["summary"]["warning"], 1);
    EXPECT_DOUBLE_EQ(doc["summary"]["duration"].get<double>(), 0.75);
}

} // namespace
} // namespace qelhost
