// Scene lights at a sample: the three kinds, the pseudo-lights, ray-traced
// shadows by casting and non-casting objects, the ray queries and light
// samples of the access record, the record itself, and the Shadow node on a
// scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "scene/lights.h"
#include "scene/network.h"
#include "core/traps.h"

namespace qelhost::scene {
namespace {

const std::filesystem::path Data = std::filesystem::path(QEL_SOURCE_DIR) / "tests/data/scenes";

TEST(SpotFactor, StepsSmoothlyAcrossTheEdge) {
    const double cosCone = std::cos(30.0 * 3.14159265358979323846 / 180.0);
    const double cosInner = std::cos(20.0 * 3.14159265358979323846 / 180.0);
    EXPECT_EQ(spotFactor(cosCone, cosInner, 1.0), 1.0);
    EXPECT_EQ(spotFactor(cosCone, cosInner, cosInner), 1.0);
    EXPECT_EQ(spotFactor(cosCone, cosInner, cosCone - 1e-9), 0.0);
    EXPECT_NEAR(spotFactor(cosCone, cosInner, 0.5 * (cosCone + cosInner)), 0.5, 1e-12);
    // No edge: hard cut at the cone, never a division by zero.
    EXPECT_EQ(spotFactor(cosCone, cosCone, cosCone), 1.0);
    EXPECT_EQ(spotFactor(cosCone, cosCone, cosCone - 1e-9), 0.0);
}

// One scene per test: lights and objects in the scene format, read into the
// host's scene model with a world and its illumination.
class LitScene : public testing::Test {
protected:
    void load(const std::string &text) {
        desc_ = parseScene(text, "lit.scene", Data);
        world_ = buildWorld(desc_, model_);
        illumination_ = std::make_unique<SceneIllumination>(model_, world_);
    }
    LWItemID light(const char *name) { return model_.findLight(name)->id; }
    LWItemID object(const char *name) { return model_.findObject(name)->id; }

