// The five specular nodes of the built module file, driven through the
// reference host: create with its inputs and parameters, the saved blocks
// and their order, load and copy, newTime caches, init and the light list,
// evaluation of a sample, and the panel each model shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/node_instance.h"
#include "core/nodes.h"
#include "panel/panel_service.h"
#include "core/params.h"
#include "core/sample.h"
#include "frame/host_binding.h"
#include "specular/specular_instance.h"
#include "storage/storage.h"

namespace qel {
namespace {

using qelhost::StorageForm;
using Strings = std::vector<std::string>;

// Names one specular model as the module registers it. The create test finds the entry for its own
// row by index, so the two tables must keep the same order.
struct ModelInfo {
    const char *userName;
    const char *server;
    std::uint32_t flag;
};
// Positions matter here: the create test computes &r - rows and looks up that entry, so row 2,
// CookTorrance, is checked against "Qel_CKTR" and CookTorranceFlag. A model inserted in one table
// must go to the same place in the other.
const ModelInfo AllModels[] = {
    {"Blinn LW", "Qel_BLIN", BlinnLWFlag},          {"Phong STD", "Qel_PHNG", PhongStdFlag},
    {"CookTorrance", "Qel_CKTR", CookTorranceFlag}, {"Blinn LW Ex", "Qel_BLIE", BlinnLWExFlag},
    {"HairHilight", "Qel_HAIR", HairHilightFlag},
};

// Holds the built module for the whole suite and gives each test its own host and nodes. Tests
// reach the plugin both from outside, through the host's node, and from inside, through record(),
// so they can compare what the host sees with what the instance stores.
class SpecularNode : public testing::Test {
  public:
    // The module is opened once and shared by the suite, so state it keeps globally would carry
    // over from test to test. Only the host, the nodes and the panel service are renewed for each
    // test.
    static void SetUpTestSuite() { module_ = qelhost::Module::open(QEL_MODULE_PATH); }
    // Runs after the last test's fixture is destroyed, so no node made from the module is left
    // when it is released.
    static void TearDownTestSuite() { module_.reset(); }

    // Builds a host with the default profile. A test that needs another kind of host calls
    // makeHost again before it makes a node.
    void SetUp() override { makeHost({}); }

    // Replaces the host. The nodes go first because each was built on the old host, so references
    // returned earlier by make() end here.
    void makeHost(qelhost::HostProfile profile) {
        nodes_.clear();
        host_ = std::make_unique<qelhost::Host>(std::move(profile));
        // Clears panels left by an earlier test. The panel tests count the open handles from zero,
        // so a leftover one would break those counts.
        qelhost::resetPanelService();
        qelhost::setPanelParameterService(qelhost::vparmFuncs());
        host_->setPanelService(qelhost::panelService());
    }

    // The fixture owns the node. Each one sits in its own heap allocation, so the returned
    // reference stays valid when the vector grows, and a test can hold several nodes at once.
    qelhost::NodeInstance &make(const char *name) {
        nodes_.push_back(std::make_unique<qelhost::NodeInstance>(*host_, *module_, name));
        return *nodes_.back();
    }

    // The host sees only an untyped instance pointer. The cast is right only for the five specular
    // models. Writes through the result change the plugin's live state directly, without the panel
    // or a notice to the host.
    static SpecularInstance *record(qelhost::NodeInstance &n) {
        return static_cast<SpecularInstance *>(n.instance());
    }

    // Gives the raw bytes of a save for byte comparison or for feeding to load(). An error from
    // the node is reported as a test failure, but the bytes written so far are still returned.
    static std::string saved(qelhost::NodeInstance &n, StorageForm form) {
        qelhost::SaveSession save(form);
        EXPECT_EQ(n.save(save.state()), nullptr);
        return save.bytes();
    }

    // Reduces a text save to the names of its blocks in the order written, so one vector
    // comparison covers which blocks exist and where they stand.
    static Strings savedTokens(qelhost::NodeInstance &n) {
        qelhost::SaveSession save(StorageForm::Text);
        n.save(save.state());
        Strings tokens;
        for (const qelhost::Block &b : save.blocks())
            tokens.push_back(b.token);
        return tokens;
    }

