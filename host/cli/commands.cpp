// What more than one command does: choosing the storage form of an output,
// and naming the files a command reads, which its outputs must not destroy.
#include "cli/commands.h"

#include <filesystem>
#include <ostream>
#include <set>

#include "core/files.h"
#include "session/session.h"

namespace qelhost {

std::string moduleFile(const std::string &given) { return given.empty() ? defaultModulePath() : given; }

namespace {

// The scene first, then each mesh once, as written below the scene's folder
// (an absolute mesh path stays itself).
std::vector<std::string> withMeshes(const std::string &file, const std::filesystem::path &folder,
                                    const std::vector<std::string> &meshes) {
    std::vector<std::string> files{file};
    // A scene may name one mesh in each of its many objects.
    std::set<std::string> seen;
    for (const std::string &mesh : meshes) {
        if (mesh.empty()) continue;
        std::string path = (folder / mesh).string();
        if (seen.insert(path).second) files.push_back(std::move(path));
    }
    return files;
}

} // namespace

std::vector<std::string> sceneFiles(const scene::SceneDesc &scene, const std::string &file) {
    std::vector<std::string> meshes;
    for (const scene::ObjectDesc &object : scene.objects) meshes.push_back(object.meshFile);
    return withMeshes(file, scene.directory, meshes);
}

std::vector<std::string> sceneFiles(std::string_view bytes, const std::string &file) {
    // The blocks alone, as a conversion rebases the meshes they name.
    std::vector<std::string> meshes;
    for (const Block &object : scene::readSceneBlocks(bytes, file))
        if (object.token == "Object")
            for (const Block &shape : object.children)
                if (shape.token == "Mesh" && shape.valueCount() > 0) meshes.push_back(shape.getString(0));
    return withMeshes(file, std::filesystem::path(file).parent_path(), meshes);
}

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
