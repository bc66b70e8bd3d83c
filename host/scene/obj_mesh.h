// Triangle meshes read from Wavefront OBJ files: vertex positions (v),
// vertex normals (vn) and faces (f); everything else an OBJ file may hold is
// passed over (docs/scene-format.md lists what).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "scene/geometry.h"

namespace qelhost::scene {

// Reads the vertices, normals and faces of `path` (polygons are cut into
// triangle fans); throws SceneError "FILE:LINE: what" when the file is
// missing, a line is malformed, a face refers to a vertex or normal that does
// not exist, or the file holds no face at all. Only a regular file of at
// most MaxObjFileBytes, with lines of at most MaxObjLineBytes, is read.
Mesh loadObjMesh(const std::filesystem::path &path);

inline constexpr std::uintmax_t MaxObjFileBytes = std::uintmax_t(1) << 30;
inline constexpr std::size_t MaxObjLineBytes = std::size_t(1) << 20;

// Moves a mesh: every vertex v becomes offset + factor * R v, where R turns
// by rotation[0] degrees about x, then rotation[1] about y, then rotation[2]
// about z; normals turn with it.
void placeMesh(Mesh &mesh, const Vec3 &offset, double factor, const Vec3 &rotation = {0.0, 0.0, 0.0});

} // namespace qelhost::scene
