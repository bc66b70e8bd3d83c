// The render's short cuts against the long way round: each light answered
// once per sample, shadow rays traced a run at a time ahead of shading, the
// spheres and planes tested beside Embree, and the camera samples' records
// filled in place all give the very image that asking, tracing and filling
// everything afresh gives; the Shadow node's own rays are cast as before.
// The tracer's stream answers each ray as the ray alone would be answered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/module.h"
#include "render/scene_render.h"
#include "scene/lights.h"
#include "scene/obj_mesh.h"
#include "scene/raytracer.h"
#include "support/temp_folder.h"

namespace qelhost::render {
namespace {

namespace fs = std::filesystem;

std::string ringPath() { return (fs::path(QEL_SOURCE_DIR) / "examples/ring.obj").string(); }

// Every kind of light and of shadow option: a distant and a point light with
// shadows, a spot whose cone leaves part of the floor out, a light without
// shadows and an inactive one; a ball that does not shadow itself, one that
// receives no shadows, one that casts none, one the point light is excluded
// from, a disc and the ring mesh; nodes that take every light, nodes that
// take some, and the Shadow node's rays on the floor.
std::string mixedScene() {
    return R"(Camera {
  Position 0 3 -6
  Target 0 0.5 0
  FieldOfView 45
  Size 40 30
}
Ambient 0.04 0.04 0.04
Light "Key" "distant" {
  Direction 0.5 -1 0.4
}
Light "Lamp" "point" {
  Color 0.9 0.8 0.6
  Intensity 8
  Position -2 2.5 -1
}
Light "Rim" "spot" {
  Intensity 30
  Position 0 4 4
  Direction 0 -0.6 -1
  Cone 25 8
}
Light "Fill" "distant" {
  Color 0.3 0.35 0.5
  Direction -0.4 -0.5 0.3
  Shadows 0
}
Light "Off" "point" {
  Position 1 3 -2
  Active 0
}
Object "Floor" {
  Plane 0 0 0 0 1 0 20
  Surface "Floor"
}
Object "Self" {
  Sphere -1.4 0.6 0 0.6
  SelfShadow 0
  Surface "Shiny"
}
Object "Deaf" {
  Sphere 0 0.6 0.8 0.6
  ReceiveShadows 0
  Surface "Picky"
}
Object "Ghost" {
  Sphere 1.4 0.6 0 0.6
  CastShadows 0
  Surface "Shiny"
}
Object "Hermit" {
  Sphere 0.3 1.7 -0.5 0.35
  Exclude "Lamp"
  Surface "Shiny"
}
Object "Coin" {
  Disc 1.2 0.05 -1.2 0 1 0 0.5
  Surface "Picky"
}
Object "Ring" {
  Mesh ")" + ringPath() + R"("
  Position -0.3 0.5 -1.6
  Scale 0.5
  Surface "Shiny"
}
Surface "Shiny" {
  Node "Lambert" "Qel_LAMB" {
    Filt ""
  }
  Node "Blinn" "Qel_BLIN" {
    Filt ""
  }
  Constant "Lambert" "Color" 0.8 0.4 0.3
  Diffuse "Lambert"
  Specular "Blinn"
}
Surface "Picky" {
  Node "Lambert" "Qel_LAMB" {
    Filt "Key"
  }
  Node "Cook" "Qel_CKTR" {
    Filt "*;!Key"
  }
  Diffuse "Lambert"
  Specular "Cook"
}
Surface "Floor" {
  Node "Lambert" "Qel_LAMB" {
    Filt ""
  }
  Node "Shadow" "Qel_SHDW" {
    Filt "Key"
  }
  Connect "Shadow" "Color" "Lambert" "Color"
  Diffuse "Lambert"
}
)";
}

