// Instance plumbing shared by the node families, done through the services
// bound at activation. Every helper tolerates a missing service or a null
// handle, so a host that made no parameter or panel leaves a node that still
// loads, saves and destroys cleanly.
#include "frame/node_common.h"

#include "frame/blocks.h"
#include "frame/host_binding.h"

namespace qel {

LWChanGroupID nodeGroup(NodeID node) {
    if (node != nullptr && Host.node != nullptr && Host.node->chanGrp != nullptr) {
        if (LWChanGroupID group = Host.node->chanGrp(node)) return group;
    }
    return NodeChannelGroup(node);
}

LWVParmID createParam(std::int32_t type, const char *channel, LWChanGroupID group,
                      const char *pluginName, void *inst, const double *defaults) {
    const LWVParmFuncs *vp = Host.vparm;
    if (vp == nullptr || vp->create == nullptr) return nullptr;
    LWVParmID param = vp->create(type, LWVPDT_NOTXTR);
    if (param == nullptr) return nullptr;
    if (vp->setup != nullptr) vp->setup(param, channel, group, nullptr, nullptr, pluginName, inst);
    if (defaults != nullptr && vp->setVal != nullptr) {
        // The host reads three values whatever the type; a scalar's are the
        // default and two zeros.
        const bool vector = (type & LWVPF_VECTOR) != 0;
        double values[3] = {defaults[0], vector ? defaults[1] : 0.0, vector ? defaults[2] : 0.0};
        vp->setVal(param, values);
    }
    return param;
}

void destroyParam(LWVParmID param) {
    if (param != nullptr && Host.vparm != nullptr) Host.vparm->destroy(param);
}

void copyParam(LWVParmID to, LWVParmID from) {
    if (to != nullptr && from != nullptr && Host.vparm != nullptr) Host.vparm->copy(to, from);
}

void loadParam(LWVParmID param, const LWLoadState *state) {
    if (param != nullptr && state != nullptr && Host.vparm != nullptr) Host.vparm->load(param, state);
}

bool readParamAt(LWVParmID param, NodeInputID input, LWTime time, double *out, int count) {
    if (param == nullptr || out == nullptr || Host.vparm == nullptr) return false;
    if (inputConnected(input)) return false;
    double values[3] = {0.0, 0.0, 0.0};
    Host.vparm->getVal(param, time, nullptr, values);
    for (int i = 0; i < count && i < 3; ++i) out[i] = values[i];
    return true;
}

void showRenderedPreview(NodeID node) {
    if (node != nullptr && Host.node != nullptr && Host.node->setNodePreviewType != nullptr)
        Host.node->setNodePreviewType(node, NPT_RENDER);
}

NodeInputID createInput(NodeID node, std::int32_t type, const char *name, NodeInputEvent *event) {
    if (node == nullptr || Host.input == nullptr) return nullptr;
    return Host.input->create(node, type, name, event);
}

NodeOutputID createOutput(NodeID node, std::int32_t type, const char *name) {
    if (node == nullptr || Host.output == nullptr) return nullptr;
    return Host.output->create(node, type, name);
}

void *paramControlValue(LWVParmID param, NodeInputID input) {
    return inputConnected(input) ? nullptr : param;
}

LWXPanelID makeViewPanel(const LWXPanelControl *controls, const LWXPanelDataDesc *data,
                         LWXPanelGetFunc *get, LWXPanelSetFunc *set, const LWXPanelHint *commonHints,
                         const LWXPanelHint *modelHints, void *inst) {
    const LWXPanelFuncs *xp = Host.panel;
    if (xp == nullptr) return nullptr;
    // The panel service takes its tables as writable but only reads them;
    // the module's own stay read-only.
    LWXPanelID panel = xp->create(LWXP_VIEW, const_cast<LWXPanelControl *>(controls));
    if (panel == nullptr) return nullptr;
    xp->describe(panel, const_cast<LWXPanelDataDesc *>(data), get, set);
    if (commonHints != nullptr) xp->hint(panel, 0, const_cast<LWXPanelHint *>(commonHints));
    if (modelHints != nullptr) xp->hint(panel, 0, const_cast<LWXPanelHint *>(modelHints));
    xp->viewInst(panel, inst);
    xp->setData(panel, 0, inst);
    return panel;
}

void refreshPanel(LWXPanelID panel) {
    if (panel != nullptr && Host.panel != nullptr) Host.panel->viewRefresh(panel);
}

void destroyPanel(LWXPanelID panel) {
    if (panel != nullptr && Host.panel != nullptr) Host.panel->destroy(panel);
}

void fillInterface(LWInterface *local, LWXPanelID panel) {
    if (local == nullptr) return;
    local->panel = panel;
    local->options = nullptr;
    local->command = nullptr;
}

} // namespace qel
