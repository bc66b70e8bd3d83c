// The specular evaluation routines through the frame: sample gathering, the
// light loop, each model's per-sample preparation and the finishing step,
// against a hand-made host (inputs, output and illumination calls) and an
// instance record set up as newTime and init leave it. One table of cases
// runs through both builds, which must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"
#include "specular/specular_math.h"
#include "support/fake_node_io.h"

namespace qel {
namespace {

// ---- the fake host ----------------------------------------------------------

// Every input's count of doubles is set by the fixture below.
using qeltest::FakeInput;
using qeltest::FakeInputs;
using qeltest::FakeLight;
using qeltest::FakeOutputs;
using qeltest::inputOf;

// The state behind the host callbacks. A light's position in lights is what lightId encodes, and
// excluded holds ids made the same way.
struct FakeScene {
    std::vector<FakeLight> lights;
    std::set<LWItemID> excluded;
};

// The illumination and exclusion callbacks have no argument for test data, so they reach the scene
// through this pointer. It is set by SetUp and null after TearDown, so both callbacks must run
// between the two.
FakeScene *Scene = nullptr;

// The id is the index plus one, which keeps the first light from looking like a null pointer:
// index 0 becomes id 1, and fakeIlluminate subtracts the one again.
LWItemID lightId(std::size_t i) {
    return reinterpret_cast<LWItemID>(i + 1);
}

// For a light that does not reach, the result is 0 and direction and color keep what the caller
// had in them. A null id wraps round to a huge index, so at() throws for it as it does for an id
// past the end.
std::int32_t fakeIlluminate(LWItemID light, const double[3], double direction[3], double color[3]) {
    const FakeLight &l = Scene->lights.at(reinterpret_cast<std::uintptr_t>(light) - 1);
    if (!l.reaches) return 0;
    std::memcpy(direction, l.dir, sizeof l.dir);
    std::memcpy(color, l.color, sizeof l.color);
    return 1;
}

// The first id is ignored, so a light in the set is excluded for whatever item asks.
std::int32_t fakeExcluded(LWItemID, LWItemID light) {
    return Scene->excluded.count(light) ? 1 : 0;
}

using Eval = void (*)(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue);

// Ties a flag to the routines that go with it. They must match, because setGlossiness fills
// glossMap in a layout chosen by the flag.
struct Model {
    const char *name;
    std::uint32_t flag;
    Eval plainBuild, sse41Build, avx2Build;
};
const Model Models[] = {
    {"Blinn LW", BlinnLWFlag, plain::evaluateBlinnLW, sse41::evaluateBlinnLW, avx2::evaluateBlinnLW},
    {"Phong STD", PhongStdFlag, plain::evaluatePhongStd, sse41::evaluatePhongStd, avx2::evaluatePhongStd},
    {"CookTorrance", CookTorranceFlag, plain::evaluateCookTorrance, sse41::evaluateCookTorrance,
     avx2::evaluateCookTorrance},
    {"Blinn LW Ex", BlinnLWExFlag, plain::evaluateBlinnLWEx, sse41::evaluateBlinnLWEx, avx2::evaluateBlinnLWEx},
    {"HairHilight", HairHilightFlag, plain::evaluateHairHilight, sse41::evaluateHairHilight,
     avx2::evaluateHairHilight},
};

bool haveSse41() {
    return (readCpuCaps() & CpuSse41) != 0;
}
bool haveAvx2() {
    return (readCpuCaps() & CpuAvx2) != 0;
}

// A zero vector would divide by zero and give NaN, so callers pass a direction that has length.
std::vector<double> unit(double x, double y, double z) {
    const double l = std::sqrt(x * x + y * y + z * z);
    return {x / l, y / l, z / l};
}

// An instance as create, newTime and init leave it (Glossiness 0.2, Specular
// 100 %, white, Highlights 0), with fake inputs in every place, lights from
// the scene, a sample on the plane z = 0 facing +z seen from above.
class SpecularEval : public testing::Test {
  public:
    void SetUp() override {
        // The originals are saved before the fakes go in. A second SetUp without a TearDown
        // between them would save the fakes as the originals.
        saved_ = Host;
        savedRay_ = RayDirection;
        savedExcluded_ = LightExcluded;
        Host.input = &FakeInputs;
        Host.output = &FakeOutputs;
        RayDirection = rayDirectionCopied;
        LightExcluded = fakeExcluded;
        Scene = &scene_;

        // Zero bytes put the fields not set below into a known state: highlights is 0 and lightSel
        // has no lights until addLight runs.
        std::memset(&inst_, 0, sizeof inst_);
        // This order fixes the slots in inputs_: 0 Color, 1 Specular, 2 Glossiness, 3 Normal, 4
        // Highlights. The counts below follow it, and the test that looks at evaluations picks
        // slots 0 and 4 by number.
        NodeInputID *common[] = {&inst_.inColor, &inst_.inSpecular, &inst_.inGlossiness, &inst_.inNormal,
                                 &inst_.inHighlights};
        const int counts[] = {3, 1, 1, 3, 1};
        for (int i = 0; i < 5; ++i) {
            inputs_[i].count = counts[i];
            *common[i] = reinterpret_cast<NodeInputID>(&inputs_[i]);
        }
        // Slots 5 to 10 are shared by the models. How many doubles they carry depends on the
        // model, so setModel sets their counts.
        for (int i = 0; i < 6; ++i)
            inst_.modelInput[i] = reinterpret_cast<NodeInputID>(&inputs_[5 + i]);
        setModel(BlinnLWFlag);
        inst_.color[0] = inst_.color[1] = inst_.color[2] = 1.0;
        inst_.specular = 1.0;

        access_ = LWNodalAccess{};
        access_.wNorm[2] = 1.0;
        // rayDir runs from the eye to the sample, so an eye above the plane gives -z.
        access_.rayDir[2] = -1.0;
        access_.illuminate = fakeIlluminate;
    }
    void TearDown() override {
        Host = saved_;
        RayDirection = savedRay_;
        LightExcluded = savedExcluded_;
        Scene = nullptr;
    }

