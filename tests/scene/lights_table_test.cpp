// The illumination's per-light table, made when it is: the colour it answers
// is, to the bit, the light's colour times (intensity times attenuation)
// from the public routines, for every kind and falloff; item IDs at and past
// the table's ends answer nothing; a receiver the model does not hold takes
// shadows, its own included.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "scene/lights.h"

namespace qelhost::scene {
namespace {

// The order matters to the tests: the first five lights cast no shadows, so their colour depends
// on the falloff and cone alone, and "Shadowed" comes last so that a loop can leave it out. The
// ball spans heights 1 to 3, straight under that last light at height 5.
const char *const Lights =
    "Light \"Sun\" \"distant\" {\n  Color 0.9 0.7 0.3\n  Intensity 0.85\n  Direction 0.666 -0.423 0.614\n"
    "  Shadows 0\n}\n"
    "Light \"Bulb\" \"point\" {\n  Color 0.55 0.65 0.85\n  Intensity 25\n  Position 8 5 -6\n  Shadows 0\n}\n"
    "Light \"Flat\" \"point\" {\n  Color 0.3 0.2 0.7\n  Intensity 3.3\n  Position -1 4 2\n  Falloff \"none\"\n"
    "  Shadows 0\n}\n"
    "Light \"Spot\" \"spot\" {\n  Color 1 0.9 0.8\n  Intensity 60\n  Position 0 6 12\n  Direction 0 -0.45 -1\n"
    "  Cone 40 12\n  Shadows 0\n}\n"
    "Light \"FlatSpot\" \"spot\" {\n  Color 0.7 0.7 0.1\n  Intensity 7\n  Position 1 3 1\n  Direction 0 -1 0.1\n"
    "  Cone 50 20\n  Falloff \"none\"\n  Shadows 0\n}\n"
    "Light \"Shadowed\" \"point\" {\n  Intensity 2\n  Position 0 5 0\n  Falloff \"none\"\n}\n"
    "Object \"Ball\" {\n  Sphere 0 2 0 1\n}\n";

class LightTable : public testing::Test {
protected:
    void SetUp() override {
        desc_ = parseScene(Lights, "table.scene", ".");
        // The model is empty until this call fills it from the description. The illumination makes
        // its table from model and world when constructed, so it has to come last.
        world_ = buildWorld(desc_, model_);
        illumination_ = std::make_unique<SceneIllumination>(model_, world_);
    }
    // Asks for one light at one point. The receiver defaults to null, which stands for a point on
    // no object; dir and col are written by the illumination, not here.
    std::int32_t shine(LWItemID light, const Vec3 &p, Vec3 &dir, Vec3 &col, LWItemID receiver = nullptr) const {
        SampleSpec spec;
        spec.position = p;
        spec.object = receiver;
        const LWNodalAccess access = makeAccess(spec);
        return illumination_->illuminate(access, light, p.data(), dir.data(), col.data());
    }