    // Returns the node's own error, where null means success. The form must be the one the bytes
    // were saved in.
    static LWError load(qelhost::NodeInstance &n, const std::string &bytes, StorageForm form) {
        qelhost::LoadSession session(bytes, form, "test");
        return n.load(session.state());
    }

    // ASSERT_NE leaves only this helper, not the calling test, when the input name is unknown. The
    // qualified call below is needed because the plain name would find this member instead of the
    // host's function.
    static void connectConstant(qelhost::NodeInstance &n, const char *input, double v) {
        qelhost::HostInput *in = n.node().input(input);
        ASSERT_NE(in, nullptr) << input;
        qelhost::connectConstant(*in, &v, 1);
    }

    // The number is repeated three times so that one helper serves Color as well as the
    // single-valued parameters.
    static void setParam(LWVParmID param, double v) {
        double values[3] = {v, v, v};
        qelhost::vparmFuncs()->setVal(param, values);
    }

    // Keeps the view's order and its duplicates: HairHilight shows "Linear" twice, and both must
    // appear in the result.
    static Strings visibleLabels(LWXPanelID panel) {
        Strings labels;
        for (const qelhost::PanelControlView &c : qelhost::viewPanel(panel).controls)
            labels.push_back(c.label);
        return labels;
    }

    // Searches by id because labels can repeat. The result points into the given view and lives no
    // longer than it does. A temporary view works only within the same full expression. Null means
    // the model shows no such control.
    static const qelhost::PanelControlView *control(const qelhost::PanelView &view, std::uint32_t id) {
        for (const qelhost::PanelControlView &c : view.controls)
            if (c.id == id) return &c;
        return nullptr;
    }

