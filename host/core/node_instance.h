// One node of a module, ready to use: its server activated (once per Host),
// a HostNode made and the server's instance created on it, with the life
// cycle, rendering and evaluation calls as member functions.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/host.h"
#include "lwsdk.h"
#include "core/module.h"
#include "core/nodes.h"

namespace qelhost {

class NodeInstance {
public:
    // Activates the node server `name` (server or user name) of the module for
    // the host (offering `version` and counting down, Host::activateNode),
    // makes a node called `nodeName` (the user name when empty) and creates
    // the instance with the server's private word. Throws HostError with the
    // server's error text when activation or create fails.
    NodeInstance(Host &host, const Module &module, std::string_view name,
                 std::string nodeName = {}, std::int32_t version = NodeHandlerVersion);
    // Destroys the instance, then the node.
    ~NodeInstance();
    NodeInstance(const NodeInstance &) = delete;
    NodeInstance &operator=(const NodeInstance &) = delete;

    HostNode &node() { return *node_; }
    LWInstance instance() const { return instance_; }
    const NodeActivation &activation() const { return *activation_; }
    const LWNodeHandler &handler() const { return activation_->handler; }
    const ServerInfo &server() const { return *activation_->server; }

    // The instance callbacks; each answers the server's error text or null.
    LWError load(const LWLoadState *state);
    LWError save(const LWSaveState *state);
    LWError copyFrom(const NodeInstance &source);
    // descln, or null when the server has none.
    const char *describe();

    // Rendering: init (LWINIT_PREVIEW or LWINIT_RENDER), newTime, cleanup.
    // A callback the server left null answers null.
    LWError init(std::int32_t mode);
    LWError newTime(LWFrame frame, LWTime time);
    void cleanup();

    // Evaluates the node's output (the first when null) for the sample and
    // answers what setValue was given. Call inside a SampleScope.
    std::array<double, 3> evaluate(LWNodalAccess *access, HostOutput *output = nullptr);
    // As evaluate, into `value`; no allocation.
    void evaluateInto(LWNodalAccess *access, HostValue &value);

    // Activates the node's NodeInterface server for the instance and answers
    // the panel it made (null when it made none). Throws HostError when the
    // server is missing or its activation fails.
    LWXPanelID openPanel(std::int32_t version = NodeInterfaceVersion);
    // The interface record of the last openPanel.
    const LWInterface &interfaceRecord() const { return interface_; }

private:
    Host &host_;
    const Module &module_;
    const NodeActivation *activation_ = nullptr;
    std::unique_ptr<HostNode> node_;
    LWInstance instance_ = nullptr;
    LWInterface interface_{};
};

} // namespace qelhost
