// Binding the module to the running host. Service slots are filled once per
// process and never released; the routines chosen here are reassigned by
// every node activation, which within one run of the host always computes
// the same choice, so render threads never see a value change under them.
#include "frame/host_binding.h"

#include <cpuid.h>

#include <cstdint>

#include "frame/vec.h"

namespace qel {

HostServices Host;

namespace {
std::int32_t neverExcluded(LWItemID, LWItemID) { return 0; }
} // namespace

RayDirectionFunc RayDirection = rayDirectionComputedPlain;
LightExcludedFunc LightExcluded = neverExcluded;
bool ShadowOriginOffset = false;
std::uint32_t HostBuild = 0;
std::uint32_t CpuCaps = 0;

// Service names by host build; the ranges are inclusive.
const char *itemInfoName(std::uint32_t build) {
    return build <= 1291 ? LWITEMINFO_GLOBAL_4 : LWITEMINFO_GLOBAL_5;
}

const char *sceneInfoName(std::uint32_t build) {
    if (build <= 1269) return LWSCENEINFO_GLOBAL_4;
    if (build <= 1538) return LWSCENEINFO_GLOBAL_5;
    return LWSCENEINFO_GLOBAL_6;
}

const char *lightInfoName(std::uint32_t build) {
    return build <= 1538 ? LWLIGHTINFO_GLOBAL_4 : LWLIGHTINFO_GLOBAL_5;
}

const char *nodeInputName(std::uint32_t build) {
    if (build <= 1446) return LWNODEINPUTFUNCS_GLOBAL_1;
    if (build <= 2237) return LWNODEINPUTFUNCS_GLOBAL_2;
    if (build <= 2525) return LWNODEINPUTFUNCS_GLOBAL_3;
    return LWNODEINPUTFUNCS_GLOBAL_4;
}

const char *nodeOutputName(std::uint32_t build) {
    if (build <= 2237) return LWNODEOUTPUTFUNCS_GLOBAL_1;
    if (build <= 2722) return LWNODEOUTPUTFUNCS_GLOBAL_2;
    return LWNODEOUTPUTFUNCS_GLOBAL_3;
}

namespace {

// The state components the system saves on a thread switch (XCR0); only
// asked when the processor says the instruction exists.
std::uint64_t savedStateComponents() {
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

// AVX2 is usable when leaf 7 has it and the system saves the SSE and the
// 256-bit register state (XCR0 bits 1 and 2) across thread switches.
bool avx2Usable(unsigned leaf1Ecx) {
    const bool osSaves = (leaf1Ecx & (1u << 27)) != 0 && (leaf1Ecx & (1u << 28)) != 0;
    if (!osSaves || (savedStateComponents() & 0x6) != 0x6) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & (1u << 5)) != 0;
}

} // namespace

std::uint32_t readCpuCaps() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
    std::uint32_t caps = 0;
    if (edx & (1u << 25)) caps |= 0x01; // SSE
    if (edx & (1u << 26)) caps |= 0x02; // SSE2
    if (ecx & (1u << 0)) caps |= 0x04;  // SSE3
    if (ecx & (1u << 9)) caps |= 0x08;  // SSSE3
    if (ecx & (1u << 19)) caps |= 0x10; // SSE4.1
    if (ecx & (1u << 20)) caps |= 0x20; // SSE4.2
    if (ecx & (1u << 28)) caps |= 0x40; // AVX
    if (avx2Usable(ecx)) caps |= CpuAvx2;
    return caps;
}

namespace {

// "Product Info" and "System ID" hold a plain word: the host answers the word
// itself in place of a record.
std::uint32_t lookupWord(GlobalFunc global, const char *name) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(global(name, GFUSE_TRANSIENT)));
}

// Fills an empty slot from the host; false when the host lacks the service.
template <typename T> bool fillSlot(GlobalFunc global, T &slot, const char *name) {
    if (slot == nullptr) slot = reinterpret_cast<T>(global(name, GFUSE_TRANSIENT));
    return slot != nullptr;
}

} // namespace