// More spheres than are tested beside Embree, so that they go into its BVH
// as user geometry, over a floor under two shadowing lights.
std::string crowdScene() {
    std::string s = R"(Camera {
  Position 0 4 -7
  Target 0 0.3 0
  FieldOfView 50
  Size 36 28
}
Light "Key" "distant" {
  Direction 0.3 -1 0.6
}
Light "Lamp" "point" {
  Intensity 10
  Position 1 3 -2
}
Object "Floor" {
  Plane 0 0 0 0 1 0 20
  Surface "Clay"
}
)";
    for (int i = 0; i < 24; ++i) {
        const double x = (i % 6 - 2.5) * 0.8, z = (i / 6 - 1.5) * 0.8;
        s += "Object \"B" + std::to_string(i) + "\" {\n  Sphere " + std::to_string(x) + " 0.3 " + std::to_string(z) +
             " 0.3\n  Surface \"Clay\"\n}\n";
    }
    s += R"(Surface "Clay" {
  Node "Lambert" "Qel_LAMB" {
    Filt ""
  }
  Node "Phong" "Qel_PHNG" {
    Filt ""
  }
  Diffuse "Lambert"
  Specular "Phong"
}
)";
    return s;
}

struct Rendered {
    Image image;
    RenderStats stats;
};

Rendered renderWith(SceneRenderer &renderer, int w, int h, bool reuse, bool ahead, int threads, int spp = 3) {
    RenderSettings settings;
    settings.samplesPerPixel = spp;
    settings.threads = threads;
    settings.tileSize = 8;
    settings.reuseLightAnswers = reuse;
    settings.shadowsAhead = ahead ? ShadowsAhead::Always : ShadowsAhead::Never;
    Rendered r;
    r.image = renderer.render(w, h, settings, &r.stats);
    return r;
}

struct SceneCase {
    const char *name;
    std::string (*text)();
    int width, height;
};

class ShortCuts : public testing::TestWithParam<SceneCase> {};

