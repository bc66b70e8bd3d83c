// The module's frame: binding to the host's services, the shared callbacks,
// the computed viewing direction, the saved-block helpers and the descriptor.
// The host here is a small fake accessor: a map from service name to a
// dummy record, recording every lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/blocks.h"
#include "frame/host_binding.h"
#include "frame/node_table.h"
#include "frame/node_common.h"
#include "lights/light_selection.h"
#include "lwsdk.h"

// These tests drive the module with hand-made host records in place of a running host. The binding
// tests run BindHost with fakeGlobal, which answers from the FakeHost that the global Fake points
// at, and then read the module's shared Host slots. A filled slot is not asked for again, so a
// loop must reset Host before each new scenario, and a test of repeated activation leaves it
// alone. Other tests fill in small records and call the callbacks, block helpers and ray functions
// directly. The last ones walk the server table in _mod_descrip and activate the node servers
// through it.
extern "C" ModuleDescriptor _mod_descrip;

namespace qel {
namespace {

// The fake host hands its product, system and mask words over as the pointer value itself, so such
// a pointer must be read as a number and not followed. A word of 0 becomes a null pointer, the
// same as no answer.
void *word(std::uintptr_t w) { return reinterpret_cast<void *>(w); }

// Answers 1 so that a call that reached the host's object service can be told from the Modeler
// case, where LightExcluded gives 0.
std::int32_t alwaysExcluded(LWItemID, LWItemID) { return 1; }

// One dummy record per service name, so a slot shows which name filled it.
struct Records {
    LWVParmFuncs vparm{};
    LWNodeFuncs node{};
    // Index 0 stands for the name without a number and index 3 for the one ending in 4. The
    // outputs follow the same scheme, up to 3.
    LWNodeInputFuncs input[4]{};
    LWNodeOutputFuncs output[3]{};
    // Here the index does not match the name: light[0] and item[0] are the services numbered 4,
    // light[1] and item[1] those numbered 5, and scene[0] to scene[2] are 4 to 6.
    LWLightInfo light[2]{};
    LWItemInfo item[2]{};
    LWSceneInfo scene[3]{};
    LWObjectInfo object{};
};
// Shared by all FakeHost objects. Apart from object.excluded the callbacks in it stay null, so
// binding is judged by the records' addresses.
Records Dummy;

struct FakeHost {
    // Tests erase, replace or add entries before binding to play a host that lacks a service or
    // offers another one.
    std::map<std::string, void *> services;
    // Holds the names in the order of the lookups, including those that got null, so both the
    // order and the number of requests can be checked.
    std::vector<std::string> asked;

