/*
 * Runs one node inside a host of its own: NodeSession builds the host, creates the node, applies
 * panel edits and ties constants to inputs. evaluateCase drives a whole case through it, first
 * edits, then connections, then lights and the sample, and shadeOneSample takes the node through
 * init, newTime, evaluate and cleanup. Most failures are thrown as HostError, while remarks that
 * do not stop the run go to the caller's warnings list, which must outlive the session.
 */
#include "session/session.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "core/files.h"

#include "core/params.h"
#include "platform/platform.h"
#include "core/sample.h"

namespace qelhost {

NodeSession::NodeSession(const Module &module, const std::string &node,
                         const SessionOptions &options) {
    HostProfile profile;
    profile.build = options.build;
    profile.kind = options.modeler ? HostKind::Modeler : HostKind::Layout;
    profile.processorMask = options.processorMask;
    warnings_ = options.warnings;
    host_ = std::make_unique<Host>(profile);
    host_->setPanelService(panelService());
    setPanelParameterService(vparmFuncs());
    // Checked before the instance is made, so that a misspelt name gets the message with
    // suggestions.
    if (!module.findNode(node)) throw HostError(unknownNodeMessage(module, node));
    node_ = std::make_unique<NodeInstance>(*host_, module, node);
}

NodeSession::~NodeSession() {
    // The node was created with a reference to the host, so it has to go while the host still
    // exists.
    node_.reset();
    host_.reset();
}

LWXPanelID NodeSession::panel() {
    // A separate flag remembers the attempt, so a node whose panel came back null is not asked to
    // open it again.
    if (!panelOpened_) {
        panel_ = node_->openPanel();
        panelOpened_ = true;
    }
    return panel_;
}

void NodeSession::edit(const CaseEdit &edit) {
    const LWXPanelID p = panel();
    if (!p) throw HostError("node '" + node_->server().userName + "' has no panel");
    // A shared label is refused and a 0-255 colour read as such (eval_case.h).
    const PreparedEdit prepared = prepareEdit(viewPanel(p), edit);
    if (!prepared.error.empty()) throw HostError(prepared.error);
    if (!prepared.note.empty() && warnings_) warnings_->push_back(prepared.note);
    const PanelEditResult result = editPanelControl(p, prepared.address, prepared.value);
    if (!result.ok) throw HostError(result.message);
    // Quotes the value as the user wrote it, not the converted one that was sent to the panel.
    if (!result.held.empty() && warnings_) warnings_->push_back(edit.label + "=" + edit.value + ": " + result.held);
}

std::unique_ptr<Module> openModule(const std::string &path, const std::string &command, std::ostream &err) {
    std::string error;
    auto module = Module::tryOpen(path.empty() ? defaultModulePath() : path, error);
    if (!module) err << "qelhost " << command << ": " << error << '\n';
    return module;
}

std::string unknownNodeMessage(const Module &module, const std::string &name) {
    std::vector<std::string> names;
    for (const ServerInfo &s : module.servers()) {
        if (s.className != LWNODE_HCLASS) continue;
        // Both names of a node are offered as suggestions, since a case may use either.
        if (!s.userName.empty()) names.push_back(s.userName);
        names.push_back(s.name);
    }
    return "unknown node '" + name + "'" + didYouMean(name, names);
}

void NodeSession::connect(const CaseConnection &connection) {
    HostInput *input = node_->node().input(connection.input);
    if (!input) {
        std::string known;
        for (const auto &in : node_->node().inputs()) known += (known.empty() ? "" : ", ") + in->name;
        throw HostError("node '" + node_->server().userName + "' has no input '" +
                        connection.input + "' (inputs: " + known + ")");
    }
    const int want = input->type == NOT_SCALAR ? 1 : 3;
    // A single number suits every input. The count goes along to connectConstant, so for an input
    // of three values it can tell one number from a full triple.
    if (static_cast<int>(connection.value.size()) != want && connection.value.size() != 1)
        throw HostError("input '" + connection.input + "' takes " + (want == 1 ? "one number" : "one or three numbers"));
    connectConstant(*input, connection.value.data(), static_cast<int>(connection.value.size()));
}

std::string defaultModulePath() {
    // A QEL_MODULE that is set and not empty wins without a check that the file exists.
    if (const char *env = std::getenv("QEL_MODULE"); env && *env) return env;
    const std::filesystem::path exe = platform::executablePath();
    if (exe.empty()) return "Qel_Shader_Node.p";
    const std::filesystem::path beside = exe.parent_path() / "Qel_Shader_Node.p";
    const std::filesystem::path installed = exe.parent_path().parent_path() / "lib" / "qel-shader-node" / "Qel_Shader_Node.p";
    std::error_code ec;
    // The installed copy is chosen only when it exists and none lies beside the program. If
    // neither exists, the path beside the program is returned. Passing ec keeps exists from
    // throwing.
    if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) return installed.string();
    return beside.string();
}

