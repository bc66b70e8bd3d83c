// The per-sample path of the built module allocates nothing: with the
// allocation probe watching the module's own code, ten thousand evaluations
// of each node, over samples that meet shadows, connected inputs and every
// light kind, count no allocation at all.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "cli/session.h"
#include "nodes.h"
#include "sample.h"
#include "scene/lights.h"
#include "scene/scene_file.h"

namespace qelhost {
namespace {

// The table built below holds 81 samples, so ten thousand evaluations visit each of them 123 or
// 124 times.
constexpr int Evaluations = 10000;

// The object name "Floor" must stay as it is, because the test looks the floor up by that name to
// fill in its samples. The ball hangs above the floor, between it and the lights.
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

// Edits go in as text addressed by control label, constants are connected as fixed values, and
// varying names one further input. A null varying leaves the node with the first two alone.
struct NodeSetup {
    const char *node;
    std::vector<CaseEdit> edits;
    std::vector<CaseConnection> constants;
    const char *varying = nullptr; // an input that follows the sample's position
};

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
    {"HairHilight", {{"Linear", "1"}, {"Linear#2", "1"}, {"NV Offset", "0.2"}}, {{"NL Scale", {0.05}}}, "NL Offset"},
    {"Shadow", {}, {{"Normal", {0, 1, 0.1}}}, nullptr},
};

// A 9 by 9 grid over the floor plane, from -2 to 2 in steps of 0.5: i = 3, j = 8 gives position
// (-0.5, 0, 2). The normals are tilted and not scaled to unit length.
std::vector<SampleSpec> sampleTable(LWItemID floor) {
    std::vector<SampleSpec> samples;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            SampleSpec s;
            s.position = {-2 + 0.5 * i, 0, -2 + 0.5 * j};
            s.normal = {0.3 * std::sin(i + j), 1, 0.3 * std::cos(i * j)};
            s.raySource = {0.5 * s.position[0] - 1, 2.5 + 0.2 * j, -5};
            s.object = floor;
            samples.push_back(s);
        }
    return samples;
}

// The module is opened once for the whole suite and shared by its tests, while each test makes its
// own session on it.
class NoAllocation : public testing::TestWithParam<NodeSetup> {
protected:
    static void SetUpTestSuite() { module_ = Module::open(QEL_MODULE_PATH); }
    static void TearDownTestSuite() { module_.reset(); }
    void SetUp() override {
        if (!AllocProbe::available()) GTEST_SKIP() << "built without the allocation probe";
    }
    // Runs after a skip or a failed assertion too, so a test that returns early does not leave the
    // probe watching.
    void TearDown() override { AllocProbe::unwatch(); }
    static std::unique_ptr<Module> module_;
};

std::unique_ptr<Module> NoAllocation::module_;

TEST_P(NoAllocation, TenThousandEvaluationsAllocateNothing) {
    const NodeSetup &setup = GetParam();
    NodeSession session(*module_, setup.node, {});
    for (const CaseEdit &e : setup.edits) session.edit(e);
    for (const CaseConnection &c : setup.constants) session.connect(c);
    if (setup.varying) {
        HostInput *input = session.node().node().input(setup.varying);
        ASSERT_NE(input, nullptr) << setup.varying;
        // The input is computed from the world position at each call. The first two components
        // stay within 0.1 to 0.9, the third within -0.3 to 0.3 and so can be negative.
        connectFunction(*input, [](LWNodalAccess *a, double *out) {
            out[0] = 0.5 + 0.4 * std::sin(3 * a->wPos[0]);
            out[1] = 0.5 + 0.4 * std::cos(2 * a->wPos[2]);
            out[2] = 0.3 * std::sin(a->wPos[0] + a->wPos[2]);
        });
    }
    const scene::SceneDesc desc = scene::parseScene(SceneText, "no_allocation.scene", ".");
    const scene::SceneWorld world = scene::buildWorld(desc, session.host().scene());
    session.host().scene().ambient = desc.ambient;
    const scene::SceneIllumination illumination(session.host().scene(), world);
    const std::vector<SampleSpec> samples = sampleTable(session.host().scene().findObject("Floor")->id);
    // The access records are built once, before the probe starts, and the measured loop only picks
    // among them.
    std::vector<LWNodalAccess> accesses;
    for (const SampleSpec &s : samples) accesses.push_back(makeAccess(s));
    NodeInstance &node = session.node();

    // The first render builds the light list: the probe must see that, or
    // a count of zero below would mean nothing.
    AllocProbe::watch(module_->codeBegin(), module_->codeEnd());
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    ASSERT_GT(AllocProbe::count(), 0u) << "the probe does not see the module's allocations";
    ASSERT_EQ(node.newTime(1, 0.0), nullptr);

    // The allocations of init and newTime are dropped here, so that the count covers evaluation
    // alone.
    AllocProbe::reset();
    HostValue value;
    for (int k = 0; k < Evaluations; ++k) {
        LWNodalAccess &access = accesses[static_cast<std::size_t>(k) % accesses.size()];
        SampleScope scope(illumination, access);
        node.evaluateInto(&access, value);
    }
    // The count is taken before cleanup, so whatever the node does there stays out of the result.
    const std::uint64_t counted = AllocProbe::count();
    AllocProbe::unwatch();
    node.cleanup();
    EXPECT_EQ(counted, 0u);
    // A node that did nothing would allocate nothing either, so an answer is required as well.
    EXPECT_TRUE(value.set) << "the node never answered";
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so spaces are
// dropped: "Blinn LW Ex" becomes "BlinnLWEx". The names must also stay distinct after that.
std::string nodeName(const testing::TestParamInfo<NodeSetup> &info) {
    std::string name;
    for (const char *p = info.param.node; *p; ++p)
        if (*p != ' ') name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Nodes, NoAllocation, testing::ValuesIn(Setups), nodeName);

} // namespace
} // namespace qelhost
