#include "scene/obj_mesh.h"

#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "scene/scene_error.h"

namespace qelhost::scene {

namespace {

// The OBJ reader passes over vertex lines it cannot read; check them first so
// that a damaged file is refused with its line rather than drawn wrong.
void checkVertexLines(const std::filesystem::path &path, std::istream &in) {
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key != "v") continue;
        for (int i = 0; i < 3; ++i) {
            std::string word;
            if (!(words >> word)) {
                throw SceneError(path.string() + ":" + std::to_string(lineNo) +
                                 ": expected 3 coordinates after 'v'");
            }
            char *end = nullptr;
            const double value = std::strtod(word.c_str(), &end);
            if (end == word.c_str() || *end != '\0' || !std::isfinite(value)) {
                throw SceneError(path.string() + ":" + std::to_string(lineNo) +
                                 ": expected a number, found '" + word + "'");
            }
        }
    }
}

} // namespace

Mesh loadObjMesh(const std::filesystem::path &path) {
    std::ifstream in(path);
    if (!in) throw SceneError(path.string() + ": cannot open the mesh file");
    checkVertexLines(path, in);

    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path.string(), config)) {
        std::string why = reader.Error();
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        throw SceneError(path.string() + ": not a readable OBJ mesh" + (why.empty() ? "" : ": " + why));
    }

    Mesh mesh;
    const auto &coords = reader.GetAttrib().vertices;
    mesh.vertices.reserve(coords.size() / 3);
    for (std::size_t i = 0; i + 2 < coords.size(); i += 3) {
        mesh.vertices.push_back({coords[i], coords[i + 1], coords[i + 2]});
    }
    std::size_t face = 0;
    for (const tinyobj::shape_t &shape : reader.GetShapes()) {
        std::size_t at = 0;
        for (const unsigned char count : shape.mesh.num_face_vertices) {
            ++face;
            if (count != 3) {
                throw SceneError(path.string() + ": face " + std::to_string(face) + " has fewer than 3 vertices");
            }
            std::array<std::uint32_t, 3> tri{};
            for (int k = 0; k < 3; ++k) {
                const int index = shape.mesh.indices[at + static_cast<std::size_t>(k)].vertex_index;
                if (index < 0 || static_cast<std::size_t>(index) >= mesh.vertices.size()) {
                    throw SceneError(path.string() + ": face " + std::to_string(face) + " refers to vertex " +
                                     std::to_string(index + 1) + ", but the file has " +
                                     std::to_string(mesh.vertices.size()) + " vertices");
                }
                tri[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(index);
            }
            mesh.triangles.push_back(tri);
            at += count;
        }
    }
    if (mesh.triangles.empty()) throw SceneError(path.string() + ": the mesh has no faces");
    return mesh;
}

void placeMesh(Mesh &mesh, const Vec3 &offset, double factor) {
    for (Vec3 &v : mesh.vertices) v = add(offset, scale(v, factor));
}

} // namespace qelhost::scene
