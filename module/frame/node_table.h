// The module's nodes, one row each, in the order of the server table.
// Whatever needs to know which nodes there are reads them here: the registry
// builds the server table from the rows, each family takes its model flags
// and server names from them, qelhost's validator expects exactly their
// servers, and the tests walk them. A new node starts as a new row
// (docs/contributing.md says what else it needs).
//
// The rules every table keeps are constexpr functions over any table, so
// that a table with a node more can be checked the same way; the module's
// own table is checked by the static assertion at the end. Only the
// standard library and sdk/ are used: the reference host includes this too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lwsdk.h"

namespace qel {

// Which family's instance record, panel and evaluation frame a node has.
enum class NodeFamily : std::uint8_t { Specular, Diffuse, Shadow };

inline constexpr const char *SpecularGroup = "Qelkit/Shader/Specular";
inline constexpr const char *DiffuseGroup = "Qelkit/Shader/Diffuse";
// The kind of node editor that offers every node: surface networks.
inline constexpr const char *SurfaceEditor = "Surface";

struct NodeRow {
    const char *server;      // the name of both its servers, written into every saved scene
    const char *userName;    // shown in the editor's menus and on the node
    const char *group;       // the editor's menu group, its levels separated by '/'
    NodeFamily family;       // whose instance, panel and light loop it has
    std::uint32_t modelFlag; // the model within its family, put into the private word; 0 for Shadow
};

// Saved scenes name nodes by server, and the host lists them in this order:
// rows are added at the end and never renamed.
inline constexpr std::array NodeRows = {
    NodeRow{"Qel_BLIN", "Blinn LW", SpecularGroup, NodeFamily::Specular, 0x20},
    NodeRow{"Qel_PHNG", "Phong STD", SpecularGroup, NodeFamily::Specular, 0x10},
    NodeRow{"Qel_CKTR", "CookTorrance", SpecularGroup, NodeFamily::Specular, 0x40},
    NodeRow{"Qel_BLIE", "Blinn LW Ex", SpecularGroup, NodeFamily::Specular, 0x80},
    NodeRow{"Qel_HAIR", "HairHilight", SpecularGroup, NodeFamily::Specular, 0x100},
    NodeRow{"Qel_LAMB", "Lambert", DiffuseGroup, NodeFamily::Diffuse, 0x10},
    NodeRow{"Qel_OREN", "OrenNayar", DiffuseGroup, NodeFamily::Diffuse, 0x20},
    NodeRow{"Qel_BLID", "Blinn D", DiffuseGroup, NodeFamily::Diffuse, 0x40},
    NodeRow{"Qel_SHDW", "Shadow", DiffuseGroup, NodeFamily::Shadow, 0},
};

inline constexpr std::size_t NodeCount = NodeRows.size();
// A node server and a panel server of the same name for every node.
inline constexpr std::size_t ServerCount = 2 * NodeCount;

// Model flags keep clear of LayoutFlag (bit 0) below and of the bits the
// diffuse family sets at render init (0x8000 and up) above.
inline constexpr std::uint32_t LowestModelFlag = 0x10;
inline constexpr std::uint32_t HighestModelFlag = 0x4000;

// ---- the place of a server in the table -----------------------------------

// Row `row` of the server table of `nodeCount` nodes: first every node
// server, then every panel server, each in the order of the nodes.
struct ServerSlot {
    bool panel;       // a NodeInterface row, else a NodeHandler row
    std::size_t node; // the node's row
};

constexpr ServerSlot serverSlot(std::size_t row, std::size_t nodeCount) {
    return {row >= nodeCount, row >= nodeCount ? row - nodeCount : row};
}

constexpr const char *serverClass(const ServerSlot &slot) { return slot.panel ? LWNODE_ICLASS : LWNODE_HCLASS; }

// ---- looking rows up --------------------------------------------------------

// The row of a server name, or null.
template <std::size_t N>
constexpr const NodeRow *findNodeRow(const std::array<NodeRow, N> &rows, std::string_view server) {
    for (const NodeRow &r : rows)
        if (server == r.server) return &r;
    return nullptr;
}

// The position of the row of that server, or N when there is none. Used
// where the answer must be known at compile time: comparing a row's address
// with null is not a constant expression when the sanitizers check pointers.
template <std::size_t N>
constexpr std::size_t nodeRowIndex(const std::array<NodeRow, N> &rows, std::string_view server) {
    for (std::size_t i = 0; i < N; ++i)
        if (server == rows[i].server) return i;
    return N;
}

// The first row of the family whose model flag is set in `flagWord`, or null.
template <std::size_t N>
constexpr const NodeRow *findModelRow(const std::array<NodeRow, N> &rows, NodeFamily family, std::uint32_t flagWord) {
    for (const NodeRow &r : rows)
        if (r.family == family && (r.modelFlag & flagWord) != 0) return &r;
    return nullptr;
}

// The family's first row, or null when it has none.
template <std::size_t N>
constexpr const NodeRow *firstOfFamily(const std::array<NodeRow, N> &rows, NodeFamily family) {
    for (const NodeRow &r : rows)
        if (r.family == family) return &r;
    return nullptr;
}

// Every model flag of the family.
template <std::size_t N>
constexpr std::uint32_t familyModelMask(const std::array<NodeRow, N> &rows, NodeFamily family) {
    std::uint32_t mask = 0;
    for (const NodeRow &r : rows)
        if (r.family == family) mask |= r.modelFlag;
    return mask;
}

// Reached only for a server name the module's table lacks; not constexpr,
// so that such a name stops the build where it is used.
inline std::uint32_t noNodeRowNamed(std::string_view) { return 0; }

// The model flag of a row of the module's table, by server name.
constexpr std::uint32_t modelFlagOf(std::string_view server) {
    const std::size_t i = nodeRowIndex(NodeRows, server);
    return i < NodeRows.size() ? NodeRows[i].modelFlag : noNodeRowNamed(server);
}

// ---- the rules of a table -----------------------------------------------------

constexpr bool isServerName(const char *name) {
    if (name == nullptr) return false;
    const std::string_view s = name;
    if (s.size() != 8 || s.substr(0, 4) != "Qel_") return false;
    for (char c : s.substr(4))
        if (c < 'A' || c > 'Z') return false;
    return true;
}

constexpr bool isText(const char *s) { return s != nullptr && *s != '\0'; }

constexpr bool isModelFlag(std::uint32_t flag) {
    return flag >= LowestModelFlag && flag <= HighestModelFlag && (flag & (flag - 1)) == 0;
}

// What is wrong with a table, or null when it keeps every rule: server names
// are "Qel_" and four capitals and used once; user names are given and used
// once; every row has a menu group; a shading model has one flag bit of its
// own within its family, clear of the other bits of the private word; the
// Shadow family has no models, so one row with flag 0.
template <std::size_t N>
constexpr const char *nodeTableFault(const std::array<NodeRow, N> &rows) {
    if (N == 0) return "the table has no nodes";
    std::size_t shadows = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const NodeRow &r = rows[i];
        if (!isServerName(r.server)) return "a server name is not \"Qel_\" and four capitals";
        if (!isText(r.userName)) return "a row has no user name";
        if (!isText(r.group)) return "a row has no menu group";
        if (r.family == NodeFamily::Shadow) {
            ++shadows;
            if (r.modelFlag != 0) return "the Shadow row has a model flag";
        } else if (!isModelFlag(r.modelFlag)) {
            return "a model flag is not one bit from 0x10 to 0x4000";
        }
        for (std::size_t j = 0; j < i; ++j) {
            const NodeRow &o = rows[j];
            if (std::string_view(r.server) == o.server) return "two rows share a server name";
            if (std::string_view(r.userName) == o.userName) return "two rows share a user name";
            if (r.family == o.family && r.modelFlag == o.modelFlag && r.family != NodeFamily::Shadow)
                return "two models of one family share a flag";
        }
    }
    if (shadows > 1) return "more than one Shadow row";
    return nullptr;
}

static_assert(nodeTableFault(NodeRows) == nullptr,
              "a row of NodeRows breaks a rule: a server name is \"Qel_\" and four capitals, used once; a user "
              "name is given and used once; a row has a menu group; a model flag is one bit from 0x10 to 0x4000, "
              "its family's own; the one Shadow row has flag 0");

} // namespace qel