    static std::unique_ptr<qelhost::Module> module_;
    std::unique_ptr<qelhost::Host> host_;
    // Declared after host_ so that it is destroyed before it: members go in reverse order, and the
    // nodes were built on that host.
    std::vector<std::unique_ptr<qelhost::NodeInstance>> nodes_;
};

std::unique_ptr<qelhost::Module> SpecularNode::module_;

// ---- create ---------------------------------------------------------------------

TEST_F(SpecularNode, CreateMakesTheModelsInputsOutputParametersAndDefaults) {
    const Strings common = {"Color", "Specular", "Glossiness", "Normal", "Highlights"};
    struct Row {
        const char *model;
        Strings extraInputs;
        double modelValue0;
        std::int32_t switch0;
    };
    // Rows stand in the order of AllModels, which the checks below index by row position.
    const Row rows[] = {
        {"Blinn LW", {}, 0.0, 0},
        {"Phong STD", {}, 0.0, 0},
        {"CookTorrance", {}, 1.0, 0},
        {"Blinn LW Ex", {"Move", "Rotate", "Scale", "SplitMove", "SplitThreshold", "UpAxis"}, 0.25, 1},
        {"HairHilight", {"NL Offset", "NL Scale", "NV Offset", "NV Scale"}, 0.25, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.model);
        qelhost::NodeInstance &n = make(r.model);
        SpecularInstance *inst = record(n);
        Strings inputs;
        for (const auto &in : n.node().inputs())
            inputs.push_back(in->name);
        Strings expected = common;
        expected.insert(expected.end(), r.extraInputs.begin(), r.extraInputs.end());
        EXPECT_EQ(inputs, expected);
        // This one has to be an ASSERT, because the next lines index the first output.
        ASSERT_EQ(n.node().outputs().size(), 1u);
        EXPECT_EQ(n.node().outputs()[0]->name, "Color");
        EXPECT_EQ(n.node().outputs()[0]->type, NOT_COLOR);
        EXPECT_EQ(n.node().previewType(), NPT_RENDER);

        EXPECT_EQ(inst->modelValue[0], r.modelValue0);
        EXPECT_EQ(inst->modelSwitch[0], r.switch0);
        // LayoutFlag is masked out so that only the model's own bit is compared, whether or not
        // the layout bit is set.
        EXPECT_EQ(inst->serverFlags & ~LayoutFlag, AllModels[&r - rows].flag);
        // The Specular parameter already has its default of 1.0, while the cached copy is still 0.
        // The two are separate, and evaluation stays black until newTime fills the cache.
        EXPECT_EQ(inst->specular, 0.0) << "nothing cached before newTime";

        struct Param {
            LWVParmID id;
            std::int32_t type;
            const char *channel;
            double value;
        };
        const Param params[] = {{inst->colorParam, 0x51, "Color", 1.0},
                                {inst->specularParam, 0x20, "Specular", 1.0},
                                {inst->glossinessParam, 0x20, "Glossiness", 0.2},
                                {inst->highlightsParam, 0x20, "Highlights", 0.0}};
        for (const Param &p : params) {
            const qelhost::HostParam *hp = qelhost::hostParam(p.id);
            ASSERT_NE(hp, nullptr) << p.channel;
            EXPECT_EQ(hp->type, p.type);
            EXPECT_EQ(hp->channel, p.channel);
            EXPECT_EQ(hp->plugin, AllModels[&r - rows].server);
            // The parameter carries its owner's address, so with several nodes alive this tells
            // one instance's parameters from another's.
            EXPECT_EQ(hp->userData, inst);
            EXPECT_EQ(hp->value[0], p.value);
        }
    }
}

// ---- save and load ----------------------------------------------------------------

TEST_F(SpecularNode, SaveWritesEachModelsBlocksInOrder) {
    const Strings params = {"Filt", "Colr", "Spec", "Glos", "High"};
    // Puts the model's own blocks around the five shared ones. Both lists are taken by value, so
    // the first can be moved from and extended.
    auto with = [&](Strings before, Strings after) {
        Strings all = std::move(before);
        all.insert(all.end(), params.begin(), params.end());
        all.insert(all.end(), after.begin(), after.end());
        return all;
    };
    struct Row {
        const char *model;
        Strings tokens;
    };
    const Row rows[] = {
        {"Blinn LW", with({}, {})},
        {"Phong STD", with({}, {})},
        {"CookTorrance", with({}, {"IOR1"})},
        {"Blinn LW Ex", with({"Flag"}, {"IOR1"})},
        {"HairHilight", with({"Flag"}, {"IOR2"})},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.model);
        qelhost::NodeInstance &n = make(r.model);
        EXPECT_EQ(savedTokens(n), r.tokens);
        // A parameter driven by a connection is not saved.
        connectConstant(n, "Color", 0.5);
        connectConstant(n, "Glossiness", 0.5);
        // The row is const, so the connected parameters are removed from a copy. The remaining
        // order must not change: CookTorrance goes from Filt, Colr, Spec, Glos, High, IOR1 to
        // Filt, Spec, High, IOR1.
        Strings without = r.tokens;
        std::erase(without, "Colr");
        std::erase(without, "Glos");
        EXPECT_EQ(savedTokens(n), without);
    }
}

TEST_F(SpecularNode, SwitchWordsSaveAndLoadBackInBothForms) {
    struct Row {
        const char *model;
        std::int32_t switches[3];
        std::uint16_t word;
    };
    // The switches are packed into one word. For Blinn LW Ex, up axis 2 plus 4 for the square type
    // gives 6. For HairHilight the middle switch alone gives 4, and the outer two add 9 to reach
    // 13.
    const Row rows[] = {
        {"HairHilight", {1, 1, 1}, 13},
        {"HairHilight", {0, 1, 0}, 4},
        {"Blinn LW Ex", {2, 1, 0}, 6},
        {"Blinn LW Ex", {0, 0, 0}, 0},
    };
    for (const Row &r : rows) {
        for (StorageForm form : {StorageForm::Text, StorageForm::Binary}) {
            SCOPED_TRACE(testing::Message()
                         << r.model << " word " << r.word << " " << qelhost::storageFormName(form));
            qelhost::NodeInstance &from = make(r.model);
            std::copy(r.switches, r.switches + 3, record(from)->modelSwitch);
            // 0.375 is 3/8 and has an exact binary form, so the equality check below holds without
            // a tolerance in both storage forms.
            record(from)->modelValue[0] = 0.375;
            qelhost::SaveSession save(form);
            from.save(save.state());
            ASSERT_FALSE(save.blocks().empty());
            // Both models in this table write Flag ahead of the shared blocks, so the word is
            // always in block 0.
            EXPECT_EQ(save.blocks()[0].getU2(0), r.word);

            // A second node starts from the defaults, so matching switches can only have come from
            // the loaded bytes.
            qelhost::NodeInstance &to = make(r.model);
            ASSERT_EQ(load(to, save.bytes(), form), nullptr);
            EXPECT_TRUE(std::equal(r.switches, r.switches + 3, record(to)->modelSwitch));
            EXPECT_EQ(record(to)->modelValue[0], 0.375);
            // What loads saves again byte for byte.
            EXPECT_EQ(saved(to, form), save.bytes());
        }
    }
}

TEST_F(SpecularNode, LoadReadsTheModelValuesAndIgnoresWhatIsNotItsOwn) {
    qelhost::NodeInstance &hair = make("HairHilight");
    // The three nested blocks at the start are not the node's own. They must be skipped whole, or
    // the IOR2 and Filt blocks after them would not be read.
    const std::string text = "Diff {\n  Valu 0.1\n}\n"
                             "Shrp {\n  Valu 0.2\n}\n"
                             "Rugh {\n  Valu 0.3\n}\n"
                             "IOR2 -0.5 0.125 0.25 2\n"
                             "Filt \"Key;!Fill\"\n";
    ASSERT_EQ(load(hair, text, StorageForm::Text), nullptr);
    SpecularInstance *h = record(hair);
    EXPECT_EQ(h->modelValue[0], -0.5);
    EXPECT_EQ(h->modelValue[1], 0.125);
    EXPECT_EQ(h->modelValue[3], 2.0);
    EXPECT_STREQ(h->lightSel.filterText, "Key;!Fill");

    // CookTorrance reads IOR1; a block without its value keeps the old one.
    qelhost::NodeInstance &ct = make("CookTorrance");
    ASSERT_EQ(load(ct, "IOR1 1.5\n", StorageForm::Text), nullptr);
    EXPECT_EQ(record(ct)->modelValue[0], 1.5);
    // The empty IOR1 and Flag blocks are no error, as load still returns null. The final 3 comes
    // from IOR2, a block that CookTorrance itself never writes.
    ASSERT_EQ(load(ct, "IOR1\nIOR2 3 3 3 3\nFlag\n", StorageForm::Text), nullptr);
    EXPECT_EQ(record(ct)->modelValue[0], 3.0) << "the HAIR block is in the table every node reads";

    // A damaged hair block (too few values) leaves the values as they were.
    ASSERT_EQ(load(hair, "IOR2 9 9\n", StorageForm::Text), nullptr);
    EXPECT_EQ(h->modelValue[0], -0.5);
}

TEST_F(SpecularNode, FilterLongerThanTheLimitIsIgnoredOnLoad) {
    qelhost::NodeInstance &n = make("Blinn LW");
    // 2044 characters is the longest filter that loads. One more and the text is dropped as a
    // whole, not cut to fit.
    const std::string limit(2044, 'k');
    ASSERT_EQ(load(n, "Filt \"" + limit + "\"\n", StorageForm::Text), nullptr);
    EXPECT_EQ(std::string(record(n)->lightSel.filterText), limit);

    // A new node is needed here: the first already holds the long filter, so an ignored load would
    // leave that text and not the empty default.
    qelhost::NodeInstance &fresh = make("Blinn LW");
    ASSERT_EQ(load(fresh, "Filt \"" + limit + "x\"\n", StorageForm::Text), nullptr);
    EXPECT_STREQ(record(fresh)->lightSel.filterText, "");
}

TEST_F(SpecularNode, ColorSavedWhileConnectedComesBackWhite) {
    qelhost::NodeInstance &n = make("Phong STD");
    // 0.25 and the connected 0.5 both differ from the default 1.0, so the final check can tell
    // which value came back. With Color connected no Colr block is written, and neither number
    // reaches the new node.
    setParam(record(n)->colorParam, 0.25);
    connectConstant(n, "Color", 0.5);
    const std::string bytes = saved(n, StorageForm::Binary);
    qelhost::NodeInstance &back = make("Phong STD");
    ASSERT_EQ(load(back, bytes, StorageForm::Binary), nullptr);
    EXPECT_EQ(qelhost::hostParam(record(back)->colorParam)->value[0], 1.0);
}

TEST_F(SpecularNode, UpAxisLoadedAsThreeIsZEverywhere) {
    qelhost::NodeInstance &n = make("Blinn LW Ex");
    ASSERT_EQ(load(n, "Flag 3\n", StorageForm::Text), nullptr);
    // A stored 3 is accepted and becomes 2 at load time, so the panel and the next save both work
    // from an index within the three choices.
    EXPECT_EQ(record(n)->modelSwitch[0], 2);
    LWXPanelID panel = n.openPanel();
    ASSERT_NE(panel, nullptr);
    const qelhost::PanelView view = qelhost::viewPanel(panel);
    const qelhost::PanelControlView *up = control(view, CtlUpAxis);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->valueText, "Z");
    // It saves back as "Z".
    qelhost::SaveSession save(StorageForm::Text);
    n.save(save.state());
    EXPECT_EQ(save.blocks()[0].getU2(0), 2);
}

