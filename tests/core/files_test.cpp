// The words every command uses for the files it reads and writes, and the
// nearest names offered for a name that is nearly right.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"
#include "support/run_command.h"

namespace qelhost {
namespace {

namespace fs = std::filesystem;

TEST(NearestNames, OfferWhatIsNearlyRightAndNothingElse) {
    const std::vector<std::string> nodes = {"Blinn LW", "Blinn LW Ex", "Blinn D", "Phong STD", "Lambert", "Qel_LAMB"};
    const struct {
        const char *name, *answer;
    } cases[] = {
        {"Blin LW", " (did you mean 'Blinn LW'?)"},      // a letter left out
        {"blinn lw", " (did you mean 'Blinn LW'?)"},     // case and spaces count little
        {"Lamebrt", " (did you mean 'Lambert'?)"},       // two letters swapped
        {"qel_lamb", " (did you mean 'Qel_LAMB'?)"},
        {"Blinn", " (did you mean 'Blinn LW', 'Blinn LW Ex' or 'Blinn D'?)"}, // the start of several
        {"Teapot", ""},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(didYouMean(c.name, nodes), c.answer) << c.name;
}

TEST(FileWords, TheSameFaultIsSaidTheSameWay) {
    const fs::path dir = fs::temp_directory_path() / qeltest::uniqueName("files_test");
    fs::create_directories(dir);
    const std::string file = (dir / "a.txt").string();
    std::ofstream(file) << "bytes";
    std::string bytes;
    EXPECT_EQ(readWholeFile(file, bytes), "");
    EXPECT_EQ(bytes, "bytes");
    EXPECT_EQ(readWholeFile((dir / "none.txt").string(), bytes), (dir / "none.txt").string() + ": no such file");
    EXPECT_EQ(readWholeFile(dir.string(), bytes), dir.string() + ": it is a folder, not a file");

    EXPECT_EQ(checkOutputFile((dir / "new.txt").string()), "");
    EXPECT_EQ(checkOutputFile(dir.string()), dir.string() + ": it is a folder, not a file");
    const std::string inMissing = (dir / "missing" / "x.txt").string();
    EXPECT_EQ(checkOutputFile(inMissing), inMissing + ": the folder '" + (dir / "missing").string() + "' does not exist");
    const std::string underFile = (dir / "a.txt" / "x.txt").string();
    EXPECT_EQ(checkOutputFile(underFile), underFile + ": '" + file + "' is a file, not a folder");
    // The same file by another spelling is still an input.
    const std::string again = (dir / "." / "a.txt").string();
    EXPECT_EQ(checkOutputFile(again, {file}), again + ": is also an input; writing it would destroy it (give another output name)");
    EXPECT_TRUE(sameFile(file, again));
    EXPECT_FALSE(sameFile(file, (dir / "new.txt").string()));
    fs::remove_all(dir);
}

TEST(FileWords, ExtensionsAreReadInLowerCase) {
    EXPECT_EQ(extensionOf("a/B.PNG"), ".png");
    EXPECT_EQ(extensionOf("scene"), "");
    EXPECT_EQ(extensionOf("x.tar.GZ"), ".gz");
}

} // namespace
} // namespace qelhost
