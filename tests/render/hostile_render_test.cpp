// Hostile input to the rendering half: rays the tracer cannot take, large
// coordinates, damaged and endless meshes, frame numbers at their limits,
// a non-finite background and labels too big to draw. Each gets a message
// saying where and what, or the right image.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "render/image.h"
#include "render/render_cli.h"
#include "scene/obj_mesh.h"
#include "scene/raytracer.h"
#include "scene/scene_file.h"
#include "storage/storage.h"
#include "support/ball_scene.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace qelhost::scene;
using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The item is address 1 cast to an ID: not null, and with no object behind it, so these tests may
// carry it about but nothing may dereference it.
TracedObject traced(Shape shape) {
    TracedObject obj;
    obj.shape = std::move(shape);
    obj.item = reinterpret_cast<LWItemID>(std::uintptr_t(1));
    return obj;
}

// Finite origins are among the refused rays: -2e18 and -1e19 both fit a float and still must meet
// nothing, while the origin at -1e15 near the end of the test must hit. The limit therefore lies
// between those sizes, well inside single precision. NaN and infinity are tried in the origin, the
// direction and the length.
TEST(HostileRays, RaysEmbreeCannotTakeMeetNothing) {
    RayTracer tracer({traced(Sphere{{0, 0, 0}, 1.0})});
    // Each would pass through the sphere if it were traced.
    const struct {
        Vec3 origin, dir;
        double tMax;
    } rays[] = {
        {{0, 0, -1e19}, {0, 0, 1}, 1e300}, {{0, 0, -2e18}, {0, 0, 1}, 1e300}, {{NaN, 0, -5}, {0, 0, 1}, 1e300},
        {{0, 0, -5}, {NaN, 0, 1}, 1e300},  {{0, 0, -5}, {0, 0, Inf}, 1e300},  {{0, 0, -5}, {0, 0, 1}, NaN},
        {{0, 0, -Inf}, {0, 0, 1}, 1e300},
    };
    for (const auto &r : rays) {
        EXPECT_FALSE(tracer.intersect(r.origin, r.dir, r.tMax).has_value());
        // occludedAlong takes no length, so without its NaN tMax that case is an ordinary ray from
        // z = -5 that does hit the sphere; it has to be skipped here.
        if (!std::isnan(r.tMax)) {
            EXPECT_FALSE(tracer.occludedAlong(r.origin, r.dir, {}));
        }
    }
    // The segment from each of these points to z = 5 runs along the axis through the sphere, so a
    // miss in the first check comes from refusing the origin, not from the geometry.
    for (const Vec3 &far : {Vec3{0, 0, -1e19}, Vec3{0, 0, -2e18}, Vec3{NaN, 0, -5}, Vec3{0, 0, -Inf}}) {
        EXPECT_FALSE(tracer.occluded(far, {0, 0, 5}, {}));
        // Toward a far point from a near one the ray is Embree's to take.
        EXPECT_EQ(tracer.occluded({0, 0, 5}, far, {}), std::isfinite(far[0] + far[2]));
    }
    // A far ray that Embree can take still hits.
    const auto far = tracer.intersect({0, 0, -1e15}, {0, 0, 1});
    ASSERT_TRUE(far.has_value());
    // The sphere's near side is at z = -1, so the exact distance is 1e15 - 1, just on the
    // tolerance. Floats of this size lie about 67 million apart, so a distance rounded to single
    // precision would fail here.
    EXPECT_NEAR(far->distance, 1e15, 1.0);
}

TEST(HostileRays, AFarObjectDoesNotBlurASmallScene) {
    // The offset a ray skips depends on its own origin, not on the farthest
    // object: a shadow ray from the small sphere's surface still meets the
    // small blocker right above it.
    const Sphere ball{{0, 0, 0}, 1.0}, blocker{{0, 1.2, 0}, 0.1};
    // The blocker spans y = 1.1 to 1.3, so it starts 0.1 above the surface point. At 1e-5 of the
    // largest coordinate, an offset taken from the object at x = 1e6 would be 10 and would jump
    // over the whole blocker; taken from the ray's origin at y = 1 it is 1e-5.
    for (const bool withFarObject : {false, true}) {
        std::vector<TracedObject> objects{traced(ball), traced(blocker)};
        if (withFarObject) objects.push_back(traced(Sphere{{1e6, 0, 0}, 1.0}));
        RayTracer tracer(std::move(objects));
        EXPECT_TRUE(tracer.occluded({0, 1.0, 0}, {0, 10, 0}, {})) << withFarObject;
        // The origin lies on the ball itself. The hit has to be the blocker at 0.1, not the ball
        // at distance 0, and the distance counts from the origin with the skipped offset included.
        const auto hit = tracer.intersect({0, 1.0, 0}, {0, 1, 0});
        ASSERT_TRUE(hit.has_value()) << withFarObject;
        EXPECT_NEAR(hit->distance, 0.1, 1e-9);
    }
    // At the world origin the offset does not shrink to zero but stops at 1e-5, so a ray starting
    // there still leaves its own surface.
    EXPECT_EQ(RayTracer::offsetAt({0, 0, 0}), 1e-5);
    // The offset follows the largest coordinate by magnitude: 3e6 times 1e-5 is 30. The sign is
    // dropped, and adding the 2 and the 1 would already move the result outside the comparison's
    // few units in the last place.
    EXPECT_DOUBLE_EQ(RayTracer::offsetAt({-3e6, 2, 1}), 30.0);
}

