// The server table made from a node table (frame/node_table.h): a node
// server with its tag list for every row, then a panel server for every row,
// then the terminating record. registry.cpp makes the module's own table
// with these at compile time; a test makes one with a node more.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "frame/node_table.h"
#include "lwsdk.h"

namespace qel {

// A node server's activation routine, by the server's name.
struct NodeActivation {
    const char *server;
    ActivateFunc activate;
};

// The panel activation of each family: every node of a family shares it.
struct FamilyPanels {
    ActivateFunc specular;
    ActivateFunc diffuse;
    ActivateFunc shadow;
};

constexpr ActivateFunc panelActivation(const FamilyPanels &panels, NodeFamily family) {
    switch (family) {
    case NodeFamily::Specular: return panels.specular;
    case NodeFamily::Diffuse: return panels.diffuse;
    case NodeFamily::Shadow: return panels.shadow;
    }
    return nullptr;
}

// A node server's tags: user name, menu group, editor kind, terminator.
using NodeTags = std::array<ServerTagInfo, 4>;

template <std::size_t N>
constexpr std::array<NodeTags, N> nodeTagLists(const std::array<NodeRow, N> &rows) {
    std::array<NodeTags, N> tags{};
    for (std::size_t i = 0; i < N; ++i)
        tags[i] = {{{rows[i].userName, SRVTAG_USERNAME},
                    {rows[i].group, SRVTAG_NODEGROUP},
                    {SurfaceEditor, SRVTAG_EDITORKIND},
                    {nullptr, 0}}};
    return tags;
}

// The activation named for a server, or null.
template <std::size_t A>
constexpr ActivateFunc activationOf(const std::array<NodeActivation, A> &activations, std::string_view server) {
    for (const NodeActivation &a : activations)
        if (server == a.server) return a.activate;
    return nullptr;
}

// What is wrong with the activations for the rows, or null: every row has
// exactly one, and every activation belongs to a row.
template <std::size_t N, std::size_t A>
constexpr const char *activationFault(const std::array<NodeRow, N> &rows,
                                      const std::array<NodeActivation, A> &activations) {
    for (const NodeRow &r : rows) {
        std::size_t named = 0;
        for (const NodeActivation &a : activations)
            if (std::string_view(r.server) == a.server) ++named;
        if (named == 0) return "a node has no activation";
        if (named > 1) return "a node has two activations";
    }
    for (const NodeActivation &a : activations) {
        // Checked when the program runs only: with the sanitizers' pointer
        // checks a routine's address is not compared at compile time.
        if (!std::is_constant_evaluated() && a.activate == nullptr) return "an activation names no routine";
        if (nodeRowIndex(rows, a.server) == N) return "an activation names a server the table lacks";
    }
    return nullptr;
}

// The records of the table, terminator included. `tags` are the rows' tag
// lists (nodeTagLists), kept where the records can point at them.
template <std::size_t N, std::size_t A>
constexpr std::array<ServerRecord, 2 * N + 1> serverRecords(const std::array<NodeRow, N> &rows,
                                                            const std::array<NodeTags, N> &tags,
                                                            const std::array<NodeActivation, A> &activations,
                                                            const FamilyPanels &panels) {
    std::array<ServerRecord, 2 * N + 1> records{};
    for (std::size_t row = 0; row < 2 * N; ++row) {
        const ServerSlot slot = serverSlot(row, N);
        const NodeRow &node = rows[slot.node];
        if (slot.panel)
            records[row] = {LWNODE_ICLASS, node.server, panelActivation(panels, node.family), nullptr};
        else
            records[row] = {LWNODE_HCLASS, node.server, activationOf(activations, node.server), tags[slot.node].data()};
    }
    records[2 * N] = ServerRecord{nullptr, nullptr, nullptr, nullptr};
    return records;
}

} // namespace qel
