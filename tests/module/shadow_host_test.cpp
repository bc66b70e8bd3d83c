// The Shadow node of the built module file, driven through the reference
// host: create, panel edits, save and load in both storage forms, render
// initialisation and samples under an illumination that answers ray casts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/host.h"
#include "core/module.h"
#include "core/node_instance.h"
#include "core/nodes.h"
#include "panel/panel_service.h"
#include "core/sample.h"
#include "storage/storage.h"
#include "support/built_module.h"

namespace qelhost {
namespace {

// Lights shine straight down on the sample; a shadow ray going up meets a
// plane at height 1 made of `blocker`, facing the sample, when one is set.
class OverheadIllumination : public Illumination {
public:
    // While this is null every ray misses; a test sets it to an object's id to put that object's
    // surface above the sample.
    LWItemID blocker = nullptr;

    // The direction given is the one the light travels in, (0, 0, -1). A ray from the sample
    // towards the light therefore runs the opposite way, up +z, which is the case rayShade can
    // answer with a hit.
    std::int32_t illuminate(const LWNodalAccess &, LWItemID, const double *, double direction[3],
                            double color[3]) const override {
        direction[0] = 0, direction[1] = 0, direction[2] = -1;
        color[0] = color[1] = color[2] = 1;
        return 1;
    }
    double rayShade(const LWNodalAccess &access, const double origin[3], const double direction[3],
                    LWShaderAccess *hit) const override {
        // A ray misses when no blocker is set, when it runs level or down, or when it starts on or
        // above the plane. The record is cleared so that no object id from an earlier hit stays in
        // it.
        if (blocker == nullptr || direction[2] <= 0 || origin[2] >= 1) {
            *hit = LWShaderAccess{};
            return -1.0;
        }
        ShaderHit h;
        // The vertical gap equals the ray's length only for a ray going straight up, which is what
        // illuminate's direction leads to. From z = 0 it is 1.
        h.distance = 1 - origin[2];
        h.position = {origin[0], origin[1], 1};
        h.object = blocker;
        h.geometricNormal = h.shadingNormal = {0, 0, -1};
        fillShaderAccess(*hit, access, origin, direction, h);
        return h.distance;
    }
};

// Adds a small scene to the base fixture's host and module: three lights and two objects. Each
// test creates its own node, so it decides itself when init runs.
class ShadowThroughHost : public HostWithBuiltModule {
protected:
    void SetUp() override {
        HostWithBuiltModule::SetUp();
        // The names are chosen for the filters below: "K*;!Back" lets Key through, matches nothing
        // in Fill and shuts out Back.
        for (const char *name : {"Key", "Fill", "Back"}) {
            SceneLight light;
            light.name = name;
            host.scene().addLight(light);
        }
        SceneObject ball;
        ball.name = "Ball";
        object = host.scene().addObject(ball);
        SceneObject plane;
        plane.name = "Wall";
        wall = host.scene().addObject(plane);
    }

    // Reads the line through the panel view, not from the instance. If control 0x8019 is absent,
    // the text returned can't equal any expected count, so the caller's comparison fails.
    std::string infoLine(LWXPanelID panel) {
        const PanelView view = viewPanel(panel);
        EXPECT_TRUE(view.ok) << view.error;
        for (const PanelControlView &c : view.controls)
            if (c.id == 0x8019) return c.value.text;
        return "(no information line)";
    }

    // Evaluates one sample on Ball. The scope has to stay alive across evaluate, while the
    // illumination is needed for this call alone, which lets callers pass a temporary.
    std::array<double, 3> shade(NodeInstance &node, const Illumination &light) {
        SampleSpec spec;
        spec.object = object;
        LWNodalAccess access = makeAccess(spec);
        SampleScope scope(light, access);
        return node.evaluate(&access);
    }

