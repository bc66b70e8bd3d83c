// One node instance of the built module evaluated from many render threads at
// once: every thread must see exactly the answers of a single thread, bit for
// bit, for every node. The samples lie on a floor under a ball that
// shadows the lights and that the Shadow node's ray casts hit. The ball is
// traced here in closed form rather than by the scene tracer, whose build
// runs on worker threads that the thread checker cannot follow.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/session.h"
#include "core/nodes.h"
#include "core/sample.h"
#include "frame/node_table.h"
#include "support/built_module.h"
#include "support/node_rig.h"

namespace qelhost {
namespace {

constexpr int ThreadCount = 8;
constexpr int PassesPerThread = 3;

// Distant lights from the scene model, as the simple evaluation gives them,
// shadowed by one ball that the ray casts hit as well. Only reads, so every
// thread may call it at once.
class BallIllumination : public SimpleIllumination {
public:
    BallIllumination(const SceneModel &scene, LWItemID ball) : SimpleIllumination(scene), ball_(ball) {}

    std::int32_t illuminate(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], double color[3]) const override {
        if (!SimpleIllumination::illuminate(access, light, position, direction, color)) return 0;
        const double toward[3] = {-direction[0], -direction[1], -direction[2]};
        return hitDistance(position, toward) > 0 ? 0 : 1;
    }
    double rayShade(const LWNodalAccess &access, const double origin[3], const double direction[3],
                    LWShaderAccess *hit) const override {
        const double t = hitDistance(origin, direction);
        if (!(t > 0)) {
            *hit = LWShaderAccess{};
            return -1.0;
        }
        ShaderHit h;
        h.distance = t;
        for (std::size_t i = 0; i < 3; ++i) {
            h.position[i] = origin[i] + t * direction[i];
            h.geometricNormal[i] = (h.position[i] - Centre[i]) / Radius;
        }
        h.shadingNormal = h.geometricNormal;
        h.object = ball_;
        fillShaderAccess(*hit, access, origin, direction, h);
        return t;
    }
    // The unshadowed light, so that the Shadow node decides by its own casts.
    double illuminateSample(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], LightSampleFunc *func, void *userData) const override {
        double color[3] = {0, 0, 0};
        if (!SimpleIllumination::illuminate(access, light, position, direction, color)) return 0;
        const double sample[4] = {color[0], color[1], color[2], 1.0};
        if (func) func(userData, light, direction, sample);
        return 1;
    }

private:
    static constexpr double Centre[3] = {0, 1.2, 0};
    static constexpr double Radius = 0.6;

    // The nearer hit on the ball ahead of the origin along a unit direction,
    // or 0.
    static double hitDistance(const double origin[3], const double dir[3]) {
        const double o[3] = {origin[0] - Centre[0], origin[1] - Centre[1], origin[2] - Centre[2]};
        const double b = o[0] * dir[0] + o[1] * dir[1] + o[2] * dir[2];
        const double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - Radius * Radius;
        const double disc = b * b - c;
        if (!(disc > 0)) return 0;
        const double root = std::sqrt(disc);
        const double nearer = -b - root, farther = -b + root;
        return nearer > 1e-9 ? nearer : farther > 1e-9 ? farther : 0;
    }

    LWItemID ball_;
};

// Lights of three colours from three directions above the floor.
void addLights(SceneModel &scene) {
    SceneLight key;
    key.name = "Key";
    key.direction = {0.3, 1, -0.2};
    scene.addLight(key);
    SceneLight fill;
    fill.name = "Fill";
    fill.direction = {-0.6, 0.5, 0.4};
    fill.color = {0.4, 0.5, 0.7};
    scene.addLight(fill);
    SceneLight rim;
    rim.name = "Rim";
    rim.direction = {0, 1, 1};
    rim.color = {1, 0.9, 0.6};
    rim.intensity = 2;
    scene.addLight(rim);
}

