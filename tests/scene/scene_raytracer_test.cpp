// Ray hits and occlusion on each kind of primitive, and meshes read from OBJ.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_command.h"
#include "scene/obj_mesh.h"
#include "scene/raytracer.h"

namespace qelhost::scene {
namespace {

// Turns a plain number into an item handle. No item stands behind it, so these tests only compare
// handles and never read through one.
LWItemID itemId(std::uintptr_t n) { return reinterpret_cast<LWItemID>(n); }

// Built from QEL_SOURCE_DIR, a macro the build has to define, so the scene files are found without
// regard to the working directory.
std::filesystem::path dataDir() { return std::filesystem::path(QEL_SOURCE_DIR) / "tests/data/scenes"; }

// The defaults give a double-sided object that casts shadows. Its place in the list handed to
// RayTracer is what a hit reports as `object`, while the number given here comes back as `item`.
TracedObject traced(Shape shape, std::uintptr_t item, bool singleSided = false, bool casts = true) {
    TracedObject obj;
    obj.shape = std::move(shape);
    obj.item = itemId(item);
    obj.singleSided = singleSided;
    obj.castsShadows = casts;
    return obj;
}

// The tolerance is absolute and applies to each component. EXPECT rather than ASSERT lets one
// failure show all three components.
void expectNear(const Vec3 &got, const Vec3 &want, double tol) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

struct HitCase {
    // Also becomes the gtest case name, so it must be unique in its suite and hold only letters,
    // digits and underscores.
    const char *name;
    Shape shape;
    bool singleSided;
    Vec3 origin;
    // May have any length, since distances are measured in scene units and not in multiples of
    // this vector.
    Vec3 dir;
    double distance;
    Vec3 normal;
};

class PrimitiveHits : public testing::TestWithParam<HitCase> {};

// The expected position is derived from the case and not stored in it. For
// SphereOffCentreUnnormalisedDir the direction (0, 0, 2) becomes (0, 0, 1), and 2.5 along it from
// (1, 2, 0) gives (1, 2, 2.5), the near side of a sphere of radius 0.5 around z = 3.
TEST_P(PrimitiveHits, AnswersDistancePositionNormalItemAndFlags) {
    const HitCase &c = GetParam();
    RayTracer tracer({traced(c.shape, 7, c.singleSided)});
    const auto hit = tracer.intersect(c.origin, c.dir);
    // ASSERT stops the test here on a miss, because the lines below read through the optional.
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(hit->distance, c.distance, 1e-9);
    expectNear(hit->position, add(c.origin, scale(normalized(c.dir), c.distance)), 1e-9);
    expectNear(hit->normal, c.normal, 1e-9);
    EXPECT_EQ(hit->item, itemId(7));
    // The tracer holds a single object, so its index is 0 even though its item handle is 7; the
    // two must not be confused.
    EXPECT_EQ(hit->object, 0u);
    EXPECT_EQ(hit->flags, c.singleSided ? 0u : LWRT_DOUBLESIDED);
}

// The cases expect faces at z = 1 and x = -1, so the cube reaches one unit from the origin rather
// than having edges of one unit. Inside INSTANTIATE_TEST_SUITE_P this runs while gtest registers
// the cases, before any test, so a SceneError thrown there ends the program instead of failing one
// case.
Mesh unitCube() { return loadObjMesh(dataDir() / "cube.obj"); }

// Expected normals belong to the surface and are not turned toward the ray: the plane met from y =
// -2 along +y still answers (0, 1, 0), and the sphere left from its centre answers the outward (1,
// 0, 0). Both of those objects are single-sided and are still hit from behind, so there the
// setting changes the reported flags without hiding the surface. The disc's normal (0, 0, -2) must
// come back with length one.
INSTANTIATE_TEST_SUITE_P(
    EachKind, PrimitiveHits,
    testing::Values(
        HitCase{"SphereFront", Sphere{{0, 0, 0}, 1.0}, false, {0, 0, -5}, {0, 0, 1}, 4.0, {0, 0, -1}},
        HitCase{"SphereFromInsideGivesOutwardNormal", Sphere{{0, 0, 0}, 2.0}, true, {0, 0, 0}, {1, 0, 0}, 2.0, {1, 0, 0}},
        HitCase{"SphereOffCentreUnnormalisedDir", Sphere{{1, 2, 3}, 0.5}, false, {1, 2, 0}, {0, 0, 2}, 2.5, {0, 0, -1}},
        HitCase{"PlaneFromAbove", Plane{{0, -1, 0}, {0, 1, 0}, 100.0}, false, {3, 4, 2}, {0, -1, 0}, 5.0, {0, 1, 0}},
        HitCase{"PlaneBackSideKeepsItsNormal", Plane{{0, 0, 0}, {0, 1, 0}, 100.0}, true, {0, -2, 0}, {0, 1, 0}, 2.0, {0, 1, 0}},
        HitCase{"DiscSlanted", Disc{{0, 0, 4}, {0, 0, -2}, 1.0}, false, {0.5, 0, 0}, {0, 0, 1}, 4.0, {0, 0, -1}},
        HitCase{"MeshFace", unitCube(), false, {0, 0, 5}, {0, 0, -1}, 4.0, {0, 0, 1}},
        HitCase{"MeshSideFaceSingleSided", unitCube(), true, {-6, 0.2, 0.3}, {1, 0, 0}, 5.0, {-1, 0, 0}}),
    [](const testing::TestParamInfo<HitCase> &info) { return std::string(info.param.name); });

// Carries no expected values, as a miss is an empty optional with nothing further to compare.
struct MissCase {
    const char *name;
    Shape shape;
    Vec3 origin;
    Vec3 dir;
};

class PrimitiveMisses : public testing::TestWithParam<MissCase> {};

TEST_P(PrimitiveMisses, AnswerNothing) {
    const MissCase &c = GetParam();
    RayTracer tracer({traced(c.shape, 1)});
    EXPECT_FALSE(tracer.intersect(c.origin, c.dir).has_value());
}

// Several cases sit just past a limit. The first ray passes 1.01 from the centre of a sphere of
// radius 1. The disc is met at (0.8, 0.8), where each coordinate is below the radius 1 but the
// distance is about 1.13, so a square bounds check would wrongly accept it. ZeroDirection has no
// length to divide by when normalising and must give a miss instead of NaN.
INSTANTIATE_TEST_SUITE_P(
    EachKind, PrimitiveMisses,
    testing::Values(MissCase{"SpherePassedBy", Sphere{{0, 0, 0}, 1.0}, {0, 1.01, -5}, {0, 0, 1}},
                    MissCase{"SphereBehindTheOrigin", Sphere{{0, 0, 0}, 1.0}, {0, 0, 5}, {0, 0, 1}},
                    MissCase{"PlaneParallel", Plane{{0, 0, 0}, {0, 1, 0}, 10.0}, {0, 1, 0}, {1, 0, 0}},
                    MissCase{"PlaneOutsideItsSquare", Plane{{0, 0, 0}, {0, 1, 0}, 10.0}, {11, 1, 0}, {0, -1, 0}},
                    MissCase{"DiscOutsideItsRadius", Disc{{0, 0, 0}, {0, 1, 0}, 1.0}, {0.8, 1, 0.8}, {0, -1, 0}},
                    MissCase{"ZeroDirection", Sphere{{0, 0, 0}, 1.0}, {0, 0, -5}, {0, 0, 0}},
                    MissCase{"MeshPassedBy", unitCube(), {0, 1.5, 5}, {0, 0, -1}}),
    [](const testing::TestParamInfo<MissCase> &info) { return std::string(info.param.name); });

// The objects are listed out of depth order, with the sphere first, so answering the first object
// hit instead of the nearest one fails. From z = -5 the cube's front face at z = -1 is 4 away,
// while the sphere begins at z = 9 and the plane stands at z = 20.
TEST(RayTracer, NearestOfSeveralObjectsWins) {
    RayTracer tracer({traced(Sphere{{0, 0, 10}, 1.0}, 1), traced(unitCube(), 2),
                      traced(Plane{{0, 0, 20}, {0, 0, -1}, 50.0}, 3)});
    const auto hit = tracer.intersect({0, 0, -5}, {0, 0, 1});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->item, itemId(2));
    EXPECT_NEAR(hit->distance, 4.0, 1e-9);
    // Leaving the cube's front face the next surface is its back face, then the sphere.
    const auto back = tracer.intersect(hit->position, {0, 0, 1});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->item, itemId(2));
    EXPECT_NEAR(back->position[2], 1.0, 1e-9);
    // This ray starts exactly on the cube's back face at z = 1. Answering that face again at
    // distance zero would give item 2 instead of the sphere.
    const auto sphere = tracer.intersect(back->position, {0, 0, 1});
    ASSERT_TRUE(sphere);
    EXPECT_EQ(sphere->item, itemId(1));
    EXPECT_NEAR(sphere->position[2], 9.0, 1e-9);
}