    // Illuminates the point from the light as seen by a sample of `receiver`
    // with the shading normal n.
    std::int32_t shine(const char *lightName, const Vec3 &p, Vec3 &dir, Vec3 &col, const char *receiver = nullptr,
                       const Vec3 &n = {0, 1, 0}) {
        SampleSpec spec;
        spec.position = p;
        spec.normal = n;
        spec.object = receiver ? object(receiver) : nullptr;
        const LWNodalAccess access = makeAccess(spec);
        const LWItemID id = lightName ? light(lightName) : nullptr;
        return illumination_->illuminate(access, id, p.data(), dir.data(), col.data());
    }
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
    std::unique_ptr<SceneIllumination> illumination_;
};

void expectNear(const Vec3 &got, const Vec3 &want, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

TEST_F(LitScene, EachKindGivesDirectionFromTheLightAndItsColour) {
    load("Light \"Sun\" \"distant\" {\n  Color 1 0.5 0.25\n  Intensity 2\n  Direction 0 -2 0\n}\n"
         "Light \"Bulb\" \"point\" {\n  Color 1 1 1\n  Intensity 8\n  Position 0 2 0\n}\n"
         "Light \"Flat\" \"point\" {\n  Intensity 3\n  Position 0 2 0\n  Falloff \"none\"\n}\n"
         "Light \"Spot\" \"spot\" {\n  Intensity 4\n  Position 0 1 0\n  Direction 0 -1 0\n  Cone 45 15\n  Falloff \"none\"\n}\n"
         "Light \"Off\" \"distant\" {\n  Active 0\n}\n");
    Vec3 dir{}, col{};
    ASSERT_EQ(shine("Sun", {5, 0, 5}, dir, col), 1);
    expectNear(dir, {0, -1, 0});
    expectNear(col, {2, 1, 0.5});

    ASSERT_EQ(shine("Bulb", {2, 2, 0}, dir, col), 1); // 2 units away: 8 / 2^2
    expectNear(dir, {1, 0, 0});
    expectNear(col, {2, 2, 2});
    ASSERT_EQ(shine("Flat", {0, 0, 0}, dir, col), 1);
    expectNear(col, {3, 3, 3});

    ASSERT_EQ(shine("Spot", {0, 0, 0}, dir, col), 1); // on the axis
    expectNear(dir, {0, -1, 0});
    expectNear(col, {4, 4, 4});
    ASSERT_EQ(shine("Spot", {0.1, 0, 0}, dir, col), 1); // well inside the inner cone
    expectNear(col, {4, 4, 4});
    // Halfway through the edge, measured in cosines, the step is at one half.
    const double deg = 3.14159265358979323846 / 180.0;
    const double edge = std::tan(std::acos(0.5 * (std::cos(45 * deg) + std::cos(30 * deg))));
    ASSERT_EQ(shine("Spot", {edge, 0, 0}, dir, col), 1);
    EXPECT_NEAR(col[0], 2.0, 1e-9);
    EXPECT_EQ(shine("Spot", {2, 0, 0}, dir, col), 0); // outside the cone

    EXPECT_EQ(shine("Off", {0, 0, 0}, dir, col), 0);
    // On the bulb itself there is no direction: nothing arrives, rather than NaN.
    EXPECT_EQ(shine("Bulb", {0, 2, 0}, dir, col), 0);
}

TEST_F(LitScene, PseudoLightsAnswerTheRenderOptionsColours) {
    load("Render {\n  Radiosity 0.2 0.3 0.4\n}\n");
    EXPECT_EQ(model_.renderOpts, LWROPT_RADIOSITY);
    Vec3 dir{}, col{};
    ASSERT_EQ(shineItem(LWITEM_RADIOSITY, {0, 0, 0}, dir, col, {0, 0, 2}), 1);
    expectNear(col, {0.2, 0.3, 0.4});
    expectNear(dir, {0, 0, -1}); // arriving against the normal
    EXPECT_EQ(shineItem(LWITEM_CAUSTICS, {0, 0, 0}, dir, col, {0, 0, 1}), 0);
}

TEST_F(LitScene, ModelCarriesFlagsOptionsExclusionsAndOffsets) {
    load("Light \"A\" \"distant\" {\n  NoDiffuse 1\n  Shadows 0\n}\nLight \"B\" \"point\" {\n  Active 0\n  NoSpecular 1\n}\n"
         "Object \"O\" {\n  Sphere 0 0 0 1\n  SelfShadow 0\n  CastShadows 0\n  Exclude \"B\"\n  RayOffset 0.25\n}\n");
    const SceneLight &a = *model_.findLight("A");
    EXPECT_EQ(a.flags, LWLFL_NO_DIFFUSE);
    EXPECT_EQ(a.shadowType, LWLSHAD_OFF);
    EXPECT_EQ(a.type, LightDistant);
    const SceneLight &b = *model_.findLight("B");
    EXPECT_EQ(b.flags, LWLFL_NO_SPECULAR);
    EXPECT_EQ(b.shadowType, LWLSHAD_RAYTRACE);
    EXPECT_FALSE(b.active);
    const SceneObject &o = *model_.findObject("O");
    EXPECT_EQ(o.shadowOpts, LWOSHAD_RECEIVE);
    EXPECT_EQ(o.excludedLights, std::vector<LWItemID>{b.id});
    EXPECT_EQ(o.rayOffset, 0.25);
}

struct ShadowCase {
    const char *name;
    const char *blocker;    // settings of the sphere between the floor and the lights
    const char *floor;      // settings of the floor
    const char *lightShadows;
    bool fromSphereItself;  // the sample lies on the sphere's underside, shaded as the sphere
    bool lit;
};

class Shadows : public LitScene, public testing::WithParamInterface<ShadowCase> {};

TEST_P(Shadows, FollowCastingReceivingAndTheLightsSwitch) {
    const ShadowCase &c = GetParam();
    load(std::string("Light \"Sun\" \"distant\" {\n  Direction 0 -1 0\n  Shadows ") + c.lightShadows + "\n}\n" +
         "Light \"Bulb\" \"point\" {\n  Position 0 5 0\n  Falloff \"none\"\n  Shadows " + c.lightShadows + "\n}\n" +
         "Object \"Ball\" {\n  Sphere 0 2 0 1\n" + c.blocker + "}\n" +
         "Object \"Floor\" {\n  Plane 0 0 0 0 1 0 50\n" + c.floor + "}\n");
    const Vec3 p = c.fromSphereItself ? Vec3{0, 1, 0} : Vec3{0, 0, 0};
    const char *receiver = c.fromSphereItself ? "Ball" : "Floor";
    const Vec3 n = c.fromSphereItself ? Vec3{0, -1, 0} : Vec3{0, 1, 0};
    for (const char *l : {"Sun", "Bulb"}) {
        Vec3 dir{}, col{};
        EXPECT_EQ(shine(l, p, dir, col, receiver, n), c.lit ? 1 : 0) << l;
    }
    // Beside the ball the floor is always lit.
    Vec3 dir{}, col{};
    EXPECT_EQ(shine("Sun", {3, 0, 0}, dir, col, "Floor"), 1);
}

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

// What the ray queries found, field by field.
struct RayCase {
    const char *name;
    Vec3 origin, dir;      // dir not of unit length: the host makes it so
    double distance;       // -1: nothing hit
    Vec3 wPos, gNorm;
    const char *object;
    std::int32_t polNum;
    std::uint32_t flags;
};

void expectNear3(const double got[3], const Vec3 &want, const char *what, double tol = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[static_cast<std::size_t>(i)], tol) << what << " " << i;
}

TEST_F(LitScene, RayQueriesAnswerTheDistanceAndFillTheHitsShaderAccess) {
    load("Object \"Ball\" {\n  Sphere 0 2 0 1\n  SingleSided 1\n}\n"
         "Object \"Box\" {\n  Mesh \"cube.obj\"\n  Position 10 0 0\n}\n");
    SampleSpec spec;
    spec.object = object("Ball");
    spec.bounces = 2;
    spec.threadIndex = 3;
    LWNodalAccess access = makeAccess(spec);
    access.sx = 7;
    access.sy = 5;
    const RayCase cases[] = {
        // The single-sided ball from outside: its front, no marks.
        {"BallFromBelow", {0, 0, 0}, {0, 2, 0}, 1.0, {0, 1, 0}, {0, -1, 0}, "Ball", 0, 0u},
        // The double-sided box from inside: the top face's back side, on
        // either of the face's two triangles (8 and 9, split along x = -z).
        {"BoxTopFirstHalf", {10, 0, 0}, {-0.5, 1, -0.2}, std::sqrt(1.29), {9.5, 1, -0.2}, {0, 1, 0}, "Box", 8,
         LWRT_DOUBLESIDED | LWRT_POLYSIDE},
        {"BoxTopSecondHalf", {10, 0, 0}, {0.5, 1, 0.2}, std::sqrt(1.29), {10.5, 1, 0.2}, {0, 1, 0}, "Box", 9,
         LWRT_DOUBLESIDED | LWRT_POLYSIDE},
        {"Nothing", {0, 0, 0}, {0, -1, 0}, -1.0, {}, {}, nullptr, 0, 0u},
    };
    RayCounts counts;
    countRaysInto(&counts);
    for (const RayCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(illumination_->rayCast(access, c.origin.data(), c.dir.data()), c.distance, 1e-9);
        // The record is filled whole: nothing of what it held before stays.
        LWShaderAccess hit;
        std::memset(&hit, 0xA5, sizeof hit);
        const double t = illumination_->rayShade(access, c.origin.data(), c.dir.data(), &hit);
        EXPECT_NEAR(t, c.distance, 1e-9);
        if (c.distance < 0) {
            const LWShaderAccess zero{};
            EXPECT_EQ(std::memcmp(&hit, &zero, sizeof hit), 0);
            continue;
        }
        const Vec3 dir = normalized(c.dir);
        expectNear3(hit.wPos, c.wPos, "wPos");
        expectNear3(hit.oPos, c.wPos, "oPos");
        expectNear3(hit.gNorm, c.gNorm, "gNorm");
        expectNear3(hit.wNorm, c.gNorm, "wNorm"); // no vertex normals: the face's
        expectNear3(hit.wNorm0, c.gNorm, "wNorm0");
        expectNear3(hit.raySource, c.origin, "raySource");
        expectNear3(hit.rayDir, dir, "rayDir");
        EXPECT_NEAR(hit.rayLength, c.distance, 1e-9);
        EXPECT_NEAR(hit.cosine, -dot(dir, c.gNorm), 1e-12);
        EXPECT_EQ(hit.objID, object(c.object));
        EXPECT_EQ(hit.polNum, c.polNum);
        EXPECT_EQ(hit.flags, c.flags);
        // Of the asking sample: one bounce further, from its object, its
        // pixel and its thread.
        EXPECT_EQ(hit.bounces, 3);
        EXPECT_EQ(hit.sourceID, object("Ball"));
        EXPECT_EQ(hit.sx, 7);
        EXPECT_EQ(hit.sy, 5);
        EXPECT_EQ(hit.ResourceContextIndex, 3);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(hit.oXfrm[i], i % 4 == 0 ? 1.0 : 0.0);
            EXPECT_EQ(hit.wXfrm[i], i % 4 == 0 ? 1.0 : 0.0);
        }
        EXPECT_EQ(hit.illuminate, &hostIlluminate);
        EXPECT_EQ(hit.rayCast, &hostRayCast);
        EXPECT_EQ(hit.rayShade, &hostRayShade);
        // The hit surface's own shading is not run.
        EXPECT_EQ(hit.color[0], 0.0);
        EXPECT_EQ(hit.diffuse, 0.0);
        EXPECT_EQ(hit.rayTrace, nullptr);
        EXPECT_EQ(hit.render, nullptr);
    }
    countRaysInto(nullptr);
    EXPECT_EQ(counts.rayCasts, 2 * std::size(cases)); // both queries count
    EXPECT_EQ(counts.shadowTests, 0u);

