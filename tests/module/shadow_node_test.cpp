// The Shadow node driven through its activation against a small fake host:
// life cycle, saved blocks, the information line, the panel and the
// per-sample evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "frame/memory.h"
#include "frame/servers.h"
#include "shadow/shadow_node.h"

namespace qel {
namespace {

// Turns a plain number into an item id. The fake host only compares ids or turns them back into
// numbers and never follows them as pointers.
LWItemID itemId(std::uintptr_t n) { return reinterpret_cast<LWItemID>(n); }

// ---------------------------------------------------------------- fake host

struct FakeLight {
    std::string name;
    std::uint32_t flags = 0;
    // Reported to the node as LWITEMF_ACTIVE through itemFlags.
    bool active = true;
};

// The handle the node receives is the address of this record. The event callback is kept so that a
// test can report a connection change itself.
struct FakeInput {
    std::int32_t type;
    std::string name;
    NodeInputEvent *event;
    bool connected = false;
    // Copied out by evaluateInput only while `connected` is set.
    double value[3] = {0, 0, 0};
};

struct FakeOutput {
    std::int32_t type;
    std::string name;
};

// Remembers what the panel activation hands to the host. Controls, hints and data are kept as
// pointers, not copied. Destroying a panel only sets a flag, so a test can still look at the
// record afterwards.
struct FakePanel {
    const LWXPanelControl *controls = nullptr;
    LWXPanelGetFunc *get = nullptr;
    LWXPanelSetFunc *set = nullptr;
    std::vector<const LWXPanelHint *> hints;
    void *data = nullptr;
    void *viewInst = nullptr;
    int refreshes = 0;
    bool destroyed = false;
};

// All the state the callbacks answer from. Inputs, outputs and panels are held by unique_ptr
// because their addresses serve as handles: growing a vector must not move the records. Assigning
// a new FakeHost frees them and makes older handles invalid.
struct FakeHost {
    // fakeGlobal shifts this number left by four bits before handing it out.
    std::uint32_t build = 2800;
    bool modeler = false;
    std::vector<std::string> withdrawn;
    std::vector<FakeLight> lights;
    std::uint32_t objectOpts = LWOSHAD_SELF | LWOSHAD_CAST | LWOSHAD_RECEIVE;
    double shadowoffsetdistance = 0.0;
    std::vector<std::unique_ptr<FakeInput>> inputs;
    std::vector<std::unique_ptr<FakeOutput>> outputs;
    std::vector<std::unique_ptr<FakePanel>> panels;
    std::vector<std::int32_t> previewTypes;
    int instanceUpdates = 0;
};

// The callbacks get no pointer to their host, so the state has to be a global. Tests share it and
// must set what they depend on.
FakeHost fake;

// Light k has the id 0x1000 + k, so the usual three are 0x1000 to 0x1002. Object and Blocker lie
// well beyond them and are never taken for lights.
constexpr std::uintptr_t FirstLight = 0x1000;
const LWItemID Object = itemId(0x2000);
const LWItemID Blocker = itemId(0x3000);

// The subtraction is unsigned, so an id below FirstLight, null included, wraps to a huge number
// and fails the same bound as one that is too high. Object gives 0x2000 - 0x1000 = 0x1000, which
// is not below 3, hence null.
const FakeLight *lightOf(LWItemID id) {
    const auto n = reinterpret_cast<std::uintptr_t>(id) - FirstLight;
    return n < fake.lights.size() ? &fake.lights[n] : nullptr;
}

// Starts the walk over the lights. Null ends it at once for an empty scene and for every other
// item type.
LWItemID firstItem(std::int32_t type, LWItemID) {
    return type == LWI_LIGHT && !fake.lights.empty() ? itemId(FirstLight) : nullptr;
}
// With three lights, 0x1002 gives 0x1002 - 0x1000 + 1 = 3, which is out of range, so null ends the
// walk.
LWItemID nextItem(LWItemID item) {
    const auto n = reinterpret_cast<std::uintptr_t>(item) - FirstLight + 1;
    return n < fake.lights.size() ? itemId(FirstLight + n) : nullptr;
}
// An unknown id gets an empty string, not null. The pointer returned is valid only until the light
// list changes.
const char *itemName(LWItemID item) { return lightOf(item) != nullptr ? lightOf(item)->name.c_str() : ""; }
std::int32_t itemType(LWItemID) { return LWI_LIGHT; }
std::uint32_t itemFlags(LWItemID item) {
    return lightOf(item) != nullptr && lightOf(item)->active ? LWITEMF_ACTIVE : 0u;
}
// The lambda runs once to fill the table. Members not assigned stay null, so a node calling a
// function outside this set would crash the test. The tables below are built the same way.
const LWItemInfo ItemInfo = [] {
    LWItemInfo f{};
    f.first = firstItem;
    f.next = nextItem;
    f.name = itemName;
    f.type = itemType;
    f.flags = itemFlags;
    return f;
}();

void ambient(LWTime, double c[3]) { c[0] = c[1] = c[2] = 0.0; }
std::int32_t lightType(LWItemID) { return 0; }
// Carries the LWLFL_ bits with which a test takes a light out of diffuse or specular shading.
std::uint32_t lightFlags(LWItemID light) { return lightOf(light) != nullptr ? lightOf(light)->flags : 0u; }
void lightColor(LWItemID, LWTime, double c[3]) { c[0] = c[1] = c[2] = 1.0; }
double lightIntensity(LWItemID, LWTime) { return 1.0; }
const LWLightInfo LightInfo = [] {
    LWLightInfo f{};
    f.ambient = ambient;
    f.type = lightType;
    f.flags = lightFlags;
    f.color = lightColor;
    f.intensity = lightIntensity;
    return f;
}();

// The lookup succeeds with a real address, but every field behind it is zero.
const LWSceneInfo SceneInfo = {};

// Zero for every pair, so light exclusion plays no part in any result here.
std::int32_t notExcluded(LWItemID, LWItemID) { return 0; }
// Only Object follows the test's setting. Any other id, Blocker included, casts shadows and does
// nothing else.
std::uint32_t objectOpts(LWItemID object) { return object == Object ? fake.objectOpts : LWOSHAD_CAST; }
double objectRayOffset(LWItemID) { return fake.shadowoffsetdistance; }
const LWObjectInfo ObjectInfo = [] {
    LWObjectInfo f{};
    f.excluded = notExcluded;
    f.shadowOpts = objectOpts;
    f.shadowoffsetdistance = objectRayOffset;
    return f;
}();

void setPreviewType(NodeID, std::int32_t type) { fake.previewTypes.push_back(type); }
const LWNodeFuncs NodeFuncs = [] {
    LWNodeFuncs f{};
    f.setNodePreviewType = setPreviewType;
    return f;
}();

// A new input starts unconnected with a zero value. Its handle stays valid until `fake.inputs` is
// cleared or replaced.
NodeInputID createInput(NodeID, std::int32_t type, const char *name, NodeInputEvent *event) {
    fake.inputs.push_back(std::make_unique<FakeInput>(FakeInput{type, name, event}));
    return reinterpret_cast<NodeInputID>(fake.inputs.back().get());
}
FakeInput *inputOf(NodeInputID input) { return reinterpret_cast<FakeInput *>(input); }
// An unconnected input returns 0 and leaves the buffer alone, so the caller has to bring its own
// normal. A connected one writes three doubles, and the buffer must have room for them.
std::int32_t evaluateInput(NodeInputID input, LWNodalAccess *, void *value) {
    if (!inputOf(input)->connected) return 0;
    std::memcpy(value, inputOf(input)->value, sizeof inputOf(input)->value);
    return 1;
}
std::int32_t checkInput(NodeInputID input) { return inputOf(input)->connected ? 1 : 0; }
const LWNodeInputFuncs InputFuncs = [] {
    LWNodeInputFuncs f{};
    f.create = createInput;
    f.evaluate = evaluateInput;
    f.check = checkInput;
    return f;
}();

NodeOutputID createOutput(NodeID, std::int32_t type, const char *name) {
    fake.outputs.push_back(std::make_unique<FakeOutput>(FakeOutput{type, name}));
    return reinterpret_cast<NodeOutputID>(fake.outputs.back().get());
}
// The value handle is the address of three doubles, preset to a marker.
void setValue(NodeValue value, void *data) {
    // Always writes all three components, so a marker left in any of them means that this function
    // was not called.
    std::memcpy(reinterpret_cast<double *>(value), data, 3 * sizeof(double));
}
const LWNodeOutputFuncs OutputFuncs = [] {
    LWNodeOutputFuncs f{};
    f.create = createOutput;
    f.setValue = setValue;
    return f;
}();

FakePanel *panelOf(LWXPanelID panel) { return reinterpret_cast<FakePanel *>(panel); }
// Accepts view panels only. The control array is stored by address, so it must outlive this call
// for the tests to read it later.
LWXPanelID panelCreate(std::int32_t type, LWXPanelControl *controls) {
    if (type != LWXP_VIEW) return nullptr;
    fake.panels.push_back(std::make_unique<FakePanel>());
    fake.panels.back()->controls = controls;
    return reinterpret_cast<LWXPanelID>(fake.panels.back().get());
}
void panelDestroy(LWXPanelID panel) { panelOf(panel)->destroyed = true; }
// Keeps the get and set functions, through which the tests act as the host does when a user edits
// a control.
void panelDescribe(LWXPanelID panel, LWXPanelDataDesc *, LWXPanelGetFunc *get, LWXPanelSetFunc *set) {
    panelOf(panel)->get = get;
    panelOf(panel)->set = set;
}
void panelHint(LWXPanelID panel, std::uint32_t, LWXPanelHint *hints) { panelOf(panel)->hints.push_back(hints); }
// There is one data slot per panel, whichever code is asked for; panelSetData fills the same one.
void *panelGetData(LWXPanelID panel, std::uint32_t) { return panelOf(panel)->data; }
void panelSetData(LWXPanelID panel, std::uint32_t, void *data) { panelOf(panel)->data = data; }
void panelViewInst(LWXPanelID panel, void *inst) { panelOf(panel)->viewInst = inst; }
void panelRefresh(LWXPanelID panel) { ++panelOf(panel)->refreshes; }
const LWXPanelFuncs PanelFuncs = [] {
    LWXPanelFuncs f{};
    f.version = 1;
    f.create = panelCreate;
    f.destroy = panelDestroy;
    f.describe = panelDescribe;
    f.hint = panelHint;
    f.getData = panelGetData;
    f.setData = panelSetData;
    f.viewInst = panelViewInst;
    f.viewRefresh = panelRefresh;
    return f;
}();

void instanceUpdate(const char *, void *) { ++fake.instanceUpdates; }

const int VParmStandIn = 0; // never called by this node, only looked up

// Answers the node's lookups of host services by name. Withdrawn names are tested first, so they
// give null even where a table exists below.
void *fakeGlobal(const char *name, std::int32_t) {
    const std::string n = name;
    for (const std::string &w : fake.withdrawn)
        if (w == n) return nullptr;
    // The build sits above the low four bits: 2800 is 0xAF0 and goes out as 0xAF00. A build of 0
    // becomes a null pointer, which the node takes for a failed lookup.
    if (n == LWPRODUCTINFO_GLOBAL) return reinterpret_cast<void *>(static_cast<std::uintptr_t>(fake.build << 4));
    // The answer is a number in a pointer. Outside Modeler it is 0, so null here is a valid answer
    // and not a failure.
    if (n == LWSYSTEMID_GLOBAL)
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(fake.modeler ? LWSYS_MODELER : 0u));
    if (n == LWVPARMFUNCS_GLOBAL) return const_cast<int *>(&VParmStandIn);
    if (n == LWNODEFUNCS_GLOBAL) return const_cast<LWNodeFuncs *>(&NodeFuncs);
    // Compares only the start of the name, because these globals carry a version suffix after it.
    if (n.rfind("NodeInputFuncs", 0) == 0) return const_cast<LWNodeInputFuncs *>(&InputFuncs);
    if (n.rfind("NodeOutputFuncs", 0) == 0) return const_cast<LWNodeOutputFuncs *>(&OutputFuncs);
    if (n.rfind("LW Light Info", 0) == 0) return const_cast<LWLightInfo *>(&LightInfo);
    if (n.rfind("LW Item Info", 0) == 0) return const_cast<LWItemInfo *>(&ItemInfo);
    if (n.rfind("LW Scene Info", 0) == 0) return const_cast<LWSceneInfo *>(&SceneInfo);
    if (n == LWOBJECTINFO_GLOBAL) return const_cast<LWObjectInfo *>(&ObjectInfo);
    if (n == LWXPANELFUNCS_GLOBAL) return const_cast<LWXPanelFuncs *>(&PanelFuncs);
    // This global is the function itself, not a table of functions.
    if (n == LWINSTUPDATE_GLOBAL) return reinterpret_cast<void *>(instanceUpdate);
    return nullptr;
}

// An activated Shadow server: its handler record and callback records.
struct Server {
    // All the records start empty, so whatever is not null after construction was installed by the
    // activation.
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    // Points at the three members above, so they must be declared first. A copied Server would
    // still point into the original, which is why copying is deleted.
    LWNodeHandler handler{&inst, &item, &rend, nullptr, nullptr, nullptr};
    // Overwritten by the constructor with the activation's result, which each test checks for
    // itself.
    std::int32_t code = -1;

    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    explicit Server(std::int32_t version = LWNODECLASS_VERSION) {
        code = activateShadow(version, fakeGlobal, &handler, nullptr);
    }
};

// Gives each test an activated Layout server and destroys the instances it makes. The host's
// settings are reset one by one; inputs, outputs and panels of earlier tests remain, so tests
// clear those lists or compare sizes.
class ShadowNode : public testing::Test {
protected:
    void SetUp() override {
        fake.build = 2800;
        fake.modeler = false;
        fake.withdrawn.clear();
        fake.lights = {{"Key"}, {"Fill"}, {"Back"}};
        fake.objectOpts = LWOSHAD_SELF | LWOSHAD_CAST | LWOSHAD_RECEIVE;
        fake.shadowoffsetdistance = 0.0;
        // Comes after the settings above because activation reads the build and the system id.
        srv = std::make_unique<Server>();
        ASSERT_EQ(srv->code, AFUNC_OK);
    }
    void TearDown() override {
        // The instances are destroyed through the server's own callback, so this has to happen
        // while `srv` still exists.
        for (LWInstance i : made) srv->inst.destroy(i);
        // A failed assertion can leave a test with its hook still installed; clearing it here
        // keeps later tests from running out of memory.
        setAllocationHook(nullptr);
    }

