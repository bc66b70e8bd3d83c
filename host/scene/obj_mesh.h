// Triangle meshes read from Wavefront OBJ files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "scene/geometry.h"

namespace qelhost::scene {

// Reads the vertices and faces of `path` (polygons are cut into triangle
// fans); throws SceneError naming the file, and the line where one is known,
// when the file is missing, a vertex line is malformed, a face refers to a
// vertex that does not exist or the file holds no face at all.
// Only a regular file of at most MaxObjFileBytes, with lines of at most
// MaxObjLineBytes, is read.
Mesh loadObjMesh(const std::filesystem::path &path);

inline constexpr std::uintmax_t MaxObjFileBytes = std::uintmax_t(1) << 30;
inline constexpr std::size_t MaxObjLineBytes = std::size_t(1) << 20;

// Moves a mesh: every vertex v becomes offset + factor * v.
void placeMesh(Mesh &mesh, const Vec3 &offset, double factor);

} // namespace qelhost::scene