    // The access record's calls reach the same answers through the scope,
    // and answer nothing without one.
    const RayCase &ball = cases[0];
    LWShaderAccess viaRecord;
    std::memset(&viaRecord, 0xA5, sizeof viaRecord);
    EXPECT_EQ(access.rayCast(ball.origin.data(), ball.dir.data()), -1.0);
    EXPECT_EQ(access.rayShade(ball.origin.data(), ball.dir.data(), &viaRecord), -1.0);
    const LWShaderAccess zero{};
    EXPECT_EQ(std::memcmp(&viaRecord, &zero, sizeof viaRecord), 0);
    SampleScope scope(*illumination_, access);
    EXPECT_NEAR(access.rayCast(ball.origin.data(), ball.dir.data()), 1.0, 1e-12);
    EXPECT_NEAR(access.rayShade(ball.origin.data(), ball.dir.data(), &viaRecord), 1.0, 1e-12);
    EXPECT_EQ(viaRecord.objID, object("Ball"));
    EXPECT_EQ(viaRecord.bounces, 3);
    EXPECT_NEAR(access.rayShade(ball.origin.data(), ball.dir.data(), nullptr), 1.0, 1e-12);
}

// What one light sample handed to the sampler.
struct SamplerCalls {
    int calls = 0;
    LWItemID light = nullptr;
    double dir[3] = {0, 0, 0};
    double color[4] = {0, 0, 0, 0};