// Reusing answers and tracing ahead change where the answers come from,
// never what they are: every combination, at one thread and at three, gives
// the image of the long way round to the bit. The nodes' own rays (the
// Shadow node's marches) are as many either way; only the repeated shadow
// tests go.
TEST_P(ShortCuts, GiveTheImageOfTheLongWayRound) {
    const SceneCase &c = GetParam();
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    qeltest::TempFolder dir("render_speed");
    SceneRenderer renderer(*module, scene::parseScene(c.text(), c.name, dir.path));
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    const Rendered plain = renderWith(renderer, c.width, c.height, false, false, 1);
    EXPECT_EQ(plain.stats.shadowRaysAhead, 0u);
    ASSERT_GT(plain.stats.shadowTests, 0u);
    struct Mode {
        bool reuse, ahead;
        int threads;
    };
    for (const Mode m : {Mode{true, false, 1}, Mode{false, true, 1}, Mode{true, true, 1}, Mode{true, true, 3},
                         Mode{false, false, 3}}) {
        SCOPED_TRACE(std::string("reuse ") + (m.reuse ? "on" : "off") + ", ahead " + (m.ahead ? "on" : "off") +
                     ", threads " + std::to_string(m.threads));
        const Rendered r = renderWith(renderer, c.width, c.height, m.reuse, m.ahead, m.threads);
        EXPECT_EQ(r.image.rgb, plain.image.rgb);
        EXPECT_EQ(r.stats.rayCasts, plain.stats.rayCasts) << "the nodes' own rays";
        EXPECT_EQ(r.stats.primaryRays, plain.stats.primaryRays);
        if (m.reuse) EXPECT_LT(r.stats.shadowTests, plain.stats.shadowTests) << "the specular nodes' repeats go";
        else EXPECT_EQ(r.stats.shadowTests, plain.stats.shadowTests);
        if (m.ahead) {
            EXPECT_GT(r.stats.shadowRaysAheadUsed, 0u);
            EXPECT_LE(r.stats.shadowRaysAheadUsed, r.stats.shadowRaysAhead);
        } else {
            EXPECT_EQ(r.stats.shadowRaysAhead, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ShortCuts,
                         testing::Values(SceneCase{"mixed", mixedScene, 40, 30},
                                         SceneCase{"crowd", crowdScene, 36, 28}),
                         [](const testing::TestParamInfo<SceneCase> &info) { return std::string(info.param.name); });

// Once a surface's lights are learnt, the rays traced ahead are the ones its
// nodes ask for: on the gallery nearly every one is taken.
TEST(ShortCuts, RaysTracedAheadAreTheOnesTheNodesAskFor) {
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    SceneRenderer renderer(*module, scene::readScene(fs::path(QEL_SOURCE_DIR) / "examples/gallery.scene"));
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    const Rendered r = renderWith(renderer, 160, 120, true, true, 2, 2);
    ASSERT_GT(r.stats.shadowRaysAhead, 0u);
    EXPECT_GT(static_cast<double>(r.stats.shadowRaysAheadUsed), 0.97 * static_cast<double>(r.stats.shadowRaysAhead));
    EXPECT_LE(r.stats.shadowRaysAheadUsed, r.stats.shadowTests);
}

// By default the rays are traced ahead only where the meshes are large
// enough for Embree's traversal to be the cost: not on the gallery, but over
// a floor of some ten thousand triangles, with the image as without.
TEST(ShortCuts, TheDefaultTracesAheadOnlyOverLargeMeshes) {
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    RenderSettings settings;
    settings.samplesPerPixel = 2;
    settings.tileSize = 16;
    {
        SceneRenderer gallery(*module, scene::readScene(fs::path(QEL_SOURCE_DIR) / "examples/gallery.scene"));
        gallery.begin(LWINIT_RENDER);
        gallery.setFrame(0);
        RenderStats stats;
        (void)gallery.render(80, 60, settings, &stats);
        EXPECT_EQ(stats.shadowRaysAhead, 0u);
        EXPECT_LT(gallery.world().tracer->meshTriangles(), LargeMeshTriangles);
    }
    qeltest::TempFolder dir("render_speed");
    {
        // A 72 x 72 grid of squares, two triangles each, a little wavy.
        std::ofstream obj(dir.path / "grid.obj");
        const int n = 72;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j)
                obj << "v " << (i - n / 2) * 0.1 << ' ' << 0.05 * std::sin(i * 0.7) * std::cos(j * 0.5) << ' '
                    << (j - n / 2) * 0.1 << '\n';
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int a = i * (n + 1) + j + 1, b = a + n + 1;
                obj << "f " << a << ' ' << a + 1 << ' ' << b + 1 << "\nf " << a << ' ' << b + 1 << ' ' << b << '\n';
            }
    }
    std::string text = mixedScene();
    const std::string floor = "Object \"Floor\" {\n  Plane 0 0 0 0 1 0 20\n";
    ASSERT_NE(text.find(floor), std::string::npos);
    text.replace(text.find(floor), floor.size(), "Object \"Floor\" {\n  Mesh \"grid.obj\"\n");
    SceneRenderer renderer(*module, scene::parseScene(text, "grid", dir.path));
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    ASSERT_GE(renderer.world().tracer->meshTriangles(), LargeMeshTriangles);
    RenderStats byDefault;
    const Image a = renderer.render(40, 30, settings, &byDefault);
    EXPECT_GT(byDefault.shadowRaysAhead, 0u);
    settings.shadowsAhead = ShadowsAhead::Never;
    settings.reuseLightAnswers = false;
    const Image b = renderer.render(40, 30, settings);
    EXPECT_EQ(a.rgb, b.rgb);
}

} // namespace
} // namespace qelhost::render