TEST(RayTracer, RayLeavingASurfaceDoesNotHitItAgain) {
    const Sphere s{{0, 0, 0}, 1.0};
    RayTracer tracer({traced(s, 1), traced(Plane{{0, -1, 0}, {0, 1, 0}, 100.0}, 2)});
    // From points on the sphere, outward rays escape; inward ones reach the far side.
    for (const Vec3 &dir : {Vec3{1, 2, 3}, Vec3{-1, 0.2, 0}, Vec3{0, 1, -1}}) {
        // On a unit sphere about the origin the normalised direction is at once a point of the
        // surface and the outward normal there.
        const Vec3 n = normalized(dir);
        const auto outward = tracer.intersect(n, dir);
        // Only the sphere is ruled out here; a hit on the ground plane would not be the fault this
        // test looks for.
        EXPECT_TRUE(!outward || outward->item != itemId(1));
        // The same starting point must not swallow the real hit opposite: straight through the
        // centre the far side is one diameter, 2, away.
        const auto inward = tracer.intersect(n, scale(dir, -1.0));
        ASSERT_TRUE(inward);
        EXPECT_EQ(inward->item, itemId(1));
        EXPECT_NEAR(inward->distance, 2.0, 1e-9);
    }
    // From the ground plane straight up, away from the sphere: nothing.
    EXPECT_FALSE(tracer.intersect({5, -1, 0}, {0, 1, 0}).has_value());
}

