// Host nodes, their inputs and outputs, and the services over them.
#include "core/nodes.h"

#include <algorithm>

#include "core/module.h"
#include "core/traps.h"

namespace qelhost {
namespace {

// The number of doubles a value of this type has: one for a scalar, three for the rest, which also
// covers an unknown type.
int widthOf(std::int32_t type) { return type == NOT_SCALAR ? 1 : 3; }

// Gate for the create services: a type outside these three makes no input or output.
bool validType(std::int32_t type) {
    return type == NOT_COLOR || type == NOT_SCALAR || type == NOT_VECTOR;
}

// An id is the address of the object itself, cast there and back without a lookup. It therefore
// holds only until its input or output is removed.
HostInput *inputOf(NodeInputID id) { return reinterpret_cast<HostInput *>(id); }
HostOutput *outputOf(NodeOutputID id) { return reinterpret_cast<HostOutput *>(id); }

// The callers change the connection first and notify afterwards, so the callback already sees the
// new state. It gets the instance of the node that owns the input, or null for an input without a
// node.
void notify(HostInput &input, std::int32_t event, std::int32_t connectionType) {
    if (input.event)
        input.event(input.node ? input.node->instance() : nullptr, input.id(), event, connectionType);
}

// Drops the source without sending an event; that is left to the caller. The constant's old
// numbers stay, but are read only while the source is Constant.
void clearSource(HostInput &input) {
    input.source = SourceKind::None;
    input.function = nullptr;
    input.sourceNode = nullptr;
    input.sourceOutput = nullptr;
}

// Whether `target` feeds `from`, directly or through other nodes.
bool feeds(const HostNode *target, const HostNode *from) {
    // A node counts as feeding itself, which rules out connecting it to its own input. With A
    // feeding B and B feeding C, feeds(A, C) goes from C to B to A and answers true, so C cannot
    // be connected back to A. The walk ends because connectOutput lets no cycle come into being.
    if (from == target)
        return true;
    // Only connections to another node's output are followed; constants and sample functions end
    // the walk.
    for (const auto &input : from->inputs())
        if (input->source == SourceKind::Output && input->sourceNode &&
            feeds(target, input->sourceNode))
            return true;
    return false;
}

// Walking a node's inputs or outputs: the entry's place in its list, the
// entries around it, and the 1-based indexes the services count in.
template <class Item>
std::ptrdiff_t placeOf(const std::vector<std::unique_ptr<Item>> &all, const Item *item) {
    // A linear search by address. The -1 for an item not in the list becomes 0 in the 1-based
    // index services, which is their answer for "not found".
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].get() == item)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// A place before the first or after the last entry gives null, and that is how walks with next and
// previous end.
template <class Item>
auto idAt(const std::vector<std::unique_ptr<Item>> &all, std::ptrdiff_t place) -> decltype(all[0]->id()) {
    if (place < 0 || static_cast<std::size_t>(place) >= all.size())
        return nullptr;
    return all[static_cast<std::size_t>(place)]->id();
}

// An item that is not in the list must be caught here: its place of -1 plus a step of 1 would be 0
// and answer the first entry.
template <class Item>
auto stepFrom(const std::vector<std::unique_ptr<Item>> &all, const Item *item, std::ptrdiff_t step)
    -> decltype(item->id()) {
    const std::ptrdiff_t place = placeOf(all, item);
    return place < 0 ? nullptr : idAt(all, place + step);
}

std::int32_t countOf(std::size_t size) { return static_cast<std::int32_t>(size); }

// "NodeFuncs".
const char *nodeName(NodeID node) {
    // The text belongs to the node, so the pointer holds only as long as the node and its name do.
    // Without a node the answer is an empty string rather than null, so callers can print it
    // unchecked.
    HostNode *n = HostNode::from(node);
    return n ? n->nodeName().c_str() : "";
}
const char *serverUserName(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->userName().c_str() : "";
}
LWChanGroupID chanGrp(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->chanGrp() : nullptr;
}
void setNodeColor(NodeID node, std::int32_t rgb[3]) {
    // The array comes from the module and may be null; the color is then left alone.
    if (HostNode *n = HostNode::from(node); n && rgb)
        n->setColor({rgb[0], rgb[1], rgb[2]});
}
void setNodeColor3(NodeID node, std::int32_t r, std::int32_t g, std::int32_t b) {
    if (HostNode *n = HostNode::from(node))
        n->setColor({r, g, b});
}
void setNodePreviewType(NodeID node, std::int32_t type) {
    if (HostNode *n = HostNode::from(node))
        n->setPreviewType(type);
}
void updateNodePreview(NodeID node) {
    if (HostNode *n = HostNode::from(node))
        n->countPreviewUpdate();
}

// Node inputs.
NodeInputID inputCreate(NodeID node, std::int32_t type, const char *name, NodeInputEvent *event) {
    // Null means that nothing was added, either for want of a node or because the type is not one
    // of the three known ones.
    HostNode *n = HostNode::from(node);
    if (!n || !validType(type))
        return nullptr;
    return n->addInput(type, name, event)->id();
}
// removeInput compares addresses within this node only, so an input of another node, or null,
// removes nothing.
void inputDestroy(NodeID node, NodeInputID input) {
    if (HostNode *n = HostNode::from(node))
        n->removeInput(inputOf(input));
}
// Answers 1 when a value was written and 0 when not, in which case `value` is untouched and a
// default put there beforehand survives. The buffer needs one double for a scalar input and three
// for a color or vector.
std::int32_t inputEvaluate(NodeInputID input, LWNodalAccess *access, void *value) {
    HostInput *in = inputOf(input);
    return in && value ? evaluateInput(*in, access, static_cast<double *>(value)) : 0;
}
std::int32_t inputCheck(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in && in->source != SourceKind::None ? 1 : 0;
}
NodeInputID inputFirst(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? idAt(n->inputs(), 0) : nullptr;
}
// The place is searched again on each step, so the list may change between two calls as long as
// the input passed in still exists.
NodeInputID inputNext(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in && in->node ? stepFrom(in->node->inputs(), in, 1) : nullptr;
}
NodeInputID inputPrevious(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in && in->node ? stepFrom(in->node->inputs(), in, -1) : nullptr;
}
std::int32_t inputCount(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? countOf(n->inputs().size()) : 0;
}
// Indexes count from 1: index 1 is place 0, while index 0 becomes place -1 and answers null.
// Widening comes before the subtraction, so the smallest 32-bit index does not overflow where
// ptrdiff_t is 64 bits.
NodeInputID inputByIndex(NodeID node, std::int32_t index) {
    HostNode *n = HostNode::from(node);
    return n ? idAt(n->inputs(), static_cast<std::ptrdiff_t>(index) - 1) : nullptr;
}
// An input at place 2 has index 3; one that does not belong to the node has place -1 and so index
// 0.
std::int32_t inputIndex(NodeID node, NodeInputID input) {
    HostNode *n = HostNode::from(node);
    return n ? static_cast<std::int32_t>(placeOf(n->inputs(), inputOf(input)) + 1) : 0;
}
// The input must belong to the node named by the caller, otherwise nothing happens.
void inputDisconnect(NodeID node, NodeInputID input) {
    HostInput *in = inputOf(input);
    if (in && in->node && in->node == HostNode::from(node))
        disconnect(*in);
}
NodeID inputNode(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in && in->node ? in->node->id() : nullptr;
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
// The number of doubles read from `data` follows the output's type: a scalar output reads just
// one, since the caller may have no more than that. A value without an output reads three. `set`
// records that the server delivered something.
void outputSetValue(NodeValue value, void *data) {
    auto *v = reinterpret_cast<HostValue *>(value);
    if (!v || !data)
        return;
    const int n = v->output ? widthOf(v->output->type) : 3;
    const auto *d = static_cast<const double *>(data);
    for (int c = 0; c < n; ++c)
        v->data[c] = d[c];
    v->set = true;
}
// Points into the HostValue itself, so it holds only as long as that value; writing through it
// does not raise `set`.
void *outputGetValue(NodeValue value) {
    auto *v = reinterpret_cast<HostValue *>(value);
    return v ? v->data : nullptr;
}
std::int32_t outputGetType(NodeValue value) {
    auto *v = reinterpret_cast<HostValue *>(value);
    return v && v->output ? v->output->type : 0;
}
NodeOutputID outputFirst(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? idAt(n->outputs(), 0) : nullptr;
}
NodeOutputID outputNext(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    return out && out->node ? stepFrom(out->node->outputs(), out, 1) : nullptr;
}
NodeOutputID outputPrevious(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    return out && out->node ? stepFrom(out->node->outputs(), out, -1) : nullptr;
}
std::int32_t outputCount(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? countOf(n->outputs().size()) : 0;
}
// The same 1-based counting as for inputs: index 1 is the first output, and 0 or one past the last
// answers null.
NodeOutputID outputByIndex(NodeID node, std::int32_t index) {
    HostNode *n = HostNode::from(node);
    return n ? idAt(n->outputs(), static_cast<std::ptrdiff_t>(index) - 1) : nullptr;
}
std::int32_t outputIndex(NodeID node, NodeOutputID output) {
    HostNode *n = HostNode::from(node);
    return n ? static_cast<std::int32_t>(placeOf(n->outputs(), outputOf(output)) + 1) : 0;
}
NodeID outputNode(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    return out && out->node ? out->node->id() : nullptr;
}

// Traps go in first and the real services over them, so an entry not assigned here keeps its trap.
// In the reverse order the traps would replace the services. The input and output tables are built
// in the same way.
LWNodeFuncs makeNodeFuncs() {
    LWNodeFuncs f;
    fillWithTraps(f, "LWNodeFuncs");
    f.nodeName = nodeName;
    f.serverUserName = serverUserName;
    f.chanGrp = chanGrp;
    f.setNodeColor = setNodeColor;
    f.setNodeColor3 = setNodeColor3;
    f.setNodePreviewType = setNodePreviewType;
    f.UpdateNodePreview = updateNodePreview;
    return f;
}

LWNodeInputFuncs makeInputFuncs() {
    LWNodeInputFuncs f;
    fillWithTraps(f, "LWNodeInputFuncs");
    f.create = inputCreate;
    f.destroy = inputDestroy;
    f.evaluate = inputEvaluate;
    f.check = inputCheck;
    f.first = inputFirst;
    f.next = inputNext;
    f.previous = inputPrevious;
    f.numInputs = inputCount;
    f.byIndex = inputByIndex;
    f.getIndex = inputIndex;
    f.disconnect = inputDisconnect;
    f.node = inputNode;
    return f;
}

LWNodeOutputFuncs makeOutputFuncs() {
    LWNodeOutputFuncs f;
    fillWithTraps(f, "LWNodeOutputFuncs");
    f.create = outputCreate;
    f.destroy = outputDestroy;
    f.setValue = outputSetValue;
    f.getValue = outputGetValue;
    f.getType = outputGetType;
    f.first = outputFirst;
    f.next = outputNext;
    f.previous = outputPrevious;
    // The field is called numInputs in this table as well, but it counts outputs here.
    f.numInputs = outputCount;
    f.byIndex = outputByIndex;
    f.getIndex = outputIndex;
    f.node = outputNode;
    return f;
}

} // namespace

HostNode::HostNode(std::string serverName, std::string userName, std::string nodeName)
    : serverName_(std::move(serverName)), userName_(std::move(userName)),
      nodeName_(std::move(nodeName)) {}

// Each input is allocated on its own, so its address, which serves as its id, stays the same when
// the vector grows. The node owns it and the returned pointer is borrowed. A null name is stored
// as an empty string.
HostInput *HostNode::addInput(std::int32_t type, const char *name, NodeInputEvent *event) {
    auto input = std::make_unique<HostInput>();
    input->node = this;
    input->type = type;
    input->name = name ? name : "";
    input->event = event;
    inputs_.push_back(std::move(input));
    return inputs_.back().get();
}

// Removing frees the input without sending it an event. The others keep their order, so the
// indexes of those behind it drop by one.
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

void HostNode::removeOutput(HostOutput *output) {
    std::erase_if(outputs_, [output](const auto &p) { return p.get() == output; });
}

// Names need not be unique; the first input of that name is found, and later ones can be reached
// only by id or index.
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

// Replaces any earlier source with one connect event and no disconnect before it. All three
// numbers are filled whatever the input's type, so evaluation need not know how many were given.
void connectConstant(HostInput &input, const double *values, int count) {
    clearSource(input);
    // Three or more values are taken one by one, while one or two spread the first: {0.2, 0.7}
    // with a count of 2 gives 0.2, 0.2, 0.2. A count of 0 gives zeros without reading `values`.
    for (int c = 0; c < 3; ++c)
        input.constant[c] = count >= 3 ? values[c] : (count > 0 ? values[0] : 0.0);
    input.source = SourceKind::Constant;
    notify(input, NIE_CONNECT, input.type);
}

// An empty function leaves the input unconnected and sends no event, even if it had a source
// before. Otherwise evaluateInput may call the function without testing it.
void connectFunction(HostInput &input, SampleFunction function) {
    clearSource(input);
    input.function = std::move(function);
    input.source = input.function ? SourceKind::Function : SourceKind::None;
    if (input.source != SourceKind::None)
        notify(input, NIE_CONNECT, input.type);
}

void connectOutput(HostInput &input, HostNode &source, HostOutput &output) {
    // The three checks come before the first change, so a refused connection leaves the old source
    // in place.
    if (output.node != &source)
        throw HostError("output \"" + output.name + "\" is not an output of node \"" +
                        source.nodeName() + "\"");
    // evaluateInput calls the source's evaluate without testing it and relies on this check.
    if (!source.handler() || !source.handler()->evaluate)
        throw HostError("node \"" + source.nodeName() + "\" has no evaluation to connect from");
    // An input that belongs to no node cannot close a cycle, so the search is skipped for it.
    if (input.node && feeds(input.node, &source))
        throw HostError("connecting \"" + source.nodeName() + "\" to input \"" + input.name +
                        "\" of \"" + input.node->nodeName() + "\" would make a cycle");
    clearSource(input);
    input.sourceNode = &source;
    input.sourceOutput = &output;
    input.source = SourceKind::Output;
    // The event carries the type of the output, not of the input, so the callback learns what kind
    // of value is coming in. The other two connect functions have no output and pass the input's
    // own type.
    notify(input, NIE_CONNECT, output.type);
}

// An input without a source returns early, so disconnecting twice sends one event.
void disconnect(HostInput &input) {
    if (input.source == SourceKind::None)
        return;
    clearSource(input);
    notify(input, NIE_DISCONNECT, 0);
}

// Answers 0 and leaves `out` alone when nothing is connected. Otherwise each kind of source fills
// three numbers in `v`, and only as many as the input's type has are copied out. A source node may
// evaluate its own inputs in turn, so a single call can run through a whole chain of nodes.
std::int32_t evaluateInput(HostInput &input, LWNodalAccess *access, double *out) {
    const int n = widthOf(input.type);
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
        // The value lives for this one call and starts fresh. Its output has to be set first,
        // because outputSetValue takes the number of doubles to read from it.
        HostValue value;
        value.output = input.sourceOutput;
        input.sourceNode->handler()->evaluate(input.sourceNode->instance(), access,
                                              input.sourceOutput->id(), value.id());
        // A scalar is spread over all three numbers: 0.5 reaches a color input as 0.5, 0.5, 0.5.
        // The other way round, a color of 0.2, 0.7, 0.1 reaches a scalar input as 0.2, since only
        // the first number is copied out below.
        const bool scalar = input.sourceOutput->type == NOT_SCALAR;
        for (int c = 0; c < 3; ++c)
            v[c] = scalar ? value.data[0] : value.data[c];
        break;
    }
    }
    // Writing just n numbers matters to a caller that passes the address of a single double for a
    // scalar input.
    for (int c = 0; c < n; ++c)
        out[c] = v[c];
    return 1;
}

