// Every build of every model's evaluation on one random table: 1 to 17
// lights (so every partial batch of four and of eight occurs), lights that
// do not reach the sample or that the object is excluded from, connected
// inputs, zero and unnormalised vectors, lights exactly opposite the view,
// along the normal, straight from behind and along the horizon, and views
// along the horizon, head-on and from behind. The plain build is the
// reference; the SSE4.1 and AVX2 builds must give the same bits. A build
// the processor lacks is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "diffuse/diffuse.h"
#include "frame/host_binding.h"
#include "frame/node_table.h"
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"
#include "support/fake_node_io.h"

namespace qel {
namespace {

using qeltest::FakeInput;
using qeltest::FakeLight;
using Evaluate = void (*)(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue);

// Draws samples from one seeded generator, runs the plain build of a model on each, then runs the
// other builds on the same data and compares the output bytes. The evaluation asks for lights
// through callbacks, which read the sample's Table through the global Current, so Current must be
// set before a build runs. The BuildParity fixture swaps the module's global services for fakes
// and puts the old ones back afterwards. A separate test holds the list of models against the
// module's node table, so that a new shading node cannot go uncompared.
struct Table {
    std::vector<FakeLight> lights;
    std::set<LWItemID> excluded;
};
// The callbacks have no parameter for test data, hence a global. It points at a table local to the
// innermost loop, so it is valid only within that pass.
const Table *Current = nullptr;

// Light IDs count from 1, so ID 3 reads lights[2]. A light that does not reach the sample returns
// 0 and leaves direction and color as the caller had them.
std::int32_t tableIlluminate(LWItemID light, const double[3], double direction[3], double color[3]) {
    const auto id = reinterpret_cast<std::uintptr_t>(light);
    // Tested before the table is read, because these two IDs are not positions in it and at()
    // throws for an index out of range. They get a zero direction and a fixed color.
    if (id == RadiositySource || id == CausticsSource) {
        direction[0] = direction[1] = direction[2] = 0.0;
        color[0] = 0.1, color[1] = 0.2, color[2] = 0.3;
        return 1;
    }
    const FakeLight &l = Current->lights.at(id - 1);
    if (!l.reaches) return 0;
    std::memcpy(direction, l.dir, sizeof l.dir);
    std::memcpy(color, l.color, sizeof l.color);
    return 1;
}

// The object is ignored, as a table describes one sample of one object.
std::int32_t tableExcluded(LWItemID, LWItemID light) { return Current->excluded.count(light) ? 1 : 0; }

struct Model {
    const char *name;
    bool diffuse;
    std::uint32_t flag;
    // The position is the build number that buildOffered and BuildNames use, so all three must
    // keep the same order.
    Evaluate builds[3]; // plain, SSE4.1, AVX2
};

// Name, family and flag must agree with the module's node table; CoverEveryShadingNode compares
// them.
const Model Models[] = {
    {"Lambert", true, LambertModel, {plain::evaluateLambert, sse41::evaluateLambert, avx2::evaluateLambert}},
    {"OrenNayar", true, OrenNayarModel, {plain::evaluateOrenNayar, sse41::evaluateOrenNayar, avx2::evaluateOrenNayar}},
    {"Blinn D", true, BlinnDModel, {plain::evaluateBlinnD, sse41::evaluateBlinnD, avx2::evaluateBlinnD}},
    {"Blinn LW", false, BlinnLWFlag, {plain::evaluateBlinnLW, sse41::evaluateBlinnLW, avx2::evaluateBlinnLW}},
    {"Phong STD", false, PhongStdFlag, {plain::evaluatePhongStd, sse41::evaluatePhongStd, avx2::evaluatePhongStd}},
    {"CookTorrance",
     false,
     CookTorranceFlag,
     {plain::evaluateCookTorrance, sse41::evaluateCookTorrance, avx2::evaluateCookTorrance}},
    {"Blinn LW Ex", false, BlinnLWExFlag, {plain::evaluateBlinnLWEx, sse41::evaluateBlinnLWEx, avx2::evaluateBlinnLWEx}},
    {"HairHilight",
     false,
     HairHilightFlag,
     {plain::evaluateHairHilight, sse41::evaluateHairHilight, avx2::evaluateHairHilight}},
};

const char *const BuildNames[] = {"plain", "SSE4.1", "AVX2"};

bool buildOffered(int build) {
    static const std::uint32_t caps = readCpuCaps(); // asked once: each question is a trip to the hypervisor
    return build == 0 || (build == 1 && (caps & CpuSse41)) || (build == 2 && (caps & CpuAvx2));
}

// One random sample of one model, with everything its evaluation reads.
class Draw {
public:
    // The generator is held by reference and shared by all draws, so adding or removing a single
    // draw changes the samples that follow it.
    explicit Draw(std::mt19937_64 &rng) : rng_(rng) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    // The distribution includes both ends, hence n - 1: below(3) gives 0, 1 or 2. n must be at
    // least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // A unit direction uniform over the sphere.
    void sphere(double d[3]) {
        // A height uniform in -1 to 1 with a uniform angle covers the sphere evenly, which two
        // uniform angles would not. The radius follows from the height: z = 0.6 gives r = 0.8.
        const double z = uniform(-1, 1), phi = uniform(0, 6.283185307179586), r = std::sqrt(1 - z * z);
        d[0] = r * std::cos(phi), d[1] = r * std::sin(phi), d[2] = z;
    }