TEST_F(SpecularNode, CopyTakesSettingsButNotTheCachedValues) {
    qelhost::NodeInstance &from = make("Blinn LW Ex");
    SpecularInstance *f = record(from);
    // Each setting is moved off its default (0.2 to 0.7, 1 to 2, 0 to 1, 0.25 to 0.4), so a copy
    // that did nothing would fail the checks.
    setParam(f->glossinessParam, 0.7);
    f->modelSwitch[0] = 2;
    f->modelSwitch[1] = 1;
    f->modelValue[0] = 0.4;
    ParseLightFilter("Key*", &f->lightSel);
    // Fills the source's cache with a Specular of 1. Without this, the check that the copy's cache
    // is still 0 would prove nothing.
    ASSERT_EQ(from.newTime(1, 0.0), nullptr);

    qelhost::NodeInstance &to = make("Blinn LW Ex");
    ASSERT_EQ(to.copyFrom(from), nullptr);
    SpecularInstance *t = record(to);
    EXPECT_STREQ(t->lightSel.filterText, "Key*");
    EXPECT_EQ(qelhost::hostParam(t->glossinessParam)->value[0], 0.7);
    EXPECT_EQ(t->modelSwitch[0], 2);
    EXPECT_EQ(t->modelSwitch[1], 1);
    EXPECT_EQ(t->modelValue[0], 0.4);
    // The glossiness mapping already matches although newTime has not run on the copy, unlike the
    // cached Specular below.
    EXPECT_EQ(t->glossMap[0], f->glossMap[0]);
    EXPECT_EQ(t->specular, 0.0) << "the cache waits for the next newTime";
}