    // The model's defaults and its inputs' kinds, Glossiness 0.2 cached.
    void setModel(std::uint32_t flag) {
        // The whole word is replaced, so no flag of an earlier model stays set. It has to happen
        // before setGlossiness, which chooses its mapping by this flag.
        inst_.serverFlags = LayoutFlag | flag;
        for (int i = 0; i < 4; ++i)
            inst_.modelValue[i] = 0.0;
        for (int i = 0; i < 3; ++i)
            inst_.modelSwitch[i] = 0;
        // Only "Blinn LW Ex" has inputs with three components, and its second one is a scalar. The
        // other models use scalars throughout.
        const int blinnExCounts[] = {3, 1, 3, 3, 3, 3};
        for (int i = 0; i < 6; ++i)
            inputs_[5 + i].count = flag == BlinnLWExFlag ? blinnExCounts[i] : 1;
        setGlossiness(0.2);
        if (flag == BlinnLWExFlag) {
            // UpAxis "Y" and a square core reaching 0.25 from the centre.
            inst_.modelSwitch[0] = 1;
            inst_.modelValue[0] = 0.25;
        } else if (flag == CookTorranceFlag) {
            // A refraction index of 1 leaves the Fresnel factor out.
            inst_.modelValue[0] = 1.0;
        } else if (flag == HairHilightFlag) {
            // Use NV on, and a band centred at N·L = 0.25.
            inst_.modelSwitch[0] = 1;
            inst_.modelValue[0] = 0.25;
        }
    }

    // Fills glossMap with the values cached for an unconnected Glossiness, so the meaning of its
    // two places depends on the model. For g = 0.2 the Blinn models get exponent 16 and factor 1.
    void setGlossiness(double g) {
        const std::uint32_t flag = inst_.serverFlags;
        if (flag & (BlinnLWFlag | BlinnLWExFlag)) {
            const BlinnGloss m = plain::mapBlinnGloss(g);
            inst_.glossMap[0] = m.exponent;
            inst_.glossMap[1] = m.factor;
        } else if (flag & (PhongStdFlag | HairHilightFlag)) {
            // These two need the exponent alone: 0.2 gives 4.
            inst_.glossMap[0] = plain::phongExponent(g);
        } else {
            // CookTorrance keeps the roughness and its square: 0.2 gives 0.8 and 0.64.
            inst_.glossMap[0] = 1.0 - g;
            inst_.glossMap[1] = plain::squaredRoughness(g);
        }
    }