HostBinding BindHost(GlobalFunc global) {
    HostBinding failed{};
    if (global == nullptr) return failed;
    if (Host.accessor == nullptr) Host.accessor = global;

    const std::uint32_t product = lookupWord(global, LWPRODUCTINFO_GLOBAL);
    if (!fillSlot(global, Host.vparm, LWVPARMFUNCS_GLOBAL)) return failed;
    if (!fillSlot(global, Host.node, LWNODEFUNCS_GLOBAL)) return failed;

    HostBinding bound{};
    bound.hostBuild = (product & 0xFFF0u) >> 4;
    if (!fillSlot(global, Host.input, nodeInputName(bound.hostBuild))) return failed;
    if (!fillSlot(global, Host.output, nodeOutputName(bound.hostBuild))) return failed;
    if (!fillSlot(global, Host.light, lightInfoName(bound.hostBuild))) return failed;

    // Only the Modeler bit is tested: every other kind of host counts as Layout.
    const std::uint32_t system = lookupWord(global, LWSYSTEMID_GLOBAL);
    bound.layoutFlag = (system & LWSYS_MODELER) == 0 ? LayoutFlag : 0;

    if (bound.layoutFlag != 0) {
        if (!fillSlot(global, Host.item, itemInfoName(bound.hostBuild))) return failed;
        if (Host.sceneName == nullptr) {
            const char *name = sceneInfoName(bound.hostBuild);
            if (global(name, GFUSE_TRANSIENT) == nullptr) return failed;
            Host.sceneName = name;
        }
        if (!fillSlot(global, Host.object, LWOBJECTINFO_GLOBAL)) return failed;
        LightExcluded = Host.object->excluded != nullptr ? Host.object->excluded : neverExcluded;
    } else {
        LightExcluded = neverExcluded;
    }

    bound.cpuCaps = readCpuCaps();
    // A host that times one build narrows the bits; a host without the
    // service never sees it asked for again.
    if (!Host.processorMaskAsked) {
        Host.processorMask = lookupWord(global, QEL_PROCESSORMASK_GLOBAL);
        Host.processorMaskAsked = true;
    }
    if (Host.processorMask != 0) bound.cpuCaps &= Host.processorMask;
    // From build 1539 on the host hands the viewing direction in the sample.
    if (bound.hostBuild > 1538) {
        RayDirection = rayDirectionCopied;
    } else {
        RayDirection = (bound.cpuCaps & CpuSse41) != 0 ? rayDirectionComputedSse41
                                                      : rayDirectionComputedPlain;
    }

    HostBuild = bound.hostBuild;
    CpuCaps = bound.cpuCaps;
    // Build 0 is the failure value: such a host has gone through every step
    // and is still refused.
    if (bound.hostBuild == 0) return failed;
    return bound;
}

const LWSceneInfo *sceneInfoNow() {
    if (Host.accessor == nullptr || Host.sceneName == nullptr) return nullptr;
    return static_cast<const LWSceneInfo *>(Host.accessor(Host.sceneName, GFUSE_TRANSIENT));
}

void rayDirectionComputedPlain(const LWNodalAccess *access, double out[3]) {
    out[0] = access->wPos[0] - access->raySource[0];
    out[1] = access->wPos[1] - access->raySource[1];
    out[2] = access->wPos[2] - access->raySource[2];
    plain::normalizeInPlace(out);
}

void rayDirectionCopied(const LWNodalAccess *access, double out[3]) {
    out[0] = access->rayDir[0];
    out[1] = access->rayDir[1];
    out[2] = access->rayDir[2];
}

void FillNodeCallbacks(LWNodeHandler *handler, std::int32_t version, std::uint32_t layoutFlag,
                       const FamilyCallbacks &family) {
    if (handler == nullptr) return;
    // The per-instance flags routine exists from class version 3 on; the
    // records of versions 1 and 2 end at customPreview, which the module
    // leaves as the host gave it (the nodes use the host's preview). A later
    // host that puts a slot of its own before flags finds there a routine
    // that ignores its arguments and answers 0, which does nothing wrong.
    if (version >= FlagsVersion) handler->flags = answerNoFlags;

    if (LWInstanceFuncs *inst = handler->inst) {
        inst->create = family.create;
        inst->destroy = family.destroy;
        inst->copy = family.copy;
        inst->load = family.load;
        inst->save = family.save;
        inst->descln = emptyDescription;
    }
    LWRenderFuncs *rend = handler->rend;
    if (rend != nullptr) rend->newTime = family.newTime;

    if ((layoutFlag & LayoutFlag) != 0) {
        if (LWItemFuncs *item = handler->item) {
            item->useItems = useAllItems;
            item->changeID = ignoreChangeID;
            item->changeName = ignoreNameChange;
        }
        if (rend != nullptr) {
            rend->init = family.init;
            rend->cleanup = family.cleanup;
        }
    } else if (rend != nullptr) {
        // Modeler has no scene lights: the light list is fixed at create.
        rend->init = initNothing;
        rend->cleanup = cleanupNothing;
    }
}