namespace {

Vec3 normalized(const Vec3 &v) {
    const double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Written as a negation so that NaN is caught along with zero; both come back unscaled. For
    // 0,3,4 the squared length is 25 and the result 0,0.6,0.8.
    if (!(len2 > 0)) return v;
    const double s = 1 / std::sqrt(len2);
    return {v[0] * s, v[1] * s, v[2] * s};
}

} // namespace

Vec3 evaluateCase(const Module &module, const EvalCase &c, std::vector<std::string> *warnings) {
    SessionOptions options;
    options.warnings = warnings;
    // Without a build in the case, the default of SessionOptions stands.
    if (c.build) options.build = *c.build;
    options.modeler = c.modeler;
    NodeSession session(module, c.node, options);
    for (const CaseEdit &e : c.edits) session.edit(e);
    for (const CaseConnection &conn : c.connections) session.connect(conn);

    SceneModel &scene = session.host().scene();
    for (const CaseLight &l : c.lights) {
        SceneLight light;
        light.name = l.name;
        light.direction = l.dir;
        light.color = l.color;
        light.active = l.active;
        light.flags = l.flags;
        scene.addLight(light);
    }
    scene.ambient = c.ambient;
    SceneObject sampleObject;
    sampleObject.name = "Sample";
    const LWItemID object = scene.addObject(sampleObject);

    SampleSpec spec;
    spec.normal = normalized(c.normal);
    const Vec3 toEye = normalized(c.view);
    // The eye sits one unit from the sample and the ray runs back toward it: a view of 0,0,2 gives
    // source 0,0,1 and direction 0,0,-1.
    spec.raySource = toEye;
    spec.rayDir = Vec3{-toEye[0], -toEye[1], -toEye[2]};
    spec.object = object;
    spec.flags = c.rayFlags;
    LWNodalAccess access = makeAccess(spec);
    const SimpleIllumination illumination(scene);
    return shadeOneSample(session.node(), illumination, access, c.preview, c.time, scene.framesPerSecond);
}

// Cleanup follows a failed newTime, since init has already succeeded by then, but not a failed
// init.
Vec3 shadeOneSample(NodeInstance &node, const Illumination &illumination, LWNodalAccess &access,
                    bool preview, double time, double framesPerSecond) {
    if (const LWError err = node.init(preview ? LWINIT_PREVIEW : LWINIT_RENDER))
        throw HostError(std::string("init failed: ") + err);
    // Rounds to the nearest frame: 0.5 seconds at 30 frames per second is frame 15. The node still
    // gets the exact time.
    const auto frame = static_cast<LWFrame>(std::lround(time * framesPerSecond));
    if (const LWError err = node.newTime(frame, time)) {
        node.cleanup();
        throw HostError(std::string("newTime failed: ") + err);
    }
    Vec3 color;
    {
        // The inner block ends the scope right after evaluate, before cleanup runs.
        SampleScope scope(illumination, access);
        color = node.evaluate(&access);
    }
    node.cleanup();
    return color;
}

} // namespace qelhost