    // Offers every numbered variant at once, so the name the module picks depends on the build
    // number and not on what happens to be available.
    FakeHost(std::uint32_t product, std::uint32_t system) {
        // Has to be set before binding: LightExcluded ends up as this very function pointer in a
        // Layout host.
        Dummy.object.excluded = alwaysExcluded;
        services = {
            {"Product Info", word(product)},
            {"System ID", word(system)},
            {"LWVParmFuncs 2", &Dummy.vparm},
            {"NodeFuncs", &Dummy.node},
            {"NodeInputFuncs", &Dummy.input[0]},
            {"NodeInputFuncs 2", &Dummy.input[1]},
            {"NodeInputFuncs 3", &Dummy.input[2]},
            {"NodeInputFuncs 4", &Dummy.input[3]},
            {"NodeOutputFuncs", &Dummy.output[0]},
            {"NodeOutputFuncs 2", &Dummy.output[1]},
            {"NodeOutputFuncs 3", &Dummy.output[2]},
            {"LW Light Info 4", &Dummy.light[0]},
            {"LW Light Info 5", &Dummy.light[1]},
            {"LW Item Info 4", &Dummy.item[0]},
            {"LW Item Info 5", &Dummy.item[1]},
            {"LW Scene Info 4", &Dummy.scene[0]},
            {"LW Scene Info 5", &Dummy.scene[1]},
            {"LW Scene Info 6", &Dummy.scene[2]},
            {"LW Object Info 7", &Dummy.object},
        };
    }
};
// The accessor's signature has no room for user data, so fakeGlobal finds its host here. The
// pointer does not own the FakeHost, which must live as long as the accessor may be called.
FakeHost *Fake = nullptr;

// Notes the name before searching, so a request for an absent service is counted too. Lookups are
// also checked to be transient ones.
void *fakeGlobal(const char *name, std::int32_t useCode) {
    EXPECT_EQ(useCode, GFUSE_TRANSIENT);
    Fake->asked.emplace_back(name);
    auto it = Fake->services.find(name);
    // An unknown name gives null. Unless a test adds it, this is also the answer for "Qel
    // Processor Mask".
    return it == Fake->services.end() ? nullptr : it->second;
}

constexpr std::uint32_t LayoutHost = LWSYS_LAYOUT;
constexpr std::uint32_t ModelerHost = LWSYS_MODELER;

// The build sits in bits 4..15; the other bits must be ignored.
std::uint32_t productWord(std::uint32_t build) { return 0x00A50007u | (build << 4); }

// Host belongs to the module and outlives a test, so it is cleared on both sides: before, against
// leftovers of other tests, and after, so that no slot keeps pointing at a test's local records.
class Binding : public ::testing::Test {
protected:
    void SetUp() override { Host = HostServices{}; }
    void TearDown() override {
        Host = HostServices{};
        Fake = nullptr;
    }
    // Plays one activation. It leaves Host as it is, so calling it twice without a reset plays a
    // second activation of the same loaded module.
    HostBinding bind(FakeHost &fake) {
        Fake = &fake;
        // Cleared here so that the names found afterwards belong to this activation alone.
        fake.asked.clear();
        return BindHost(fakeGlobal);
    }
};

// What one host build should lead to: the variant of each numbered service, and whether the host's
// own ray direction is used.
struct BuildCase {
    std::uint32_t build;
    const char *input;
    const char *output;
    const char *light;
    const char *item;
    const char *scene;
    bool hostRayDirection;
};

// Apart from the last step to 2723, which moves only the output service, rows stand on either side
// of a limit: scene changes at 1270, item at 1292, input at 1447, 2238 and 2526, output at 2238.
// At 1539 light, scene and the ray direction change together. A limit moved by one build makes a
// row fail.
const BuildCase BuildCases[] = {
    {1269, "NodeInputFuncs", "NodeOutputFuncs", "LW Light Info 4", "LW Item Info 4", "LW Scene Info 4", false},
    {1270, "NodeInputFuncs", "NodeOutputFuncs", "LW Light Info 4", "LW Item Info 4", "LW Scene Info 5", false},
    {1291, "NodeInputFuncs", "NodeOutputFuncs", "LW Light Info 4", "LW Item Info 4", "LW Scene Info 5", false},
    {1292, "NodeInputFuncs", "NodeOutputFuncs", "LW Light Info 4", "LW Item Info 5", "LW Scene Info 5", false},
    {1446, "NodeInputFuncs", "NodeOutputFuncs", "LW Light Info 4", "LW Item Info 5", "LW Scene Info 5", false},
    {1447, "NodeInputFuncs 2", "NodeOutputFuncs", "LW Light Info 4", "LW Item Info 5", "LW Scene Info 5", false},
    {1538, "NodeInputFuncs 2", "NodeOutputFuncs", "LW Light Info 4", "LW Item Info 5", "LW Scene Info 5", false},
    {1539, "NodeInputFuncs 2", "NodeOutputFuncs", "LW Light Info 5", "LW Item Info 5", "LW Scene Info 6", true},
    {2237, "NodeInputFuncs 2", "NodeOutputFuncs", "LW Light Info 5", "LW Item Info 5", "LW Scene Info 6", true},
    {2238, "NodeInputFuncs 3", "NodeOutputFuncs 2", "LW Light Info 5", "LW Item Info 5", "LW Scene Info 6", true},
    {2525, "NodeInputFuncs 3", "NodeOutputFuncs 2", "LW Light Info 5", "LW Item Info 5", "LW Scene Info 6", true},
    {2526, "NodeInputFuncs 4", "NodeOutputFuncs 2", "LW Light Info 5", "LW Item Info 5", "LW Scene Info 6", true},
    {2722, "NodeInputFuncs 4", "NodeOutputFuncs 2", "LW Light Info 5", "LW Item Info 5", "LW Scene Info 6", true},
    {2723, "NodeInputFuncs 4", "NodeOutputFuncs 3", "LW Light Info 5", "LW Item Info 5", "LW Scene Info 6", true},
};

TEST_F(Binding, BuildNumberChoosesServiceNamesAndRayDirection) {
    for (const BuildCase &c : BuildCases) {
        SCOPED_TRACE(c.build);
        // Without this reset the slots filled for the previous row would be kept, and the names
        // for this build would not be asked for.
        Host = HostServices{};
        FakeHost fake(productWord(c.build), LayoutHost);
        const HostBinding b = bind(fake);
        // Build 1269 is 0x4F5, so the product word is 0x00A54F57. Taking bits 4 to 15 gives 0x4F5
        // back, while the bits above and the 7 below must not leak in.
        EXPECT_EQ(b.hostBuild, c.build);
        EXPECT_EQ(b.layoutFlag, LayoutFlag);
        EXPECT_EQ(HostBuild, c.build);
        // The order matters as well as the names. The system word comes after the five services
        // that both kinds of host need, because it decides whether item, scene and object are
        // asked for; the processor mask comes last.
        const std::vector<std::string> expected = {
            "Product Info", "LWVParmFuncs 2", "NodeFuncs", c.input, c.output, c.light,
            "System ID",    c.item,           c.scene,     "LW Object Info 7", "Qel Processor Mask"};
        EXPECT_EQ(fake.asked, expected);
        // As the variants are separate records, equal addresses prove that the slot was filled
        // under the expected name.
        EXPECT_EQ(Host.input, fake.services[c.input]);
        EXPECT_EQ(Host.output, fake.services[c.output]);
        EXPECT_EQ(Host.light, fake.services[c.light]);
        EXPECT_EQ(Host.item, fake.services[c.item]);
        // Scene information is asked for again at each init: only its name is kept.
        ASSERT_NE(Host.sceneName, nullptr);
        EXPECT_STREQ(Host.sceneName, c.scene);
        EXPECT_EQ(sceneInfoNow(), fake.services[c.scene]);
        // The accessor is kept because later lookups, such as that of sceneInfoNow, go through it
        // after activation.
        EXPECT_EQ(Host.accessor, fakeGlobal);
        // From build 1539 on the host's direction is copied. Below that it is computed, and the
        // choice follows the capabilities reported by this binding, which a host mask may have
        // narrowed.
        if (c.hostRayDirection) {
            EXPECT_EQ(RayDirection, rayDirectionCopied);
        } else if (b.cpuCaps & CpuSse41) {
            EXPECT_EQ(RayDirection, rayDirectionComputedSse41);
        } else {
            EXPECT_EQ(RayDirection, rayDirectionComputedPlain);
        }
    }
}

TEST_F(Binding, OnlyTheModelerBitMakesAModelerHost) {
    struct Case {
        std::uint32_t system;
        std::uint32_t layout;
    };
    // 0x0FFFFFFF sets the low 28 bits and still counts as Layout, and adding the ScreamerNet bit
    // to the Modeler bit does not turn a Modeler host back into Layout.
    const Case cases[] = {{LWSYS_LAYOUT, 1}, {LWSYS_SCREAMERNET, 1}, {0x0FFFFFFFu, 1},
                          {LWSYS_MODELER, 0}, {LWSYS_MODELER | LWSYS_SCREAMERNET, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        Host = HostServices{};
        FakeHost fake(productWord(1600), c.system);
        const HostBinding b = bind(fake);
        // A Modeler host must bind successfully too, although three of its slots stay empty.
        ASSERT_EQ(b.hostBuild, 1600u);
        EXPECT_EQ(b.layoutFlag, c.layout);
        const std::set<std::string> asked(fake.asked.begin(), fake.asked.end());
        // The sum is 3 only if all three names were asked for. A sum of 1 or 2 would give false as
        // well, so the Modeler branch below also checks two of the names for a count of zero.
        const bool sceneServicesAsked = asked.count("LW Item Info 5") + asked.count("LW Scene Info 6") +
                                            asked.count("LW Object Info 7") ==
                                        3;
        EXPECT_EQ(sceneServicesAsked, c.layout == 1);
        if (c.layout == 0) {
            EXPECT_EQ(Host.item, nullptr);
            EXPECT_EQ(Host.sceneName, nullptr);
            // With no scene name kept, the later lookup has to give null and not ask the accessor
            // for a null name.
            EXPECT_EQ(sceneInfoNow(), nullptr);
            EXPECT_EQ(Host.object, nullptr);
            EXPECT_EQ(asked.count("LW Item Info 5") + asked.count("LW Object Info 7"), 0u);
        }
        // In Layout the object service decides (the dummy always excludes);
        // in Modeler nothing is ever excluded.
        EXPECT_EQ(LightExcluded(nullptr, nullptr), c.layout == 1 ? 1 : 0);
    }
}

TEST_F(Binding, MissingServiceFailsAndKeepsEarlierSlots) {
    // Lookup order of a Layout host of build 1600.
    const std::vector<std::string> order = {"LWVParmFuncs 2",  "NodeFuncs",      "NodeInputFuncs 2",
                                            "NodeOutputFuncs", "LW Light Info 5", "LW Item Info 5",
                                            "LW Scene Info 6", "LW Object Info 7"};
    // Lists the slots in the same order as the names above, so one index means the same service in
    // both. A new service has to be added to both lists at the same place.
    auto slots = [] {
        return std::vector<const void *>{Host.vparm, Host.node,      Host.input, Host.output,
                                         Host.light, Host.item,      Host.sceneName, Host.object};
    };
    for (std::size_t missing = 0; missing < order.size(); ++missing) {
        SCOPED_TRACE(order[missing]);
        Host = HostServices{};
        FakeHost fake(productWord(1600), LayoutHost);
        void *saved = fake.services[order[missing]];
        fake.services.erase(order[missing]);

        // A build of 0 is how BindHost reports failure.
        EXPECT_EQ(bind(fake).hostBuild, 0u);
        const std::vector<const void *> filled = slots();
        for (std::size_t s = 0; s < order.size(); ++s) {
            // Binding stops at the first missing service. With index 2 missing, slots 0 and 1 are
            // filled and slots 2 to 7 are still null.
            EXPECT_EQ(filled[s] != nullptr, s < missing) << order[s];
        }

        // The next activation asks only for what is still missing.
        fake.services[order[missing]] = saved;
        // Host is deliberately not reset here: this is the retry after a failed activation, with
        // the service back in place.
        EXPECT_EQ(bind(fake).hostBuild, 1600u);
        for (std::size_t s = 0; s < missing; ++s) {
            EXPECT_EQ(std::count(fake.asked.begin(), fake.asked.end(), order[s]), 0) << order[s];
        }
        // The missing service and those after it are asked for exactly once, which shows that the
        // failed attempt did not go on to them and mark them as done.
        for (std::size_t s = missing; s < order.size(); ++s) {
            EXPECT_EQ(std::count(fake.asked.begin(), fake.asked.end(), order[s]), 1) << order[s];
        }
    }
}

TEST_F(Binding, SecondActivationAsksOnlyForTheHostWords) {
    // The Modeler run matters because item, scene and object are null there after a good binding;
    // that must not be taken for missing services and lead to new lookups.
    for (std::uint32_t system : {LayoutHost, ModelerHost}) {
        SCOPED_TRACE(system);
        Host = HostServices{};
        FakeHost fake(productWord(2000), system);
        ASSERT_NE(bind(fake).hostBuild, 0u);
        const HostBinding again = bind(fake);
        EXPECT_EQ(again.hostBuild, 2000u);
        // Neither the scene service nor the processor mask appears again. Only the two words that
        // describe the host are read at each activation.
        EXPECT_EQ(fake.asked, (std::vector<std::string>{"Product Info", "System ID"}));
    }
}

TEST_F(Binding, BuildZeroCompletesEveryStepAndStillFails) {
    // A product word of 0 reaches the module as a null pointer, so it cannot be told from a host
    // that gives no answer.
    FakeHost fake(0, LayoutHost);
    // The result carries the build number and uses 0 for failure, so build 0 reads as a failure
    // even when all services were found.
    EXPECT_EQ(bind(fake).hostBuild, 0u);
    // Eleven lookups are the full sequence: the product and system words, eight services and the
    // processor mask. The zero build does not cut it short.
    EXPECT_EQ(fake.asked.size(), 11u);
    EXPECT_NE(Host.object, nullptr);
    EXPECT_EQ(LightExcluded, alwaysExcluded);
    // A build-0 host answers the oldest names.
    EXPECT_EQ(Host.input, fake.services["NodeInputFuncs"]);
}

// No FakeHost is set up, since the null accessor has to be refused before it is called.
TEST_F(Binding, NullAccessorFails) { EXPECT_EQ(BindHost(nullptr).hostBuild, 0u); }

// A host that times one build hands a mask: the module keeps only the bits
// the processor has and the mask has, asked for once per process whether
// answered or not; without it the bits are the processor's own.
TEST_F(Binding, AProcessorMaskOnlyNarrowsTheCapabilities) {
    // The test compares against the processor it runs on, so it holds on machines with different
    // capabilities.
    const std::uint32_t own = readCpuCaps();
    const std::uint32_t masks[] = {0, 0x0F, ~CpuAvx2, 0xFFFFFFFFu};
    for (std::uint32_t mask : masks) {
        SCOPED_TRACE(mask);
        // Clearing Host also makes the module ask for the mask again, which lets each pass of the
        // loop play a fresh process.
        Host = HostServices{};
        FakeHost fake(productWord(2000), LayoutHost);
        // Mask 0 stands for a host without the service, because a zero word would arrive as null
        // anyway. The expected result is then the full set of the processor's bits, not none.
        if (mask != 0) fake.services["Qel Processor Mask"] = word(mask);
        const HostBinding first = bind(fake);
        // With own bits 0xFF and mask 0x0F the result is 0x0F. The mask 0xFFFFFFFF must not add
        // bits that the processor lacks.
        EXPECT_EQ(first.cpuCaps, mask == 0 ? own : own & mask);
        EXPECT_EQ(CpuCaps, first.cpuCaps);
        EXPECT_EQ(std::count(fake.asked.begin(), fake.asked.end(), "Qel Processor Mask"), 1);
        // The second activation must give the narrowed value again without asking, so the result
        // of the first lookup has to be kept.
        EXPECT_EQ(bind(fake).cpuCaps, first.cpuCaps);
        EXPECT_EQ(std::count(fake.asked.begin(), fake.asked.end(), "Qel Processor Mask"), 0);
    }
}

// These three do nothing; the test below compares only their addresses to see which build was
// chosen.
void evaluatePlainBuild(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue) {}
void evaluateSse41Build(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue) {}
void evaluateAvx2Build(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue) {}

TEST(CpuCaps, TheWidestBuildTheBitsAllowIsChosen) {
    // The members are filled by position: plain, SSE4.1, AVX2. Swapping two of them would hand out
    // code the processor may not be able to run.
    const EvaluateBuilds builds{evaluatePlainBuild, evaluateSse41Build, evaluateAvx2Build};
    // 0x7F and 0xFF differ only in bit 0x80, which turns the choice from SSE4.1 to AVX2. In 0x8F
    // that bit is set without the middle ones and AVX2 still wins, so the widest build is tested
    // for first.
    EXPECT_EQ(chooseBuild(builds, 0x0F), evaluatePlainBuild);
    EXPECT_EQ(chooseBuild(builds, 0x7F), evaluateSse41Build);
    EXPECT_EQ(chooseBuild(builds, 0xFF), evaluateAvx2Build);
    EXPECT_EQ(chooseBuild(builds, 0x8F), evaluateAvx2Build);
}

TEST(CpuCaps, ReportsOnlyTheKnownBits) {
    const std::uint32_t caps = readCpuCaps();
    // Capabilities live in the low eight bits; anything above them would be a bit that the build
    // choice does not know.
    EXPECT_EQ(caps & ~0xFFu, 0u);
    __builtin_cpu_init();
    // AVX2 counts only where the system also saves the wide registers, which
    // every system that runs this test on an AVX2 processor does.
    EXPECT_EQ((caps & CpuAvx2) != 0, __builtin_cpu_supports("avx2") != 0);
#if defined(__x86_64__)
    EXPECT_NE(caps & 0x02u, 0u); // every 64-bit x86 processor has SSE2
#endif
}

// ---- viewing direction -------------------------------------------------

LWNodalAccess sampleAt(const double pos[3], const double eye[3]) {
    // Starting from zeros leaves rayDir at zero, so a computed direction can only come from the
    // two positions filled in below.
    LWNodalAccess a{};
    // The size is taken from the member because pos is really a pointer here, and its own sizeof
    // would be that of a pointer, not of three doubles.
    std::memcpy(a.wPos, pos, sizeof a.wPos);
    std::memcpy(a.raySource, eye, sizeof a.raySource);
    return a;
}

struct RayCase {
    double pos[3];
    double eye[3];
};

// The first row gives a plain axis: (0,0,0) minus (0,0,-5) is (0,0,5), so the direction is
// (0,0,1). In the row with 1e200 the squares pass the range of a double, which tests how both
// builds act on an infinite length.
const RayCase RayCases[] = {
    {{0, 0, 0}, {0, 0, -5}},
    {{1, 2, 3}, {-4, 0.5, 7}},
    {{1e-160, 0, 0}, {0, 0, 0}}, // squared length underflows to zero
    {{1e200, -1e200, 3e199}, {0, 0, 0}},
    {{0.1, 0.2, 0.3}, {0.3, 0.2, 0.1}},
    {{-7.25, 1e-8, 123456.789}, {3.5, -2.0, -0.001}},
};

TEST(RayDirection, ComputedFormIsUnitOrZero) {
    const double origin[3] = {2, 2, 2};
    LWNodalAccess same = sampleAt(origin, origin);
    // Preset to 9 so that a function that returns early without writing its output fails the
    // checks for zero.
    double out[3] = {9, 9, 9};
    rayDirectionComputedPlain(&same, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);

    // The direction runs from the eye to the point: (5,6,2) minus (2,2,2) is (3,4,0), of length 5,
    // which gives (0.6, 0.8, 0).
    const double pos[3] = {5, 6, 2};
    LWNodalAccess a = sampleAt(pos, origin);
    rayDirectionComputedPlain(&a, out);
    EXPECT_DOUBLE_EQ(out[0], 0.6);
    EXPECT_DOUBLE_EQ(out[1], 0.8);
    EXPECT_EQ(out[2], 0.0);
}

TEST(RayDirection, BothBuildsAgreeBitForBit) {
    // On a processor without SSE4.1 the second build could stop the test program with an illegal
    // instruction, so the test is skipped before the call.
    if ((readCpuCaps() & CpuSse41) == 0) GTEST_SKIP() << "processor has no SSE4.1";
    for (const RayCase &c : RayCases) {
        LWNodalAccess a = sampleAt(c.pos, c.eye);
        double plainOut[3], sseOut[3];
        rayDirectionComputedPlain(&a, plainOut);
        rayDirectionComputedSse41(&a, sseOut);
        // The bytes are compared because == treats 0.0 and -0.0 as equal, and a surface must not
        // shade differently depending on the build chosen.
        EXPECT_EQ(std::memcmp(plainOut, sseOut, sizeof plainOut), 0)
            << plainOut[0] << " " << plainOut[1] << " " << plainOut[2] << " vs " << sseOut[0] << " "
            << sseOut[1] << " " << sseOut[2];
        // Two identical NaNs would pass the byte comparison, so they are ruled out separately.
        for (double v : plainOut) EXPECT_FALSE(std::isnan(v));
    }
}

TEST(RayDirection, CopiedFormTakesTheHostsDirection) {
    LWNodalAccess a{};
    a.rayDir[0] = 0.0;
    a.rayDir[1] = -1.0;
    a.rayDir[2] = 0.5; // passed on as it is, not normalised
    // With raySource at zero, a computed direction would be (1,0,0). The values expected below
    // therefore show that the positions were not used.
    a.wPos[0] = 10;
    double out[3];
    rayDirectionCopied(&a, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], -1.0);
    EXPECT_EQ(out[2], 0.5);
}

// ---- callbacks installed at activation ----------------------------------

LWInstance familyCreate(void *, void *, LWError *) { return nullptr; }
// The family functions mostly serve as addresses to compare. They are separate from the host ones
// below, so each slot shows who filled it last.
void familyDestroy(LWInstance) {}
LWError familyCopy(LWInstance, LWInstance) { return nullptr; }
LWError familyLoad(LWInstance, const LWLoadState *) { return nullptr; }
LWError familySave(LWInstance, const LWSaveState *) { return nullptr; }
LWError familyNewTime(LWInstance, LWFrame, LWTime) { return nullptr; }
// The text differs from that of hostInit, and both differ from the null that a Modeler host must
// get.
LWError familyInit(LWInstance, std::int32_t) { return "family init"; }
void familyCleanup(LWInstance) {}

// Returns 77 so that it cannot be mistaken for the module's own flags callback, which returns 0.
std::uint32_t hostFlags(LWInstance) { return 77; }
const LWItemID *hostUseItems(LWInstance) { return nullptr; }
LWError hostInit(LWInstance, std::int32_t) { return "host init"; }

const FamilyCallbacks Family = {familyCreate,  familyDestroy, familyCopy, familyLoad,
                                familySave,    familyNewTime, familyInit, familyCleanup};

// What a host passes to an activation, with some slots already filled to show which ones the
// module overwrites. The handler points at members of the same object, so a copy would still refer
// to the original's records.
struct HandlerRecords {
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWNodeHandler handler{};
    HandlerRecords() {
        inst.priv = word(0x21);
        item.useItems = hostUseItems;
        rend.init = hostInit;
        // The flags slot is filled beforehand, which makes it visible whether the module wrote to
        // it.
        handler = {&inst, &item, &rend, nullptr, nullptr, hostFlags};
    }
};

TEST(FillNodeCallbacks, VersionDecidesTheLastEntry) {
    // flags exists from class version 3 on: the records of versions 1 and 2
    // end at customPreview, which is never touched.
    for (std::int32_t version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        HandlerRecords r;
        FillNodeCallbacks(&r.handler, version, LayoutFlag, Family);
        EXPECT_EQ(r.handler.customPreview, nullptr);
        if (version < 3) {
            // In a real host of version 1 or 2 the record ends before this field, so writing it
            // would damage the memory behind the record.
            EXPECT_EQ(r.handler.flags, hostFlags);
        } else {
            ASSERT_NE(r.handler.flags, nullptr);
            EXPECT_EQ(r.handler.flags(nullptr), 0u);
        }
    }
}

TEST(FillNodeCallbacks, LayoutAndModelerTables) {
    for (std::uint32_t layout : {LayoutFlag, 0u}) {
        SCOPED_TRACE(layout);
        HandlerRecords r;
        // Version 3 is used for both hosts, so the differences checked below come from the layout
        // flag alone.
        FillNodeCallbacks(&r.handler, 3, layout, Family);
        EXPECT_EQ(r.inst.priv, word(0x21)); // the activation's own business
        EXPECT_EQ(r.inst.create, familyCreate);
        EXPECT_EQ(r.inst.destroy, familyDestroy);
        EXPECT_EQ(r.inst.copy, familyCopy);
        EXPECT_EQ(r.inst.load, familyLoad);
        EXPECT_EQ(r.inst.save, familySave);
        ASSERT_NE(r.inst.descln, nullptr);
        EXPECT_STREQ(r.inst.descln(nullptr), "");
        EXPECT_EQ(r.rend.newTime, familyNewTime);
        if (layout) {
            EXPECT_EQ(r.rend.init, familyInit);
            EXPECT_EQ(r.rend.cleanup, familyCleanup);
            ASSERT_NE(r.item.useItems, nullptr);
            // The list of items ends with LWITEM_NULL; without that entry the host would read on
            // past the array.
            const LWItemID *items = r.item.useItems(nullptr);
            EXPECT_EQ(items[0], LWITEM_ALL);
            EXPECT_EQ(items[1], LWITEM_NULL);
            ASSERT_NE(r.item.changeID, nullptr);
            ASSERT_NE(r.item.changeName, nullptr);
            // Called with a null instance and no result to check: the change callbacks have to
            // cope with a call that gives them nothing to work on.
            r.item.changeID(nullptr, items);
            const LWNameChangeData rename{"Key", "Key Light", nullptr};
            r.item.changeName(nullptr, &rename);
        } else {
            ASSERT_NE(r.rend.init, nullptr);
            // Null means no error. The family's own init would answer "family init", so this shows
            // that Modeler gets a stand-alone callback that does nothing.
            EXPECT_EQ(r.rend.init(nullptr, LWINIT_RENDER), nullptr);
            ASSERT_NE(r.rend.cleanup, nullptr);
            r.rend.cleanup(nullptr);
            EXPECT_EQ(r.item.useItems, hostUseItems); // left as the host gave it
            EXPECT_EQ(r.item.changeID, nullptr);
        }
    }
}

// ---- panel services -----------------------------------------------------

struct PanelFake {
    // The instance that the panel belongs to, or null for a panel without one.
    void *userData = nullptr;
    std::vector<std::pair<std::string, void *>> updates;
};
// Set by the PanelBinding fixture, because the panel callbacks below have no parameter that could
// carry their fake.
PanelFake *Panels = nullptr;

// Only control 0 yields the instance. A request under another id gets null and would look like a
// panel without an instance.
void *panelGetData(LWXPanelID, std::uint32_t cid) { return cid == 0 ? Panels->userData : nullptr; }
void instUpdate(const char *className, void *inst) { Panels->updates.emplace_back(className, inst); }

class PanelBinding : public Binding {
protected:
    LWXPanelFuncs xpanel{};
    PanelFake panels;
    void SetUp() override {
        // This override replaces the base version, so the base has to be called by hand or Host
        // would not be cleared.
        Binding::SetUp();
        xpanel.getData = panelGetData;
        Panels = &panels;
    }
    void TearDown() override {
        Panels = nullptr;
        Binding::TearDown();
    }
};

TEST_F(PanelBinding, BindInterfaceNeedsBothServices) {
    struct Case {
        bool xpanel, update;
        int result;
    };
    const Case cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 0}, {false, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xpanel << c.update);
        Host = HostServices{};
        FakeHost fake(productWord(1600), LayoutHost);
        // Even the product and system words are gone, so the result can depend on the two panel
        // services only.
        fake.services.clear();
        if (c.xpanel) fake.services["LWXPanel"] = &xpanel;
        if (c.update) fake.services["Instance Update"] = reinterpret_cast<void *>(instUpdate);
        Fake = &fake;
        EXPECT_EQ(BindInterface(fakeGlobal), c.result);
        EXPECT_EQ(bindPanelActivation(4, fakeGlobal), c.result ? AFUNC_OK : AFUNC_BADVERSION);
        // Forgets the lookups of the two calls above, so that the check for an empty list speaks
        // for the refused version alone.
        fake.asked.clear();
        // Versions 3 and lower are refused before any lookup.
        EXPECT_EQ(bindPanelActivation(3, fakeGlobal), AFUNC_BADVERSION);
        EXPECT_TRUE(fake.asked.empty());
    }
}

