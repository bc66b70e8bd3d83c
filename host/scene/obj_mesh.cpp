#include "scene/obj_mesh.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "scene/scene_error.h"
#include "storage/storage.h"

namespace qelhost::scene {

namespace {

std::string where(const std::filesystem::path &path, std::size_t line) {
    return path.string() + ":" + std::to_string(line) + ": ";
}

// The OBJ reader passes over vertex lines it cannot read, keeps coordinates
// in single precision and wraps face indices that overflow its integers;
// check the lines first so that a damaged file is refused with its line
// rather than drawn wrong.
void checkLines(const std::filesystem::path &path, const std::string &text) {
    std::size_t lineNo = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        ++lineNo;
        if (end - start > MaxObjLineBytes)
            throw SceneError(where(path, lineNo) + "the line is longer than " + std::to_string(MaxObjLineBytes) +
                             " bytes");
        std::istringstream words(text.substr(start, end - start));
        start = end + 1;
        std::string key;
        words >> key;
        if (key == "v") {
            for (int i = 0; i < 3; ++i) {
                std::string word;
                if (!(words >> word)) throw SceneError(where(path, lineNo) + "expected 3 coordinates after 'v'");
                char *stop = nullptr;
                const double value = std::strtod(word.c_str(), &stop);
                if (stop == word.c_str() || *stop != '\0' || !std::isfinite(value))
                    throw SceneError(where(path, lineNo) + "expected a number, found '" + word + "'");
                if (std::fabs(value) > static_cast<double>(FLT_MAX))
                    throw SceneError(where(path, lineNo) + "coordinate " + word +
                                     " is beyond the range of single precision");
            }
        } else if (key == "f") {
            // Each corner is v, v/t, v//n or v/t/n; v counts from 1, or back
            // from the end when negative.
            for (std::string corner; words >> corner;) {
                const std::string index = corner.substr(0, corner.find('/'));
                long long v = 0;
                const auto [stop, ec] = std::from_chars(index.data(), index.data() + index.size(), v);
                if (ec != std::errc() || stop != index.data() + index.size() || v == 0 || v > INT32_MAX ||
                    v < -INT32_MAX)
                    throw SceneError(where(path, lineNo) + "face corner '" + corner +
                                     "' does not name a vertex (a whole number from 1, or negative from the end)");
            }
        }
    }
}

} // namespace

Mesh loadObjMesh(const std::filesystem::path &path) {
    std::string text;
    if (const std::string why = readInputFile(path.string(), MaxObjFileBytes, text); !why.empty())
        throw SceneError(path.string() + ": cannot open the mesh file: " + why);
    checkLines(path, text);

    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    // Materials are never read: the scene's surfaces shade the mesh.
    config.mtl_search_path = "";
    tinyobj::ObjReader reader;
    if (!reader.ParseFromString(text, "", config)) {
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
