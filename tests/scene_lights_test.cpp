// Scene lights at a sample: the three kinds, the pseudo-lights, ray-traced
// shadows by casting and non-casting objects, and the Shadow node on a scene.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "scene/lights.h"
#include "scene/network.h"

namespace qelhost::scene {
namespace {

const std::filesystem::path Data = std::filesystem::path(QEL_SOURCE_DIR) / "tests/data/scenes";

// All arguments are cosines, so a larger value lies nearer the axis and cosInner is greater than
// cosCone. The factor is exactly 1 from the inner cone inward, exactly 0 outside the cone, and one
// half midway between the two cosines.
TEST(SpotFactor, StepsSmoothlyAcrossTheEdge) {
    const double cosCone = std::cos(30.0 * 3.14159265358979323846 / 180.0);
    const double cosInner = std::cos(20.0 * 3.14159265358979323846 / 180.0);
    EXPECT_EQ(spotFactor(cosCone, cosInner, 1.0), 1.0);
    EXPECT_EQ(spotFactor(cosCone, cosInner, cosInner), 1.0);
    EXPECT_EQ(spotFactor(cosCone, cosInner, cosCone - 1e-9), 0.0);
    EXPECT_NEAR(spotFactor(cosCone, cosInner, 0.5 * (cosCone + cosInner)), 0.5, 1e-12);
    // No edge: hard cut at the cone, never a division by zero.
    EXPECT_EQ(spotFactor(cosCone, cosCone, cosCone), 1.0);
    // With both cosines equal the edge has no width to divide by. The cone itself still counts as
    // inside, and anything past it gives 0.
    EXPECT_EQ(spotFactor(cosCone, cosCone, cosCone - 1e-9), 0.0);
}

// One scene per test: lights and objects in the scene format, read into the
// host's scene model with a world and its illumination.
class LitScene : public testing::Test {
protected:
    // The order matters: buildWorld fills model_ from the parsed scene, and the illumination is
    // then built on that model and world. Call it before `light`, `object` or `shine`, which read
    // what it has set up.
    void load(const std::string &text) {
        desc_ = parseScene(text, "lit.scene", Data);
        world_ = buildWorld(desc_, model_);
        illumination_ = std::make_unique<SceneIllumination>(model_, world_);
    }
    // Reads straight through the result of the lookup, so the name must be one the loaded scene
    // defines.
    LWItemID light(const char *name) { return model_.findLight(name)->id; }
    LWItemID object(const char *name) { return model_.findObject(name)->id; }

    // Illuminates the point from the light as seen by a sample of `receiver`
    // with the shading normal n.
    std::int32_t shine(const char *lightName, const Vec3 &p, Vec3 &dir, Vec3 &col, const char *receiver = nullptr,
                       const Vec3 &n = {0, 1, 0}) {
        SampleSpec spec;
        spec.position = p;
        spec.normal = n;
        // Without a receiver the sample belongs to no object, so no object's shadow settings or
        // exclusions can be looked up for it.
        spec.object = receiver ? object(receiver) : nullptr;
        const LWNodalAccess access = makeAccess(spec);
        const LWItemID id = lightName ? light(lightName) : nullptr;
        // The result is 1 when light arrives and 0 when none does; `dir` and `col` are checked by
        // the tests only after a 1.
        return illumination_->illuminate(access, id, p.data(), dir.data(), col.data());
    }
    // Takes the item itself, for the pseudo-lights, which have no name to look up in the model.
    std::int32_t shineItem(LWItemID id, const Vec3 &p, Vec3 &dir, Vec3 &col, const Vec3 &n) {
        SampleSpec spec;
        spec.position = p;
        spec.normal = n;
        const LWNodalAccess access = makeAccess(spec);
        return illumination_->illuminate(access, id, p.data(), dir.data(), col.data());
    }

