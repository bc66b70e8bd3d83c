// The built plug-in file offers the host exactly one symbol, the module
// descriptor; everything else stays inside the module.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Defined dynamic symbols of a shared object, as nm reports them.
std::vector<std::string> exportedSymbols(const std::string &path, int *status) {
    const std::string command = "nm -D --defined-only '" + path + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::vector<std::string> names;
    if (pipe == nullptr) {
        *status = -1;
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "<address> <kind> <name>"; the name is the last field.
        std::istringstream fields(line);
        std::string field, last;
        while (fields >> field) last = field;
        if (!last.empty()) names.push_back(last);
    }
    *status = pclose(pipe);
    return names;
}

TEST(ModuleFile, ExportsOnlyTheDescriptor) {
    int status = 0;
    const std::vector<std::string> names = exportedSymbols(QEL_MODULE_PATH, &status);
    ASSERT_EQ(status, 0) << "nm failed on " << QEL_MODULE_PATH;
    EXPECT_EQ(names, std::vector<std::string>{"_mod_descrip"});
}

} // namespace