    // A unit direction at right angles to n (unit or zero), so that its
    // cosine with n is 0 or a rounding away from it.
    void tangent(double d[3], const double n[3]) {
        double r[3];
        sphere(r);
        // Removes the part of r that lies along n, then scales the rest to unit length. With n =
        // (0, 0, 1) and r = (0.6, 0, 0.8), c is 0.8 and d becomes (0.6, 0, 0), then (1, 0, 0).
        // With a zero n, d is simply r.
        const double c = r[0] * n[0] + r[1] * n[1] + r[2] * n[2];
        for (int k = 0; k < 3; ++k) d[k] = r[k] - c * n[k];
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // If r happens to lie along n nothing is left, and d stays zero instead of being divided
        // by zero.
        if (len > 0)
            for (int k = 0; k < 3; ++k) d[k] /= len;
    }

    // Mostly unit directions, now and then a degenerate or special one.
    void direction(double d[3], const double normalIn[3], const double rayDir[3]) {
        // Each special case has a chance of 1 in 14, which leaves 8 in 14 for a plain random
        // direction. If the normal is zero, cases 2 and 4 give a zero direction as well.
        switch (below(14)) {
        case 0: d[0] = d[1] = d[2] = 0.0; return;                                  // zero
        case 1: for (int k = 0; k < 3; ++k) d[k] = -rayDir[k]; return;            // opposite the view
        case 2: for (int k = 0; k < 3; ++k) d[k] = normalIn[k]; return;           // along the normal
        case 3: for (int k = 0; k < 3; ++k) d[k] = uniform(-3, 3); return;        // not unit length
        case 4: for (int k = 0; k < 3; ++k) d[k] = -normalIn[k]; return;          // straight from behind
        case 5: tangent(d, normalIn); return;                                      // along the horizon
        default: sphere(d); return;
        }
    }

    // The view (toward the surface of normal n): mostly any direction, now
    // and then along the horizon, head-on or straight from behind (view
    // angles of 90 and 0 degrees, where the two angles of OrenNayar meet
    // their ends).
    void view(double v[3], const double n[3]) {
        // Each special view has a chance of 1 in 12. The view runs toward the surface, so -n is
        // head-on and n comes from behind.
        switch (below(12)) {
        case 0: tangent(v, n); return;
        case 1: for (int k = 0; k < 3; ++k) v[k] = -n[k]; return;
        case 2: for (int k = 0; k < 3; ++k) v[k] = n[k]; return;
        default: sphere(v); return;
        }
    }

