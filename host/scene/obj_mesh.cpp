#include "scene/obj_mesh.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>

#include "core/files.h"
#include "scene/scene_error.h"

namespace qelhost::scene {

namespace {

struct Corner {
    long vertex = 0; // as written: 1-based, or negative from the end
    long normal = 0; // 0: none
};

// The bytes a line ends with at `at`: 2 for CRLF, 1 for a lone LF or CR, 0
// when there is no line end there.
std::size_t lineEndAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    if (text[at] == '\n') return 1;
    if (text[at] != '\r') return 0;
    return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

// A word of the file as messages quote it: control bytes written \xHH (a NUL
// or an escape sequence would cut or garble the message), cut after 40 bytes
// with its length said.
std::string shown(std::string_view word) {
    static const char hex[] = "0123456789ABCDEF";
    std::size_t most = 40;
    // Never cut in the middle of a UTF-8 character.
    if (word.size() > most)
        while (most > 0 && (static_cast<unsigned char>(word[most]) & 0xC0) == 0x80) --most;
    std::string out;
    for (std::size_t i = 0; i < word.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (word.size() > most) out += "... (" + std::to_string(word.size()) + " bytes)";
    return out;
}

class ObjReader {
public:
    explicit ObjReader(std::string file) : file_(std::move(file)) {}

    Mesh read(std::string_view text) {
        if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
        // A NUL byte is no part of any OBJ text: it would end a number or a
        // name early wherever it is read as a C string.
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
            fail(lineOf(text, nul), "a NUL byte in the text");
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find_first_of("\r\n", start);
            if (end == std::string_view::npos) end = text.size();
            ++line_;
            if (end - start > MaxObjLineBytes)
                fail(line_, "the line is longer than " + std::to_string(MaxObjLineBytes) + " bytes");
            readLine(text.substr(start, end - start));
            if (end == text.size()) break;
            start = end + lineEndAt(text, end);
        }
        if (triangles_.empty()) fail(0, "the mesh has no faces");
        Mesh mesh;
        mesh.vertices = std::move(vertices_);
        mesh.triangles = std::move(triangles_);
        if (anyNormals_) {
            for (Vec3 &n : normals_) n = normalized(n);
            mesh.normals = std::move(normals_);
            mesh.triangleNormals = std::move(triangleNormals_);
        }
        return mesh;
    }

private:
    [[noreturn]] void fail(std::size_t line, const std::string &what) const {
        throw SceneError(file_ + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what);
    }

    // The line that the byte at `at` stands on, each LF, CRLF or lone CR
    // before it ending one.
    static std::size_t lineOf(std::string_view text, std::size_t at) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at;) {
            const std::size_t end = lineEndAt(text, i);
            if (end == 0) {
                ++i;
                continue;
            }
            ++line;
            i += end;
        }
        return line;
    }