// ---- newTime, init, evaluation ------------------------------------------------------

TEST_F(SpecularNode, NewTimeCachesLimitedValuesAndTheModelsGlossMapping) {
    struct Row {
        const char *model;
        double glossiness;
        double map0, map1;
    };
    // The first numbers fit 2^(10g + 2) for the Blinn models and 2^(10g) for Phong STD and
    // HairHilight, with g limited to 0..1: 0.5 gives 2^7 = 128 or 2^5 = 32, 1.4 counts as 1 and
    // gives 4096, -1 counts as 0 and gives 1. CookTorrance expects 1 - 0.25 = 0.75 and its square
    // 0.5625.
    const Row rows[] = {
        {"Blinn LW", 0.5, 128.0, std::pow(std::pow(1.5707963267948966, -0.22), 7.748) + 0.8378784078247891},
        {"Blinn LW Ex", 1.4, 4096.0, 3.5014864},
        {"Phong STD", 0.5, 32.0, 0.0},
        {"HairHilight", -1.0, 1.0, 0.0},
        {"CookTorrance", 0.25, 0.75, 0.5625},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.model);
        qelhost::NodeInstance &n = make(r.model);
        SpecularInstance *inst = record(n);
        setParam(inst->glossinessParam, r.glossiness);
        setParam(inst->specularParam, 1.5);
        setParam(inst->highlightsParam, -2.0);
        ASSERT_EQ(n.newTime(1, 0.0), nullptr);
        EXPECT_EQ(inst->specular, 1.0);
        EXPECT_EQ(inst->highlights, -2.0) << "Highlights is not limited";
        EXPECT_EQ(inst->color[0], 1.0);
        // The first value ranges from 0.75 to 4096, so its tolerance is relative. The second is 0
        // for some models, so it gets a fixed one, half a unit in the seventh decimal to suit the
        // rounded 3.5014864.
        EXPECT_NEAR(inst->glossMap[0], r.map0, 1e-12 * r.map0);
        EXPECT_NEAR(inst->glossMap[1], r.map1, 5e-8);

        // A connected input keeps the last cached value.
        connectConstant(n, "Specular", 0.1);
        setParam(inst->specularParam, 0.5);
        ASSERT_EQ(n.newTime(2, 1.0), nullptr);
        // Neither the connected 0.1 nor the new parameter value 0.5 may show here; the 1.0 is left
        // from the first newTime.
        EXPECT_EQ(inst->specular, 1.0);
    }
}

