/*
 * Turns a scene's bytes, in text or binary form, into a SceneDesc, or throws SceneError naming the
 * place of the fault. readScene loads the file and parseScene drives the rest: readSceneBlocks
 * detects the form, parses it and checks the blocks against the static Field tables, so that both
 * forms end as one tree with the same tokens and value kinds. The build functions then turn that
 * tree into descriptions and check what a table cannot express. As counts and kinds are settled by
 * then, they index values directly. One SceneMeshes carries mesh totals across the scene, and
 * names used by objects are resolved last.
 */
#include "scene/scene_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/files.h"
#include "scene/obj_mesh.h"
#include "core/scene_model.h"
#include "storage/binary_codec.h"

namespace qelhost::scene {

namespace {

// ---------------------------------------------------------------------------
// The format: which blocks may stand where, with which values.

enum class Tail { None, Number, Integer, Switch };

// One row of a format table. A table is an array ended by a row whose token is null, which is what
// the lookup loops stop at, so a table without its closing {} would be read past its end. Text
// blocks are matched by token, binary ones by id.
struct Field {
    const char *token = nullptr;
    const char *id = nullptr;   // four characters, the block's id in binary
    // A block's strings stand before its numbers; these bounds count the leading strings, minTail
    // and maxTail the values after them.
    int minStrings = 0;
    int maxStrings = 0;
    // The kind shared by the values after the strings. Number is stored as a double, Integer and
    // Switch as 32-bit integers, and a Switch must be 0 or 1. In binary this also sets the width
    // read: 8 bytes or 4.
    Tail tail = Tail::None;
    int minTail = 0;
    int maxTail = 0;
    const Field *children = nullptr; // blocks it may hold (null: a leaf)
    bool opaque = false;             // holds a node's own blocks, passed on unread
    bool repeat = false;             // may stand more than once
    const char *expected = "";       // its values, for messages
};

// Blocks left out keep the defaults of CameraDesc; the ranges of the angle and the size are
// checked in buildCamera, not here.
constexpr Field CameraFields[] = {
    {"Position", "POSI", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (x y z)"},
    {"Target", "TRGT", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (x y z)"},
    {"Up", "UPVC", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (x y z)"},
    {"FieldOfView", "FOVY", 0, 0, Tail::Number, 1, 1, nullptr, false, false, "1 number (degrees)"},
    {"Size", "SIZE", 0, 0, Tail::Integer, 2, 2, nullptr, false, false, "2 whole numbers (width height)"},
    {},
};

constexpr Field RenderFields[] = {
    {"Radiosity", "RADI", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (r g b)"},
    {"Caustics", "CAUS", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (r g b)"},
    {},
};

// One table serves the three kinds of light, so a Cone on a point light passes this stage;
// buildLight, which knows the kind, refuses it.
constexpr Field LightFields[] = {
    {"Color", "LCOL", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (r g b)"},
    {"Intensity", "INTN", 0, 0, Tail::Number, 1, 1, nullptr, false, false, "1 number"},
    {"Direction", "DIRC", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (x y z)"},
    {"Position", "POSI", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (x y z)"},
    {"Cone", "CONE", 0, 0, Tail::Number, 2, 2, nullptr, false, false, "2 numbers (cone and edge angles in degrees)"},
    {"Falloff", "FALL", 1, 1, Tail::None, 0, 0, nullptr, false, false, "a string (\"inverse-square\" or \"none\")"},
    {"Active", "ACTV", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {"NoDiffuse", "NDIF", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {"NoSpecular", "NSPC", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {"Shadows", "SHAD", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {},
};

// The shapes are separate rows, so two Spheres in one object are refused as a repeat, while a
// Sphere and a Disc get through and are refused by buildObject. A Plane's seventh number is
// optional.
constexpr Field ObjectFields[] = {
    {"Sphere", "SPHR", 0, 0, Tail::Number, 4, 4, nullptr, false, false, "4 numbers (centre x y z, radius)"},
    {"Plane", "PLAN", 0, 0, Tail::Number, 6, 7, nullptr, false, false, "6 or 7 numbers (point x y z, normal x y z, half size)"},
    {"Disc", "DISC", 0, 0, Tail::Number, 7, 7, nullptr, false, false, "7 numbers (centre x y z, normal x y z, radius)"},
    {"Mesh", "MESH", 1, 1, Tail::None, 0, 0, nullptr, false, false, "a string (an OBJ file)"},
    {"Position", "POSI", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (x y z)"},
    {"Scale", "SCAL", 0, 0, Tail::Number, 1, 1, nullptr, false, false, "1 number"},
    {"Rotation", "ROTN", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (degrees about x, y and z)"},
    {"Surface", "SURF", 1, 1, Tail::None, 0, 0, nullptr, false, false, "a string (a surface name)"},
    {"Active", "ACTV", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {"SelfShadow", "SELF", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {"CastShadows", "CAST", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {"ReceiveShadows", "RECV", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {"Exclude", "EXCL", 1, 1, Tail::None, 0, 0, nullptr, false, true, "a string (a light name)"},
    {"RayOffset", "ROFF", 0, 0, Tail::Number, 1, 1, nullptr, false, false, "1 number"},
    {"SingleSided", "SSID", 0, 0, Tail::Switch, 1, 1, nullptr, false, false, "0 or 1"},
    {},
};

// Node is opaque: the blocks inside it are handed on without being looked up in a table.
// Constant's bounds of 1 to 3 numbers also admit 2, which buildSurface has to refuse itself.
constexpr Field SurfaceFields[] = {
    {"Node", "NODE", 2, 2, Tail::None, 0, 0, nullptr, true, true, "2 strings (node name, server name)"},
    {"Connect", "CONN", 4, 4, Tail::None, 0, 0, nullptr, false, true,
     "4 strings (source node, its output, target node, its input)"},
    {"Constant", "CNST", 2, 2, Tail::Number, 1, 3, nullptr, false, true,
     "2 strings and 1 or 3 numbers (target node, its input, value)"},
    {"Diffuse", "SDIF", 1, 2, Tail::None, 0, 0, nullptr, false, false, "1 or 2 strings (node, output)"},
    {"Specular", "SSPC", 1, 2, Tail::None, 0, 0, nullptr, false, false, "1 or 2 strings (node, output)"},
    {},
};

// The top level. Surface stands here as a definition that may repeat and in ObjectFields as a
// reference given once; the two share token and id and are told apart only by the table of the
// parent they stand in.
constexpr Field SceneFields[] = {
    {"Camera", "CAMR", 0, 0, Tail::None, 0, 0, CameraFields, false, false, "no values"},
    {"Ambient", "AMBI", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (r g b)"},
    {"Background", "BGND", 0, 0, Tail::Number, 3, 3, nullptr, false, false, "3 numbers (r g b)"},
    {"Render", "REND", 0, 0, Tail::None, 0, 0, RenderFields, false, false, "no values"},
    {"Light", "LITE", 2, 2, Tail::None, 0, 0, LightFields, false, true,
     "2 strings (name, \"distant\", \"point\" or \"spot\")"},
    {"Object", "OBJT", 1, 1, Tail::None, 0, 0, ObjectFields, false, true, "a string (name)"},
    {"Surface", "SURF", 1, 1, Tail::None, 0, 0, SurfaceFields, false, true, "a string (name)"},
    {"Label", "LABL", 1, 1, Tail::Number, 3, 4, nullptr, false, true, "a string and 3 or 4 numbers (text, x y z, size)"},
    {},
};

// Both overloads end in SceneError, so a caller of this code has one exception type to catch for a
// refused scene. Being noreturn, they may stand where a function would otherwise need a return
// value.
[[noreturn]] void refuse(const StorageFault &fault) { throw SceneError(fault.message()); }
[[noreturn]] void refuse(const Block &b, std::string what) { refuse(b.fault(std::move(what))); }

std::string fieldList(const Field *fields) {
    std::string out;
    for (const Field *f = fields; f->token; ++f) {
        if (!out.empty()) out += ", ";
        out += f->token;
    }
    return out;
}

const Field *fieldByToken(const Field *fields, std::string_view token) {
    for (const Field *f = fields; f->token; ++f)
        if (token == f->token) return f;
    return nullptr;
}

// Table ids are kept as four characters and packed for each comparison, so a row's id must be
// exactly what packId expects.
const Field *fieldById(const Field *fields, std::uint32_t id) {
    for (const Field *f = fields; f->token; ++f)
        if (packId(f->id) == id) return f;
    return nullptr;
}

// The top level passes an empty parent, as it has no block token to name.
std::string inWhat(const std::string &parent) { return parent.empty() ? "the scene" : parent; }

// Checks a block's values against its field and stores them in their kinds.
void typeValues(const Field &f, const Block &in, Block &out) {
    // Scene files hold no block identifiers as values: a bare word is a
    // text without its quotes or a misspelt number.
    for (const Value &v : in.values)
        if (v.kind == ValueKind::Id) refuse(in.fault("'" + v.text + "' is not a number", v));
    // Only the leading strings are counted. A string after a number falls into the tail and has to
    // pass the number conversion below. A Label "Hi" 1 2 3 gives 1 string and a tail of 3.
    std::size_t strings = 0;
    while (strings < in.values.size() && in.values[strings].kind == ValueKind::String) ++strings;
    const std::size_t tail = in.values.size() - strings;
    // Both counts must lie within the field's bounds. A Sphere with three numbers has 0 strings
    // and a tail of 3, below its minimum of 4, and is refused with the field's expected text.
    const bool countsFit = strings >= static_cast<std::size_t>(f.minStrings) &&
                           strings <= static_cast<std::size_t>(f.maxStrings) &&
                           tail >= static_cast<std::size_t>(f.minTail) && tail <= static_cast<std::size_t>(f.maxTail);
    if (!countsFit) {
        refuse(in, std::string(f.token) + " expects " + f.expected + ", found " + std::to_string(strings) +
                       " string" + (strings == 1 ? "" : "s") + " and " + std::to_string(tail) + " number" +
                       (tail == 1 ? "" : "s"));
    }
    for (std::size_t k = 0; k < in.values.size(); ++k) {
        const Value &v = in.values[k];
        Value typed;
        if (k < strings) {
            typed = Value::str(v.text);
        } else {
            std::string why;
            if (f.tail == Tail::Number) {
                double d = 0.0;
                // Infinities and NaNs stop here, and later checks lean on that: checkMagnitude
                // compares with >, which a NaN would pass.
                if (!convertValue(v, d, why) || !std::isfinite(d))
                    refuse(in.fault(std::string(f.token) + " value " + std::to_string(k + 1) + ": expected a finite number" +
                                        (why.empty() ? "" : " (" + why + ")"),
                                    v));
                typed = Value::f8(d);
            } else {
                std::int32_t i = 0;
                // A Switch shares the integer conversion and then admits only 0 and 1, so getBool
                // later meets no other number. The value's place in the message counts the strings
                // too: a Constant's first number is value 3.
                if (!convertValue(v, i, why) || (f.tail == Tail::Switch && i != 0 && i != 1))
                    refuse(in.fault(std::string(f.token) + " value " + std::to_string(k + 1) + ": expected " +
                                        (f.tail == Tail::Switch ? "0 or 1" : "a whole number") + ", found " +
                                        (v.kind == ValueKind::Number ? v.text : std::string(valueKindName(v.kind))),
                                    v));
                typed = Value::i4(i);
            }
        }
        // The new value takes over the place of the one it was made from, so it still knows where
        // it stood in the source.
        typed.pos = v.pos;
        out.values.push_back(std::move(typed));
    }
}

// Makes the checked block without values or children, which the caller fills in. The token comes
// from the field, so a binary block, found by its id, gets the same name as a text block and the
// build functions need compare tokens only.
Block typedBlock(const Field &f, const Block &in) {
    Block out(f.token, packId(f.id), f.children == nullptr && !f.opaque);
    out.pos = in.pos;
    out.source = in.source;
    return out;
}

// The set belongs to one level of one parent and holds the addresses of table rows. Two Position
// blocks in one object collide, while those of two objects meet different sets. A repeatable field
// is never entered.
void checkRepeats(const Field &f, const Block &in, std::set<const Field *> &seen, const std::string &parent) {
    if (!f.repeat && !seen.insert(&f).second) refuse(in, std::string(f.token) + " given twice in " + inWhat(parent));
}

// Text: the parsed blocks, with numbers given their kinds.
BlockList typeTextLevel(const BlockList &in, const Field *fields, const std::string &parent) {
    // Builds a new checked list and leaves the parsed one as it is. Blocks keep their order, and
    // the order of the repeatable ones carries over into the scene.
    BlockList out;
    std::set<const Field *> seen;
    for (const Block &b : in) {
        const Field *f = fieldByToken(fields, b.token);
        if (!f) {
            std::vector<std::string> tokens;
            for (const Field *g = fields; g->token; ++g) tokens.push_back(g->token);
            // A near match gives a suggestion; without one the message lists what the parent may
            // hold.
            const std::string nearest = didYouMean(b.token, tokens);
            refuse(b, "unknown block '" + b.token + "' in " + inWhat(parent) +
                          (nearest.empty() ? " (expected " + fieldList(fields) + ")" : nearest));
        }
        checkRepeats(*f, b, seen, parent);
        Block typed = typedBlock(*f, b);
        typeValues(*f, b, typed);
        if (f->opaque) {
            // Copied as parsed: their numbers have not been given kinds, and their tokens are
            // unchecked.
            typed.children = b.children;
        } else if (f->children) {
            // The nested level gets its own table and its own set of seen fields, and its messages
            // name this block as the parent.
            typed.children = typeTextLevel(b.children, f->children, f->token);
        } else if (!b.children.empty() || !b.leaf) {
            // Testing leaf as well as the children refuses a block that is not marked as a leaf
            // even when it holds nothing.
            refuse(b, std::string(f->token) + " holds no blocks");
        }
        out.push_back(std::move(typed));
    }
    return out;
}

// Binary: values decoded as the field says, then the nested blocks.
class PayloadReader {
public:
    // Keeps a reference to the block, which must outlive the reader.
    explicit PayloadReader(const Block &b) : block_(b) {}
    bool atEnd() const { return at_ >= block_.payload.size(); }
    std::size_t left() const { return block_.payload.size() - at_; }
    // The cursor's place in the source rather than in the payload, which is what messages report.
    std::size_t offset() const { return block_.payloadOffset + at_; }
    std::size_t at() const { return at_; }

    // Takes the block's own fault and moves its offset to the cursor, so the message points at the
    // value that failed and not at the block's start.
    StorageFault faultHere(std::string what) const {
        StorageFault f = block_.fault(std::move(what));
        f.pos.offset = offset();
        return f;
    }

    // Reads up to the NUL and steps over the padding. "Ring" takes 4 bytes and a NUL, 5 in all, so
    // one more is skipped and the cursor moves by 6; "Box" takes 4 and needs no padding.
    std::string readString(const char *token) {
        const std::size_t end = block_.payload.find('\0', at_);
        if (end == std::string::npos) refuse(faultHere(std::string(token) + ": unterminated string"));
        std::string s = block_.payload.substr(at_, end - at_);
        at_ = end + 1;
        if ((s.size() + 1) % 2 != 0) ++at_; // strings are padded to an even length
        // When an odd-sized string ends the payload without its padding byte, the cursor lands one
        // past the end. Unrefused, left() would wrap round to a huge size.
        if (at_ > block_.payload.size()) refuse(faultHere(std::string(token) + ": string padding runs past the block"));
        return s;
    }
    // Makes no bounds check: the caller must know that 8 bytes are left. typeBinaryBlock makes
    // sure by testing that the remaining bytes are a multiple of the value size before its loop.
    double readDouble() {
        const double d = binary::toDouble(binary::get64(block_.payload.data() + at_));
        at_ += 8;
        return d;
    }
    // The same precondition as readDouble, with 4 bytes.
    std::int32_t readI4() {
        const auto v = static_cast<std::int32_t>(binary::get32(block_.payload.data() + at_));
        at_ += 4;
        return v;
    }

private:
    const Block &block_;
    // Bytes of the payload read so far; it only moves forward and is at most the payload's size
    // between reads.
    std::size_t at_ = 0;
};

// Declared ahead because typeBinaryBlock and this function call each other, once for each level of
// nesting.
BlockList typeBinaryLevel(const BlockList &in, const Field *fields, const std::string &parent);

// Parses what follows a block's own values as nested blocks. The copy drops the `from` bytes
// already read and moves its offset by as many: with 12 bytes of values in a payload at offset
// 100, the children start at 112, so faults inside them still report places in the source.
BlockList binaryChildren(const Block &b, std::size_t from) {
    Block rest = b;
    rest.payload = b.payload.substr(from);
    rest.payloadOffset = b.payloadOffset + from;
    ParseResult parsed = parseBinaryChildren(rest);
    if (!parsed.ok()) refuse(*parsed.error);
    // The explicit move is needed: a member of a local object is not moved from by a plain return,
    // and the whole list would be copied.
    return std::move(parsed.blocks);
}

// Decodes one block in three steps: strings, then either numbers or a check for left-over bytes,
// then the nested blocks from wherever the reader stopped.
Block typeBinaryBlock(const Field &f, const Block &b) {
    Block raw; // the values as read, checked like text values afterwards
    raw.pos = b.pos;
    raw.source = b.source;
    raw.token = f.token;
    PayloadReader r(b);
    const bool hasBlocks = f.children || f.opaque;
    // Binary strings carry no mark that tells them from what follows, so an optional string can be
    // read only where nothing else may follow. In these tables that is the case for a surface's
    // Diffuse and Specular, with 1 or 2 strings; the others have a fixed number.
    const int strings = (f.minStrings == f.maxStrings || hasBlocks || f.tail != Tail::None) ? f.minStrings : f.maxStrings;
    // Required strings are read even at the end of the payload, which then fails as unterminated;
    // an optional one is tried only while bytes remain. A Diffuse holding just a node name stops
    // after one string.
    for (int k = 0; k < strings && !(k >= f.minStrings && r.atEnd()); ++k) {
        Value v = Value::str(r.readString(f.token));
        v.pos.offset = r.offset();
        raw.values.push_back(std::move(v));
    }
    if (!hasBlocks && f.tail != Tail::None) {
        const std::size_t size = f.tail == Tail::Number ? 8 : 4;
        // Also what ends the loop below exactly at the payload's end. A Position of 20 bytes
        // leaves 4 over after two doubles and is refused here, while one of 16 bytes passes and is
        // refused by typeValues for having 2 numbers instead of 3.
        if (r.left() % size != 0)
            refuse(r.faultHere(std::string(f.token) + " holds " + std::to_string(r.left()) +
                               " bytes of values, not a whole number of " + (size == 8 ? "doubles" : "32-bit integers")));
        while (!r.atEnd()) {
            Value v = size == 8 ? Value::f8(r.readDouble()) : Value::i4(r.readI4());
            raw.values.push_back(std::move(v));
        }
    } else if (!hasBlocks && !r.atEnd()) {
        refuse(r.faultHere(std::string(f.token) + " has " + std::to_string(r.left()) + " bytes after its values"));
    }
    Block typed = typedBlock(f, b);
    // The decoded values go through the same check as text values, so counts, finiteness and the 0
    // or 1 of a switch follow one set of rules in both forms.
    typeValues(f, raw, typed);
    if (f.opaque) {
        // Parsed into blocks but not matched to a table, as for text.
        typed.children = binaryChildren(b, r.at());
    } else if (f.children) {
        typed.children = typeBinaryLevel(binaryChildren(b, r.at()), f.children, f.token);
    }
    return typed;
}

// The binary twin of typeTextLevel: the same checks for unknown and repeated blocks, with the
// lookup made by id.
BlockList typeBinaryLevel(const BlockList &in, const Field *fields, const std::string &parent) {
    BlockList out;
    std::set<const Field *> seen;
    for (const Block &b : in) {
        const Field *f = fieldById(fields, b.id);
        if (!f) refuse(b, "unknown block id '" + idText(b.id) + "' in " + inWhat(parent) + " (expected " + fieldList(fields) + ")");
        checkRepeats(*f, b, seen, parent);
        out.push_back(typeBinaryBlock(*f, b));
    }
    return out;
}

// ---------------------------------------------------------------------------
// From the checked tree to the description.

Vec3 vec3(const Block &b, std::size_t at = 0) { return {b.getDouble(at), b.getDouble(at + 1), b.getDouble(at + 2)}; }

// Tests the vector after normalising it, so the check relies on normalized() giving zero for a
// vector without a direction. Later code can take the result as unit length.
Vec3 unitVector(const Block &b, std::size_t at, const char *what) {
    const Vec3 v = normalized(vec3(b, at));
    if (dot(v, v) == 0.0) refuse(b, std::string(b.token) + ": the " + what + " must not be a zero vector");
    return v;
}

// Scene positions, sizes and distances go to the ray tracer in single
// precision, whose rays must stay within about 1.8e18 of the origin; a scene
// keeps well inside that.
void checkMagnitude(const Block &b, std::size_t at, double v) {
    if (std::fabs(v) > MaxSceneCoordinate)
        refuse(b, std::string(b.token) + " value " + std::to_string(at + 1) + ": " + formatDouble(v) +
                      " is beyond " + formatDouble(MaxSceneCoordinate) +
                      ", the largest position, size or distance a scene can hold");
}

// A position: three numbers within MaxSceneCoordinate.
Vec3 point(const Block &b, std::size_t at = 0) {
    const Vec3 v = vec3(b, at);
    // Adding `at` keeps the message's count right when strings stand first: a Label's x is the
    // block's value 2.
    for (std::size_t k = 0; k < 3; ++k) checkMagnitude(b, at + k, v[k]);
    return v;
}

double positive(const Block &b, std::size_t at, const char *what) {
    const double v = b.getDouble(at);
    // Written as a negated comparison so that a NaN would be refused too. The size limit follows,
    // so a radius or scale is bounded on both sides.
    if (!(v > 0.0)) refuse(b, std::string(b.token) + ": the " + what + " must be greater than 0");
    checkMagnitude(b, at, v);
    return v;
}

// A light or object name, bounded so that matching it against light
// filters stays cheap.
std::string itemName(const Block &b) {
    const std::string &name = b.getString(0);
    if (name.size() > MaxItemNameLength)
        refuse(b, std::string(b.token) + " name " + quotePrefix(name) + " is longer than " +
                      std::to_string(MaxItemNameLength) + " bytes");
    return name;
}

int lineOf(const Block &b) { return b.pos.line; }

// Takes the blocks in whatever order they stand; the rules that join two of them wait until after
// the loop.
CameraDesc buildCamera(const Block &b) {
    CameraDesc c;
    for (const Block &f : b.children) {
        if (f.token == "Position") c.position = point(f);
        else if (f.token == "Target") c.target = point(f);
        else if (f.token == "Up") c.up = unitVector(f, 0, "up vector");
        else if (f.token == "FieldOfView") {
            c.fieldOfView = f.getDouble(0);
            // Both ends are excluded: 0 would see nothing, and at 180 degrees the tangent of the
            // half angle has no finite value.
            if (!(c.fieldOfView > 0.0 && c.fieldOfView < 180.0))
                refuse(f, "FieldOfView must lie between 0 and 180 degrees");
        } else if (f.token == "Size") {
            c.width = f.getI4(0);
            c.height = f.getI4(1);
            if (c.width <= 0 || c.height <= 0 || c.width > 16384 || c.height > 16384)
                refuse(f, "Size must be between 1 and 16384 pixels each way");
        }
    }
    // Checked after the loop because either point may come second or be left at its default. The
    // camera looks along the difference of the two, which must have a direction.
    if (dot(sub(c.target, c.position), sub(c.target, c.position)) == 0.0)
        refuse(b, "Camera: the target must differ from the position");
    return c;
}

// A colour that is given counts as set even when it is 0 0 0; sceneHasLight asks whether it was
// given, not how bright it is.
RenderDesc buildRender(const Block &b) {
    RenderDesc r;
    for (const Block &f : b.children) {
        if (f.token == "Radiosity") r.radiosity = vec3(f);
        else if (f.token == "Caustics") r.caustics = vec3(f);
    }
    return r;
}

// The kind is settled from the second string before any nested block is looked at, because whether
// Direction, Position, Cone and Falloff are allowed depends on it.
LightDesc buildLight(const Block &b) {
    LightDesc l;
    l.name = itemName(b);
    l.line = lineOf(b);
    const std::string &kind = b.getString(1);
    if (kind == "distant") l.kind = LightKind::Distant;
    else if (kind == "point") l.kind = LightKind::Point;
    else if (kind == "spot") l.kind = LightKind::Spot;
    else refuse(b, "light type must be \"distant\", \"point\" or \"spot\", found \"" + kind + "\"");
    for (const Block &f : b.children) {
        const std::string &t = f.token;
        if (t == "Color") l.color = vec3(f);
        else if (t == "Intensity") l.intensity = f.getDouble(0);
        else if (t == "Direction") {
            if (l.kind == LightKind::Point) refuse(f, "Direction applies only to distant and spot lights");
            l.direction = unitVector(f, 0, "direction");
        } else if (t == "Position") {
            if (l.kind == LightKind::Distant) refuse(f, "Position applies only to point and spot lights");
            l.position = point(f);
        } else if (t == "Cone") {
            if (l.kind != LightKind::Spot) refuse(f, "Cone applies only to spot lights");
            l.coneAngle = f.getDouble(0);
            l.edgeAngle = f.getDouble(1);
            // The cone angle is checked first, as it is the upper bound of the edge angle. Cone 30
            // 5 and Cone 30 30 pass; Cone 30 40 is refused.
            if (!(l.coneAngle > 0.0 && l.coneAngle <= 90.0)) refuse(f, "Cone: the cone angle must lie in (0, 90] degrees");
            if (!(l.edgeAngle >= 0.0 && l.edgeAngle <= l.coneAngle))
                refuse(f, "Cone: the edge angle must lie between 0 and the cone angle");
        } else if (t == "Falloff") {
            if (l.kind == LightKind::Distant) refuse(f, "Falloff applies only to point and spot lights");
            const std::string &v = f.getString(0);
            if (v == "inverse-square") l.falloff = Falloff::InverseSquare;
            else if (v == "none") l.falloff = Falloff::None;
            else refuse(f, "Falloff must be \"inverse-square\" or \"none\", found \"" + v + "\"");
        } else if (t == "Active") l.active = f.getBool(0);
        else if (t == "NoDiffuse") l.noDiffuse = f.getBool(0);
        else if (t == "NoSpecular") l.noSpecular = f.getBool(0);
        else if (t == "Shadows") l.shadows = f.getBool(0);
    }
    return l;
}

// The meshes a scene names, each read once however many objects name it,
// and what the objects that place them add up to.
class SceneMeshes {
public:
    explicit SceneMeshes(std::filesystem::path directory) : directory_(std::move(directory)) {}

    // The mesh that `file` (relative to the scene's folder) names, read on
    // its first use; one more object places it, refused at `at` when that
    // takes the scene beyond its bounds.
    const Mesh &use(const Block &at, const std::string &file) {
        // Joining with / keeps an absolute file name as it is, so only relative names start at the
        // scene's folder.
        const std::filesystem::path path = directory_ / file;
        // Two spellings of one file ("ring.obj", "./ring.obj") are one mesh.
        std::error_code ec;
        // The weak form resolves the part of the path that exists and accepts the rest, so a
        // missing file still gets a key and fails in loadObjMesh, with that function's message.
        std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
        // Without a canonical form the path as written serves as the key. Two spellings may then
        // be read twice, which costs memory but changes no result.
        if (ec) key = path;
        auto it = read_.find(key);
        if (it == read_.end()) {
            // Entered into the map only once it has loaded, so a failed read leaves no empty mesh
            // behind.
            Mesh mesh;
            try {
                mesh = loadObjMesh(path);
            } catch (const SceneError &e) {
                // The loader's error is raised again at the scene's Mesh block, so the message
                // leads to the line that names the file.
                refuse(at, e.what());
            }
            it = read_.emplace(std::move(key), std::move(mesh)).first;
        }
        const Mesh &mesh = it->second;
        // Counted on each use, also when the mesh was read before, because each object gets its
        // own placed vertices and normals. Two objects of a mesh with 500 triangles add 1000.
        count(at, file, triangles_, mesh.triangles.size(), MaxSceneTriangles, "triangles");
        count(at, file, vertices_, mesh.vertices.size(), MaxSceneVertices, "mesh vertices");
        count(at, file, normals_, mesh.normals.size(), MaxSceneVertices, "mesh normals");
        return mesh;
    }

private:
    static void count(const Block &at, const std::string &file, std::size_t &total, std::size_t more, std::size_t most,
                      const char *what) {
        // The total never exceeds the limit, so the subtraction cannot wrap, while total + more
        // might. With a limit of 100 and 70 counted, 30 more fit exactly and 31 are refused.
        if (more > most - total)
            refuse(at, "the scene holds more than " + std::to_string(most) + " " + what + " (mesh " + quotePrefix(file) +
                           " adds " + std::to_string(more) + " to the " + std::to_string(total) +
                           " of the objects before; each object that names a mesh counts all of its " + what + ")");
        total += more;
    }

    std::filesystem::path directory_;
    // A map keeps its elements in place as it grows, so a mesh returned by use() stays valid while
    // others are read.
    std::map<std::filesystem::path, Mesh> read_;
    std::size_t triangles_ = 0, vertices_ = 0, normals_ = 0;
};

// Gathers the blocks first and builds the shape after the loop, as a Position or Scale may stand
// before the Mesh it applies to.
ObjectDesc buildObject(const Block &b, SceneMeshes &meshes) {
    ObjectDesc o;
    o.name = itemName(b);
    o.line = lineOf(b);
    // These point into the block's children, which outlive the function's use of them; null means
    // the block was not given.
    const Block *shapeBlock = nullptr;
    const Block *position = nullptr;
    const Block *scaleBlock = nullptr;
    const Block *rotation = nullptr;
    for (const Block &f : b.children) {
        const std::string &t = f.token;
        if (t == "Sphere" || t == "Plane" || t == "Disc" || t == "Mesh") {
            // Reached only by two different shapes, as a repeated one was refused when the tree
            // was checked.
            if (shapeBlock) refuse(f, "Object \"" + o.name + "\" has a second shape (" + t + " after " + shapeBlock->token + ")");
            shapeBlock = &f;
        } else if (t == "Position") position = &f;
        else if (t == "Scale") scaleBlock = &f;
        else if (t == "Rotation") rotation = &f;
        else if (t == "Surface") o.surface = f.getString(0);
        else if (t == "Active") o.active = f.getBool(0);
        else if (t == "SelfShadow") o.selfShadow = f.getBool(0);
        else if (t == "CastShadows") o.castsShadows = f.getBool(0);
        else if (t == "ReceiveShadows") o.receivesShadows = f.getBool(0);
        else if (t == "Exclude") o.excludedLights.push_back(f.getString(0));
        else if (t == "RayOffset") {
            // May be negative or zero; only its magnitude is bounded.
            o.rayOffset = f.getDouble(0);
            checkMagnitude(f, 0, o.rayOffset);
        }
        else if (t == "SingleSided") o.singleSided = f.getBool(0);
    }
    if (!shapeBlock) refuse(b, "Object \"" + o.name + "\" has no shape (expected Sphere, Plane, Disc or Mesh)");
    const Block &s = *shapeBlock;
    // The fault is placed at the first of the three that was given, in the order position, scale,
    // rotation, whatever their order in the file.
    if (s.token != "Mesh" && (position || scaleBlock || rotation))
        refuse(position ? *position : scaleBlock ? *scaleBlock : *rotation,
               "Position, Scale and Rotation apply only to Mesh objects");
    if (s.token == "Sphere") {
        o.shape = Sphere{point(s), positive(s, 3, "radius")};
    } else if (s.token == "Plane") {
        // Values 0 to 2 are the point, 3 to 5 the normal and 6 the optional half size; a Plane of
        // six numbers gets a half size of 1000.
        o.shape = Plane{point(s), unitVector(s, 3, "normal"), s.values.size() > 6 ? positive(s, 6, "half size") : 1000.0};
    } else if (s.token == "Disc") {
        o.shape = Disc{point(s), unitVector(s, 3, "normal"), positive(s, 6, "radius")};
    } else {
        o.meshFile = s.getString(0);
        // The triangles stay shared with every other object of the mesh;
        // the vertices and normals are this object's own, placed.
        Mesh mesh = meshes.use(s, o.meshFile);
        // Placement changes this object's copy and leaves the mesh held by SceneMeshes as it was
        // read, so the next object that names the file starts from unplaced vertices. Blocks not
        // given mean the origin, scale 1 and no rotation.
        placeMesh(mesh, position ? point(*position) : Vec3{0.0, 0.0, 0.0},
                  scaleBlock ? positive(*scaleBlock, 0, "scale") : 1.0,
                  rotation ? vec3(*rotation) : Vec3{0.0, 0.0, 0.0});
        // The bounds on position and scale do not bound their result: a vertex at 1e10 scaled by
        // 1e10 lands at 1e20. So the placed vertices are checked, and the negated comparison also
        // catches a NaN from an overflow while placing.
        for (const Vec3 &v : mesh.vertices)
            for (const double c : v)
                if (!(std::fabs(c) <= MaxSceneCoordinate))
                    refuse(s, "Mesh \"" + o.meshFile + "\": a placed vertex lies beyond " +
                                  formatDouble(MaxSceneCoordinate) + ", the largest position a scene can hold");
        o.shape = std::move(mesh);
    }
    return o;
}

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s) {
    // Start of the character being read. Each round either refuses the text or moves it past one
    // whole character.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte's high bits give the number of bytes that follow, and its low bits are
            // the top of the code point: 5 bits before one more byte, 4 before two, 3 before
            // three.
            extra = 1;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07u;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, which starts no
            // character.
            return false;
        }
        // The last byte needed is at i + extra and must lie inside the text. A lone 0xC3 at the
        // end has i + 1 equal to the size and is refused before the loop would read beyond it.
        if (i + extra >= s.size()) return false; // ends inside the character
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds 6 bits. For the bytes C3 A9 the lead gives 3, and 3
            // shifted by 6 with 0x29 added is 0xE9.
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // The smallest code point that needs each number of extra bytes. C0 80 decodes to 0, below
        // the 0x80 that two bytes require, so it is refused as overlong. Entry 0 only fills the
        // index, since single bytes have already continued the loop.
        constexpr std::uint32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < Smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

LabelDesc buildLabel(const Block &b) {
    LabelDesc l;
    l.text = b.getString(0);
    l.line = lineOf(b);
    if (!validUtf8(l.text)) refuse(b, "Label: the text is not valid UTF-8");
    // Value 0 is the text, so the position starts at value 1.
    l.position = point(b, 1);
    // The text and three coordinates make 4 values; a fifth is the size. Without it the default
    // size stays.
    if (b.values.size() > 4) {
        l.size = positive(b, 4, "size");
        if (l.size > MaxLabelSize)
            refuse(b, "Label: the size must be at most " + formatDouble(MaxLabelSize) + " pixels");
    }
    return l;
}

SurfaceOutput surfaceOutput(const Block &f) {
    SurfaceOutput out;
    out.node = f.getString(0);
    // With one string the output keeps the default of SurfaceOutput. Whether the node has an
    // output of that name is not checked here.
    if (f.values.size() > 1) out.output = f.getString(1);
    out.line = lineOf(f);
    return out;
}

// True when `to` is reachable from `from` along the edges; fills the path.
bool reaches(const std::multimap<std::string, std::string> &edges, const std::string &from, const std::string &to,
             std::vector<std::string> &path, std::set<std::string> &visited) {
    // A depth-first walk. On success the path holds the chain from the start to `to`, both
    // included; on failure each call takes off the name it added, leaving the path as it was.
    path.push_back(from);
    if (from == to) return true;
    // A node already walked is not entered again, so branches that meet again do not multiply the
    // work.
    if (visited.insert(from).second) {
        auto [lo, hi] = edges.equal_range(from);
        for (auto it = lo; it != hi; ++it)
            if (reaches(edges, it->second, to, path, visited)) return true;
    }
    path.pop_back();
    return false;
}

// Runs over the blocks twice: nodes first, then connections and outputs, so that a Connect may
// name a node that stands further down.
SurfaceDesc buildSurface(const Block &b, StorageForm form) {
    SurfaceDesc s;
    s.name = b.getString(0);
    s.line = lineOf(b);
    for (const Block &f : b.children) {
        if (f.token != "Node") continue;
        NodeDesc n;
        n.name = f.getString(0);
        n.server = f.getString(1);
        n.blocks = f.children;
        // Kept beside the blocks because they are passed on unread, and how their contents are to
        // be read depends on the form they came from.
        n.form = form;
        n.line = lineOf(f);
        if (n.name.empty()) refuse(f, "a node needs a name");
        // Names must be unique, as connections and outputs refer to nodes by name alone and
        // findNode answers the first match.
        if (s.findNode(n.name)) refuse(f, "Surface \"" + s.name + "\" has two nodes named \"" + n.name + "\"");
        s.nodes.push_back(std::move(n));
    }
    // The list of names is put together only when the lookup fails, for the suggestion in the
    // message.
    auto needNode = [&](const Block &f, const std::string &name) {
        if (s.findNode(name)) return;
        std::vector<std::string> names;
        for (const NodeDesc &n : s.nodes) names.push_back(n.name);
        refuse(f, "Surface \"" + s.name + "\" has no node named \"" + name + "\"" + didYouMean(name, names));
    };
    std::multimap<std::string, std::string> edges; // source node -> target node
    for (const Block &f : b.children) {
        if (f.token == "Connect" || f.token == "Constant") {
            ConnectionDesc c;
            c.line = lineOf(f);
            if (f.token == "Connect") {
                c.fromNode = f.getString(0);
                c.fromOutput = f.getString(1);
                c.toNode = f.getString(2);
                c.toInput = f.getString(3);
                needNode(f, c.fromNode);
            } else {
                c.constant = true;
                c.toNode = f.getString(0);
                c.toInput = f.getString(1);
                // The two strings come off the count: a Constant of 5 values has 3 numbers, one of
                // 3 values has 1.
                c.count = static_cast<int>(f.values.size()) - 2;
                if (c.count == 2) refuse(f, "Constant expects 1 or 3 numbers, found 2");
                for (int k = 0; k < c.count; ++k) c.value[static_cast<std::size_t>(k)] = f.getDouble(static_cast<std::size_t>(2 + k));
                // A single number fills all three components, while count stays 1 and still tells
                // which form was written.
                if (c.count == 1) c.value = {c.value[0], c.value[0], c.value[0]};
            }
            needNode(f, c.toNode);
            // An input takes one source, and a Constant counts as one: connecting a node to an
            // input that already has a constant is refused, and so is the reverse.
            for (const ConnectionDesc &earlier : s.connections)
                if (earlier.toNode == c.toNode && earlier.toInput == c.toInput)
                    refuse(f, "input \"" + c.toInput + "\" of node \"" + c.toNode + "\" is connected twice");
            if (!c.constant) {
                std::vector<std::string> path;
                std::set<std::string> visited;
                // Asked before the new edge is added, so the stored edges never hold a cycle. The
                // edge closes one exactly when its source can already be reached from its target.
                // With A to B and B to C stored, connecting C to A finds the path A, B, C and
                // reports A -> B -> C -> A; a node connected to itself is found the same way.
                if (reaches(edges, c.toNode, c.fromNode, path, visited)) {
                    std::string cycle;
                    for (const std::string &p : path) cycle += p + " -> ";
                    refuse(f, "this connection makes a cycle: " + cycle + c.toNode);
                }
                edges.emplace(c.fromNode, c.toNode);
            }
            s.connections.push_back(std::move(c));
        } else if (f.token == "Diffuse" || f.token == "Specular") {
            SurfaceOutput out = surfaceOutput(f);
            needNode(f, out.node);
            (f.token == "Diffuse" ? s.diffuse : s.specular) = std::move(out);
        }
    }
    // One of the two is enough; the other stays unset.
    if (!s.diffuse && !s.specular)
        refuse(b, "Surface \"" + s.name + "\" names no output (expected Diffuse or Specular)");
    return s;
}

// A NUL byte has no place in a scene's text, comments included: refused
// before anything is read, at its line and column.
void refuseNulBytes(std::string_view text, const std::string &source) {
    // Places are counted as the text form counts them, after a byte-order mark.
    if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
    // Only the first one is looked for, as a single one refuses the whole text.
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return;
    const std::string_view before = text.substr(0, nul);
    const std::size_t lineStart = before.rfind('\n');
    StorageFault fault;
    fault.source = source;
    fault.form = StorageForm::Text;
    fault.pos.offset = nul;
    fault.pos.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    fault.pos.column = 1 + static_cast<int>(lineStart == std::string_view::npos ? nul : nul - lineStart - 1);
    fault.what = "a NUL byte in the text";
    refuse(fault);
}

} // namespace

// The pointer leads into the nodes vector and holds only until that vector changes. Null means no
// node has the name.
const NodeDesc *SurfaceDesc::findNode(std::string_view n) const {
    for (const NodeDesc &node : nodes)
        if (node.name == n) return &node;
    return nullptr;
}

// A linear search for the first match. parseScene calls it before adding a light, which keeps
// names unique, and again to check the names objects exclude.
const LightDesc *SceneDesc::findLight(std::string_view n) const {
    for (const LightDesc &l : lights)
        if (l.name == n) return &l;
    return nullptr;
}

const SurfaceDesc *SceneDesc::findSurface(std::string_view n) const {
    for (const SurfaceDesc &s : surfaces)
        if (s.name == n) return &s;
    return nullptr;
}

BlockList readSceneBlocks(std::string_view bytes, const std::string &source) {
    // An image given in the scene's place is named as what it is, not by
    // the block its header would make.
    if (const std::string image = imageKindOf(bytes); !image.empty())
        throw SceneError(source + ": this is " + (image == "EXR" ? "an " : "a ") + image +
                         " image, not a scene (a scene is a text or binary block file, such as "
                         "examples/gallery.scene)");
    const StorageForm form = detectForm(bytes);
    // Text only: in binary a NUL ends each string and may occur in any number.
    if (form == StorageForm::Text) refuseNulBytes(bytes, source);
    ParseResult parsed = parse(bytes, form, source);
    if (!parsed.ok()) refuse(*parsed.error);
    try {
        // An empty parent marks the top level for messages.
        return form == StorageForm::Text ? typeTextLevel(parsed.blocks, SceneFields, "")
                                         : typeBinaryLevel(parsed.blocks, SceneFields, "");
    } catch (const StorageError &e) {
        // A StorageError raised while typing leaves as a SceneError with its place kept. As
        // refuse() does not return, no path falls off the end without a value.
        refuse(e.fault());
    }
}

SceneDesc parseScene(std::string_view bytes, const std::string &source, const std::filesystem::path &directory) {
    SceneDesc scene;
    scene.source = source;
    scene.directory = directory;
    scene.form = detectForm(bytes);
    const BlockList blocks = readSceneBlocks(bytes, source);
    // Counted before any object is built, so that no mesh is read for a
    // scene that holds too many.
    std::size_t objectCount = 0;
    // Objects stand only at the top level, so counting these blocks counts them all. The fault is
    // placed at the first object beyond the limit.
    for (const Block &b : blocks)
        if (b.token == "Object" && ++objectCount > MaxSceneObjects)
            refuse(b, "the scene holds more than " + std::to_string(MaxSceneObjects) + " objects");
    // One for the whole scene: it shares meshes between objects and adds up their sizes. A fresh
    // one for each object would do neither.
    SceneMeshes meshes(directory);
    try {
        // Maps each object's name to its block. It shows up duplicates now and gives the second
        // pass the lines for its messages. The pointers stay valid because the block list is const
        // and outlives the map.
        std::map<std::string, const Block *> objectLines;
        for (const Block &b : blocks) {
            const std::string &t = b.token;
            if (t == "Camera") scene.camera = buildCamera(b);
            else if (t == "Ambient") scene.ambient = vec3(b);
            else if (t == "Background") scene.background = vec3(b);
            else if (t == "Label") scene.labels.push_back(buildLabel(b));
            else if (t == "Render") scene.render = buildRender(b);
            else if (t == "Light") {
                LightDesc l = buildLight(b);
                // Looked up before the light is added, or it would find itself.
                if (scene.findLight(l.name)) refuse(b, "a second light named \"" + l.name + "\"");
                scene.lights.push_back(std::move(l));
            } else if (t == "Object") {
                ObjectDesc o = buildObject(b, meshes);
                if (!objectLines.emplace(o.name, &b).second) refuse(b, "a second object named \"" + o.name + "\"");
                scene.objects.push_back(std::move(o));
            } else if (t == "Surface") {
                SurfaceDesc s = buildSurface(b, scene.form);
                if (scene.findSurface(s.name)) refuse(b, "a second surface named \"" + s.name + "\"");
                scene.surfaces.push_back(std::move(s));
            }
        }
        // Names an object refers to may be defined anywhere in the file.
        std::vector<std::string> surfaceNames, lightNames;
        // Gathered only for the suggestions in messages; the tests themselves use findSurface and
        // findLight.
        for (const SurfaceDesc &s : scene.surfaces) surfaceNames.push_back(s.name);
        for (const LightDesc &l : scene.lights) lightNames.push_back(l.name);
        // A second pass, once the surfaces and lights are complete. It walks the object's blocks
        // again, instead of its description, so that a wrong name is reported at its own Surface
        // or Exclude line. An object without a Surface block passes unchecked.
        for (const ObjectDesc &o : scene.objects) {
            const Block &b = *objectLines.at(o.name);
            for (const Block &f : b.children) {
                if (f.token == "Surface" && !scene.findSurface(o.surface))
                    refuse(f, "Object \"" + o.name + "\" uses surface \"" + o.surface +
                                  "\", which the scene does not define" + didYouMean(o.surface, surfaceNames));
                if (f.token == "Exclude" && !scene.findLight(f.getString(0)))
                    refuse(f, "Object \"" + o.name + "\" excludes light \"" + f.getString(0) +
                                  "\", which the scene does not define" + didYouMean(f.getString(0), lightNames));
            }
        }
    } catch (const StorageError &e) {
        refuse(e.fault());
    }
    return scene;
}

// A light counts when it is active and neither its intensity nor its colour is zero. One ambient
// component above zero is enough, and radiosity or caustics count as soon as they are given. Where
// the lights point is not looked at.
bool sceneHasLight(const SceneDesc &scene) {
    for (const LightDesc &l : scene.lights)
        if (l.active && l.intensity != 0.0 && l.color != Vec3{0, 0, 0}) return true;
    return scene.ambient != Vec3{0, 0, 0} || scene.render.radiosity || scene.render.caustics;
}

std::string unlitSceneWarning(const std::string &file) {
    return file + ": the scene has no active light and no ambient colour, so it renders black";
}

// Rewrites a path that is relative to the folder `from` so that it names the same file from the
// folder `to`. "meshes/ring.obj" from /work/scenes becomes "../scenes/meshes/ring.obj" for
// /work/out. The work is done on the text of the paths: links are not resolved, and the file need
// not exist.
std::string rebasedPath(const std::string &path, const std::filesystem::path &from, const std::filesystem::path &to) {
    namespace fs = std::filesystem;
    const fs::path written(path);
    // A path with a root does not depend on the folder it is read from, so it stays as written.
    if (written.has_root_path()) return path;
    // Makes a folder absolute and takes off a trailing separator, which leaves an empty file name.
    // That empty element would otherwise count as one more folder in the depth below. An empty
    // path means the current folder.
    auto folder = [](const fs::path &p) {
        fs::path f = fs::absolute(p.empty() ? fs::path(".") : p).lexically_normal();
        return f.has_filename() ? f : f.parent_path();
    };
    const fs::path target = (folder(from) / written).lexically_normal();
    const fs::path base = folder(to);
    const fs::path relative = target.lexically_relative(base);
    // A way that climbs all the way to the root shares no folder with the
    // output: the absolute path says more.
    const auto climbs = static_cast<std::size_t>(std::count(relative.begin(), relative.end(), fs::path("..")));
    // Without the root, the number of elements is the number of folders above which only the root
    // remains.
    const fs::path below = base.relative_path();
    const auto depth = static_cast<std::size_t>(std::distance(below.begin(), below.end()));
    // From /work/scenes to /out the way is "../work/scenes/meshes/ring.obj": 1 climb at depth 1,
    // so the absolute path is given. For /work/out it is 1 climb at depth 2, and the relative one
    // stays. When the output folder is the root itself there is nothing to climb, hence the test
    // for more than 0. An empty result means no relative way exists, as between two drives.
    if (relative.empty() || (climbs > 0 && climbs >= depth)) return target.generic_string();
    return relative.generic_string();
}

SceneDesc readScene(const std::filesystem::path &path) {
    std::string bytes;
    // An empty answer means the file was read; otherwise it is the reason, passed on as it stands.
    if (const std::string why = readWholeFile(path.string(), bytes); !why.empty()) throw SceneError(why);
    // Mesh names are taken relative to the scene file's own folder, not the current one.
    return parseScene(bytes, path.string(), path.parent_path());
}

} // namespace qelhost::scene
