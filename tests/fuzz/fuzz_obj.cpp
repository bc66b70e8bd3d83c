// OBJ meshes: the input is the text of an OBJ file. Reading ends cleanly; a
// mesh that reads is whole (every index within its lists, one normal triple
// per triangle or none, unit or zero normals, coordinates that fit single
// precision, no more than the bounds); a refusal names the file and carries no
// control byte; and the same text with its LF line ends made CRLF, or lone CR,
// reads the same mesh bit for bit or is refused with the same message.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "scene/obj_mesh.h"
#include "scene/scene_error.h"

namespace {

using qelhost::scene::Mesh;

struct Outcome {
    std::optional<Mesh> mesh;
    std::string refusal;
};

Outcome read(std::string_view text) {
    Outcome out;
    try {
        out.mesh = qelhost::scene::parseObjMesh(text, "fuzz.obj");
    } catch (const qelhost::scene::SceneError &e) {
        out.refusal = e.what();
    }
    return out;
}

void checkWhole(const Mesh &m, std::string_view text) {
    using qelhost::scene::NoNormal;
    if (m.triangles.empty()) qelfuzz::fault("a mesh without triangles was accepted", text);
    if (m.triangles.size() > qelhost::scene::MaxMeshTriangles || m.vertices.size() > qelhost::scene::MaxMeshVertices ||
        m.normals.size() > qelhost::scene::MaxMeshVertices)
        qelfuzz::fault("a mesh beyond its bounds was accepted", text);
    for (const auto &v : m.vertices)
        for (const double c : v)
            if (!(std::fabs(c) <= static_cast<double>(FLT_MAX))) qelfuzz::fault("a vertex beyond single precision", text);
    for (const auto &n : m.normals) {
        const double len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (!(len2 == 0.0 || std::fabs(len2 - 1.0) < 1e-9)) qelfuzz::fault("a normal neither unit nor zero", text);
    }
    for (const auto &t : m.triangles)
        for (const std::uint32_t i : t)
            if (i >= m.vertices.size()) qelfuzz::fault("a triangle names a vertex beyond the list", text);
    if (m.normals.empty() != m.triangleNormals.empty())
        qelfuzz::fault("normals without their triangles' indices, or the other way", text);
    if (!m.triangleNormals.empty()) {
        if (m.triangleNormals.size() != m.triangles.size()) qelfuzz::fault("not one normal triple per triangle", text);
        for (const auto &t : m.triangleNormals) {
            const bool none = t[0] == NoNormal;
            for (const std::uint32_t i : t)
                if ((i == NoNormal) != none || (!none && i >= m.normals.size()))
                    qelfuzz::fault("a triangle's normal indices are mixed or beyond the list", text);
        }
    }
}

void checkRefusal(const std::string &what, std::string_view text) {
    if (what.rfind("fuzz.obj", 0) != 0) qelfuzz::fault("a refusal that does not name the file: " + what, text);
    for (const char c : what)
        if (static_cast<unsigned char>(c) < 0x20) qelfuzz::fault("a refusal carries a control byte: " + what, text);
}

bool same(const Mesh &a, const Mesh &b) {
    if (a.vertices != b.vertices || a.normals != b.normals || a.triangles.size() != b.triangles.size() ||
        a.triangleNormals.size() != b.triangleNormals.size())
        return false;
    for (std::size_t k = 0; k < a.triangles.size(); ++k)
        if (a.triangles[k] != b.triangles[k]) return false;
    for (std::size_t k = 0; k < a.triangleNormals.size(); ++k)
        if (a.triangleNormals[k] != b.triangleNormals[k]) return false;
    return true;
}

std::string withLineEnds(std::string_view text, const char *end) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += end;
        else out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = qelfuzz::bytesOf(data, size);
    const Outcome first = read(text);
    if (first.mesh) checkWhole(*first.mesh, text);
    else checkRefusal(first.refusal, text);
    // With a CR of its own anywhere, which line ends were meant is no longer
    // one answer; without, every way of ending the lines reads alike.
    if (text.find('\r') != std::string_view::npos) return 0;
    for (const char *end : {"\r\n", "\r"}) {
        const std::string other = withLineEnds(text, end);
        const Outcome again = read(other);
        if (first.mesh.has_value() != again.mesh.has_value() || first.refusal != again.refusal ||
            (first.mesh && !same(*first.mesh, *again.mesh)))
            qelfuzz::fault(std::string("the line ends ") + (end[1] ? "CRLF" : "CR") + " read otherwise than LF: '" +
                               first.refusal + "' against '" + again.refusal + "'",
                           text);
    }
    return 0;
}