    // The light at index i gets the ID i + 1, as tableIlluminate expects. Reaching and exclusion
    // are drawn separately, so one light can be both out of reach and excluded.
    void lights(Table &table, int count, const double normalIn[3], const double rayDir[3]) {
        for (int i = 0; i < count; ++i) {
            FakeLight l{};
            direction(l.dir, normalIn, rayDir);
            for (double &c : l.color) c = uniform(0, 2);
            l.reaches = !chance(0.1);
            table.lights.push_back(l);
            if (chance(0.08)) table.excluded.insert(reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(i + 1)));
        }
    }

    // A connected input, now and then, with a value in [lo, hi] per component.
    void input(FakeInput &in, int count, double lo, double hi, double p = 0.3) {
        // The values are drawn even for an input left unconnected, so the number of draws here
        // does not depend on the connection.
        in.count = count;
        in.connected = chance(p);
        for (double &v : in.value) v = uniform(lo, hi);
    }

private:
    std::mt19937_64 &rng_;
};

class BuildParity : public testing::Test {
protected:
    void SetUp() override {
        // These services are globals of the module that other tests in the same program may use,
        // so they are saved before being replaced.
        saved_ = Host;
        savedRay_ = RayDirection;
        savedExcluded_ = LightExcluded;
        Host.input = &qeltest::FakeInputs;
        Host.output = &qeltest::FakeOutputs;
        RayDirection = rayDirectionCopied;
        LightExcluded = tableExcluded;
    }
    // GoogleTest also calls this after a failed check, so the services are restored then too.
    // Clearing Current keeps it from pointing at a table that no longer exists.
    void TearDown() override {
        Host = saved_;
        RayDirection = savedRay_;
        LightExcluded = savedExcluded_;
        Current = nullptr;
    }