    // Creates an instance the way the host does, passing back `priv` and an arbitrary node handle,
    // 0x77. The result is noted even when it is null, since destroy accepts null.
    ShadowInstance *make() {
        LWError err = nullptr;
        LWInstance i = srv->inst.create(srv->inst.priv, reinterpret_cast<void *>(0x77), &err);
        EXPECT_EQ(err, nullptr);
        made.push_back(i);
        return static_cast<ShadowInstance *>(i);
    }
    FakeInput *normalOf(ShadowInstance *inst) { return inputOf(inst->normalInput); }
    // The interface record carries the instance in and the panel out.
    LWXPanelID openPanel(ShadowInstance *inst, std::int32_t version = 4) {
        LWInterface iface{inst, nullptr, nullptr, nullptr};
        EXPECT_EQ(activateShadowPanel(version, fakeGlobal, &iface, nullptr), AFUNC_OK);
        return iface.panel;
    }

    std::unique_ptr<Server> srv;
    // A test that destroys an instance itself must also remove it from here, or TearDown would
    // destroy it a second time.
    std::vector<LWInstance> made;
};

// --------------------------------------------------------------- activation

TEST(ShadowActivation, OriginOffsetOnlyAbove1539) {
    // The activation tests don't use the fixture, so each begins by replacing the whole fake host.
    fake = FakeHost{};
    // This flag is shared by all activations in the process, so an earlier test may have set it
    // already.
    ShadowOriginOffset = false;
    fake.build = 1539;
    EXPECT_EQ(Server().code, AFUNC_OK);
    EXPECT_FALSE(ShadowOriginOffset);
    // 1540 is the first build that turns the offset on; 1539, just tried, is the last that
    // doesn't.
    fake.build = 1540;
    EXPECT_EQ(Server().code, AFUNC_OK);
    EXPECT_TRUE(ShadowOriginOffset);
    fake.build = 1539; // never cleared once set
    EXPECT_EQ(Server().code, AFUNC_OK);
    EXPECT_TRUE(ShadowOriginOffset);
    fake.build = 2800;
}

TEST(ShadowActivation, InstallsLayoutCallbacks) {
    fake = FakeHost{};
    Server s;
    ASSERT_EQ(s.code, AFUNC_OK);
    // `priv` holds a flag value, not an address. The host hands it back to create, which thus
    // learns where it runs.
    EXPECT_EQ(s.inst.priv, reinterpret_cast<void *>(static_cast<std::uintptr_t>(LayoutFlag)));
    EXPECT_EQ(s.inst.descln, nullptr);
    EXPECT_EQ(s.handler.evaluate, evaluateShadow);
    EXPECT_EQ(s.rend.init, initShadow);
    EXPECT_EQ(s.rend.cleanup, cleanupShadow);
    ASSERT_NE(s.item.useItems, nullptr);
    // Called with a null instance, so the item list must not depend on one. The same goes for
    // flags below.
    EXPECT_EQ(s.item.useItems(nullptr)[0], LWITEM_ALL);
    ASSERT_NE(s.handler.flags, nullptr);
    EXPECT_EQ(s.handler.flags(nullptr), 0u);
}

TEST(ShadowActivation, ModelerWritesBlackAndRendersNothing) {
    fake = FakeHost{};
    fake.modeler = true;
    Server s;
    ASSERT_EQ(s.code, AFUNC_OK);
    // A flag value of zero, in contrast to LayoutFlag, marks an instance made in Modeler.
    EXPECT_EQ(s.inst.priv, nullptr);
    EXPECT_EQ(s.item.useItems, nullptr); // left as the host gave it
    LWError err = nullptr;
    auto *inst = static_cast<ShadowInstance *>(s.inst.create(s.inst.priv, nullptr, &err));
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->lightSel.lightCount, 1);
    // The list points into the instance itself, so it is not a separate block that could be freed.
    EXPECT_EQ(inst->lightSel.lights, &inst->lightSel.singleLight);
    EXPECT_EQ(s.rend.init(inst, LWINIT_RENDER), nullptr);
    s.rend.cleanup(inst);
    // In Layout cleanup brings this count to 0; here the built-in entry has to survive it.
    EXPECT_EQ(inst->lightSel.lightCount, 1);
    // Sevens can't be mistaken for an answer, so the zeros below prove that black was written. The
    // access record has no callbacks at all, so black must not depend on any light or ray.
    double out[3] = {7, 7, 7};
    LWNodalAccess access{};
    s.handler.evaluate(inst, &access, nullptr, reinterpret_cast<NodeValue>(out));
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
    s.inst.destroy(inst);
    fake.modeler = false;
}

