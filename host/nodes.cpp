// Host nodes, their inputs and outputs, and the services over them.
#include "nodes.h"

#include <algorithm>

#include "module.h"

namespace qelhost {
namespace {

// Keeps the node graph and answers the service tables over it: an ID is cast back to its host
// record, and a null ID gets null, zero or an empty name. A node owns its inputs and outputs,
// while an input only points at its source node and output. The connect functions store the source
// and then tell the input's event routine. Later evaluateInput follows that source; for a node
// output it runs the other node's handler, which may evaluate its own inputs in turn. Refusing
// cycles when connecting keeps that recursion finite.
int widthOf(std::int32_t type) { return type == NOT_SCALAR ? 1 : 3; }

// Checked where the services create inputs and outputs; addInput and addOutput themselves take any
// type.
bool validType(std::int32_t type) {
    return type == NOT_COLOR || type == NOT_SCALAR || type == NOT_VECTOR;
}

// An ID is the record's address, so it must be null or belong to a record that still exists; the
// cast cannot tell.
HostInput *inputOf(NodeInputID id) { return reinterpret_cast<HostInput *>(id); }
HostOutput *outputOf(NodeOutputID id) { return reinterpret_cast<HostOutput *>(id); }

// Called after the input has changed, so a routine that asks inputCheck sees 1 on connecting and 0
// on disconnecting.
void notify(HostInput &input, std::int32_t event) {
    if (input.event)
        input.event(input.node ? input.node->instance() : nullptr, input.id(), event);
}

// The constant's old numbers stay behind, but nothing reads them while the source is None. No
// event is sent from here.
void clearSource(HostInput &input) {
    input.source = SourceKind::None;
    input.function = nullptr;
    input.sourceNode = nullptr;
    input.sourceOutput = nullptr;
}

// Whether `target` feeds `from`, directly or through other nodes.
bool feeds(const HostNode *target, const HostNode *from) {
    // A node counts as feeding itself, so a direct self-connection is refused as well. If A feeds
    // B and B feeds C, connecting C into A asks feeds(A, C), which walks C, B, A and answers true.
    if (from == target)
        return true;
    // Only an output source leads to another node; constants and functions end the search. It
    // terminates because the existing graph has no cycles.
    for (const auto &input : from->inputs())
        if (input->source == SourceKind::Output && input->sourceNode &&
            feeds(target, input->sourceNode))
            return true;
    return false;
}

// The ID of the entry after `item` in its node's list, or null.
template <class Item>
auto nextId(const std::vector<std::unique_ptr<Item>> &all, const Item *item) -> decltype(item->id()) {
    // An item not in the list and the last item both give null, which ends a caller's walk. In a
    // list of A and B, A gives B's ID and B gives null.
    auto it = std::find_if(all.begin(), all.end(), [item](const auto &p) { return p.get() == item; });
    return it == all.end() || it + 1 == all.end() ? nullptr : (*(it + 1))->id();
}

// "NodeFuncs".
const char *nodeName(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->nodeName().c_str() : "";
}
const char *serverUserName(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->userName().c_str() : "";
}
const char *serverName(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->serverName().c_str() : "";
}
LWChanGroupID chanGrp(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->chanGrp() : nullptr;
}
void *nodeInstance(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->instance() : nullptr;
}
void setUpdateOption(NodeID node, std::int32_t value) {
    if (HostNode *n = HostNode::from(node))
        n->setUpdateOption(value);
}

// Node inputs.
NodeInputID inputCreate(NodeID node, std::int32_t type, const char *name, NodeInputEvent event) {
    HostNode *n = HostNode::from(node);
    if (!n || !validType(type))
        return nullptr;
    return n->addInput(type, name, event)->id();
}
void inputDestroy(NodeID node, NodeInputID input) {
    if (HostNode *n = HostNode::from(node))
        n->removeInput(inputOf(input));
}
std::int32_t inputEvaluate(NodeInputID input, LWNodalAccess *access, void *value) {
    HostInput *in = inputOf(input);
    // A null input or null destination answers 0, the same as an unconnected input. The
    // destination needs room for one double if the input is scalar, otherwise three.
    return in && value ? evaluateInput(*in, access, static_cast<double *>(value)) : 0;
}
NodeInputID inputFirst(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n && !n->inputs().empty() ? n->inputs().front()->id() : nullptr;
}
NodeInputID inputNext(NodeInputID input) {
    HostInput *in = inputOf(input);
    if (!in || !in->node)
        return nullptr;
    return nextId(in->node->inputs(), in);
}
NodeID inputNode(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in && in->node ? in->node->id() : nullptr;
}
const char *inputName(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in ? in->name.c_str() : "";
}
std::int32_t inputType(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in ? in->type : 0;
}
std::int32_t inputCheck(NodeInputID input) {
    HostInput *in = inputOf(input);
    // Tells whether a source is set, not whether that source yields a useful value.
    return in && in->source != SourceKind::None ? 1 : 0;
}

// Node outputs.
NodeOutputID outputCreate(NodeID node, std::int32_t type, const char *name) {
    HostNode *n = HostNode::from(node);
    if (!n || !validType(type))
        return nullptr;
    return n->addOutput(type, name)->id();
}
void outputDestroy(NodeID node, NodeOutputID output) {
    if (HostNode *n = HostNode::from(node))
        n->removeOutput(outputOf(output));
}
void outputSetValue(NodeValue value, const void *data) {
    auto *v = reinterpret_cast<HostValue *>(value);
    if (!v || !data)
        return;
    // The output's type decides how many doubles are read from the caller, so a scalar routine may
    // pass the address of a single double. With no output recorded, three are read.
    const int n = v->output ? widthOf(v->output->type) : 3;
    const auto *d = static_cast<const double *>(data);
    for (int c = 0; c < n; ++c)
        v->data[c] = d[c];
    v->set = true;
}
NodeOutputID outputFirst(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n && !n->outputs().empty() ? n->outputs().front()->id() : nullptr;
}
NodeOutputID outputNext(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    if (!out || !out->node)
        return nullptr;
    return nextId(out->node->outputs(), out);
}
const char *outputName(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    return out ? out->name.c_str() : "";
}
std::int32_t outputType(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    return out ? out->type : 0;
}

// Entries are matched to the record's fields by position, so their order is part of the interface.
const LWNodeFuncs NodeFuncs = {nodeName, serverUserName, serverName,
                               chanGrp,  nodeInstance,   setUpdateOption};
const LWNodeInputFuncs InputFuncs = {inputCreate, inputDestroy, inputEvaluate,
                                     inputFirst,  inputNext,    inputNode,
                                     inputName,   inputType,    inputCheck};
const LWNodeOutputFuncs OutputFuncs = {outputCreate, outputDestroy, outputSetValue, outputFirst,
                                       outputNext,   outputName,    outputType};

} // namespace

HostNode::HostNode(std::string serverName, std::string userName, std::string nodeName)
    : serverName_(std::move(serverName)), userName_(std::move(userName)),
      nodeName_(std::move(nodeName)) {}

HostInput *HostNode::addInput(std::int32_t type, const char *name, NodeInputEvent event) {
    auto input = std::make_unique<HostInput>();
    input->node = this;
    input->type = type;
    input->name = name ? name : "";
    input->event = event;
    // Each record is allocated on its own, so its address, and with it the ID already handed out,
    // stays the same when the list grows.
    inputs_.push_back(std::move(input));
    return inputs_.back().get();
}

// Erasing destroys the record and ends its ID. A pointer that is null or not in this node's list
// removes nothing, and no event is sent.
void HostNode::removeInput(HostInput *input) {
    std::erase_if(inputs_, [input](const auto &p) { return p.get() == input; });
}

HostOutput *HostNode::addOutput(std::int32_t type, const char *name) {
    auto output = std::make_unique<HostOutput>();
    output->node = this;
    output->type = type;
    output->name = name ? name : "";
    outputs_.push_back(std::move(output));
    return outputs_.back().get();
}

// Inputs connected to this output keep a plain pointer to it, so they must be disconnected before
// it is removed.
void HostNode::removeOutput(HostOutput *output) {
    std::erase_if(outputs_, [output](const auto &p) { return p.get() == output; });
}

// Names need not be unique: the earliest created match wins, and case matters.
HostInput *HostNode::input(std::string_view name) const {
    for (const auto &input : inputs_)
        if (input->name == name)
            return input.get();
    return nullptr;
}

HostOutput *HostNode::output(std::string_view name) const {
    for (const auto &output : outputs_)
        if (output->name == name)
            return output.get();
    return nullptr;
}

void connectConstant(HostInput &input, const double *values, int count) {
    // Replacing a source sends no disconnect event for the old one; the routine hears only the new
    // connect.
    clearSource(input);
    // One value is repeated, so 0.5 becomes 0.5, 0.5, 0.5. A count of 2 also uses just the first
    // value, and a count of 0 reads nothing and gives zeros, yet still connects.
    for (int c = 0; c < 3; ++c)
        input.constant[c] = count >= 3 ? values[c] : (count > 0 ? values[0] : 0.0);
    input.source = SourceKind::Constant;
    notify(input, NIE_CONNECT);
}

void connectFunction(HostInput &input, SampleFunction function) {
    clearSource(input);
    input.function = std::move(function);
    // An empty function leaves the input unconnected and sends no event, so evaluateInput never
    // calls an empty function.
    input.source = input.function ? SourceKind::Function : SourceKind::None;
    if (input.source != SourceKind::None)
        notify(input, NIE_CONNECT);
}

void connectOutput(HostInput &input, HostNode &source, HostOutput &output) {
    // All three checks come before clearSource, so a refused connection leaves the earlier source
    // intact.
    if (output.node != &source)
        throw HostError("output \"" + output.name + "\" is not an output of node \"" +
                        source.nodeName() + "\"");
    // evaluateInput calls this routine without testing it, so it has to exist before the
    // connection is made.
    if (!source.handler() || !source.handler()->evaluate)
        throw HostError("node \"" + source.nodeName() + "\" has no evaluation to connect from");
    // An input that belongs to no node cannot close a loop, so the search is skipped.
    if (input.node && feeds(input.node, &source))
        throw HostError("connecting \"" + source.nodeName() + "\" to input \"" + input.name +
                        "\" of \"" + input.node->nodeName() + "\" would make a cycle");
    clearSource(input);
    input.sourceNode = &source;
    input.sourceOutput = &output;
    input.source = SourceKind::Output;
    notify(input, NIE_CONNECT);
}

void disconnect(HostInput &input) {
    // Disconnecting twice therefore sends only one event.
    if (input.source == SourceKind::None)
        return;
    clearSource(input);
    notify(input, NIE_DISCONNECT);
}

// With no source it answers 0 and leaves out untouched, so a caller can put its own default there
// first.
std::int32_t evaluateInput(HostInput &input, LWNodalAccess *access, double *out) {
    const int n = widthOf(input.type);
    // Sources write into this three-value buffer, so one that writes three for a scalar input
    // cannot run past the caller's single double. Whatever a source leaves unwritten reads as
    // zero.
    double v[3] = {0, 0, 0};
    switch (input.source) {
    case SourceKind::None:
        return 0;
    case SourceKind::Constant:
        for (int c = 0; c < 3; ++c)
            v[c] = input.constant[c];
        break;
    case SourceKind::Function:
        input.function(access, v);
        break;
    case SourceKind::Output: {
        // The value lives only for this call, so the handler must not keep its ID. If the handler
        // sets nothing, the result is zeros and the answer is still 1.
        HostValue value;
        value.output = input.sourceOutput;
        input.sourceNode->handler()->evaluate(input.sourceNode->instance(), access,
                                              input.sourceOutput->id(), value.id());
        // A scalar source of 0.25 gives a colour input 0.25 three times. A colour of 0.2, 0.5, 0.8
        // gives a scalar input 0.2, because only the first n values are copied out.
        const bool scalar = input.sourceOutput->type == NOT_SCALAR;
        for (int c = 0; c < 3; ++c)
            v[c] = scalar ? value.data[0] : value.data[c];
        break;
    }
    }
    for (int c = 0; c < n; ++c)
        out[c] = v[c];
    return 1;
}

const LWNodeFuncs *nodeFuncs() { return &NodeFuncs; }
const LWNodeInputFuncs *nodeInputFuncs() { return &InputFuncs; }
const LWNodeOutputFuncs *nodeOutputFuncs() { return &OutputFuncs; }

} // namespace qelhost
