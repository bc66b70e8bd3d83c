// The per-sample path of the built module allocates nothing: with the
// allocation probe watching the module's own code, ten thousand evaluations
// of each node, over samples that meet shadows, connected inputs and every
// light kind, count no allocation at all.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/alloc_probe.h"
#include "session/session.h"
#include "core/nodes.h"
#include "core/sample.h"
#include "frame/node_table.h"
#include "scene/lights.h"
#include "scene/scene_file.h"
#include "support/built_module.h"
#include "support/node_rig.h"

namespace qelhost {
namespace {

constexpr int Evaluations = 10000;

const char *const SceneText = R"(Ambient 0.1 0.1 0.1
Light "Key" "distant" {
  Direction -0.3 -1 0.2
}
Light "Fill" "point" {
  Color 0.4 0.5 0.7
  Intensity 6
  Position -3 3 -2
}
Light "Rim" "spot" {
  Intensity 20
  Position 0 4 4
  Direction 0 -1 -1
  Cone 40 10
}
Object "Floor" {
  Plane 0 0 0 0 1 0 20
}
Object "Ball" {
  Sphere 0 1.2 0 0.6
}
)";

// Settings that take each model down its longer paths: shaping steps,
// ambient, Fresnel, every highlight shaping input, both view switches.
const NodeSetup Setups[] = {
    {"Lambert", {{"Incidence", "180"}, {"Sharpness", "30%"}, {"Linear", "1"}, {"Ambient", "1"}}, {}, "Color"},
    {"OrenNayar", {{"Roughness", "60%"}, {"Sharpness", "10%"}, {"Ambient", "1"}}, {{"Diffuse", {0.9}}}, "Roughness"},
    {"Blinn D", {{"Linear", "1"}, {"Sharpness", "25%"}}, {{"Normal", {0.1, 1, 0}}}, "Diffuse"},
    {"Blinn LW", {{"Highlights", "50%"}}, {{"Specular", {0.8}}}, "Glossiness"},
    {"Phong STD", {{"Glossiness", "30%"}}, {{"Highlights", {0.7}}}, "Glossiness"},
    {"CookTorrance", {{"IOR", "1.5"}, {"Highlights", "20%"}}, {}, "Glossiness"},
    {"Blinn LW Ex", {{"Type", "Square"}, {"UpAxis", "Z"}},
     {{"Rotate", {0.3}}, {"Move", {0.1, 0.05, 0}}, {"SplitMove", {0.05, 0.1, 0}}, {"SplitThreshold", {0.1, -0.1, 0}},
      {"UpAxis", {0, 1, 0.2}}},
     "Scale"},
    {"HairHilight", {{"Linear#1", "1"}, {"Linear#2", "1"}, {"NV Offset", "0.2"}}, {{"NL Scale", {0.05}}}, "NL Offset"},
    {"Shadow", {}, {{"Normal", {0, 1, 0.1}}}, nullptr},
};

class NoAllocation : public BuiltModuleSuite<testing::TestWithParam<NodeSetup>> {
protected:
    void SetUp() override {
        if (!AllocProbe::available()) GTEST_SKIP() << "built without the allocation probe";
    }
    void TearDown() override { AllocProbe::unwatch(); }
};

TEST_P(NoAllocation, TenThousandEvaluationsAllocateNothing) {
    const NodeSetup &setup = GetParam();
    NodeSession session(*module, setup.node, {});
    ASSERT_NO_FATAL_FAILURE(applySetup(session, setup));
    const scene::SceneDesc desc = scene::parseScene(SceneText, "no_allocation.scene", ".");
    const scene::SceneWorld world = scene::buildWorld(desc, session.host().scene());
    session.host().scene().ambient = desc.ambient;
    const scene::SceneIllumination illumination(session.host().scene(), world);
    const std::vector<SampleSpec> samples = sampleTable(session.host().scene().findObject("Floor")->id);
    std::vector<LWNodalAccess> accesses;
    for (const SampleSpec &s : samples) accesses.push_back(makeAccess(s));
    NodeInstance &node = session.node();

    // The first render builds the light list: the probe must see that, or
    // a count of zero below would mean nothing.
    AllocProbe::watch(module->codeBegin(), module->codeEnd());
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    ASSERT_GT(AllocProbe::count(), 0u) << "the probe does not see the module's allocations";
    ASSERT_EQ(node.newTime(1, 0.0), nullptr);

    AllocProbe::reset();
    HostValue value;
    for (int k = 0; k < Evaluations; ++k) {
        LWNodalAccess &access = accesses[static_cast<std::size_t>(k) % accesses.size()];
        SampleScope scope(illumination, access);
        node.evaluateInto(&access, value);
    }
    const std::uint64_t counted = AllocProbe::count();
    AllocProbe::unwatch();
    node.cleanup();
    EXPECT_EQ(counted, 0u);
    EXPECT_TRUE(value.set) << "the node never answered";
}

INSTANTIATE_TEST_SUITE_P(Nodes, NoAllocation, testing::ValuesIn(Setups), nodeName);

// A node added to the module's table needs its setup above.
TEST(NoAllocationSetups, CoverEveryNode) {
    std::set<std::string> setups, nodes;
    for (const NodeSetup &s : Setups) setups.insert(s.node);
    for (const qel::NodeRow &row : qel::NodeRows) nodes.insert(row.userName);
    EXPECT_EQ(setups, nodes);
}

} // namespace
} // namespace qelhost
