/*
 * Builds the list of checks for a node module and holds the checks themselves. moduleChecks opens
 * the module once to learn its servers, then queues named lambdas; each of these opens the module
 * afresh, sets up a bench host of a chosen build and either activates a server directly or drives
 * a NodeInstance through panel, save, load and evaluation. Panel handles, trap calls, live
 * parameters and the allocation probe are shared by the whole process, so the checks count on
 * running in a process of their own. Each queued check is wrapped in watchingTraps.
 */
#include "validate/module_checks.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <span>
#include <sstream>

#include "core/alloc_probe.h"
#include "core/host.h"
#include "core/module.h"
#include "core/node_instance.h"
#include "panel/panel_service.h"
#include "panel/panel_text.h"
#include "core/params.h"
#include "core/sample.h"
#include "storage/storage.h"
#include "core/traps.h"

namespace qelhost {
namespace {

// The server expected at a row of the table of `nodes`.
struct ExpectedServer {
    const char *className;
    const char *name;
    const char *userName; // null for panel servers
    const char *group;
};

// Works out from the row alone which server belongs there: serverSlot gives the node and whether
// the row is its panel or its handler. Both kinds share the node's server name and differ in
// class.
ExpectedServer expectedServer(std::span<const qel::NodeRow> nodes, std::size_t row) {
    const qel::ServerSlot slot = qel::serverSlot(row, nodes.size());
    const qel::NodeRow &node = nodes[slot.node];
    if (slot.panel) return {LWNODE_ICLASS, node.server, nullptr, nullptr};
    return {LWNODE_HCLASS, node.server, node.userName, node.group};
}

// Quotes each item, so that an empty name can still be seen in a message: two items give ["a",
// "b"], none gives [].
std::string joined(const std::vector<std::string> &items) {
    std::string out;
    for (const auto &s : items) out += (out.empty() ? "" : ", ") + ("\"" + s + "\"");
    return "[" + out + "]";
}

// A fresh host of the profile that answers the panel service too.
std::unique_ptr<Host> makeHost(unsigned build, HostKind kind, std::set<std::string> withdrawn = {}) {
    // `withdrawn` lists the services this host is to lack, which is how the checks provoke a
    // failed lookup.
    HostProfile profile;
    profile.build = build;
    profile.kind = kind;
    profile.withdrawn = std::move(withdrawn);
    auto host = std::make_unique<Host>(profile);
    host->setPanelService(panelService());
    // This is set for the process and not on the host, unlike the panel service above.
    setPanelParameterService(vparmFuncs());
    return host;
}

// The handler points at the three records beside it, so an object of this type must stay where it
// was made: a copy would still point into the original. Everything starts as null, which lets the
// checks see what activation filled in.
struct HandlerRecords {
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWNodeHandler handler{&inst, &item, &rend, nullptr, nullptr, nullptr};
};

// A value no module writes: put into the handler's slots a module must leave
// alone, to see that they are left alone.
void untouchedMarker(LWInstance, std::int32_t, std::int32_t) {}
std::uint32_t untouchedFlags(LWInstance) { return 0xC0FFEEu; }

CheckOutcome checkDescriptor(const std::string &path) {
    auto module = Module::open(path);
    const ModuleDescriptor &d = module->descriptor();
    // Faults are collected and reported together, so one run shows every table row that is wrong.
    std::vector<std::string> faults;
    if (d.sysMachine != MOD_MACHINE) {
        std::ostringstream code;
        code << "platform code 0x" << std::hex << d.sysMachine << ", expected 0x300";
        faults.push_back(code.str());
    }
    for (std::string &f : serverTableFaults(module->servers(), qel::NodeRows)) faults.push_back(std::move(f));
    if (faults.empty()) return passed(std::to_string(module->servers().size()) + " servers");
    std::string why;
    for (const std::string &f : faults) why += (why.empty() ? "" : "; ") + f;
    return failed(why);
}

CheckOutcome checkTags(const std::string &path, std::size_t row) {
    auto module = Module::open(path);
    return serverTagsOutcome(module->servers(), row, qel::NodeRows);
}

// Activates the same server twice in one loaded module and compares the services asked for each
// time. The first activation has to fetch everything the build calls for; the second may ask only
// for the product and system words, so the module must have kept the rest.
CheckOutcome checkActivation(const std::string &path, const std::string &server, unsigned build, bool modeler) {
    auto module = Module::open(path);
    const ServerInfo *s = module->findServer(LWNODE_HCLASS, server);
    if (!s) return failed("no such server");
    auto host = makeHost(build, modeler ? HostKind::Modeler : HostKind::Layout);
    HandlerRecords records;
    const std::int32_t code = module->activate(*s, NodeHandlerVersion, Host::global(), &records.handler);
    if (code != AFUNC_OK) return failed("activation answered " + activationCodeText(code));
    const auto want = expectedFirstLookups(build, modeler);
    // Compares whole lists, so a different order or a repeated request fails as well as a missing
    // one.
    if (host->lookups() != want)
        return failed("asked for " + joined(host->lookups()) + ", expected " + joined(want));
    if (!records.inst.create || !records.inst.destroy || !records.inst.load || !records.inst.save ||
        !records.inst.copy || !records.handler.evaluate || !records.rend.init || !records.rend.cleanup ||
        !records.rend.newTime)
        return failed("a callback was left empty");
    // The record started as null, so a null here means that the module did not set it.
    if (!records.handler.flags) return failed("LWNodeHandler.flags was not set at class version 3");
    // The module must leave this slot alone at the current class version too.
    if (records.handler.customPreview) return failed("LWNodeHandler.customPreview was written");
    // Without this the second list would still begin with the requests of the first activation.
    host->clearLookups();
    HandlerRecords again;
    const std::int32_t second = module->activate(*s, NodeHandlerVersion, Host::global(), &again.handler);
    if (second != AFUNC_OK) return failed("second activation answered " + activationCodeText(second));
    const std::vector<std::string> wantAgain = {LWPRODUCTINFO_GLOBAL, LWSYSTEMID_GLOBAL};
    if (host->lookups() != wantAgain)
        return failed("second activation asked for " + joined(host->lookups()));
    return passed();
}

// A host offers its highest class version first and counts down: a version
// above the records the module knows is refused before anything is asked or
// written; versions 1 and 2, whose handler records end at customPreview,
// leave the memory after it alone; version 3 sets flags.
CheckOutcome checkClassVersions(const std::string &path, const std::string &server) {
    auto module = Module::open(path);
    const ServerInfo *s = module->findServer(LWNODE_HCLASS, server);
    if (!s) return failed("no such server");
    auto host = makeHost(2800, HostKind::Layout);
    // Tries the version just above the highest known one and another well beyond it, so that a
    // test for a single number is not enough to pass.
    for (std::int32_t version : {LWNODECLASS_VERSION + 1, LWNODECLASS_VERSION + 7}) {
        HandlerRecords records;
        host->clearLookups();
        const std::int32_t code = module->activate(*s, version, Host::global(), &records.handler);
        if (code != AFUNC_BADVERSION)
            return failed("class version " + std::to_string(version) + " answered " + activationCodeText(code) +
                          ", expected code 1");
        if (!host->lookups().empty())
            return failed("class version " + std::to_string(version) + " asked for " + joined(host->lookups()));
        // The record was all null before the call, so any callback found here was written by an
        // activation that should have refused.
        if (records.handler.evaluate || records.inst.create)
            return failed("class version " + std::to_string(version) + " filled the handler record");
    }
    for (std::int32_t version = 1; version <= LWNODECLASS_VERSION; ++version) {
        HandlerRecords records;
        // Markers are used instead of null because a module that wrote null to these slots would
        // otherwise go unnoticed.
        records.handler.customPreview = untouchedMarker;
        records.handler.flags = untouchedFlags;
        const std::int32_t code = module->activate(*s, version, Host::global(), &records.handler);
        if (code != AFUNC_OK)
            return failed("class version " + std::to_string(version) + " answered " + activationCodeText(code));
        if (records.handler.customPreview != untouchedMarker)
            return failed("class version " + std::to_string(version) + " wrote LWNodeHandler.customPreview");
        // Tells whether the slot was touched, not whether it is usable; for version 3 the test
        // further down also asks that it is not null.
        const bool flagsWritten = records.handler.flags != untouchedFlags;
        if (version < 3 && flagsWritten)
            return failed("class version " + std::to_string(version) +
                          " wrote LWNodeHandler.flags, past the end of that version's record");
        if (version >= 3 && (!flagsWritten || !records.handler.flags))
            return failed("class version 3 left LWNodeHandler.flags unset");
    }
    return passed("versions above " + std::to_string(LWNODECLASS_VERSION) + " refused");
}

CheckOutcome checkMissingService(const std::string &path, const std::string &server, const std::string &service) {
    auto module = Module::open(path);
    const ServerInfo *s = module->findServer(LWNODE_HCLASS, server);
    if (!s) return failed("no such server");
    // The build and host kind must match those with which moduleChecks lists the services to
    // withdraw. For another build the module may ask under other names, and the withdrawn one
    // would not be missed.
    auto host = makeHost(2800, HostKind::Layout, {service});
    HandlerRecords records;
    const std::int32_t code = module->activate(*s, NodeHandlerVersion, Host::global(), &records.handler);
    if (code != AFUNC_BADGLOBAL) return failed("activation answered " + activationCodeText(code) + ", expected code 2");
    return passed();
}

CheckOutcome checkBuildZero(const std::string &path, const std::string &server) {
    auto module = Module::open(path);
    const ServerInfo *s = module->findServer(LWNODE_HCLASS, server);
    if (!s) return failed("no such server");
    // A build number of 0 is expected to be refused with the same code as a missing service,
    // though nothing is withdrawn here.
    auto host = makeHost(0, HostKind::Layout);
    HandlerRecords records;
    const std::int32_t code = module->activate(*s, NodeHandlerVersion, Host::global(), &records.handler);
    return code == AFUNC_BADGLOBAL ? passed() : failed("answered " + activationCodeText(code) + ", expected code 2");
}

// Serves two groups of checks: an old version with all services present, and the current version
// with one service withdrawn. Both must give the bad version code, as a panel server answers a
// missing service that way too.
CheckOutcome checkPanelVersion(const std::string &path, const std::string &server, int version,
                               const std::string &withdrawn) {
    auto module = Module::open(path);
    const ServerInfo *s = module->findServer(LWNODE_ICLASS, server);
    if (!s) return failed("no such server");
    std::set<std::string> gone;
    if (!withdrawn.empty()) gone.insert(withdrawn);
    auto host = makeHost(2800, HostKind::Layout, gone);
    LWInterface local{};
    const std::int32_t code = module->activate(*s, version, Host::global(), &local);
    if (code != AFUNC_BADVERSION) return failed("answered " + activationCodeText(code) + ", expected code 1");
    // The list of panels belongs to the process, so this holds only because no other check ran
    // before in it.
    if (!panelHandles().empty()) return failed("a panel was created");
    return passed();
}

// Fills a node's panel with values other than the defaults, so saved states
// carry something worth comparing.
void editEverything(LWXPanelID panel) {
    // A node without a panel is left at its defaults.
    if (!panel) return;
    // The list of controls is read once, before any edit; whether a control is available is judged
    // from that state.
    const PanelView view = viewPanel(panel);
    for (const PanelControlView &c : view.controls) {
        if (!c.available || !c.value.present) continue;
        // Picks a value by kind: on for a switch, the last entry of a choice, fixed text and
        // numbers elsewhere. A float with limits of 0 and 10 gets (0 + 10) * 0.375 = 3.75. Kinds
        // not named here are skipped.
        std::string value;
        if (c.kind == "iBoolean") value = "1";
        else if (c.kind == "iChoice") value = c.choices.empty() ? "0" : std::to_string(c.choices.size() - 1);
        else if (c.kind == "float") value = c.min && c.max ? formatPanelNumber((*c.min + *c.max) * 0.375) : "0.375";
        else if (c.kind == "string") value = "Key*;!Fill;@Rim";
        else if (c.kind == "color-env") value = "0.8,0.25,0.125";
        else if (c.kind.ends_with("-env")) value = "0.4375";
        else continue;
        // Controls are addressed by their formatted id, the same route as an edit given in text.
        editPanelControl(panel, formatControlId(c.id), value);
    }
}

// Saves a node and returns the bytes. It throws both when the node reports an error and when it
// misuses the storage session, so callers need no test of their own; runInProcess makes a failed
// check of the exception.
std::string saved(NodeInstance &node, StorageForm form) {
    SaveSession save(form);
    if (const LWError e = node.save(save.state())) throw HostError(std::string("save answered ") + e);
    std::string bytes = save.bytes();
    if (save.error()) throw HostError("save misused the storage: " + save.error()->message());
    return bytes;
}

// Saves an edited node, loads the bytes into a new node and saves that. Because the edits move
// values away from their defaults, a setting that load drops comes back as its default and shows
// as a difference.
CheckOutcome checkRoundTrip(const std::string &path, const std::string &server, StorageForm form) {
    auto module = Module::open(path);
    auto host = makeHost(2800, HostKind::Layout);
    NodeInstance first(*host, *module, server);
    editEverything(first.openPanel());
    const std::string bytes = saved(first, form);
    NodeInstance second(*host, *module, server);
    LoadSession load(bytes, form, "saved state");
    // Two things can go wrong: the node may answer an error, or the session may have met one that
    // the node did not pass on. Both count.
    if (const LWError e = second.load(load.state())) return failed(std::string("load answered ") + e);
    if (load.error()) return failed("load met " + load.error()->message());
    const std::string again = saved(second, form);
    if (again != bytes) return failed("the second save differs from the first (" + std::to_string(bytes.size()) +
                                      " and " + std::to_string(again.size()) + " bytes)");
    return passed(std::to_string(bytes.size()) + " bytes");
}

CheckOutcome checkDamagedStates(const std::string &path, const std::string &server) {
    auto module = Module::open(path);
    auto host = makeHost(2800, HostKind::Layout);
    NodeInstance source(*host, *module, server);
    editEverything(source.openPanel());
    // The fixed seed gives the same damage in every run, so a failure can be repeated.
    std::mt19937 random(1234);
    int loads = 0;
    for (StorageForm form : {StorageForm::Text, StorageForm::Binary}) {
        const std::string bytes = saved(source, form);
        std::vector<std::string> damaged;
        // Cuts the state at every length, from empty to one byte short of whole.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) damaged.push_back(bytes.substr(0, cut));
        for (int i = 0; i < 300; ++i) {
            std::string b = bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            // Overwrites up to four bytes. Positions can repeat and a new byte can equal the old
            // one, so a few of these states may be damaged less or not at all.
            for (int f = 0; f < flips && !b.empty(); ++f) b[random() % b.size()] = static_cast<char>(random());
            damaged.push_back(std::move(b));
        }
        for (int i = 0; i < 50; ++i) {
            // Pure noise of 0 to 199 bytes, unrelated to a saved state. A state of 1000 bytes thus
            // gives 1000 + 300 + 50 = 1350 loads for its form.
            std::string b(random() % 200, '\0');
            for (char &ch : b) ch = static_cast<char>(random());
            damaged.push_back(std::move(b));
        }
        for (const std::string &b : damaged) {
            // A new node for each state, so that one load cannot affect the next.
            NodeInstance target(*host, *module, server);
            LoadSession load(b, form, "damaged state");
            // The answer is ignored on purpose: a node may refuse a damaged state. What counts is
            // that it does not crash and can still be saved afterwards, since saved throws if it
            // cannot.
            target.load(load.state());
            saved(target, form);
            ++loads;
        }
    }
    return passed(std::to_string(loads) + " damaged states loaded");
}

CheckOutcome checkPanelOnce(const std::string &path, const std::string &server) {
    auto module = Module::open(path);
    auto host = makeHost(2800, HostKind::Layout);
    NodeInstance node(*host, *module, server);
    const LWXPanelID first = node.openPanel();
    const LWXPanelID second = node.openPanel();
    if (!first) return failed("no panel was made");
    // Equal handles alone would not show a panel that was made and then dropped from use, so the
    // count below is tested as well.
    if (first != second) return failed("the second activation made another panel");
    if (panelHandles().size() != 1) return failed(std::to_string(panelHandles().size()) + " panels were made");
    return passed();
}

CheckOutcome checkCopy(const std::string &path, const std::string &server) {
    auto module = Module::open(path);
    auto host = makeHost(2800, HostKind::Layout);
    NodeInstance source(*host, *module, server);
    // Only the source is edited; a copy that does nothing would leave the target at its defaults
    // and be caught by the comparison.
    editEverything(source.openPanel());
    NodeInstance target(*host, *module, server);
    if (const LWError e = target.copyFrom(source)) return failed(std::string("copy answered ") + e);
    // Compares through save, so only settings that are stored are covered, in both forms.
    for (StorageForm form : {StorageForm::Text, StorageForm::Binary})
        if (saved(target, form) != saved(source, form)) return failed("the copy saves differently from its source");
    return passed();
}

// Creates a node again and again, letting the first allocation fail, then the second, and so on
// until a creation needs fewer than n. With three allocations, rounds 1 to 3 fail one each, round
// 4 fails none and ends the loop. After each round nothing may be left behind.
CheckOutcome checkAllocationFailures(const std::string &path, const std::string &server) {
    if (!AllocProbe::available()) return skipped("the allocation probe is not built in");
    auto module = Module::open(path);
    auto host = makeHost(2800, HostKind::Layout);
    const long paramsBefore = liveParamCount();
    int failuresSeen = 0;
    for (std::uint64_t n = 1; n < 256; ++n) {
        // The probe is given the module's code range, so that the host's own allocations are not
        // the ones that fail.
        AllocProbe::watch(module->codeBegin(), module->codeEnd());
        AllocProbe::failAt(n);
        std::string error;
        try {
            // The node is destroyed at the end of this block even when creation succeeds, so a
            // correct module holds no blocks when they are counted below.
            NodeInstance node(*host, *module, server);
        } catch (const HostError &e) {
            error = e.what();
        }
        // Both numbers have to be read before the watch ends.
        const bool hit = AllocProbe::failures() > 0;
        const std::int64_t leaked = AllocProbe::liveBlocks();
        AllocProbe::unwatch();
        if (leaked != 0)
            return failed("allocation " + std::to_string(n) + " failing left " + std::to_string(leaked) +
                          " blocks of the module unreleased");
        // No allocation failed, so n is past the last one and all have had their turn. An error at
        // this point cannot come from the probe.
        if (!hit) {
            if (!error.empty()) return failed("create failed with no allocation failing: " + error);
            break;
        }
        ++failuresSeen;
        // A creation may survive the failed allocation, which leaves the error empty; if it gives
        // up, the error must be one of the two the module reports for lack of memory.
        if (!error.empty() && error.find("alloc Err") == std::string::npos &&
            error.find("list Err") == std::string::npos)
            return failed("allocation " + std::to_string(n) + " failing gave: " + error);
        // Parameters live on the host's side and are not in the probe's count, so they are
        // compared with the number from before the loop.
        if (liveParamCount() != paramsBefore)
            return failed("allocation " + std::to_string(n) + " failing left parameters behind");
    }
    return passed(std::to_string(failuresSeen) + " allocations failed in turn");
}

// A random unit vector.
Vec3 randomUnit(std::mt19937 &random) {
    // Three normally distributed components give a direction that favours no axis, unlike three
    // uniform ones, which crowd towards the corners of a cube.
    std::normal_distribution<double> n;
    while (true) {
        Vec3 v{n(random), n(random), n(random)};
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Draws again when the vector is too short to be divided by its length reliably.
        if (len > 1e-6) return {v[0] / len, v[1] / len, v[2] / len};
    }
}

// Members are destroyed in reverse order: illumination and node go first, then the host, then the
// module whose code the node runs. Changing the order of the fields would break that.
struct EvalRig {
    std::unique_ptr<Module> module;
    std::unique_ptr<Host> host;
    std::unique_ptr<NodeInstance> node;
    std::unique_ptr<SimpleIllumination> illumination;
    LWItemID object = nullptr;
};

// Prepares a node for sampling. The scene is filled before the node is created, and the panel is
// edited before init and newTime, so that these see the final lights and settings.
EvalRig makeEvalRig(const std::string &path, const std::string &server, bool modeler) {
    EvalRig rig;
    rig.module = Module::open(path);
    rig.host = makeHost(2800, modeler ? HostKind::Modeler : HostKind::Layout);
    SceneModel &scene = rig.host->scene();
    // A fixed seed, so that the lights point the same way in every run.
    std::mt19937 random(99);
    for (const char *name : {"Key", "Fill", "Rim", "Back"}) {
        SceneLight light;
        light.name = name;
        light.direction = randomUnit(random);
        light.color = {0.9, 0.8, 0.7};
        scene.addLight(light);
    }
    scene.ambient = {0.1, 0.1, 0.1};
    SceneObject object;
    object.name = "Sample";
    rig.object = scene.addObject(object);
    rig.node = std::make_unique<NodeInstance>(*rig.host, *rig.module, server);
    editEverything(rig.node->openPanel());
    rig.node->init(LWINIT_RENDER);
    rig.node->newTime(0, 0.0);
    // Built from the host's own scene, after the lights and the ambient colour are set.
    rig.illumination = std::make_unique<SimpleIllumination>(scene);
    return rig;
}

// The members of the access record, to name the one a module wrote.
struct AccessMember {
    // The offset is what a differing byte is matched against; the name goes into the message.
    const char *name;
    std::size_t offset;
};
// Takes name and offset from the same word, so the two cannot drift apart.
#define QEL_MEMBER(m) AccessMember{#m, offsetof(LWNodalAccess, m)}
// Must be listed by rising offset, as in the record itself: the search below keeps the last entry
// that starts at or before a byte.
const AccessMember AccessMembers[] = {
    QEL_MEMBER(sx),         QEL_MEMBER(sy),          QEL_MEMBER(oPos),
    QEL_MEMBER(wPos),       QEL_MEMBER(gNorm),       QEL_MEMBER(wNorm),
    QEL_MEMBER(wNorm0),     QEL_MEMBER(raySource),   QEL_MEMBER(rayLength),
    QEL_MEMBER(spotSize),   QEL_MEMBER(cosine),      QEL_MEMBER(bumpHeight),
    QEL_MEMBER(oXfrm),      QEL_MEMBER(wXfrm),       QEL_MEMBER(illuminate),
    QEL_MEMBER(illuminateSample), QEL_MEMBER(rayTrace), QEL_MEMBER(rayCast),
    QEL_MEMBER(rayShade),   QEL_MEMBER(rayTraceMode), QEL_MEMBER(bounces),
    QEL_MEMBER(sourceID),   QEL_MEMBER(objID),       QEL_MEMBER(polNum),
    QEL_MEMBER(verts),      QEL_MEMBER(weights),     QEL_MEMBER(vertsWPos),
    QEL_MEMBER(polygon),    QEL_MEMBER(incomingEta), QEL_MEMBER(ResourceContextIndex),
    QEL_MEMBER(flags),      QEL_MEMBER(randomData),  QEL_MEMBER(randomFloat),
    QEL_MEMBER(illuminateNormal), QEL_MEMBER(illuminateSampleNormal), QEL_MEMBER(subsx),
    QEL_MEMBER(subsy),      QEL_MEMBER(rayDir),      QEL_MEMBER(rayTraceData),
    QEL_MEMBER(rayTraceShade), QEL_MEMBER(render),   QEL_MEMBER(getVal),
    QEL_MEMBER(setVal),     QEL_MEMBER(outsiz),      QEL_MEMBER(VertexIndexes),
};
#undef QEL_MEMBER

// The first member of the access record whose bytes differ, or null.
const char *changedAccessMember(const LWNodalAccess &before, const LWNodalAccess &after) {
    // Compares raw bytes, so it needs no knowledge of the members' types and sees any change at
    // all.
    const auto *a = reinterpret_cast<const unsigned char *>(&before);
    const auto *b = reinterpret_cast<const unsigned char *>(&after);
    for (std::size_t i = 0; i < sizeof(LWNodalAccess); ++i) {
        if (a[i] == b[i]) continue;
        // The last member starting at or before the byte gives the name: with members at 0, 8 and
        // 16, a change in byte 10 is charged to the one at 8. Padding after a member goes by that
        // member's name.
        const char *name = "padding";
        for (const AccessMember &m : AccessMembers)
            if (m.offset <= i) name = m.name;
        return name;
    }
    return nullptr;
}

// Evaluates random directions on a fully edited node, expecting three finite numbers and an
// unchanged access record each time.
CheckOutcome checkFinite(const std::string &path, const std::string &server, bool modeler) {
    EvalRig rig = makeEvalRig(path, server, modeler);
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        SampleSpec spec;
        spec.normal = randomUnit(random);
        const Vec3 view = randomUnit(random);
        spec.raySource = view;
        // The ray runs from its source back towards the sample, hence the opposite of the view
        // direction.
        spec.rayDir = Vec3{-view[0], -view[1], -view[2]};
        spec.object = rig.object;
        LWNodalAccess access = makeAccess(spec);
        // Any byte that differs from this copy after the evaluation is blamed on the module, so
        // bench code added in between must not write to the record either.
        const LWNodalAccess before = access;
        SampleScope scope(*rig.illumination, access);
        const auto c = rig.node->evaluate(&access);
        // The access record is the host's: a module reads it and never writes it.
        if (const char *member = changedAccessMember(before, access))
            return failed("sample " + std::to_string(i) + " wrote LWNodalAccess." + member);
        for (double x : c)
            if (!std::isfinite(x)) {
                std::ostringstream why;
                why << "sample " << i << " gave " << c[0] << " " << c[1] << " " << c[2];
                return failed(why.str());
            }
    }
    rig.node->cleanup();
    return passed("4000 samples");
}

// Everything the samples need is prepared before the watch starts, so that the counted stretch
// holds little besides the evaluation itself.
CheckOutcome checkNoAllocation(const std::string &path, const std::string &server) {
    if (!AllocProbe::available()) return skipped("the allocation probe is not built in");
    EvalRig rig = makeEvalRig(path, server, false);
    std::mt19937 random(8);
    std::vector<LWNodalAccess> samples;
    for (int i = 0; i < 2000; ++i) {
        SampleSpec spec;
        spec.normal = randomUnit(random);
        spec.raySource = randomUnit(random);
        spec.object = rig.object;
        samples.push_back(makeAccess(spec));
    }
    // One result value is used again for all the samples, so the loop need not make a new one each
    // time.
    HostValue value;
    AllocProbe::watch(rig.module->codeBegin(), rig.module->codeEnd());
    for (LWNodalAccess &access : samples) {
        SampleScope scope(*rig.illumination, access);
        rig.node->evaluateInto(&access, value);
    }
    // Read before the watch ends and before cleanup, which is outside what is being counted.
    const std::uint64_t count = AllocProbe::count();
    AllocProbe::unwatch();
    rig.node->cleanup();
    return count == 0 ? passed("2000 samples") : failed(std::to_string(count) + " allocations in 2000 samples");
}

// The host calls a node in every order a real session can produce: a
// sample before any render, cleanup without init, init twice, cleanup twice.
CheckOutcome checkLifecycleOrder(const std::string &path, const std::string &server) {
    EvalRig rig = makeEvalRig(path, server, false); // created, edited, init and newTime done
    // Finishes the rig's own node first; the rest works on a second node that shares its module,
    // host and scene.
    rig.node->cleanup();
    const bool probe = AllocProbe::available();
    std::int64_t liveAfterDestroy = 0;
    std::uint64_t secondInitAllocations = 0;
    {
        // The block around this node makes its destruction happen before the live allocations are
        // counted.
        NodeInstance fresh(*rig.host, *rig.module, server);
        SampleSpec spec;
        spec.object = rig.object;
        LWNodalAccess access = makeAccess(spec);
        if (probe) AllocProbe::watch(rig.module->codeBegin(), rig.module->codeEnd());
        std::array<double, 3> before;
        {
            SampleScope scope(*rig.illumination, access);
            // The node has only been created at this point, so it must give a usable colour from
            // its initial state alone.
            before = fresh.evaluate(&access); // no init, no newTime yet
        }
        for (double x : before)
            if (!std::isfinite(x)) return failed("a sample before the first render is not finite");
        fresh.cleanup(); // cleanup without init
        if (const LWError e = fresh.init(LWINIT_RENDER)) return failed(std::string("init answered ") + e);
        // Starts the count again between the two init calls, so that only what the second one
        // allocates is held against it.
        if (probe) AllocProbe::reset();
        if (const LWError e = fresh.init(LWINIT_RENDER)) return failed(std::string("a second init answered ") + e);
        if (probe) secondInitAllocations = AllocProbe::count();
        // The repeated init is followed by an ordinary frame, to see that it left the node fit for
        // use.
        fresh.newTime(0, 0.0);
        std::array<double, 3> after;
        {
            SampleScope scope(*rig.illumination, access);
            after = fresh.evaluate(&access);
        }
        for (double x : after)
            if (!std::isfinite(x)) return failed("a sample after a repeated init is not finite");
        fresh.cleanup();
        fresh.cleanup();
    }
    if (probe) {
        // Only now has the node been destroyed, so any block still alive has outlived it.
        liveAfterDestroy = AllocProbe::liveBlocks();
        AllocProbe::unwatch();
    }
    if (secondInitAllocations != 0)
        return failed("a second init with the same lights allocated " + std::to_string(secondInitAllocations) +
                      " blocks");
    if (liveAfterDestroy != 0)
        return failed(std::to_string(liveAfterDestroy) + " blocks of the module outlived destroy");
    // Without the probe the two allocation tests above have nothing to test, so the result is a
    // warning and not a full pass.
    return probe ? passed() : warned("the lifecycle held, but allocations are not watched in this build");
}

} // namespace

