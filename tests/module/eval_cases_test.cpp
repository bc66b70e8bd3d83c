// Case files of worked examples: each line is a case as `qelhost eval --cases`
// reads it, plus the colour worked out by hand ("expect"), an optional
// "tolerance", a "name" and an optional "note". The extra keys are taken off
// and the rest goes through the host's own case parser and evaluation.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "session/eval_case.h"
#include "session/session.h"
#include "core/module.h"

namespace qelhost {
namespace {

using nlohmann::json;

const std::filesystem::path CaseDir = std::filesystem::path(QEL_SOURCE_DIR) / "tests/data/cases";

constexpr double DefaultTolerance = 1e-9;

struct WorkedCase {
    std::string where; // file:line
    std::string name;
    std::string line;  // the case without the keys above
    Vec3 expect{};
    double tolerance = DefaultTolerance;
    std::string note;
    std::string error; // what is wrong with the line itself
};

// Failures name the case by its file and line, not by its bytes.
void PrintTo(const WorkedCase &c, std::ostream *os) { *os << c.where; }

std::string testName(const std::string &name, std::size_t lineNumber) {
    std::string out;
    for (const char ch : name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out.empty() ? "line_" + std::to_string(lineNumber) : out;
}

WorkedCase readCase(const std::string &text, const std::string &where, std::size_t lineNumber) {
    WorkedCase c;
    c.where = where;
    c.name = "line_" + std::to_string(lineNumber);
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error &e) {
        c.error = std::string("bad JSON: ") + e.what();
        return c;
    }
    if (!doc.is_object()) {
        c.error = "a case must be a JSON object";
        return c;
    }
    if (doc.contains("name") && doc["name"].is_string()) c.name = testName(doc["name"].get<std::string>(), lineNumber);
    if (doc.contains("note") && doc["note"].is_string()) c.note = doc["note"].get<std::string>();
    const json expect = doc.value("expect", json());
    if (!expect.is_array() || expect.size() != 3) {
        c.error = "\"expect\" needs three numbers";
        return c;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!expect[i].is_number()) {
            c.error = "\"expect\" needs three numbers";
            return c;
        }
        c.expect[i] = expect[i].get<double>();
    }
    if (doc.contains("tolerance")) {
        if (!doc["tolerance"].is_number() || !(doc["tolerance"].get<double>() >= 0)) {
            c.error = "\"tolerance\" needs a number of 0 or more";
            return c;
        }
        c.tolerance = doc["tolerance"].get<double>();
    }
    for (const char *key : {"name", "note", "expect", "tolerance"}) doc.erase(key);
    c.line = doc.dump();
    return c;
}

// Every non-empty line of a case file. A missing file gives one case that
// fails, so that a renamed file cannot pass by running nothing.
std::vector<WorkedCase> loadCases(const char *file) {
    std::vector<WorkedCase> cases;
    const std::filesystem::path path = CaseDir / file;
    std::ifstream in(path);
    if (!in) {
        WorkedCase missing;
        missing.where = path.string();
        missing.name = "missing_file";
        missing.error = "cannot open the case file";
        cases.push_back(missing);
        return cases;
    }
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        cases.push_back(readCase(text, std::string(file) + ":" + std::to_string(number), number));
    }
    return cases;
}

class WorkedCases : public testing::TestWithParam<WorkedCase> {
protected:
    static void SetUpTestSuite() { module_ = Module::open(QEL_MODULE_PATH); }
    static void TearDownTestSuite() { module_.reset(); }
    static std::unique_ptr<Module> module_;
};

std::unique_ptr<Module> WorkedCases::module_;

TEST_P(WorkedCases, GiveTheColourWorkedOutByHand) {
    const WorkedCase &c = GetParam();
    SCOPED_TRACE(c.where);
    ASSERT_TRUE(c.error.empty()) << c.error;
    std::string error;
    const std::optional<EvalCase> parsed = parseCaseLine(c.line, error);
    ASSERT_TRUE(parsed) << error;
    const Vec3 got = evaluateCase(*module_, *parsed);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], c.expect[i], c.tolerance)
            << "channel " << i << (c.note.empty() ? "" : "\nnote: " + c.note);
}

std::string caseName(const testing::TestParamInfo<WorkedCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Diffuse, WorkedCases, testing::ValuesIn(loadCases("diffuse.jsonl")), caseName);
INSTANTIATE_TEST_SUITE_P(Specular, WorkedCases, testing::ValuesIn(loadCases("specular.jsonl")), caseName);

// The loader's own refusals, so that a damaged line fails instead of being
// read as something else.
TEST(WorkedCaseLines, RefuseLinesWithoutAUsableExpectation) {
    const struct {
        const char *text;
        const char *error;
    } rows[] = {
        {"not json", "bad JSON"},
        {"[1, 2, 3]", "a case must be a JSON object"},
        {R"({"node":"Lambert"})", "\"expect\" needs three numbers"},
        {R"({"node":"Lambert","expect":[1,1]})", "\"expect\" needs three numbers"},
        {R"({"node":"Lambert","expect":[1,"a",1]})", "\"expect\" needs three numbers"},
        {R"({"node":"Lambert","expect":[1,1,1],"tolerance":-1})", "\"tolerance\" needs a number of 0 or more"},
    };
    for (const auto &row : rows) {
        const WorkedCase c = readCase(row.text, "test", 1);
        EXPECT_NE(c.error.find(row.error), std::string::npos) << row.text << " gave '" << c.error << "'";
    }
}

TEST(WorkedCaseLines, HandTheRestToTheHostsParser) {
    const WorkedCase c = readCase(
        R"({"name":"a b","node":"Lambert","note":"n","expect":[1,0.5,0],"tolerance":0.25,"lights":[{"dir":[0,0,1]}]})",
        "test", 7);
    ASSERT_TRUE(c.error.empty()) << c.error;
    EXPECT_EQ(c.name, "a_b");
    EXPECT_EQ(c.note, "n");
    EXPECT_EQ(c.expect, (Vec3{1, 0.5, 0}));
    EXPECT_EQ(c.tolerance, 0.25);
    std::string error;
    const std::optional<EvalCase> parsed = parseCaseLine(c.line, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->node, "Lambert");
    ASSERT_EQ(parsed->lights.size(), 1u);
}

} // namespace
} // namespace qelhost