    SceneDesc desc_;
    SceneModel model_;
    SceneWorld world_;
    std::unique_ptr<SceneIllumination> illumination_;
};

TEST_F(LightTable, ColourIsTheLightsColourTimesIntensityTimesAttenuationToTheBit) {
    const Vec3 points[] = {{0.3, 0.0, 0.2}, {-4.1, 0.8, 7.2}, {5.0, 0.01, -3.0}, {0.25, 1.5, 9.0}, {1.2, 0.0, 1.3}};
    // Stops before the last light, "Shadowed", whose answer also depends on the ball. Writing i +
    // 1 on the left keeps an empty list from wrapping around to a huge bound.
    for (std::size_t i = 0; i + 1 < model_.lights().size(); ++i) {
        const SceneLight &light = model_.lights()[i];
        // The model's lights and the world's shapes run in parallel, so one index names the same
        // light in both.
        const LightShape &shape = world_.lights[i];
        int reached = 0;
        for (const Vec3 &p : points) {
            Vec3 wantDir{};
            double distance = 0.0;
            ASSERT_TRUE(lightDirection(shape, p, wantDir, distance));
            const double a = lightAttenuation(shape, wantDir, distance);
            Vec3 dir{}, col{};
            const std::int32_t got = shine(light.id, p, dir, col);
            // A light that does not reach the point, as outside a spot's cone, has attenuation 0
            // and must answer 0; its colour is then not looked at.
            EXPECT_EQ(got, a > 0.0 ? 1 : 0) << light.name;
            if (!got) continue;
            ++reached;
            // The grouping is part of what is tested: intensity times attenuation is formed first,
            // then multiplied into the colour. Multiplying the colour by the intensity first can
            // round differently in the last bit.
            const Vec3 want = scale(light.color, light.intensity * a);
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(dir[k], wantDir[k]) << light.name << " direction " << k;
                EXPECT_EQ(col[k], want[k]) << light.name << " colour " << k;
            }
        }
        // Without this a light that missed all five points would pass with no colour compared.
        EXPECT_GT(reached, 0) << light.name << " reaches none of the points";
    }
}

TEST_F(LightTable, IdsAtAndPastTheTablesEndsAnswerNothing) {
    const std::size_t count = model_.lights().size();
    // Item IDs are pointers, so the step of one is made on the integer; the result lies just below
    // the table and must not be taken for an index.
    const auto justBefore =
        reinterpret_cast<LWItemID>(reinterpret_cast<std::uintptr_t>(SceneModel::lightId(0)) - 1);
    const struct {
        const char *name;
        LWItemID id;
        bool known;
    } cases[] = {
        {"first light", SceneModel::lightId(0), true},
        {"last light", SceneModel::lightId(count - 1), true},
        {"one past the last", SceneModel::lightId(count), false},
        {"one before the first", justBefore, false},
        {"an object", SceneModel::objectId(0), false},
        {"no item", LWITEM_NULL, false},
        {"the modeling host's light", ModelerLight, false},
    };
    // The line from "Shadowed" at (0, 5, 0) to this point passes about 1.94 from the ball's
    // centre, outside its radius of 1, so the last light answers 1 despite casting shadows.
    const Vec3 p{3.0, 0.0, 3.0}; // clear of the ball
    for (const auto &c : cases) {
        // The sevens are marks: they must still be there after an unknown ID, which shows that a
        // refusal writes to neither output.
        Vec3 dir{7, 7, 7}, col{7, 7, 7};
        EXPECT_EQ(shine(c.id, p, dir, col), c.known ? 1 : 0) << c.name;
        if (!c.known) {
            EXPECT_EQ(dir, (Vec3{7, 7, 7})) << c.name;
            EXPECT_EQ(col, (Vec3{7, 7, 7})) << c.name;
        }
        SampleSpec spec;
        spec.position = p;
        const LWNodalAccess access = makeAccess(spec);
        double sdir[3] = {0, 0, 0};
        // The same IDs go through the second entry point, which tells known from unknown by a
        // positive intensity.
        const double intensity = illumination_->illuminateSample(access, c.id, p.data(), sdir, nullptr, nullptr);
        EXPECT_EQ(intensity > 0.0, c.known) << c.name;
    }
}

TEST_F(LightTable, ReceiversTheModelDoesNotHoldTakeShadowsTheirOwnIncluded) {
    const LWItemID shadowed = model_.findLight("Shadowed")->id;
    const LWItemID ball = model_.findObject("Ball")->id;
    const std::size_t objects = model_.objects().size();
    // Under the ball, and on its underside as seen by the ball itself (self
    // shadow is on) or by any receiver the table does not hold.
    const LWItemID receivers[] = {nullptr, ball, SceneModel::objectId(objects), SceneModel::lightId(0)};
    for (LWItemID receiver : receivers) {
        Vec3 dir{}, col{};
        // The ray from height 5 down to the origin runs through the ball between heights 3 and 1,
        // so the light is blocked.
        EXPECT_EQ(shine(shadowed, {0, 0, 0}, dir, col, receiver), 0);
        EXPECT_EQ(shine(shadowed, {0, 1, 0}, dir, col, receiver), 0);
        // This ray passes about 1.54 from the ball's centre and is clear, which shows that the
        // zeros above come from shadow and not from the receiver being unknown.
        EXPECT_EQ(shine(shadowed, {3, 0, 0}, dir, col, receiver), 1); // beside the ball
    }
}

} // namespace
} // namespace qelhost::scene