// The rays fit a torus whose axis is y: one comes from outside along -x, one drops onto the tube
// at z = 1, and one falls down the axis through the hole.
TEST(RayTracer, TorusMeshFromExamplesHasOutwardNormals) {
    RayTracer tracer({traced(loadObjMesh(std::filesystem::path(QEL_SOURCE_DIR) / "examples/torus.obj"), 4)});
    const auto outer = tracer.intersect({5, 0, 0}, {-1, 0, 0});
    ASSERT_TRUE(outer);
    // Flat facets only approximate the round tube, so the bound is loose. A unit normal with x
    // above 0.9 lies within about 26 degrees of +x, which still rules out one that points inward.
    EXPECT_GT(outer->normal[0], 0.9);
    const auto top = tracer.intersect({0, 5, 1}, {0, -1, 0});
    ASSERT_TRUE(top);
    EXPECT_GT(top->normal[1], 0.9);
    // Through the hole along the axis nothing is hit.
    EXPECT_FALSE(tracer.intersect({0, 5, 0}, {0, -1, 0}).has_value());
}

// `casts` is the blocker's own setting and `filter` is what the query asks for; `blocked` is the
// answer expected from the two together.
struct OcclusionCase {
    const char *name;
    bool casts;
    OcclusionFilter filter;
    bool blocked;
};

class Occlusion : public testing::TestWithParam<OcclusionCase> {};

// The blocker spans y = 1.5 to 2.5. Both queries start on the plane, which casts shadows and is
// not ignored by the filters, so the cases that expect a clear path also prove that a surface does
// not block a ray leaving it.
TEST_P(Occlusion, BetweenTwoPointsHonoursTheFilter) {
    const OcclusionCase &c = GetParam();
    // A blocker between the points; the receiver's own ground plane under both.
    RayTracer tracer({traced(Sphere{{0, 2, 0}, 0.5}, 1, false, c.casts),
                      traced(Plane{{0, 0, 0}, {0, 1, 0}, 100.0}, 2)});
    EXPECT_EQ(tracer.occluded({0, 0, 0}, {0, 4, 0}, c.filter), c.blocked);
    // With nothing above the blocker, the endless ray must agree with the segment that ends at y =
    // 4.
    EXPECT_EQ(tracer.occludedAlong({0, 0, 0}, {0, 1, 0}, c.filter), c.blocked);
    // The segment that stops short of the blocker is always clear.
    EXPECT_FALSE(tracer.occluded({0, 0, 0}, {0, 1.4, 0}, c.filter));
}

