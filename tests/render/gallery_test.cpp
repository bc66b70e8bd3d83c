// The gallery scene of examples/: what it holds, and that it renders through
// the module from end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/module.h"
#include "frame/node_table.h"
#include "render/scene_render.h"
#include "scene/scene_file.h"

namespace {

using namespace qelhost;
using namespace qelhost::scene;

const std::filesystem::path Gallery = std::filesystem::path(QEL_SOURCE_DIR) / "examples/gallery.scene";

std::string filterOf(const NodeDesc &node) {
    for (const Block &b : node.blocks)
        if (b.token == "Filt") return b.getString(0);
    return "";
}

TEST(GalleryScene, ShowsEveryNodeOnALabelledBall) {
    const SceneDesc scene = readScene(Gallery);

    std::set<std::string> lights;
    for (const LightDesc &l : scene.lights) lights.insert(l.name);
    EXPECT_EQ(lights, (std::set<std::string>{"Key", "KeyTop", "Fill", "Rim"}));

    // Every node of the module is used, and each ball's surface is
    // named by a label, so the picture says what it shows.
    std::set<std::string> servers, labelled, filters;
    for (const LabelDesc &l : scene.labels) labelled.insert(l.text);
    int balls = 0;
    for (const ObjectDesc &o : scene.objects) {
        if (!std::holds_alternative<Sphere>(o.shape)) continue;
        ++balls;
        EXPECT_TRUE(labelled.count(o.surface)) << "no label for the ball of \"" << o.surface << "\"";
    }
    EXPECT_EQ(balls, static_cast<int>(qel::NodeCount));
    for (const SurfaceDesc &s : scene.surfaces)
        for (const NodeDesc &n : s.nodes) {
            servers.insert(n.server);
            filters.insert(filterOf(n));
        }
    std::set<std::string> everyNode;
    for (const qel::NodeRow &row : qel::NodeRows) everyNode.insert(row.server);
    EXPECT_EQ(servers, everyNode);
    EXPECT_TRUE(filters.count("Key*;!Fill"));

    // The Shadow node masks a Lambert's diffuse term.
    bool masked = false;
    for (const SurfaceDesc &s : scene.surfaces)
        for (const ConnectionDesc &c : s.connections)
            masked |= !c.constant && s.findNode(c.fromNode)->server == "Qel_SHDW" && c.fromOutput == "Color" &&
                      s.findNode(c.toNode)->server == "Qel_LAMB" && c.toInput == "Diffuse";
    EXPECT_TRUE(masked);

    // A mesh from examples/ stands on the floor.
    const auto mesh = std::find_if(scene.objects.begin(), scene.objects.end(),
                                   [](const ObjectDesc &o) { return std::holds_alternative<Mesh>(o.shape); });
    ASSERT_NE(mesh, scene.objects.end());
    double lowest = 1e300;
    for (const Vec3 &v : std::get<Mesh>(mesh->shape).vertices) lowest = std::min(lowest, v[1]);
    EXPECT_NEAR(lowest, 0.0, 1e-3);
}

TEST(GalleryScene, RendersThroughTheModule) {
    auto module = Module::open(QEL_MODULE_PATH);
    render::SceneRenderer renderer(*module, readScene(Gallery));
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    render::RenderSettings settings;
    settings.background = renderer.desc().background;
    render::RenderStats stats;
    const render::Image image = renderer.render(80, 60, settings, &stats);
    renderer.end();
    EXPECT_EQ(stats.nonFinite, 0u);
    EXPECT_GT(stats.samplesShaded, 0u);
    EXPECT_GT(stats.rayCasts, 0u); // the Shadow node cast its rays
    // The lights reach the balls and the floor.
    float brightest = 0.0f;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float *p = image.at(x, y);
            brightest = std::max(brightest, std::min({p[0], p[1], p[2]}));
        }
    EXPECT_GT(brightest, 0.2f);
}

} // namespace