NodeEvaluateFunc chooseBuild(const EvaluateBuilds &builds, std::uint32_t cpuCaps) {
    if ((cpuCaps & CpuAvx2) != 0) return builds.avx2;
    if ((cpuCaps & CpuSse41) != 0) return builds.sse41;
    return builds.plain;
}

std::int32_t activateNodeFamily(std::int32_t version, GlobalFunc global, void *local,
                                std::uint32_t modelFlag, const EvaluateBuilds &builds,
                                const FamilyCallbacks &family) {
    if (version > NodeClassVersion) return AFUNC_BADVERSION;
    auto *handler = static_cast<LWNodeHandler *>(local);
    if (handler == nullptr) return AFUNC_BADGLOBAL;
    const HostBinding binding = BindHost(global);
    if (binding.hostBuild == 0) return AFUNC_BADGLOBAL;
    if (handler->inst != nullptr)
        handler->inst->priv =
            reinterpret_cast<void *>(static_cast<std::uintptr_t>(binding.layoutFlag | modelFlag));
    handler->evaluate = chooseBuild(builds, binding.cpuCaps);
    FillNodeCallbacks(handler, version, binding.layoutFlag, family);
    return AFUNC_OK;
}

std::uint32_t answerNoFlags(LWInstance) { return 0; }

const char *emptyDescription(LWInstance) { return ""; }

const LWItemID *useAllItems(LWInstance) {
    // Every instance depends on every item: the light list follows the scene.
    static const LWItemID all[] = {LWITEM_ALL, LWITEM_NULL};
    return all;
}

void ignoreChangeID(LWInstance, const LWItemID *) {}

void ignoreNameChange(LWInstance, const LWNameChangeData *) {}

LWError initNothing(LWInstance, std::int32_t) { return nullptr; }

void cleanupNothing(LWInstance) {}

int BindInterface(GlobalFunc global) {
    if (global == nullptr) return 0;
    if (!fillSlot(global, Host.panel, LWXPANELFUNCS_GLOBAL)) return 0;
    if (Host.instUpdate == nullptr)
        Host.instUpdate = reinterpret_cast<LWInstUpdate *>(global(LWINSTUPDATE_GLOBAL, GFUSE_TRANSIENT));
    if (Host.instUpdate == nullptr) return 0;
    return 1;
}

std::int32_t NotifyPanelChange(LWXPanelID panel, std::uint32_t, std::uint32_t, std::int32_t event) {
    if (event != LWXPEVENT_VALUE || panel == nullptr || Host.panel == nullptr) return LWXPRC_NONE;
    void *inst = Host.panel->getData(panel, 0);
    if (inst != nullptr && Host.instUpdate != nullptr) Host.instUpdate(LWNODE_HCLASS, inst);
    return LWXPRC_NONE;
}

LWChanGroupID NodeChannelGroup(NodeID node) {
    if (node == nullptr || Host.accessor == nullptr || Host.node == nullptr) return nullptr;
    // Looked up per call: only instances without a group of their own get here.
    const auto *env = static_cast<const LWEnvelopeFuncs *>(
        Host.accessor(LWENVELOPEFUNCS_GLOBAL, GFUSE_TRANSIENT));
    if (env == nullptr || env->createGroup == nullptr) return nullptr;
    const char *name = Host.node->nodeName(node);
    return env->createGroup(nullptr, name != nullptr ? name : "");
}

std::int32_t bindPanelActivation(std::int32_t version, GlobalFunc global) {
    if (version < LWINTERFACE_VERSION) return AFUNC_BADVERSION;
    if (BindInterface(global) == 0) return AFUNC_BADVERSION;
    return AFUNC_OK;
}

} // namespace qel
