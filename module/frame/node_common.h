// Instance plumbing every node family shares: parameters, inputs and panels
// made and used through the bound host services. None of these is called on
// the per-sample path except inputConnectedVia, evalInput and the answer
// routines.
#pragma once

#include <cstdint>

#include "frame/blocks.h"
#include "frame/host_binding.h"
#include "frame/memory.h"
#include "lights/light_selection.h"
#include "lwsdk.h"

namespace qel {

// The first step of every create: a zero-filled record whose light selection
// holds an empty filter and, when the private word lacks LayoutFlag, the
// Modeler pseudo-light. Null, with AllocErr or ListErr in *err (when err is
// not null), when memory is short.
template <class Record>
Record *createNodeRecord(void *priv, LightSelection Record::*selection, LWError *err) {
    auto *record = static_cast<Record *>(allocZeroed(sizeof(Record)));
    if (record == nullptr) {
        if (err != nullptr) *err = AllocErr;
        return nullptr;
    }
    LightSelection *sel = &(record->*selection);
    if (InitLightSelection(sel) != 0) {
        release(record);
        if (err != nullptr) *err = ListErr;
        return nullptr;
    }
    if ((reinterpret_cast<std::uintptr_t>(priv) & LayoutFlag) == 0) useModelerLight(sel);
    return record;
}

// The node's own channel group, or one made with NodeChannelGroup.
LWChanGroupID nodeGroup(NodeID node);

// Creates an envelope parameter of `type` without texture, sets it up with
// the channel name, group, plug-in name and instance, and gives it its
// default (3 doubles for a vector type, else 1). Null when the host makes none.
LWVParmID createParam(std::int32_t type, const char *channel, LWChanGroupID group,
                      const char *pluginName, void *inst, const double *defaults);
// Each of these skips a null parameter.
void destroyParam(LWVParmID param);
void copyParam(LWVParmID to, LWVParmID from);
void loadParam(LWVParmID param, const LWLoadState *state);
// Reads the parameter at `time` into out (count values: 3 or 1) when it
// exists and its input is not connected; answers whether it did. The host
// always writes three values, so a scalar is read through a local triple.
bool readParamAt(LWVParmID param, NodeInputID input, LWTime time, double *out, int count);

// Asks the node editor to show the node's rendered preview (NPT_RENDER),
// the one call every create makes on the node itself.
void showRenderedPreview(NodeID node);

// Creates an input with the family's event routine (null when the host makes none).
NodeInputID createInput(NodeID node, std::int32_t type, const char *name, NodeInputEvent *event);
NodeOutputID createOutput(NodeID node, std::int32_t type, const char *name);

// The value behind a parameter's envelope control: the parameter itself, or
// null (no value) while a connection drives its input.
void *paramControlValue(LWVParmID param, NodeInputID input);

// Makes a view panel over `inst`: controls, data description with the get and
// set routines, the common hints and then the model's hints (either may be
// null), the instance as view instance and as user data under 0. Null when
// the panel service makes no panel.
LWXPanelID makeViewPanel(const LWXPanelControl *controls, const LWXPanelDataDesc *data,
                         LWXPanelGetFunc *get, LWXPanelSetFunc *set, const LWXPanelHint *commonHints,
                         const LWXPanelHint *modelHints, void *inst);
// Redraws a panel when there is one.
void refreshPanel(LWXPanelID panel);
void destroyPanel(LWXPanelID panel);

// Fills an LWInterface after a panel activation: the panel, no options and
// no command routine.
void fillInterface(LWInterface *local, LWXPanelID panel);

// Per-sample: whether something is connected to the input, asked through
// the node-input service already in hand; a null input is never connected.
inline bool inputConnectedVia(const LWNodeInputFuncs *inputs, NodeInputID input) {
    return input != nullptr && inputs->check(input) != 0;
}

// Per-sample: evaluates a connected input into out; a thin direct call.
inline void evalInput(const LWNodeInputFuncs *inputs, NodeInputID input, LWNodalAccess *access,
                      void *out) {
    inputs->evaluate(input, access, out);
}

// Per-sample: hands a colour to the host as the output's value.
inline void answerColor(NodeValue value, const double rgb[3]) {
    Host.output->setValue(value, const_cast<double *>(rgb)); // the host only reads it
}

inline void answerBlack(NodeValue value) {
    const double black[3] = {0.0, 0.0, 0.0};
    answerColor(value, black);
}

} // namespace qel