// The filter's first value decides whether only casting objects count, and the second names an
// item to leave out. The non-caster is tried with both settings of the first; the last case leaves
// out a blocker that would otherwise count.
INSTANTIATE_TEST_SUITE_P(
    Filters, Occlusion,
    testing::Values(OcclusionCase{"CasterBlocks", true, {true, LWITEM_NULL}, true},
                    OcclusionCase{"NonCasterLetsLightThrough", false, {true, LWITEM_NULL}, false},
                    OcclusionCase{"NonCasterBlocksWhenAllCount", false, {false, LWITEM_NULL}, true},
                    OcclusionCase{"IgnoredObjectNeverBlocks", true, {true, itemId(1)}, false}),
    [](const testing::TestParamInfo<OcclusionCase> &info) { return std::string(info.param.name); });

// The cube casts shadows and the sphere, spanning z = 5 to 7, does not.
TEST(RayTracer, MeshOcclusionHonoursTheFilter) {
    RayTracer tracer({traced(unitCube(), 1, false, true), traced(Sphere{{0, 0, 6}, 1.0}, 2, false, false)});
    EXPECT_TRUE(tracer.occluded({0, 0, -5}, {0, 0, 5}, {}));
    // With the cube left out, nothing that casts remains on the segment.
    EXPECT_FALSE(tracer.occluded({0, 0, -5}, {0, 0, 5}, {true, itemId(1)}));
    // The segment starts behind the cube and runs right through the sphere, so a clear answer
    // shows that the default filter counts only casting objects.
    EXPECT_FALSE(tracer.occluded({0, 0, 3}, {0, 0, 10}, {}));
}

// Calls the const-like queries on one shared tracer without a lock, so state that one query leaves
// behind for another could show up as a differing answer.
TEST(RayTracer, ThreadsTracingAtOnceGetTheSerialAnswers) {
    RayTracer tracer({traced(Sphere{{0, 0, 0}, 1.0}, 1), traced(unitCube(), 2),
                      traced(Plane{{0, -3, 0}, {0, 1, 0}, 100.0}, 3, false, false)});
    // A fan of rays through the scene, traced once alone and then by many threads.
    std::vector<Vec3> dirs;
    // The directions are deliberately left unnormalised. Their y is fixed at -0.5 so that each ray
    // descends, while x and z sweep round to meet different objects.
    for (int i = 0; i < 64; ++i) dirs.push_back({std::sin(0.1 * i), -0.5, std::cos(0.1 * i) - 1.5});
    const Vec3 origin{0.2, 2.0, 6.0};
    std::vector<double> serial;
    for (const Vec3 &d : dirs) {
        const auto hit = tracer.intersect(origin, d);
        // Packs distance and object index into one number: the plane, index 2, hit at 20 gives
        // 2020, and a miss gives -1. Distances must stay below 1000 for this to be unambiguous.
        // The rays fall 5 units to the plane, which keeps them under about 26.
        serial.push_back(hit ? hit->distance + static_cast<double>(hit->object) * 1000.0 : -1.0);
    }
    // Sized before the threads start, because growing it later would move the inner vectors while
    // threads append to them. Each thread writes only to its own entry.
    std::vector<std::vector<double>> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < answers.size(); ++t) {
        // `t` is captured by value since the loop goes on changing it. The rest may be captured by
        // reference because the threads are joined before those variables go out of scope.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (const Vec3 &d : dirs) {
                    const auto hit = tracer.intersect(origin, d);
                    // Must pack the hit exactly as the serial pass does. The occlusion query that
                    // follows mixes the other kind of traversal in between, and its answer is not
                    // compared.
                    answers[t].push_back(hit ? hit->distance + static_cast<double>(hit->object) * 1000.0 : -1.0);
                    (void)tracer.occluded(origin, add(origin, scale(d, 10.0)), {});
                }
            }
        });
    }
    // The answers may be read only after every join, which also makes the threads' writes visible
    // here.
    for (std::thread &th : threads) th.join();
    for (const auto &a : answers) {
        ASSERT_EQ(a.size(), serial.size() * 50);
        // Compared exactly, without a tolerance: the same ray must run the same arithmetic on any
        // thread. Each thread holds 50 rounds of 64 rays, so the remainder of k by 64 finds the
        // serial answer for the same ray.
        for (std::size_t k = 0; k < a.size(); ++k) ASSERT_EQ(a[k], serial[k % serial.size()]);
    }
}

