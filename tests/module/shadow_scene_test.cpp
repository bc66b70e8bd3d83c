// The Shadow node of the built module on real geometry: small scene files
// traced by the reference host, the node casting its own rays through them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/scene_eval.h"
#include "core/module.h"

namespace qelhost {
namespace {

const std::filesystem::path Scenes = std::filesystem::path(QEL_SOURCE_DIR) / "tests/data/scenes";

struct ShadowCase {
    const char *name = "";
    const char *scene = "";
    Vec3 at{};               // a floor point the scene's camera sees
    const char *filter = ""; // the node's "LightFilter"; empty selects every light
    bool zeroNormal = false; // a zero vector on the "Normal" input
    bool useVMap = false;
    bool preview = false;
    double expected = 1;     // 1 white, 0 black
};

// Scenes (see the comments at the top of each file):
//  shadow_blocker: a ball above the origin, a pit below it, lights "Sun" from
//    above and "Under", "LowUnder" from below the floor; a mat at x = 3 that
//    receives no shadows.
//  shadow_layers: discs above a floor lit from above: a non-casting pane
//    under a casting lid (x = 0), the pane alone (3), discs showing their
//    backs to the floor, double-sided (-3) and single-sided (-6), and a
//    single-sided disc facing the floor (6).
//  shadow_canopy: one mesh per x = -3, 0, 3 whose roof hangs over its own
//    floor; self shadow off, on, and off under another object's disc.
const ShadowCase Cases[] = {
    {.name = "BlockedLightIsBlack", .scene = "shadow_blocker.scene", .at = {0, 0, 0}, .expected = 0},
    {.name = "UnblockedPointIsWhite", .scene = "shadow_blocker.scene", .at = {-3, 0, 0}, .expected = 1},
    {.name = "EmptyLightListIsWhite", .scene = "shadow_blocker.scene", .at = {0, 0, 0}, .filter = "Nobody",
     .expected = 1},
    {.name = "PreviewFallsBackToTheFirstLight", .scene = "shadow_blocker.scene", .at = {0, 0, 0},
     .filter = "Nobody", .preview = true, .expected = 0},
    {.name = "LightsBehindTheSurfaceAreNotTested", .scene = "shadow_blocker.scene", .at = {0, 0, 0},
     .filter = "Under;LowUnder", .expected = 1},
    {.name = "ZeroConnectedNormalFacesNoLight", .scene = "shadow_blocker.scene", .at = {0, 0, 0},
     .filter = "Sun", .zeroNormal = true, .expected = 1},
    {.name = "UseVMapChangesNothing", .scene = "shadow_blocker.scene", .at = {0, 0, 0}, .useVMap = true,
     .expected = 0},
    {.name = "ObjectThatReceivesNoShadowsIsBlack", .scene = "shadow_blocker.scene", .at = {3, 0.01, 0},
     .expected = 0},
    {.name = "CasterBehindANonCasterBlocks", .scene = "shadow_layers.scene", .at = {0, 0, 0}, .expected = 0},
    {.name = "NonCasterAloneLetsLightThrough", .scene = "shadow_layers.scene", .at = {3, 0, 0}, .expected = 1},
    // The host marks hits on double-sided objects, and the node counts a
    // marked hit as blocking whichever way the surface faces; a single-sided
    // surface seen from its back lets the light through.
    {.name = "BackFaceOfADoubleSidedDiscBlocks", .scene = "shadow_layers.scene", .at = {-3, 0, 0},
     .expected = 0},
    {.name = "BackFaceOfASingleSidedDiscPasses", .scene = "shadow_layers.scene", .at = {-6, 0, 0},
     .expected = 1},
    {.name = "FrontFaceOfASingleSidedDiscBlocks", .scene = "shadow_layers.scene", .at = {6, 0, 0},
     .expected = 0},
    {.name = "OwnRoofWithoutSelfShadowPasses", .scene = "shadow_canopy.scene", .at = {-3, 0, 0}, .expected = 1},
    {.name = "OwnRoofWithSelfShadowBlocks", .scene = "shadow_canopy.scene", .at = {0, 0, 0}, .expected = 0},
    {.name = "OtherObjectAboveOwnRoofStillBlocks", .scene = "shadow_canopy.scene", .at = {3, 0, 0},
     .expected = 0},
};

class ShadowOnScene : public testing::TestWithParam<ShadowCase> {
protected:
    static void SetUpTestSuite() { module_ = Module::open(QEL_MODULE_PATH); }
    static void TearDownTestSuite() { module_.reset(); }
    static std::unique_ptr<Module> module_;
};

std::unique_ptr<Module> ShadowOnScene::module_;

TEST_P(ShadowOnScene, AnswersWhiteUnlessASelectedLightIsBlocked) {
    const ShadowCase &c = GetParam();
    SceneEvalRequest request;
    request.sceneFile = (Scenes / c.scene).string();
    request.at = c.at;
    request.node.node = "Shadow";
    request.node.edits.push_back({"LightFilter", c.filter});
    if (c.useVMap) request.node.edits.push_back({"UseVMap", "1"});
    if (c.zeroNormal) request.node.connections.push_back({"Normal", {0, 0, 0}});
    request.node.preview = c.preview;
    const Vec3 got = evaluateInScene(*module_, request);
    EXPECT_EQ(got, (Vec3{c.expected, c.expected, c.expected}))
        << c.scene << " at " << c.at[0] << "," << c.at[1] << "," << c.at[2] << " with filter '"
        << c.filter << "'";
}

INSTANTIATE_TEST_SUITE_P(Scenes, ShadowOnScene, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<ShadowCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qelhost