    static std::int32_t take(void *self, LWItemID light, const double dir[3], const double color[4]) {
        auto *s = static_cast<SamplerCalls *>(self);
        ++s->calls;
        s->light = light;
        std::memcpy(s->dir, dir, sizeof s->dir);
        std::memcpy(s->color, color, sizeof s->color);
        return 1;
    }
};

TEST_F(LitScene, LightSamplesAnswerTheIntensityReachingThePoint) {
    load("Render {\n  Radiosity 0.2 0.3 0.4\n}\n"
         "Light \"Lamp\" \"point\" {\n  Color 1 0.5 0.25\n  Intensity 8\n  Position 0 4 0\n}\n"
         "Light \"Flat\" \"point\" {\n  Intensity 3\n  Position 0 4 0\n  Falloff \"none\"\n}\n"
         "Light \"Bulb\" \"point\" {\n  Position 0 4 0\n  Active 0\n}\n"
         "Object \"Ball\" {\n  Sphere 1.5 4 0 0.5\n}\n");
    SampleSpec spec;
    spec.normal = {0, 0, 1};
    const LWNodalAccess access = makeAccess(spec);
    const double p[3] = {3, 4, 0}; // 3 from the lights
    const struct {
        const char *name;
        LWItemID light;
        double intensity;   // the answer
        bool sampled;       // the sampler is called once
        Vec3 dir, color;    // what it is given (the fourth word is 1)
    } cases[] = {
        // Unshadowed: the ball between the lights and the point changes nothing.
        {"InverseSquare", light("Lamp"), 8.0 / 9.0, true, {1, 0, 0}, {8.0 / 9.0, 4.0 / 9.0, 2.0 / 9.0}},
        {"NoFalloff", light("Flat"), 3.0, true, {1, 0, 0}, {3, 3, 3}},
        {"Inactive", light("Bulb"), 0.0, false, {1, 0, 0}, {}},
        {"Radiosity", LWITEM_RADIOSITY, 1.0, true, {0, 0, -1}, {0.2, 0.3, 0.4}},
        {"CausticsOff", LWITEM_CAUSTICS, 0.0, false, {0, 0, -1}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SamplerCalls got;
        double dir[3] = {0, 0, 0};
        EXPECT_NEAR(illumination_->illuminateSample(access, c.light, p, dir, SamplerCalls::take, &got), c.intensity,
                    1e-12);
        // The direction is filled even when no sample is given.
        expectNear3(dir, c.dir, "direction", 1e-12);
        ASSERT_EQ(got.calls, c.sampled ? 1 : 0);
        if (!c.sampled) continue;
        EXPECT_EQ(got.light, c.light);
        expectNear3(got.dir, c.dir, "sample direction", 1e-12);
        expectNear3(got.color, c.color, "sample colour", 1e-12);
        EXPECT_EQ(got.color[3], 1.0);
    }
    // The ball does shadow the point for illuminate.
    Vec3 lit{}, col{};
    EXPECT_EQ(illumination_->illuminate(access, light("Lamp"), p, lit.data(), col.data()), 0);
    // An unknown light answers nothing and calls nothing.
    SamplerCalls none;
    double dir[3] = {0, 0, 0};
    EXPECT_EQ(illumination_->illuminateSample(access, object("Ball"), p, dir, SamplerCalls::take, &none), 0.0);
    EXPECT_EQ(none.calls, 0);
}

// The access record as the host fills it: the sample's geometry in its
// members, the host's four routines, a trap in every other routine slot.
TEST(AccessRecord, HoldsTheSampleTheHostsCallsAndATrapInEveryOtherSlot) {
    SampleSpec spec;
    spec.position = {1, 2, 3};
    spec.normal = {0, 0, 2};
    spec.interpolatedNormal = Vec3{0, 0.6, 0.8};
    spec.geometricNormal = Vec3{0, 1, 0};
    spec.raySource = {1, 2, 8};
    spec.object = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(0x1234));
    spec.flags = LWRT_CAMERA | LWRT_DOUBLESIDED;
    spec.bounces = 2;
    spec.polygon = 17;
    spec.threadIndex = 5;
    spec.spotSize = 0.25;
    // Built in place over a record full of rubbish, as by makeAccess.
    LWNodalAccess a;
    std::memset(&a, 0xA5, sizeof a);
    fillAccess(a, spec);
    const LWNodalAccess made = makeAccess(spec);
    EXPECT_EQ(std::memcmp(&a, &made, sizeof a), 0);

    expectNear3(a.wPos, {1, 2, 3}, "wPos", 0);
    expectNear3(a.oPos, {1, 2, 3}, "oPos", 0);
    expectNear3(a.wNorm, {0, 0, 1}, "wNorm", 0);
    expectNear3(a.wNorm0, {0, 0.6, 0.8}, "wNorm0", 0);
    expectNear3(a.gNorm, {0, 1, 0}, "gNorm", 0);
    expectNear3(a.raySource, {1, 2, 8}, "raySource", 0);
    expectNear3(a.rayDir, {0, 0, -1}, "rayDir", 0);
    EXPECT_EQ(a.rayLength, 5.0);
    EXPECT_EQ(a.cosine, 1.0); // face on to the eye
    EXPECT_EQ(a.spotSize, 0.25);
    EXPECT_EQ(a.bumpHeight, 0.0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(a.oXfrm[i], i % 4 == 0 ? 1.0 : 0.0);
        EXPECT_EQ(a.wXfrm[i], i % 4 == 0 ? 1.0 : 0.0);
    }
    EXPECT_EQ(a.bounces, 2);
    EXPECT_EQ(a.sourceID, nullptr);
    EXPECT_EQ(a.objID, spec.object);
    EXPECT_EQ(a.polNum, 17);
    EXPECT_EQ(a.ResourceContextIndex, 5);
    EXPECT_EQ(a.flags, LWRT_CAMERA | LWRT_DOUBLESIDED);
    EXPECT_EQ(a.subsx, 0.5);
    EXPECT_EQ(a.subsy, 0.5);
    EXPECT_EQ(a.render, nullptr);
    EXPECT_EQ(a.randomData, nullptr);
    EXPECT_EQ(a.VertexIndexes, nullptr);
    EXPECT_EQ(a.illuminate, &hostIlluminate);
    EXPECT_EQ(a.illuminateSample, &hostIlluminateSample);
    EXPECT_EQ(a.rayCast, &hostRayCast);
    EXPECT_EQ(a.rayShade, &hostRayShade);
    spec.withIlluminate = false;
    EXPECT_EQ(makeAccess(spec).illuminate, nullptr);

    // Each routine the host does not serve reports its own slot when called.
    const struct {
        const char *name;
        void *word;
        std::size_t offset;
    } traps[] = {
        {"rayTrace", reinterpret_cast<void *>(a.rayTrace), offsetof(LWNodalAccess, rayTrace)},
        {"rayTraceMode", reinterpret_cast<void *>(a.rayTraceMode), offsetof(LWNodalAccess, rayTraceMode)},
        {"randomFloat", reinterpret_cast<void *>(a.randomFloat), offsetof(LWNodalAccess, randomFloat)},
        {"illuminateNormal", reinterpret_cast<void *>(a.illuminateNormal), offsetof(LWNodalAccess, illuminateNormal)},
        {"illuminateSampleNormal", reinterpret_cast<void *>(a.illuminateSampleNormal),
         offsetof(LWNodalAccess, illuminateSampleNormal)},
        {"rayTraceData", reinterpret_cast<void *>(a.rayTraceData), offsetof(LWNodalAccess, rayTraceData)},
        {"rayTraceShade", reinterpret_cast<void *>(a.rayTraceShade), offsetof(LWNodalAccess, rayTraceShade)},
        {"getVal", reinterpret_cast<void *>(a.getVal), offsetof(LWNodalAccess, getVal)},
        {"setVal", reinterpret_cast<void *>(a.setVal), offsetof(LWNodalAccess, setVal)},
    };
    for (const auto &t : traps) {
        SCOPED_TRACE(t.name);
        ASSERT_NE(t.word, nullptr);
        clearTrapCalls();
        reinterpret_cast<std::uintptr_t (*)()>(t.word)();
        const std::vector<TrapCall> calls = trapCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_STREQ(calls[0].record, "LWNodalAccess");
        EXPECT_EQ(static_cast<std::size_t>(calls[0].slot), t.offset / sizeof(void *));
    }
    clearTrapCalls();
}

// The Shadow node on a floor under a ball, through the module and the host.
class ShadowNodeOnScene : public testing::TestWithParam<bool> {};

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
    const SceneWorld world = buildWorld(scene, host.scene());
    const SceneIllumination illumination(host.scene(), world);
    const auto surfaces = instantiateSurfaces(scene, host, *module);
    beginRender(surfaces, LWINIT_RENDER, 1, 0.0);
    auto shadeAt = [&](const Vec3 &p) {
        SampleSpec spec;
        spec.position = p;
        spec.normal = {0, 1, 0};
        spec.raySource = {p[0], 5, -5};
        spec.object = host.scene().findObject("Floor")->id;
        LWNodalAccess access = makeAccess(spec);
        SampleScope scope(illumination, access);
        return shadeSurface(*surfaces[0], &access);
    };
    const auto under = shadeAt({0, 0, 0});
    const auto beside = shadeAt({4, 0, 0});
    endRender(surfaces);
    const double expected = casts ? 0.0 : 1.0;
    EXPECT_EQ(under, (std::array<double, 3>{expected, expected, expected}));
    EXPECT_EQ(beside, (std::array<double, 3>{1.0, 1.0, 1.0}));
}

INSTANTIATE_TEST_SUITE_P(Blocker, ShadowNodeOnScene, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Casting") : std::string("NotCasting");
                         });

} // namespace
} // namespace qelhost::scene