// An empty object list is a valid scene, and both kinds of query must cope with it.
TEST(RayTracer, EmptySceneHitsNothing) {
    RayTracer tracer({});
    EXPECT_FALSE(tracer.intersect({0, 0, 0}, {0, 0, 1}).has_value());
    EXPECT_FALSE(tracer.occluded({0, 0, 0}, {0, 0, 1}, {}));
}

// Each case writes its files into a folder of its own, made with a name no
// other test process uses and removed afterwards.
class ObjFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               qeltest::uniqueName(std::string("qelhost_obj_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // gtest runs this after a failed assertion as well, so the folder goes away either way.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The stream is a temporary, destroyed at the end of its statement, so the text is flushed and
    // closed before a caller opens the path. Writing a std::string sends its full length, NUL
    // bytes included.
    std::filesystem::path write(const std::string &name, const std::string &text) {
        const auto path = dir_ / name;
        std::ofstream(path) << text;
        return path;
    }
    std::filesystem::path dir_;
};

// Messages give the file name, a line number counted from 1, and the offending word or index where
// there is one.
TEST_F(ObjFiles, BadFilesAreRefusedWithWhereAndWhat) {
    struct Case {
        const char *file;
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"short_vertex.obj", "v 0 0 0\nv 1 0\nf 1 2 1\n", "short_vertex.obj:2: expected 3 coordinates after 'v'"},
        {"word_vertex.obj", "v 0 0 0\nv 1 zero 0\n", "word_vertex.obj:2: expected a number, found 'zero'"},
        {"bad_index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "bad_index.obj:4: the face refers to vertex 9, but the file has 3 vertices"},
        {"no_faces.obj", "v 0 0 0\nv 1 0 0\n", "no_faces.obj: the mesh has no faces"},
        {"bad_normal.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n\nf 1//1 2//1 3//2\n",
         "bad_normal.obj:6: the face refers to normal 2, but the file has 1 normals"},
        {"short_normal.obj", "vn 0 1\n", "short_normal.obj:1: expected 3 coordinates after 'vn'"},
        {"bad_corner.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2/x 3\n",
         "bad_corner.obj:4: face corner '2/x' does not name a texture coordinate"},
        {"bad_normal_index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2//n 3\n",
         "bad_normal_index.obj:4: face corner '2//n' does not name a normal"},
        {"two_corners.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n", "two_corners.obj:3: a face needs at least 3 corners, found 2"},
        {"zero_index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "zero_index.obj:4: face corner '0' does not name a vertex"},
    };
    for (const Case &c : cases) {
        const auto path = write(c.file, c.text);
        try {
            loadObjMesh(path);
            // Reached only when nothing was thrown. ADD_FAILURE records the failure and lets the
            // remaining files be tried.
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const SceneError &e) {
            // Looks for the message inside the text, since the path of the temporary folder may
            // stand before the file name.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    try {
        loadObjMesh(dir_ / "missing.obj");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const SceneError &e) {
        EXPECT_NE(std::string(e.what()).find("missing.obj: no such file"), std::string::npos) << e.what();
    }
}

TEST_F(ObjFiles, WhatTheHostHasNoUseForIsPassedOver) {
    // Texture coordinates, groups, smoothing, materials and lines; a face
    // with texture indices and relative (negative) indices.
    const Mesh mesh = loadObjMesh(write("extras.obj", "mtllib a.mtl\no Thing\ng part\ns 1\nusemtl red\n"
                                                      "v 0 0 0\nv 1 0 0 1.0\nv 0 1 0\nvt 0 0\nvt 1 0\n"
                                                      "f 1/1 2/2 3/1\nf -3 -2 -1 # again\nl 1 2\n"));
    // A byte-order mark before the first line is no part of it.
    EXPECT_EQ(loadObjMesh(write("bom.obj", "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")).vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices.size(), 3u);
    ASSERT_EQ(mesh.triangles.size(), 2u);
    // Negative indices count back from the latest vertex: after three vertices, -3 -2 -1 mean
    // indices 0, 1 and 2, stored from zero.
    EXPECT_EQ(mesh.triangles[1], (std::array<std::uint32_t, 3>{0, 1, 2}));
    EXPECT_TRUE(mesh.normals.empty());
    // With no normals in the file this list stays empty instead of holding an entry for each
    // triangle.
    EXPECT_TRUE(mesh.triangleNormals.empty());
}

TEST_F(ObjFiles, VertexNormalsShadeSmoothlyWhileTheFaceStaysFlat) {
    // One triangle in z = 0 whose corner normals lean outward, and one
    // beside it without normals.
    const Mesh mesh = loadObjMesh(write("smooth.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 0\n"
                                                      "vn -1 -1 2\nvn 1 -1 2\nvn -1 1 2\n"
                                                      "f 1//1 2//2 3//3\nf 2 4 3\n"));
    // The loader normalises what it reads: (-1, -1, 2) has length about 2.45 in the file and 1 in
    // the mesh.
    ASSERT_EQ(mesh.normals.size(), 3u);
    EXPECT_NEAR(length(mesh.normals[0]), 1.0, 1e-15);
    RayTracer tracer({traced(mesh, 1)});
    // The three points pick a triangle and a corner. The first triangle covers x + y below 2, so
    // (0.2, 0.2) lies in it near vertex 1 and (1.6, 0.2) near vertex 2, while (1.6, 1.6) falls in
    // the second, which has no normals.
    const auto nearFirst = tracer.intersect({0.2, 0.2, 5}, {0, 0, -1});
    const auto nearSecond = tracer.intersect({1.6, 0.2, 5}, {0, 0, -1});
    const auto flat = tracer.intersect({1.6, 1.6, 5}, {0, 0, -1});
    ASSERT_TRUE(nearFirst && nearSecond && flat);
    for (const auto *hit : {&*nearFirst, &*nearSecond, &*flat}) EXPECT_EQ(hit->normal, (Vec3{0, 0, 1}));
    // Close to a corner the shading normal leans as that corner's normal does.
    EXPECT_LT(nearFirst->shadingNormal[0], -0.2);
    // Here the three corners weigh 0.1, 0.8 and 0.1. Blending their unit normals gives x of about
    // 0.24, or 0.27 once normalised, so 0.2 leaves some room.
    EXPECT_GT(nearSecond->shadingNormal[0], 0.2);
    // A blend of differing unit vectors is shorter than one, so it has to be normalised again.
    EXPECT_NEAR(length(nearFirst->shadingNormal), 1.0, 1e-12);
    // A face without normals falls back to its flat normal even though other faces of the mesh
    // have them.
    EXPECT_EQ(flat->shadingNormal, flat->normal);
    // Vertex normals wound against the face are turned to its side.
    const Mesh inward = loadObjMesh(write("inward.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 -1\nf 1//1 2//1 3//1\n"));
    // The tracer is a temporary that is gone after this line; the hit is returned by value and
    // stays usable.
    const auto hit = RayTracer({traced(inward, 1)}).intersect({0.2, 0.2, 5}, {0, 0, -1});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->shadingNormal, (Vec3{0, 0, 1}));
}

// The last case fixes the order of the turns. About y first, (1, 0, 0) goes to (0, 0, -1) and z
// leaves it there; about z first it would end at (0, 1, 0).
TEST(MeshPlacement, TurnsAboutEachAxisThenScalesThenMoves) {
    const struct {
        Vec3 rotation;
        Vec3 vertex; // where (1, 0, 0) goes before scale and offset
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}},
        {{0, 90, 0}, {0, 0, -1}}, // right-handed: +x turns toward -z about +y
        {{0, 0, 90}, {0, 1, 0}},
        {{90, 0, 0}, {1, 0, 0}},  // about its own axis
        {{0, 90, 90}, {0, 0, -1}}, // about y first, then about z (which leaves -z)
    };
    for (const auto &c : cases) {
        Mesh mesh;
        mesh.vertices = {{1, 0, 0}};
        mesh.normals = {{1, 0, 0}};
        // The arguments come as offset, scale, rotation, although the rotation is applied first.
        // With the turn (0, 90, 90) the vertex ends at (10, 20, 28).
        placeMesh(mesh, {10, 20, 30}, 2.0, c.rotation);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mesh.vertices[0][k], (Vec3{10, 20, 30})[k] + 2.0 * c.vertex[k], 1e-12) << k;
            // Normals are only turned. Scaling or moving them would spoil their length and
            // direction.
            EXPECT_NEAR(mesh.normals[0][k], c.vertex[k], 1e-12) << k;
        }
    }
}

