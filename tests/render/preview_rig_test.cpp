// The preview's default light rig shows every node without burning it out:
// on each of the nine nodes' default previews at most a few of the ball's
// pixels have a channel at 255, and the ball is never left dark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module.h"
#include "core/scene_model.h"
#include "render/camera.h"
#include "render/image.h"
#include "render/preview.h"
#include "scene/lights.h"
#include "session/session.h"
#include "support/built_module.h"

namespace qelhost::render {
namespace {

class PreviewRig : public BuiltModuleSuite<> {};

constexpr int Size = 128;

// Which pixels of a preview show the ball: those whose centre ray hits it.
std::vector<bool> ballPixels(int size) {
    const scene::SceneDesc desc = shaderBallScene(size);
    SceneModel model;
    const scene::SceneWorld world = scene::buildWorld(desc, model);
    const LWItemID ball = model.findObject("Ball")->id;
    const Camera camera = makeCamera(desc.camera, size, size);
    std::vector<bool> on(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const auto hit = world.tracer->intersect(camera.position, cameraRay(camera, x + 0.5, y + 0.5));
            on[static_cast<std::size_t>(y) * size + x] = hit && hit->item == ball;
        }
    return on;
}

TEST_F(PreviewRig, NoDefaultPreviewClips) {
    struct Case {
        const char *node;
        int maxClipped; // ball pixels with a channel at 255
    };
    // The ball is some 2,800 pixels at this size; a specular node's
    // highlight may touch white in its very core. (The rig before held
    // 1,471 at white on Blinn D, 256 on Phong STD and 104 on CookTorrance.)
    const Case cases[] = {
        {"Lambert", 0},  {"OrenNayar", 0}, {"Blinn D", 0},      {"Shadow", 0},      {"Blinn LW", 6},
        {"Phong STD", 6}, {"CookTorrance", 6}, {"Blinn LW Ex", 6}, {"HairHilight", 6},
    };
    const std::vector<bool> ball = ballPixels(Size);
    std::size_t ballCount = 0;
    for (const bool b : ball) ballCount += b;
    ASSERT_GT(ballCount, 1000u);
    for (const Case &c : cases) {
        PreviewRequest request;
        request.node = c.node;
        request.settings.size = Size;
        const Image8 image = decodePng(encodePng(renderPreview(*module, request)));
        int clipped = 0, lit = 0;
        for (std::size_t i = 0; i < ball.size(); ++i) {
            if (!ball[i]) continue;
            const std::uint8_t *p = &image.rgb[i * 3];
            clipped += p[0] == 255 || p[1] == 255 || p[2] == 255;
            lit += p[0] > 40 || p[1] > 40 || p[2] > 40;
        }
        EXPECT_LE(clipped, c.maxClipped) << c.node << ": " << clipped << " of the ball's " << ballCount
                                         << " pixels at white";
        EXPECT_GT(lit, static_cast<int>(ballCount / 3)) << c.node << ": the ball is left dark";
    }
}

} // namespace
} // namespace qelhost::render