std::vector<std::string> serverTableFaults(const std::vector<ServerInfo> &servers,
                                           std::span<const qel::NodeRow> nodes) {
    // An empty list means that the table is right. It works on plain lists, without a loaded
    // module or a host.
    std::vector<std::string> faults;
    // Each node has two rows, one for its handler and one for its panel.
    const std::size_t expected = 2 * nodes.size();
    if (servers.size() != expected) {
        // Another module altogether, or another version of this one: its
        // rows say nothing row by row.
        const ExpectedServer first = expectedServer(nodes, 0);
        std::string what = std::to_string(expected) + " servers expected, found " + std::to_string(servers.size());
        // The name of the first server tells another module from one that merely has a different
        // number of rows.
        if (!servers.empty() && servers[0].name != first.name)
            what += " (the first is " + servers[0].name + ", not " + first.name +
                    "): this is not the Qel Shader Node module";
        faults.push_back(what);
        return faults;
    }
    // The sizes are equal from here on, so each row can be compared with its expected place;
    // messages count rows from 1.
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const ServerInfo &s = servers[i];
        const ExpectedServer e = expectedServer(nodes, i);
        if (s.className != e.className || s.name != e.name)
            faults.push_back("row " + std::to_string(i + 1) + " is " + s.className + " " + s.name + ", expected " +
                             e.className + " " + e.name);
    }
    return faults;
}