    // A light shining from direction `toLight` (outward) with a colour.
    void addLight(const std::vector<double> &toLight, double r = 1.0, double g = 1.0, double b = 1.0) {
        // Lights are stored by the direction they travel in, the opposite of toLight: a light
        // overhead, (0, 0, 1), is stored as (0, 0, -1).
        FakeLight l{{-toLight[0], -toLight[1], -toLight[2]}, {r, g, b}, true};
        scene_.lights.push_back(l);
        ids_.clear();
        for (std::size_t i = 0; i < scene_.lights.size(); ++i)
            ids_.push_back(lightId(i));
        // ids_ may have moved its storage while growing, so the pointer held by the instance is
        // taken again after the last push_back.
        inst_.lightSel.lights = ids_.data();
        inst_.lightSel.lightCount = static_cast<std::int32_t>(ids_.size());
    }

    // The eye in direction `toEye` from the sample.
    void viewFrom(const std::vector<double> &toEye) {
        for (int i = 0; i < 3; ++i)
            access_.rayDir[i] = -toEye[i];
    }

    // Replaces all three components, so values left out become 0. The input stays connected until
    // a test clears the flag.
    void connect(NodeInputID input, double x, double y = 0.0, double z = 0.0) {
        FakeInput *in = inputOf(input);
        in->connected = true;
        in->value[0] = x;
        in->value[1] = y;
        in->value[2] = z;
    }

    std::vector<double> run(Eval eval) {
        // The -7 marks an output that was not written: a routine that returns early without
        // storing black would fail a comparison with 0.
        double out[3] = {-7.0, -7.0, -7.0};
        eval(&inst_, &access_, nullptr, reinterpret_cast<NodeValue>(out));
        return {out[0], out[1], out[2]};
    }

    HostServices saved_;
    RayDirectionFunc savedRay_ = nullptr;
    LightExcludedFunc savedExcluded_ = nullptr;
    FakeScene scene_;
    // Owns the array that inst_.lightSel.lights points into.
    std::vector<LWItemID> ids_;
    // Five common inputs followed by six model inputs.
    FakeInput inputs_[11];
    SpecularInstance inst_;
    LWNodalAccess access_;
};

// ---- the common frame ---------------------------------------------------------

TEST_F(SpecularEval, SamplesWithoutSpecularLightAreBlackForEveryModel) {
    struct Row {
        const char *what;
        void (*arrange)(SpecularEval &t);
    };
    const Row rows[] = {
        {"shadow-ray sample", [](SpecularEval &t) { t.access_.flags = LWRT_SHADOW; }},
        {"no illumination call", [](SpecularEval &t) { t.access_.illuminate = nullptr; }},
        {"cached Specular 0 (before any newTime)", [](SpecularEval &t) { t.inst_.specular = 0.0; }},
        {"connected Specular 0", [](SpecularEval &t) { t.connect(t.inst_.inSpecular, 0.0); }},
        {"connected Specular below 0", [](SpecularEval &t) { t.connect(t.inst_.inSpecular, -2.0); }},
        {"no lights", [](SpecularEval &t) { t.inst_.lightSel.lightCount = 0; }},
        {"every light excluded", [](SpecularEval &t) { t.scene_.excluded.insert(lightId(0)); }},
        {"no light reaches", [](SpecularEval &t) { t.scene_.lights[0].reaches = false; }},
    };
    for (const Model &m : Models) {
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << m.name << ": " << r.what);
            // TearDown puts the real host back first, so that the SetUp after it does not save the
            // fakes.
            TearDown();
            SetUp();
            setModel(m.flag);
            addLight(unit(0.3, 0, 1));
            viewFrom(unit(-0.2, 0, 1));
            // Connected Color and Highlights are not evaluated once the
            // Specular amount says black.
            connect(inst_.inColor, 0.5, 0.5, 0.5);
            connect(inst_.inHighlights, 1.0);
            // The row's change comes last because addLight and viewFrom write the same state:
            // addLight would set lightCount again after "no lights" had made it 0.
            r.arrange(*this);
            EXPECT_EQ(run(m.plainBuild), (std::vector<double>{0, 0, 0}));
            // Matches the three rows whose name contains "Specular". In those the amount alone
            // decides, so slots 0 and 4, Color and Highlights, must not have been asked for.
            if (std::string(r.what).find("Specular") != std::string::npos) {
                EXPECT_EQ(inputs_[0].evaluations, 0);
                EXPECT_EQ(inputs_[4].evaluations, 0);
            }
        }
    }
}

