// What qelhost brings with it when installed: the hint to the installed
// examples, the manual page and the bash completion made from its help, and
// an installed copy that finds its module, its examples and its documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/install_paths.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qeltest::CommandRun;
using qeltest::TempFolder;

// Binary mode keeps the bytes as they are, which the gzip header check relies on. A file that
// cannot be opened gives an empty string, not an error. The QEL_MAN_PAGE section holds the only
// callers, hence maybe_unused.
[[maybe_unused]] std::string readText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the missing parent folders first, since an ofstream creates no folders. The content is no
// real scene or picture: the tests using it look at names and existence.
void touch(const fs::path &path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x\n";
}

TEST(ExamplesHint, PointsAMissingSceneAtTheInstalledExamples) {
    TempFolder temp;
    // An installed tree (PREFIX/bin, PREFIX/share/...) and the Windows
    // package's folder (qelhost.exe beside examples/).
    const fs::path linux = temp.path / "usr", windows = temp.path / "win";
    touch(linux / "share" / "qel-shader-node" / "examples" / "gallery.scene");
    touch(windows / "examples" / "gallery.scene");
    touch(temp.path / "present.scene");
    // This folder exists but has no examples near it, so the build folder case must keep its
    // message unchanged.
    fs::create_directories(temp.path / "build");
    const fs::path linuxExamples = linux / "share" / "qel-shader-node" / "examples";
    const std::string missing = (temp.path / "gallery.scene").string();
    const std::string missingOther = (temp.path / "other.scene").string();
    const std::string present = (temp.path / "present.scene").string();
    // Each expected text is the whole message, so a hint added where none belongs fails as surely
    // as a missing one. The executables are never created; they are just paths to search from.
    const struct {
        const char *what;
        std::string message, scene;
        fs::path executable;
        std::string expected;
    } cases[] = {
        {"missing, an example of its name", missing + ": no such file", missing, linux / "bin" / "qelhost",
         missing + ": no such file; the examples are installed in " + linuxExamples.string() + ": " +
             (linuxExamples / "gallery.scene").string()},
        {"missing, no example of its name", missingOther + ": no such file", missingOther, linux / "bin" / "qelhost",
         missingOther + ": no such file; the examples are installed in " + linuxExamples.string()},
        {"the Windows package", missing + ": no such file", missing, windows / "qelhost.exe",
         missing + ": no such file; the examples are installed in " + (windows / "examples").string() + ": " +
             (windows / "examples" / "gallery.scene").string()},
        {"a scene that is there", present + ":3: unknown block 'Nonsense'", present, linux / "bin" / "qelhost",
         present + ":3: unknown block 'Nonsense'"},
        {"another fault", "the module failed to start", missing, linux / "bin" / "qelhost",
         "the module failed to start"},
        {"a qelhost in its build folder", missing + ": no such file", missing, temp.path / "build" / "qelhost",
         missing + ": no such file"},
        {"no executable known", missing + ": no such file", missing, fs::path(), missing + ": no such file"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qelhost::withExamplesHint(c.message, c.scene, c.executable), c.expected) << c.what;
}

#if defined(QEL_MAN_PAGE)

// The entries under one heading of a --help text ("Subcommands:", "Options:"),
// each by its first word, an option by each of its names.
std::set<std::string> helpEntries(const std::string &help, const std::string &heading) {
    // A line that starts without a space is a heading and opens or closes the section. Entries are
    // indented by exactly two spaces, and deeper lines continue a description.
    std::set<std::string> found;
    std::istringstream lines(help);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ') {
            // The heading must match the whole line, colon included. Blank lines never get here,
            // so they do not end a section.
            inside = line == heading;
            continue;
        }
        // The size test comes first because it guards line[2].
        if (!inside || line.size() < 3 || line[2] == ' ') continue;
        // The head ends at the first space, so the names of one option must be joined by a comma
        // alone. With no space, the count is huge and substr takes the rest of the line.
        std::string head = line.substr(2, line.find(' ', 2) - 2);
        // For "-o,--output" (11 characters) the first pass inserts "-o" and moves to 3. The second
        // finds no comma, takes 11 as the end, inserts "--output" and moves to 12, which ends the
        // loop.
        for (std::size_t at = 0; at <= head.size();) {
            const std::size_t comma = std::min(head.find(',', at), head.size());
            found.insert(head.substr(at, comma - at));
            at = comma + 1;
        }
    }
    return found;
}