// The handler records of class versions 1 and 2 end at customPreview: the
// flags slot is the host's own memory there and stays as it was.
TEST(ShadowActivation, VersionsBeforeThreeKeepTheSlotAfterCustomPreview) {
    for (std::int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        fake = FakeHost{};
        LWInstanceFuncs inst{};
        LWItemFuncs item{};
        LWRenderFuncs rend{};
        // A lambda without captures converts to a plain function pointer, and its 99 is
        // recognisable when the slot is called afterwards.
        auto marker = [](LWInstance) -> std::uint32_t { return 99; };
        LWNodeHandler handler{&inst, &item, &rend, nullptr, nullptr, marker};
        EXPECT_EQ(activateShadow(version, fakeGlobal, &handler, nullptr), AFUNC_OK);
        // Had the activation written to the slot, the call would give the node's own flags, 0,
        // instead of 99.
        EXPECT_EQ(handler.flags(nullptr), 99u);
        EXPECT_EQ(handler.customPreview, nullptr);
    }
}

TEST(ShadowActivation, FailedBindingStillSetsFlags) {
    fake = FakeHost{};
    // Makes the product lookup return null, so the binding to the host fails.
    fake.build = 0;
    LWInstanceFuncs inst{};
    // The item and render records are null, so this path must not write through them either.
    LWNodeHandler handler{&inst, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(activateShadow(3, fakeGlobal, &handler, nullptr), AFUNC_BADGLOBAL);
    // The flags callback is installed before the binding is tried and stays when that fails. The
    // instance callbacks come after it, so create is still null.
    EXPECT_NE(handler.flags, nullptr);
    EXPECT_EQ(inst.create, nullptr);
    fake.build = 2800;
}

TEST(ShadowActivation, HigherClassVersionsAreRefusedBeforeAnything) {
    fake = FakeHost{};
    LWInstanceFuncs inst{};
    LWNodeHandler handler{&inst, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(activateShadow(4, fakeGlobal, &handler, nullptr), AFUNC_BADVERSION);
    // Unlike the failed binding above, a refused version leaves even this slot alone: the version
    // check comes first.
    EXPECT_EQ(handler.flags, nullptr);
    EXPECT_EQ(handler.evaluate, nullptr);
    EXPECT_EQ(inst.create, nullptr);
}

// --------------------------------------------------------------- life cycle

TEST_F(ShadowNode, CreateMakesNormalInputAndColorOutput) {
    // The fixture's earlier tests leave their records here, so the lists are emptied to count only
    // what this instance creates.
    fake.inputs.clear();
    fake.outputs.clear();
    fake.previewTypes.clear();
    ShadowInstance *inst = make();
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(fake.inputs.size(), 1u);
    EXPECT_EQ(fake.inputs[0]->name, "Normal");
    EXPECT_EQ(fake.inputs[0]->type, NOT_VECTOR);
    ASSERT_EQ(fake.outputs.size(), 1u);
    EXPECT_EQ(fake.outputs[0]->name, "Color");
    EXPECT_EQ(fake.outputs[0]->type, NOT_COLOR);
    EXPECT_EQ(fake.previewTypes, std::vector<std::int32_t>{NPT_RENDER});
    // The handle that make passes in is kept for later calls to the host.
    EXPECT_EQ(inst->node, reinterpret_cast<NodeID>(0x77));
    // Creation writes no counts; the line stays empty until something such as an edit, a load or
    // an init fills it.
    EXPECT_STREQ(inst->infoText, "");
    EXPECT_STREQ(inst->lightSel.filterText, "");
    EXPECT_EQ(inst->useVMap, 0);
}

std::size_t failingSize = 0;
// The hook returns true to make an allocation fail. Choosing by exact size hits one particular
// request and lets the others through.
bool failThatSize(std::size_t size) { return size == failingSize; }

TEST_F(ShadowNode, CreateReportsAllocationFailures) {
    struct Case {
        std::size_t size;
        const char *error;
    };
    // The first size is that of the instance, the second that of a filter entry plus two bytes.
    // The second failure comes when the instance already exists, and create must still return null
    // with its own message.
    const Case cases[] = {{sizeof(ShadowInstance), "alloc Err"},
                          {sizeof(FilterEntry) + 2, "list Err"}};
    for (const Case &c : cases) {
        failingSize = c.size;
        setAllocationHook(failThatSize);
        LWError err = nullptr;
        EXPECT_EQ(srv->inst.create(srv->inst.priv, nullptr, &err), nullptr);
        EXPECT_STREQ(err, c.error);
        setAllocationHook(nullptr);
    }
}

// The fixture relies on this, since it also records instances whose creation failed.
TEST_F(ShadowNode, DestroyAcceptsNull) { srv->inst.destroy(nullptr); }

// Load and save states that play back and record blocks.
struct Block {
    std::uint32_t id;
    std::string text;
    std::int32_t reportedLength = -2; // the text's length unless set
};

// `next` is the index after the block last looked at, so the current block is always `next - 1`.
struct Playback {
    std::vector<Block> blocks;
    std::size_t next = 0;
    int ended = 0;
};

// Moves past each block it looks at and returns the first whose id is in the list, which ends with
// an id of 0. A block not listed is skipped without being ended. 0 means that none are left.
std::uint32_t findBlk(void *data, const LWBlockIdent *list) {
    auto *p = static_cast<Playback *>(data);
    while (p->next < p->blocks.size()) {
        const std::uint32_t id = p->blocks[p->next++].id;
        for (const LWBlockIdent *row = list; row->id != 0; ++row)
            if (row->id == id) return id;
    }
    return 0;
}
void endLoadBlk(void *data) { ++static_cast<Playback *>(data)->ended; }
// Valid only after findBlk has entered a block. It copies at most size - 1 characters and
// terminates them: with size 4, "Later" is stored as "Lat". The length returned is the full 5, so
// the caller can tell that the text was cut.
std::int32_t readStr(void *data, char *buf, std::int32_t size) {
    auto *p = static_cast<Playback *>(data);
    const Block &b = p->blocks[p->next - 1];
    const std::size_t n = std::min(b.text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buf, b.text.data(), n);
    buf[n] = '\0';
    return b.reportedLength == -2 ? static_cast<std::int32_t>(b.text.size()) : b.reportedLength;
}

// The state keeps the address of `p`, so the playback must outlive it. Only finding, ending and
// reading a string are provided.
LWLoadState loadStateFor(Playback &p) {
    LWLoadState s{};
    s.ioMode = LWIO_BINARY;
    s.readData = &p;
    s.findBlk = findBlk;
    s.endBlk = endLoadBlk;
    s.readStr = readStr;
    return s;
}

// One line per callback in the order of the calls, so a single comparison checks both content and
// nesting.
struct Recording {
    std::vector<std::string> log;
};
void beginBlk(void *data, const LWBlockIdent *row, std::int32_t leaf) {
    static_cast<Recording *>(data)->log.push_back(std::string("begin ") + row->token +
                                                  (leaf ? " leaf" : ""));
}
void endSaveBlk(void *data) { static_cast<Recording *>(data)->log.push_back("end"); }
void writeStr(void *data, const char *s) {
    static_cast<Recording *>(data)->log.push_back(std::string("str ") + s);
}

// Only these three callbacks are set, so saving anything other than a string would call a null
// pointer.
LWSaveState saveStateFor(Recording &r) {
    LWSaveState s{};
    s.ioMode = LWIO_ASCII;
    s.writeData = &r;
    s.beginBlk = beginBlk;
    s.endBlk = endSaveBlk;
    s.writeStr = writeStr;
    return s;
}

// Blocks are matched by this number, built from capitals, while the token written on saving is
// spelled "Filt".
constexpr std::uint32_t FILT = LWID_('F', 'I', 'L', 'T');
constexpr std::uint32_t COLR = LWID_('C', 'O', 'L', 'R');

TEST_F(ShadowNode, SavesOnlyTheFilterAndLoadsItBack) {
    ShadowInstance *inst = make();
    setShadowValue(inst, ShadowFilterControl, const_cast<char *>("K*;!Back"));
    std::int32_t on = 1;
    // The switch is turned on so that the log below can show it was left out.
    setShadowValue(inst, ShadowVMapControl, &on);
    Recording rec;
    const LWSaveState save = saveStateFor(rec);
    EXPECT_EQ(srv->inst.save(inst, &save), nullptr);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"begin Filt leaf", "str K*;!Back", "end"}));

    ShadowInstance *back = make();
    // The block the node doesn't use comes first, so the filter is reached only if loading carries
    // on past it.
    Playback p{{{COLR, "ignored"}, {FILT, "K*;!Back"}}};
    const LWLoadState load = loadStateFor(p);
    EXPECT_EQ(srv->inst.load(back, &load), nullptr);
    EXPECT_STREQ(back->lightSel.filterText, "K*;!Back");
    EXPECT_EQ(back->useVMap, 0); // the switch is not saved
    EXPECT_EQ(p.ended, 2);       // the foreign block is ended unread
    // Loading recounts the entries but doesn't choose any lights; that waits for init.
    EXPECT_STREQ(back->infoText, "Flt:2 / Lgt:0");
}