TEST_F(SpecularEval, ConnectedInputsOverrideTheCachedValues) {
    // Three different channel values, each exact in binary, so a swapped channel shows and the
    // comparisons below can be exact.
    addLight(unit(0, 0, 1), 0.5, 0.25, 1.0);
    viewFrom(unit(0, 0, 1));
    const double k = plain::mapBlinnGloss(0.2).factor; // 1: N·H = 1

    EXPECT_EQ(run(plain::evaluateBlinnLW), (std::vector<double>{0.5 * k, 0.25 * k, 1.0 * k}));

    connect(inst_.inSpecular, 1.5); // limited to 1
    // With k = 1 and the amount held at 1, the light's own colour comes out.
    EXPECT_EQ(run(plain::evaluateBlinnLW), (std::vector<double>{0.5, 0.25, 1.0}));
    connect(inst_.inSpecular, 0.5);
    EXPECT_EQ(run(plain::evaluateBlinnLW), (std::vector<double>{0.25, 0.125, 0.5}));

    connect(inst_.inColor, 1.0, 0.0, 0.0);
    connect(inst_.inHighlights, 1.0);
    // Red gives 0.5 · 1 · 0.5 = 0.25. Green and blue are multiplied by a tint of 0 at full
    // Highlights.
    EXPECT_EQ(run(plain::evaluateBlinnLW), (std::vector<double>{0.25, 0.0, 0.0}));

    // A connected Glossiness of 1.2 reaches the Blinn mapping unlimited.
    inputOf(inst_.inHighlights)->connected = false;
    // Specular falls back to the cached 1 and Highlights to the cached 0, so the red Color that is
    // still connected no longer tints.
    inputOf(inst_.inSpecular)->connected = false;
    connect(inst_.inGlossiness, 1.2);
    const std::vector<double> bright = run(plain::evaluateBlinnLW);
    // The expected factor is rounded to seven decimals, which sets the tolerance.
    EXPECT_NEAR(bright[0], 0.5 * 6.2005064, 1e-7);
}

TEST_F(SpecularEval, ZeroLengthNormalInputRejectsEveryLight) {
    addLight(unit(0, 0, 1));
    viewFrom(unit(0, 0, 1));
    connect(inst_.inNormal, 0.0, 0.0, 0.0);
    EXPECT_EQ(run(plain::evaluateBlinnLW), (std::vector<double>{0, 0, 0}));
    // A connected normal is scaled to unit length.
    connect(inst_.inNormal, 0.0, 0.0, 5.0);
    // Without the scaling N·H would be 5 and the weight far above 1. With it the weight is the
    // factor at 0.2, which is 1.
    EXPECT_DOUBLE_EQ(run(plain::evaluateBlinnLW)[0], 1.0);
}

TEST_F(SpecularEval, LightLoopSkipsExcludedAndUnreachedLightsAndSumsTheRest) {
    for (int i = 0; i < 4; ++i)
        addLight(unit(0, 0, 1), 0.25 * (i + 1), 0, 0);
    viewFrom(unit(0, 0, 1));
    scene_.excluded.insert(lightId(1));
    scene_.lights[2].reaches = false;
    // The reds are 0.25, 0.5, 0.75 and 1. The second is excluded and the third does not reach,
    // which leaves 1.25. Light, normal and eye coincide, so each remaining light has weight 1
    // whatever the exponent.
    EXPECT_DOUBLE_EQ(run(plain::evaluatePhongStd)[0], 0.25 + 1.0);
}

// ---- models ---------------------------------------------------------------------

