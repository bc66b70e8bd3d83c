// Evaluation of the diffuse nodes through the frame: the sample gathering,
// the light loop and the three models, against a small hand-made host (fake
// input, output and illumination calls) and an instance record set up
// directly, as newTime and init would leave it. Both builds of every model
// run the same table and must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "diffuse/diffuse.h"
#include "frame/host_binding.h"
#include "support/fake_node_io.h"

namespace qel {
namespace {

constexpr double Pi = std::numbers::pi;
// Stored as the default normal in SetUp. Light and ray directions point toward the sample, so a
// light straight above has direction (0, 0, -1) and a cosine of 1.
constexpr double Up[3] = {0.0, 0.0, 1.0};

// ---- the fake host --------------------------------------------------------

using qeltest::FakeInput;
using qeltest::FakeInputs;
using qeltest::FakeLight;
using qeltest::FakeOutputs;

// What the fake host calls answer from and record into. lights and ids run in parallel and are
// filled together by addLight. With radiosity or caustics false, the matching pseudo-light returns
// 0 and its color here is not used.
struct FakeScene {
    std::vector<FakeLight> lights;
    std::vector<LWItemID> ids; // light i has ID i + 1
    std::set<LWItemID> excluded;
    bool radiosity = false, caustics = false;
    double radiosityColor[3] = {0, 0, 0}, causticsColor[3] = {0, 0, 0};
    std::vector<LWItemID> asked; // every illuminate call, in order
};

// The host calls are plain function pointers with no context argument, so they reach the current
// test's scene through this global. SetUp points it at the fixture's scene and TearDown clears it.
FakeScene *Scene = nullptr;

// Pseudo-lights are recognised by their reserved IDs before the ID is used as an index. They fill
// in color only and leave direction as the caller passed it. On a return of 0 neither output is
// written.
std::int32_t fakeIlluminate(LWItemID light, const double[3], double direction[3], double color[3]) {
    // Recorded before the answer is chosen, so calls that return 0 are listed too.
    Scene->asked.push_back(light);
    const auto id = reinterpret_cast<std::uintptr_t>(light);
    const double *answer = nullptr;
    if (id == RadiositySource) {
        if (!Scene->radiosity) return 0;
        answer = Scene->radiosityColor;
    } else if (id == CausticsSource) {
        if (!Scene->caustics) return 0;
        answer = Scene->causticsColor;
    } else {
        // Undoes the ID numbering: ID 1 is lights[0]. An ID without a light makes at() throw
        // instead of reading past the end.
        const FakeLight &l = Scene->lights.at(id - 1);
        if (!l.reaches) return 0;
        std::memcpy(direction, l.dir, sizeof l.dir);
        answer = l.color;
    }
    std::memcpy(color, answer, 3 * sizeof(double));
    return 1;
}

// The item argument is ignored: an excluded light is excluded for every item.
std::int32_t fakeExcluded(LWItemID, LWItemID light) { return Scene->excluded.count(light) ? 1 : 0; }

// Light direction (toward the sample) for a light at `theta` degrees from
// the normal (0, 0, 1), at azimuth `phi` degrees.
FakeLight lightAt(double theta, double phi = 0.0, double r = 1, double g = 1, double b = 1) {
    // At theta 60 and phi 0 the direction comes to about (-0.866, 0, -0.5). Past 90 degrees z
    // turns positive, which puts the light below the horizon.
    const double t = theta * Pi / 180, p = phi * Pi / 180;
    FakeLight l{{-std::sin(t) * std::cos(p), -std::sin(t) * std::sin(p), -std::cos(t)}, {r, g, b}};
    return l;
}

// An exact direction, for cases that need cosines of exactly 0 or 1.
FakeLight lightFrom(double x, double y, double z) { return FakeLight{{x, y, z}, {1, 1, 1}}; }

using Evaluate = void (*)(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue);

// One model's evaluate function in its three builds. runBoth takes the plain one as the reference
// and holds the others to it.
struct Builds {
    Evaluate plainBuild, sse41Build, avx2Build;
};
const Builds LambertBuilds{plain::evaluateLambert, sse41::evaluateLambert, avx2::evaluateLambert};
const Builds OrenNayarBuilds{plain::evaluateOrenNayar, sse41::evaluateOrenNayar, avx2::evaluateOrenNayar};
const Builds BlinnDBuilds{plain::evaluateBlinnD, sse41::evaluateBlinnD, avx2::evaluateBlinnD};

// A build may run only if the processor reports its instruction set; otherwise it could stop the
// test program with an illegal instruction.
bool haveSse41() { return (readCpuCaps() & CpuSse41) != 0; }
bool haveAvx2() { return (readCpuCaps() & CpuAvx2) != 0; }

// One node with its inputs, lights and sample, ready to evaluate.
class DiffuseEval : public testing::Test {
protected:
    void SetUp() override {
        // The scene and the host pointers below must be in place before a node is evaluated. They
        // are globals, so they are set again for every test.
        Scene = &scene;
        Host.input = &FakeInputs;
        Host.output = &FakeOutputs;
        RayDirection = rayDirectionCopied;
        LightExcluded = fakeExcluded;
        // Zero leaves whatever a test does not set switched off: incidence, linearOn, ambientOn,
        // sharpening, roughness and the light list. The lines below then give a white node with
        // full diffuse, so a single white light's output is the model's weight itself.
        std::memset(static_cast<void *>(&inst), 0, sizeof inst);
        inst.flagWord = LayoutFlag | LambertModel;
        inst.color[0] = inst.color[1] = inst.color[2] = 1.0;
        inst.diffuse = 1.0;
        // An input ID is the address of the fixture's own FakeInput, so a test changes an input by
        // writing to the member. While an input is not connected, the cached value in inst is
        // used.
        inst.colorInput = input(color);
        inst.diffuseInput = input(diffuse);
        inst.sharpnessInput = input(sharpness);
        inst.normalInput = input(normal);
        inst.roughnessInput = input(roughness);
        access = LWNodalAccess{};
        std::memcpy(access.wNorm, Up, sizeof Up);
        view(0.0);
        access.illuminate = fakeIlluminate;
    }
    void TearDown() override { Scene = nullptr; }

