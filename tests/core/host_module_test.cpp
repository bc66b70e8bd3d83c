// Loading module files: refusals with their messages, the server table as
// the host reads it, and startup and shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/module.h"
#include "frame/node_table.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace qelhost {
namespace {

// A folder of the test's own for the files it makes, removed with the case.
struct ScratchFolder {
    // The member initialiser runs before the constructor body, so the path is complete by the time
    // the body creates the folder.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / qeltest::uniqueName("module_loading_" + qeltest::currentTestName());
    ScratchFolder() { std::filesystem::create_directories(dir); }
    ~ScratchFolder() { std::filesystem::remove_all(dir); }
};

std::string fixture(const std::string &kind) {
    return std::string(QEL_FIXTURE_DIR) + "/host_fixture_" + kind + ".p";
}

// The file name ends like a module's while the content is plain text, so the refusal has to come
// from the content. The stream is a temporary that is flushed and closed at the end of its own
// statement, before a loader sees the path.
std::string textFile(const ScratchFolder &folder) {
    const auto path = folder.dir / "not_a_module.p";
    std::ofstream(path) << "this is a text file, not a module\n";
    return path.string();
}

// A fragment is matched rather than the whole message, which leaves room for parts that vary, such
// as the path or the system's own wording.
struct RefusedFile {
    const char *label;
    std::string path;
    const char *messagePart;
};

TEST(ModuleLoading, RefusesFilesThatAreNotModulesWithAMessage) {
    const ScratchFolder folder;
    // The rows for the directory and the text file point into the folder, so the folder is
    // declared first and outlives them.
    const RefusedFile cases[] = {
        {"missing", "/nonexistent/dir/Nothing.p", "no such file"},
        {"directory", folder.dir.string(), "it is a folder, not a module file"},
#if defined(_WIN32)
        {"text file", textFile(folder), "cannot be loaded as a DLL: not a PE file"},
#else
        {"text file", textFile(folder), "cannot be loaded as a shared object"},
#endif
        {"no descriptor", fixture("nodescriptor"), "has no module descriptor"},
        {"wrong sync word", fixture("badsync"), "sync word is 0x12345678"},
        {"wrong version", fixture("badversion"), "interface version is 2, expected 3"},
        {"startup refuses", fixture("nostartup"), "startup answered no token"},
    };
    for (const RefusedFile &c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        // A refusal shows in two ways: tryOpen answers null and fills the error text, open throws
        // HostError. Checking both for the same path keeps the two entry points in step.
        EXPECT_EQ(Module::tryOpen(c.path, error), nullptr);
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
        EXPECT_THROW(Module::open(c.path), HostError);
    }
}

#if defined(_WIN32)
// A copy of the good fixture claiming another processor in its PE header.
std::string foreignMachineFile(const ScratchFolder &folder) {
    const auto path = folder.dir / "x86_module.p";
    std::ifstream in(fixture("good"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Offset 60 of the DOS header holds the little-endian position of the PE header, and its two
    // low bytes are enough for a small file. Bytes 0xF8 and 0x00, for instance, give 248.
    const std::uint32_t pe = static_cast<unsigned char>(bytes[60]) | static_cast<unsigned char>(bytes[61]) << 8;
    // The machine field follows the four signature bytes of the PE header, low byte first. With
    // the header at 248 the two bytes written are 252 and 253.
    bytes[pe + 4] = '\x4C'; // 0x014C, 32-bit x86
    bytes[pe + 5] = '\x01';
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

TEST(ModuleLoading, WindowsLoaderRefusalsSayWhichWithTheSystemsWords) {
    const ScratchFolder folder;
    const RefusedFile cases[] = {
        {"32-bit", foreignMachineFile(folder), "not a 64-bit x86 module (machine 0x014C, 32-bit x86)"},
        {"missing dependency", fixture("needsdep"), "a DLL it depends on is missing"},
        {"text file", textFile(folder), "(no MZ header)"},
    };
    for (const RefusedFile &c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        EXPECT_EQ(Module::tryOpen(c.path, error), nullptr);
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
        EXPECT_NE(error.find("(error "), std::string::npos) << error; // the system's code and words
    }
}
#endif

TEST(ModuleLoading, StartsOnceAndShutsDownWhenReleased) {
    // Declared outside the inner scope because the fixture adds to it through a pointer while the
    // module is being released; it has to outlive the module.
    int shutdowns = 0;
    {
        auto module = Module::open(fixture("good"));
        auto count = reinterpret_cast<void (*)(int *)>(module->symbol("fixtureCountShutdowns"));
        auto startups = reinterpret_cast<int (*)()>(module->symbol("fixtureStartups"));
        // The symbols are looked up by name and cast, so a missing one would be a null function
        // pointer. The assertion ends the test before either is called.
        ASSERT_TRUE(count && startups);
        count(&shutdowns);
        EXPECT_EQ(startups(), 1);
        EXPECT_EQ(module->token(), reinterpret_cast<void *>(4));
        EXPECT_EQ(shutdowns, 0);
    }
    EXPECT_EQ(shutdowns, 1);
}

TEST(ModuleLoading, ReadsTheServerTableAndItsTags) {
    auto module = Module::open(fixture("good"));
    ASSERT_EQ(module->servers().size(), 2u);
    // Both servers carry the name Fix_NODE and differ in class alone, so the class has to be part
    // of the search. Further down, findNode reaches the same entry by its user name instead.
    const ServerInfo *node = module->findServer(LWNODE_HCLASS, "Fix_NODE");
    const ServerInfo *panel = module->findServer(LWNODE_ICLASS, "Fix_NODE");
    ASSERT_TRUE(node && panel);
    EXPECT_NE(node, panel);
    EXPECT_EQ(node->userName, "Fixture Node");
    EXPECT_EQ(node->group, "Tests/Fixture");
    EXPECT_EQ(node->editorKind, "Surface");
    EXPECT_EQ(node->tags.size(), 3u);
    EXPECT_FALSE(panel->hasTagList);
    EXPECT_EQ(module->findNode("Fixture Node"), node);
    EXPECT_EQ(module->findServer(LWNODE_HCLASS, "Missing"), nullptr);
    EXPECT_LT(module->codeBegin(), module->codeEnd());
}

TEST(ModuleLoading, ReadsTheShadingModule) {
    auto module = Module::open(QEL_MODULE_PATH);
    EXPECT_EQ(module->servers().size(), qel::ServerCount);
    struct Row {
        const char *server, *user, *group;
    };
    const Row rows[] = {
        {"Qel_BLIN", "Blinn LW", "Qelkit/Shader/Specular"},
        {"Qel_LAMB", "Lambert", "Qelkit/Shader/Diffuse"},
        {"Qel_SHDW", "Shadow", "Qelkit/Shader/Diffuse"},
    };
    // A row needs two entries in the module's table: the node server with its texts and a panel
    // server of the same name under the interface class.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.server);
        const ServerInfo *node = module->findServer(LWNODE_HCLASS, row.server);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->userName, row.user);
        EXPECT_EQ(node->group, row.group);
        EXPECT_EQ(node->editorKind, "Surface");
        EXPECT_NE(module->findServer(LWNODE_ICLASS, row.server), nullptr);
    }
}

} // namespace
} // namespace qelhost
