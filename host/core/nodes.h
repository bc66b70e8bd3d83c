// Host-side nodes ("NodeFuncs") with their inputs and outputs (the node
// input and output services). NodeID, NodeInputID and NodeOutputID are the
// addresses of the records below. Inputs are connected before rendering; the
// per-sample evaluate only follows what was set up.
//
// The records served hold the host's real layouts; every slot the host does
// not serve holds a trap (traps.h). What the host itself needs to know of a
// node, an input or an output (server name, instance, names and types) it
// reads through the C++ accessors below, never through the records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    NodeInputEvent *event = nullptr;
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
// 3 otherwise, and marks the value set; getValue answers `data` and getType
// the output's connection type.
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

    // The preview type set through NodeFuncs' setNodePreviewType (NPT_
    // values; -1 until set).
    std::int32_t previewType() const { return previewType_; }
    void setPreviewType(std::int32_t type) { previewType_ = type; }

    // The colour set through setNodeColor or setNodeColor3, when one was.
    const std::optional<std::array<std::int32_t, 3>> &color() const { return color_; }
    void setColor(const std::array<std::int32_t, 3> &rgb) { color_ = rgb; }

    // How many times UpdateNodePreview asked for the preview to be redrawn.
    int previewUpdates() const { return previewUpdates_; }
    void countPreviewUpdate() { ++previewUpdates_; }

    // Inputs and outputs in the order of creation.
    HostInput *addInput(std::int32_t type, const char *name, NodeInputEvent *event);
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
    std::int32_t previewType_ = -1;
    std::optional<std::array<std::int32_t, 3>> color_{};
    int previewUpdates_ = 0;
    std::vector<std::unique_ptr<HostInput>> inputs_;
    std::vector<std::unique_ptr<HostOutput>> outputs_;
};

// Connecting replaces any earlier source and then calls the input's event
// routine with the node's instance, NIE_CONNECT and the connection type of
// what now feeds it: the output's type for another node's output, the
// input's own type for a constant or a function (they are made to fit it).
// Disconnecting a connected input calls it with NIE_DISCONNECT and 0.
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

// The host's own accessors of what the records no longer carry; each
// answers an empty text, null or 0 for null.
const char *nodeServerName(NodeID node);
LWInstance nodeInstance(NodeID node);
const char *inputName(NodeInputID input);
std::int32_t inputType(NodeInputID input);
const char *outputName(NodeOutputID output);
std::int32_t outputType(NodeOutputID output);

// The service records answered for "NodeFuncs" and the input and output
// services (one layout under every name), traps in the slots not served.
const LWNodeFuncs *nodeFuncs();
const LWNodeInputFuncs *nodeInputFuncs();
const LWNodeOutputFuncs *nodeOutputFuncs();

} // namespace qelhost
