// The module descriptor and its server table: the one record a host looks
// up in the plug-in file.
#include "frame/servers.h"
#include "lwsdk.h"

#include <cstdint>

namespace qel {
namespace {

constexpr const char *SpecularGroup = "Qelkit/Shader/Specular";
constexpr const char *DiffuseGroup = "Qelkit/Shader/Diffuse";
constexpr const char *SurfaceEditor = "Surface";

// Each node server's tags: user name, menu group, editor kind, terminator.
#define QEL_NODE_TAGS(name, userName, group)                                                     \
    const ServerTagInfo name[] = {{userName, SRVTAG_USERNAME},                                   \
                                  {group, SRVTAG_NODEGROUP},                                     \
                                  {SurfaceEditor, SRVTAG_EDITORKIND},                            \
                                  {nullptr, 0}}

QEL_NODE_TAGS(BlinnTags, "Blinn LW", SpecularGroup);
QEL_NODE_TAGS(PhongTags, "Phong STD", SpecularGroup);
QEL_NODE_TAGS(CookTorranceTags, "CookTorrance", SpecularGroup);
QEL_NODE_TAGS(BlinnExTags, "Blinn LW Ex", SpecularGroup);
QEL_NODE_TAGS(HairTags, "HairHilight", SpecularGroup);
QEL_NODE_TAGS(LambertTags, "Lambert", DiffuseGroup);
QEL_NODE_TAGS(OrenNayarTags, "OrenNayar", DiffuseGroup);
QEL_NODE_TAGS(BlinnDTags, "Blinn D", DiffuseGroup);
QEL_NODE_TAGS(ShadowTags, "Shadow", DiffuseGroup);

#undef QEL_NODE_TAGS

ServerRecord ServerTable[] = {
    {LWNODE_HCLASS, "Qel_BLIN", activateBlinnLW, BlinnTags},
    {LWNODE_HCLASS, "Qel_PHNG", activatePhongStd, PhongTags},
    {LWNODE_HCLASS, "Qel_CKTR", activateCookTorrance, CookTorranceTags},
    {LWNODE_HCLASS, "Qel_BLIE", activateBlinnLWEx, BlinnExTags},
    {LWNODE_HCLASS, "Qel_HAIR", activateHairHilight, HairTags},
    {LWNODE_HCLASS, "Qel_LAMB", activateLambert, LambertTags},
    {LWNODE_HCLASS, "Qel_OREN", activateOrenNayar, OrenNayarTags},
    {LWNODE_HCLASS, "Qel_BLID", activateBlinnD, BlinnDTags},
    {LWNODE_HCLASS, "Qel_SHDW", activateShadow, ShadowTags},
    {LWNODE_ICLASS, "Qel_BLIN", activateSpecularPanel, nullptr},
    {LWNODE_ICLASS, "Qel_PHNG", activateSpecularPanel, nullptr},
    {LWNODE_ICLASS, "Qel_CKTR", activateSpecularPanel, nullptr},
    {LWNODE_ICLASS, "Qel_BLIE", activateSpecularPanel, nullptr},
    {LWNODE_ICLASS, "Qel_HAIR", activateSpecularPanel, nullptr},
    {LWNODE_ICLASS, "Qel_LAMB", activateDiffusePanel, nullptr},
    {LWNODE_ICLASS, "Qel_OREN", activateDiffusePanel, nullptr},
    {LWNODE_ICLASS, "Qel_BLID", activateDiffusePanel, nullptr},
    {LWNODE_ICLASS, "Qel_SHDW", activateShadowPanel, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The token startup hands the host; activations ignore it.
void *startup() { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(4)); }
void shutdown(void *) {}

} // namespace
} // namespace qel

extern "C" {
LWMODULE_EXPORT ModuleDescriptor _mod_descrip = {
    MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, qel::startup, qel::shutdown,
    qel::ServerTable,
};
}