TEST_F(ShadowNode, LoadDropsOverlongFilterText) {
    struct Case {
        std::int32_t reported;
        const char *filter;
    };
    // The text is "Key" both times and only the reported length differs: 2044 is accepted, 2045 is
    // dropped and leaves "Old" in place. The load still returns null, so a dropped filter is not
    // an error.
    const Case cases[] = {{2044, "Key"}, {2045, "Old"}};
    for (const Case &c : cases) {
        ShadowInstance *inst = make();
        setShadowValue(inst, ShadowFilterControl, const_cast<char *>("Old"));
        Playback p{{{FILT, "Key", c.reported}}};
        const LWLoadState load = loadStateFor(p);
        EXPECT_EQ(srv->inst.load(inst, &load), nullptr);
        EXPECT_STREQ(inst->lightSel.filterText, c.filter) << c.reported;
    }
}

bool failEverything(std::size_t) { return true; }

TEST_F(ShadowNode, LoadAndCopyKeepTheFilterWhenMemoryRunsOut) {
    ShadowInstance *source = make();
    ShadowInstance *inst = make();
    // Both filters are set before the hook goes in, because storing one takes memory.
    setShadowValue(source, ShadowFilterControl, const_cast<char *>("New"));
    setShadowValue(inst, ShadowFilterControl, const_cast<char *>("Old"));
    // Makes the two instances differ in the switch as well, so a copy that stopped halfway would
    // show.
    source->useVMap = 1;

    Playback p{{{FILT, "New"}, {FILT, "Later"}}};
    const LWLoadState load = loadStateFor(p);
    setAllocationHook(failEverything);
    EXPECT_STREQ(srv->inst.load(inst, &load), "load Err");
    // The filter is the part that can fail, so neither it nor the switch may have changed in the
    // target after this.
    EXPECT_STREQ(srv->inst.copy(inst, source), "cpy Err");
    setAllocationHook(nullptr);
    EXPECT_EQ(p.ended, 0); // stopped at the failing block
    EXPECT_EQ(p.next, 1u);
    EXPECT_STREQ(inst->lightSel.filterText, "Old");
    EXPECT_EQ(inst->useVMap, 0);
}

