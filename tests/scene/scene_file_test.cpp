// Scene files: what a good file describes, how a bad one is refused, and
// conversion between the text and binary storage forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scene/network.h"
#include "scene/obj_mesh.h"
#include "scene/scene_file.h"
#include "support/run_command.h"

namespace qelhost::scene {
namespace {

// Both folders are built from a path fixed at compile time, so the tests find their files from any
// working directory.
const std::filesystem::path Examples = std::filesystem::path(QEL_SOURCE_DIR) / "examples";
// Passed to parseScene as the folder that mesh names are relative to. It holds cube.obj and must
// not hold nowhere.obj, which two tests rely on being absent.
const std::filesystem::path Data = std::filesystem::path(QEL_SOURCE_DIR) / "tests/data/scenes";

// Reads in binary mode so that line ends arrive unchanged, as the conversion tests compare whole
// files byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SceneFile, ExampleDescribesEveryPart) {
    const SceneDesc scene = readScene(Examples / "shadow_demo.scene");
    EXPECT_EQ(scene.form, StorageForm::Text);
    EXPECT_EQ(scene.camera.width, 320);
    EXPECT_EQ(scene.camera.fieldOfView, 40.0);
    // Numbers are compared exactly: a decimal in the file must give the same double as the same
    // decimal in the source.
    EXPECT_EQ(scene.camera.position, (Vec3{0, 2.5, -6}));
    EXPECT_EQ(scene.ambient, (Vec3{0.05, 0.05, 0.05}));
    ASSERT_TRUE(scene.render.radiosity);
    EXPECT_FALSE(scene.render.caustics);

    // The sizes are asserted, not just expected, because the lines that follow index into the list
    // and would read past a shorter one.
    ASSERT_EQ(scene.lights.size(), 3u);
    const LightDesc &key = scene.lights[0];
    EXPECT_EQ(key.kind, LightKind::Distant);
    // Normalising rounds, so the length is compared with a tolerance, unlike the values that are
    // read and kept.
    EXPECT_NEAR(length(key.direction), 1.0, 1e-12); // normalised on reading
    EXPECT_TRUE(key.shadows);
    EXPECT_EQ(scene.lights[1].kind, LightKind::Point);
    EXPECT_TRUE(scene.lights[1].noSpecular);
    EXPECT_FALSE(scene.lights[1].shadows);
    EXPECT_EQ(scene.lights[2].kind, LightKind::Spot);
    EXPECT_EQ(scene.lights[2].coneAngle, 25.0);
    EXPECT_EQ(scene.lights[2].edgeAngle, 6.0);

    ASSERT_EQ(scene.objects.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Plane>(scene.objects[0].shape));
    EXPECT_FALSE(scene.objects[0].selfShadow);
    // std::get throws if the object holds another shape, so a wrong kind fails the test here
    // before the triangles are looked at.
    const auto &ring = std::get<Mesh>(scene.objects[1].shape);
    EXPECT_FALSE(ring.triangles.empty());
    // The mesh name is kept as the scene spells it, without the folder it was resolved against.
    EXPECT_EQ(scene.objects[1].meshFile, "torus.obj");
    EXPECT_FALSE(scene.objects[2].castsShadows);
    // Exclusions are held as light names, not as positions in the list of lights.
    EXPECT_EQ(scene.objects[2].excludedLights, std::vector<std::string>{"Rim"});

    ASSERT_EQ(scene.surfaces.size(), 2u);
    const SurfaceDesc &floor = scene.surfaces[1];
    ASSERT_EQ(floor.nodes.size(), 2u);
    EXPECT_EQ(floor.nodes[1].server, "Qel_SHDW");
    // A node's settings stay as unread blocks in the description; it is the node itself that loads
    // them later, when the surfaces are instantiated.
    ASSERT_EQ(floor.nodes[1].blocks.size(), 1u);
    EXPECT_EQ(floor.nodes[1].blocks[0].token, "Filt");
    ASSERT_EQ(floor.connections.size(), 1u);
    EXPECT_EQ(floor.connections[0].fromNode, "Shadow");
    EXPECT_EQ(floor.connections[0].toInput, "Color");
    // One output is enough for a surface: this floor names Diffuse and leaves Specular unset.
    ASSERT_TRUE(floor.diffuse);
    EXPECT_FALSE(floor.specular);
}

TEST(SceneFile, DefaultsFillWhatIsLeftOut) {
    // The least a light and an object can be: the light's block is empty and the object has
    // nothing but its shape. There is no Camera either, so that too may be left out.
    const SceneDesc scene = parseScene("Light \"L\" \"point\" {\n}\nObject \"O\" {\n  Sphere 0 0 0 1\n}\n", "min.scene", Data);
    ASSERT_EQ(scene.lights.size(), 1u);
    EXPECT_EQ(scene.lights[0].falloff, Falloff::InverseSquare);
    EXPECT_TRUE(scene.lights[0].active);
    EXPECT_TRUE(scene.objects[0].castsShadows);
    // An object may name no surface at all, and the name is then empty. Naming one that the scene
    // lacks is an error, tested among the malformed scenes.
    EXPECT_TRUE(scene.objects[0].surface.empty());
    EXPECT_FALSE(scene.objects[0].singleSided);
}

// One refused scene. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct BadScene {
    const char *name;
    const char *text;
    const char *message; // what the refusal must contain
};