TEST_F(SpecularNode, InitSelectsSpecularLightsAndCleanupEmptiesTheList) {
    qelhost::SceneModel &scene = host_->scene();
    scene.addLight({.name = "Key"});
    scene.addLight({.name = "Fill", .flags = LWLFL_NO_SPECULAR});
    scene.addLight({.name = "Rim"});
    qelhost::NodeInstance &n = make("CookTorrance");
    SpecularInstance *inst = record(n);
    // Init builds the light list from the scene, so the lights have to be added before it. newTime
    // plays no part in this.
    ASSERT_EQ(n.init(LWINIT_RENDER), nullptr);
    EXPECT_EQ(inst->lightSel.lightCount, 2) << "the light giving no specular light is left out";
    n.cleanup();
    EXPECT_EQ(inst->lightSel.lightCount, 0);
}

TEST_F(SpecularNode, ModelerUsesTheSinglePseudoLightWhateverTheFilter) {
    // Must come before make(), since replacing the host drops all nodes made so far.
    makeHost({.kind = qelhost::HostKind::Modeler});
    qelhost::NodeInstance &n = make("Blinn LW");
    SpecularInstance *inst = record(n);
    ASSERT_EQ(load(n, "Filt \"Nothing\"\n", StorageForm::Text), nullptr);
    ASSERT_EQ(n.init(LWINIT_RENDER), nullptr);
    ASSERT_EQ(inst->lightSel.lightCount, 1);
    // The pseudo light's id is the plain number 1 cast to the id type. It is not an address and
    // must not be dereferenced.
    EXPECT_EQ(inst->lightSel.lights[0], reinterpret_cast<LWItemID>(1));
}

