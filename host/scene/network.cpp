/*
 * Creates the nodes of each surface, loads and connects them, runs them through a render, and
 * rewrites scenes from one storage form to another. A render goes through instantiateSurfaces,
 * beginRender, shadeSurface for the samples and finally endRender. Conversion needs no
 * connections: it loads each node from its saved blocks and lets the node save itself again in the
 * target form. Both paths share makeNode and loadNode, which report a refusal as a SceneError
 * carrying the source and line.
 */
#include "scene/network.h"

#include "core/files.h"

#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "storage/storage.h"

namespace qelhost::scene {

namespace {

std::string where(const std::string &source, int line) {
    return line > 0 ? source + ":" + std::to_string(line) : source;
}

// Being noreturn lets makeNode and outputOf end on a refusal without returning a value.
[[noreturn]] void refuseAt(const std::string &source, int line, const std::string &what) {
    throw SceneError(where(source, line) + ": " + what);
}

std::string namesOf(const HostNode &node, bool inputs) {
    std::string out;
    auto add = [&](const std::string &n) { out += (out.empty() ? "\"" : ", \"") + n + "\""; };
    if (inputs) {
        for (const auto &in : node.inputs()) add(in->name);
    } else {
        for (const auto &o : node.outputs()) add(o->name);
    }
    return out.empty() ? "none" : out;
}

// Only a HostError is reworded with the node's place in the scene; other exceptions pass through
// unchanged.
std::unique_ptr<NodeInstance> makeNode(Host &host, const Module &module, const std::string &source, int line,
                                       const std::string &server, const std::string &name) {
    try {
        return std::make_unique<NodeInstance>(host, module, server, name);
    } catch (const HostError &e) {
        refuseAt(source, line, "node \"" + name + "\" (" + server + "): " + e.what());
    }
}

// Hands the node its saved blocks through a load state of the form they
// were read in.
void loadNode(NodeInstance &node, const BlockList &blocks, StorageForm form, const std::string &source, int line,
              const std::string &name) {
    // A text session takes the block list as it is, while a binary one reads bytes, so the blocks
    // are serialised again for it. The session is declared outside the branches because the load
    // and the error check below both need it.
    std::unique_ptr<LoadSession> session;
    if (form == StorageForm::Text) {
        session = std::make_unique<LoadSession>(blocks, source);
    } else {
        session = std::make_unique<LoadSession>(serializeBinary(blocks), StorageForm::Binary, source);
    }
    const LWError err = node.load(session->state());
    if (err) refuseAt(source, line, "node \"" + name + "\" refused its blocks: " + err);
    // The node may return no error although the session recorded one while it was reading, so both
    // are checked.
    if (session->error()) refuseAt(source, line, "node \"" + name + "\": " + session->error()->message());
}

// Never answers null: an unknown name is refused with the list of outputs the node does have.
HostOutput *outputOf(NodeInstance &node, const std::string &output, const std::string &source, int line) {
    HostOutput *out = node.node().output(output);
    if (!out)
        refuseAt(source, line, "node \"" + node.node().nodeName() + "\" has no output \"" + output +
                                   "\" (it has " + namesOf(node.node(), false) + ")");
    return out;
}

} // namespace

// Answers the first match, or null. The pointer belongs to the network but survives growth of the
// list, since each node is held through its own unique_ptr.
NodeInstance *SurfaceNetwork::findNode(std::string_view nodeName) const {
    for (const auto &n : nodes)
        if (n->node().nodeName() == nodeName) return n.get();
    return nullptr;
}

std::vector<std::unique_ptr<SurfaceNetwork>> instantiateSurfaces(const SceneDesc &scene, Host &host,
                                                                 const Module &module) {
    std::vector<std::unique_ptr<SurfaceNetwork>> out;
    for (const SurfaceDesc &s : scene.surfaces) {
        auto net = std::make_unique<SurfaceNetwork>();
        net->name = s.name;
        // All nodes are made and loaded before the first connection, so a connection may name a
        // node that is listed later.
        for (const NodeDesc &n : s.nodes) {
            auto node = makeNode(host, module, scene.source, n.line, n.server, n.name);
            loadNode(*node, n.blocks, n.form, scene.source, n.line, n.name);
            net->nodes.push_back(std::move(node));
        }
        for (const ConnectionDesc &c : s.connections) {
            NodeInstance *to = net->findNode(c.toNode);
            HostInput *input = to ? to->node().input(c.toInput) : nullptr;
            if (!input)
                refuseAt(scene.source, c.line, "node \"" + c.toNode + "\" has no input \"" + c.toInput + "\" (it has " +
                                                   namesOf(to->node(), true) + ")");
            if (c.constant) {
                // A count of 1 passes one number; with another count three components are read
                // from the value.
                connectConstant(*input, c.value.data(), c.count == 1 ? 1 : 3);
                continue;
            }
            NodeInstance *from = net->findNode(c.fromNode);
            HostOutput *output = outputOf(*from, c.fromOutput, scene.source, c.line);
            try {
                connectOutput(*input, from->node(), *output);
            } catch (const HostError &e) {
                refuseAt(scene.source, c.line, e.what());
            }
        }
        // Each of the two shading results is optional, and shadeSurface skips one whose node is
        // null.
        if (s.diffuse) {
            net->diffuse = net->findNode(s.diffuse->node);
            net->diffuseOutput = outputOf(*net->diffuse, s.diffuse->output, scene.source, s.diffuse->line);
        }
        if (s.specular) {
            net->specular = net->findNode(s.specular->node);
            net->specularOutput = outputOf(*net->specular, s.specular->output, scene.source, s.specular->line);
        }
        out.push_back(std::move(net));
    }
    return out;
}

void beginRender(const std::vector<std::unique_ptr<SurfaceNetwork>> &surfaces, std::int32_t mode, LWFrame frame,
                 LWTime time) {
    // On a failure the nodes already initialised are cleaned up again, so
    // that no init is left without its cleanup.
    std::vector<NodeInstance *> initialised;
    // The list spans all surfaces, so a failure in the last surface also cleans up the nodes of
    // the earlier ones. The message is already a string of its own when cleanup runs, so it does
    // not depend on text the node may hold.
    auto refuse = [&](const SurfaceNetwork &s, NodeInstance &n, const std::string &what) {
        for (NodeInstance *done : initialised) done->cleanup();
        throw SceneError("surface \"" + s.name + "\", node \"" + n.node().nodeName() + "\": " + what);
    };
    for (const auto &s : surfaces) {
        for (const auto &n : s->nodes) {
            if (const LWError err = n->init(mode)) refuse(*s, *n, std::string("init failed: ") + err);
            // Recorded between the two calls on purpose: a node whose init failed gets no cleanup,
            // one whose newTime failed does. If newTime fails in the second of three nodes, the
            // first two are cleaned up and the third was never initialised.
            initialised.push_back(n.get());
            if (const LWError err = n->newTime(frame, time)) refuse(*s, *n, std::string("newTime failed: ") + err);
        }
    }
}

// Call this only after beginRender has returned normally. When it throws it has already done its
// cleanup, and a call here would repeat it and also reach nodes that were never initialised.
void endRender(const std::vector<std::unique_ptr<SurfaceNetwork>> &surfaces) {
    for (const auto &s : surfaces)
        for (const auto &n : s->nodes) n->cleanup();
}

// Adds the diffuse and specular results channel by channel. A diffuse of (0.2, 0.1, 0) with a
// scalar specular of 0.5 gives (0.7, 0.6, 0.5).
std::array<double, 3> shadeSurface(const SurfaceNetwork &surface, LWNodalAccess *access) {
    std::array<double, 3> sum{0.0, 0.0, 0.0};
    auto addOutput = [&](NodeInstance *node, HostOutput *output) {
        if (!node) return;
        HostValue value;
        value.output = output;
        node->evaluateInto(access, value);
        // An output that the node did not set adds nothing, so the value's data is not read.
        if (!value.set) return;
        // A scalar output counts as grey: its single number goes to all three channels.
        const bool scalar = output && output->type == NOT_SCALAR;
        for (int k = 0; k < 3; ++k) sum[static_cast<std::size_t>(k)] += scalar ? value.data[0] : value.data[k];
    };
    addOutput(surface.diffuse, surface.diffuseOutput);
    addOutput(surface.specular, surface.specularOutput);
    return sum;
}

std::string convertScene(std::string_view bytes, const std::string &source, StorageForm form, Host &host,
                         const Module &module, const std::optional<std::filesystem::path> &outputFolder) {
    // The form read is kept apart from the form asked for, because the nodes load in the first and
    // save in the second.
    const StorageForm from = detectForm(bytes);
    BlockList blocks = readSceneBlocks(bytes, source);
    // Parse once more as a description to refuse what the format forbids
    // beyond its shape (missing nodes, cycles, unknown surfaces). Meshes are
    // not needed for that, but are read by the same call.
    (void)parseScene(bytes, source, std::filesystem::path(source).parent_path());
    const std::filesystem::path sceneFolder = std::filesystem::path(source).parent_path();
    for (Block &b : blocks) {
        // Mesh paths are rewritten from the scene's folder to the output's, so that they still
        // lead to the same files. Without an output folder they stay as they are.
        if (b.token == "Object" && outputFolder)
            for (Block &shape : b.children)
                if (shape.token == "Mesh") shape.values[0].text = rebasedPath(shape.values[0].text, sceneFolder, *outputFolder);
        if (b.token != "Surface") continue;
        for (Block &n : b.children) {
            if (n.token != "Node") continue;
            const std::string name = n.getString(0);
            // This node exists only for one round of load and save and is destroyed at the end of
            // the iteration.
            auto node = makeNode(host, module, source, n.pos.line, n.getString(1), name);
            loadNode(*node, n.children, from, source, n.pos.line, name);
            SaveSession save(form);
            const LWError err = node->save(save.state());
            if (err) refuseAt(source, n.pos.line, "node \"" + name + "\" could not save its blocks: " + err);
            if (save.error()) refuseAt(source, n.pos.line, "node \"" + name + "\": " + save.error()->message());
            // A block still open means that the saved tree is unfinished. The old children are
            // replaced only after this and the two checks before it have passed.
            if (save.openBlocks() != 0) refuseAt(source, n.pos.line, "node \"" + name + "\" left a block open");
            n.children = save.blocks();
        }
    }
    // Callers then have to handle SceneError alone for a serialising fault too.
    try {
        return serialize(blocks, form);
    } catch (const StorageError &e) {
        throw SceneError(e.fault().message());
    }
}

// The input is read and converted fully in memory before the output is touched, so a failed
// conversion leaves an existing output file as it was. Both file helpers report failure as text,
// and an empty string means success.
void convertSceneFile(const std::filesystem::path &in, const std::filesystem::path &out, StorageForm form,
                      Host &host, const Module &module) {
    std::string bytes;
    if (const std::string why = readWholeFile(in.string(), bytes); !why.empty()) throw SceneError(why);
    const std::string converted = convertScene(bytes, in.string(), form, host, module, out.parent_path());
    if (const std::string why = platform::replaceFileContents(out.string(), converted); !why.empty())
        throw SceneError(out.string() + ": cannot write the converted scene: " + why);
}

} // namespace qelhost::scene