TEST_F(PanelBinding, NotifyOnlyOnValueChangeWithAnInstance) {
    // The slots are filled by hand, without an activation, so the test depends only on what
    // NotifyPanelChange reads.
    Host.panel = &xpanel;
    Host.instUpdate = instUpdate;
    int instance = 0;
    auto *panel = reinterpret_cast<LWXPanelID>(word(0x40));
    struct Case {
        std::int32_t event;
        bool hasInstance;
        bool notified;
    };
    // Tracking while a control is dragged sends nothing; a value change does, but only if the
    // panel has an instance to name.
    const Case cases[] = {{LWXPEVENT_VALUE, true, true},  {LWXPEVENT_TRACK, true, false},
                          {0, true, false},               {3, true, false},
                          {LWXPEVENT_VALUE, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        panels.updates.clear();
        panels.userData = c.hasInstance ? &instance : nullptr;
        // The panel never needs a redraw on the notification's account.
        EXPECT_EQ(NotifyPanelChange(panel, 0x3E9, 0x3E9, c.event), LWXPRC_NONE);
        if (c.notified) {
            ASSERT_EQ(panels.updates.size(), 1u);
            // The class has to be that of the node's handler record in the server table, not
            // "NodeInterface", because it is the handler's instance that changed.
            EXPECT_EQ(panels.updates[0].first, "NodeHandler");
            EXPECT_EQ(panels.updates[0].second, &instance);
        } else {
            EXPECT_TRUE(panels.updates.empty());
        }
    }
}

// ---- channel groups -----------------------------------------------------

std::vector<std::string> GroupsMade;
// Ids start at 0x601 and grow with each group made, so they are not null and repeated calls give
// different ones.
LWChanGroupID createGroup(LWChanGroupID parent, const char *name) {
    EXPECT_EQ(parent, nullptr);
    GroupsMade.emplace_back(name);
    return reinterpret_cast<LWChanGroupID>(word(0x600 + GroupsMade.size()));
}
const char *nodeName(NodeID) { return "Lambert (1)"; }
// A node without a group of its own, which makes nodeGroup fall back to creating one.
LWChanGroupID noGroup(NodeID) { return nullptr; }

TEST_F(Binding, ChannelGroupNamedAfterTheNodeLookedUpEachTime) {
    FakeHost fake(productWord(1600), LayoutHost);
    LWEnvelopeFuncs env{};
    env.createGroup = createGroup;
    LWNodeFuncs nodes{};
    nodes.nodeName = nodeName;
    nodes.chanGrp = noGroup;
    // Replaced before binding, because the module keeps the pointer that it gets at activation.
    fake.services["NodeFuncs"] = &nodes;
    fake.services["Animation Envelopes"] = &env;
    ASSERT_NE(bind(fake).hostBuild, 0u);
    // The envelope service is not part of activation, so a host without it can still bind.
    EXPECT_EQ(std::count(fake.asked.begin(), fake.asked.end(), "Animation Envelopes"), 0);

    GroupsMade.clear();
    auto *node = reinterpret_cast<NodeID>(word(0x90));
    EXPECT_NE(NodeChannelGroup(node), nullptr);
    EXPECT_NE(nodeGroup(node), nullptr); // the node has none of its own
    // Both calls made a group under the node's name. Nothing is remembered between them, so a
    // caller that asks twice gets two groups.
    EXPECT_EQ(GroupsMade, (std::vector<std::string>{"Lambert (1)", "Lambert (1)"}));
    EXPECT_EQ(std::count(fake.asked.begin(), fake.asked.end(), "Animation Envelopes"), 2);

    fake.services.erase("Animation Envelopes");
    // The service answered earlier and is now gone. The null shows that no pointer from the
    // earlier lookups is reused.
    EXPECT_EQ(NodeChannelGroup(node), nullptr);
    EXPECT_EQ(NodeChannelGroup(nullptr), nullptr);
}

// ---- saved blocks -------------------------------------------------------

TEST(BlockIdTable, RowsAndTokens) {
    struct Row {
        const char *id;
        const char *token;
    };
    // The token does not always follow from the id: CLHL is written as High and HAIR as IOR2. Both
    // are part of the saved format, so changing either would keep old scenes from loading.
    const Row rows[] = {{"FLAG", "Flag"}, {"COLR", "Colr"}, {"DIFF", "Diff"}, {"SHRP", "Shrp"},
                        {"SPEC", "Spec"}, {"GLOS", "Glos"}, {"RUGH", "Rugh"}, {"CLHL", "High"},
                        {"IOR1", "IOR1"}, {"HAIR", "IOR2"}, {"FILT", "Filt"}};
    // A row added to the table without one here stops the build, so no row goes untested.
    static_assert(sizeof rows / sizeof rows[0] == BlockRowCount);
    for (int i = 0; i < BlockRowCount; ++i) {
        const char *id = rows[i].id;
        EXPECT_EQ(BlockIdTable[i].id, LWID_(id[0], id[1], id[2], id[3])) << id;
        EXPECT_STREQ(BlockIdTable[i].token, rows[i].token) << id;
    }
    // An empty row after the last one ends the table for code that walks it without knowing its
    // length.
    EXPECT_EQ(BlockIdTable[BlockRowCount].id, 0u);
    EXPECT_EQ(BlockIdTable[BlockRowCount].token, nullptr);
    // Pins the byte order: the letters F, L, A, G are 46, 4C, 41, 47, with the first letter in the
    // highest byte.
    EXPECT_EQ(BlockIdTable[BlockFLAG].id, 0x464C4147u);
}

// A load state that hands out one stored string, answering its true length.
struct StoredText {
    std::string text;
    bool readable = true;
    // The size that the module offered, kept so the test can check the limit itself.
    int bufSizeSeen = 0;
};
// Cuts the text to fit but answers its full length, which is the only sign of the cut that the
// caller gets. A text of 2045 characters in a 2045-byte buffer arrives as 2044 characters with the
// answer 2045.
std::int32_t readStoredText(void *data, char *buf, std::int32_t bufSize) {
    auto *s = static_cast<StoredText *>(data);
    s->bufSizeSeen = bufSize;
    if (!s->readable) return -1;
    const std::size_t n = std::min<std::size_t>(s->text.size(), bufSize - 1);
    std::memcpy(buf, s->text.data(), n);
    buf[n] = '\0';
    return static_cast<std::int32_t>(s->text.size());
}

TEST(FilterBlock, LengthLimitAndUnreadableText) {
    struct Case {
        std::size_t length;
        bool readable;
        bool replaced;
    };
    // 2044 characters and the closing zero just fill the buffer of 2045 bytes, while one more is
    // too many. An empty text is valid and replaces the old filter.
    const Case cases[] = {{0, true, true},     {5, true, true},     {2044, true, true},
                          {2045, true, false}, {5000, true, false}, {5, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        LightSelection sel{};
        // Gives the selection a known filter, so a refused text can be seen to leave it alone.
        ASSERT_EQ(ParseLightFilter("Old", &sel), 0);
        StoredText stored{std::string(c.length, 'x'), c.readable};
        LWLoadState state{};
        state.readData = &stored;
        state.readStr = readStoredText;
        // A refused text still counts as a block that was dealt with, so loading can go on to the
        // next block.
        EXPECT_TRUE(loadFilterBlock(&state, &sel));
        EXPECT_EQ(stored.bufSizeSeen, 2045);
        EXPECT_EQ(std::string(sel.filterText), c.replaced ? stored.text : "Old");
        // Each pass has its own selection and must release it, after the last look at its text.
        freeLightSelection(&sel, LayoutFlag);
    }
}

// A save state that records what is written.
struct Written {
    // One entry per call or value, so the expected list below also checks the order and the
    // nesting of blocks.
    std::vector<std::string> log;
};
// Whether a block is a leaf is logged too, because a block that holds a parameter must not be one.
void beginBlk(void *d, const LWBlockIdent *row, std::int32_t leaf) {
    static_cast<Written *>(d)->log.push_back(std::string("begin ") + row->token + (leaf ? " leaf" : ""));
}
void endBlk(void *d) { static_cast<Written *>(d)->log.push_back("end"); }
void writeU2(void *d, const std::uint16_t *v, std::int32_t n) {
    for (int i = 0; i < n; ++i) static_cast<Written *>(d)->log.push_back("u2 " + std::to_string(v[i]));
}
void writeFP(void *d, const float *v, std::int32_t n) {
    for (int i = 0; i < n; ++i) static_cast<Written *>(d)->log.push_back("fp " + std::to_string(v[i]));
}
void writeStr(void *d, const char *s) { static_cast<Written *>(d)->log.push_back(std::string("str ") + s); }
LWError saveParam(LWVParmID, const LWSaveState *state) {
    static_cast<Written *>(state->writeData)->log.push_back("param");
    return nullptr;
}
// The lowest bit of the made-up pointer says whether the input is connected: 0x20 is free and 0x21
// is connected.
std::int32_t connectedWhenOdd(NodeInputID input) {
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(input) & 1);
}

TEST_F(Binding, SaveWritersFrameTheirBlocks) {
    LWVParmFuncs vparm{};
    vparm.save = saveParam;
    LWNodeInputFuncs inputs{};
    inputs.check = connectedWhenOdd;
    // Host now points at locals of this test. The fixture's TearDown clears the slots, so nothing
    // can follow them later.
    Host.vparm = &vparm;
    Host.input = &inputs;

    Written w;
    LWSaveState state{};
    state.writeData = &w;
    state.beginBlk = beginBlk;
    state.endBlk = endBlk;
    state.writeU2 = writeU2;
    state.writeFP = writeFP;
    state.writeStr = writeStr;

    LightSelection sel{};
    ASSERT_EQ(ParseLightFilter("Key;!Back", &sel), 0);
    auto *param = reinterpret_cast<LWVParmID>(word(0x10));
    // One third loses digits when it becomes a float and 1e40 is beyond a float's range, so the
    // values show that doubles are narrowed as they are written.
    const double hair[4] = {0.5, 1.0 / 3.0, -2.0, 1e40};

    saveFlagBlock(&state, 0x0105);
    saveFilterBlock(&state, sel);
    saveParamBlock(&state, BlockCOLR, param, reinterpret_cast<NodeInputID>(word(0x20)));
    // The connected input leaves no trace in the expected log: the value then comes from the
    // connection, and no DIFF block is written, not even an empty one.
    saveParamBlock(&state, BlockDIFF, param, reinterpret_cast<NodeInputID>(word(0x21)));
    // A null parameter is skipped in the same way, so callers may pass one for a model that lacks
    // it.
    saveParamBlock(&state, BlockSHRP, nullptr, nullptr);
    saveFloatBlock(&state, BlockHAIR, hair, 4);
    freeLightSelection(&sel, LayoutFlag);

    // Between the end of Colr and the start of IOR2 there is nothing, which is the check on the
    // two skipped blocks. 0x0105 appears as 261.
    const std::vector<std::string> expected = {
        "begin Flag leaf", "u2 261", "end", "begin Filt leaf", "str Key;!Back", "end", "begin Colr",
        "param", "end", "begin IOR2 leaf", "fp " + std::to_string(0.5f),
        "fp " + std::to_string(static_cast<float>(1.0 / 3.0)), "fp " + std::to_string(-2.0f),
        "fp " + std::to_string(static_cast<float>(1e40)), "end"};
    EXPECT_EQ(w.log, expected);
}

std::int32_t readOneWord(void *, std::uint16_t *v, std::int32_t) {
    *v = 0x8001;
    return 1;
}
std::int32_t readNoWord(void *, std::uint16_t *, std::int32_t) { return 0; }

TEST(FlagBlock, WordKeptWhenNoneDelivered) {
    LWLoadState state{};
    // A value other than 0, so that clearing the word on a failed read would be noticed.
    std::uint16_t word = 7;
    state.readU2 = readNoWord;
    EXPECT_FALSE(readFlagWord(&state, &word));
    EXPECT_EQ(word, 7);
    state.readU2 = readOneWord;
    EXPECT_TRUE(readFlagWord(&state, &word));
    // Both the highest and the lowest bit are set, so a word cut to a byte or changed through a
    // signed type would not match.
    EXPECT_EQ(word, 0x8001);
}

// ---- descriptor ---------------------------------------------------------

TEST(Descriptor, HeaderAndStartup) {
    EXPECT_EQ(_mod_descrip.sysSync, 0x04121994u);
    EXPECT_EQ(_mod_descrip.sysVersion, 3u);
    EXPECT_EQ(_mod_descrip.sysMachine, 0x300u);
    ASSERT_NE(_mod_descrip.startup, nullptr);
    // Whatever startup returns is handed back to shutdown, so the pair is tested with the same
    // token.
    void *token = _mod_descrip.startup();
    EXPECT_EQ(token, word(4));
    ASSERT_NE(_mod_descrip.shutdown, nullptr);
    _mod_descrip.shutdown(token);
}

// The nodes of today in their rows; a node added after them takes the rows
// the node table gives it (tests/module/contributing_test.cpp).
TEST(Descriptor, EighteenServersWithTheirTags) {
    struct Node {
        const char *name;
        const char *user;
        const char *group;
    };
    const Node nodes[] = {
        {"Qel_BLIN", "Blinn LW", "Qelkit/Shader/Specular"},
        {"Qel_PHNG", "Phong STD", "Qelkit/Shader/Specular"},
        {"Qel_CKTR", "CookTorrance", "Qelkit/Shader/Specular"},
        {"Qel_BLIE", "Blinn LW Ex", "Qelkit/Shader/Specular"},
        {"Qel_HAIR", "HairHilight", "Qelkit/Shader/Specular"},
        {"Qel_LAMB", "Lambert", "Qelkit/Shader/Diffuse"},
        {"Qel_OREN", "OrenNayar", "Qelkit/Shader/Diffuse"},
        {"Qel_BLID", "Blinn D", "Qelkit/Shader/Diffuse"},
        {"Qel_SHDW", "Shadow", "Qelkit/Shader/Diffuse"},
    };
    const ServerRecord *table = _mod_descrip.serverDefs;
    ASSERT_NE(table, nullptr);
    int count = 0;
    while (table[count].className != nullptr) ++count;
    const int nodeCount = static_cast<int>(NodeCount);
    // Each node has two records. All handlers come first and the panels follow in the same order,
    // so the panel of node i is at nodeCount + i.
    ASSERT_EQ(count, 2 * nodeCount);
    // At least, not exactly: nodes may be added after the ones listed, but these have to keep
    // their places.
    ASSERT_GE(nodeCount, static_cast<int>(std::size(nodes)));
    EXPECT_EQ(table[count].name, nullptr);
    EXPECT_EQ(table[count].activate, nullptr);
    EXPECT_EQ(table[count].tagInfo, nullptr);

    for (int i = 0; i < static_cast<int>(std::size(nodes)); ++i) {
        const ServerRecord &handler = table[i];
        const ServerRecord &panel = table[nodeCount + i];
        SCOPED_TRACE(nodes[i].name);
        EXPECT_STREQ(handler.className, "NodeHandler");
        EXPECT_STREQ(handler.name, nodes[i].name);
        EXPECT_NE(handler.activate, nullptr);
        ASSERT_NE(handler.tagInfo, nullptr);
        EXPECT_STREQ(handler.tagInfo[0].string, nodes[i].user);
        EXPECT_EQ(handler.tagInfo[0].tag, 0u);
        EXPECT_STREQ(handler.tagInfo[1].string, nodes[i].group);
        EXPECT_EQ(handler.tagInfo[1].tag, 0x70000u);
        EXPECT_STREQ(handler.tagInfo[2].string, "Surface");
        EXPECT_EQ(handler.tagInfo[2].tag, 0x80000u);
        // The tag list ends with a null string and a zero tag, and a reader without a count relies
        // on that.
        EXPECT_EQ(handler.tagInfo[3].string, nullptr);
        EXPECT_EQ(handler.tagInfo[3].tag, 0u);

        EXPECT_STREQ(panel.className, "NodeInterface");
        EXPECT_STREQ(panel.name, nodes[i].name);
        EXPECT_NE(panel.activate, nullptr);
        // The user name and group stand only on the handler record.
        EXPECT_EQ(panel.tagInfo, nullptr);
    }
    // Models of one family share their panel activation: Blinn LW's and
    // HairHilight's, Lambert's and Blinn D's.
    EXPECT_EQ(table[nodeCount + 0].activate, table[nodeCount + 4].activate);
    EXPECT_EQ(table[nodeCount + 5].activate, table[nodeCount + 7].activate);
}

// A host offers its highest node class version and counts down until the
// server accepts: every node server refuses the versions above the records
// it is written for before it asks the host for anything, and takes the
// lower ones by what each has (flags from version 3 on).
TEST_F(Binding, NodeServersTakeClassVersionsUpToThree) {
    const ServerRecord *table = _mod_descrip.serverDefs;
    // Covers the whole node table, including nodes added later, and stops before the panel
    // records, which take another kind of data.
    for (std::size_t i = 0; i < NodeCount; ++i) {
        SCOPED_TRACE(table[i].name);
        for (std::int32_t version : {4, 3, 2, 1}) {
            SCOPED_TRACE(version);
            Host = HostServices{};
            FakeHost fake(productWord(2000), LayoutHost);
            // Set directly because the server's own activation does the binding here, not the
            // fixture's bind.
            Fake = &fake;
            LWInstanceFuncs inst{};
            LWItemFuncs item{};
            LWRenderFuncs rend{};
            // The slots that the module fills start as null, so anything else found afterwards was
            // written by the activation.
            LWNodeHandler handler{&inst, &item, &rend, nullptr, nullptr, nullptr};
            const std::int32_t code = table[i].activate(version, fakeGlobal, &handler, nullptr);
            if (version > LWNODECLASS_VERSION) {
                EXPECT_EQ(code, AFUNC_BADVERSION);
                // The refusal must come before the first lookup and the first write, because the
                // host will offer the same records again with a lower version.
                EXPECT_TRUE(fake.asked.empty());
                EXPECT_EQ(handler.evaluate, nullptr);
                EXPECT_EQ(inst.create, nullptr);
                continue;
            }
            EXPECT_EQ(code, AFUNC_OK);
            EXPECT_NE(handler.evaluate, nullptr);
            EXPECT_EQ(handler.customPreview, nullptr);
            // For versions 1 and 2 the field has to stay as it was, although this test's record
            // has room for it.
            EXPECT_EQ(handler.flags != nullptr, version >= 3);
        }
    }
}

} // namespace
} // namespace qel