TEST_F(ShadowNode, CopyTakesFilterAndSwitchButNotLightsOrPanel) {
    ShadowInstance *source = make();
    setShadowValue(source, ShadowFilterControl, const_cast<char *>("Key;Fill;Back"));
    source->useVMap = 1;
    // Gives the source a light list, and the next line a panel, so the checks below can tell
    // whether either was carried over.
    ASSERT_EQ(srv->rend.init(source, LWINIT_RENDER), nullptr);
    openPanel(source);
    ShadowInstance *copy = make();
    EXPECT_EQ(srv->inst.copy(copy, source), nullptr);
    EXPECT_STREQ(copy->lightSel.filterText, "Key;Fill;Back");
    EXPECT_EQ(copy->useVMap, 1);
    // The list belongs to the source's render; the copy gets its own at its next init.
    EXPECT_EQ(copy->lightSel.lightCount, 0);
    // A shared panel would be destroyed once by each of the two instances.
    EXPECT_EQ(copy->panel, nullptr);
    // The line is worked out anew from the copy's own state, three entries and no lights, and not
    // taken from the source.
    EXPECT_STREQ(copy->infoText, "Flt:3 / Lgt:0");
}

// ---------------------------------------------------- information line

TEST_F(ShadowNode, InformationLineFollowsFilterEditsAndRenders) {
    ShadowInstance *inst = make();
    EXPECT_EQ(srv->rend.init(inst, LWINIT_RENDER), nullptr);
    // A filter without entries excludes nothing, so all three lights count.
    EXPECT_STREQ(inst->infoText, "Flt:0 / Lgt:3");

    // An edit counts the entries at once; the light count stays that of the
    // last render until the next init.
    setShadowValue(inst, ShadowFilterControl, const_cast<char *>("K*;!Back"));
    EXPECT_STREQ(inst->infoText, "Flt:2 / Lgt:3");
    srv->rend.cleanup(inst);
    // Cleanup empties the list but leaves the text, so the user still sees the figures of the last
    // render.
    EXPECT_EQ(inst->lightSel.lightCount, 0);
    EXPECT_STREQ(inst->infoText, "Flt:2 / Lgt:3");

    EXPECT_EQ(srv->rend.init(inst, LWINIT_RENDER), nullptr);
    // Key matches "K*", Fill matches nothing and Back is excluded, which leaves one light.
    EXPECT_STREQ(inst->infoText, "Flt:2 / Lgt:1");

    setShadowValue(inst, ShadowFilterControl, const_cast<char *>(""));
    // An empty text has no entries at all, not one empty entry. The 1 is still the count from the
    // last init.
    EXPECT_STREQ(inst->infoText, "Flt:0 / Lgt:1");
}

