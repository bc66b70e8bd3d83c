// Triangle meshes read from Wavefront OBJ files: vertex positions (v),
// vertex normals (vn) and faces (f); everything else an OBJ file may hold is
// passed over (docs/scene-format.md lists what).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "scene/geometry.h"

namespace qelhost::scene {

// Reads the vertices, normals and faces of `path` (polygons are cut into
// triangle fans); throws SceneError "FILE:LINE: what" when the file is
// missing, a line is malformed, a face refers to a vertex or normal that does
// not exist, the file holds no face at all or more than the bounds below, or
// the text holds a NUL byte. Only a regular file of at most MaxObjFileBytes,
// with lines of at most MaxObjLineBytes, is read. Lines end with LF, CRLF or
// a lone CR.
Mesh loadObjMesh(const std::filesystem::path &path);
// The same over a text already read; `file` names it in messages.
Mesh parseObjMesh(std::string_view text, const std::string &file);

inline constexpr std::uintmax_t MaxObjFileBytes = std::uintmax_t(1) << 30;
inline constexpr std::size_t MaxObjLineBytes = std::size_t(1) << 20;
// The most triangles one mesh may hold (a polygon of n corners makes n - 2,
// zero-area ones included), and the most vertices and the most normals.
// Every triangle costs the ray tracer about a hundred bytes.
inline constexpr std::size_t MaxMeshTriangles = 2'000'000;
inline constexpr std::size_t MaxMeshVertices = 2'000'000;

// Moves a mesh: every vertex v becomes offset + factor * R v, where R turns
// by rotation[0] degrees about x, then rotation[1] about y, then rotation[2]
// about z; normals turn with it.
void placeMesh(Mesh &mesh, const Vec3 &offset, double factor, const Vec3 &rotation = {0.0, 0.0, 0.0});

} // namespace qelhost::scene