// Squaring the components directly would break the extreme cases: 1e200 squared is infinite, and
// 3e-300 squared is zero, as is the square of 5e-324, the smallest positive double. A vector
// without a usable direction, zero or infinite, must give the zero vector and not NaN.
TEST(HostileGeometry, NormalisingNeverOverflowsOrUnderflows) {
    const struct {
        Vec3 v, unit;
    } cases[] = {
        {{1e200, 1e200, 0}, {std::sqrt(0.5), std::sqrt(0.5), 0}},
        {{0, 0, -1e308}, {0, 0, -1}},
        {{3e-300, 4e-300, 0}, {0.6, 0.8, 0}},
        {{5e-324, 0, 0}, {1, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},
        {{Inf, 0, 0}, {0, 0, 0}},
        {{3, 4, 0}, {0.6, 0.8, 0}},
    };
    for (const auto &c : cases)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(normalized(c.v)[i], c.unit[i], 1e-15) << c.v[0] << " " << i;
}

// ---- meshes ----------------------------------------------------------------

struct Folder {
    // The folder is named after the running test, so a Folder may be created only inside a test
    // body; outside one current_test_info() is null. The destructor removes it with its contents,
    // also when an ASSERT leaves the test early.
    fs::path path;
    Folder() {
        path = fs::temp_directory_path() /
               qeltest::uniqueName(std::string("qelhost_hostile_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    std::string write(const std::string &name, const std::string &text) const {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned. Binary mode keeps the bytes as given, which the
        // serialized scene below depends on.
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

TEST(HostileMeshes, DamagedMeshesAreRefusedWithTheirLine) {
    Folder dir;
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // 1e39 is past the largest float, about 3.4e38, though an ordinary double. 4294967298 is 2^32
    // + 2: cut to 32 bits it would become 2 and quietly name a real vertex, and its negative would
    // become -2. Corner 0 is refused because OBJ counts from 1. The length limit holds for comment
    // lines too.
    const struct {
        std::string text, message;
    } cases[] = {
        {"v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n", ":2: coordinate 1e39 is beyond the range of single precision"},
        {"v 0 0 0\nv -1e39 0 0\nv 0 1 0\nf 1 2 3\n", ":2: coordinate -1e39"},
        {triangle + "f 1 2 4294967298\n", ":4: face corner '4294967298' does not name a vertex"},
        {triangle + "f 1 2 -4294967298\n", ":4: face corner '-4294967298'"},
        {triangle + "f 1/1/1 2//2 0\n", ":4: face corner '0'"},
        {triangle + "f 1 2 three\n", ":4: face corner 'three'"},
        {triangle + "f 1 2 4\n", "refers to vertex 4, but the file has 3 vertices"},
        {"# " + std::string(MaxObjLineBytes + 1, 'c') + "\n" + triangle + "f 1 2 3\n",
         ":1: the line is longer than 1048576 bytes"},
    };
    // Failures are added without stopping, so one accepted mesh does not hide the rest. The text
    // is cut to 60 characters because the last case is over a megabyte long.
    for (const auto &c : cases) {
        const std::string path = dir.write("bad.obj", c.text);
        try {
            loadObjMesh(path);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 60);
        } catch (const SceneError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Corners with texture and normal indices and counted from the end are fine.
    const Mesh mesh = loadObjMesh(dir.write("good.obj", triangle + "vt 0 0\nvn 0 0 1\nf 1/1/1 -2//1 -1/1\n"));
    // With three vertices, -2 names vertex 2 and -1 names vertex 3, so the face is the same
    // triangle as 1 2 3, whichever of the slashed forms a corner uses.
    EXPECT_EQ(mesh.triangles.size(), 1u);
}

TEST(HostileMeshes, AMeshThatIsNotARegularFileIsRefusedUnread) {
    try {
        // This device yields zero bytes without end and never a newline, so the file's kind has to
        // be checked before reading; a reader looking for the end of a line or of the file would
        // not return.
        loadObjMesh("/dev/zero");
        ADD_FAILURE() << "accepted /dev/zero";
    } catch (const SceneError &e) {
        EXPECT_NE(std::string(e.what()).find("/dev/zero: it is not a regular file"),
                  std::string::npos)
            << e.what();
    }
}

// ---- the render command ------------------------------------------------------

const char *const Scene = qeltest::BallScene;

TEST(HostileRender, ReproducersGiveAMessageAndNoFile) {
    Folder dir;
    const std::string scene = dir.write("ball.scene", Scene);
    const std::string withZeroMesh =
        dir.write("zero.scene", std::string(Scene).replace(std::string(Scene).find("Sphere 0 0 0 1"), 14,
                                                            "Mesh \"/dev/zero\""));
    const std::string out = (dir.path / "out.png").string();
    // The frame numbers sit just past the limits or far beyond: 2147483647 is the largest int,
    // which a loop counter could not step past, and the 20-digit number fits no 64-bit integer.
    // 1e999 overflows a double. The point with 1e16 is finite and still refused, so coordinates
    // have a bound of their own.
    const struct {
        std::string args, message;
    } cases[] = {
        {"render /dev/zero -o " + out, "qelhost render: /dev/zero: it is not a regular file"},
        {"render " + withZeroMesh + " -o " + out, "zero.scene:9:3: /dev/zero: it is not a regular file"},
        {"render " + scene + " -o " + out + " --frame 2147483647", "frame 2147483647 is outside"},
        {"render " + scene + " -o " + out + " --frame -1000000000", "frame -1000000000 is outside"},
        {"render " + scene + " -o " + out + " --frame 99999999999999999999", "frame 99999999999999999999 is outside"},
        {"render " + scene + " -o " + out + " --frame 1.5", "--frame expects a whole number"},
        {"render " + scene + " -o " + (dir.path / "f%d.png").string() + " --frames 1-99999999999999999999",
         "frame 99999999999999999999 is outside"},
        {"render " + scene + " -o " + (dir.path / "f%d.png").string() + " --frames 2147483646-2147483647",
         "frame 2147483646 is outside"},
        {"render " + scene + " -o " + out + " --background nan,inf,-inf", "R,G,B of finite numbers"},
        {"render " + scene + " -o " + out + " --background 0,0,1e999", "--background"},
        {"eval --scene " + scene + " --at nan,nan,nan", "the point nan,nan,nan must be three finite numbers"},
        {"eval --scene " + scene + " --at 0,0,1e16", "must be three finite numbers"},
    };
    for (const auto &c : cases) {
        // Exit code 2 marks refused input, which tells a refusal from a crash or a successful run;
        // the message then shows that it was refused for the expected reason.
        const CommandRun r = qelhost(c.args + Module);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}

TEST(HostileRender, FrameNamesAtTheLimitsAndBelowZero) {
    // Widths work as in printf: the minus sign counts toward them, and zeros go between sign and
    // digits. For -7, %04d gives -007, while %02d is already filled by the two characters. A width
    // is a minimum, so -123 is not cut by %01d.
    const struct {
        const char *pattern;
        int frame;
        const char *name;
    } cases[] = {
        {"f%d.png", -7, "f-7.png"},       {"f%04d.png", -7, "f-007.png"},
        {"f%5d.png", -7, "f   -7.png"},   {"f%02d.png", -7, "f-7.png"},
        {"f%01d.png", -123, "f-123.png"}, {"f%04d.png", 7, "f0007.png"},
        {"f%d.png", -999999999, "f-999999999.png"},
        {"f%012d.png", -999999999, "f-00999999999.png"},
    };
    for (const auto &c : cases) {
        std::string name;
        // An empty return value means success; the name itself comes back through the last
        // argument.
        EXPECT_EQ(qelhost::render::frameFileName(c.pattern, c.frame, name), "") << c.pattern;
        EXPECT_EQ(name, c.name) << c.pattern << " " << c.frame;
    }
    // The last frames of the range render and the loop ends.
    Folder dir;
    const std::string scene = dir.write("ball.scene", Scene);
    const CommandRun r = qelhost("render " + scene + " -o " + (dir.path / "f%d.png").string() +
                                 " --frames 999999998-999999999 --size 4x4 -q" + Module);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir.path / "f999999998.png"));
    EXPECT_TRUE(fs::exists(dir.path / "f999999999.png"));
    // The range -2--1 has three dashes: the first and last are signs, the middle one separates the
    // ends, so the parser must not split at the first dash it meets.
    const CommandRun negative = qelhost("render " + scene + " -o " + (dir.path / "n%04d.png").string() +
                                        " --frames -2--1 --size 4x4 -q" + Module);
    EXPECT_EQ(negative.code, 0) << negative.out;
    EXPECT_TRUE(fs::exists(dir.path / "n-002.png"));
    EXPECT_TRUE(fs::exists(dir.path / "n-001.png"));
}

TEST(HostileRender, AFarObjectLeavesTheImageOfASmallSceneAsItWas) {
    Folder dir;
    const std::string small = dir.write("small.scene", Scene);
    const std::string withFar =
        dir.write("far.scene", std::string(Scene) + "Object \"Far\" {\n  Sphere 1e6 0 0 1\n  Surface \"S\"\n}\n");
    ASSERT_EQ(qelhost("render " + small + " -o " + (dir.path / "a.exr").string() + " -q" + Module).code, 0);
    ASSERT_EQ(qelhost("render " + withFar + " -o " + (dir.path / "b.exr").string() + " -q" + Module).code, 0);
    const auto read = [&](const char *name) {
        std::ifstream in(dir.path / name, std::ios::binary);
        return qelhost::render::decodeExr(std::string((std::istreambuf_iterator<char>(in)), {}));
    };
    const qelhost::render::Image a = read("a.exr"), b = read("b.exr");
    // The pixels are compared exactly, with no tolerance. Any change in ray offsets caused by the
    // object at 1e6 would show up as a difference.
    EXPECT_EQ(a.rgb, b.rgb);
    // The centre pixel sees the lit ball, not black.
    EXPECT_GT(a.rgb[(6 * 16 + 8) * 3], 0.5f);
}

TEST(HostileRender, AHugeLabelIsQuotedByAPrefix) {
    Folder dir;
    // 100 << 20 is 104857600 bytes, the count the binary case expects to read in the message.
    const std::string label(100 << 20, 'L');
    // In the text form a line this long is past the form's bound.
    const std::string textScene = dir.write("label.scene", std::string(Scene) + "Label \"" + label + "\" 0 0 0 1000\n");
    const CommandRun text = qelhost("render " + textScene + " -o " + (dir.path / "a.png").string() + " -q" + Module);
    EXPECT_EQ(text.code, 2);
    // The size limit is what shows that the label was not echoed. The failure texts are cut to 400
    // characters as well, or a failing run would print 100 MB.
    EXPECT_LT(text.out.size(), 400u) << text.out.substr(0, 400);
    EXPECT_NE(text.out.find("label.scene:17:1: the line is longer than"), std::string::npos) << text.out.substr(0, 400);
    // The binary form has no lines: the label reaches the drawing, and the
    // message quotes no more than its start.
    const std::string small = dir.write("small.scene", Scene), smallBinary = (dir.path / "small.bin").string();
    // Converting the small scene first gives valid blocks to build on; the label is then appended
    // as a block, which bypasses the line limit of the text form.
    ASSERT_EQ(qelhost("convert " + small + " -o " + smallBinary + " --format binary" + Module).code, 0);
    std::ifstream in(smallBinary, std::ios::binary);
    qelhost::BlockList blocks = readSceneBlocks(std::string((std::istreambuf_iterator<char>(in)), {}), smallBinary);
    in.close();
    qelhost::Block big("Label", qelhost::packId("LABL"));
    // The values follow the order of the text form's Label line: the string, then 0 0 0 1000.
    big.addString(label).addDouble(0).addDouble(0).addDouble(0).addDouble(1000);
    blocks.push_back(std::move(big));
    const std::string binaryScene = dir.write("label.bin", qelhost::serializeBinary(blocks));
    const CommandRun binary = qelhost("render " + binaryScene + " -o " + (dir.path / "b.png").string() + " -q" + Module);
    EXPECT_LT(binary.out.size(), 400u) << binary.out.substr(0, 400);
    EXPECT_EQ(binary.code, 2);
    // The quote stops after 40 characters and gives the full size in bytes instead of the rest.
    EXPECT_NE(binary.out.find("the label \"" + std::string(40, 'L') + "\"... (104857600 bytes)"), std::string::npos)
        << binary.out.substr(0, 400);
}

} // namespace
