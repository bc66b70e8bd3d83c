// Every example scene and a preview of every node rendered small, and every
// image of the documents, compared with their references: a change that
// alters a picture fails here until the reference is remade on purpose
// (scripts/update-references.sh). The tolerance lets last-digit differences
// of another C runtime's mathematics pass; a failure leaves the new image and
// a false-colour picture of the difference in the test's temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/image_diff.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace qelhost::render;

// The same as scripts/update-references.sh: a channel may be off by 0.02
// (five 8-bit steps) in at most 0.2% of the pixels.
constexpr double Threshold = 0.02;
constexpr double AllowedShare = 0.002;

struct Reference {
    std::string folder; // relative to the source folder
    std::string name;
    std::string args;   // qelhost arguments, as a shell reads them
};

std::vector<Reference> manifest(const std::string &folder) {
    std::vector<Reference> out;
    std::ifstream in(fs::path(QEL_SOURCE_DIR) / folder / "manifest.txt");
    if (!in) return {{folder, "manifest-missing", ""}}; // fails, so that a moved manifest cannot pass empty
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Reference r{folder, "", ""};
        if (!(words >> r.name) || r.name[0] == '#') continue;
        std::getline(words >> std::ws, r.args);
        out.push_back(r);
    }
    return out;
}

std::vector<Reference> allReferences() {
    std::vector<Reference> all = manifest("tests/data/reference");
    for (const Reference &r : manifest("docs/images")) all.push_back(r);
    return all;
}

void PrintTo(const Reference &r, std::ostream *os) { *os << r.folder << "/" << r.name << ": " << r.args; }

class ReferenceImage : public testing::TestWithParam<Reference> {};

TEST_P(ReferenceImage, MatchesWithinTheTolerance) {
    const Reference &r = GetParam();
    ASSERT_FALSE(r.args.empty()) << r.folder << "/manifest.txt is missing";
    // The image is made in a folder of this test's own, removed when the
    // image matches; one that does not stays for a look (and no other
    // reference's removal takes it away).
    const fs::path top =
        fs::temp_directory_path() / qeltest::uniqueName("qelhost_reference_images_" + qeltest::currentTestName());
    const fs::path out = top / r.folder;
    fs::create_directories(out);
    const std::string made = (out / (r.name + ".png")).string();
    const qeltest::CommandRun run =
        qeltest::runShell("cd '" + std::string(QEL_SOURCE_DIR) + "' && " + qeltest::hostCommand() + " " + r.args +
                          " --module " + QEL_MODULE_PATH + " -o '" + made + "' 2>&1");
    ASSERT_EQ(run.code, 0) << r.args << "\n" << run.out;
    const ImageDifference d = compareImages(readComparedImage(made),
                                            readComparedImage(std::string(QEL_SOURCE_DIR) + "/" + r.folder + "/" +
                                                              r.name + ".png"),
                                            Threshold);
    const double share = static_cast<double>(d.over) / static_cast<double>(d.pixels);
    if (share <= AllowedShare) {
        fs::remove_all(top);
        return;
    }
    const std::string picture = (out / (r.name + "-diff.png")).string();
    writeImage(picture, d.picture);
    ADD_FAILURE() << r.folder << "/" << r.name << ".png: " << d.over << " of " << d.pixels << " pixels are off by more than "
                  << Threshold << " (max " << d.maxError << ")\n  new image: " << made
                  << "\n  difference: " << picture
                  << "\n  remake the references with scripts/update-references.sh if the change is meant";
}

INSTANTIATE_TEST_SUITE_P(Manifests, ReferenceImage, testing::ValuesIn(allReferences()),
                         [](const testing::TestParamInfo<Reference> &info) {
                             std::string name = (info.param.folder == "docs/images" ? "docs_" : "tests_") + info.param.name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
