// qelhost --version: the host's version and the module it would use. It is
// a flag of qelhost itself rather than a command, so main declares it.
#include <filesystem>
#include <ostream>

#include "cli/commands.h"
#include "core/module.h"
#include "session/session.h"

namespace qelhost {

int runVersion(const std::string &modulePath, std::ostream &out) {
    out << hostVersion() << '\n';
    const std::string path = modulePath.empty() ? defaultModulePath() : modulePath;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        out << "no module found at " << path << '\n';
        return 0;
    }
    std::string error;
    const auto module = Module::tryOpen(path, error);
    if (!module) {
        out << "module " << path << ": " << error << '\n';
        return 0;
    }
    const ModuleDescriptor &d = module->descriptor();
    out << "module " << path << ": interface version " << d.sysVersion << ", " << module->servers().size()
        << " servers\n";
    return 0;
}

} // namespace qelhost