const NodeSetup Setups[] = {
    {"Lambert", {{"Incidence", "180"}, {"Sharpness", "30%"}, {"Ambient", "1"}, {"LightFilter", "Key;Fill"}}, {},
     "Color"},
    {"OrenNayar", {{"Roughness", "60%"}, {"Incidence", "180"}}, {{"Diffuse", {0.9}}}, "Color"},
    {"Blinn D", {{"Linear", "1"}, {"Sharpness", "25%"}}, {{"Color", {0.9, 0.7, 0.5}}}, "Diffuse"},
    {"Blinn LW", {{"Highlights", "50%"}, {"Color", "1,0.5,0.2"}}, {{"Specular", {0.8}}}, "Glossiness"},
    {"Phong STD", {{"Glossiness", "30%"}, {"LightFilter", "*;!Rim"}}, {{"Highlights", {0.7}}, {"Color", {0.3, 0.6, 0.9}}},
     "Specular"},
    {"CookTorrance", {{"IOR", "1.5"}, {"Highlights", "20%"}}, {{"Color", {1, 0.8, 0.6}}}, "Glossiness"},
    {"Blinn LW Ex", {{"Type", "Square"}, {"SquareThreshold", "0.3"}, {"UpAxis", "X"}},
     {{"Rotate", {0.3}}, {"Move", {0.1, 0.05, 0}}, {"SplitMove", {0.05, 0.1, 0}}}, "Scale"},
    {"HairHilight", {{"NL Offset", "0.3"}, {"NL Scale", "0.05"}, {"Linear#1", "1"}, {"NV Offset", "0.1"}},
     {{"NV Scale", {0.2}}}, "NL Scale"},
    {"Shadow", {{"LightFilter", "Key;Rim"}}, {}, nullptr},
};

Vec3 shade(NodeInstance &node, const Illumination &illumination, const SampleSpec &spec) {
    LWNodalAccess access = makeAccess(spec);
    SampleScope scope(illumination, access);
    return node.evaluate(&access);
}

using Threads = BuiltModuleSuite<testing::TestWithParam<NodeSetup>>;

TEST_P(Threads, EightThreadsGiveTheSingleThreadAnswers) {
    const NodeSetup &setup = GetParam();
    NodeSession session(*module, setup.node, {});
    ASSERT_NO_FATAL_FAILURE(applySetup(session, setup));

    SceneModel &scene = session.host().scene();
    addLights(scene);
    scene.ambient = {0.1, 0.1, 0.1};
    SceneObject floorObject;
    floorObject.name = "Floor";
    const LWItemID floor = scene.addObject(floorObject);
    SceneObject ballObject;
    ballObject.name = "Ball";
    const BallIllumination illumination(scene, scene.addObject(ballObject));
    NodeInstance &node = session.node();
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    ASSERT_EQ(node.newTime(1, 0.0), nullptr);

    const std::vector<SampleSpec> samples = sampleTable(floor);
    std::vector<Vec3> serial;
    for (const SampleSpec &s : samples) serial.push_back(shade(node, illumination, s));
    // A table whose answers are all alike would prove little.
    ASSERT_GT(std::set<Vec3>(serial.begin(), serial.end()).size(), 1u);

    struct Outcome {
        std::size_t mismatches = 0;
        std::size_t firstSample = 0;
        Vec3 got{};
    };
    std::vector<Outcome> outcomes(ThreadCount);
    // Every thread waits until all have started, by spinning: std::latch's
    // wait was seen to miss its wake-up under wine with a loaded machine,
    // leaving the test hung with every thread asleep.
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            while (started.load() < ThreadCount) std::this_thread::yield();
            Outcome &outcome = outcomes[t];
            const std::size_t n = samples.size();
            for (int pass = 0; pass < PassesPerThread; ++pass)
                for (std::size_t k = 0; k < n; ++k) {
                    // Each thread walks the table from its own place.
                    const std::size_t index = (k + 11 * t + 5 * pass) % n;
                    const Vec3 got = shade(node, illumination, samples[index]);
                    if (std::memcmp(got.data(), serial[index].data(), sizeof got) != 0 &&
                        outcome.mismatches++ == 0) {
                        outcome.firstSample = index;
                        outcome.got = got;
                    }
                }
        });
    for (std::thread &t : threads) t.join();
    node.cleanup();

    for (int t = 0; t < ThreadCount; ++t) {
        const Outcome &o = outcomes[t];
        EXPECT_EQ(o.mismatches, 0u) << "thread " << t << ", first at sample " << o.firstSample << ": got "
                                    << o.got[0] << "," << o.got[1] << "," << o.got[2] << " for "
                                    << serial[o.firstSample][0] << "," << serial[o.firstSample][1] << ","
                                    << serial[o.firstSample][2];
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, Threads, testing::ValuesIn(Setups), nodeName);

// A node added to the module's table needs its setup above.
TEST(ThreadSetups, CoverEveryNode) {
    std::set<std::string> setups, nodes;
    for (const NodeSetup &s : Setups) setups.insert(s.node);
    for (const qel::NodeRow &row : qel::NodeRows) nodes.insert(row.userName);
    EXPECT_EQ(setups, nodes);
}

} // namespace
} // namespace qelhost