TEST_F(ShadowNode, InitSkipsLightsWithoutDiffuseAndReportsMemoryShortage) {
    // Fill is left out for lacking diffuse, while Back, which lacks only specular, stays: 3 - 1 =
    // 2.
    fake.lights[1].flags = LWLFL_NO_DIFFUSE;
    fake.lights[2].flags = LWLFL_NO_SPECULAR;
    ShadowInstance *inst = make();
    EXPECT_EQ(srv->rend.init(inst, LWINIT_RENDER), nullptr);
    EXPECT_STREQ(inst->infoText, "Flt:0 / Lgt:2");

    ShadowInstance *starved = make();
    setAllocationHook(failEverything);
    EXPECT_STREQ(srv->rend.init(starved, LWINIT_RENDER), "init Err");
    setAllocationHook(nullptr);
    // A failed init must not leave a count behind for a list that was never made.
    EXPECT_EQ(starved->lightSel.lightCount, 0);
}

TEST_F(ShadowNode, EmptySceneInitSucceeds) {
    fake.lights.clear();
    ShadowInstance *inst = make();
    // Init runs twice with no cleanup in between. An empty list must not be mistaken for a failed
    // allocation, which would return "init Err".
    for (std::int32_t mode : {LWINIT_PREVIEW, LWINIT_RENDER}) {
        EXPECT_EQ(srv->rend.init(inst, mode), nullptr);
        EXPECT_STREQ(inst->infoText, "Flt:0 / Lgt:0");
    }
}

// --------------------------------------------------------------------- panel

TEST_F(ShadowNode, PanelIsMadeOnceAndBoundToTheInstance) {
    ShadowInstance *inst = make();
    // Panels from earlier tests are still in the list, so only the increase tells how many were
    // made.
    const std::size_t before = fake.panels.size();
    const LWXPanelID first = openPanel(inst);
    const LWXPanelID second = openPanel(inst);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(fake.panels.size(), before + 1);
    FakePanel *panel = panelOf(first);
    // The instance is attached in two ways, as the panel's data and as the view's instance, and
    // the host keeps them apart.
    EXPECT_EQ(panel->data, inst);
    EXPECT_EQ(panel->viewInst, inst);

    // Three controls in order, and a single change-notification hint.
    const LWXPanelControl *c = panel->controls;
    EXPECT_EQ(c[0].cid, 0x8018u);
    EXPECT_STREQ(c[0].label, "LightFilter");
    EXPECT_STREQ(c[0].ctrlclass, "string");
    EXPECT_EQ(c[1].cid, 0x8019u);
    EXPECT_STREQ(c[1].label, "");
    EXPECT_STREQ(c[1].ctrlclass, "sInfo");
    EXPECT_EQ(c[2].cid, 0x801au);
    EXPECT_STREQ(c[2].label, "UseVMap");
    EXPECT_STREQ(c[2].ctrlclass, "iBoolean");
    // An id of zero closes the control array.
    EXPECT_EQ(c[3].cid, 0u);
    ASSERT_EQ(panel->hints.size(), 1u);
    EXPECT_EQ(panel->hints[0][0], XPTAG_CHGNOTIFY);
    // The hint is a flat array in which pointers are stored as integers: the tag, the address of
    // the notification function pointer, then 0 as the end.
    EXPECT_EQ(panel->hints[0][1], reinterpret_cast<LWXPanelHint>(&NotifyPanelChange));
    EXPECT_EQ(panel->hints[0][2], 0);

    srv->inst.destroy(inst);
    // The instance is gone already, so it is removed before TearDown would destroy it again.
    made.erase(std::find(made.begin(), made.end(), inst));
    EXPECT_TRUE(panel->destroyed);
}

TEST_F(ShadowNode, PanelActivationRefusesOldVersions) {
    ShadowInstance *inst = make();
    LWInterface iface{inst, nullptr, nullptr, nullptr};
    // 4, the version openPanel uses, is the lowest accepted here; 3 is refused before a panel is
    // made.
    EXPECT_EQ(activateShadowPanel(3, fakeGlobal, &iface, nullptr), AFUNC_BADVERSION);
    EXPECT_EQ(inst->panel, nullptr);
}

TEST_F(ShadowNode, PanelValuesReachTheInstance) {
    ShadowInstance *inst = make();
    const LWXPanelID id = openPanel(inst);
    FakePanel *panel = panelOf(id);
    // Opening may refresh the panel itself, so the check below looks only at the difference.
    const int refreshes = panel->refreshes;

    // set answers 1 for a control it knows and 0 otherwise; get answers null for an unknown one.
    EXPECT_EQ(panel->set(inst, 0x8018, const_cast<char *>("A*;B")), 1);
    EXPECT_STREQ(static_cast<const char *>(panel->get(inst, 0x8018)), "A*;B");
    EXPECT_STREQ(static_cast<const char *>(panel->get(inst, 0x8019)), "Flt:2 / Lgt:0");
    EXPECT_EQ(panel->refreshes, refreshes + 1); // the line shows the new count

    std::int32_t on = 1;
    EXPECT_EQ(panel->set(inst, 0x801a, &on), 1);
    EXPECT_EQ(*static_cast<const std::int32_t *>(panel->get(inst, 0x801a)), 1);
    // The switch has no part in the line, which stays as the filter edit left it.
    EXPECT_STREQ(inst->infoText, "Flt:2 / Lgt:0");

    EXPECT_EQ(panel->set(inst, 0x8020, &on), 0);
    EXPECT_EQ(panel->get(inst, 0x8020), nullptr);
}

