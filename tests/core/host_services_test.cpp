// The host's global services: which names a host of a build answers, the
// words it answers, withdrawn services, lookup counting, activation results
// and the information services over the scene model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/host.h"
#include "core/module.h"
#include "core/nodes.h"
#include "core/params.h"
#include "core/traps.h"

namespace qelhost {
namespace {

// Some services answer a plain number in the place of a pointer; this turns it back into a number
// for comparing.
std::uintptr_t wordOf(void *p) { return reinterpret_cast<std::uintptr_t>(p); }

struct NameCase {
    std::uint32_t build;
    std::vector<const char *> family;   // every name of one versioned service
    std::vector<std::string> answered;  // the ones a host of the build answers
};

// The builds come in neighbouring pairs around each change of name, such as 1291 and 1292 for item
// information. From 1539 on, scene information answers to two names at once. Names of the same
// family that are not listed must answer null, so an older name stops being served once a newer
// one replaces it.
TEST(HostServices, AnswersTheVersionedNamesOfItsBuildOnly) {
    const std::vector<const char *> item = {LWITEMINFO_GLOBAL_4, LWITEMINFO_GLOBAL_5};
    const std::vector<const char *> scene = {LWSCENEINFO_GLOBAL_4, LWSCENEINFO_GLOBAL_5,
                                             LWSCENEINFO_GLOBAL_6, LWSCENEINFO_GLOBAL_7};
    const std::vector<const char *> light = {LWLIGHTINFO_GLOBAL_4, LWLIGHTINFO_GLOBAL_5};
    const std::vector<const char *> input = {LWNODEINPUTFUNCS_GLOBAL_1, LWNODEINPUTFUNCS_GLOBAL_2,
                                             LWNODEINPUTFUNCS_GLOBAL_3, LWNODEINPUTFUNCS_GLOBAL_4};
    const std::vector<const char *> output = {
        LWNODEOUTPUTFUNCS_GLOBAL_1, LWNODEOUTPUTFUNCS_GLOBAL_2, LWNODEOUTPUTFUNCS_GLOBAL_3};
    const NameCase cases[] = {
        {1291, item, {"LW Item Info 4"}},       {1292, item, {"LW Item Info 5"}},
        {1269, scene, {"LW Scene Info 4"}},   {1270, scene, {"LW Scene Info 5"}},
        {1538, scene, {"LW Scene Info 5"}},
        {1539, scene, {"LW Scene Info 6", "LW Scene Info 7"}},
        {2800, scene, {"LW Scene Info 6", "LW Scene Info 7"}},
        {1538, light, {"LW Light Info 4"}},     {1539, light, {"LW Light Info 5"}},
        {1446, input, {"NodeInputFuncs"}},      {1447, input, {"NodeInputFuncs 2"}},
        {1500, input, {"NodeInputFuncs 2"}},    {2237, input, {"NodeInputFuncs 2"}},
        {2238, input, {"NodeInputFuncs 3"}},    {2525, input, {"NodeInputFuncs 3"}},
        {2526, input, {"NodeInputFuncs 4"}},    {2237, output, {"NodeOutputFuncs"}},
        {2238, output, {"NodeOutputFuncs 2"}},  {2722, output, {"NodeOutputFuncs 2"}},
        {2723, output, {"NodeOutputFuncs 3"}},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + " " + c.answered.front());
        // The build is fixed when a host is made, so each case has a host of its own.
        Host host({c.build});
        for (const char *name : c.family) {
            const bool expected =
                std::find(c.answered.begin(), c.answered.end(), name) != c.answered.end();
            // lookup and offers are asked about the same name so that what the host claims to have
            // cannot drift from what it hands out.
            EXPECT_EQ(host.lookup(name) != nullptr, expected) << name;
            EXPECT_EQ(host.offers(name), expected) << name;
        }
    }
}

TEST(HostServices, AnswersWordsForBuildAndKind) {
    struct Case {
        HostKind kind;
        std::uintptr_t system;
    };
    // The system word tells the kinds apart in its high bits, while the product word is the same
    // for all three: the build shifted left by four, 1500 to 24000, with the low four bits left at
    // zero.
    for (Case c : {Case{HostKind::Layout, 0}, Case{HostKind::Modeler, 0x10000000u},
                   Case{HostKind::ScreamerNet, 0x20000000u}}) {
        Host host({1500, c.kind, {}});
        EXPECT_EQ(wordOf(host.lookup(LWSYSTEMID_GLOBAL)), c.system);
        EXPECT_EQ(wordOf(host.lookup(LWPRODUCTINFO_GLOBAL)), 1500u << 4);
    }
    // 4096 is the first number that needs a thirteenth bit; a build that large is refused when the
    // host is made.
    EXPECT_THROW(Host({4096}), HostError);
}

TEST(HostServices, WithdrawnServicesAnswerNullAndEveryLookupCounts) {
    // The third member of the profile lists names the host would serve at this build but is told
    // to withhold, which lets a test act out a host that lacks them.
    Host host({2800, HostKind::Layout, {"NodeFuncs", "LW Object Info 7"}});
    EXPECT_EQ(host.lookup("NodeFuncs"), nullptr);
    EXPECT_EQ(host.lookup("LW Object Info 7"), nullptr);
    EXPECT_NE(host.lookup("LWVParmFuncs 2"), nullptr);
    EXPECT_EQ(host.lookup("No Such Service"), nullptr);
    EXPECT_EQ(host.lookup("LWXPanel"), nullptr); // no panel service registered
    EXPECT_EQ(host.lookupCount("NodeFuncs"), 1);
    // Five lookups were made and all are on record, the four that answered null included. That
    // makes the record usable for seeing what a module asked for and did not get.
    EXPECT_EQ(host.lookups().size(), 5u);
    // The accessor handed to modules reaches the current host.
    EXPECT_EQ(Host::global()("NodeFuncs", GFUSE_TRANSIENT), nullptr);
    EXPECT_EQ(host.lookupCount("NodeFuncs"), 2);

    LWXPanelFuncs panel{};
    // A panel service can be registered on a running host. The earlier null for this name is not
    // remembered, so the next lookup finds it.
    host.setPanelService(&panel);
    EXPECT_EQ(host.lookup("LWXPanel"), &panel);
}

TEST(HostServices, ReportsTheProcessorsCapabilities) {
    // Prepares the compiler's own processor data, which the checks below compare with the host's
    // bits.
    __builtin_cpu_init();
    const std::uint32_t caps = readCpuCaps();
    EXPECT_EQ((caps & 0x02) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((caps & 0x10) != 0, __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ((caps & 0x40) != 0, __builtin_cpu_supports("avx") != 0);
    // The text lists the names from the lowest bit up: 0x11 is 0x01 and 0x10, giving sse and then
    // sse4.1.
    EXPECT_EQ(cpuCapsText(0x11), "sse sse4.1");
}

// A node server's activation in a fresh process, so that the module's
// once-per-process service slots start empty; exits with the code.
void activateInChild(const HostProfile &profile, const char *className, const char *name,
                     std::int32_t version) {
    Host host(profile);
    auto module = Module::open(QEL_MODULE_PATH);
    const ServerInfo *server = module->findServer(className, name);
    // The code 100 differs from the results expected in the cases below, so a server that was not
    // found is not mistaken for an activation that failed.
    if (!server)
        std::_Exit(100);
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    // The handler points at its three sub-records, which have to exist before the call because the
    // module fills in its routines through them.
    LWNodeHandler handler{&inst, &item, &rend, nullptr, nullptr, nullptr};
    LWInterface panel{};
    // What the local record is depends on the class: a node server fills a handler, a panel server
    // an interface. The wrong one would have the module write with the wrong layout.
    void *local = std::string(className) == LWNODE_HCLASS ? static_cast<void *>(&handler)
                                                          : static_cast<void *>(&panel);
    // The activation's result becomes the exit code that the parent checks. This way out runs no
    // destructors, so neither the module's shutdown nor the host's clean-up can alter it.
    std::_Exit(module->activate(*server, version, Host::global(), local));
}

TEST(HostServices, ActivationFailsWhenTheHostLacksAService) {
    // In this style the child starts the test program again instead of only forking, so it does
    // not inherit modules that earlier tests loaded, nor the service slots they filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *label;
        HostProfile profile;
        const char *className;
        std::int32_t version;
        int code;
    };
    // The rows differ in one respect at a time from a host that works. Object information, for
    // one, is required in Layout and not in Modeler, and a class version above the module's 3
    // gives a version error, not a missing service.
    const Case cases[] = {
        {"complete host", {2800, HostKind::Layout, {}}, LWNODE_HCLASS, 3, AFUNC_OK},
        {"class version 2", {2800, HostKind::Layout, {}}, LWNODE_HCLASS, 2, AFUNC_OK},
        {"a class version above the module's", {2800, HostKind::Layout, {}}, LWNODE_HCLASS, 4,
         AFUNC_BADVERSION},
        {"old host", {1291, HostKind::Layout, {}}, LWNODE_HCLASS, 1, AFUNC_OK},
        {"build 0", {0, HostKind::Layout, {}}, LWNODE_HCLASS, 3, AFUNC_BADGLOBAL},
        {"no parameters", {2800, HostKind::Layout, {"LWVParmFuncs 2"}}, LWNODE_HCLASS, 3,
         AFUNC_BADGLOBAL},
        {"no node inputs of the build", {1500, HostKind::Layout, {"NodeInputFuncs 2"}},
         LWNODE_HCLASS, 3, AFUNC_BADGLOBAL},
        {"no object info in Layout", {2800, HostKind::Layout, {"LW Object Info 7"}},
         LWNODE_HCLASS, 3, AFUNC_BADGLOBAL},
        {"no object info in Modeler", {2800, HostKind::Modeler, {"LW Object Info 7"}},
         LWNODE_HCLASS, 3, AFUNC_OK},
        {"panel without LWXPanel", {2800, HostKind::Layout, {}}, LWNODE_ICLASS, 4,
         AFUNC_BADVERSION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The exit code alone decides; the empty pattern accepts whatever the child wrote to its
        // error output.
        EXPECT_EXIT(activateInChild(c.profile, c.className, "Qel_LAMB", c.version),
                    testing::ExitedWithCode(c.code), "");
    }
}

TEST(HostServices, ASecondActivationAsksOnlyForBuildAndKind) {
    Host host;
    auto module = Module::open(QEL_MODULE_PATH);
    host.activateNode(*module, "Qel_LAMB");
    // The first activation may have asked for many services or for few, depending on what ran
    // earlier in this process. Clearing here leaves the second activation alone to be compared.
    host.clearLookups();
    host.activateNode(*module, "Qel_BLIN");
    EXPECT_EQ(host.lookups(), (std::vector<std::string>{"Product Info", "System ID"}));
    // The same server is activated once per host.
    host.clearLookups();
    // Blinn LW is the user name of Qel_BLIN. The host has to see that both names mean one server,
    // or it would activate it again and the lookups would not be empty.
    host.activateNode(*module, "Blinn LW");
    EXPECT_TRUE(host.lookups().empty());
}

// The host starts at the requested version and goes down by one until the server accepts or
// version 1 has failed. A request of 5 against a server that stops at 3 offers 5, 4 and 3; a
// request of 2 is accepted at once although the server could do 3.
TEST(HostServices, OffersTheHighestClassVersionAndCountsDown) {
    struct Case {
        const char *label;
        std::int32_t requested;
        std::int32_t highestAccepted;      // by the fixture's node server
        std::vector<std::int32_t> offered; // what the host offered, in order
        std::int32_t accepted;             // 0: the activation fails
    };
    const Case cases[] = {
        {"accepted at once", NodeHandlerVersion, 3, {3}, 3},
        {"one version down", NodeHandlerVersion, 2, {3, 2}, 2},
        {"down to the first", NodeHandlerVersion, 1, {3, 2, 1}, 1},
        {"no version accepted", NodeHandlerVersion, 0, {3, 2, 1}, 0},
        {"a higher request counts down to the server's", 5, 3, {5, 4, 3}, 3},
        {"a lower request is not raised", 2, 3, {2}, 2},
    };
    // One module serves all cases; its accept routine sets the highest version that its node
    // server takes, and its other routine reports which versions were offered.
    auto module = Module::open(std::string(QEL_FIXTURE_DIR) + "/host_fixture_good.p");
    auto accept = reinterpret_cast<void (*)(std::int32_t)>(module->symbol("fixtureAcceptVersionsUpTo"));
    auto offered = reinterpret_cast<int (*)(std::int32_t *, int)>(module->symbol("fixtureOfferedVersions"));
    ASSERT_TRUE(accept && offered);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new host for each case, because a host keeps an activation and would answer the next
        // case from it without offering anything.
        Host host;
        accept(c.highestAccepted);
        if (c.accepted) {
            const NodeActivation &a = host.activateNode(*module, "Fix_NODE", c.requested);
            EXPECT_EQ(a.version, c.accepted);
            // Kept: asking again offers nothing.
            EXPECT_EQ(&host.activateNode(*module, "Fix_NODE", c.requested), &a);
        } else {
            try {
                host.activateNode(*module, "Fix_NODE", c.requested);
                // Unlike FAIL, this lets the test go on, so the list of offered versions is still
                // compared after the loop's branch.
                ADD_FAILURE() << "no version was accepted, yet the activation held";
            } catch (const HostError &e) {
                // The text names 3 and 1 outright because the one failing case starts from version
                // 3. A further failing case with another start would need its own wording.
                EXPECT_NE(std::string(e.what()).find("(version not supported) at every class "
                                                     "version from 3 down to 1"),
                          std::string::npos)
                    << e.what();
            }
        }
        std::vector<std::int32_t> seen(16);
        // The routine writes into the buffer and answers how many versions it wrote; the unused
        // rest is cut off so that the lists compare by length too.
        seen.resize(static_cast<std::size_t>(offered(seen.data(), 16)));
        EXPECT_EQ(seen, c.offered);
    }
}

// The shading module accepts the records' class version and writes the
// handler's flags routine only from version 3 on.
TEST(HostServices, TheModuleFillsTheHandlerOfTheVersionItAccepts) {
    auto module = Module::open(QEL_MODULE_PATH);
    struct Case {
        std::int32_t requested, accepted;
        bool flags;
    };
    // The rows start at, above and below the module's own version 3. A request of 6 ends at 3 with
    // the flags routine present, while 2 and 1 are accepted as they are and leave that slot null.
    for (const Case &c : {Case{NodeHandlerVersion, 3, true}, Case{6, 3, true}, Case{2, 2, false},
                          Case{1, 1, false}}) {
        SCOPED_TRACE(c.requested);
        Host host;
        const NodeActivation &a = host.activateNode(*module, "Qel_LAMB", c.requested);
        EXPECT_EQ(a.version, c.accepted);
        EXPECT_NE(a.handler.evaluate, nullptr);
        EXPECT_EQ(a.handler.flags != nullptr, c.flags);
        EXPECT_EQ(a.handler.customPreview, nullptr);
    }
}

TEST(HostServices, InformationServicesDescribeTheSceneModel) {
    Host host;
    SceneModel &scene = host.scene();
    LWItemID key = scene.addLight({.name = "Key", .flags = LWLFL_NO_SPECULAR,
                                   .shadowType = LWLSHAD_RAYTRACE, .type = LightPoint,
                                   .color = {1, 0.5, 0.25}, .intensity = 0.5,
                                   .position = {1, 2, 3}});
    LWItemID fill = scene.addLight({.name = "Fill", .active = false, .type = LightSpot});
    LWItemID ball = scene.addObject({.name = "Ball", .shadowOpts = LWOSHAD_CAST,
                                     .excludedLights = {fill}, .rayOffset = 0.25});
    scene.ambient = {0.1, 0.2, 0.3};
    scene.renderOpts = LWROPT_RADIOSITY;

    // These four words must not be used as IDs of scene items. Zero, for one, is the null that
    // ends a walk through the items, so an item with that ID could not be told from the end.
    for (LWItemID id : {key, fill, ball})
        for (std::uintptr_t reserved : {0x0u, 0x1u, 0x21000000u, 0x22000000u})
            EXPECT_NE(wordOf(id), reserved);

    auto *items = static_cast<const LWItemInfo *>(host.lookup("LW Item Info 5"));
    auto *lights = static_cast<const LWLightInfo *>(host.lookup("LW Light Info 5"));
    auto *objects = static_cast<const LWObjectInfo *>(host.lookup("LW Object Info 7"));
    auto *info = static_cast<const LWSceneInfo *>(host.lookup("LW Scene Info 6"));
    ASSERT_TRUE(items && lights && objects && info);

    EXPECT_EQ(items->first(LWI_LIGHT, nullptr), key);
    EXPECT_EQ(items->next(key), fill);
    // The walk stays within one type: it ends after the second light, although an object was added
    // to the scene after it.
    EXPECT_EQ(items->next(fill), nullptr);
    EXPECT_EQ(items->first(LWI_OBJECT, nullptr), ball);
    EXPECT_EQ(items->next(ball), nullptr);
    EXPECT_EQ(items->first(LWI_CAMERA, nullptr), nullptr);
    EXPECT_EQ(items->type(key), LWI_LIGHT);
    EXPECT_EQ(items->type(ball), LWI_OBJECT);
    EXPECT_STREQ(items->name(fill), "Fill");
    EXPECT_EQ(items->flags(key), LWITEMF_ACTIVE);
    EXPECT_EQ(items->flags(fill), 0u);
    // Position and world position agree for the light. A parameter that the model does not hold,
    // such as 2 here, answers zeros.
    struct ParamCase {
        LWItemID item;
        std::int32_t param;
        std::array<double, 3> value;
    };
    for (const ParamCase &c : {ParamCase{key, LWIP_POSITION, {1, 2, 3}},
                               ParamCase{key, LWIP_W_POSITION, {1, 2, 3}},
                               ParamCase{key, 2, {0, 0, 0}}, ParamCase{ball, LWIP_POSITION, {0, 0, 0}}}) {
        SCOPED_TRACE(c.param);
        // Starting from -1 shows that all three numbers are written even when the answer is zero.
        double value[3] = {-1, -1, -1};
        items->param(c.item, c.param, 0, value);
        EXPECT_EQ((std::array<double, 3>{value[0], value[1], value[2]}), c.value);
    }

    EXPECT_EQ(lights->type(key), LWLIGHT_POINT);
    EXPECT_EQ(lights->type(fill), LWLIGHT_SPOT);
    EXPECT_EQ(lights->shadowType(key), LWLSHAD_RAYTRACE);
    EXPECT_EQ(lights->shadowType(fill), LWLSHAD_OFF);
    EXPECT_EQ(lights->flags(key), LWLFL_NO_SPECULAR);
    EXPECT_EQ(lights->intensity(key, 0), 0.5);
    double color[3];
    lights->color(key, 0, color);
    // The colour is answered as it was set, without the intensity: 0.25 and not 0.125. A module
    // multiplies the two itself, unlike with illuminate, whose answer already contains both.
    EXPECT_EQ(color[2], 0.25);
    double ambient[3];
    lights->ambient(0, ambient);
    EXPECT_EQ(ambient[2], 0.3);
    // Exclusion belongs to a pair of object and light: the ball leaves out the fill light and
    // still takes the key light.
    EXPECT_EQ(objects->excluded(ball, fill), 1);
    EXPECT_EQ(objects->excluded(ball, key), 0);
    EXPECT_EQ(objects->shadowOpts(ball), LWOSHAD_CAST);
    EXPECT_EQ(objects->shadowoffsetdistance(ball), 0.25);
    EXPECT_STREQ(objects->filename(ball), ""); // a generated shape
    EXPECT_EQ(info->renderOpts, static_cast<std::int32_t>(LWROPT_RADIOSITY));

    // IDs that name nothing answer zeros and empty texts.
    EXPECT_STREQ(items->name(reinterpret_cast<LWItemID>(1)), "");
    // An ID of the wrong type is treated like an unknown one: the ball is a real item but no
    // light, so the light service answers the same values as for nothing. The object service does
    // so for the light further down.
    EXPECT_EQ(lights->flags(ball), 0u);
    EXPECT_EQ(lights->shadowType(ball), LWLSHAD_OFF);
    EXPECT_EQ(objects->excluded(key, fill), 0);
    EXPECT_EQ(objects->shadowoffsetdistance(key), 0.0);
}

// Scene information is a record of values: each lookup fills it afresh from
// the scene as it is then, at one address the host owns, under each name
// the host answers.
TEST(HostServices, SceneInformationDescribesTheSceneWhenAskedFor) {
    Host host;
    SceneModel &scene = host.scene();
    scene.name = "Studio";
    scene.filename = "scenes/studio.qsc";
    scene.frameStart = 10;
    scene.frameEnd = 40;
    scene.frameStep = 2;
    scene.framesPerSecond = 24;
    scene.frameWidth = 640;
    scene.frameHeight = 480;
    scene.numThreads = 4;
    auto *info = static_cast<const LWSceneInfo *>(host.lookup(LWSCENEINFO_GLOBAL_6));
    // Fatal because the checks below read through the pointer. It also ties the lookup to the
    // record that the host itself gives out.
    ASSERT_EQ(info, &host.sceneInfo());
    EXPECT_STREQ(info->name, "Studio");
    EXPECT_STREQ(info->filename, "scenes/studio.qsc");
    EXPECT_EQ(info->renderOpts, 0);
    EXPECT_EQ(info->frameStart, 10);
    EXPECT_EQ(info->frameEnd, 40);
    EXPECT_EQ(info->frameStep, 2);
    EXPECT_EQ(info->framesPerSecond, 24.0);
    EXPECT_EQ(info->frameWidth, 640);
    EXPECT_EQ(info->frameHeight, 480);
    EXPECT_EQ(info->pixelAspect, 1.0);
    EXPECT_EQ(info->numThreads, 4);
    EXPECT_EQ(info->numPoints, 0); // what the model does not know is zero
    EXPECT_EQ(info->radiosityFileName, nullptr);
    EXPECT_EQ(info->enableLenseFlares, 0);

    // The record holds what it was filled with until the next lookup.
    scene.renderOpts = LWROPT_SHADOWTRACE | LWROPT_CAUSTICS;
    EXPECT_EQ(info->renderOpts, 0);
    // The newer name leads to the same address, so this lookup refreshes the record for holders of
    // the older pointer as well. A module that keeps the pointer will therefore see its values
    // change whenever anyone asks again.
    EXPECT_EQ(host.lookup(LWSCENEINFO_GLOBAL_7), info);
    EXPECT_EQ(info->renderOpts, static_cast<std::int32_t>(LWROPT_SHADOWTRACE | LWROPT_CAUSTICS));
    scene.frameEnd = 50;
    EXPECT_EQ(host.lookup(LWSCENEINFO_GLOBAL_6), info);
    EXPECT_EQ(info->frameEnd, 50);

    // Its one routine is a trap: the model has no camera.
    clearTrapCalls();
    info->renderCamera(0.0);
    ASSERT_EQ(trapCallCount(), 1u);
    EXPECT_STREQ(trapCalls()[0].record, "LWSceneInfo");
    // Slots are counted in pointer-sized words from the start of the record, and plain values
    // ahead of the routine count as well. Deriving the number from the layout keeps it right if
    // the record changes.
    EXPECT_EQ(static_cast<std::size_t>(trapCalls()[0].slot), offsetof(LWSceneInfo, renderCamera) / sizeof(void *));
    clearTrapCalls();
}

// Every routine slot of a served record is either one the host serves for
// real or a trap naming the record and slot: served slots differ from the
// trap of their word, the others are that trap.
#define QEL_SLOT(Record, member) (offsetof(Record, member) / sizeof(void *))

struct RecordCase {
    const char *name;
    const void *record;
    std::size_t size;
    // The slots the host fills with real routines. This list must be kept by hand: serving a
    // further routine, or dropping one, fails the test below until the list agrees.
    std::vector<std::size_t> served;
};

TEST(HostServices, ServedRecordsHoldTrapsWhereTheHostServesNothing) {
    Host host;
    const RecordCase cases[] = {
        {"LWNodeFuncs", nodeFuncs(), sizeof(LWNodeFuncs),
         {QEL_SLOT(LWNodeFuncs, nodeName), QEL_SLOT(LWNodeFuncs, serverUserName),
          QEL_SLOT(LWNodeFuncs, chanGrp), QEL_SLOT(LWNodeFuncs, setNodeColor),
          QEL_SLOT(LWNodeFuncs, setNodeColor3), QEL_SLOT(LWNodeFuncs, setNodePreviewType),
          QEL_SLOT(LWNodeFuncs, UpdateNodePreview)}},
        {"LWNodeInputFuncs", nodeInputFuncs(), sizeof(LWNodeInputFuncs),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"LWNodeOutputFuncs", nodeOutputFuncs(), sizeof(LWNodeOutputFuncs),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"LWVParmFuncs", vparmFuncs(), sizeof(LWVParmFuncs),
         {QEL_SLOT(LWVParmFuncs, create), QEL_SLOT(LWVParmFuncs, destroy),
          QEL_SLOT(LWVParmFuncs, setup), QEL_SLOT(LWVParmFuncs, copy), QEL_SLOT(LWVParmFuncs, load),
          QEL_SLOT(LWVParmFuncs, save), QEL_SLOT(LWVParmFuncs, getVal),
          QEL_SLOT(LWVParmFuncs, setVal), QEL_SLOT(LWVParmFuncs, getState),
          QEL_SLOT(LWVParmFuncs, setState)}},
        {"LWEnvelopeFuncs", envelopeFuncs(), sizeof(LWEnvelopeFuncs),
         {QEL_SLOT(LWEnvelopeFuncs, createGroup), QEL_SLOT(LWEnvelopeFuncs, destroyGroup)}},
        {"LWItemInfo", host.lookup(LWITEMINFO_GLOBAL_5), sizeof(LWItemInfo),
         {QEL_SLOT(LWItemInfo, first), QEL_SLOT(LWItemInfo, next), QEL_SLOT(LWItemInfo, type),
          QEL_SLOT(LWItemInfo, name), QEL_SLOT(LWItemInfo, param), QEL_SLOT(LWItemInfo, flags)}},
        {"LWLightInfo", host.lookup(LWLIGHTINFO_GLOBAL_5), sizeof(LWLightInfo),
         {QEL_SLOT(LWLightInfo, ambient), QEL_SLOT(LWLightInfo, type), QEL_SLOT(LWLightInfo, color),
          QEL_SLOT(LWLightInfo, shadowType), QEL_SLOT(LWLightInfo, flags),
          QEL_SLOT(LWLightInfo, intensity)}},
        {"LWObjectInfo", host.lookup(LWOBJECTINFO_GLOBAL), sizeof(LWObjectInfo),
         {QEL_SLOT(LWObjectInfo, filename), QEL_SLOT(LWObjectInfo, shadowOpts),
          QEL_SLOT(LWObjectInfo, excluded), QEL_SLOT(LWObjectInfo, shadowoffsetdistance)}},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.record, nullptr);
        std::vector<void *> traps(c.size / sizeof(void *));
        // Fills a blank record of the same size under the same name. A trap depends on the
        // record's name and the slot, so an unserved word in the real record has to equal the word
        // at the same place here; a misspelt name would make the comparison meaningless.
        fillWithTraps(traps.data(), c.size, c.name);
        std::vector<void *> words(traps.size());
        // Copying the bytes gives the routine pointers as plain words, without reading the record
        // through a type it does not have.
        std::memcpy(words.data(), c.record, c.size);
        for (std::size_t w = 0; w < words.size(); ++w) {
            const bool served = std::find(c.served.begin(), c.served.end(), w) != c.served.end();
            EXPECT_NE(words[w], nullptr) << "slot " << w;
            // Checked in both directions: a slot listed as served must not hold its trap, and a
            // slot that is not listed must hold exactly its own trap and not that of a neighbour.
            EXPECT_EQ(words[w] != traps[w], served) << "slot " << w;
        }
    }

    // A trap tells which record and slot a module called.
    clearTrapCalls();
    double min[3], max[3];
    // Calling a trap is harmless to the process: it notes the record and slot and returns. This
    // routine is slot 10, which at 8 bytes a word is byte 80, and the envelope routine after it is
    // slot 0.
    itemInfoFuncs()->limits(nullptr, LWIP_POSITION, min, max);
    envelopeFuncs()->create(nullptr, "Unused", 0);
    ASSERT_EQ(trapCallCount(), 2u);
    EXPECT_EQ(describeTrap(trapCalls()[0]), "LWItemInfo slot 10 (byte 80)");
    EXPECT_EQ(describeTrap(trapCalls()[1]), "LWEnvelopeFuncs slot 0 (byte 0)");
    clearTrapCalls();
}

TEST(HostServices, RecordsInstanceUpdatesAndChannelGroups) {
    Host host;
    // This service is the routine itself and not a record of routines, hence the cast to a
    // function type where the next line casts to a record.
    auto update = reinterpret_cast<LWInstUpdate *>(host.lookup("Instance Update"));
    auto *envelopes = static_cast<const LWEnvelopeFuncs *>(host.lookup("Animation Envelopes"));
    ASSERT_TRUE(update && envelopes);
    int instance = 0;
    update("NodeHandler", &instance);
    ASSERT_EQ(host.instanceUpdates().size(), 1u);
    EXPECT_EQ(host.instanceUpdates()[0].className, "NodeHandler");
    // The host notes the instance pointer as given; a plain local is enough here, as it is only
    // compared.
    EXPECT_EQ(host.instanceUpdates()[0].instance, &instance);

    LWChanGroupID parent = envelopes->createGroup(nullptr, "Surface");
    LWChanGroupID group = envelopes->createGroup(parent, "Lambert");
    EXPECT_STREQ(groupName(group), "Lambert");
    ASSERT_NE(host.group(group), nullptr);
    EXPECT_EQ(host.group(group)->parent, parent);
    // Destroying a group makes its ID unknown. The host then answers null for it and its name
    // reads as an empty text, so asking with an old ID is allowed and does not reach the destroyed
    // group.
    envelopes->destroyGroup(group);
    EXPECT_EQ(host.group(group), nullptr);
    EXPECT_STREQ(groupName(group), "");
}

} // namespace
} // namespace qelhost