    static NodeInputID input(FakeInput &in) { return reinterpret_cast<NodeInputID>(&in); }

    // The eye at `theta` degrees from the normal, azimuth 0.
    void view(double theta) {
        // The ray runs from the eye to the sample, hence the minus signs: at 0 degrees it is (0,
        // 0, -1), straight down the normal.
        const double t = theta * Pi / 180;
        access.rayDir[0] = -std::sin(t);
        access.rayDir[1] = 0.0;
        access.rayDir[2] = -std::cos(t);
    }

    void addLight(const FakeLight &l) {
        scene.lights.push_back(l);
        // Taken after the push, so the size is the new light's index plus one and IDs start at 1.
        scene.ids.push_back(reinterpret_cast<LWItemID>(scene.lights.size()));
        // push_back may move the array, so the pointer and the count are written again after every
        // addition.
        inst.lightSelection.lights = scene.ids.data();
        inst.lightSelection.lightCount = static_cast<std::int32_t>(scene.ids.size());
    }

    std::vector<double> run(Evaluate evaluate) {
        // Starts at -1 so that an evaluation which writes nothing fails the tests that expect
        // black.
        double out[3] = {-1, -1, -1};
        evaluate(&inst, &access, nullptr, reinterpret_cast<NodeValue>(out));
        return {out[0], out[1], out[2]};
    }

    // Runs every build the processor offers, checks that they agree bit for
    // bit, answers the plain one.
    std::vector<double> runBoth(const Builds &builds) {
        // One call evaluates the node up to three times. The evaluation counters and scene.asked
        // add up over all of those runs, which matters to tests that compare them with an exact
        // list.
        const std::vector<double> a = run(builds.plainBuild);
        const struct {
            bool offered;
            Evaluate build;
        } wider[] = {{haveSse41(), builds.sse41Build}, {haveAvx2(), builds.avx2Build}};
        for (const auto &w : wider) {
            if (!w.offered) continue;
            const std::vector<double> b = run(w.build);
            // Compares the bytes, which is stricter than ==: 0.0 and -0.0 count as different.
            // Equal NaN patterns would pass, so finiteness needs a check of its own.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), 3 * sizeof(double)), 0)
                << a[0] << " " << a[1] << " " << a[2] << " vs " << b[0] << " " << b[1] << " "
                << b[2];
        }
        return a;
    }