TEST_F(ShadowNode, OpenPanelIsRedrawnOnNewTimeAndNormalEvents) {
    ShadowInstance *inst = make();
    // Both callbacks can arrive before the user opens the panel, so with a null panel they must
    // succeed and redraw nothing.
    EXPECT_EQ(srv->rend.newTime(inst, 1, 0.0), nullptr); // no panel yet
    EXPECT_EQ(normalOf(inst)->event(inst, inst->normalInput, NIE_CONNECT, NOT_VECTOR), 1);
    FakePanel *panel = panelOf(openPanel(inst));
    const int refreshes = panel->refreshes;
    EXPECT_EQ(srv->rend.newTime(inst, 2, 1.0 / 30), nullptr);
    EXPECT_EQ(normalOf(inst)->event(inst, inst->normalInput, NIE_DISCONNECT, 0), 1);
    // One refresh for the new time and one for the disconnected input.
    EXPECT_EQ(panel->refreshes, refreshes + 2);
}

// ---------------------------------------------------------------- evaluation

// One light overhead (shining down, -z) and a shadow-casting plane at z = 1
// facing the sample, made of `blockerItem`.
LWItemID blockerItem = Blocker;
// Where the first ray after a reset of `casts` started; later rays don't overwrite it.
double castOrigin[3];
double sampledAt[3];
// Set to 0 before an evaluation, or castOrigin would keep the value of an earlier one.
int casts = 0;

std::int32_t illuminate(LWItemID, const double *, double dir[3], double color[3]) {
    dir[0] = 0, dir[1] = 0, dir[2] = -1;
    color[0] = color[1] = color[2] = 1;
    return 1;
}
// Notes the position asked for, then hands the callback a single white sample whose direction is
// that of the light's travel, downwards.
double illuminateSample(LWItemID light, const double position[3], double direction[3],
                        LightSampleFunc *func, void *userData) {
    std::memcpy(sampledAt, position, sizeof sampledAt);
    direction[0] = 0, direction[1] = 0, direction[2] = -1;
    const double white[4] = {1, 1, 1, 1};
    func(userData, light, direction, white);
    return 1.0;
}
// The shader access record of the plane's hit; -1 for no hit.
double rayShade(const double origin[3], const double dir[3], LWShaderAccess *hit) {
    if (casts++ == 0) std::memcpy(castOrigin, origin, sizeof castOrigin);
    // A level or falling ray misses, as does one starting at z = 1 or higher. The hit record isn't
    // touched then, so the caller has to go by the -1.
    if (dir[2] <= 0 || origin[2] >= 1) return -1.0;
    *hit = LWShaderAccess{};
    // x and y carry over unchanged, which holds only for a ray going straight up. One that starts
    // at z = 0.25 meets the plane after 0.75.
    hit->wPos[0] = origin[0];
    hit->wPos[1] = origin[1];
    hit->wPos[2] = 1;
    hit->objID = blockerItem;
    hit->gNorm[0] = 0, hit->gNorm[1] = 0, hit->gNorm[2] = -1;
    hit->wNorm[0] = 0, hit->wNorm[1] = 0, hit->wNorm[2] = -1;
    return 1 - origin[2];
}

// The defaults describe an ordinary sample facing a blocked light, with black expected. Each case
// changes only the fields it is about.
struct EvalCase {
    const char *name;
    std::uint32_t rayFlags = 0;
    std::uint32_t objectOpts = LWOSHAD_SELF | LWOSHAD_CAST | LWOSHAD_RECEIVE;
    bool withIlluminate = true;
    // Governs rayShade and illuminateSample together.
    bool withRayQueries = true;
    bool normalConnected = false;
    double connectedNormal[3] = {0, 0, 0};
    // Faces up towards the light. It is used as long as no normal is connected.
    double wNorm0[3] = {0, 0, 1};
    LWItemID blocker = Blocker;
    // The list is emptied by calling cleanup after init, not by taking the light out of the scene.
    bool emptyList = false;
    double expected = 0; // -1: nothing written
};

// googletest finds this by the argument's type and prints the name instead of the raw bytes of the
// case.
void PrintTo(const EvalCase &c, std::ostream *os) { *os << c.name; }

class ShadowEvaluation : public ShadowNode, public testing::WithParamInterface<EvalCase> {};

EvalCase evalCase(const char *name) {
    EvalCase c;
    c.name = name;
    return c;
}