TEST_F(SpecularNode, EvaluatesThroughTheHostOnceNewTimeHasRun) {
    qelhost::SceneModel &scene = host_->scene();
    scene.addLight({.name = "Key", .color = {1.0, 0.5, 0.25}, .direction = {0, 0, 1}});
    qelhost::NodeInstance &n = make("Blinn LW");
    ASSERT_EQ(n.init(LWINIT_RENDER), nullptr);
    qelhost::SampleSpec spec;
    spec.raySource = {0, 0, 5};
    LWNodalAccess access = qelhost::makeAccess(spec);
    qelhost::SimpleIllumination lights(scene);
    qelhost::SampleScope scope(lights, access);

    // The cached Specular is still 0 at this point, although init has run. The parentheses around
    // the array are needed because the macro would otherwise split its arguments at the commas
    // inside the braces.
    EXPECT_EQ(n.evaluate(&access), (std::array<double, 3>{0, 0, 0})) << "black before the first newTime";
    ASSERT_EQ(n.newTime(1, 0.0), nullptr);
    // Light and eye along the normal: N·H = 1, factor 1 at Glossiness 0.2.
    EXPECT_EQ(n.evaluate(&access), (std::array<double, 3>{1.0, 0.5, 0.25}));

    // Changing the spec does not affect the access already made from it, so a second access is
    // built. Geometry and cache are the same as in the lit case, which leaves the shadow flag as
    // the reason for black.
    spec.flags = LWRT_SHADOW;
    LWNodalAccess shadow = qelhost::makeAccess(spec);
    qelhost::SampleScope shadowScope(lights, shadow);
    EXPECT_EQ(n.evaluate(&shadow), (std::array<double, 3>{0, 0, 0}));
}

// ---- the panel ----------------------------------------------------------------------

TEST_F(SpecularNode, PanelShowsEachModelsControlsInOrder) {
    const Strings head = {"Color", "Specular", "Glossiness", "Highlights"};
    struct Row {
        const char *model;
        Strings extra;
    };
    const Row rows[] = {
        {"Blinn LW", {}},
        {"Phong STD", {}},
        {"CookTorrance", {"IOR"}},
        {"Blinn LW Ex", {"UpAxis", "Type", "SquareThreshold"}},
        {"HairHilight", {"NL Offset", "NL Scale", "Linear", "NV Offset", "NV Scale", "Use NV", "Linear"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.model);
        qelhost::NodeInstance &n = make(r.model);
        LWXPanelID panel = n.openPanel();
        ASSERT_NE(panel, nullptr);
        Strings expected = head;
        expected.insert(expected.end(), r.extra.begin(), r.extra.end());
        // LightFilter follows the model's own controls, so it cannot be part of the shared head.
        expected.push_back("LightFilter");
        EXPECT_EQ(visibleLabels(panel), expected);

        const qelhost::PanelView view = qelhost::viewPanel(panel);
        for (std::uint32_t id : {CtlSpecular, CtlGlossiness}) {
            const qelhost::PanelControlView *c = control(view, id);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->min, 0.0);
            EXPECT_EQ(c->max, 1.0);
            EXPECT_TRUE(c->hardMin && c->hardMax);
            EXPECT_EQ(c->setting, 0);
        }
        EXPECT_FALSE(control(view, CtlHighlights)->max.has_value()) << "Highlights has no range";
        EXPECT_TRUE(control(view, CtlColor)->dividerAfter);
        EXPECT_TRUE(control(view, CtlHighlights)->dividerAfter);

        // Opening again reuses the panel.
        EXPECT_EQ(n.openPanel(), panel);
        // Earlier nodes stay alive in the fixture and keep their panels, so the count is the row
        // index plus one: 3 at CookTorrance. A second panel from the repeated open would make it
        // one too many.
        EXPECT_EQ(qelhost::panelHandles().size(), static_cast<std::size_t>(&r - rows + 1));
    }
}