TEST_F(SpecularEval, PhongExponentComesFromTheLimitedGlossiness) {
    setModel(PhongStdFlag);
    const std::vector<double> l = unit(0.2, 0, 1);
    addLight(l);
    viewFrom(unit(0, 0, 1));
    // The expected cosine is worked out from R = 2 (N·L) N - L. With N = +z this flips x and keeps
    // z, so R·E is l[2], about 0.981.
    double rDotE = 0.0;
    {
        const double d = l[2];
        const std::vector<double> r = unit(2 * d * 0 - l[0], 0, 2 * d * 1 - l[2]);
        rDotE = r[2];
    }
    struct Row {
        double connected;
        double exponent;
    };
    // The exponent is 2^(10 g) after g is held to 0..1: 1.5 acts as 1 and gives 1024, -0.3 acts as
    // 0 and gives 1.
    const Row rows[] = {{1.5, 1024.0}, {-0.3, 1.0}, {0.5, 32.0}};
    for (const Row &r : rows) {
        connect(inst_.inGlossiness, r.connected);
        EXPECT_NEAR(run(plain::evaluatePhongStd)[0], std::pow(rDotE, r.exponent), 1e-12) << r.connected;
    }
}

TEST_F(SpecularEval, CookTorranceSeenFromBehindIsBlackWithoutTint) {
    setModel(CookTorranceFlag);
    addLight(unit(0, 0, 1));
    inst_.highlights = 2.0; // would turn the result negative if the tint ran
    inst_.color[0] = inst_.color[1] = inst_.color[2] = 0.0;
    viewFrom(unit(0.5, 0, -1));
    EXPECT_EQ(run(plain::evaluateCookTorrance), (std::vector<double>{0, 0, 0}));
    // Exactly edge-on, N·V = 0, belongs to the black side too.
    viewFrom(unit(1, 0, 0));
    EXPECT_EQ(run(plain::evaluateCookTorrance), (std::vector<double>{0, 0, 0}));
}

TEST_F(SpecularEval, CookTorranceGlossinessFullOrClampedContributesNothingFinite) {
    setModel(CookTorranceFlag);
    addLight(unit(0, 0, 1));
    // The first light puts the half vector on the normal, the second just beside it, so zero
    // roughness is tried both at the peak and off it.
    addLight(unit(0.1, 0, 1));
    viewFrom(unit(0, 0, 1));
    const double glosses[] = {1.0, 1.7};
    for (double g : glosses) {
        connect(inst_.inGlossiness, g);
        EXPECT_EQ(run(plain::evaluateCookTorrance), (std::vector<double>{0, 0, 0})) << g;
    }
    // A connected -0.3 is used as 0: m2 = 1, at the peak 1 / (4 m2) plus the
    // second light.
    connect(inst_.inGlossiness, -0.3);
    EXPECT_GT(run(plain::evaluateCookTorrance)[0], 0.25);
}

TEST_F(SpecularEval, BlinnExInputsShapeOnlyWhenTheyCount) {
    setModel(BlinnLWExFlag);
    addLight(unit(0.3, 0.1, 1));
    addLight(unit(-0.2, 0.25, 1));
    viewFrom(unit(0.05, -0.1, 1));
    // With T = X and B = Y the result becomes the reference for the checks that follow.
    inst_.modelSwitch[0] = 2; // Z: the normal itself, so T falls back to X
    // A stretched highlight, so its orientation shows.
    connect(inst_.modelInput[InScale], 0.5, 3.0, 0.0);
    const std::vector<double> base = run(plain::evaluateBlinnLWEx);

    // Rotate 0 is the same as not connected; SplitThreshold needs SplitMove.
    connect(inst_.modelInput[InRotate], 0.0);
    connect(inst_.modelInput[InSplitThreshold], 0.5, -0.5, 0.0);
    EXPECT_EQ(run(plain::evaluateBlinnLWEx), base);

    // A stored UpAxis of 3 uses Z, as the panel shows it.
    inst_.modelSwitch[0] = 3;
    EXPECT_EQ(run(plain::evaluateBlinnLWEx), base);

    // A zero UpAxis input behaves as the parallel case, like "Z" here.
    inst_.modelSwitch[0] = 0;
    connect(inst_.modelInput[InUpAxis], 0.0, 0.0, 0.0);
    EXPECT_EQ(run(plain::evaluateBlinnLWEx), base);
    inputOf(inst_.modelInput[InUpAxis])->connected = false;
    // Up X with the normal Z gives T = Y and B = X. The two Scale components then act on swapped
    // directions, and the result has to differ.
    EXPECT_NE(run(plain::evaluateBlinnLWEx), base) << "UpAxis X turns the stretched highlight";

    // A real rotation turns it too.
    inst_.modelSwitch[0] = 2;
    connect(inst_.modelInput[InRotate], 0.7);
    EXPECT_NE(run(plain::evaluateBlinnLWEx), base);

    // Unshaped "Round" equals "Blinn LW".
    inputOf(inst_.modelInput[InRotate])->connected = false;
    inputOf(inst_.modelInput[InScale])->connected = false;
    const std::vector<double> ex = run(plain::evaluateBlinnLWEx);
    // Changing the flag alone is enough, since both Blinn models cache the same exponent and
    // factor in glossMap.
    inst_.serverFlags = LayoutFlag | BlinnLWFlag;
    const std::vector<double> blinn = run(plain::evaluateBlinnLW);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(ex[i], blinn[i], 1e-12);
}

