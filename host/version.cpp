// The reference host's own version text, from the project's version.
#include "cli/commands.h"

namespace qelhost {
const char *hostVersion() { return "qelhost " QEL_VERSION; }
} // namespace qelhost
