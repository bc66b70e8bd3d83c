/*
 * Parses LABEL=VALUE items while CLI11 handles the command line, so a malformed one stops the run
 * before the command's own callback.
 */
#include "cli/edit_option.h"

#include <CLI/CLI.hpp>

namespace qelhost {

CLI::Option *addEditOption(CLI::App &app, const std::string &name, std::vector<CaseEdit> &edits,
                           const std::string &help) {
    return app
        .add_option_function<std::vector<std::string>>(
            name,
            [&edits, name](const std::vector<std::string> &items) {
                // The caller's vector is held by reference and must outlive parsing; items ahead
                // of a bad one are already appended.
                for (const std::string &item : items) {
                    const auto e = parseEdit(item);
                    if (!e) throw CLI::ValidationError(name, "expected LABEL=VALUE, got '" + item + "'");
                    edits.push_back(*e);
                }
            },
            help)
        ->type_name("LABEL=VALUE")
        ->take_all();
}

} // namespace qelhost
