// Host-side nodes ("NodeFuncs") with their inputs and outputs (the node
// input and output services). NodeID, NodeInputID and NodeOutputID are the
// addresses of the records below. Inputs are connected before rendering; the
// per-sample evaluate only follows what was set up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lwsdk.h"

namespace qelhost {

class HostNode;
struct HostOutput;

// What an input is connected to.
enum class SourceKind { None, Constant, Function, Output };

// A function source: writes 3 doubles (or 1 for a scalar input) for the sample.
using SampleFunction = std::function<void(LWNodalAccess *access, double *out)>;

struct HostInput {
    HostNode *node = nullptr;
    std::int32_t type = NOT_COLOR; // NOT_ kind
    std::string name;
    NodeInputEvent event = nullptr;
    SourceKind source = SourceKind::None;
    double constant[3] = {0, 0, 0};
    SampleFunction function;
    HostNode *sourceNode = nullptr;
    HostOutput *sourceOutput = nullptr;
    NodeInputID id() const { return reinterpret_cast<NodeInputID>(const_cast<HostInput *>(this)); }
};

struct HostOutput {
    HostNode *node = nullptr;
    std::int32_t type = NOT_COLOR;
    std::string name;
    NodeOutputID id() const { return reinterpret_cast<NodeOutputID>(const_cast<HostOutput *>(this)); }
};

// Where an evaluation answers: setValue copies 1 double for a scalar output,
// 3 otherwise, and marks the value set.
struct HostValue {
    const HostOutput *output = nullptr;
    double data[3] = {0, 0, 0};
    bool set = false;
    NodeValue id() { return reinterpret_cast<NodeValue>(this); }
};

class HostNode {
public:
    // A node of server `serverName` shown as `userName`, called `nodeName`
    // in its network.
    HostNode(std::string serverName, std::string userName, std::string nodeName);
    HostNode(const HostNode &) = delete;
    HostNode &operator=(const HostNode &) = delete;

    NodeID id() { return reinterpret_cast<NodeID>(this); }
    // The node behind an ID (null for null).
    static HostNode *from(NodeID node) { return reinterpret_cast<HostNode *>(node); }

    const std::string &serverName() const { return serverName_; }
    const std::string &userName() const { return userName_; }
    const std::string &nodeName() const { return nodeName_; }

    // The node's channel group (none by default).
    LWChanGroupID chanGrp() const { return group_; }
    void setChanGrp(LWChanGroupID group) { group_ = group; }

    // The instance the node's server made, and the handler that evaluates it
    // (both set by whoever creates the instance; needed to use the node as
    // a source).
    LWInstance instance() const { return instance_; }
    void setInstance(LWInstance inst) { instance_ = inst; }
    const LWNodeHandler *handler() const { return handler_; }
    void setHandler(const LWNodeHandler *handler) { handler_ = handler; }

    // The update option set through NodeFuncs (-1 until set).
    std::int32_t updateOption() const { return updateOption_; }
    void setUpdateOption(std::int32_t value) { updateOption_ = value; }

    // Inputs and outputs in the order of creation.
    HostInput *addInput(std::int32_t type, const char *name, NodeInputEvent event);
    void removeInput(HostInput *input);
    HostOutput *addOutput(std::int32_t type, const char *name);
    void removeOutput(HostOutput *output);
    const std::vector<std::unique_ptr<HostInput>> &inputs() const { return inputs_; }
    const std::vector<std::unique_ptr<HostOutput>> &outputs() const { return outputs_; }
    // By name, or null.
    HostInput *input(std::string_view name) const;
    HostOutput *output(std::string_view name) const;

private:
    std::string serverName_;
    std::string userName_;
    std::string nodeName_;
    LWChanGroupID group_ = nullptr;
    LWInstance instance_ = nullptr;
    const LWNodeHandler *handler_ = nullptr;
    std::int32_t updateOption_ = -1;
    std::vector<std::unique_ptr<HostInput>> inputs_;
    std::vector<std::unique_ptr<HostOutput>> outputs_;
};

// Connecting replaces any earlier source and then calls the input's event
// routine with the node's instance and NIE_CONNECT; disconnecting a connected
// input calls it with NIE_DISCONNECT.
// A constant of 1 value (repeated to 3) or 3 values.
void connectConstant(HostInput &input, const double *values, int count);
void connectFunction(HostInput &input, SampleFunction function);
// Another node's output; throws HostError when the connection would make a
// cycle or the source node has no handler.
void connectOutput(HostInput &input, HostNode &source, HostOutput &output);
void disconnect(HostInput &input);

// Evaluates an input's source for the sample into out (1 double for a
// scalar input, 3 otherwise); answers 0 when nothing is connected. A scalar
// taken from 3 values is the first; 1 value feeds all 3. No allocation.
std::int32_t evaluateInput(HostInput &input, LWNodalAccess *access, double *out);

// The service records answered for "NodeFuncs" and the input and output
// services (one layout under every name).
const LWNodeFuncs *nodeFuncs();
const LWNodeInputFuncs *nodeInputFuncs();
const LWNodeOutputFuncs *nodeOutputFuncs();

} // namespace qelhost