// An empty command asks for the top-level help. EXPECT is used because ASSERT cannot return from a
// function with a result, so callers check that the set holds something.
std::set<std::string> helpOf(const std::string &command, const std::string &heading) {
    const CommandRun run = qeltest::qelhost(command + " --help");
    EXPECT_EQ(run.code, 0) << run.out;
    return helpEntries(run.out, heading);
}

// What the completion offers for the words typed so far (the last one being
// completed), in `folder`.
std::set<std::string> completions(const std::vector<std::string> &words, const fs::path &folder) {
    // Plays the part of bash: it fills COMP_WORDS and COMP_CWORD, calls _qelhost and prints
    // COMPREPLY one word a line. The quotes keep an empty last word as an element of its own.
    std::string line = "cd '" + folder.string() + "' && source '" QEL_BASH_COMPLETION "' && COMP_WORDS=(";
    for (const std::string &w : words) line += " '" + w + "'";
    // The index is that of the last word, 2 for {"qelhost", "render", "-"}, so words must not be
    // empty.
    line += " ); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _qelhost; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The script lies in the folder being completed, so a completion that wrongly offers files for
    // an empty word finds at least this one.
    const fs::path script = folder / "complete.sh";
    std::ofstream(script) << line << '\n';
    // The exit code is that of the final printf. A complaint from bash shows up as an extra
    // offered word instead, because stderr is merged in.
    const CommandRun run = qeltest::runShell("bash '" + script.string() + "' 2>&1");
    EXPECT_EQ(run.code, 0) << run.out;
    std::set<std::string> offered;
    std::istringstream out(run.out);
    // With nothing to offer, printf still writes one empty line, which is dropped here to give an
    // empty set.
    for (std::string word; std::getline(out, word);)
        if (!word.empty()) offered.insert(word);
    return offered;
}

TEST(QelhostManual, DescribesEveryCommandAndOption) {
    const std::string page = readText(QEL_MAN_PAGE);
    const std::set<std::string> commands = helpOf("", "Subcommands:");
    // Without this, a help text whose heading changed would give no commands and the loop would
    // pass having checked nothing.
    ASSERT_GE(commands.size(), 10u);
    for (const std::string &command : commands) {
        // The space after the name keeps a longer command with the same beginning from matching,
        // and means a heading needs more text after the name.
        EXPECT_NE(page.find(".SS \"qelhost " + command + " "), std::string::npos) << command;
        for (const std::string &option : helpOf(command, "Options:")) {
            // Options are written with troff's minus.
            std::string troff;
            // "--spp" becomes "\-\-spp" and is then looked for in bold, as "\fB\-\-spp\fR".
            for (char c : option) troff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find("\\fB" + troff + "\\fR"), std::string::npos) << command << " " << option;
        }
    }
    // The installed page is the same, gzipped without a name or a time.
    const CommandRun same = qeltest::runShell("gzip -dc '" QEL_MAN_PAGE_GZ "' | cmp - '" QEL_MAN_PAGE "' 2>&1");
    // The pipeline's exit code is that of cmp, 0 only when both pages are equal byte for byte.
    EXPECT_EQ(same.code, 0) << same.out;
    const std::string gz = readText(QEL_MAN_PAGE_GZ);
    // A gzip header is ten bytes long, with the time in bytes 4 to 7; a shorter file could make
    // substr throw.
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "the gzip header holds a time";
    // man reads it without a warning.
    const CommandRun man = qeltest::runShell("MANWIDTH=80 man --warnings -l '" QEL_MAN_PAGE "' 2>&1 >/dev/null");
    // The redirections are in this order so that stderr is captured while the page itself is
    // thrown away. A warning need not change the exit code, so the output must be empty too.
    EXPECT_EQ(man.code, 0) << man.out;
    EXPECT_EQ(man.out, "");
}