namespace qelhost::scene {
namespace {

TracedObject traced(Shape shape, std::uintptr_t item, bool casts = true) {
    TracedObject obj;
    obj.shape = std::move(shape);
    obj.item = reinterpret_cast<LWItemID>(item);
    obj.castsShadows = casts;
    return obj;
}

// Spheres, a plane, a disc and a mesh; the ring is item 9, the non-caster 4.
std::vector<TracedObject> shapes() {
    std::vector<TracedObject> objects;
    objects.push_back(traced(Plane{{0, 0, 0}, {0, 1, 0}, 10}, 1));
    objects.push_back(traced(Sphere{{-1, 0.5, 0}, 0.5}, 2));
    objects.push_back(traced(Sphere{{1, 0.5, 0.3}, 0.5}, 3));
    objects.push_back(traced(Sphere{{0, 1.5, 0.5}, 0.4}, 4, false));
    objects.push_back(traced(Disc{{0, 0.8, -1}, {0.3, 1, 0}, 0.6}, 5));
    Mesh ring = loadObjMesh(std::filesystem::path(QEL_SOURCE_DIR) / "examples/ring.obj");
    for (Vec3 &v : ring.vertices) v = add(scale(v, 0.6), {0.2, 0.6, -0.3});
    objects.push_back(traced(std::move(ring), 9));
    return objects;
}

// Random shadow rays in runs of a dozen toward one light, as a run of
// samples casts them: from points clustered around the shapes (half of them
// on the surfaces, where the receiver's own filter matters), toward a point
// or along a direction, under each filter; now and then one that is not
// wanted.
std::vector<ShadowRay> randomShadowRays(const RayTracer &onSurfaces, std::size_t n) {
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<ShadowRay> rays;
    const LWItemID ignores[] = {LWITEM_NULL, reinterpret_cast<LWItemID>(2), reinterpret_cast<LWItemID>(9)};
    Vec3 toward{}, around{};
    bool distant = false;
    double spread = 0.0;
    while (rays.size() < n) {
        if (rays.size() % 12 == 0) {
            distant = rays.size() % 36 == 0;
            toward = distant ? normalized(Vec3{u(rng), 1.0 + u(rng), u(rng)}) : Vec3{3 * u(rng), 2.5 + u(rng), 3 * u(rng)};
            around = {2.0 * u(rng), 1.0 + u(rng), 2.0 * u(rng)};
            spread = rays.size() % 24 == 0 ? 0.05 : 0.6;
        }
        ShadowRay r;
        Vec3 from = add(around, {spread * u(rng), spread * u(rng), spread * u(rng)});
        if (rays.size() % 2 == 0)
            if (const auto hit = onSurfaces.intersect(from, {0.1 * u(rng), -1.0, 0.1 * u(rng)})) from = hit->position;
        r.from = from;
        r.distant = distant;
        r.toward = toward;
        r.filter.castersOnly = rays.size() % 5 != 0;
        r.filter.ignore = ignores[rays.size() % 3];
        r.wanted = rays.size() % 17 != 0;
        rays.push_back(r);
    }
    return rays;
}

// The stream answers each ray as occluded or occludedAlongUnit answers it
// alone, with the shapes beside Embree and with all of them inside it; the
// two ways also find the same first hits.
TEST(TracerStream, AnswersEachRayAsItsOwnTestDoes) {
    const RayTracer beside(shapes());
    const RayTracer inside(shapes(), TracerOptions{0});
    ASSERT_EQ(beside.analyticBeside(), 5u);
    ASSERT_EQ(inside.analyticBeside(), 0u);
    std::vector<ShadowRay> rays = randomShadowRays(beside, 4000);
    std::size_t blocked = 0;
    for (const RayTracer *tracer : {&beside, &inside}) {
        SCOPED_TRACE(tracer == &beside ? "beside" : "inside");
        std::vector<ShadowRay> streamed = rays;
        tracer->occludedStream(streamed.data(), streamed.size());
        for (std::size_t i = 0; i < rays.size(); ++i) {
            if (!rays[i].wanted) continue;
            const ShadowRay &r = rays[i];
            const bool alone = r.distant ? tracer->occludedAlongUnit(r.from, r.toward, r.filter)
                                         : tracer->occluded(r.from, r.toward, r.filter);
            ASSERT_EQ(streamed[i].blocked, alone) << "ray " << i;
            if (tracer == &beside) blocked += alone;
        }
    }
    EXPECT_GT(blocked, rays.size() / 10);
    EXPECT_LT(blocked, rays.size() * 9 / 10);

    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 4000; ++i) {
        const Vec3 origin{3 * u(rng), 1.5 + 1.5 * u(rng), -4 + u(rng)};
        const Vec3 dir{0.5 * u(rng), -0.3 + 0.4 * u(rng), 1.0};
        const auto a = beside.intersect(origin, dir);
        const auto b = inside.intersect(origin, dir);
        ASSERT_EQ(a.has_value(), b.has_value()) << "ray " << i;
        if (!a) continue;
        EXPECT_EQ(a->object, b->object) << "ray " << i;
        EXPECT_EQ(a->distance, b->distance) << "ray " << i;
        EXPECT_EQ(a->position, b->position) << "ray " << i;
        EXPECT_EQ(a->shadingNormal, b->shadingNormal) << "ray " << i;
    }
}

// Fans of rays from one origin, narrow and wide, find with intersectFan
// what each finds alone: the spheres ruled out for a group are ones no ray
// of it meets.
TEST(TracerStream, FansFindWhatEachRayFindsAlone) {
    std::vector<TracedObject> crowd = shapes();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 40; ++i)
        crowd.push_back(traced(Sphere{{3 * u(rng), 0.6 + 0.5 * u(rng), 3 * u(rng)}, 0.05 + 0.2 * (u(rng) + 1)},
                               static_cast<std::uintptr_t>(100 + i)));
    const RayTracer few(shapes());
    const RayTracer many(std::move(crowd), TracerOptions{64});
    for (const RayTracer *tracer : {&few, &many}) {
        for (int fan = 0; fan < 200; ++fan) {
            const Vec3 origin{4 * u(rng), 1.5 + 1.5 * u(rng), -4 + 2 * u(rng)};
            const Vec3 axis = normalized(sub(Vec3{u(rng), 0.5 * u(rng), u(rng)}, origin));
            const double width = fan % 3 == 0 ? 0.002 : fan % 3 == 1 ? 0.05 : 0.5;
            std::vector<Vec3> dirs;
            for (int i = 0; i < 37; ++i) dirs.push_back(add(axis, {width * u(rng), width * u(rng), width * u(rng)}));
            if (fan % 10 == 0) dirs[5] = {0, 0, 0}; // meets nothing, alone or in a fan
            std::vector<std::optional<RayHit>> hits(dirs.size());
            tracer->intersectFan(origin, dirs.data(), dirs.size(), hits.data());
            for (std::size_t i = 0; i < dirs.size(); ++i) {
                const auto alone = tracer->intersect(origin, dirs[i]);
                ASSERT_EQ(hits[i].has_value(), alone.has_value()) << "fan " << fan << " ray " << i;
                if (!alone) continue;
                EXPECT_EQ(hits[i]->object, alone->object) << "fan " << fan << " ray " << i;
                EXPECT_EQ(hits[i]->distance, alone->distance) << "fan " << fan << " ray " << i;
                EXPECT_EQ(hits[i]->shadingNormal, alone->shadingNormal) << "fan " << fan << " ray " << i;
            }
        }
    }
}