std::vector<EvalCase> evalCases() {
    std::vector<EvalCase> cases;
    // All defaults: the surface faces the light, the ray up from z = 0 meets the plane, and the
    // answer is 0.
    cases.push_back(evalCase("BlockedLight"));
    {
        EvalCase c = evalCase("NoLights");
        // The plane is still there, but with no light to test no ray is sent towards it, so the
        // sample is white.
        c.emptyList = true;
        c.expected = 1;
        cases.push_back(c);
    }
    {
        EvalCase c = evalCase("NoIlluminationWritesNothing");
        c.withIlluminate = false;
        // The output keeps its -1 because the node returns without setting a value, which differs
        // from writing black.
        c.expected = -1;
        cases.push_back(c);
    }
    {
        EvalCase c = evalCase("NoRayQueriesWritesNothing");
        c.withRayQueries = false;
        c.expected = -1;
        cases.push_back(c);
    }
    for (std::uint32_t flag : {LWRT_SHADOW, LWRT_PREVIEW, LWRT_EXITING}) {
        EvalCase c = evalCase(flag == LWRT_SHADOW ? "ShadowRay" : flag == LWRT_PREVIEW ? "PreviewRay" : "ExitingRay");
        c.rayFlags = flag;
        // An empty list alone gives white, so black proves that the ray's flags are judged before
        // the lights.
        c.emptyList = true; // black although nothing would block
        cases.push_back(c);
    }
    {
        // The other ray bits say nothing against a shadow test of its own:
        // a camera ray on a double-sided back face still finds the blocker,
        // and an empty list still answers white.
        EvalCase c = evalCase("CameraRayOnABackFaceIsTested");
        c.rayFlags = LWRT_CAMERA | LWRT_DOUBLESIDED | LWRT_POLYSIDE | LWRT_SAMPLEDRAY;
        cases.push_back(c);
        EvalCase lit = evalCase("CameraRayWithoutLightsIsLit");
        lit.rayFlags = LWRT_CAMERA | LWRT_RADIOSITY;
        lit.emptyList = true;
        lit.expected = 1;
        cases.push_back(lit);
    }
    {
        EvalCase c = evalCase("ObjectReceivesNoShadows");
        c.objectOpts = LWOSHAD_SELF | LWOSHAD_CAST;
        // With no light to block, black can only come from the missing LWOSHAD_RECEIVE.
        c.emptyList = true;
        cases.push_back(c);
    }
    {
        EvalCase c = evalCase("ZeroConnectedNormal");
        c.normalConnected = true;
        // The blocker is present, but a normal without direction faces no light, so there is
        // nothing to shadow.
        c.expected = 1;
        cases.push_back(c);
    }
    {
        EvalCase c = evalCase("ConnectedNormalOverridesInterpolated");
        c.normalConnected = true;
        c.connectedNormal[2] = 5; // scaled to unit length
        // The interpolated normal points away and would give white, so black shows that the
        // connected one was used.
        c.wNorm0[2] = -1;
        cases.push_back(c);
    }
    {
        EvalCase c = evalCase("InterpolatedNormalFacingAway");
        c.wNorm0[2] = -1;
        // The light is behind the surface. That counts as unlit, not as shadowed, so the answer is
        // white despite the blocker.
        c.expected = 1;
        cases.push_back(c);
    }
    {
        EvalCase c = evalCase("OwnSurfaceWithoutSelfShadowing");
        c.objectOpts = LWOSHAD_CAST | LWOSHAD_RECEIVE;
        // The ray hits the object the sample lies on; without LWOSHAD_SELF that hit is ignored.
        c.blocker = Object;
        c.expected = 1;
        cases.push_back(c);
    }
    {
        EvalCase c = evalCase("OwnSurfaceWithSelfShadowing");
        // The same hit as in the case before, but the default options include LWOSHAD_SELF, so it
        // counts.
        c.blocker = Object;
        cases.push_back(c);
    }
    return cases;
}

TEST_P(ShadowEvaluation, WritesWhiteOrBlack) {
    const EvalCase &c = GetParam();
    fake.objectOpts = c.objectOpts;
    blockerItem = c.blocker;
    // A single light keeps the result down to one shadow test.
    fake.lights = {{"Key"}};
    ShadowInstance *inst = make();
    ASSERT_EQ(srv->rend.init(inst, LWINIT_RENDER), nullptr);
    // Has to follow init, which would otherwise fill the list again.
    if (c.emptyList) srv->rend.cleanup(inst);
    FakeInput *normal = normalOf(inst);
    normal->connected = c.normalConnected;
    std::memcpy(normal->value, c.connectedNormal, sizeof normal->value);

    // The zeroed record places the sample at the origin, one unit below the plane.
    LWNodalAccess access{};
    access.objID = Object;
    access.flags = c.rayFlags;
    std::memcpy(access.wNorm0, c.wNorm0, sizeof access.wNorm0);
    // Set opposite to wNorm0, so reading the wrong field would turn the blocked case white.
    access.wNorm[2] = -c.wNorm0[2]; // the shading normal is not the one read
    access.illuminate = c.withIlluminate ? illuminate : nullptr;
    access.rayShade = c.withRayQueries ? rayShade : nullptr;
    access.illuminateSample = c.withRayQueries ? illuminateSample : nullptr;

    // The panel switch never changes the answer.
    for (std::int32_t vmap : {0, 1}) {
        inst->useVMap = vmap;
        // The marker equals the expected value of the cases in which nothing is written.
        double out[3] = {-1, -1, -1};
        casts = 0;
        srv->handler.evaluate(inst, &access, inst->outColor, reinterpret_cast<NodeValue>(out));
        for (double v : out) EXPECT_EQ(v, c.expected) << "UseVMap " << vmap;
    }
    // The blocker is a global, so it is put back for the tests that don't set it.
    blockerItem = Blocker;
}

INSTANTIATE_TEST_SUITE_P(Samples, ShadowEvaluation, testing::ValuesIn(evalCases()),
                         [](const testing::TestParamInfo<EvalCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ShadowNode, ShadowRaysLeaveByTheObjectsRayOffsetOnNewerHosts) {
    fake.lights = {{"Key"}};
    fake.shadowoffsetdistance = 0.25;
    ShadowInstance *inst = make();
    ASSERT_EQ(srv->rend.init(inst, LWINIT_RENDER), nullptr);
    normalOf(inst)->connected = true;
    // The length is 2 on purpose: the offset below comes out as 0.25 and not 0.5, which shows that
    // the normal is scaled to unit length first.
    normalOf(inst)->value[0] = 0, normalOf(inst)->value[1] = 0, normalOf(inst)->value[2] = 2;

    LWNodalAccess access{};
    access.objID = Object;
    // An x other than zero shows that the ray starts from the sample's position and is moved along
    // the normal only.
    access.wPos[0] = 3;
    access.illuminate = illuminate;
    access.rayShade = rayShade;
    access.illuminateSample = illuminateSample;

    struct Case {
        bool offset;
        double originZ;
    };
    for (const Case &c : {Case{false, 0.0}, Case{true, 0.25}}) {
        // The flag is set directly, so one activated server can be tried both ways.
        ShadowOriginOffset = c.offset;
        double out[3];
        casts = 0;
        srv->handler.evaluate(inst, &access, inst->outColor, reinterpret_cast<NodeValue>(out));
        EXPECT_EQ(castOrigin[0], 3.0);
        // With the flag off the ray starts at z = 0; with it on, at 0 + 0.25 * 1 = 0.25.
        EXPECT_EQ(castOrigin[2], c.originZ) << "offset " << c.offset;
        EXPECT_EQ(sampledAt[2], 0.0); // the light is sampled at the sample itself
        // Both starting points lie below the plane at z = 1, so the light is blocked either way.
        EXPECT_EQ(out[0], 0.0);
    }
    // Restores the value that an activation with build 2800 sets.
    ShadowOriginOffset = true;
}

} // namespace
} // namespace qel