TEST(QelhostCompletion, OffersEveryCommandAndEveryRenderOption) {
    TempFolder temp;
    const std::set<std::string> commands = helpOf("", "Subcommands:");
    const std::set<std::string> first = completions({"qelhost", ""}, temp.path);
    // Tests inclusion only, so the completion may offer other words here as well.
    for (const std::string &command : commands) EXPECT_TRUE(first.count(command)) << command;
    const std::set<std::string> renderOptions = helpOf("render", "Options:");
    // Shows that the options were really parsed, as an empty set would pass the loop below.
    ASSERT_TRUE(renderOptions.count("--spp"));
    // A single "-" begins short and long options alike, so it asks for the full list.
    const std::set<std::string> offered = completions({"qelhost", "render", "-"}, temp.path);
    for (const std::string &option : renderOptions) EXPECT_TRUE(offered.count(option)) << option;
    // Options only of other commands are not offered.
    EXPECT_FALSE(offered.count("--cases"));
    EXPECT_FALSE(offered.count("--vs"));
}

TEST(QelhostCompletion, CompletesWordsChoicesAndFiles) {
    TempFolder temp;
    // The two names share a stem: "gall" matches both, while "gallery.p" and "gallery.s" match one
    // each.
    touch(temp.path / "gallery.scene");
    touch(temp.path / "gallery.png");
    // Sets are compared whole, so a new command starting with "ren" must be added to its row. The
    // -q row puts an option before the command, so the command cannot be taken from a fixed
    // position. Rows expecting nothing cover free values such as that of --spp, where not even
    // files may be offered.
    const struct {
        std::vector<std::string> words;
        std::set<std::string> expected;
    } cases[] = {
        {{"qelhost", "ren"}, {"render"}},
        {{"qelhost", "--ver"}, {"--version"}},
        {{"qelhost", "render", "--sp"}, {"--spp"}},
        {{"qelhost", "-q", "render", "--ha"}, {"--half"}},
        {{"qelhost", "eval", "Lambert", "--mode", ""}, {"preview", "render"}},
        {{"qelhost", "state", "Lambert", "--format", "b"}, {"binary"}},
        {{"qelhost", "render", "gall"}, {"gallery.scene", "gallery.png"}},
        {{"qelhost", "render", "gallery.scene", "-o", "gallery.p"}, {"gallery.png"}},
        {{"qelhost", "render", "gallery.scene", "--spp", ""}, {}},
        {{"qelhost", "eval", "Lambert", "--light", ""}, {}},
        {{"qelhost", "diff", "gallery.png", "gallery.png", "--threshold", ""}, {}},
        {{"qelhost", "state", "Lambert", "--load", "gallery.s"}, {"gallery.scene"}},
        {{"qelhost", "frobnicate", "--"}, {}},
    };
    for (const auto &c : cases) {
        std::string typed;
        for (const std::string &w : c.words) typed += w + " ";
        EXPECT_EQ(completions(c.words, temp.path), c.expected) << typed;
    }
    // A command's positional that names a command is offered the commands.
    if (helpOf("", "Subcommands:").count("help")) {
        EXPECT_EQ(completions({"qelhost", "help", "pl"}, temp.path), std::set<std::string>{"plot"});
    }
}

// The relative links of a Markdown file, each with whether it leads to a file.
std::vector<std::pair<std::string, bool>> relativeLinks(const fs::path &file) {
    std::vector<std::pair<std::string, bool>> links;
    const std::string text = readText(file);
    // The target stops at a space, "#" or ")", so "](a.md#part)" gives "a.md", and a link within
    // the page, "](#part)", does not match. Pictures match too, as the pattern begins at the "]".
    static const std::regex link(R"(\]\(([^)\s#]+)[^)]*\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1];
        if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
        // Resolved from the document's own folder, so the same link can work in one place and not
        // in another. Order and duplicates are kept for brokenByInstalling, which pairs links by
        // index.
        links.emplace_back(target, fs::exists(file.parent_path() / target));
    }
    return links;
}