class MalformedScene : public testing::TestWithParam<BadScene> {};

TEST_P(MalformedScene, IsRefusedWithFileLineAndWhatWasExpected) {
    const BadScene &c = GetParam();
    try {
        // The result is dropped, as the call is expected to throw. Any exception other than
        // SceneError escapes the handler and is reported by the test framework as a failure.
        parseScene(c.text, "bad.scene", Data);
        FAIL() << "accepted:\n" << c.text;
    } catch (const SceneError &e) {
        // The message is searched for, not compared whole, so a case may give just its beginning.
        // "MissingMesh" gives the place alone, since what follows depends on the path of the
        // folder.
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedScene,
    testing::Values(
        BadScene{"UnknownKeyword", "Ambient 0 0 0\nCamra {\n}\n",
                 "bad.scene:2:1: unknown block 'Camra' in the scene (did you mean 'Camera'?)"},
        BadScene{"UnknownKeywordFarFromAny", "Ambient 0 0 0\nTeapot {\n}\n",
                 "bad.scene:2:1: unknown block 'Teapot' in the scene (expected Camera, Ambient, Background, Render, Light, "
                 "Object, Surface, Label)"},
        BadScene{"MisspeltSurface",
                 "Object \"O\" {\n  Sphere 0 0 0 1\n  Surface \"Glod\"\n}\nSurface \"Gold\" {\n  Node \"L\" \"Qel_LAMB\" {\n  }\n"
                 "  Diffuse \"L\"\n}\n",
                 "bad.scene:3:3: Object \"O\" uses surface \"Glod\", which the scene does not define (did you mean 'Gold'?)"},
        BadScene{"MisspeltNode", "Surface \"S\" {\n  Node \"Lambert\" \"Qel_LAMB\" {\n  }\n  Diffuse \"lambert\"\n}\n",
                 "bad.scene:4:3: Surface \"S\" has no node named \"lambert\" (did you mean 'Lambert'?)"},
        BadScene{"UnknownKeywordInABlock", "Camera {\n  Lens 35\n}\n",
                 "bad.scene:2:3: unknown block 'Lens' in Camera (expected Position, Target, Up, FieldOfView, Size)"},
        BadScene{"WrongArity", "Camera {\n  Position 1 2\n}\n",
                 "bad.scene:2:3: Position expects 3 numbers (x y z), found 0 strings and 2 numbers"},
        BadScene{"StringWhereNumber", "Ambient \"grey\" 0 0\n", "bad.scene:1:1: Ambient expects 3 numbers (r g b)"},
        BadScene{"NumberWhereName", "Object 5 {\n}\n", "bad.scene:1:1: Object expects a string (name)"},
        BadScene{"NameWithoutQuotes", "Object Ball {\n}\n", "bad.scene:1:8: 'Ball' is not a number"},
        BadScene{"SwitchNotZeroOrOne", "Object \"O\" {\n  Sphere 0 0 0 1\n  CastShadows 2\n}\n",
                 "bad.scene:3:15: CastShadows value 1: expected 0 or 1, found 2"},
        BadScene{"FractionalSize", "Camera {\n  Size 320.5 240\n}\n", "bad.scene:2:8: Size value 1: expected a whole number"},
        BadScene{"GivenTwice", "Camera {\n  Up 0 1 0\n  Up 0 0 1\n}\n", "bad.scene:3:3: Up given twice in Camera"},
        BadScene{"LeafWithBlocks", "Ambient 0 0 0 {\n}\n", "bad.scene:1:1: Ambient holds no blocks"},
        BadScene{"UnknownLightType", "Light \"L\" \"area\" {\n}\n",
                 "bad.scene:1:1: light type must be \"distant\", \"point\" or \"spot\", found \"area\""},
        BadScene{"ConeOnPointLight", "Light \"L\" \"point\" {\n  Cone 30 5\n}\n", "bad.scene:2:3: Cone applies only to spot lights"},
        BadScene{"EdgeWiderThanCone", "Light \"L\" \"spot\" {\n  Cone 10 20\n}\n",
                 "bad.scene:2:3: Cone: the edge angle must lie between 0 and the cone angle"},
        BadScene{"ZeroDirection", "Light \"L\" \"distant\" {\n  Direction 0 0 0\n}\n",
                 "bad.scene:2:3: Direction: the direction must not be a zero vector"},
        BadScene{"DuplicateLight", "Light \"L\" \"point\" {\n}\nLight \"L\" \"spot\" {\n}\n",
                 "bad.scene:3:1: a second light named \"L\""},
        BadScene{"ObjectWithoutShape", "Object \"O\" {\n  Surface \"S\"\n}\n",
                 "bad.scene:1:1: Object \"O\" has no shape (expected Sphere, Plane, Disc or Mesh)"},
        BadScene{"TwoShapes", "Object \"O\" {\n  Sphere 0 0 0 1\n  Disc 0 0 0 0 1 0 1\n}\n",
                 "bad.scene:3:3: Object \"O\" has a second shape (Disc after Sphere)"},
        BadScene{"NegativeRadius", "Object \"O\" {\n  Sphere 0 0 0 -1\n}\n", "bad.scene:2:3: Sphere: the radius must be greater than 0"},
        BadScene{"ScaleOnSphere", "Object \"O\" {\n  Sphere 0 0 0 1\n  Scale 2\n}\n",
                 "bad.scene:3:3: Position, Scale and Rotation apply only to Mesh objects"},
        BadScene{"RotationOnDisc", "Object \"O\" {\n  Disc 0 0 0 0 1 0 1\n  Rotation 0 90 0\n}\n",
                 "bad.scene:3:3: Position, Scale and Rotation apply only to Mesh objects"},
        BadScene{"MissingMesh", "Object \"O\" {\n  Mesh \"nowhere.obj\"\n}\n", "bad.scene:2:3: "},
        BadScene{"UnknownSurface", "Object \"O\" {\n  Sphere 0 0 0 1\n  Surface \"Gold\"\n}\n",
                 "bad.scene:3:3: Object \"O\" uses surface \"Gold\", which the scene does not define"},
        BadScene{"UnknownExcludedLight", "Object \"O\" {\n  Sphere 0 0 0 1\n  Exclude \"Sun\"\n}\n",
                 "bad.scene:3:3: Object \"O\" excludes light \"Sun\", which the scene does not define"},
        BadScene{"ConnectionToMissingNode",
                 "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Connect \"B\" \"Color\" \"A\" \"Color\"\n  Diffuse \"A\"\n}\n",
                 "bad.scene:4:3: Surface \"S\" has no node named \"B\""},
        BadScene{"ConstantToMissingNode",
                 "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Constant \"C\" \"Diffuse\" 0.5\n  Diffuse \"A\"\n}\n",
                 "bad.scene:4:3: Surface \"S\" has no node named \"C\""},
        BadScene{"ConstantOfTwo",
                 "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Constant \"A\" \"Color\" 1 2\n  Diffuse \"A\"\n}\n",
                 "bad.scene:4:3: Constant expects 1 or 3 numbers, found 2"},
        BadScene{"InputConnectedTwice",
                 "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Constant \"A\" \"Color\" 1\n  Constant \"A\" \"Color\" 0\n  Diffuse \"A\"\n}\n",
                 "bad.scene:5:3: input \"Color\" of node \"A\" is connected twice"},
        BadScene{"Cycle",
                 "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Node \"B\" \"Qel_LAMB\" {\n  }\n"
                 "  Connect \"A\" \"Color\" \"B\" \"Color\"\n  Connect \"B\" \"Color\" \"A\" \"Color\"\n  Diffuse \"A\"\n}\n",
                 "bad.scene:7:3: this connection makes a cycle: A -> B -> A"},
        BadScene{"SelfLoop", "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Connect \"A\" \"Color\" \"A\" \"Normal\"\n  Diffuse \"A\"\n}\n",
                 "bad.scene:4:3: this connection makes a cycle: A -> A"},
        BadScene{"DuplicateNode", "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Node \"A\" \"Qel_BLIN\" {\n  }\n}\n",
                 "bad.scene:4:3: Surface \"S\" has two nodes named \"A\""},
        BadScene{"SurfaceWithoutOutput", "Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n}\n",
                 "bad.scene:1:1: Surface \"S\" names no output (expected Diffuse or Specular)"},
        BadScene{"BackgroundOfTwo", "Background 0.1 0.2\n", "bad.scene:1:1: Background expects 3 numbers (r g b), found 0 strings and 2 numbers"},
        BadScene{"BackgroundTwice", "Background 0 0 0\nBackground 1 1 1\n", "bad.scene:2:1: Background given twice in the scene"},
        BadScene{"LabelWithoutText", "Label 0 0 0\n",
                 "bad.scene:1:1: Label expects a string and 3 or 4 numbers (text, x y z, size), found 0 strings and 3 numbers"},
        BadScene{"LabelWithoutPoint", "Camera {\n}\nLabel \"Ball\" 1 2\n",
                 "bad.scene:3:1: Label expects a string and 3 or 4 numbers (text, x y z, size), found 1 string and 2 numbers"},
        BadScene{"LabelWithTwoTexts", "Label \"Ball\" \"big\" 1 2 3\n", "bad.scene:1:1: Label expects a string and 3 or 4 numbers"},
        BadScene{"LabelNumberAsText", "Label \"Ball\" 1 x 3\n", "bad.scene:1:"},
        BadScene{"LabelSizeZero", "Label \"Ball\" 0 1 0 0\n", "bad.scene:1:1: Label: the size must be greater than 0"},
        BadScene{"LabelSizeHuge", "Label \"Ball\" 0 1 0 5000\n", "bad.scene:1:1: Label: the size must be at most 1000 pixels"},
        BadScene{"LabelNotUtf8", "Ambient 0 0 0\nLabel \"Ball\\xff\" 0 1 0\n", "bad.scene:2:1: Label: the text is not valid UTF-8"},
        BadScene{"LabelTruncatedUtf8", "Label \"\\xc3\" 0 1 0\n", "bad.scene:1:1: Label: the text is not valid UTF-8"},
        BadScene{"LabelHoldsBlocks", "Label \"Ball\" 0 1 0 {\n}\n", "bad.scene:1:1: Label holds no blocks"},
        BadScene{"UnclosedBlock", "Camera {\n  Up 0 1 0\n", "bad.scene:"},
        BadScene{"UnterminatedString", "Object \"O {\n}\n", "bad.scene:1:"}),
    [](const testing::TestParamInfo<BadScene> &info) { return std::string(info.param.name); });

TEST(SceneFile, BackgroundAndLabelsAreRead) {
    // A scene that sets neither gets a black background and an empty list of labels.
    const SceneDesc plain = parseScene("Ambient 0 0 0\n", "plain.scene", Data);
    EXPECT_EQ(plain.background, (Vec3{0, 0, 0}));
    EXPECT_TRUE(plain.labels.empty());

    const SceneDesc scene = parseScene("Background 0.1 0.2 0.3\n"
                                       "Label \"Lambert + Blinn LW\" -2 0.5 1\n"
                                       "Label \"Shadow \u00d7 Lambert\" 0 0 -1.5 22.5\n",
                                       "labels.scene", Data);
    EXPECT_EQ(scene.background, (Vec3{0.1, 0.2, 0.3}));
    ASSERT_EQ(scene.labels.size(), 2u);
    EXPECT_EQ(scene.labels[0].text, "Lambert + Blinn LW");
    EXPECT_EQ(scene.labels[0].position, (Vec3{-2, 0.5, 1}));
    // Compared with a fresh LabelDesc, so the test follows the default if its number changes.
    EXPECT_EQ(scene.labels[0].size, LabelDesc{}.size); // the default when none is given
    EXPECT_EQ(scene.labels[0].line, 2);
    EXPECT_EQ(scene.labels[1].text, "Shadow \u00d7 Lambert");
    // The optional fourth number of a Label is its size, here 22.5 after the three coordinates.
    EXPECT_EQ(scene.labels[1].size, 22.5);
}

TEST(SceneFile, MissingFileIsNamed) {
    try {
        // No line or column can be given for a file that was never read, so the message starts
        // from the file's name and the reason.
        readScene(Data / "no_such.scene");
        FAIL();
    } catch (const SceneError &e) {
        EXPECT_NE(std::string(e.what()).find("no_such.scene: no such file"), std::string::npos);
    }
}

TEST(SceneFile, DamagedBinaryIsRefusedWithItsByte) {
    // A Camera block whose Position holds 2 bytes, not a number of doubles.
    std::string bytes = std::string("CAMR") + std::string("\0\0\0\x0a", 4) + "POSI" + std::string("\0\0\0\x02", 4) + "ab";
    try {
        // The form is recognised from the bytes, as the caller does not state it. Byte 16 is where
        // the value starts: two tags and two lengths of 4 bytes each come before "ab". The outer
        // length, 10, covers the inner tag, its length and these 2 bytes.
        parseScene(bytes, "bad.bin", Data);
        FAIL();
    } catch (const SceneError &e) {
        EXPECT_NE(std::string(e.what()).find("bad.bin: byte 16: Position holds 2 bytes of values"), std::string::npos)
            << e.what();
    }
}

TEST(SceneFile, AByteOrderMarkBeforeTheTextIsPassedOver) {
    const std::string bom = "\xEF\xBB\xBF";
    // The mark must neither become part of the first keyword nor make the scene look like the
    // binary form.
    EXPECT_EQ(parseScene(bom + "Background 0.1 0.2 0.3\n", "bom.scene", Data).background, (Vec3{0.1, 0.2, 0.3}));
    // Places in messages are counted as an editor shows them, after the mark.
    try {
        // The keyword begins three bytes into the input but is reported at column 1, so the mark
        // counts for no column.
        parseScene(bom + "Ambient 1 2\n", "bom.scene", Data);
        FAIL();
    } catch (const SceneError &e) {
        EXPECT_NE(std::string(e.what()).find("bom.scene:1:1: Ambient expects 3 numbers"), std::string::npos) << e.what();
    }
}

TEST(SceneFile, ANulByteInTheTextIsRefusedAtOnceWithItsPlace) {
    using namespace std::string_literals;
    const std::string ball = "Object \"O\" {\n  Sphere 0 0 0 1\n}\n";
    const struct {
        const char *name;
        // Held as std::string, with the s suffix on the literals below, because a plain C string
        // would end at its first NUL and the byte under test would be lost.
        std::string text;
        const char *message;
    } cases[] = {
        // In a comment the text form passes over every byte but the line end.
        {"in a comment", ball + "# note \0 here\n"s, "nul.scene:4:8: a NUL byte in the text"},
        {"in a string", "Object \"O\0x\" {\n  Sphere 0 0 0 1\n}\n"s, "nul.scene:1:10: a NUL byte in the text"},
        {"after a value", "Ambient 0.1 0.1 0.1\0 junk\n"s, "nul.scene:1:20: a NUL byte in the text"},
        {"at the end", ball + "\0\0"s, "nul.scene:4:1: a NUL byte in the text"},
        // Counted as the text form counts places: after a byte-order mark,
        // with a CR no line end of its own.
        {"after a mark", "\xEF\xBB\xBF"s + "Ambient 0 0 0\r\nBackground 0 0 0\r # \0\n"s,
         "nul.scene:2:21: a NUL byte in the text"},
        // Before a fault further on, so that the NUL is what is named.
        {"before a malformed line", "Ambient 0 0 0 # \0\nCamra {\n}\n"s, "nul.scene:1:17: a NUL byte in the text"},
    };
    for (const auto &c : cases) {
        // The form is checked first: if the NUL made the text pass for binary, a refusal would
        // come from the other reader and prove nothing about this one.
        ASSERT_EQ(detectForm(c.text), StorageForm::Text) << c.name;
        try {
            parseScene(c.text, "nul.scene", Data);
            // ADD_FAILURE records the failure and carries on, so the remaining cases still run;
            // FAIL would leave the test.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SceneError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        // Converting reads the same blocks, and refuses the same.
        EXPECT_THROW(readSceneBlocks(c.text, "nul.scene"), SceneError) << c.name;
    }
}

// Scenes whose meshes are written for the case, in a folder of its own made
// with a name no other test process uses and removed afterwards.
class SceneMeshes : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               qeltest::uniqueName(std::string("qelhost_scene_meshes_") +
                                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const std::string &name, const std::string &text) {
        // Binary mode writes the text as given, and the temporary stream closes at the end of the
        // statement, so parseScene can read the mesh straight afterwards.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // A scene of one object per entry: {mesh file, placement lines}.
    static std::string objects(const std::vector<std::pair<std::string, std::string>> &meshes) {
        std::string out = "Ambient 0.1 0.1 0.1\n";
        for (std::size_t k = 0; k < meshes.size(); ++k)
            out += "Object \"M" + std::to_string(k) + "\" {\n  Mesh \"" + meshes[k].first + "\"\n" + meshes[k].second + "}\n";
        return out;
    }
    std::filesystem::path dir_;
};

TEST_F(SceneMeshes, AMeshNamedByManyObjectsIsReadOnceAndPlacedByEach) {
    // Two triangles, one with vertex normals that lean outward.
    write("smooth.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 0\nvn -1 -1 2\nvn 1 -1 2\nvn -1 1 2\n"
                        "f 1//1 2//2 3//3\nf 2 4 3\n");
    // The folder has to exist for "sub/../smooth.obj" to lead anywhere on systems that resolve
    // each step of a path.
    std::filesystem::create_directories(dir_ / "sub");
    std::filesystem::copy_file(Data / "cube.obj", dir_ / "cube.obj");
    // Three spellings of one file with different placements, then a second file. Sharing therefore
    // has to go by the file reached, not by the text of the name.
    const SceneDesc scene = parseScene(objects({{"smooth.obj", "  Position 1 2 3\n"},
                                                {"./smooth.obj", "  Scale 2\n  Rotation 0 90 0\n"},
                                                {"sub/../smooth.obj", ""},
                                                {"cube.obj", ""}}),
                                       "shared.scene", dir_);
    ASSERT_EQ(scene.objects.size(), 4u);
    // Loaded apart from the scene and never placed, this is the reference from which each expected
    // mesh is made.
    const Mesh alone = loadObjMesh(dir_ / "smooth.obj");
    // Three normals for four vertices: the second triangle names none, so both kinds of face are
    // covered.
    ASSERT_EQ(alone.normals.size(), 3u);
    // These three arrays repeat the placement lines above in order. Where a line is missing they
    // hold what it stands for: no offset, a factor of 1 and no rotation.
    const Vec3 offsets[] = {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}};
    const double factors[] = {1, 2, 1};
    const Vec3 rotations[] = {{0, 0, 0}, {0, 90, 0}, {0, 0, 0}};
    for (std::size_t k = 0; k < 3; ++k) {
        const Mesh &m = std::get<Mesh>(scene.objects[k].shape);
        // One list of triangles for every spelling of the file...
        EXPECT_TRUE(m.triangles.sharedWith(std::get<Mesh>(scene.objects[0].shape).triangles)) << k;
        // What placement does not alter is shared: the triangles and their normal indices refer to
        // positions in the lists, and those stay the same wherever the mesh is put.
        EXPECT_TRUE(m.triangleNormals.sharedWith(std::get<Mesh>(scene.objects[0].shape).triangleNormals)) << k;
        ASSERT_EQ(m.triangles.size(), alone.triangles.size());
        for (std::size_t t = 0; t < m.triangles.size(); ++t) {
            EXPECT_EQ(m.triangles[t], alone.triangles[t]) << k;
            EXPECT_EQ(m.triangleNormals[t], alone.triangleNormals[t]) << k;
        }
        // ...and each object's own vertices and normals, placed as a mesh
        // read for it alone would be, to the bit.
        Mesh placed = alone;
        // placeMesh changes the mesh it is given, which is why every round starts from a fresh
        // copy of the unplaced one.
        placeMesh(placed, offsets[k], factors[k], rotations[k]);
        EXPECT_EQ(m.vertices, placed.vertices) << k;
        EXPECT_EQ(m.normals, placed.normals) << k;
    }
    // Guards against sharing too much. The first object is moved and the second scaled and turned,
    // so equal vertices would mean that one placement had overwritten the other.
    EXPECT_NE(std::get<Mesh>(scene.objects[0].shape).vertices, std::get<Mesh>(scene.objects[1].shape).vertices);
    // A move leaves normals as they are; it is the second object's quarter turn that must set
    // these lists apart.
    EXPECT_NE(std::get<Mesh>(scene.objects[0].shape).normals, std::get<Mesh>(scene.objects[1].shape).normals);
    // Another file is another mesh.
    EXPECT_FALSE(std::get<Mesh>(scene.objects[3].shape).triangles.sharedWith(std::get<Mesh>(scene.objects[0].shape).triangles));
    // Six square faces of two triangles each.
    EXPECT_EQ(std::get<Mesh>(scene.objects[3].shape).triangles.size(), 12u);
}

TEST_F(SceneMeshes, WhatTheObjectsAddUpToIsBoundedAtTheMeshThatPassesIt) {
    // Meshes of half the scene's triangles (zero-area fans of vertex 1),
    // half its vertices and half its normals: two objects that name one
    // fill the scene to its bound, and a third object passes it.
    static_assert(MaxSceneTriangles / 2 <= MaxMeshTriangles && MaxSceneTriangles % 400'000 == 0);
    // Half of the scene's vertices must fit in one mesh, or the mesh's own bound would be hit
    // first, and the number must be even for two halves to meet the bound exactly.
    static_assert(MaxSceneVertices / 2 <= MaxMeshVertices && MaxSceneVertices % 2 == 0);
    std::string fan = "f";
    // A face of n corners is cut into n - 2 triangles, so 200,002 corners give a fan of 200,000.
    for (int k = 0; k < 200'002; ++k) fan += " 1";
    std::string fans = "v 0 0 0\n";
    // Each line adds 200,000 triangles, and the divisibility asserted above makes the loop end
    // exactly at half the bound, after MaxSceneTriangles / 400,000 lines. One vertex serves them
    // all, so the vertex bound stays out of reach.
    for (std::size_t made = 0; made < MaxSceneTriangles / 2; made += 200'000) fans += fan + "\n";
    write("fans.obj", fans);
    std::string points, normals = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // The two files grow apart: one gains vertices and no normals, the other normals on top of
    // just three vertices. Each therefore runs into its own bound and not the other's.
    for (std::size_t k = 0; k < MaxSceneVertices / 2; ++k) {
        points += "v 0 0 0\n";
        normals += "vn 0 0 1\n";
    }
    // A single face is enough here, and keeps the triangle count far from its bound.
    write("points.obj", points + "f 1 2 3\n");
    write("normals.obj", normals + "f 1//1 2//2 3//3\n");
    // The mesh that tips the scene over adds 1 triangle, 3 vertices and 1 normal, which are the
    // numbers the messages must give.
    write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n");

    // Exactly at the bound is accepted; it takes one more to be refused. The second object is
    // moved, which does not change what it counts for.
    const SceneDesc full = parseScene(objects({{"fans.obj", ""}, {"fans.obj", "  Position 0 1 0\n"}}), "full.scene", dir_);
    ASSERT_EQ(full.objects.size(), 2u);
    EXPECT_EQ(std::get<Mesh>(full.objects[1].shape).triangles.size(), MaxSceneTriangles / 2);

    // Each object counts its mesh's triangles, vertices and normals again,
    // shared or not: each is traced as a copy of its own.
    const std::string triangles = std::to_string(MaxSceneTriangles), vertices = std::to_string(MaxSceneVertices);
    const struct {
        const char *mesh;
        std::string message;
    } cases[] = {
        {"fans.obj", "big.scene:9:3: the scene holds more than " + triangles + " triangles (mesh \"tri.obj\" adds 1 to the " +
                         triangles + " of the objects before;"},
        {"points.obj", "big.scene:9:3: the scene holds more than " + vertices + " mesh vertices (mesh \"tri.obj\" adds 3 to the " +
                           vertices + " of the objects before;"},
        {"normals.obj", "big.scene:9:3: the scene holds more than " + vertices + " mesh normals (mesh \"tri.obj\" adds 1 to the " +
                            vertices + " of the objects before;"},
    };
    for (const auto &c : cases) {
        try {
            // The first two objects fill the scene and the third passes it. The error is placed at
            // the third object's Mesh line, where the excess arises, not at the larger meshes
            // before it.
            parseScene(objects({{c.mesh, ""}, {c.mesh, ""}, {"tri.obj", ""}}), "big.scene", dir_);
            ADD_FAILURE() << c.mesh << " three times was accepted";
        } catch (const SceneError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.mesh << ": " << e.what();
        }
    }
    // A mesh beyond its own bound is named with its line, within the
    // scene's place.
    write("huge.obj", fans + "f 1 1 1 1\n");
    // The last face has four corners and so adds two triangles to a mesh that already holds half
    // the scene's bound. This time a single object is refused, by the limit on one mesh.
    try {
        parseScene(objects({{"huge.obj", ""}}), "big.scene", dir_);
        ADD_FAILURE() << "huge.obj was accepted";
    } catch (const SceneError &e) {
        // The message nests two places: the scene's Mesh line, then the line in the mesh file.
        // That second line is the vertex line, the MaxSceneTriangles / 400,000 fan lines and the
        // face after them, hence the + 2.
        EXPECT_NE(std::string(e.what()).find("big.scene:3:3: " + (dir_ / "huge.obj").string() + ":" +
                                             std::to_string(MaxSceneTriangles / 400'000 + 2) + ": the mesh holds more than " +
                                             std::to_string(MaxMeshTriangles) + " triangles"),
                  std::string::npos)
            << e.what();
    }
}

TEST(SceneFile, TheObjectsAreCountedBeforeAnyIsBuilt) {
    // At the bound the scene reads; one object more is refused at its line,
    // before the first object's mesh is looked for.
    std::string scene = "Object \"First\" {\n  Mesh \"nowhere.obj\"\n}\n";
    std::string balls;
    // Starts at 1, so this makes one ball fewer than the bound; each test text adds the objects
    // that bring it to the bound or past it.
    for (std::size_t k = 1; k < MaxSceneObjects; ++k) balls += "Object \"B" + std::to_string(k) + "\" {\n  Sphere 0 0 0 1\n}\n";
    // With "Last" the scene holds exactly MaxSceneObjects, which is still accepted.
    EXPECT_EQ(parseScene(balls + "Object \"Last\" {\n  Sphere 0 0 0 1\n}\n", "many.scene", Data).objects.size(), MaxSceneObjects);
    try {
        parseScene(scene + balls + "Object \"Extra\" {\n  Sphere 0 0 0 1\n}\n", "many.scene", Data);
        FAIL() << "accepted";
    } catch (const SceneError &e) {
        EXPECT_NE(std::string(e.what()).find("many.scene:" + std::to_string(3 * MaxSceneObjects + 1) +
                                             ":1: the scene holds more than " + std::to_string(MaxSceneObjects) + " objects"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ScenePaths, RelativeMeshPathsAreRebasedToTheOutputsFolder) {
    // A path is written relative to the folder "from" and must reach the same file when read from
    // "to". The third case is /a/meshes/ring.obj seen from /a/b/c, two steps up. Absolute paths
    // stay as they are, and "." and ".." steps are folded away even when both folders are the
    // same.
    const struct {
        const char *path, *from, *to, *expected;
    } cases[] = {
        {"ring.obj", "/a/examples", "/a/out", "../examples/ring.obj"},
        {"ring.obj", "/a/examples", "/a/examples", "ring.obj"},
        {"meshes/ring.obj", "/a", "/a/b/c", "../../meshes/ring.obj"},
        {"../m/ring.obj", "/a/s", "/a/t/u", "../../m/ring.obj"},
        {"./m/../ring.obj", "/a", "/a", "ring.obj"},
        {"/abs/ring.obj", "/a", "/b", "/abs/ring.obj"},
#if !defined(_WIN32)
        // Sharing only the root with the output's folder: the absolute path.
        {"ring.obj", "/a/examples", "/b/out", "/a/examples/ring.obj"},
#endif
    };
    // The results are compared as text, so the spelling counts as well as the file reached:
    // forward slashes and no leading "./".
    for (const auto &c : cases) EXPECT_EQ(rebasedPath(c.path, c.from, c.to), c.expected) << c.path << " " << c.to;
}

class SceneConversion : public testing::Test {
protected:
    void SetUp() override { module_ = Module::open(QEL_MODULE_PATH); }
    // Converts bytes held in memory, under a name placed in the examples folder. Each call has a
    // Host of its own, so nothing registered during one conversion can carry over into the next.
    std::string convert(const std::string &bytes, StorageForm form, const std::string &name = "") {
        Host host;
        return convertScene(bytes, (Examples / (name.empty() ? "converted" : name)).string(), form, host, *module_);
    }
    std::unique_ptr<Module> module_;
};

TEST_F(SceneConversion, TextToBinaryToTextIsUnchanged) {
    const std::string text = slurp(Examples / "shadow_demo.scene");
    // Conversion needs the module as well as the scene's own grammar, which is why convert passes
    // it along with the host.
    const std::string binary = convert(text, StorageForm::Binary);
    EXPECT_EQ(detectForm(binary), StorageForm::Binary);
    // Equality to the byte holds because the example is already laid out as the writer lays it
    // out. Editing its spacing or number format by hand would break this test without any fault in
    // the conversion.
    EXPECT_EQ(convert(binary, StorageForm::Text), text);
    // Writing binary from binary must change nothing, so converting again is harmless.
    EXPECT_EQ(convert(binary, StorageForm::Binary), binary);
}

TEST_F(SceneConversion, BackgroundAndLabelsSurviveBothForms) {
    // Written in the writer's own layout, as it must come back unchanged. One label has a size and
    // one has none, to cover both.
    const std::string text = "Background 0.1 0.2 0.3\n"
                             "Label \"Lambert + Blinn LW\" -2 0.5 1\n"
                             "Label \"Shadow \u00d7 Lambert\" 0 0 -1.5 22.5\n";
    const std::string binary = convert(text, StorageForm::Binary);
    EXPECT_EQ(convert(binary, StorageForm::Text), text);
    // The binary form is also parsed directly: two conversions that undid each other's mistakes
    // would still give the text back.
    const SceneDesc b = parseScene(binary, "b", Data);
    EXPECT_EQ(b.background, (Vec3{0.1, 0.2, 0.3}));
    ASSERT_EQ(b.labels.size(), 2u);
    EXPECT_EQ(b.labels[1].text, "Shadow \u00d7 Lambert");
    EXPECT_EQ(b.labels[1].position, (Vec3{0, 0, -1.5}));
    EXPECT_EQ(b.labels[1].size, 22.5);
    // A label without a size reads back with the default. The text comparison above also shows
    // that no size is written out for it.
    EXPECT_EQ(b.labels[0].size, LabelDesc{}.size);
}

TEST_F(SceneConversion, GalleryTextToBinaryToTextIsUnchanged) {
    const std::string text = slurp(Examples / "gallery.scene");
    // Converted under its own file name, unlike the other scenes, which go by the placeholder
    // "converted".
    const std::string binary = convert(text, StorageForm::Binary, "gallery.scene");
    EXPECT_EQ(convert(binary, StorageForm::Text, "gallery.scene"), text);
}

TEST_F(SceneConversion, BinaryDescribesTheSameScene) {
    const std::string text = slurp(Examples / "shadow_demo.scene");
    const SceneDesc a = parseScene(text, "a", Examples);
    // Both descriptions use the examples folder for meshes, so what differs between them is the
    // storage form alone.
    const SceneDesc b = parseScene(convert(text, StorageForm::Binary), "b", Examples);
    EXPECT_EQ(b.form, StorageForm::Binary);
    // The doubles are compared exactly: the binary form may not round what the text gave.
    EXPECT_EQ(b.camera.target, a.camera.target);
    ASSERT_EQ(b.lights.size(), a.lights.size());
    for (std::size_t i = 0; i < a.lights.size(); ++i) {
        EXPECT_EQ(b.lights[i].name, a.lights[i].name);
        EXPECT_EQ(b.lights[i].kind, a.lights[i].kind);
        // Directions are normalised on reading in either form, so equal results need the same
        // stored values and the same arithmetic.
        EXPECT_EQ(b.lights[i].direction, a.lights[i].direction);
        EXPECT_EQ(b.lights[i].shadows, a.lights[i].shadows);
    }
    ASSERT_EQ(b.objects.size(), a.objects.size());
    EXPECT_EQ(b.objects[2].excludedLights, a.objects[2].excludedLights);
    ASSERT_EQ(b.surfaces.size(), a.surfaces.size());
    // Connections still refer to nodes by name in the binary form, not by position.
    EXPECT_EQ(b.surfaces[1].connections[0].toNode, "Lambert");
    // Each node records the form its blocks came in, because they are still unread and must be
    // loaded later in that same form.
    EXPECT_EQ(b.surfaces[1].nodes[1].form, StorageForm::Binary);
}

TEST_F(SceneConversion, NodesBuiltFromEitherFormLoadTheirBlocks) {
    const std::string text = slurp(Examples / "shadow_demo.scene");
    // Runs the whole path twice, from bytes to working nodes, so that the loading of blocks is
    // tested in both forms.
    for (const StorageForm form : {StorageForm::Text, StorageForm::Binary}) {
        const std::string bytes = form == StorageForm::Text ? text : convert(text, StorageForm::Binary);
        const SceneDesc scene = parseScene(bytes, "demo", Examples);
        // Declared before the surfaces, so the nodes made with this host are destroyed before it
        // is.
        Host host;
        const auto surfaces = instantiateSurfaces(scene, host, *module_);
        ASSERT_EQ(surfaces.size(), 2u);
        // Surface 1 is the example's floor, where the Shadow node feeds the Lambert node's colour.
        NodeInstance *shadow = surfaces[1]->findNode("Shadow");
        ASSERT_NE(shadow, nullptr);
        // The Shadow node reloaded its filter: saving again gives it back.
        SaveSession save(StorageForm::Text);
        // save returns an error text, so null means success. The bytes are read after that has
        // been asserted.
        ASSERT_EQ(shadow->save(save.state()), nullptr);
        // Saved as text whichever form was loaded, so one expected string serves both rounds.
        EXPECT_EQ(save.bytes(), "Filt \"Key\"\n") << storageFormName(form);
        // The connection reached the Lambert node's Color input.
        HostInput *color = surfaces[1]->findNode("Lambert")->node().input("Color");
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(color->source, SourceKind::Output);
        // The same pointer, not just an equal node: the surface's output refers to the instance in
        // its network and not to a second one.
        EXPECT_EQ(surfaces[1]->diffuse, surfaces[1]->findNode("Lambert"));
    }
}

TEST_F(SceneConversion, ConnectionsToMissingPortsAreRefusedWithTheirLine) {
    // Port names can be checked only against a real node, so these faults pass parsing and surface
    // when the nodes are made. Their messages give the line without a column, and list the ports
    // the node does have.
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Constant \"A\" \"Colour\" 1\n  Diffuse \"A\"\n}\n",
         "ports.scene:4: node \"A\" has no input \"Colour\" (it has \"Color\""},
        {"Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Node \"B\" \"Qel_SHDW\" {\n  }\n"
         "  Connect \"B\" \"Shade\" \"A\" \"Color\"\n  Diffuse \"A\"\n}\n",
         "ports.scene:6: node \"B\" has no output \"Shade\" (it has \"Color\")"},
        {"Surface \"S\" {\n  Node \"A\" \"Qel_LAMB\" {\n  }\n  Diffuse \"A\" \"Result\"\n}\n",
         "ports.scene:4: node \"A\" has no output \"Result\""},
        {"Surface \"S\" {\n  Node \"A\" \"Qel_NONE\" {\n  }\n  Diffuse \"A\"\n}\n", "ports.scene:2: node \"A\" (Qel_NONE): "},
    };
    for (const Case &c : cases) {
        // Outside the try block on purpose: a SceneError from parsing would fail the test, as
        // these scenes must be well formed up to this point.
        const SceneDesc scene = parseScene(c.text, "ports.scene", Data);
        Host host;
        try {
            // The last case fails earlier than the others: its server is unknown, so the node
            // cannot be made, and the error names the Node line and the server instead of a
            // connection.
            instantiateSurfaces(scene, host, *module_);
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const SceneError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace qelhost::scene