const char *nodeServerName(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->serverName().c_str() : "";
}

LWInstance nodeInstance(NodeID node) {
    HostNode *n = HostNode::from(node);
    return n ? n->instance() : nullptr;
}

// Like the node's texts, the name belongs to the input and holds until that is removed; a null id
// gives an empty string.
const char *inputName(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in ? in->name.c_str() : "";
}

std::int32_t inputType(NodeInputID input) {
    HostInput *in = inputOf(input);
    return in ? in->type : 0;
}

const char *outputName(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    return out ? out->name.c_str() : "";
}

std::int32_t outputType(NodeOutputID output) {
    HostOutput *out = outputOf(output);
    return out ? out->type : 0;
}

// The table is built on the first call, which C++ guarantees to happen once even with several
// threads, and the same address is answered from then on. Modules may therefore keep the pointer.
// The input and output tables below work alike.
const LWNodeFuncs *nodeFuncs() {
    static const LWNodeFuncs funcs = makeNodeFuncs();
    return &funcs;
}

const LWNodeInputFuncs *nodeInputFuncs() {
    static const LWNodeInputFuncs funcs = makeInputFuncs();
    return &funcs;
}

const LWNodeOutputFuncs *nodeOutputFuncs() {
    static const LWNodeOutputFuncs funcs = makeOutputFuncs();
    return &funcs;
}

} // namespace qelhost
