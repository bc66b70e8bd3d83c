// The words every command uses for the files it reads and writes, and the
// nearest names offered for a name that is nearly right.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace qelhost {
namespace {

namespace fs = std::filesystem;

// Checks the wording shared by commands that read and write files. The file functions return their
// message as a string, empty when nothing is wrong, and the tests compare it whole, so a changed
// word breaks them. Real files, folders and symbolic links are made in a temporary folder to bring
// about each fault. Paths are compared by the file they lead to, not by their spelling.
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
    const qeltest::TempFolder folder("files_test");
    const fs::path &dir = folder.path;
    const std::string file = (dir / "a.txt").string();
    // The unnamed stream is closed at the end of this statement, so the bytes are on disk before
    // they are read back.
    std::ofstream(file) << "bytes";
    std::string bytes;
    EXPECT_EQ(readWholeFile(file, bytes), "");
    EXPECT_EQ(bytes, "bytes");
    EXPECT_EQ(readWholeFile((dir / "none.txt").string(), bytes), (dir / "none.txt").string() + ": no such file");
    EXPECT_EQ(readWholeFile(dir.string(), bytes), dir.string() + ": it is a folder, not a file");

    // An output that does not exist yet is fine as long as its folder does. The next cases go
    // wrong one step at a time: the path is a folder, its parent is missing, its parent is a file.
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
}

// Writing to an output that is really an input would destroy the input, so dots, a link to the
// file and a link to its folder all have to be seen through.
TEST(FileWords, AnInputIsKnownByWhateverPathLeadsToIt) {
    const qeltest::TempFolder folder("files_test");
    const fs::path &dir = folder.path;
    fs::create_directories(dir / "sub");
    const std::string mesh = (dir / "mesh.obj").string();
    std::ofstream(mesh) << "v 0 0 0\n";
    std::vector<std::string> spellings = {(dir / "sub" / ".." / "mesh.obj").string(),
                                          (dir / "." / "mesh.obj").string()};
#if !defined(_WIN32)
    fs::create_symlink("mesh.obj", dir / "link.obj");
    // A relative link target is resolved from the link's own folder: sub/up leads to dir, so
    // sub/up/mesh.obj is dir/mesh.obj.
    fs::create_symlink("..", dir / "sub" / "up");
    spellings.push_back((dir / "link.obj").string());
    spellings.push_back((dir / "sub" / "up" / "mesh.obj").string());
#endif
    for (const std::string &output : spellings) {
        EXPECT_TRUE(sameFile(output, mesh)) << output;
        // The mesh is second in the list, after a file that does not exist, so the check must not
        // stop at the first input.
        EXPECT_EQ(checkOutputFile(output, {(dir / "other.obj").string(), mesh}),
                  output + ": is also an input; writing it would destroy it (give another output name)");
    }
    // A name beside it is not it, nor is a file not yet written.
    EXPECT_EQ(checkOutputFile((dir / "sub" / "mesh.obj").string(), {mesh}), "");
    EXPECT_FALSE(sameFile((dir / "sub" / "mesh.obj").string(), mesh));
}

#if !defined(_WIN32)
// a and b point at each other, and self points at itself. Following either never reaches a file,
// and the message has to say so instead of claiming that nothing is there.
TEST(FileWords, ALoopOfSymbolicLinksIsNotAMissingFile) {
    const qeltest::TempFolder folder("files_test");
    const fs::path &dir = folder.path;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    fs::create_symlink("self", dir / "self");
    for (const char *name : {"a", "self"}) {
        const std::string loop = (dir / name).string();
        std::string bytes;
        EXPECT_EQ(readWholeFile(loop, bytes), loop + ": a loop of symbolic links");
        std::ifstream in;
        EXPECT_EQ(openStream(loop, in), loop + ": a loop of symbolic links");
        EXPECT_EQ(checkOutputFile(loop), loop + ": a loop of symbolic links");
        // Here the loop stands where the folder should be, so the message names the folder and not
        // the output file.
        const std::string below = (dir / name / "x.txt").string();
        EXPECT_EQ(checkOutputFile(below), below + ": the folder '" + loop + "' is a loop of symbolic links");
    }
    // A missing file is still missing.
    std::string bytes;
    EXPECT_EQ(readWholeFile((dir / "none").string(), bytes), (dir / "none").string() + ": no such file");
}
#endif

// Only the last extension counts, with its dot: x.tar.GZ gives .gz. A name without one gives an
// empty string.
TEST(FileWords, ExtensionsAreReadInLowerCase) {
    EXPECT_EQ(extensionOf("a/B.PNG"), ".png");
    EXPECT_EQ(extensionOf("scene"), "");
    EXPECT_EQ(extensionOf("x.tar.GZ"), ".gz");
}

} // namespace
} // namespace qelhost
