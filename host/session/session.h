// One node brought up the way the host's node editor would: a host of the
// chosen kind, the node's server activated, an instance on a fresh node, its
// panel opened, and then edits and connections applied as a user would.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "session/eval_case.h"
#include "core/host.h"
#include "core/module.h"
#include "core/node_instance.h"
#include "panel/panel_service.h"
#include "core/sample.h"

namespace qelhost {

struct SessionOptions {
    unsigned build = 2800;
    bool modeler = false;
    std::vector<std::string> *warnings = nullptr; // edits held to a limit are told here, "LABEL=VALUE: held to ..."
    std::optional<std::uint32_t> processorMask{}; // the host's "Qel Processor Mask"
};

class NodeSession {
public:
    // Throws HostError when the node is unknown or cannot be created.
    NodeSession(const Module &module, const std::string &node, const SessionOptions &options);
    ~NodeSession();

    Host &host() { return *host_; }
    NodeInstance &node() { return *node_; }
    // The node's panel, opened on first use (null when the node makes none).
    LWXPanelID panel();

    // A panel edit as a user makes it; throws HostError with the panel's
    // message when it fails.
    void edit(const CaseEdit &edit);
    // A constant on a node input; throws HostError for an unknown input or a
    // value of the wrong size.
    void connect(const CaseConnection &connection);

private:
    std::vector<std::string> *warnings_ = nullptr;
    std::unique_ptr<Host> host_;
    std::unique_ptr<NodeInstance> node_;
    bool panelOpened_ = false;
    LWXPanelID panel_ = nullptr;
};

// The module qelhost uses when none is named: $QEL_MODULE when set, else
// Qel_Shader_Node.p beside the executable, else the installed one in
// ../lib/qel-shader-node/ from the executable's folder.
std::string defaultModulePath();

// The module at `path` (the one qelhost finds when empty), or null after
// writing "qelhost COMMAND: why" to `err`.
std::unique_ptr<Module> openModule(const std::string &path, const std::string &command, std::ostream &err);

// "unknown node 'NAME'" with the nearest of the module's node names.
std::string unknownNodeMessage(const Module &module, const std::string &name);

// One render of one sample: init in the mode, newTime at `time`, the
// evaluation inside a SampleScope, cleanup. Throws HostError when init or
// newTime fails.
Vec3 shadeOneSample(NodeInstance &node, const Illumination &illumination, LWNodalAccess &access,
                    bool preview, double time, double framesPerSecond);

// Evaluates one case through a fresh session: edits, connections, lights,
// init, newTime, one sample. Throws HostError on a bad case; edits held to
// a limit are told in `warnings`.
Vec3 evaluateCase(const Module &module, const EvalCase &c, std::vector<std::string> *warnings = nullptr);

} // namespace qelhost
