// The module descriptor and its server table: the one record a host looks
// up in the plug-in file.
#include <array>
#include <cstdint>

#include "frame/node_table.h"
#include "frame/server_table.h"
#include "frame/servers.h"
#include "lwsdk.h"

namespace qel {
namespace {

// Each node's activation; a row of NodeRows without one, or one without a
// row, stops the build.
constexpr std::array Activations = {
    NodeActivation{"Qel_BLIN", activateBlinnLW},     NodeActivation{"Qel_PHNG", activatePhongStd},
    NodeActivation{"Qel_CKTR", activateCookTorrance}, NodeActivation{"Qel_BLIE", activateBlinnLWEx},
    NodeActivation{"Qel_HAIR", activateHairHilight},  NodeActivation{"Qel_LAMB", activateLambert},
    NodeActivation{"Qel_OREN", activateOrenNayar},    NodeActivation{"Qel_BLID", activateBlinnD},
    NodeActivation{"Qel_SHDW", activateShadow},
};
static_assert(activationFault(NodeRows, Activations) == nullptr,
              "every row of NodeRows needs one activation here, and every activation a row");

constexpr FamilyPanels Panels = {activateSpecularPanel, activateDiffusePanel, activateShadowPanel};

constexpr std::array<NodeTags, NodeCount> Tags = nodeTagLists(NodeRows);

// The host reads the table up to the first record whose class is null.
constinit std::array<ServerRecord, ServerCount + 1> ServerTable = serverRecords(NodeRows, Tags, Activations, Panels);

// The token startup hands the host; activations ignore it.
void *startup() { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(4)); }
void shutdown(void *) {}

} // namespace
} // namespace qel

extern "C" {
LWMODULE_EXPORT ModuleDescriptor _mod_descrip = {
    MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, qel::startup, qel::shutdown,
    qel::ServerTable.data(),
};
}