    static std::vector<std::string_view> words(std::string_view line) {
        std::vector<std::string_view> out;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            if (j > i) out.push_back(line.substr(i, j - i));
            i = j;
        }
        return out;
    }

    double number(std::string_view word) const {
        const std::string w(word);
        char *end = nullptr;
        const double value = std::strtod(w.c_str(), &end);
        if (end == w.c_str() || *end != '\0' || !std::isfinite(value))
            fail(line_, "expected a number, found '" + shown(w) + "'");
        // The ray tracer holds positions in single precision.
        if (std::fabs(value) > static_cast<double>(FLT_MAX))
            fail(line_, "coordinate " + shown(w) + " is beyond the range of single precision");
        return value;
    }

    Vec3 triple(const std::vector<std::string_view> &w, const char *key) const {
        if (w.size() < 4) fail(line_, std::string("expected 3 coordinates after '") + key + "'");
        return {number(w[1]), number(w[2]), number(w[3])};
    }

    // One index of a face corner, checked against what the file holds so far
    // and turned 0-based.
    std::uint32_t resolve(long index, std::size_t count, const char *what, const char *plural) const {
        const long resolved = index < 0 ? static_cast<long>(count) + index : index - 1;
        if (index == 0 || resolved < 0 || static_cast<std::size_t>(resolved) >= count)
            fail(line_, "the face refers to " + std::string(what) + " " + std::to_string(index) + ", but the file has " +
                            std::to_string(count) + " " + plural + " before this line");
        return static_cast<std::uint32_t>(resolved);
    }

    Corner corner(std::string_view word) const {
        // "v", "v/t", "v//n" or "v/t/n"
        Corner c;
        std::string_view parts[3];
        std::size_t count = 0, from = 0;
        while (count < 3) {
            const std::size_t slash = word.find('/', from);
            parts[count++] = word.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
            if (slash == std::string_view::npos) break;
            from = slash + 1;
        }
        // Each index counts from 1, or back from the end when negative.
        auto index = [&](std::string_view text, long &out, const char *what) {
            const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
            if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || out == 0 ||
                out > INT32_MAX || out < -INT32_MAX)
                fail(line_, "face corner '" + shown(word) + "' does not name " + what +
                                " (a whole number from 1, or negative from the end)");
        };
        index(parts[0], c.vertex, "a vertex");
        long texture = 0; // read to be checked, not kept
        if (count >= 2 && !parts[1].empty()) index(parts[1], texture, "a texture coordinate");
        if (count == 3 && !parts[2].empty()) index(parts[2], c.normal, "a normal");
        return c;
    }

    void readLine(std::string_view line) {
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::vector<std::string_view> w = words(line);
        if (w.empty()) return;
        const std::string_view key = w[0];
        if (key == "v") {
            if (vertices_.size() == MaxMeshVertices)
                fail(line_, "the mesh holds more than " + std::to_string(MaxMeshVertices) + " vertices");
            vertices_.push_back(triple(w, "v"));
        } else if (key == "vn") {
            if (normals_.size() == MaxMeshVertices)
                fail(line_, "the mesh holds more than " + std::to_string(MaxMeshVertices) + " normals");
            normals_.push_back(triple(w, "vn"));
        } else if (key == "f") {
            face(w);
        }
        // Every other keyword (texture coordinates, groups, smoothing,
        // materials, lines, free-form geometry) is passed over.
    }

    void face(const std::vector<std::string_view> &w) {
        if (w.size() < 4) fail(line_, "a face needs at least 3 corners, found " + std::to_string(w.size() - 1));
        // Checked before the face is read, so that no line builds past it.
        if (const std::size_t cut = w.size() - 3; triangles_.size() + cut > MaxMeshTriangles)
            fail(line_, "the mesh holds more than " + std::to_string(MaxMeshTriangles) + " triangles (this face of " +
                            std::to_string(w.size() - 1) + " corners makes " + std::to_string(cut) + " more after " +
                            std::to_string(triangles_.size()) + ")");
        // Every corner is read before any is looked up, so that a malformed
        // one is named before a missing one.
        std::vector<Corner> corners;
        for (std::size_t k = 1; k < w.size(); ++k) corners.push_back(corner(w[k]));
        std::vector<std::uint32_t> vertices, normals;
        bool withNormals = true;
        for (const Corner &c : corners) {
            vertices.push_back(resolve(c.vertex, vertices_.size(), "vertex", "vertices"));
            if (c.normal == 0) withNormals = false;
            else normals.push_back(resolve(c.normal, normals_.size(), "normal", "normals"));
        }
        for (std::size_t k = 1; k + 1 < vertices.size(); ++k) {
            triangles_.push_back({vertices[0], vertices[k], vertices[k + 1]});
            if (withNormals) {
                triangleNormals_.push_back({normals[0], normals[k], normals[k + 1]});
                anyNormals_ = true;
            } else {
                triangleNormals_.push_back({NoNormal, NoNormal, NoNormal});
            }
        }
    }

    std::string file_;
    std::size_t line_ = 0;
    std::vector<Vec3> vertices_;
    std::vector<Vec3> normals_;
    std::vector<std::array<std::uint32_t, 3>> triangles_;
    std::vector<std::array<std::uint32_t, 3>> triangleNormals_;
    bool anyNormals_ = false;
};

} // namespace

Mesh loadObjMesh(const std::filesystem::path &path) {
    std::string bytes;
    if (const std::string why = readWholeFile(path.string(), bytes, MaxObjFileBytes); !why.empty())
        throw SceneError(why);
    return parseObjMesh(bytes, path.string());
}

Mesh parseObjMesh(std::string_view text, const std::string &file) { return ObjReader(file).read(text); }

void placeMesh(Mesh &mesh, const Vec3 &offset, double factor, const Vec3 &rotation) {
    auto turn = [&rotation](Vec3 v) {
        for (int axis = 0; axis < 3; ++axis) {
            const double a = rotation[static_cast<std::size_t>(axis)] * std::numbers::pi / 180.0;
            if (a == 0.0) continue;
            const double c = std::cos(a), s = std::sin(a);
            const auto i = static_cast<std::size_t>((axis + 1) % 3), j = static_cast<std::size_t>((axis + 2) % 3);
            const double x = v[i], y = v[j];
            v[i] = c * x - s * y;
            v[j] = s * x + c * y;
        }
        return v;
    };
    for (Vec3 &v : mesh.vertices) v = add(offset, scale(turn(v), factor));
    for (Vec3 &n : mesh.normals) n = normalized(turn(n));
}

} // namespace qelhost::scene