TEST_F(SpecularEval, BlinnExPrepareReadsAndLimitsItsInputs) {
    setModel(BlinnLWExFlag);
    // The stored factor is -(1 + Scale): 0.5 gives -1.5 and -2 gives 1. The third component plays
    // no part in these checks.
    connect(inst_.modelInput[InScale], 0.5, -2.0, 9.0);
    connect(inst_.modelInput[InSplitMove], 0.1, 0.2, 0.3);
    // Both values lie outside -1..1 and come back as the nearest limit.
    connect(inst_.modelInput[InSplitThreshold], 3.0, -3.0, 0.0);
    connect(inst_.modelInput[InRotate], std::nan(""));
    HighlightShape shape;
    // The routine takes the normal pointing into the surface, so this stands for +z.
    const double normalIn[3] = {0, 0, -1};
    plain::prepareHighlightShape(&access_, &inst_, &shape, normalIn);
    EXPECT_EQ(shape.scaleOn, 1);
    EXPECT_EQ(shape.scaleFactor[0], -1.5);
    EXPECT_EQ(shape.scaleFactor[1], 1.0);
    EXPECT_EQ(shape.splitOn, 1);
    EXPECT_EQ(shape.splitThreshold[0], 1.0);
    EXPECT_EQ(shape.splitThreshold[1], -1.0);
    EXPECT_EQ(shape.rotateOn, 1) << "a NaN rotation counts as not 0";
    // Move is not connected, so its step stays off while the others are on.
    EXPECT_EQ(shape.moveOn, 0);
    EXPECT_EQ(shape.squareThreshold[0], 0.25);
    // Default UpAxis "Y" with the normal +Z: T = N x Y = -X.
    EXPECT_EQ(shape.frame[0][0], -1.0);
}

TEST_F(SpecularEval, HairBandSettingsComeFromConnectedInputs) {
    setModel(HairHilightFlag);
    inst_.modelSwitch[0] = 0; // Use NV off: no view dependence
    addLight(unit(std::sqrt(0.75), 0, 0.5));
    viewFrom(unit(0, 0, 1));
    // N·L = 0.5 with offset 0.25: outside the core, partly lit.
    const double partly = run(plain::evaluateHairHilight)[0];
    EXPECT_GT(partly, 0.0);
    EXPECT_LT(partly, 1.0);
    connect(inst_.modelInput[InNLOffset], 0.5);
    // The band centre now sits on N·L = 0.5, so the fall-off is gone.
    EXPECT_NEAR(run(plain::evaluateHairHilight)[0], 1.0, 1e-15);
    // Use NV with the defaults: a head-on sample is black.
    inst_.modelSwitch[0] = 1;
    // At N·V = 1 the factor 1 / (1 - N·V) has no value, and the sample gets no light.
    EXPECT_EQ(run(plain::evaluateHairHilight), (std::vector<double>{0, 0, 0}));
    // ...but not from another view.
    viewFrom(unit(1, 0, 1));
    // N·V is now about 0.71, so the factor exists, and the light is still at the band centre.
    EXPECT_GT(run(plain::evaluateHairHilight)[0], 0.0);
}