// Six square faces give two triangles each, and the triangles share the eight corners instead of
// copying them.
TEST_F(ObjFiles, QuadsAreCutIntoTriangles) {
    const Mesh cube = unitCube();
    EXPECT_EQ(cube.vertices.size(), 8u);
    EXPECT_EQ(cube.triangles.size(), 12u);
}

// The OBJ text with every "\n" made `end`.
std::string withLineEnds(std::string text, const std::string &end) {
    std::string out;
    // The single character is wrapped in a string because both branches of the conditional need a
    // common type.
    for (const char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
}

TEST(ObjText, LinesEndWithLfCrlfOrALoneCrAndAreCountedAlike) {
    // Two triangles and a normal, a comment and a blank line, as written
    // with LF; each other line end must read the same mesh.
    const std::string lf = "# a square\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n\nvn 0 0 1\nf 1//1 2//1 3//1 # first\nf 2 4 3\n";
    const Mesh want = parseObjMesh(lf, "lf.obj");
    ASSERT_EQ(want.triangles.size(), 2u);
    ASSERT_EQ(want.vertices.size(), 4u);
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"crlf", withLineEnds(lf, "\r\n")},
        {"cr", withLineEnds(lf, "\r")},
        {"cr without a last line end", withLineEnds(lf, "\r").substr(0, withLineEnds(lf, "\r").size() - 1)},
        {"mixed", "# a square\rv 0 0 0\r\nv 1 0 0\nv 0 1 0\rv 1 1 0\n\r\nvn 0 0 1\rf 1//1 2//1 3//1 # first\r\nf 2 4 3"},
    };
    for (const auto &c : cases) {
        const Mesh got = parseObjMesh(c.text, "ends.obj");
        EXPECT_EQ(got.vertices, want.vertices) << c.name;
        // ASSERT, since the loop below indexes both meshes by the same k.
        ASSERT_EQ(got.triangles.size(), want.triangles.size()) << c.name;
        for (std::size_t k = 0; k < got.triangles.size(); ++k) {
            EXPECT_EQ(got.triangles[k], want.triangles[k]) << c.name;
            // As the mesh has normals, this list runs parallel to the triangles and has an entry
            // even for the second face, which names none.
            EXPECT_EQ(got.triangleNormals[k], want.triangleNormals[k]) << c.name;
        }
        EXPECT_EQ(got.normals, want.normals) << c.name;
    }
    // A fault on the tenth line is named there whatever ends the lines.
    const std::string bad = lf + "f 1 2 9\n";
    for (const char *end : {"\n", "\r\n", "\r"}) {
        try {
            parseObjMesh(withLineEnds(bad, end), "ends.obj");
            ADD_FAILURE() << "accepted with line end " << testing::PrintToString(end);
        } catch (const SceneError &e) {
            EXPECT_NE(std::string(e.what()).find("ends.obj:10: the face refers to vertex 9, but the file has 4 vertices"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(ObjText, NulAndControlBytesAreRefusedWithTheirLineAndShownEscaped) {
    using namespace std::string_literals;
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const struct {
        const char *name;
        std::string text;
        std::string message;
    } cases[] = {
        // A NUL would end the number or the word early where it is read as
        // a C string: refused wherever it stands, before anything else.
        {"after a coordinate", "v 0 0 0\0junk\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"s, "nul.obj:1: a NUL byte in the text"},
        {"in a face corner", triangle + "f 1 2\0x 3\n"s, "nul.obj:4: a NUL byte in the text"},
        {"in a comment", triangle + "f 1 2 3 # \0\n"s, "nul.obj:4: a NUL byte in the text"},
        {"after a malformed line", "v 0 zero 0\r\r\0"s, "nul.obj:3: a NUL byte in the text"},
        {"at the very end", triangle + "f 1 2 3\r\n\0"s, "nul.obj:5: a NUL byte in the text"},
        // Other control bytes are quoted escaped, so that no message carries them.
        {"control byte in a corner", triangle + "f 1 2\x01x 3\n", "nul.obj:4: face corner '2\\x01x' does not name a vertex"},
        {"escape in a number", "v 0 \x1b[2J 0\n", "nul.obj:1: expected a number, found '\\x1B[2J'"},
        {"long word", triangle + "f 1 2 " + std::string(100, '7') + "x\n",
         "nul.obj:4: face corner '" + std::string(40, '7') + "... (101 bytes)' does not name a vertex"},
    };
    for (const auto &c : cases) {
        try {
            parseObjMesh(c.text, "nul.obj");
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SceneError &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
            // The cast matters because char may be signed, which would turn bytes from 0x80 upward
            // into negative values. The bound also forbids line breaks within the message.
            for (const char ch : what) EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << c.name << ": " << what;
        }
    }
}

// Goes through loadObjMesh, so reading from disk must also keep the NUL and the bytes after it for
// the parser.
TEST_F(ObjFiles, ANulByteInAFileIsRefusedWithItsLine) {
    try {
        using namespace std::string_literals;
        loadObjMesh(write("nul.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\0\n"s));
        ADD_FAILURE() << "accepted";
    } catch (const SceneError &e) {
        EXPECT_NE(std::string(e.what()).find("nul.obj:4: a NUL byte in the text"), std::string::npos) << e.what();
    }
}

// Lines of `count` corners naming vertex 1, each face a fan of count - 2
// zero-area triangles: the cheapest text that makes many triangles.
std::string fanLines(std::size_t lines, std::size_t corners) {
    std::string line = "f";
    // Each corner costs two bytes of text, so a line of 400'002 corners is about 800 kB and makes
    // 400'000 triangles.
    for (std::size_t k = 0; k < corners; ++k) line += " 1";
    line += "\n";
    std::string out;
    for (std::size_t k = 0; k < lines; ++k) out += line;
    return out;
}

// Unlike fanLines this reserves the whole size first, as it is used to join a very large number of
// short lines.
std::string repeated(const std::string &line, std::size_t count) {
    std::string out;
    out.reserve(line.size() * count);
    for (std::size_t k = 0; k < count; ++k) out += line;
    return out;
}

TEST(ObjText, AMeshHoldsAtMostItsBoundOfTrianglesVerticesAndNormals) {
    // Without this, the division below would round down and the "full" mesh would fall short of
    // the bound.
    static_assert(MaxMeshTriangles % 400'000 == 0, "the fan lines below add up to the bound");
    const std::size_t fans = MaxMeshTriangles / 400'000;
    // Exactly the bound is read, zero-area triangles and all (they keep
    // their places, so that a triangle's index stays its face's).
    const std::string full = "v 0 0 0\n" + fanLines(fans, 400'002);
    EXPECT_EQ(parseObjMesh(full, "full.obj").triangles.size(), MaxMeshTriangles);
    const std::string bound = std::to_string(MaxMeshTriangles);
    const std::string vertexBound = std::to_string(MaxMeshVertices);
    // Line numbers follow from the text: one vertex line and `fans` face lines put the extra
    // triangle on line fans + 2. In the second case a single face crosses the bound, its 400'003
    // corners making 400'001 triangles. Normals share the vertex bound, and the one vertex line
    // before them moves the error to MaxMeshVertices + 2.
    const struct {
        const char *name;
        std::string text;
        std::string message;
    } cases[] = {
        {"one triangle more", full + "f 1 1 1\n",
         "big.obj:" + std::to_string(fans + 2) + ": the mesh holds more than " + bound +
             " triangles (this face of 3 corners makes 1 more after " + bound + ")"},
        {"a face past it", "v 0 0 0\n" + fanLines(fans - 1, 400'002) + fanLines(1, 400'003),
         "big.obj:" + std::to_string(fans + 1) + ": the mesh holds more than " + bound + " triangles"},
        {"one vertex more", repeated("v 0 0 0\n", MaxMeshVertices + 1) + "f 1 2 3\n",
         "big.obj:" + std::to_string(MaxMeshVertices + 1) + ": the mesh holds more than " + vertexBound + " vertices"},
        {"one normal more", "v 0 0 0\n" + repeated("vn 0 0 1\r\n", MaxMeshVertices + 1) + "f 1 1 1\n",
         "big.obj:" + std::to_string(MaxMeshVertices + 2) + ": the mesh holds more than " + vertexBound + " normals"},
    };
    for (const auto &c : cases) {
        try {
            parseObjMesh(c.text, "big.obj");
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SceneError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

} // namespace
} // namespace qelhost::scene