    FakeScene scene;
    FakeInput color, diffuse{.count = 1}, sharpness{.count = 1}, normal, roughness{.count = 1};
    DiffuseInstance inst;
    LWNodalAccess access;
};

void expectGray(const std::vector<double> &got, double want, const std::string &what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want, 1e-12) << what << " channel " << i;
}

// ---- one light, white everything: the weight each model gives it ---------

struct LightCase {
    const char *name;
    const Builds *model;
    FakeLight light;
    double eyeTheta;
    int incidence, linear;
    double sharpExponent, roughness;
    double expected;
};

class OneLight : public DiffuseEval, public testing::WithParamInterface<LightCase> {};

TEST_P(OneLight, AddsItsWeight) {
    const LightCase &t = GetParam();
    // The light is white, as are the node's color and diffuse from SetUp, so the output is the
    // bare weight in all three channels.
    addLight(t.light);
    view(t.eyeTheta);
    inst.incidence = t.incidence;
    inst.linearOn = t.linear;
    inst.sharpExponent = t.sharpExponent;
    inst.roughness = t.roughness;
    expectGray(runBoth(*t.model), t.expected, t.name);
}

// Roughness 1 with light and eye both on the normal. The azimuth term drops out there, leaving 1 -
// 0.5 / 1.33 = 0.624 for the direct part and 0.17 / 1.13 = 0.150 for inter-reflection, which a
// white color leaves unscaled.
const double OrenHeadOn = (1.0 - 0.5 / 1.33) + 0.17 / 1.13; // about 0.774
// With z = -0.5 this makes a unit vector (0.75 + 0.25 = 1) whose cosine is exactly 0.5, which
// lightAt(60) would only approximate.
const double Sin60 = std::sqrt(3.0) / 2.0;

// The expected weights can be worked by hand from the cosine c. Incidence 180 uses (c + 1) / 2, so
// a light at 90 degrees gives 0.5. Linear falls off with the angle: 1 - 60/90 = 1/3. Sharpening
// gives 1 - (1 - c)^k. For Blinn D, a light at 90 degrees and an eye on the normal put the half
// vector at 45 degrees, hence sqrt(0.5); when light and eye are opposite the half vector is zero
// and so is its cosine. The case names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Diffuse, OneLight,
    testing::Values(
        // Lambert
        LightCase{"LambertAlongNormal", &LambertBuilds, lightFrom(0, 0, -1), 0, 0, 0, 0, 0, 1.0},
        LightCase{"LambertAt60", &LambertBuilds, lightFrom(-Sin60, 0, -0.5), 0, 0, 0, 0, 0, 0.5},
        LightCase{"LambertAt90Adds0", &LambertBuilds, lightFrom(-1, 0, 0), 0, 0, 0, 0, 0, 0.0},
        LightCase{"LambertBehind", &LambertBuilds, lightFrom(0, 0, 1), 0, 0, 0, 0, 0, 0.0},
        LightCase{"Lambert180At90", &LambertBuilds, lightFrom(-1, 0, 0), 0, 1, 0, 0, 0, 0.5},
        LightCase{"Lambert180Behind", &LambertBuilds, lightFrom(0, 0, 1), 0, 1, 0, 0, 0, 0.0},
        LightCase{"LambertLinearAt60", &LambertBuilds, lightFrom(-Sin60, 0, -0.5), 0, 0, 1, 0, 0,
                  1.0 / 3.0},
        LightCase{"LambertLinear180At90", &LambertBuilds, lightFrom(-1, 0, 0), 0, 1, 1, 0, 0, 0.5},
        LightCase{"LambertLinear180Behind", &LambertBuilds, lightFrom(0, 0, 1), 0, 1, 1, 0, 0, 0},
        LightCase{"LambertSharpAt60", &LambertBuilds, lightFrom(-Sin60, 0, -0.5), 0, 0, 0, 16, 0,
                  1.0 - std::pow(0.5, 16)},
        // Blinn D: N.H instead of N.L
        LightCase{"BlinnDAligned", &BlinnDBuilds, lightFrom(0, 0, -1), 0, 0, 0, 0, 0, 1.0},
        LightCase{"BlinnDLightAt90", &BlinnDBuilds, lightFrom(-1, 0, 0), 0, 0, 0, 0, 0,
                  std::sqrt(0.5)},
        LightCase{"BlinnDOppositeViewer", &BlinnDBuilds, lightFrom(0, 0, 1), 0, 0, 0, 0, 0, 0.0},
        LightCase{"BlinnDOppositeViewer180", &BlinnDBuilds, lightFrom(0, 0, 1), 0, 1, 0, 0, 0,
                  0.5},
        // Light 11 degrees below the horizon, eye 45 degrees above it on the
        // same side: the half vector is 73 degrees from the normal.
        LightCase{"BlinnDBelowHorizon", &BlinnDBuilds, lightAt(101, 0), 45, 0, 0, 0, 0,
                  std::cos(73.0 * Pi / 180)},
        LightCase{"LambertBelowHorizon", &LambertBuilds, lightAt(101, 0), 45, 0, 0, 0, 0, 0.0},
        // OrenNayar
        LightCase{"OrenHeadOnFullRoughness", &OrenNayarBuilds, lightFrom(0, 0, -1), 0, 0, 0, 0, 1.0,
                  OrenHeadOn},
        LightCase{"OrenBehind180", &OrenNayarBuilds, lightFrom(0, 0, 1), 0, 1, 0, 0, 1.0, 0.0},
        LightCase{"OrenAt90Ninety", &OrenNayarBuilds, lightFrom(-1, 0, 0), 0, 0, 0, 0, 1.0, 0.0},
        LightCase{"OrenSmoothIsLambertWithLinear", &OrenNayarBuilds, lightFrom(-Sin60, 0, -0.5), 30,
                  0, 1, 0, 0.0, 1.0 / 3.0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the sample frame ---------------------------------------------------

TEST_F(DiffuseEval, ShadowRaySampleAndMissingIlluminateAnswerBlack) {
    addLight(lightFrom(0, 0, -1));
    // Ambient needs no light and would add 1 to every channel, so black shows that the whole
    // evaluation is left out and not just the light loop.
    inst.ambientOn = 1;
    inst.ambientColor[0] = inst.ambientColor[1] = inst.ambientColor[2] = 1.0;
    for (const Builds *model : {&LambertBuilds, &OrenNayarBuilds, &BlinnDBuilds}) {
        access.flags = LWRT_SHADOW;
        expectGray(runBoth(*model), 0.0, "shadow ray");
        // Cleared so that the missing illuminate call is the only cause left for the black result;
        // the call is put back afterwards for the next model.
        access.flags = 0;
        access.illuminate = nullptr;
        expectGray(runBoth(*model), 0.0, "no illuminate");
        access.illuminate = fakeIlluminate;
    }
}

TEST_F(DiffuseEval, ZeroDiffuseEvaluatesNothingElse) {
    addLight(lightFrom(0, 0, -1));
    // Every input is connected, so evaluating one of them would show in its counter.
    diffuse.connected = sharpness.connected = normal.connected = color.connected = true;
    roughness.connected = true;
    diffuse.value[0] = 0.0;
    for (const Builds *model : {&LambertBuilds, &OrenNayarBuilds, &BlinnDBuilds})
        expectGray(runBoth(*model), 0.0, "diffuse 0");
    diffuse.value[0] = -0.5;
    expectGray(runBoth(LambertBuilds), 0.0, "diffuse below 0");
    // The counters cover all the runs above: three models at 0 and Lambert at -0.5. Diffuse
    // therefore has to be read first, and the node left before the other inputs and the lights.
    EXPECT_EQ(sharpness.evaluations + normal.evaluations + color.evaluations +
                  roughness.evaluations,
              0);
    EXPECT_TRUE(scene.asked.empty());
    // The panel's cached Diffuse of 0 does the same.
    diffuse.connected = false;
    // The other inputs stay connected; only the source of the zero changes, from the input to the
    // cached value.
    inst.diffuse = 0.0;
    expectGray(runBoth(LambertBuilds), 0.0, "cached diffuse 0");
    EXPECT_TRUE(scene.asked.empty());
}

TEST_F(DiffuseEval, ConnectedInputsOverrideTheCachedValues) {
    addLight(lightFrom(-Sin60, 0, -0.5)); // c = 0.5
    inst.sharpExponent = 16.0;
    // The cached 0.25 differs from every connected channel, so a result made from it would not
    // match.
    inst.color[0] = inst.color[1] = inst.color[2] = 0.25;

    color.connected = true;
    color.value[0] = 1.0, color.value[1] = 0.5, color.value[2] = 0.0;
    diffuse.connected = true;
    diffuse.value[0] = 1.5; // used as 1
    sharpness.connected = true;
    sharpness.value[0] = 0.0; // switches sharpening off whatever the panel says
    // With sharpening off the weight is the cosine 0.5, giving 0.5, 0.25 and 0 for the three color
    // channels. A diffuse of 1.5 used unclamped would give 0.75 in the first.
    std::vector<double> got = runBoth(LambertBuilds);
    EXPECT_NEAR(got[0], 0.5, 1e-12);
    EXPECT_NEAR(got[1], 0.25, 1e-12);
    EXPECT_EQ(got[2], 0.0);

    sharpness.value[0] = 0.25; // exponent 2: 1 - 0.5^2
    // Both inputs act together: diffuse 0.5 times the sharpened weight 0.75 gives 0.375 in the
    // first channel, whose color is 1.
    diffuse.value[0] = 0.5;
    got = runBoth(LambertBuilds);
    EXPECT_NEAR(got[0], 0.5 * 0.75, 1e-12);
}

TEST_F(DiffuseEval, ConnectedNormalIsNegatedAndNormalised) {
    // Seen from the default normal this light lies at 90 degrees and adds nothing, so the 1.0
    // below can only come from the connected normal, scaled from length 3 to 1.
    addLight(lightFrom(-1, 0, 0)); // a light on the +x side
    normal.connected = true;
    normal.value[0] = 3.0; // (3, 0, 0): facing the light
    expectGray(runBoth(LambertBuilds), 1.0, "normal toward the light");

    // A zero normal stays zero: every cosine 0.
    normal.value[0] = 0.0;
    // Dividing by the zero length would give NaN. With the vector left at zero the cosine is 0,
    // which incidence 180 then maps to (0 + 1) / 2 = 0.5.
    expectGray(runBoth(LambertBuilds), 0.0, "zero normal, 90");
    inst.incidence = 1;
    expectGray(runBoth(LambertBuilds), 0.5, "zero normal, 180");
}

TEST_F(DiffuseEval, AmbientAndIndirectTermsAreScaledByDiffuse) {
    // No light is added, so the output consists of the ambient and indirect terms alone. The three
    // different color channels show that the color scales them as well.
    inst.color[0] = 0.5, inst.color[1] = 1.0, inst.color[2] = 0.0;
    inst.diffuse = 0.5;
    inst.ambientOn = 1;
    inst.ambientColor[0] = inst.ambientColor[1] = inst.ambientColor[2] = 0.2;
    // The host is ready to answer both pseudo-lights from the start; only the flags in
    // inst.flagWord decide whether it is asked.
    scene.radiosity = scene.caustics = true;
    scene.radiosityColor[0] = scene.radiosityColor[1] = scene.radiosityColor[2] = 0.4;
    scene.causticsColor[0] = scene.causticsColor[1] = scene.causticsColor[2] = 0.8;

    // Switched on in the panel but not active in the render: ambient only.
    std::vector<double> got = runBoth(LambertBuilds);
    EXPECT_NEAR(got[0], 0.5 * 0.5 * 0.2, 1e-15);
    EXPECT_NEAR(got[1], 0.5 * 1.0 * 0.2, 1e-15);
    EXPECT_EQ(got[2], 0.0);
    EXPECT_TRUE(scene.asked.empty());

    // The second channel rises from 0.5 * 0.2 = 0.1 to 0.5 * 0.6 = 0.3, and with caustics as well
    // to 0.5 * 1.4 = 0.7.
    inst.flagWord |= RadiosityActive;
    got = runBoth(LambertBuilds);
    EXPECT_NEAR(got[1], 0.5 * (0.2 + 0.4), 1e-15);
    inst.flagWord |= CausticsActive;
    // The sum is the same for every model, since these terms do not depend on a light's angle.
    for (const Builds *model : {&LambertBuilds, &OrenNayarBuilds, &BlinnDBuilds}) {
        got = runBoth(*model);
        EXPECT_NEAR(got[1], 0.5 * (0.2 + 0.4 + 0.8), 1e-15);
    }
}

// A host whose pseudo-lights write their own direction into the argument.
std::int32_t scribblingIlluminate(LWItemID light, const double p[3], double direction[3],
                                  double color[3]) {
    const std::int32_t lit = fakeIlluminate(light, p, direction, color);
    const auto id = reinterpret_cast<std::uintptr_t>(light);
    // Written whether or not the pseudo-light answered, and after the normal fake has run. An
    // evaluation that passed its own normal as this argument would go on with (9, 9, 9).
    if (id == RadiositySource || id == CausticsSource) direction[0] = direction[1] = direction[2] = 9;
    return lit;
}

TEST_F(DiffuseEval, IndirectCallsCannotBendTheNormal) {
    addLight(lightFrom(0, 0, -1));
    inst.flagWord |= RadiosityActive;
    // radiosityColor stays black, so the call takes place but adds no light, and the 1.0 comes
    // from the real light alone.
    scene.radiosity = true;
    access.illuminate = scribblingIlluminate;
    expectGray(runBoth(LambertBuilds), 1.0, "light along the normal");
}

TEST_F(DiffuseEval, ExcludedAndUnreachedLightsAreSkipped) {
    // One light each in red, green and blue, all along the normal, so a channel tells which light
    // got through. Only the green one is left to count.
    addLight(lightAt(0, 0, 1, 0, 0));
    addLight(lightAt(0, 0, 0, 1, 0));
    addLight(lightAt(0, 0, 0, 0, 1));
    scene.excluded.insert(scene.ids[0]);
    scene.lights[2].reaches = false;
    for (const Builds *model : {&LambertBuilds, &OrenNayarBuilds, &BlinnDBuilds}) {
        // Only OrenNayar uses this. The weights differ between the models, which is why the green
        // channel is only required to be above 0.
        inst.roughness = 0.5;
        scene.asked.clear();
        const std::vector<double> got = runBoth(*model);
        EXPECT_EQ(got[0], 0.0);
        EXPECT_GT(got[1], 0.0);
        EXPECT_EQ(got[2], 0.0);
    }
    // The excluded light is never asked for its light.
    for (LWItemID asked : scene.asked) EXPECT_NE(asked, scene.ids[0]);
}

TEST_F(DiffuseEval, LightsSumInListOrder) {
    addLight(lightFrom(0, 0, -1));
    addLight(lightFrom(-Sin60, 0, -0.5));
    // Only the plain build runs, because runBoth would list the lights once per build and asked
    // would no longer equal ids. The sum 1 + 0.5 also shows that the total is not limited to 1.
    expectGray(run(plain::evaluateLambert), 1.5, "two lights");
    EXPECT_EQ(scene.asked, scene.ids);
}

// ---- OrenNayar specifics --------------------------------------------------

TEST_F(DiffuseEval, OrenNayarRoughnessInputIsClamped) {
    addLight(lightFrom(0, 0, -1));
    // The record names the model here too, although the evaluate function passed to runBoth is
    // what selects the code that runs.
    inst.flagWord = LayoutFlag | OrenNayarModel;
    roughness.connected = true;
    roughness.value[0] = 1.5;
    expectGray(runBoth(OrenNayarBuilds), OrenHeadOn, "roughness 1.5 used as 1");
    // Clamped to 0, where OrenNayar gives the plain cosine, here 1.
    roughness.value[0] = -0.2; // Lambert
    expectGray(runBoth(OrenNayarBuilds), 1.0, "roughness below 0");
}

TEST_F(DiffuseEval, OrenNayarSmoothEqualsLambertInEverySetting) {
    addLight(lightAt(35, 20));
    addLight(lightAt(80, 140, 0.5, 0.2, 1.0));
    addLight(lightAt(120, 0)); // behind
    view(40);
    inst.color[0] = 0.3, inst.color[1] = 0.6, inst.color[2] = 0.9;
    // Eight settings in all. The results must match in every bit, so a change to Lambert's
    // arithmetic has to be matched by OrenNayar at roughness 0.
    for (int incidence : {0, 1})
        for (int linear : {0, 1})
            for (double k : {0.0, 4.0}) {
                inst.incidence = incidence;
                inst.linearOn = linear;
                inst.sharpExponent = k;
                inst.roughness = 0.0;
                const std::vector<double> lambert = runBoth(LambertBuilds);
                const std::vector<double> oren = runBoth(OrenNayarBuilds);
                EXPECT_EQ(std::memcmp(lambert.data(), oren.data(), 3 * sizeof(double)), 0)
                    << incidence << linear << k;
            }
}

TEST_F(DiffuseEval, OrenNayarIgnoresLinear) {
    addLight(lightAt(50, 30));
    view(20);
    // Any roughness above 0 will do. At exactly 0 the model follows Lambert, linear setting
    // included, and the two results would differ.
    inst.roughness = 0.6;
    const std::vector<double> off = runBoth(OrenNayarBuilds);
    inst.linearOn = 1;
    const std::vector<double> on = runBoth(OrenNayarBuilds);
    EXPECT_EQ(off, on);
}

TEST_F(DiffuseEval, OrenNayarViewAlongNormalIgnoresAzimuth) {
    inst.roughness = 0.8;
    // The view stays at SetUp's 0 degrees, where the eye has no azimuth of its own for the light's
    // to be compared with.
    addLight(lightAt(30, 0));
    const std::vector<double> first = runBoth(OrenNayarBuilds);
    // Replaced in place, so the light keeps its ID and the list in inst stays valid. The turned
    // direction rounds differently, hence a tolerance instead of equality.
    scene.lights[0] = lightAt(30, 120);
    const std::vector<double> turned = runBoth(OrenNayarBuilds);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(first[i], turned[i], 1e-14);
}

TEST_F(DiffuseEval, OrenNayarInterReflectionGoesWithTheSquaredColor) {
    inst.roughness = 1.0;
    inst.color[0] = 0.5, inst.color[1] = 0.0, inst.color[2] = 1.0;
    addLight(lightFrom(0, 0, -1));
    // The two parts of OrenHeadOn, kept apart because they scale differently: color 0.5 gives 0.5
    // * 0.624 + 0.25 * 0.150, about 0.350, while color 1 gives their plain sum.
    const double l1 = 1.0 - 0.5 / 1.33, l2 = 0.17 / 1.13;
    const std::vector<double> got = runBoth(OrenNayarBuilds);
    EXPECT_NEAR(got[0], 0.5 * l1 + 0.25 * l2, 1e-12);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_NEAR(got[2], l1 + l2, 1e-12);
}

// ---- every output finite, and both builds equal, over a sweep ------------

TEST_F(DiffuseEval, EveryOutputFiniteAndBothBuildsEqual) {
    // A unit vector whose self dot product rounds to 1.0000000000000004 is
    // used as normal, view and light at once, next to ordinary directions.
    const double rounded[3] = {0.09065491606660839, 0.9613294692863439, -0.26005256713709435};
    std::vector<FakeLight> lights = {FakeLight{{-rounded[0], -rounded[1], -rounded[2]}, {1, 1, 1}},
                                     FakeLight{{rounded[0], rounded[1], rounded[2]}, {1, 1, 1}}};
    // Nine angles by four azimuths make 36 lights, 38 with the two above. They include directions
    // exactly on the normal's axis and on both sides of the horizon.
    for (double theta = 0; theta <= 180; theta += 22.5)
        for (double phi = 0; phi < 360; phi += 90) lights.push_back(lightAt(theta, phi));
    // The eye sits on the normal, and the first two lights lie on the same axis, one on either
    // side. Their cosines come out just beyond -1 and 1, where an unclamped acos, a square root of
    // 1 - c * c or a fractional power of 1 - c would give NaN.
    access.wNorm[0] = -rounded[0], access.wNorm[1] = -rounded[1], access.wNorm[2] = -rounded[2];
    std::memcpy(access.rayDir, rounded, sizeof rounded);
    // All lights go into one sum, so a single NaN or infinity among them reaches the output.
    for (const FakeLight &l : lights) addLight(l);

    // 144 settings. The exponent 0.37 is there as a fractional power, and the roughness of 0 takes
    // OrenNayar through its Lambert case.
    for (const Builds *model : {&LambertBuilds, &OrenNayarBuilds, &BlinnDBuilds})
        for (int incidence : {0, 1})
            for (int linear : {0, 1})
                for (double k : {0.0, 0.37, 2.0, 16.0})
                    for (double sigma : {0.0, 0.35, 1.0}) {
                        inst.incidence = incidence;
                        inst.linearOn = linear;
                        inst.sharpExponent = k;
                        inst.roughness = sigma;
                        const std::vector<double> got = runBoth(*model);
                        for (double v : got)
                            EXPECT_TRUE(std::isfinite(v))
                                << incidence << linear << " k " << k << " sigma " << sigma;
                    }
}

} // namespace
} // namespace qel