// ---- the two builds ---------------------------------------------------------------

TEST_F(SpecularEval, EveryBuildAgreesBitForBit) {
    // With neither instruction set there is nothing to compare the plain build with, so the test
    // is skipped instead of passing empty.
    if (!haveSse41() && !haveAvx2()) GTEST_SKIP() << "the processor has neither SSE4.1 nor AVX2";
    struct Case {
        const char *what;
        double gloss;
        void (*arrange)(SpecularEval &t);
    };
    // The cases run for all five models, though some settings belong to one of them.
    // modelValue[0], for example, is the refraction index for CookTorrance but the band offset for
    // HairHilight.
    const Case cases[] = {
        {"defaults", 0.2, [](SpecularEval &) {}},
        {"rough", 0.0, [](SpecularEval &) {}},
        {"glossy", 0.95, [](SpecularEval &) {}},
        {"tinted", 0.4,
         [](SpecularEval &t) {
             t.inst_.highlights = 0.7;
             t.inst_.color[1] = 0.3;
         }},
        {"connected normal", 0.3, [](SpecularEval &t) { t.connect(t.inst_.inNormal, 0.1, -0.3, 0.9); }},
        {"connected glossiness", 0.3, [](SpecularEval &t) { t.connect(t.inst_.inGlossiness, 0.61); }},
        {"grazing view", 0.5, [](SpecularEval &t) { t.viewFrom(unit(1, 0.2, 0.05)); }},
        {"fresnel", 0.5, [](SpecularEval &t) { t.inst_.modelValue[0] = 1.8; }},
        {"shaped highlight", 0.5,
         [](SpecularEval &t) {
             t.inst_.modelValue[0] = 0.2;
             t.inst_.modelSwitch[1] = 1;
             t.connect(t.inst_.modelInput[InMove], 0.05, -0.1, 0.0);
             t.connect(t.inst_.modelInput[InRotate], 0.4);
             t.connect(t.inst_.modelInput[InScale], 0.3, 1.5, 0.0);
             t.connect(t.inst_.modelInput[InSplitMove], 0.1, 0.05, 0.0);
             t.connect(t.inst_.modelInput[InSplitThreshold], 0.02, -0.1, 0.0);
             t.connect(t.inst_.modelInput[InUpAxis], 0.3, 0.9, 0.1);
         }},
    };
    for (const Model &m : Models) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << m.name << ": " << c.what);
            TearDown();
            SetUp();
            setModel(m.flag);
            // Has to follow setModel, which puts Glossiness back to 0.2.
            setGlossiness(c.gloss);
            addLight(unit(0.3, 0.1, 1), 1.0, 0.8, 0.6);
            addLight(unit(-0.4, 0.35, 0.7), 0.2, 0.9, 0.4);
            addLight(unit(0.05, -0.6, 0.5), 2.0, 2.0, 2.0);
            addLight(unit(0.2, 0.2, -1), 1.0, 1.0, 1.0); // behind the surface
            viewFrom(unit(-0.15, 0.05, 1));
            c.arrange(*this);
            const std::vector<double> a = run(m.plainBuild);
            const struct {
                bool offered;
                Eval build;
            } wider[] = {{haveSse41(), m.sse41Build}, {haveAvx2(), m.avx2Build}};
            for (const auto &w : wider) {
                // Running a build the processor does not support would stop the whole test
                // program.
                if (!w.offered) continue;
                const std::vector<double> b = run(w.build);
                // The bytes are compared because == would let 0 and -0 pass as equal and would
                // fail on two identical NaNs.
                EXPECT_EQ(std::memcmp(a.data(), b.data(), 3 * sizeof(double)), 0)
                    << a[0] << " " << a[1] << " " << a[2] << " vs " << b[0] << " " << b[1] << " " << b[2];
            }
            // Builds that agree on the same NaN or infinity would pass the comparison above, so
            // finiteness is checked on its own. One build is enough, as the others have the same
            // bits.
            for (double v : a)
                EXPECT_TRUE(std::isfinite(v));
        }
    }
}

} // namespace
} // namespace qel
