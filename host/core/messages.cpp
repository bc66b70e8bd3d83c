// The one form of qelhost's errors and warnings, the --quiet switch and the
// host's version text.
#include "core/messages.h"

#include <ostream>

namespace qelhost {
namespace {
bool Quiet = false;
} // namespace

void reportError(std::ostream &err, const std::string &command, const std::string &message) {
    err << "qelhost " << command << ": " << message << '\n';
}

void setQuiet(bool quiet) { Quiet = quiet; }
bool quietRequested() { return Quiet; }

void reportWarning(std::ostream &err, const std::string &command, const std::string &message) {
    if (Quiet) return;
    err << "qelhost " << command << ": warning: " << message << '\n';
}

const char *hostVersion() { return "qelhost " QEL_VERSION; }

} // namespace qelhost