CheckOutcome serverTagsOutcome(const std::vector<ServerInfo> &servers, std::size_t row,
                               std::span<const qel::NodeRow> nodes) {
    // `row` must lie within the expected table, as it is looked up there first; it may lie beyond
    // the module's own list, which is handled next.
    const ExpectedServer e = expectedServer(nodes, row);
    // A row that is missing or holds another server is descriptor/table's
    // failure; its tags cannot be checked.
    if (row >= servers.size())
        return skipped("the module has " + std::to_string(servers.size()) + " servers, so no row " +
                       std::to_string(row + 1) + " (see descriptor/table)");
    const ServerInfo &s = servers[row];
    if (s.className != e.className || s.name != e.name)
        return skipped("row " + std::to_string(row + 1) + " holds " + s.name + ", not " + e.name +
                       " (see descriptor/table)");
    // A null user name marks a panel server, and for those the absence of a tag list is the
    // correct answer.
    if (!e.userName) {
        return s.hasTagList ? failed("a panel server carries a tag list") : passed();
    }
    if (!s.hasTagList) return failed("no tag list");
    // Tags are compared place by place, so the right tags in another order fail.
    const std::vector<std::pair<std::string, std::uint32_t>> want = {
        {e.userName, SRVTAG_USERNAME}, {e.group, SRVTAG_NODEGROUP}, {qel::SurfaceEditor, SRVTAG_EDITORKIND}};
    if (s.tags.size() != want.size()) return failed("3 tags expected, found " + std::to_string(s.tags.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ServerTagInfo &t = s.tags[i];
        // The null test stands before the comparison because a tag may lack its string.
        if (t.tag != want[i].second || !t.string || want[i].first != t.string) {
            std::ostringstream why;
            why << "tag " << i + 1 << " is 0x" << std::hex << t.tag << std::dec << " \""
                << (t.string ? t.string : "(null)") << "\", expected \"" << want[i].first << "\"";
            return failed(why.str());
        }
        if (t.tag & 0xFFFF) return failed("tag with a language qualifier");
    }
    return passed();
}

// Builds at which the activation checks are run. There are 15, and each is tried for both host
// kinds, which makes 30 checks for every node server.
const std::vector<unsigned> &thresholdBuilds() {
    static const std::vector<unsigned> builds = {1269, 1270, 1291, 1292, 1446, 1447, 1538, 1539,
                                                 1540, 2237, 2238, 2525, 2526, 2722, 2723};
    return builds;
}

std::vector<std::string> expectedFirstLookups(unsigned build, bool modeler) {
    // The order is part of the expectation, as checkActivation compares the lists element by
    // element. Some names depend on the build and are worked out by the same functions for each.
    std::vector<std::string> names = {LWPRODUCTINFO_GLOBAL, LWVPARMFUNCS_GLOBAL, LWNODEFUNCS_GLOBAL,
                                      nodeInputNameFor(build), nodeOutputNameFor(build),
                                      lightInfoNameFor(build), LWSYSTEMID_GLOBAL};
    // The modeling host is not asked for items, scene or objects, so its list has 8 names where
    // the layout host's has 11.
    if (!modeler) {
        names.push_back(itemInfoNameFor(build));
        names.push_back(sceneInfoNameFor(build));
        names.push_back(LWOBJECTINFO_GLOBAL);
    }
    // Comes last for both host kinds.
    names.push_back(QEL_PROCESSORMASK_GLOBAL);
    return names;
}

CheckOutcome watchingTraps(const std::function<CheckOutcome()> &run) {
    // Drops earlier calls, so that what is counted below belongs to this run alone.
    clearTrapCalls();
    CheckOutcome outcome = run();
    const std::size_t count = trapCallCount();
    // Any trap call overrides the outcome, even a pass: results from a module that reads a record
    // wrongly mean nothing.
    if (count == 0) return outcome;
    // A call into a slot the module has no business calling: the module was
    // built against another layout of that record.
    std::string calls;
    for (const TrapCall &call : trapCalls()) {
        const std::string one = describeTrap(call);
        // Repeated calls are named once, while the total in the message still counts them all.
        if (calls.find(one) == std::string::npos) calls += (calls.empty() ? "" : ", ") + one;
    }
    return failed("the module called " + calls + (count > 1 ? " (" + std::to_string(count) + " calls)" : "") +
                  ", a slot it has no business calling: it was built against another layout of that record");
}

std::vector<Check> moduleChecks(const std::string &path, std::string &error) {
    std::vector<Check> checks;
    // Opened here only to list the servers. If that fails the list of checks is empty and `error`
    // holds the reason.
    auto module = Module::tryOpen(path, error);
    if (!module) return checks;
    std::vector<std::string> nodeServers, panelServers;
    for (const ServerInfo &s : module->servers()) {
        if (s.className == LWNODE_HCLASS) nodeServers.push_back(s.name);
        if (s.className == LWNODE_ICLASS) panelServers.push_back(s.name);
    }
    // Closes the module before any check runs, which is why the server names were copied out. The
    // lambdas below capture by value for the same reason: they outlive this function.
    module.reset();

    checks.push_back({"descriptor/table",
                      "sync word, version and the " + std::to_string(qel::ServerCount) + " servers in order",
                      [path] { return checkDescriptor(path); }});
    // Walks the expected rows, not those the module has, so a missing row still gets a check and
    // is reported as skipped.
    for (std::size_t row = 0; row < qel::ServerCount; ++row) {
        const ExpectedServer e = expectedServer(qel::NodeRows, row);
        checks.push_back({std::string("descriptor/tags/") + (e.userName ? "node/" : "panel/") + e.name,
                          e.userName ? "user name, menu group and editor kind" : "no tag list",
                          [path, row] { return checkTags(path, row); }});
    }
    for (const std::string &s : nodeServers) {
        for (bool modeler : {false, true})
            for (unsigned build : thresholdBuilds())
                checks.push_back({"activation/" + s + (modeler ? "/modeler/" : "/layout/") + std::to_string(build),
                                  "first activation asks for the services of the build, a second only for the host words",
                                  [path, s, build, modeler] { return checkActivation(path, s, build, modeler); }});
        // Not part of the builds above because the expected result is a refusal, not a list of
        // lookups.
        checks.push_back({"activation/" + s + "/build-0", "a host whose build number is 0 is refused with code 2",
                          [path, s] { return checkBuildZero(path, s); }});
        checks.push_back({"activation/" + s + "/class-versions",
                          "class versions above 3 refused untouched; versions 1 and 2 leave the slots after customPreview alone",
                          [path, s] { return checkClassVersions(path, s); }});
        // Takes the names from the same list the activation check uses, so a service added there
        // gets its own check here. Of the 11 names two are passed over, which leaves nine.
        for (const std::string &service : expectedFirstLookups(2800, false)) {
            // The processor mask is optional: no host but the bench answers it.
            if (service == LWSYSTEMID_GLOBAL || service == QEL_PROCESSORMASK_GLOBAL) continue;
            checks.push_back({"activation/" + s + "/missing/" + service, "a missing service fails activation with code 2",
                              [path, s, service] { return checkMissingService(path, s, service); }});
        }
    }
    for (const std::string &s : panelServers) {
        // These are the versions the panel servers must turn down; the current one is used only
        // with a service withdrawn.
        for (int version = 1; version <= 3; ++version)
            checks.push_back({"panel/" + s + "/version-" + std::to_string(version), "old interface versions answer code 1",
                              [path, s, version] { return checkPanelVersion(path, s, version, ""); }});
        // The version is right here, so the withdrawn service is the only cause left for a
        // refusal.
        for (const char *service : {LWXPANELFUNCS_GLOBAL, LWINSTUPDATE_GLOBAL})
            checks.push_back({"panel/" + s + "/missing/" + service, "a missing panel service answers code 1",
                              [path, s, service] { return checkPanelVersion(path, s, NodeInterfaceVersion, service); }});
    }
    // The remaining checks create node instances. Every one is queued whatever the others give,
    // since each runs on its own.
    for (const std::string &s : nodeServers) {
        checks.push_back({"instance/" + s + "/allocation-failures", "create survives each of its allocations failing",
                          [path, s] { return checkAllocationFailures(path, s); }});
        checks.push_back({"instance/" + s + "/copy", "a copy saves as its source does",
                          [path, s] { return checkCopy(path, s); }});
        checks.push_back({"state/" + s + "/round-trip/text", "save, load, save gives the same text",
                          [path, s] { return checkRoundTrip(path, s, StorageForm::Text); }});
        checks.push_back({"state/" + s + "/round-trip/binary", "save, load, save gives the same bytes",
                          [path, s] { return checkRoundTrip(path, s, StorageForm::Binary); }});
        checks.push_back({"state/" + s + "/damaged", "truncated and garbled states load without harm",
                          [path, s] { return checkDamagedStates(path, s); }});
        checks.push_back({"panel/" + s + "/created-once", "a panel opened twice is made once",
                          [path, s] { return checkPanelOnce(path, s); }});
        checks.push_back({"eval/" + s + "/finite/layout", "random samples give finite colours",
                          [path, s] { return checkFinite(path, s, false); }});
        checks.push_back({"eval/" + s + "/finite/modeler", "random samples give finite colours in the modeling host",
                          [path, s] { return checkFinite(path, s, true); }});
        checks.push_back({"eval/" + s + "/no-allocation", "evaluation allocates nothing",
                          [path, s] { return checkNoAllocation(path, s); }});
        checks.push_back({"lifecycle/" + s + "/any-order",
                          "samples before init, cleanup without init, init and cleanup twice, nothing left after destroy",
                          [path, s] { return checkLifecycleOrder(path, s); }});
    }
    // Wrapping at the end covers every check queued above. The original function is moved out and
    // captured by value; a lambda that called check.run itself would call its own wrapper.
    for (Check &check : checks) {
        std::function<CheckOutcome()> run = std::move(check.run);
        check.run = [run] { return watchingTraps(run); };
    }
    return checks;
}

} // namespace qelhost
