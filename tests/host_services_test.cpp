// The host's global services: which names a host of a build answers, the
// words it answers, withdrawn services, lookup counting, activation results
// and the information services over the scene model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host.h"
#include "module.h"

namespace qelhost {
namespace {

// Builds a Host for a chosen build, kind and list of withdrawn services, asks it for services by
// name and checks the answers. A lookup returns an untyped pointer, which the tests cast to a
// record or function type, or turn into an integer here when the answer is itself a number. The
// host records its lookups, so tests clear that record between preparing a state and measuring it.
// Activation results are measured in child processes, whose exit code carries the result back to
// the test.
std::uintptr_t wordOf(void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// One row checks a whole family, so a build that answers two versions of a service fails just like
// one that answers none.
struct NameCase {
    std::uint32_t build;
    std::vector<const char *> family; // every name of one versioned service
    const char *answered;             // the one a host of the build answers
};

TEST(HostServices, AnswersTheVersionedNamesOfItsBuildOnly) {
    const std::vector<const char *> item = {LWITEMINFO_GLOBAL_4, LWITEMINFO_GLOBAL_5};
    const std::vector<const char *> scene = {LWSCENEINFO_GLOBAL_4, LWSCENEINFO_GLOBAL_5,
                                             LWSCENEINFO_GLOBAL_6};
    const std::vector<const char *> light = {LWLIGHTINFO_GLOBAL_4, LWLIGHTINFO_GLOBAL_5};
    const std::vector<const char *> input = {LWNODEINPUTFUNCS_GLOBAL_1, LWNODEINPUTFUNCS_GLOBAL_2,
                                             LWNODEINPUTFUNCS_GLOBAL_3, LWNODEINPUTFUNCS_GLOBAL_4};
    const std::vector<const char *> output = {
        LWNODEOUTPUTFUNCS_GLOBAL_1, LWNODEOUTPUTFUNCS_GLOBAL_2, LWNODEOUTPUTFUNCS_GLOBAL_3};
    // Most rows come in pairs on either side of a change: build 1291 still gets item info 4, build
    // 1292 gets 5. The rows for 1500 and 2525 check that a name holds between two changes.
    const NameCase cases[] = {
        {1291, item, "LW Item Info 4"},       {1292, item, "LW Item Info 5"},
        {1269, scene, "LW Scene Info 4"},     {1270, scene, "LW Scene Info 5"},
        {1538, scene, "LW Scene Info 5"},     {1539, scene, "LW Scene Info 6"},
        {1538, light, "LW Light Info 4"},     {1539, light, "LW Light Info 5"},
        {1446, input, "NodeInputFuncs"},      {1447, input, "NodeInputFuncs 2"},
        {1500, input, "NodeInputFuncs 2"},    {2237, input, "NodeInputFuncs 2"},
        {2238, input, "NodeInputFuncs 3"},    {2525, input, "NodeInputFuncs 3"},
        {2526, input, "NodeInputFuncs 4"},    {2237, output, "NodeOutputFuncs"},
        {2238, output, "NodeOutputFuncs 2"},  {2722, output, "NodeOutputFuncs 2"},
        {2723, output, "NodeOutputFuncs 3"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + " " + c.answered);
        Host host({c.build});
        for (const char *name : c.family) {
            // Compared as strings, because comparing two character pointers would compare
            // addresses. For build 1500 and the input family, only "NodeInputFuncs 2" of the four
            // names may come back non-null.
            const bool expected = std::string(name) == c.answered;
            EXPECT_EQ(host.lookup(name) != nullptr, expected) << name;
        }
    }
}

TEST(HostServices, AnswersWordsForBuildAndKind) {
    struct Case {
        HostKind kind;
        std::uintptr_t system;
    };
    // The returned pointer is the word itself, not an address to follow. Layout's system word is
    // 0, so its lookup gives the same null pointer as an unknown service. The product word is the
    // build shifted left by four bits: 1500 becomes 24000.
    for (Case c : {Case{HostKind::Layout, 0}, Case{HostKind::Modeler, 0x10000000u},
                   Case{HostKind::ScreamerNet, 0x20000000u}}) {
        Host host({1500, c.kind, {}});
        EXPECT_EQ(wordOf(host.lookup(LWSYSTEMID_GLOBAL)), c.system);
        EXPECT_EQ(wordOf(host.lookup(LWPRODUCTINFO_GLOBAL)), 1500u << 4);
    }
    // 4096 is the first number that needs thirteen bits; the constructor refuses it by throwing.
    EXPECT_THROW(Host({4096}), HostError);
}

TEST(HostServices, WithdrawnServicesAnswerNullAndEveryLookupCounts) {
    // The third member of the profile lists the names to withdraw, which this build would
    // otherwise answer.
    Host host({2800, HostKind::Layout, {"NodeFuncs", "LW Object Info 7"}});
    EXPECT_EQ(host.lookup("NodeFuncs"), nullptr);
    EXPECT_EQ(host.lookup("LW Object Info 7"), nullptr);
    EXPECT_NE(host.lookup("LWVParmFuncs 2"), nullptr);
    EXPECT_EQ(host.lookup("No Such Service"), nullptr);
    EXPECT_EQ(host.lookup("LWXPanel"), nullptr); // no panel service registered
    EXPECT_EQ(host.lookupCount("NodeFuncs"), 1);
    // Five lookups so far, the four that returned null included.
    EXPECT_EQ(host.lookups().size(), 5u);
    // The accessor handed to modules reaches the current host.
    EXPECT_EQ(Host::global()("NodeFuncs", GFUSE_TRANSIENT), nullptr);
    EXPECT_EQ(host.lookupCount("NodeFuncs"), 2);

    // A zeroed record is enough, since only its address is compared.
    LWXPanelFuncs panel{};
    host.setPanelService(&panel);
    EXPECT_EQ(host.lookup("LWXPanel"), &panel);
}

TEST(HostServices, ReportsTheProcessorsCapabilities) {
    __builtin_cpu_init();
    const std::uint32_t caps = readCpuCaps();
    // Both sides are reduced to true or false first, because the builtin may answer any nonzero
    // value for a feature that is present.
    EXPECT_EQ((caps & 0x02) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((caps & 0x10) != 0, __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ((caps & 0x40) != 0, __builtin_cpu_supports("avx") != 0);
    // This text depends on the argument alone, not on the processor: 0x11 is 0x10, the SSE4.1 bit
    // tested above, plus 0x01.
    EXPECT_EQ(cpuCapsText(0x11), "sse sse4.1");
}

// A node server's activation in a fresh process, so that the module's
// once-per-process service slots start empty; exits with the code.
void activateInChild(const HostProfile &profile, const char *className, const char *name,
                     std::int32_t version) {
    // The host has to exist before the activation, because the module reaches it through
    // Host::global().
    Host host(profile);
    auto module = Module::open(QEL_MODULE_PATH);
    const ServerInfo *server = module->findServer(className, name);
    // A server that is not found exits with 100, so the test reports it as a wrong exit code.
    if (!server)
        std::_Exit(100);
    // The handler holds pointers to these zeroed records, so they must live until activate has
    // returned.
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWNodeHandler handler{&inst, &item, &rend, nullptr, nullptr};
    LWInterface panel{};
    // What the local pointer means depends on the class: a node handler for LWNODE_HCLASS, an
    // interface record for the panel class.
    void *local = std::string(className) == LWNODE_HCLASS ? static_cast<void *>(&handler)
                                                          : static_cast<void *>(&panel);
    // _Exit ends the process without running destructors or exit handlers, so nothing that happens
    // during teardown can replace the activation result.
    std::_Exit(module->activate(*server, version, Host::global(), local));
}

TEST(HostServices, ActivationFailsWhenTheHostLacksAService) {
    // The threadsafe style starts the test binary anew for each child. A plain fork would inherit
    // service slots that an earlier test in this process had already filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *label;
        HostProfile profile;
        const char *className;
        std::int32_t version;
        int code;
    };
    // Each withdrawn name is one that the row's build would answer, such as "NodeInputFuncs 2" for
    // 1500. Build 0 fails with nothing withdrawn, as its product word is 0 and reads as null.
    // Object info is required in Layout but not in Modeler, so the same withdrawal gives two
    // different results.
    const Case cases[] = {
        {"complete host", {2800, HostKind::Layout, {}}, LWNODE_HCLASS, 2, AFUNC_OK},
        {"old host", {1291, HostKind::Layout, {}}, LWNODE_HCLASS, 1, AFUNC_OK},
        {"build 0", {0, HostKind::Layout, {}}, LWNODE_HCLASS, 2, AFUNC_BADGLOBAL},
        {"no parameters", {2800, HostKind::Layout, {"LWVParmFuncs 2"}}, LWNODE_HCLASS, 2,
         AFUNC_BADGLOBAL},
        {"no node inputs of the build", {1500, HostKind::Layout, {"NodeInputFuncs 2"}},
         LWNODE_HCLASS, 2, AFUNC_BADGLOBAL},
        {"no object info in Layout", {2800, HostKind::Layout, {"LW Object Info 7"}},
         LWNODE_HCLASS, 2, AFUNC_BADGLOBAL},
        {"no object info in Modeler", {2800, HostKind::Modeler, {"LW Object Info 7"}},
         LWNODE_HCLASS, 2, AFUNC_OK},
        {"panel without LWXPanel", {2800, HostKind::Layout, {}}, LWNODE_ICLASS, 4,
         AFUNC_BADVERSION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The empty pattern accepts whatever the child prints; only the exit code decides.
        EXPECT_EXIT(activateInChild(c.profile, c.className, "Qel_LAMB", c.version),
                    testing::ExitedWithCode(c.code), "");
    }
}

TEST(HostServices, ASecondActivationAsksOnlyForBuildAndKind) {
    Host host;
    auto module = Module::open(QEL_MODULE_PATH);
    host.activateNode(*module, "Qel_LAMB");
    // Drops the lookups of the first activation, so the list below holds those of the second one
    // alone.
    host.clearLookups();
    host.activateNode(*module, "Qel_BLIN");
    EXPECT_EQ(host.lookups(), (std::vector<std::string>{"Product Info", "System ID"}));
    // The same server is activated once per host.
    host.clearLookups();
    host.activateNode(*module, "Blinn LW");
    EXPECT_TRUE(host.lookups().empty());
}

TEST(HostServices, InformationServicesDescribeTheSceneModel) {
    Host host;
    SceneModel &scene = host.scene();
    // Key leaves the active setting at its default and Fill turns it off; the flag checks below
    // rely on that difference.
    LWItemID key = scene.addLight({.name = "Key", .flags = LWLFL_NO_SPECULAR, .intensity = 0.5});
    LWItemID fill = scene.addLight({.name = "Fill", .active = false});
    LWItemID ball = scene.addObject({.name = "Ball", .shadowOpts = LWOSHAD_CAST,
                                     .excludedLights = {fill}, .rayOffset = 0.25});
    scene.ambient = {0.1, 0.2, 0.3};
    scene.renderOpts = LWROPT_RADIOSITY;

    // 0 must stay free because next() answers null at the end of a list, and 1 serves below as an
    // ID that names nothing.
    for (LWItemID id : {key, fill, ball})
        for (std::uintptr_t reserved : {0x0u, 0x1u, 0x21000000u, 0x22000000u})
            EXPECT_NE(wordOf(id), reserved);

    auto *items = static_cast<const LWItemInfo *>(host.lookup("LW Item Info 5"));
    auto *lights = static_cast<const LWLightInfo *>(host.lookup("LW Light Info 5"));
    auto *objects = static_cast<const LWObjectInfo *>(host.lookup("LW Object Info 7"));
    auto *info = static_cast<const LWSceneInfo *>(host.lookup("LW Scene Info 6"));
    ASSERT_TRUE(items && lights && objects && info);

    // The walk follows the order of adding and stays within one item type: after Fill comes null,
    // not Ball.
    EXPECT_EQ(items->first(LWI_LIGHT, nullptr), key);
    EXPECT_EQ(items->next(key), fill);
    EXPECT_EQ(items->next(fill), nullptr);
    EXPECT_EQ(items->first(LWI_OBJECT, nullptr), ball);
    EXPECT_EQ(items->next(ball), nullptr);
    EXPECT_STREQ(items->name(fill), "Fill");
    EXPECT_EQ(items->flags(key), LWITEMF_ACTIVE);
    EXPECT_EQ(items->flags(fill), 0u);
    EXPECT_EQ(lights->flags(key), LWLFL_NO_SPECULAR);
    EXPECT_EQ(lights->intensity(key, 0), 0.5);
    double ambient[3];
    lights->ambient(0, ambient);
    EXPECT_EQ(ambient[2], 0.3);
    // Exclusion is asked as object first, then light. Ball lists only Fill, so Key answers 0.
    EXPECT_EQ(objects->excluded(ball, fill), 1);
    EXPECT_EQ(objects->excluded(ball, key), 0);
    EXPECT_EQ(objects->shadowOpts(ball), LWOSHAD_CAST);
    EXPECT_EQ(objects->shadowoffsetdistance(ball), 0.25);
    EXPECT_EQ(info->renderOpts(), LWROPT_RADIOSITY);

    // IDs that name nothing answer zeros and empty texts.
    EXPECT_STREQ(items->name(reinterpret_cast<LWItemID>(1)), "");
    // An ID that exists but is of the wrong kind also answers zero: here an object is asked for as
    // a light, and below a light as an object.
    EXPECT_EQ(lights->flags(ball), 0u);
    EXPECT_EQ(objects->excluded(key, fill), 0);
}

TEST(HostServices, RecordsInstanceUpdatesAndChannelGroups) {
    Host host;
    // This service answers a function pointer directly, while the envelope service answers a
    // record of functions.
    auto update = reinterpret_cast<LWInstUpdate>(host.lookup("Instance Update"));
    auto *envelopes = static_cast<const LWEnvelopeFuncs *>(host.lookup("Animation Envelopes"));
    ASSERT_TRUE(update && envelopes);
    int instance = 0;
    update("NodeHandler", &instance);
    ASSERT_EQ(host.instanceUpdates().size(), 1u);
    EXPECT_EQ(host.instanceUpdates()[0].className, "NodeHandler");
    EXPECT_EQ(host.instanceUpdates()[0].instance, &instance);

    LWChanGroupID parent = envelopes->createGroup(nullptr, "Surface");
    LWChanGroupID group = envelopes->createGroup(parent, "Lambert");
    EXPECT_STREQ(envelopes->groupName(group), "Lambert");
    // Asserted rather than expected, because the next line dereferences the result.
    ASSERT_NE(host.group(group), nullptr);
    EXPECT_EQ(host.group(group)->parent, parent);
    envelopes->destroyGroup(group);
    EXPECT_EQ(host.group(group), nullptr);
}

} // namespace
} // namespace qelhost