TEST_F(SpecularNode, ModelHintsSetRangesChoicesAndAvailability) {
    qelhost::NodeInstance &ct = make("CookTorrance");
    const qelhost::PanelView ctView = qelhost::viewPanel(ct.openPanel());
    const qelhost::PanelControlView *ior = control(ctView, CtlIOR);
    ASSERT_NE(ior, nullptr);
    EXPECT_EQ(ior->min, 1.0);
    EXPECT_EQ(ior->max, 200.0);
    EXPECT_TRUE(ior->dividerAfter);

    qelhost::NodeInstance &ex = make("Blinn LW Ex");
    LWXPanelID exPanel = ex.openPanel();
    qelhost::PanelView exView = qelhost::viewPanel(exPanel);
    // The choices follow the stored index: the default up axis is 1, which shows as "Y".
    EXPECT_EQ(control(exView, CtlUpAxis)->choices, (Strings{"X", "Y", "Z"}));
    EXPECT_EQ(control(exView, CtlUpAxis)->valueText, "Y");
    EXPECT_EQ(control(exView, CtlType)->choices, (Strings{"Round", "Square"}));
    EXPECT_FALSE(control(exView, CtlSquareThreshold)->available);
    ASSERT_TRUE(qelhost::editPanelControl(exPanel, "Type", "Square").ok);
    // A view is a snapshot, so it is read again after the edit. The threshold was unavailable
    // because Type starts as Round, and choosing Square enables it.
    exView = qelhost::viewPanel(exPanel);
    EXPECT_TRUE(control(exView, CtlSquareThreshold)->available);
    EXPECT_EQ(record(ex)->modelSwitch[1], 1);

    qelhost::NodeInstance &hair = make("HairHilight");
    LWXPanelID hairPanel = hair.openPanel();
    ASSERT_TRUE(qelhost::editPanelControl(hairPanel, "Use NV", "off").ok);
    const qelhost::PanelView hairView = qelhost::viewPanel(hairPanel);
    for (std::uint32_t id : {CtlNVOffset, CtlNVScale, CtlNVLinear})
        EXPECT_FALSE(control(hairView, id)->available) << std::hex << id;
    // Use NV itself must stay available while off, or the user could not turn it on again.
    for (std::uint32_t id : {CtlNLOffset, CtlNLScale, CtlNLLinear, CtlUseNV})
        EXPECT_TRUE(control(hairView, id)->available) << std::hex << id;
    const qelhost::PanelControlView *nlOffset = control(hairView, CtlNLOffset);
    EXPECT_EQ(nlOffset->min, -1.0);
    EXPECT_EQ(nlOffset->max, 1.0);
    EXPECT_TRUE(control(hairView, CtlUseNV)->inLayout);
    EXPECT_TRUE(control(hairView, CtlNVLinear)->dividerAfter);
    EXPECT_TRUE(control(hairView, CtlLightFilter)->dividerAfter);
}

TEST_F(SpecularNode, PanelEditsReachTheInstanceAndTellTheHost) {
    qelhost::NodeInstance &ct = make("CookTorrance");
    LWXPanelID panel = ct.openPanel();
    // Drops notices recorded before the edits, so the count of two below stands for exactly one
    // notice per edit.
    host_->clearInstanceUpdates();
    ASSERT_TRUE(qelhost::editPanelControl(panel, "IOR", "1.5").ok);
    EXPECT_EQ(record(ct)->modelValue[0], 1.5);
    ASSERT_TRUE(qelhost::editPanelControl(panel, "LightFilter", "Key;@Rim").ok);
    EXPECT_STREQ(record(ct)->lightSel.filterText, "Key;@Rim");
    const std::vector<qelhost::InstanceUpdate> updates = host_->instanceUpdates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].className, "NodeHandler");
    EXPECT_EQ(updates[0].instance, ct.instance());

    // A connected input leaves its control without a value until it is
    // disconnected again.
    connectConstant(ct, "Specular", 0.5);
    EXPECT_FALSE(control(qelhost::viewPanel(panel), CtlSpecular)->value.present);
    qelhost::disconnect(*ct.node().input("Specular"));
    EXPECT_TRUE(control(qelhost::viewPanel(panel), CtlSpecular)->value.present);
    // One redraw for connecting and one for disconnecting gives the lower bound of 2; further
    // redraws are allowed.
    EXPECT_GE(qelhost::panelModel(panel)->refreshCount, 2) << "connections redraw the panel";
}

TEST_F(SpecularNode, PanelActivationRefusesOldVersions) {
    qelhost::NodeInstance &n = make("Phong STD");
    EXPECT_THROW(n.openPanel(3), qelhost::HostError);
    // The refusal must leave nothing behind: no panel pointer in the instance and no open handle
    // in the service.
    EXPECT_EQ(record(n)->panel, nullptr);
    EXPECT_TRUE(qelhost::panelHandles().empty());
}

} // namespace
} // namespace qel
