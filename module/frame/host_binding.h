// Binding the module to the running host: the process-wide services and
// values every node family reads, and the activation steps they share.
#pragma once

#include <cstdint>

#include "lwsdk.h"

namespace qel {

// Host services, each filled by the first activation that finds its slot
// empty and kept until the module is unloaded.
struct HostServices {
    GlobalFunc accessor = nullptr;
    const LWVParmFuncs *vparm = nullptr;
    const LWNodeFuncs *node = nullptr;
    const LWNodeInputFuncs *input = nullptr;
    const LWNodeOutputFuncs *output = nullptr;
    const LWLightInfo *light = nullptr;
    const LWItemInfo *item = nullptr;     // Layout only
    // Scene information is a record of values valid when it is asked for:
    // activation only checks that the host has it and keeps its name; each
    // render init asks for it again (sceneInfoNow).
    const char *sceneName = nullptr;      // Layout only
    const LWObjectInfo *object = nullptr; // Layout only
    const LWXPanelFuncs *panel = nullptr; // panel activation
    LWInstUpdate *instUpdate = nullptr;   // panel activation
    // The host's processor mask (0: none), asked for once per process.
    std::uint32_t processorMask = 0;
    bool processorMaskAsked = false;
};
extern HostServices Host;

// Bit 0 of ServerFlags: the host is not Modeler.
inline constexpr std::uint32_t LayoutFlag = 0x1;
// CpuCaps bits that select the SSE4.1 and the AVX2 builds.
inline constexpr std::uint32_t CpuSse41 = 0x10;
inline constexpr std::uint32_t CpuAvx2 = 0x80;
// Light-flag masks handed to BuildLightList.
inline constexpr std::uint32_t NoDiffuseMask = 0x2;
inline constexpr std::uint32_t NoSpecularMask = 0x4;

using RayDirectionFunc = void (*)(const LWNodalAccess *access, double out[3]);
using LightExcludedFunc = std::int32_t (*)(LWItemID object, LWItemID light);

// Chosen at every node activation; the light loops call them per sample.
extern RayDirectionFunc RayDirection;
extern LightExcludedFunc LightExcluded;
// Set by the Shadow node's activation on hosts above build 1539.
extern bool ShadowOriginOffset;
// Values read by the latest activation.
extern std::uint32_t HostBuild;
extern std::uint32_t CpuCaps;

struct HostBinding {
    std::uint32_t hostBuild = 0; // 0 means the binding failed
    std::uint32_t layoutFlag = 0;
    std::uint32_t cpuCaps = 0;
};

// Service names a host of a build answers.
const char *itemInfoName(std::uint32_t build);
const char *sceneInfoName(std::uint32_t build);
const char *lightInfoName(std::uint32_t build);
const char *nodeInputName(std::uint32_t build);
const char *nodeOutputName(std::uint32_t build);

// Processor capability bits from the identification instruction: leaf 1,
// and AVX2 (0x80) from leaf 7 when the system also saves the 256-bit
// registers (XGETBV).
std::uint32_t readCpuCaps();

// Fills the service slots, assigns RayDirection and LightExcluded.
HostBinding BindHost(GlobalFunc global);

// The scene information as it is now, asked for under the name chosen at
// activation; null outside Layout or when the host answers none. Only its
// leading members, which every version shares, are read.
const LWSceneInfo *sceneInfoNow();

// The two forms of the computed ray direction and the copying form.
void rayDirectionComputedPlain(const LWNodalAccess *access, double out[3]);
void rayDirectionComputedSse41(const LWNodalAccess *access, double out[3]);
void rayDirectionCopied(const LWNodalAccess *access, double out[3]);

// The node class version the module's records are written for; a host that
// offers a higher one is refused and counts down.
inline constexpr std::int32_t NodeClassVersion = LWNODECLASS_VERSION;
// The first class version whose handler record has `flags`.
inline constexpr std::int32_t FlagsVersion = 3;

// The callbacks a diffuse or specular family installs.
struct FamilyCallbacks {
    LWInstance (*create)(void *priv, void *context, LWError *err);
    void (*destroy)(LWInstance inst);
    LWError (*copy)(LWInstance to, LWInstance from);
    LWError (*load)(LWInstance inst, const LWLoadState *state);
    LWError (*save)(LWInstance inst, const LWSaveState *state);
    LWError (*newTime)(LWInstance inst, LWFrame frame, LWTime time);
    LWError (*init)(LWInstance inst, std::int32_t mode);
    void (*cleanup)(LWInstance inst);
};

// Installs the family's callbacks into the handler record.
void FillNodeCallbacks(LWNodeHandler *handler, std::int32_t version, std::uint32_t layoutFlag,
                       const FamilyCallbacks &family);

using NodeEvaluateFunc = void (*)(LWInstance inst, LWNodalAccess *access, NodeOutputID output,
                                  NodeValue value);

// The builds of one model's evaluation; all give bit-identical results.
struct EvaluateBuilds {
    NodeEvaluateFunc plain;
    NodeEvaluateFunc sse41;
    NodeEvaluateFunc avx2; // four lights at a time
};

// The build for the capability bits: AVX2, else SSE4.1, else plain.
NodeEvaluateFunc chooseBuild(const EvaluateBuilds &builds, std::uint32_t cpuCaps);

// The activation of a diffuse or specular node server: binds the host, puts
// LayoutFlag and the model's flag into the private word, installs the build
// of the evaluation that suits the processor (chooseBuild) and the family's
// callbacks. AFUNC_BADVERSION for a class version above NodeClassVersion,
// AFUNC_BADGLOBAL without a handler or a binding.
std::int32_t activateNodeFamily(std::int32_t version, GlobalFunc global, void *local,
                                std::uint32_t modelFlag, const EvaluateBuilds &builds,
                                const FamilyCallbacks &family);

// Shared pieces of the callback tables.
std::uint32_t answerNoFlags(LWInstance inst);              // the handler's flags
const char *emptyDescription(LWInstance inst);             // descln
const LWItemID *useAllItems(LWInstance inst);              // useItems
void ignoreChangeID(LWInstance inst, const LWItemID *ids); // changeID
void ignoreNameChange(LWInstance inst, const LWNameChangeData *change); // changeName
LWError initNothing(LWInstance inst, std::int32_t mode);   // Modeler init
void cleanupNothing(LWInstance inst);                      // Modeler cleanup

// Binds "LWXPanel" and "Instance Update"; 1 on success, 0 when one is missing.
int BindInterface(GlobalFunc global);
// The change-notification routine every panel registers; answers
// LWXPRC_NONE: the host redraws nothing on its account.
std::int32_t NotifyPanelChange(LWXPanelID panel, std::uint32_t cid, std::uint32_t vid,
                               std::int32_t event);
// A channel group named after the node, or null without "Animation Envelopes".
LWChanGroupID NodeChannelGroup(NodeID node);

// The panel activation prologue shared by every NodeInterface server:
// AFUNC_BADVERSION for versions below LWINTERFACE_VERSION (3 and lower) or a
// missing panel service, else AFUNC_OK.
std::int32_t bindPanelActivation(std::int32_t version, GlobalFunc global);

} // namespace qel
