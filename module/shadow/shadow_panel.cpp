// The Shadow node's panel: the light filter, a line counting filter entries
// and lights, and the "UseVMap" switch.
#include <cstdint>
#include <cstring>

#include "frame/host_binding.h"
#include "frame/node_common.h"
#include "frame/servers.h"
#include "shadow/shadow_node.h"

namespace qel {
namespace {

// Connects the panel's three controls to a ShadowInstance. The tables describe the controls, the
// get and set routines move values by control id, and activation makes the panel on first use,
// then hands out the same one for that instance. Both tables end with a zero record.
const LWXPanelControl ShadowControls[] = {
    {ShadowFilterControl, "LightFilter", "string"},
    {ShadowInfoControl, "", "sInfo"},
    {ShadowVMapControl, "UseVMap", "iBoolean"},
    {0, nullptr, nullptr},
};

const LWXPanelDataDesc ShadowData[] = {
    {ShadowFilterControl, "", "string"},
    {ShadowInfoControl, "", "string"},
    {ShadowVMapControl, "", "integer"},
    {0, nullptr, nullptr},
};

const LWXPanelHint ShadowHints[] = {
    XPTAG_CHGNOTIFY,
    reinterpret_cast<LWXPanelHint>(&NotifyPanelChange),
    0,
};

} // namespace

void *getShadowValue(void *instance, std::uint32_t vid) {
    auto *inst = static_cast<ShadowInstance *>(instance);
    switch (vid) {
    // The answers are pointers into the instance, not copies. An accepted filter edit releases the
    // block that filterText pointed into, so that pointer must be fetched again afterwards.
    case ShadowFilterControl: return inst->lightSel.filterText;
    case ShadowInfoControl: return inst->infoText;
    case ShadowVMapControl: return &inst->useVMap;
    default: return nullptr;
    }
}

std::int32_t setShadowValue(void *instance, std::uint32_t vid, void *value) {
    auto *inst = static_cast<ShadowInstance *>(instance);
    switch (vid) {
    case ShadowFilterControl:
        // A parse that runs out of memory keeps the previous filter; the
        // panel then shows the old text and counts.
        if (value != nullptr) ParseLightFilter(static_cast<const char *>(value), &inst->lightSel);
        // The count covers only pieces that yield a pattern: "Key;;Fill" shows 2.
        updateShadowInfo(inst);
        refreshPanel(inst->panel);
        return 1;
    case ShadowVMapControl:
        if (value != nullptr) inst->useVMap = *static_cast<const std::int32_t *>(value);
        return 1;
    // The info line ends up here too, so it can be read but not set.
    default: return 0;
    }
}

std::int32_t activateShadowPanel(std::int32_t version, GlobalFunc global, void *local, void *) {
    const std::int32_t bound = bindPanelActivation(version, global);
    if (bound != AFUNC_OK) return bound;
    auto *iface = static_cast<LWInterface *>(local);
    if (iface == nullptr) return AFUNC_BADVERSION;
    auto *inst = static_cast<ShadowInstance *>(iface->inst);
    // An interface without an instance gets a null panel, and an existing panel is never made
    // twice.
    if (inst != nullptr && inst->panel == nullptr) {
        inst->panel = makeViewPanel(ShadowControls, ShadowData, getShadowValue, setShadowValue,
                                    ShadowHints, nullptr, inst);
    }
    fillInterface(iface, inst != nullptr ? inst->panel : nullptr);
    return AFUNC_OK;
}

} // namespace qel