    LWItemID object = nullptr;
    LWItemID wall = nullptr;
};

// The lookups are asserted before they are dereferenced. describe answers null because the node
// installs no description callback.
TEST_F(ShadowThroughHost, NodeOffersNormalAndColor) {
    NodeInstance node(host, *module, "Shadow");
    ASSERT_NE(node.node().input("Normal"), nullptr);
    EXPECT_EQ(node.node().input("Normal")->type, NOT_VECTOR);
    ASSERT_NE(node.node().output("Color"), nullptr);
    EXPECT_EQ(node.node().output("Color")->type, NOT_COLOR);
    EXPECT_EQ(node.node().inputs().size(), 1u);
    EXPECT_EQ(node.describe(), nullptr);
}

TEST_F(ShadowThroughHost, PanelEditsReachTheInformationLine) {
    NodeInstance node(host, *module, "Shadow");
    // Init runs before the panel opens, so the first line read below already counts the scene's
    // three lights.
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    const LWXPanelID panel = node.openPanel();
    ASSERT_NE(panel, nullptr);
    // Opening again must return the existing panel; the handle count of one shows that no second
    // panel was made.
    EXPECT_EQ(node.openPanel(), panel);
    EXPECT_EQ(panelHandles().size(), 1u);
    EXPECT_EQ(infoLine(panel), "Flt:0 / Lgt:3");

    // Earlier updates are dropped so that the one examined below can only come from the edit.
    host.clearInstanceUpdates();
    const PanelEditResult edit = editPanelControl(panel, "LightFilter", "K*;!Back");
    ASSERT_TRUE(edit.ok) << edit.message;
    // The edit counts its two entries at once, but the lights were chosen by the last init, so
    // that number is still 3.
    EXPECT_EQ(infoLine(panel), "Flt:2 / Lgt:3");
    ASSERT_FALSE(host.instanceUpdates().empty());
    EXPECT_EQ(host.instanceUpdates().back().className, "NodeHandler");
    EXPECT_EQ(host.instanceUpdates().back().instance, node.instance());

    // Ending the render and starting another applies the filter to the lights. Only Key passes, so
    // the count falls from 3 to 1.
    node.cleanup();
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    EXPECT_EQ(infoLine(panel), "Flt:2 / Lgt:1");

    // The switch is kept but changes neither the line nor the answer.
    const std::array<double, 3> before = shade(node, OverheadIllumination{});
    ASSERT_TRUE(editPanelControl(panel, "UseVMap", "on").ok);
    EXPECT_EQ(infoLine(panel), "Flt:2 / Lgt:1");
    EXPECT_EQ(shade(node, OverheadIllumination{}), before);
}

class ShadowStorage : public ShadowThroughHost,
                      public testing::WithParamInterface<StorageForm> {};

// Saves, loads and saves again in one storage form, then copies the loaded node.
TEST_P(ShadowStorage, FilterSurvivesSaveAndLoad) {
    NodeInstance node(host, *module, "Shadow");
    const LWXPanelID panel = node.openPanel();
    // "@Rim" counts as an entry although the scene has no light called Rim, so the line below
    // shows three.
    ASSERT_TRUE(editPanelControl(panel, "LightFilter", "@Rim;K*;!Back").ok);
    SaveSession save(GetParam());
    ASSERT_EQ(node.save(save.state()), nullptr);
    // A single block means that the filter is all the node stores; the UseVMap switch has none.
    ASSERT_EQ(save.blocks().size(), 1u);
    EXPECT_EQ(save.blocks()[0].token, "Filt");
    const std::string bytes = save.bytes();
    ASSERT_FALSE(save.error()) << save.error()->message();

    NodeInstance loaded(host, *module, "Shadow");
    LoadSession load(bytes, GetParam(), "shadow node");
    ASSERT_EQ(loaded.load(load.state()), nullptr);
    ASSERT_FALSE(load.error()) << load.error()->message();
    const LWXPanelID loadedPanel = loaded.openPanel();
    // The entries are recounted from the loaded text. No init has run on this instance, so its
    // light count is 0.
    EXPECT_EQ(infoLine(loadedPanel), "Flt:3 / Lgt:0");

    SaveSession again(GetParam());
    ASSERT_EQ(loaded.save(again.state()), nullptr);
    // Equal bytes show that loading keeps the text exactly as written, without reordering or
    // trimming it.
    EXPECT_EQ(again.bytes(), bytes);

    NodeInstance copy(host, *module, "Shadow");
    ASSERT_EQ(copy.copyFrom(loaded), nullptr);
    EXPECT_EQ(infoLine(copy.openPanel()), "Flt:3 / Lgt:0");
}

INSTANTIATE_TEST_SUITE_P(Forms, ShadowStorage,
                         testing::Values(StorageForm::Binary, StorageForm::Text),
                         [](const testing::TestParamInfo<StorageForm> &info) {
                             return std::string(storageFormName(info.param));
                         });

// One node and one render serve all the cases. Each step changes the blocker, an object's shadow
// options or the normal, and later steps build on what earlier ones left.
TEST_F(ShadowThroughHost, SamplesAreWhiteUnlessALightIsBlocked) {
    NodeInstance node(host, *module, "Shadow");
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    OverheadIllumination light;
    const std::array<double, 3> white{1, 1, 1}, black{0, 0, 0};
    EXPECT_EQ(shade(node, light), white);
    light.blocker = wall;
    EXPECT_EQ(shade(node, light), black);

    // A wall that casts no shadow lets the light through.
    host.scene().object(wall)->shadowOpts = LWOSHAD_RECEIVE;
    // The ray still meets the wall here, but with only LWOSHAD_RECEIVE set the hit doesn't count
    // as a shadow.
    EXPECT_EQ(shade(node, light), white);

    // An object that receives no shadows is black whatever the lights do.
    host.scene().object(object)->shadowOpts = LWOSHAD_CAST;
    // With the blocker gone no light is blocked, so black can only come from the missing receive
    // flag.
    light.blocker = nullptr;
    EXPECT_EQ(shade(node, light), black);
    // The self flag matters for the next case, where the object is its own blocker.
    host.scene().object(object)->shadowOpts = LWOSHAD_SELF | LWOSHAD_CAST | LWOSHAD_RECEIVE;

    // A connected normal of zero length faces no light.
    light.blocker = object;
    // Black here proves that the object shadows itself, so the white that follows must be due to
    // the zero normal.
    EXPECT_EQ(shade(node, light), black);
    const double zero[3] = {0, 0, 0};
    connectConstant(*node.node().input("Normal"), zero, 3);
    EXPECT_EQ(shade(node, light), white);
    node.cleanup();
}

// The locals are destroyed in reverse order, so the node goes before the host and the module it
// was made from.
TEST(ShadowInModeler, AnswersBlack) {
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    Host host(modelerProfile());
    NodeInstance node(host, *module, "Shadow");
    EXPECT_EQ(node.init(LWINIT_RENDER), nullptr);
    // No blocker is set, a sample that Layout would answer with white; black therefore shows that
    // Modeler takes its own path.
    OverheadIllumination light;
    SampleSpec spec;
    LWNodalAccess access = makeAccess(spec);
    SampleScope scope(light, access);
    const std::array<double, 3> black{0, 0, 0};
    EXPECT_EQ(node.evaluate(&access), black);
}

} // namespace
} // namespace qelhost
