// A node of a module with its instance, driven through the server's records.
#include "core/node_instance.h"

namespace qelhost {
namespace {

// Building a std::string from a null pointer is not allowed, and a create that fails by answering
// null may leave the error null too.
std::string errorText(LWError err) { return err ? std::string(err) : std::string("no error text"); }

} // namespace

// The order is fixed by what each step needs: the activation supplies the callbacks, and create
// needs the id of a node that already exists. When the constructor throws, the destructor does not
// run; node_ is then freed as a member, but an instance has to be destroyed by hand.
NodeInstance::NodeInstance(Host &host, const Module &module, std::string_view name,
                           std::string nodeName, std::int32_t version)
    : host_(host), module_(module) {
    activation_ = &host.activateNode(module, name, version);
    const ServerInfo &server = *activation_->server;
    const LWInstanceFuncs &inst = activation_->inst;
    const std::string where = module.path() + ": " + server.name + ": ";
    if (!inst.create)
        throw HostError(where + "the server installed no create routine");
    // The name falls back in two steps, first to the user name, then to the server name for a
    // server without one.
    if (nodeName.empty())
        nodeName = server.userName.empty() ? server.name : server.userName;
    node_ = std::make_unique<HostNode>(server.name, server.userName, std::move(nodeName));
    // The node borrows the handler held in the activation. connectOutput needs it there, since it
    // refuses a source node without an evaluate callback.
    node_->setHandler(&activation_->handler);

    // The host is made current before control passes to the module's create; openPanel does the
    // same before its activation.
    host.makeCurrent();
    LWError err = nullptr;
    LWInstance made = inst.create(inst.priv, node_->id(), &err);
    // Success takes both an instance and a null error. `err` starts as null so that a create that
    // does not touch it counts as free of error.
    if (!made || err) {
        // An instance that comes with an error is not kept.
        if (made && inst.destroy)
            inst.destroy(made);
        throw HostError(where + "create failed: " + errorText(err));
    }
    instance_ = made;
    node_->setInstance(instance_);
}

// The instance goes first, while the node whose id it was created with still exists for the
// destroy callback.
NodeInstance::~NodeInstance() {
    if (instance_ && activation_->inst.destroy)
        activation_->inst.destroy(instance_);
    instance_ = nullptr;
    node_.reset();
}

// A null LWError means success, so a callback the server left out counts as one that succeeded.
// The same holds for save, copy, init and newTime.
LWError NodeInstance::load(const LWLoadState *state) {
    return activation_->inst.load ? activation_->inst.load(instance_, state) : nullptr;
}

LWError NodeInstance::save(const LWSaveState *state) {
    return activation_->inst.save ? activation_->inst.save(instance_, state) : nullptr;
}

// Instance data is private to its server, so both nodes must share one activation record;
// comparing the pointers settles that. The copy callback takes the destination first, then the
// source.
LWError NodeInstance::copyFrom(const NodeInstance &source) {
    if (source.activation_ != activation_)
        return "copy between nodes of different servers";
    return activation_->inst.copy ? activation_->inst.copy(instance_, source.instance_) : nullptr;
}

const char *NodeInstance::describe() {
    return activation_->inst.descln ? activation_->inst.descln(instance_) : nullptr;
}

LWError NodeInstance::init(std::int32_t mode) {
    return activation_->rend.init ? activation_->rend.init(instance_, mode) : nullptr;
}

LWError NodeInstance::newTime(LWFrame frame, LWTime time) {
    return activation_->rend.newTime ? activation_->rend.newTime(instance_, frame, time) : nullptr;
}

void NodeInstance::cleanup() {
    if (activation_->rend.cleanup)
        activation_->rend.cleanup(instance_);
}

// `value` is reused from call to call: the output chosen here stays in it, and `set` is cleared so
// that the caller can tell whether this evaluation stored anything. The numbers themselves are not
// cleared and keep their old contents if it did not. A node without outputs is evaluated with a
// null output id.
void NodeInstance::evaluateInto(LWNodalAccess *access, HostValue &value) {
    if (!value.output && !node_->outputs().empty())
        value.output = node_->outputs().front().get();
    value.set = false;
    if (activation_->handler.evaluate)
        activation_->handler.evaluate(instance_, access,
                                      value.output ? value.output->id() : nullptr, value.id());
}

// A fresh HostValue for each call keeps earlier results out. A scalar output writes only the first
// number; the other two stay as HostValue starts them.
std::array<double, 3> NodeInstance::evaluate(LWNodalAccess *access, HostOutput *output) {
    HostValue value;
    value.output = output;
    evaluateInto(access, value);
    return {value.data[0], value.data[1], value.data[2]};
}

// The panel's server is looked up under the node's server name, not its user name or the name of
// this node.
LWXPanelID NodeInstance::openPanel(std::int32_t version) {
    const ServerInfo &node = *activation_->server;
    const ServerInfo *server = module_.findServer(LWNODE_ICLASS, node.name);
    if (!server)
        throw HostError(module_.path() + ": no " LWNODE_ICLASS " server named \"" + node.name +
                        "\"");
    host_.makeCurrent();
    // The record is emptied first so that nothing from an earlier panel remains, then given the
    // instance, which the activation reads to know what the panel is for. It is a member so that
    // interfaceRecord can show it afterwards.
    interface_ = LWInterface{};
    interface_.inst = instance_;
    std::int32_t code = module_.activate(*server, version, Host::global(), &interface_);
    if (code != AFUNC_OK)
        throw HostError(module_.path() + ": activation of " LWNODE_ICLASS " \"" + node.name +
                        "\" answered " + std::to_string(code) + " (" +
                        activationCodeText(code) + ")");
    return interface_.panel;
}

} // namespace qelhost
