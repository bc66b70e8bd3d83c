// Where an installed qelhost's own files lie, told from its executable: the
// examples under PREFIX/share/qel-shader-node/examples on Linux, in
// examples/ beside qelhost.exe in the Windows package.
#pragma once

#include <filesystem>
#include <string>

namespace qelhost {

// The installed examples' folder for a qelhost at `executable`, or an empty
// path when there is none (a qelhost in its build folder has none).
std::filesystem::path installedExamples(const std::filesystem::path &executable);

// A message about reading the scene `scene`, with a hint added when the
// scene is not there and an installed examples' folder is: where the
// examples are, and the example of that name when there is one.
// ("gallery.scene: no such file; the examples are installed in
// /usr/share/qel-shader-node/examples: /usr/share/.../gallery.scene").
std::string withExamplesHint(const std::string &message, const std::string &scene,
                             const std::filesystem::path &executable);
// The same for the running qelhost.
std::string withExamplesHint(const std::string &message, const std::string &scene);

} // namespace qelhost