// A test that asks exactly what a ray answered ahead asked takes that answer
// (here a false one, to show where it came from) and marks it used; a test
// that differs in a bit of its origin or in its filter traces its own ray.
TEST(TracerStream, AnswersAheadServeOnlyTheTestTheyWereTracedFor) {
    const RayTracer tracer(shapes());
    const Vec3 under{-1, 0.0, 0}; // below the first sphere, on the floor
    const Vec3 up{0, 1, 0};
    OcclusionFilter filter;
    ASSERT_TRUE(tracer.occludedAlongUnit(under, up, filter));
    ShadowRay ahead[2];
    ahead[0].from = under;
    ahead[0].toward = up;
    ahead[0].distant = true;
    ahead[0].wanted = true;
    ahead[0].blocked = false; // not what the ray would answer
    ahead[1] = ahead[0];
    ahead[1].wanted = false; // never answers
    ahead[1].blocked = true;
    RayTracer::answerAhead(ahead, 2);
    EXPECT_FALSE(tracer.occludedAlongUnit(under, up, filter));
    EXPECT_TRUE(ahead[0].used);
    const Vec3 nudged{std::nextafter(-1.0, 0.0), 0.0, 0};
    EXPECT_TRUE(tracer.occludedAlongUnit(nudged, up, filter));
    OcclusionFilter ignoring = filter;
    ignoring.ignore = reinterpret_cast<LWItemID>(7);
    EXPECT_TRUE(tracer.occludedAlongUnit(under, up, ignoring));
    EXPECT_TRUE(tracer.occluded(under, {-1, 5, 0}, filter)) << "a point light is another test";
    RayTracer::answerAhead(nullptr, 0);
    EXPECT_TRUE(tracer.occludedAlongUnit(under, up, filter));
}

} // namespace
} // namespace qelhost::scene