// The links of an installed document that lead nowhere though the same
// link of the document in the tree leads to a file.
std::vector<std::string> brokenByInstalling(const fs::path &installed, const fs::path &source) {
    const auto mine = relativeLinks(installed), theirs = relativeLinks(source);
    // Pairing by index makes sense only with equal counts, so a difference is reported by itself.
    if (mine.size() != theirs.size()) return {installed.filename().string() + ": the links differ from the tree's"};
    std::vector<std::string> broken;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (theirs[i].second && !mine[i].second) broken.push_back(installed.filename().string() + ": " + mine[i].first);
    return broken;
}

TEST(InstalledCopy, FindsItsModuleExamplesAndDocuments) {
    TempFolder temp;
    const fs::path prefix = temp.path / "usr";
    // Installs into the temporary folder through --prefix, whatever prefix the build was
    // configured with. The rest of the test needs this copy, so a failure stops it.
    const CommandRun install = qeltest::runShell("'" QEL_CMAKE "' --install '" QEL_BUILD_DIR "' --prefix '" +
                                                 prefix.string() + "' 2>&1");
    ASSERT_EQ(install.code, 0) << install.out;
    const std::string host = "'" + (prefix / "bin" / "qelhost").string() + "'";
    const fs::path module = prefix / "lib" / "qel-shader-node" / "Qel_Shader_Node.p";
    const fs::path examples = prefix / "share" / "qel-shader-node" / "examples";

    const CommandRun version = qeltest::runShell(host + " --version 2>&1");
    EXPECT_EQ(version.code, 0) << version.out;
    // The path must be the one under the prefix, which shows that the copy loads its own module
    // and not the one in the build folder.
    EXPECT_NE(version.out.find("module " + module.string() + ": interface version"), std::string::npos)
        << version.out;

    // From another folder, a scene named as in the README is not there; the
    // message says where the examples are.
    const fs::path elsewhere = temp.path / "elsewhere";
    fs::create_directories(elsewhere);
    const CommandRun render = qeltest::runShell("cd '" + elsewhere.string() + "' && " + host +
                                                " render gallery.scene -o gallery.png 2>&1");
    EXPECT_EQ(render.code, 2) << render.out;
    EXPECT_NE(render.out.find("gallery.scene: no such file; the examples are installed in " + examples.string() +
                              ": " + (examples / "gallery.scene").string()),
              std::string::npos)
        << render.out;
    EXPECT_FALSE(fs::exists(elsewhere / "gallery.png"));

    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "man" / "man1" / "qelhost.1.gz"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "bash-completion" / "completions" / "qelhost"));
    const fs::path docs = prefix / "share" / "doc" / "qel-shader-node";
    // Stops the test here if the folder is missing, as the directory_iterator below would throw.
    ASSERT_TRUE(fs::is_regular_file(docs / "README.md"));
    std::vector<std::string> broken;
    const fs::path tree = QEL_SOURCE_DIR;
    int documents = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(docs)) {
        if (entry.path().extension() != ".md") continue;
        const std::string name = entry.path().filename().string();
        ++documents;
        // Installed documents lie side by side, while the tree has README.md at its root and the
        // others in docs/, so the source is chosen by name.
        for (const std::string &b : brokenByInstalling(entry.path(), name == "README.md" ? tree / name : tree / "docs" / name))
            broken.push_back(b);
    }
    // Guards against a loop that found few or no documents and so had nothing to report.
    EXPECT_GE(documents, 5);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
    // The README's picture is among the links checked.
    EXPECT_NE(readText(docs / "README.md").find("](images/"), std::string::npos);
}

#endif

} // namespace