    SceneDesc desc_;
    SceneModel model_;
    SceneWorld world_;
    // Declared last and therefore destroyed first, before the model and world it was built from.
    std::unique_ptr<SceneIllumination> illumination_;
};

void expectNear(const Vec3 &got, const Vec3 &want, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

// Shadows are left at their default here, but the scene has no objects that could block a light.
TEST_F(LitScene, EachKindGivesDirectionFromTheLightAndItsColour) {
    load("Light \"Sun\" \"distant\" {\n  Color 1 0.5 0.25\n  Intensity 2\n  Direction 0 -2 0\n}\n"
         "Light \"Bulb\" \"point\" {\n  Color 1 1 1\n  Intensity 8\n  Position 0 2 0\n}\n"
         "Light \"Flat\" \"point\" {\n  Intensity 3\n  Position 0 2 0\n  Falloff \"none\"\n}\n"
         "Light \"Spot\" \"spot\" {\n  Intensity 4\n  Position 0 1 0\n  Direction 0 -1 0\n  Cone 45 15\n  Falloff \"none\"\n}\n"
         "Light \"Off\" \"distant\" {\n  Active 0\n}\n");
    Vec3 dir{}, col{};
    // The direction (0, -2, 0) comes back with length one, and the colour is the light's colour
    // times its intensity: (1, 0.5, 0.25) times 2. The sample's position plays no part for a
    // distant light.
    ASSERT_EQ(shine("Sun", {5, 0, 5}, dir, col), 1);
    expectNear(dir, {0, -1, 0});
    expectNear(col, {2, 1, 0.5});

    ASSERT_EQ(shine("Bulb", {2, 2, 0}, dir, col), 1); // 2 units away: 8 / 2^2
    expectNear(dir, {1, 0, 0});
    expectNear(col, {2, 2, 2});
    // Also 2 units away, but without falloff the intensity of 3 arrives whole instead of as 3 / 4.
    ASSERT_EQ(shine("Flat", {0, 0, 0}, dir, col), 1);
    expectNear(col, {3, 3, 3});

    // "Cone 45 15" is a half-angle of 45 degrees with a soft edge 15 degrees wide, so light is
    // full up to 30 degrees from the axis.
    ASSERT_EQ(shine("Spot", {0, 0, 0}, dir, col), 1); // on the axis
    expectNear(dir, {0, -1, 0});
    expectNear(col, {4, 4, 4});
    ASSERT_EQ(shine("Spot", {0.1, 0, 0}, dir, col), 1); // well inside the inner cone
    expectNear(col, {4, 4, 4});
    // Halfway through the edge, measured in cosines, the step is at one half.
    const double deg = 3.14159265358979323846 / 180.0;
    // The light hangs one unit above the sample plane, so the tangent of the angle is the sideways
    // offset. The mean of the two cosines, about 0.787, is 38.1 degrees and not the 37.5 halfway
    // between the angles.
    const double edge = std::tan(std::acos(0.5 * (std::cos(45 * deg) + std::cos(30 * deg))));
    ASSERT_EQ(shine("Spot", {edge, 0, 0}, dir, col), 1);
    EXPECT_NEAR(col[0], 2.0, 1e-9);
    // Two units sideways at one unit of depth is about 63 degrees from the axis.
    EXPECT_EQ(shine("Spot", {2, 0, 0}, dir, col), 0); // outside the cone

    EXPECT_EQ(shine("Off", {0, 0, 0}, dir, col), 0);
    // On the bulb itself there is no direction: nothing arrives, rather than NaN.
    EXPECT_EQ(shine("Bulb", {0, 2, 0}, dir, col), 0);
}

TEST_F(LitScene, PseudoLightsAnswerTheRenderOptionsColours) {
    load("Render {\n  Radiosity 0.2 0.3 0.4\n}\n");
    EXPECT_EQ(model_.renderOpts, LWROPT_RADIOSITY);
    Vec3 dir{}, col{};
    // The normal is passed with length 2 on purpose: the direction must still come back with
    // length one.
    ASSERT_EQ(shineItem(LWITEM_RADIOSITY, {0, 0, 0}, dir, col, {0, 0, 2}), 1);
    expectNear(col, {0.2, 0.3, 0.4});
    expectNear(dir, {0, 0, -1}); // arriving against the normal
    // The Render block gives no caustics, so that option is unset and its pseudo-light contributes
    // nothing.
    EXPECT_EQ(shineItem(LWITEM_CAUSTICS, {0, 0, 0}, dir, col, {0, 0, 1}), 0);
}

// Flags are compared as whole values, so an unwanted extra bit fails too. Light A turns shadows
// off and keeps only its diffuse flag, while B says nothing about them and carries the ray-traced
// shadow flag by default.
TEST_F(LitScene, ModelCarriesFlagsOptionsExclusionsAndOffsets) {
    load("Light \"A\" \"distant\" {\n  NoDiffuse 1\n  Shadows 0\n}\nLight \"B\" \"point\" {\n  Active 0\n  NoSpecular 1\n}\n"
         "Object \"O\" {\n  Sphere 0 0 0 1\n  SelfShadow 0\n  CastShadows 0\n  Exclude \"B\"\n  RayOffset 0.25\n}\n");
    const SceneLight &a = *model_.findLight("A");
    EXPECT_EQ(a.flags, LWLFL_NO_DIFFUSE);
    EXPECT_EQ(a.type, LightDistant);
    // An inactive light stays in the model and can be looked up and excluded by name; only its
    // `active` mark differs.
    const SceneLight &b = *model_.findLight("B");
    EXPECT_EQ(b.flags, LWLFL_NO_SPECULAR | LWLFL_RAYTRACED_SHADOW);
    EXPECT_FALSE(b.active);
    const SceneObject &o = *model_.findObject("O");
    // Switching off self-shadowing and casting leaves the receiving bit alone.
    EXPECT_EQ(o.shadowOpts, LWOSHAD_RECEIVE);
    EXPECT_EQ(o.excludedLights, std::vector<LWItemID>{b.id});
    EXPECT_EQ(o.rayOffset, 0.25);
}

struct ShadowCase {
    const char *name;
    // Pasted just before the closing brace of the object's block, so a setting must be a whole
    // line with its newline; empty keeps the defaults.
    const char *blocker;    // settings of the sphere between the floor and the lights
    const char *floor;      // settings of the floor
    const char *lightShadows;
    bool fromSphereItself;  // the sample lies on the sphere's underside, shaded as the sphere
    bool lit;
};

class Shadows : public LitScene, public testing::WithParamInterface<ShadowCase> {};

// The ball spans y = 1 to 3, straight above the floor's origin and below both lights. Its own
// underside at (0, 1, 0) is shadowed only by the ball itself, which isolates the self-shadow
// switch.
TEST_P(Shadows, FollowCastingReceivingAndTheLightsSwitch) {
    const ShadowCase &c = GetParam();
    load(std::string("Light \"Sun\" \"distant\" {\n  Direction 0 -1 0\n  Shadows ") + c.lightShadows + "\n}\n" +
         "Light \"Bulb\" \"point\" {\n  Position 0 5 0\n  Falloff \"none\"\n  Shadows " + c.lightShadows + "\n}\n" +
         "Object \"Ball\" {\n  Sphere 0 2 0 1\n" + c.blocker + "}\n" +
         "Object \"Floor\" {\n  Plane 0 0 0 0 1 0 50\n" + c.floor + "}\n");
    const Vec3 p = c.fromSphereItself ? Vec3{0, 1, 0} : Vec3{0, 0, 0};
    const char *receiver = c.fromSphereItself ? "Ball" : "Floor";
    const Vec3 n = c.fromSphereItself ? Vec3{0, -1, 0} : Vec3{0, 1, 0};
    // The two lights ask different questions: the sun needs a clear path without end, the bulb
    // only one as far as its position at y = 5.
    for (const char *l : {"Sun", "Bulb"}) {
        Vec3 dir{}, col{};
        EXPECT_EQ(shine(l, p, dir, col, receiver, n), c.lit ? 1 : 0) << l;
    }
    // Beside the ball the floor is always lit.
    Vec3 dir{}, col{};
    // Three units aside clears the ball of radius 1, so this guards against a case passing because
    // everything is dark.
    EXPECT_EQ(shine("Sun", {3, 0, 0}, dir, col, "Floor"), 1);
}

// Each case changes one setting from the first, in which the ball blocks, or from SelfShadowOn for
// the sample on the ball itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, Shadows,
    testing::Values(ShadowCase{"CasterBlocks", "", "", "1", false, false},
                    ShadowCase{"NonCasterLetsLightThrough", "  CastShadows 0\n", "", "1", false, true},
                    ShadowCase{"LightWithoutShadows", "", "", "0", false, true},
                    ShadowCase{"ReceiverTakesNoShadows", "", "  ReceiveShadows 0\n", "1", false, true},
                    ShadowCase{"SelfShadowOn", "", "", "1", true, false},
                    ShadowCase{"SelfShadowOff", "  SelfShadow 0\n", "", "1", true, true},
                    ShadowCase{"InactiveBlockerIsNotThere", "  Active 0\n", "", "1", false, true}),
    [](const testing::TestParamInfo<ShadowCase> &info) { return std::string(info.param.name); });

TEST_F(LitScene, RayCastAndLightSampleAnswerTheNodesCalls) {
    load("Light \"Bulb\" \"point\" {\n  Position 0 4 0\n  Active 0\n}\n"
         "Object \"Ball\" {\n  Sphere 0 2 0 1\n  SingleSided 1\n}\n");
    SampleSpec spec;
    const LWNodalAccess access = makeAccess(spec);
    const double origin[3] = {0, 0, 0};
    const double up[3] = {0, 1, 0};
    LWRayHit hit{};
    // Returns the distance and fills in the hit: the ball's underside is at y = 1, with its normal
    // pointing down toward the origin.
    EXPECT_NEAR(illumination_->rayCast(access, origin, up, &hit), 1.0, 1e-12);
    EXPECT_EQ(hit.item, object("Ball"));
    EXPECT_EQ(hit.flags, 0u); // single-sided: no double-sided mark
    EXPECT_NEAR(hit.normal[1], -1.0, 1e-12);
    const double down[3] = {0, -1, 0};
    // A miss is answered with a distance of 0, so callers have to test for it before using the
    // hit.
    EXPECT_EQ(illumination_->rayCast(access, origin, down, &hit), 0.0);

    // The direction is filled even for an inactive light, which gives no sample.
    const double p[3] = {3, 4, 0};
    double dir[3] = {0, 0, 0};
    // The last two outputs may be null when the caller wants only the direction, which runs from
    // the light at (0, 4, 0) to the point, hence +x.
    EXPECT_EQ(illumination_->illuminateSample(access, light("Bulb"), p, dir, nullptr, nullptr), 0);
    EXPECT_NEAR(dir[0], 1.0, 1e-12);
}

// The Shadow node on a floor under a ball, through the module and the host.
class ShadowNodeOnScene : public testing::TestWithParam<bool> {};

// The Shadow node feeds the floor's diffuse input, so the shaded colour shows the node's answer
// directly. Its "Filt" entry names the light it looks at.
TEST_P(ShadowNodeOnScene, IsBlackUnderACasterAndWhiteUnderANonCaster) {
    const bool casts = GetParam();
    const std::string text =
        std::string("Light \"Sun\" \"distant\" {\n  Direction 0 -1 0\n}\n"
                    "Object \"Ball\" {\n  Sphere 0 2 0 1\n  CastShadows ") +
        (casts ? "1" : "0") +
        "\n}\nObject \"Floor\" {\n  Plane 0 0 0 0 1 0 50\n  Surface \"Floor\"\n}\n"
        "Surface \"Floor\" {\n  Node \"Shadow\" \"Qel_SHDW\" {\n    Filt \"Sun\"\n  }\n  Diffuse \"Shadow\"\n}\n";
    auto module = Module::open(QEL_MODULE_PATH);
    Host host;
    const SceneDesc scene = parseScene(text, "shadow.scene", Data);
    // Fills the host's own scene model, which the illumination and the lookup of "Floor" in
    // shadeAt then rely on, so it has to come before both.
    const SceneWorld world = buildWorld(scene, host.scene());
    const SceneIllumination illumination(host.scene(), world);
    const auto surfaces = instantiateSurfaces(scene, host, *module);
    // Shading is bracketed by beginRender and endRender; both samples are taken between them and
    // checked afterwards.
    beginRender(surfaces, LWINIT_RENDER, 1, 0.0);
    auto shadeAt = [&](const Vec3 &p) {
        SampleSpec spec;
        spec.position = p;
        spec.normal = {0, 1, 0};
        spec.raySource = {p[0], 5, -5};
        // The sample must belong to the floor, because the receiving object's settings have a say
        // in its shadows.
        spec.object = host.scene().findObject("Floor")->id;
        LWNodalAccess access = makeAccess(spec);
        // Ties the illumination to this access. It is a named local so that it lives until
        // shadeSurface has returned.
        SampleScope scope(illumination, access);
        return shadeSurface(*surfaces[0], &access);
    };
    const auto under = shadeAt({0, 0, 0});
    // Four units aside the ball is out of the sun's path, so the expected white does not depend on
    // whether it casts.
    const auto beside = shadeAt({4, 0, 0});
    endRender(surfaces);
    const double expected = casts ? 0.0 : 1.0;
    EXPECT_EQ(under, (std::array<double, 3>{expected, expected, expected}));
    EXPECT_EQ(beside, (std::array<double, 3>{1.0, 1.0, 1.0}));
}

INSTANTIATE_TEST_SUITE_P(Blocker, ShadowNodeOnScene, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             // Replaces gtest's default index in the test name with a word that
                             // tells the two runs apart.
                             return info.param ? std::string("Casting") : std::string("NotCasting");
                         });

} // namespace
} // namespace qelhost::scene
