// Triangle meshes read from Wavefront OBJ files.
#pragma once

#include <filesystem>

#include "scene/geometry.h"

namespace qelhost::scene {

// Reads the vertices and faces of `path` (polygons are cut into triangle
// fans); throws SceneError naming the file, and the line where one is known,
// when the file is missing, a vertex line is malformed, a face refers to a
// vertex that does not exist or the file holds no face at all.
Mesh loadObjMesh(const std::filesystem::path &path);

// Moves a mesh: every vertex v becomes offset + factor * v.
void placeMesh(Mesh &mesh, const Vec3 &offset, double factor);

} // namespace qelhost::scene
