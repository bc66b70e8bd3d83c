// The "Shadow" node: its instance record and the callbacks its activation
// installs. White when none of the selected lights the sample faces is
// blocked, black as soon as one is.
#pragma once

#include <cstdint>

#include "lights/light_selection.h"
#include "lwsdk.h"

namespace qel {

struct ShadowInstance {
    LWXPanelID panel;         // made at the first panel activation
    NodeID node;              // the node the instance belongs to
    NodeInputID normalInput;  // "Normal" (vector)
    NodeOutputID outColor;    // "Color" (colour)
    LightSelection lightSel;  // "LightFilter" and the light list
    std::int32_t serverFlags; // LayoutFlag alone
    std::int32_t useVMap;     // panel switch, read by nothing else
    char infoText[64];        // "Flt:%d / Lgt:%d", empty after create
};

// Writes infoText from the filter's entry count and the list's light count.
void updateShadowInfo(ShadowInstance *inst);

// Instance life cycle.
LWInstance createShadow(void *priv, void *context, LWError *err);
void destroyShadow(LWInstance inst);
LWError copyShadow(LWInstance to, LWInstance from);
LWError loadShadow(LWInstance inst, const LWLoadState *state);
LWError saveShadow(LWInstance inst, const LWSaveState *state);

// Rendering: the light list is rebuilt once per render; newTime only
// redraws an open panel.
LWError initShadow(LWInstance inst, std::int32_t mode);
void cleanupShadow(LWInstance inst);
LWError newTimeShadow(LWInstance inst, LWFrame frame, LWTime time);

// Called by the host when the "Normal" input is connected or disconnected.
std::int32_t shadowInputEvent(void *userData, NodeInputID input, std::int32_t event,
                             std::int32_t connectionType);

// Per-sample evaluation in Layout, and the one used in Modeler (black).
void evaluateShadow(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluateShadowModeler(LWInstance inst, LWNodalAccess *access, NodeOutputID output,
                           NodeValue value);

// Panel value routines.
inline constexpr std::uint32_t ShadowFilterControl = 0x8018;
inline constexpr std::uint32_t ShadowInfoControl = 0x8019;
inline constexpr std::uint32_t ShadowVMapControl = 0x801a;
void *getShadowValue(void *inst, std::uint32_t vid);
std::int32_t setShadowValue(void *inst, std::uint32_t vid, void *value);

} // namespace qel
