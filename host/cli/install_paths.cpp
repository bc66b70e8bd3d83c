/*
 * Finds the examples' folder by trying two places derived from the executable's path, and appends
 * it to an error message about an absent scene; when a condition for the hint fails, the message
 * comes back unchanged.
 */
#include "cli/install_paths.h"

#include "platform/platform.h"

namespace qelhost {

namespace fs = std::filesystem;

fs::path installedExamples(const fs::path &executable) {
    if (executable.empty()) return {};
    const fs::path bin = executable.parent_path();
    std::error_code ec;
    // For /usr/bin/qelhost, /usr/share/qel-shader-node/examples is tried before /usr/bin/examples.
    // Passing ec keeps is_directory from throwing, so a folder that cannot be queried counts as
    // absent.
    for (const fs::path &folder : {bin.parent_path() / "share" / "qel-shader-node" / "examples", bin / "examples"})
        if (fs::is_directory(folder, ec)) return folder;
    return {};
}

std::string withExamplesHint(const std::string &message, const std::string &scene, const fs::path &executable) {
    std::error_code ec;
    // Only for a scene that is missing: a scene that is there but broken
    // needs no pointer to other scenes.
    if (scene.empty() || fs::exists(fs::symlink_status(scene, ec)) || message.find("no such file") == std::string::npos)
        return message;
    const fs::path examples = installedExamples(executable);
    if (examples.empty()) return message;
    std::string hint = message + "; the examples are installed in " + examples.string();
    // The scene's directories are dropped: scenes/gallery.scene is looked up as gallery.scene.
    const fs::path same = examples / fs::path(scene).filename();
    if (fs::is_regular_file(same, ec)) hint += ": " + same.string();
    return hint;
}

std::string withExamplesHint(const std::string &message, const std::string &scene) {
    return withExamplesHint(message, scene, platform::executablePath());
}

} // namespace qelhost