    HostServices saved_;
    RayDirectionFunc savedRay_ = nullptr;
    LightExcludedFunc savedExcluded_ = nullptr;
};

// The address of the fake serves as its ID, so the inputs array must stay in place until the last
// build has run.
NodeInputID idOf(FakeInput &in) { return reinterpret_cast<NodeInputID>(&in); }

TEST_F(BuildParity, EveryBuildGivesThePlainBuildsBits) {
    // The seed is fixed, so a failing round and light count come back on the next run with the
    // same standard library.
    std::mt19937_64 rng(10);
    Draw draw(rng);
    int compared = 0;
    // 60 rounds of 8 models with 17 light counts make 8160 samples, each compared once per
    // additional build the processor offers.
    for (int round = 0; round < 60; ++round) {
        for (const Model &m : Models) {
            for (int lightCount = 1; lightCount <= 17; ++lightCount) {
                SCOPED_TRACE(testing::Message() << m.name << ", round " << round << ", " << lightCount << " lights");
                Table table;
                FakeInput inputs[11];
                LWNodalAccess access{};
                access.illuminate = tableIlluminate;
                double n[3] = {0, 0, 0};
                // About one sample in twenty keeps the zero normal.
                if (draw.chance(0.95)) draw.sphere(n);
                std::memcpy(access.wNorm, n, sizeof n);
                double view[3];
                draw.view(view, n);
                std::memcpy(access.rayDir, view, sizeof view);
                // Light directions run toward the surface, as the view does, so they are drawn
                // around the negated normal: for n = (0, 0, 1), a light along the normal has
                // direction (0, 0, -1).
                const double normalIn[3] = {-n[0], -n[1], -n[2]};
                draw.lights(table, lightCount, normalIn, view);
                std::vector<LWItemID> ids;
                // The instance keeps a pointer into this vector, so it must be complete before
                // data() is taken.
                for (int i = 0; i < lightCount; ++i) ids.push_back(reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(i + 1)));

                DiffuseInstance dinst{};
                SpecularInstance sinst{};
                LWInstance instance = nullptr;
                if (m.diffuse) {
                    dinst.flagWord = LayoutFlag | m.flag;
                    // The two bits are drawn independently, so a sample can have neither, one or
                    // both.
                    if (draw.chance(0.2)) dinst.flagWord |= RadiosityActive;
                    if (draw.chance(0.2)) dinst.flagWord |= CausticsActive;
                    for (double &c : dinst.color) c = draw.uniform(0, 1);
                    for (double &c : dinst.ambientColor) c = draw.uniform(0, 0.2);
                    dinst.diffuse = draw.uniform(0.05, 1);
                    // Either exactly zero or a power of two between 1 and 16: a draw of 0.5 gives
                    // 2 to the power 2, which is 4.
                    dinst.sharpExponent = draw.chance(0.5) ? 0.0 : std::pow(2.0, 4.0 * draw.uniform(0, 1));
                    // Zero is chosen on purpose, as a continuous draw would hardly ever hit it.
                    dinst.roughness = draw.chance(0.15) ? 0.0 : draw.uniform(0, 1);
                    dinst.ambientOn = draw.chance(0.5);
                    dinst.incidence = draw.below(2);
                    dinst.linearOn = draw.below(2);
                    draw.input(inputs[0], 3, 0, 1);
                    // The range goes past 0 and 1 on both sides, so the builds must also agree on
                    // values out of the usual range.
                    draw.input(inputs[1], 1, -0.2, 1.2, 0.1);
                    draw.input(inputs[2], 1, -0.1, 1, 0.2);
                    draw.input(inputs[3], 3, -1, 1, 0.2);
                    // The components are drawn one by one, so a connected normal is rarely of unit
                    // length; one in five is set to zero outright.
                    if (inputs[3].connected && draw.chance(0.2)) inputs[3].value[0] = inputs[3].value[1] = inputs[3].value[2] = 0;
                    draw.input(inputs[4], 1, -0.2, 1.3);
                    dinst.colorInput = idOf(inputs[0]);
                    dinst.diffuseInput = idOf(inputs[1]);
                    dinst.sharpnessInput = idOf(inputs[2]);
                    dinst.normalInput = idOf(inputs[3]);
                    dinst.roughnessInput = idOf(inputs[4]);
                    dinst.lightSelection.lights = ids.data();
                    dinst.lightSelection.lightCount = lightCount;
                    instance = &dinst;
                } else {
                    sinst.serverFlags = LayoutFlag | m.flag;
                    for (double &c : sinst.color) c = draw.uniform(0, 1);
                    sinst.specular = draw.uniform(0.05, 1);
                    sinst.highlights = draw.chance(0.5) ? 0.0 : draw.uniform(-0.5, 2);
                    const double g = draw.uniform(0, 1);
                    // The gloss values depend on the model. Here a draw of 0.5 gives 2 to the
                    // power 7, which is 128, and 1.5 beside it.
                    if (m.flag == BlinnLWFlag || m.flag == BlinnLWExFlag) {
                        sinst.glossMap[0] = std::pow(2.0, 10.0 * g + 2.0);
                        sinst.glossMap[1] = 1.0 + g;
                    } else if (m.flag == CookTorranceFlag) {
                        // A draw of 0.25 gives 0.75 and its square 0.5625; one time in ten the
                        // second value is zero instead.
                        sinst.glossMap[0] = 1 - g;
                        sinst.glossMap[1] = draw.chance(0.1) ? 0.0 : (1 - g) * (1 - g);
                        sinst.modelValue[0] = draw.chance(0.5) ? 1.0 : draw.uniform(1, 3);
                    } else {
                        // The remaining models get an exponent from 1 to 1024, without the extra
                        // factor of 4 used for the Blinn models above.
                        sinst.glossMap[0] = std::pow(2.0, 10.0 * g);
                    }
                    if (m.flag == BlinnLWExFlag) {
                        sinst.modelValue[0] = draw.uniform(0, 0.5);
                        // The first switch takes three values, 0 to 2, and the second only two.
                        sinst.modelSwitch[0] = draw.below(3);
                        sinst.modelSwitch[1] = draw.below(2);
                    }
                    if (m.flag == HairHilightFlag) {
                        sinst.modelValue[0] = draw.uniform(-1, 1);
                        sinst.modelValue[1] = draw.uniform(-0.2, 0.3);
                        sinst.modelValue[2] = draw.uniform(-0.5, 0.5);
                        sinst.modelValue[3] = draw.uniform(-0.5, 0.5);
                        for (std::int32_t &sw : sinst.modelSwitch) sw = draw.below(2);
                    }
                    draw.input(inputs[0], 3, 0, 1);
                    draw.input(inputs[1], 1, -0.2, 1.5, 0.1);
                    draw.input(inputs[2], 1, -0.2, 1.2);
                    draw.input(inputs[3], 3, -1, 1, 0.2);
                    if (inputs[3].connected && draw.chance(0.2)) inputs[3].value[0] = inputs[3].value[1] = inputs[3].value[2] = 0;
                    draw.input(inputs[4], 1, -1, 2);
                    // The shaping inputs of Blinn LW Ex, the band inputs of HairHilight.
                    draw.input(inputs[5], 3, -0.3, 0.3, 0.5);
                    draw.input(inputs[6], 1, -3, 3, 0.5);
                    draw.input(inputs[7], 3, -1, 2, 0.5);
                    draw.input(inputs[8], 3, -0.3, 0.3, 0.5);
                    draw.input(inputs[9], 3, -1.2, 1.2, 0.5);
                    draw.input(inputs[10], 3, -1, 1, 0.3);
                    // Must follow the draws above, because input() sets the count. Inputs 5 to 8
                    // become single values for this model, while 9 and 10 keep three components.
                    if (m.flag == HairHilightFlag)
                        for (int i = 5; i < 9; ++i) inputs[i].count = 1;
                    // The order matches inputs 0 to 4 as drawn above. The six model inputs then
                    // take inputs 5 to 10.
                    NodeInputID *common[] = {&sinst.inColor, &sinst.inSpecular, &sinst.inGlossiness, &sinst.inNormal,
                                             &sinst.inHighlights};
                    for (int i = 0; i < 5; ++i) *common[i] = idOf(inputs[i]);
                    for (int i = 0; i < 6; ++i) sinst.modelInput[i] = idOf(inputs[5 + i]);
                    sinst.lightSel.lights = ids.data();
                    sinst.lightSel.lightCount = lightCount;
                    instance = &sinst;
                }

                Current = &table;
                // Want and got start with different values, so a build that writes nothing shows
                // up as a difference instead of two untouched results comparing equal.
                double want[3] = {-1, -1, -1};
                m.builds[0](instance, &access, nullptr, reinterpret_cast<NodeValue>(want));
                for (int b = 1; b < 3; ++b) {
                    if (!buildOffered(b)) continue;
                    double got[3] = {-2, -2, -2};
                    m.builds[b](instance, &access, nullptr, reinterpret_cast<NodeValue>(got));
                    // Compares bytes, not numbers: 0.0 and -0.0 count as different, while two NaNs
                    // with the same bits count as equal.
                    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0)
                        << BuildNames[b] << ": " << got[0] << " " << got[1] << " " << got[2] << " vs plain " << want[0]
                        << " " << want[1] << " " << want[2];
                    ++compared;
                }
            }
        }
    }
    // Skipped only if no comparison was made at all. With SSE4.1 but no AVX2 the test still passes
    // or fails on the SSE4.1 results.
    if (compared == 0) GTEST_SKIP() << "the processor offers only the plain build";
}

// A shading node added to the module's table needs its builds in Models.
TEST(BuildParityModels, CoverEveryShadingNode) {
    std::size_t shading = 0;
    for (const NodeRow &row : NodeRows) {
        if (row.family == NodeFamily::Shadow) continue; // one build only
        ++shading;
        bool listed = false;
        // Name, flag and family must all match in the same row, so a row with the right name but
        // another model's flag does not count.
        for (const Model &m : Models)
            listed |= std::string(m.name) == row.userName && m.flag == row.modelFlag &&
                      m.diffuse == (row.family == NodeFamily::Diffuse);
        EXPECT_TRUE(listed) << row.userName << " has no row in Models";
    }
    // The loop finds nodes that Models lacks; comparing the counts finds the reverse, a row in
    // Models without a node or listed twice.
    EXPECT_EQ(std::size(Models), shading);
}

} // namespace
} // namespace qel
