// The per-sample answers of illuminate: a light asked again at the same
// position is answered from the sample's own record, by whichever caller
// asks, while other lights, other positions, the ray casts and the light
// samples go through; the record is emptied by each scope, and a full one
// still answers correctly. The access record filled in place matches the
// one built afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/sample.h"

namespace qelhost {
namespace {

LWItemID light(std::uintptr_t n) { return reinterpret_cast<LWItemID>(n); }

// Answers from the light and the position, counting what it is asked; light
// 13 never reaches.
class CountingIllumination : public Illumination {
public:
    mutable int illuminates = 0, casts = 0, shades = 0;

    std::int32_t illuminate(const LWNodalAccess &, LWItemID l, const double p[3], double dir[3],
                            double color[3]) const override {
        ++illuminates;
        const auto n = static_cast<double>(reinterpret_cast<std::uintptr_t>(l));
        if (n == 13) return 0;
        for (int i = 0; i < 3; ++i) {
            dir[i] = p[i] - n;
            color[i] = n * (i + 1) + p[0];
        }
        return static_cast<std::int32_t>(n);
    }
    double rayCast(const LWNodalAccess &, const double *, const double *) const override { return ++casts; }
    double rayShade(const LWNodalAccess &, const double *, const double *, LWShaderAccess *) const override {
        return ++shades;
    }
};

struct Answer {
    std::int32_t reached;
    double dir[3], color[3];
};

// Asks through the record's own call, as a node does.
Answer ask(const LWNodalAccess &access, std::uintptr_t l, const double p[3]) {
    Answer a{};
    for (int i = 0; i < 3; ++i) a.dir[i] = a.color[i] = -7.0; // left as they are when nothing arrives
    a.reached = access.illuminate(light(l), p, a.dir, a.color);
    return a;
}

bool same(const Answer &a, const Answer &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SampleAnswers, EachLightAtAPositionIsAskedOncePerSample) {
    const CountingIllumination lights;
    const LWNodalAccess access = makeAccess({});
    const double p[3] = {1, 2, 3};
    const double q[3] = {1, 2, std::nextafter(3.0, 4.0)};
    // The answers without the record, one call each.
    Answer fresh[4];
    {
        const SampleScope scope(lights, access);
        fresh[0] = ask(access, 5, p);
        fresh[1] = ask(access, 6, p);
        fresh[2] = ask(access, 5, q);
        fresh[3] = ask(access, 13, p);
        EXPECT_EQ(lights.illuminates, 4);
        EXPECT_TRUE(same(ask(access, 5, p), fresh[0]));
        EXPECT_EQ(lights.illuminates, 5) << "without the record every call goes through";
    }
    EXPECT_EQ(fresh[3].reached, 0);
    EXPECT_EQ(fresh[3].dir[0], -7.0);

    lights.illuminates = 0;
    LightAnswers answers;
    {
        const SampleScope scope(lights, access, &answers);
        struct Ask {
            std::uintptr_t light;
            const double *at;
            const Answer &want;
            int callsAfter;
        };
        const Ask asks[] = {
            {5, p, fresh[0], 1}, {5, p, fresh[0], 1},  // the diffuse node, then the specular
            {6, p, fresh[1], 2}, {5, q, fresh[2], 3},  // another light; a position one bit away
            {13, p, fresh[3], 4}, {13, p, fresh[3], 4}, // nothing arrives, twice
            {6, p, fresh[1], 4}, {5, q, fresh[2], 4},
        };
        for (const Ask &a : asks) {
            SCOPED_TRACE(testing::Message() << "light " << a.light << " after " << a.callsAfter);
            EXPECT_TRUE(same(ask(access, a.light, a.at), a.want));
            EXPECT_EQ(lights.illuminates, a.callsAfter);
        }
        // The nodes' rays are cast each time they ask.
        const double o[3] = {0, 0, 0}, d[3] = {0, 0, 1};
        LWShaderAccess hit;
        EXPECT_EQ(access.rayCast(o, d), 1.0);
        EXPECT_EQ(access.rayCast(o, d), 2.0);
        EXPECT_EQ(access.rayShade(o, d, &hit), 1.0);
        EXPECT_EQ(access.rayShade(o, d, &hit), 2.0);
        // illuminateSample asks afresh too (the default one through illuminate).
        double sampled[3];
        EXPECT_EQ(access.illuminateSample(light(5), p, sampled, nullptr, nullptr), 1.0);
        EXPECT_EQ(lights.illuminates, 5);
        {
            // A scope without a record inside: its calls go through, and the
            // outer record comes back after it.
            const SampleScope inner(lights, access);
            (void)ask(access, 5, p);
            EXPECT_EQ(lights.illuminates, 6);
        }
        (void)ask(access, 5, p);
        EXPECT_EQ(lights.illuminates, 6);
    }
    {
        // The next sample's scope empties the record.
        const SampleScope scope(lights, access, &answers);
        EXPECT_EQ(answers.count, 0);
        EXPECT_TRUE(same(ask(access, 5, p), fresh[0]));
        EXPECT_EQ(lights.illuminates, 7);
    }
}

TEST(SampleAnswers, AFullRecordStillAnswersEveryLight) {
    const CountingIllumination lights;
    const LWNodalAccess access = makeAccess({});
    const double p[3] = {0.5, -1, 2};
    LightAnswers answers;
    const SampleScope scope(lights, access, &answers);
    const int many = LightAnswers::Capacity + 5;
    std::vector<Answer> first;
    for (int l = 1; l <= many; ++l) first.push_back(ask(access, static_cast<std::uintptr_t>(100 + l), p));
    EXPECT_EQ(answers.count, LightAnswers::Capacity);
    for (int l = 1; l <= many; ++l) {
        const Answer again = ask(access, static_cast<std::uintptr_t>(100 + l), p);
        EXPECT_TRUE(same(again, first[static_cast<std::size_t>(l - 1)])) << "light " << l;
    }
    EXPECT_EQ(lights.illuminates, many + 5) << "only the lights past the record's room are asked again";
}

// A record filled in place, sample after sample, equals one built afresh for
// each, whatever the earlier sample left (illuminate taken away included).
TEST(SampleAnswers, RecordsFilledInPlaceMatchFreshOnes) {
    std::vector<SampleSpec> specs(4);
    specs[0].position = {1, 2, 3};
    specs[0].normal = {0, 0, 2};
    specs[0].withIlluminate = false;
    specs[0].flags = LWRT_CAMERA;
    specs[1].position = {-1, 0.5, 4};
    specs[1].normal = {0.6, 0.8, 0};
    specs[1].unitVectors = true;
    specs[1].rayDir = Vec3{0, 0, 1};
    specs[1].geometricNormal = Vec3{0, 1, 0};
    specs[1].interpolatedNormal = Vec3{0.8, 0.6, 0};
    specs[1].object = light(0x4F000002);
    specs[1].polygon = 17;
    specs[1].threadIndex = 3;
    specs[1].spotSize = 0.25;
    specs[2].position = {0, 0, 0};
    specs[2].raySource = {0, 0, -5};
    specs[2].bounces = 2;
    specs[3] = specs[0];
    LWNodalAccess inPlace = accessTemplate();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        fillAccessInPlace(inPlace, specs[i]);
        const LWNodalAccess fresh = makeAccess(specs[i]);
        EXPECT_EQ(std::memcmp(&inPlace, &fresh, sizeof fresh), 0) << "sample " << i;
    }
}

} // namespace
} // namespace qelhost
