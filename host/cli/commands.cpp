// What more than one command does: choosing the storage form of an output.
#include "cli/commands.h"

#include <ostream>

#include "core/files.h"

namespace qelhost {

std::string storageFormForOutput(const std::string &output, const std::string &format, bool &binary) {
    if (!format.empty() && format != "text" && format != "binary")
        return "--format must be text or binary, not '" + format + "'";
    const std::string ext = extensionOf(output);
    const char *byExtension = ext == ".bin" ? "binary" : ext == ".txt" ? "text" : nullptr;
    if (byExtension && !format.empty() && format != byExtension)
        return "--format " + format + " contradicts the output's extension '" + ext + "' (which means " + byExtension +
               "); give one of them";
    binary = (format.empty() ? std::string(byExtension ? byExtension : "text") : format) == "binary";
    return "";
}

std::optional<StorageForm> outputForm(const std::string &output, const std::string &format, const char *command,
                                      std::ostream &err) {
    bool binary = false;
    if (const std::string why = storageFormForOutput(output, format, binary); !why.empty()) {
        reportError(err, command, why);
        return std::nullopt;
    }
    return binary ? StorageForm::Binary : StorageForm::Text;
}

} // namespace qelhost
