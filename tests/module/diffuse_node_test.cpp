// The diffuse nodes of the built module file, driven through the reference
// host: the node interface create builds, saved blocks in both storage
// forms, loading hand-made blocks, copy, the per-frame and per-render
// callbacks, the panel, samples, Modeler, and allocation failures in create
// (through the module's own static library and its allocation hook).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "diffuse/diffuse.h"
#include "frame/blocks.h"
#include "frame/host_binding.h"
#include "frame/memory.h"
#include "core/host.h"
#include "core/module.h"
#include "core/node_instance.h"
#include "core/nodes.h"
#include "panel/panel_service.h"
#include "core/params.h"
#include "core/sample.h"
#include "storage/storage.h"
#include "support/built_module.h"

namespace qelhost {
namespace {

using qel::DiffuseInstance;

// The names the module is asked for when a node is made. Loops over them wrap an element in
// std::string before comparing, because == on two char pointers would compare addresses, not text.
const char *const Models[] = {"Lambert", "OrenNayar", "Blinn D"};

// The instance is the module's own record behind an opaque pointer, so a test can set switches and
// read cached values directly, without the panel. The reference is good only while the node lives.
DiffuseInstance &record(NodeInstance &node) {
    return *static_cast<DiffuseInstance *>(node.instance());
}

// The host reads three values whatever the parameter's kind.
void setParam(LWVParmID param, const double *values, int count) {
    // Count says how many values may be read. A scalar passed by address with count 1 is padded to
    // (v, 0, 0), so nothing past the caller's single double is touched.
    double three[3] = {values[0], count > 1 ? values[1] : 0.0, count > 2 ? values[2] : 0.0};
    vparmFuncs()->setVal(param, three);
}

// Lists the outer blocks in their saved order, so comparing the result checks the order as well as
// the set. Nested blocks such as Valu are not listed.
std::vector<std::string> tokens(const BlockList &blocks) {
    std::vector<std::string> out;
    for (const Block &b : blocks) out.push_back(b.token);
    return out;
}

class DiffuseThroughHost : public HostWithBuiltModule {
protected:
    // The direction runs from the surface to the light, the reverse of the incoming direction an
    // Illumination hands back. The returned id lets a test recognise the light in the node's list.
    LWItemID addLight(const char *name, Vec3 towardLight = {0, 0, 1}, std::uint32_t flags = 0) {
        SceneLight light;
        light.name = name;
        light.direction = towardLight;
        light.flags = flags;
        return host.scene().addLight(light);
    }

    // Evaluates one sample and nothing more: a caller runs init and newTime first, since the light
    // list and the cached values come from those calls.
    std::array<double, 3> shade(NodeInstance &node, const Illumination &light,
                                SampleSpec spec = {}) {
        LWNodalAccess access = makeAccess(spec);
        // Named so that it lives until evaluate has returned; an unnamed temporary would be gone
        // before the sample is taken.
        SampleScope scope(light, access);
        return node.evaluate(&access);
    }

    // Loads text blocks into the node; answers the load's error text.
    static LWError loadText(NodeInstance &node, const BlockList &blocks) {
        // Two kinds of failure are kept apart: the error the node's load returns goes back to the
        // caller, while an error noted by the session itself fails the test here.
        LoadSession load(serializeText(blocks), StorageForm::Text, "hand-made blocks");
        LWError err = node.load(load.state());
        EXPECT_FALSE(load.error()) << load.error()->message();
        return err;
    }

    // Labels keep the order of the view, so a comparison with a list also checks the order of the
    // controls on the panel.
    static std::vector<std::string> visibleLabels(LWXPanelID panel) {
        const PanelView view = viewPanel(panel);
        EXPECT_TRUE(view.ok) << view.error;
        std::vector<std::string> labels;
        for (const PanelControlView &c : view.controls) labels.push_back(c.label);
        return labels;
    }
};

// ---- what create builds ---------------------------------------------------

struct InterfaceCase {
    // One row for each model: the name it is made by, the server name its parameters must carry,
    // its input names in order, and whether it has a roughness parameter.
    const char *model;
    const char *server;
    std::vector<std::string> inputs;
    bool roughness;
};

TEST_F(DiffuseThroughHost, CreateBuildsInputsOutputAndParameters) {
    const InterfaceCase cases[] = {
        {"Lambert", "Qel_LAMB", {"Color", "Diffuse", "Sharpness", "Normal"}, false},
        {"OrenNayar", "Qel_OREN", {"Color", "Diffuse", "Sharpness", "Normal", "Roughness"}, true},
        {"Blinn D", "Qel_BLID", {"Color", "Diffuse", "Sharpness", "Normal"}, false},
    };
    // Shared by the three models and read by input position. The fifth entry belongs to Roughness
    // and is reached only for OrenNayar, the one model with five inputs.
    const std::int32_t types[] = {NOT_COLOR, NOT_SCALAR, NOT_SCALAR, NOT_VECTOR, NOT_SCALAR};
    for (const InterfaceCase &t : cases) {
        SCOPED_TRACE(t.model);
        NodeInstance node(host, *module, t.model);
        const auto &inputs = node.node().inputs();
        // Fatal on a mismatch, because the loop below indexes the expected names and the types by
        // the node's own input count.
        ASSERT_EQ(inputs.size(), t.inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(inputs[i]->name, t.inputs[i]);
            EXPECT_EQ(inputs[i]->type, types[i]);
        }
        ASSERT_EQ(node.node().outputs().size(), 1u);
        EXPECT_EQ(node.node().outputs()[0]->name, "Color");
        EXPECT_EQ(node.node().outputs()[0]->type, NOT_COLOR);
        EXPECT_EQ(node.node().previewType(), NPT_RENDER);
        EXPECT_STREQ(node.describe(), "");

        const DiffuseInstance &inst = record(node);
        struct ParamCase {
            LWVParmID param;
            const char *channel;
            std::int32_t type;
            // Its length sets how many components are compared: three for the colour, one for a
            // scalar.
            std::vector<double> value;
        };
        std::vector<ParamCase> params = {
            {inst.colorParam, "Color", 0x51, {1, 1, 1}},
            {inst.diffuseParam, "Diffuse", 0x20, {1}},
            {inst.sharpnessParam, "Sharpness", 0x20, {0}},
        };
        if (t.roughness) {
            params.push_back({inst.roughnessParam, "Roughness", 0x20, {0.35}});
        } else {
            // The pointer must be null, not just unused: other tests here test roughnessParam for
            // null to decide whether a model has the setting.
            EXPECT_EQ(inst.roughnessParam, nullptr);
        }
        for (const ParamCase &p : params) {
            const HostParam *hp = hostParam(p.param);
            ASSERT_NE(hp, nullptr) << p.channel;
            EXPECT_EQ(hp->type, p.type);
            EXPECT_EQ(hp->channel, p.channel);
            EXPECT_EQ(hp->plugin, t.server);
            // The parameter's user data has to be this node's instance, which ties the parameter
            // to its owner and not merely to the right server.
            EXPECT_EQ(hp->userData, node.instance());
            for (std::size_t i = 0; i < p.value.size(); ++i) EXPECT_EQ(hp->value[i], p.value[i]);
        }
        // Compared as a whole word, so a fresh node holds the layout flag and one model flag and
        // nothing else; a radiosity or caustics active bit already set here would fail. The server
        // is compared as std::string to compare text.
        EXPECT_EQ(inst.flagWord, qel::LayoutFlag | (t.roughness ? qel::OrenNayarModel
                                                    : t.server == std::string("Qel_LAMB")
                                                        ? qel::LambertModel
                                                        : qel::BlinnDModel));
    }
}

// ---- saving and loading ---------------------------------------------------

TEST_F(DiffuseThroughHost, DefaultNodeSavesItsBlocksInOrder) {
    for (const char *model : Models) {
        SCOPED_TRACE(model);
        NodeInstance node(host, *module, model);
        SaveSession save(StorageForm::Text);
        ASSERT_EQ(node.save(save.state()), nullptr);
        // The order is part of the check. Roughness goes last, so the first five blocks are the
        // same for every model.
        std::vector<std::string> want = {"Flag", "Filt", "Colr", "Diff", "Shrp"};
        if (std::string(model) == "OrenNayar") want.push_back("Rugh");
        EXPECT_EQ(tokens(save.blocks()), want);
        // A zero word means that ambient, radiosity, caustics, 180-degree incidence and linear are
        // all off on a new node.
        EXPECT_EQ(save.blocks()[0].getU2(0), 0);
        EXPECT_EQ(save.blocks()[1].getString(0), "");
        EXPECT_FALSE(save.error());
    }
}

TEST_F(DiffuseThroughHost, ConnectedInputsSaveNoParameter) {
    NodeInstance node(host, *module, "OrenNayar");
    // One value is enough to connect a colour input as well as a scalar one; what matters here is
    // that the inputs are connected, not what they deliver.
    const double half = 0.5;
    connectConstant(*node.node().input("Color"), &half, 1);
    connectConstant(*node.node().input("Roughness"), &half, 1);
    const double red[3] = {1, 0, 0};
    // Gives the connected colour a value other than the default, so that a parameter saved by
    // mistake would show after loading.
    setParam(record(node).colorParam, red, 3);
    SaveSession save(StorageForm::Binary);
    ASSERT_EQ(node.save(save.state()), nullptr);
    // Compared with the default save of this model, Colr and Rugh are gone, while the unconnected
    // Diff and Shrp remain.
    EXPECT_EQ(tokens(save.blocks()), (std::vector<std::string>{"Flag", "Filt", "Diff", "Shrp"}));

    // The loaded node keeps its default colour.
    NodeInstance loaded(host, *module, "OrenNayar");
    LoadSession load(save.bytes(), StorageForm::Binary, "saved node");
    ASSERT_EQ(loaded.load(load.state()), nullptr);
    const HostParam *color = hostParam(record(loaded).colorParam);
    EXPECT_EQ(color->value[0], 1.0);
    // Green and blue are the telling channels: red is 1 both in the default white and in the (1,
    // 0, 0) set on the source, but these two would be 0 if that colour had been saved.
    EXPECT_EQ(color->value[1], 1.0);
    EXPECT_EQ(color->value[2], 1.0);
}

// Runs the round trip once for each storage form; GetParam gives the form used for both saving and
// loading.
class DiffuseStorage : public DiffuseThroughHost,
                       public testing::WithParamInterface<StorageForm> {};

TEST_P(DiffuseStorage, SettingsSurviveSaveAndLoad) {
    for (const char *model : Models) {
        SCOPED_TRACE(model);
        NodeInstance node(host, *module, model);
        DiffuseInstance &inst = record(node);
        // Radiosity is left off on purpose, so the round trip has to bring back a cleared switch
        // among set ones.
        inst.ambientOn = inst.causticsOn = inst.linearOn = 1;
        inst.incidence = 1;
        // Three entries separated by semicolons, matching the entry count of 3 checked after
        // loading. An answer of 0 means the text was parsed.
        ASSERT_EQ(qel::ParseLightFilter("@Rim;K*;!Back", &inst.lightSelection), 0);
        const double color[3] = {0.25, 0.5, 0.75}, diffuse = 0.8, sharp = -0.25, rough = 0.9;
        setParam(inst.colorParam, color, 3);
        setParam(inst.diffuseParam, &diffuse, 1);
        setParam(inst.sharpnessParam, &sharp, 1);
        if (inst.roughnessParam) setParam(inst.roughnessParam, &rough, 1);
        // Two keys on component 0 turn Diffuse into an envelope, so the save must carry the keys
        // and not just one number.
        setParamKeys(inst.diffuseParam, 0, {{0.0, 0.2}, {1.0, 0.6}});

        SaveSession save(GetParam());
        ASSERT_EQ(node.save(save.state()), nullptr);
        // 0x1D is 1 + 4 + 8 + 16: ambient, caustics, incidence and linear. The missing 2 is
        // radiosity, which was left off.
        EXPECT_EQ(save.blocks()[0].getU2(0), 0x1D);
        // A copy of its own, used first for loading and again at the end to compare with the
        // second save.
        const std::string bytes = save.bytes();
        ASSERT_FALSE(save.error()) << save.error()->message();

        NodeInstance loaded(host, *module, model);
        LoadSession load(bytes, GetParam(), "saved node");
        ASSERT_EQ(loaded.load(load.state()), nullptr);
        ASSERT_FALSE(load.error()) << load.error()->message();
        const DiffuseInstance &back = record(loaded);
        EXPECT_EQ(back.ambientOn, 1);
        EXPECT_EQ(back.radiosityOn, 0);
        EXPECT_EQ(back.causticsOn, 1);
        EXPECT_EQ(back.incidence, 1);
        EXPECT_EQ(back.linearOn, 1);
        EXPECT_STREQ(back.lightSelection.filterText, "@Rim;K*;!Back");
        EXPECT_EQ(back.lightSelection.entryCount, 3);
        EXPECT_EQ(hostParam(back.colorParam)->value[1], 0.5);
        EXPECT_EQ(hostParam(back.sharpnessParam)->value[0], -0.25);
        EXPECT_EQ(hostParam(back.diffuseParam)->keys[0].size(), 2u);
        // Null for Lambert and Blinn D, which have no roughness to compare.
        if (back.roughnessParam) {
            // 0.9 has no exact binary form, so this exact comparison asks the text form to write
            // enough digits to give back the same double.
            EXPECT_EQ(hostParam(back.roughnessParam)->value[0], 0.9);
        }

        SaveSession again(GetParam());
        ASSERT_EQ(loaded.save(again.state()), nullptr);
        // Saving the loaded node must give the same bytes. That also covers what the checks above
        // leave out, such as the times and values of the keys.
        EXPECT_EQ(again.bytes(), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DiffuseStorage,
                         testing::Values(StorageForm::Binary, StorageForm::Text),
                         [](const testing::TestParamInfo<StorageForm> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the form names must keep to them.
                             return std::string(storageFormName(info.param));
                         });

TEST_F(DiffuseThroughHost, FlagWordSetsTheFiveSwitches) {
    struct FlagCase {
        std::uint16_t word;
        // Each switch is expected to be exactly 1 or 0, not the masked bit: word 0x08 has to give
        // incidence 1, not 8.
        std::int32_t ambient, radiosity, caustics, incidence, linear;
    };
    // From bit 0 up the word holds ambient, radiosity, caustics, incidence and linear, so 0x11 =
    // 16 + 1 is linear and ambient. 0xFFE0 sets every bit except those five and must switch
    // nothing on; 0xFFFF must give the same as 0x1F.
    const FlagCase cases[] = {
        {0x1F, 1, 1, 1, 1, 1}, {0xFFE0, 0, 0, 0, 0, 0}, {0x08, 0, 0, 0, 1, 0},
        {0x11, 1, 0, 0, 0, 1}, {0xFFFF, 1, 1, 1, 1, 1},
    };
    for (const FlagCase &t : cases) {
        SCOPED_TRACE(t.word);
        NodeInstance node(host, *module, "Lambert");
        // A block list with nothing but Flag is a complete load; the missing blocks are no error.
        ASSERT_EQ(loadText(node, {Block("Flag").addU2(t.word)}), nullptr);
        const DiffuseInstance &inst = record(node);
        EXPECT_EQ(inst.ambientOn, t.ambient);
        EXPECT_EQ(inst.radiosityOn, t.radiosity);
        EXPECT_EQ(inst.causticsOn, t.caustics);
        EXPECT_EQ(inst.incidence, t.incidence);
        EXPECT_EQ(inst.linearOn, t.linear);
    }
}

TEST_F(DiffuseThroughHost, OverlongFilterIsIgnored) {
    struct FilterCase {
        std::size_t length;
        bool kept;
    };
    // The two sides of the limit: 2044 characters is the longest filter kept, 2045 the first
    // length ignored.
    for (const FilterCase t : {FilterCase{2044, true}, FilterCase{2045, false}}) {
        SCOPED_TRACE(t.length);
        NodeInstance node(host, *module, "Blinn D");
        // A filter set beforehand tells ignoring from clearing: after the overlong text the old
        // "Key" must still be there, not an empty string.
        ASSERT_EQ(qel::ParseLightFilter("Key", &record(node).lightSelection), 0);
        // Two characters for "K;" and the rest stars, so 2 + 2042 makes exactly 2044.
        const std::string text = "K;" + std::string(t.length - 2, '*');
        // The load must succeed for both lengths: a filter that is too long is passed over, not
        // reported.
        ASSERT_EQ(loadText(node, {Block("Filt").addString(text), Block("Flag").addU2(1)}),
                  nullptr);
        EXPECT_EQ(std::string(record(node).lightSelection.filterText), t.kept ? text : "Key");
        // The blocks after it are still read.
        EXPECT_EQ(record(node).ambientOn, 1);
    }
}

TEST_F(DiffuseThroughHost, BlocksOfOtherModelsAreSkipped) {
    // The value sits in a nested Valu block, so skipping Rugh means skipping what it contains too.
    Block rough("Rugh");
    rough.add("Valu").addDouble(0.75);
    Block specularBlock("Spec");
    specularBlock.add("Valu").addDouble(0.5);
    for (const char *model : {"Lambert", "Blinn D"}) {
        SCOPED_TRACE(model);
        NodeInstance node(host, *module, model);
        // Flag comes after the two foreign blocks, so the caustics switch is set only if the
        // reader has skipped them to their proper ends.
        ASSERT_EQ(loadText(node, {rough, specularBlock, Block("Flag").addU2(0x04)}), nullptr);
        EXPECT_EQ(record(node).roughnessParam, nullptr);
        EXPECT_EQ(record(node).causticsOn, 1);
    }
    // The counterpart: the same Rugh block loads into the model that has roughness, which shows
    // that the block is well formed and that it was the model that made the others skip it.
    NodeInstance oren(host, *module, "OrenNayar");
    ASSERT_EQ(loadText(oren, {rough}), nullptr);
    EXPECT_EQ(hostParam(record(oren).roughnessParam)->value[0], 0.75);
}

TEST_F(DiffuseThroughHost, CopyCarriesSettingsButNotRenderState) {
    for (const char *model : Models) {
        SCOPED_TRACE(model);
        NodeInstance source(host, *module, model);
        DiffuseInstance &s = record(source);
        s.radiosityOn = s.incidence = 1;
        ASSERT_EQ(qel::ParseLightFilter("Key;Fill", &s.lightSelection), 0);
        const double color[3] = {0.1, 0.2, 0.3}, rough = 0.6;
        setParam(s.colorParam, color, 3);
        if (s.roughnessParam) setParam(s.roughnessParam, &rough, 1);

        NodeInstance dest(host, *module, model);
        DiffuseInstance &d = record(dest);
        // A marker in the value that newTime caches. The copy must leave it alone, which is
        // checked at the end of the loop.
        d.diffuse = 0.42;
        ASSERT_EQ(dest.copyFrom(source), nullptr);
        EXPECT_STREQ(d.lightSelection.filterText, "Key;Fill");
        EXPECT_EQ(d.lightSelection.entryCount, 2);
        EXPECT_EQ(d.radiosityOn, 1);
        EXPECT_EQ(d.incidence, 1);
        // Off in the source as well, so the copy must not switch on more than the source had.
        EXPECT_EQ(d.ambientOn, 0);
        EXPECT_EQ(hostParam(d.colorParam)->value[2], 0.3);
        if (d.roughnessParam) {
            EXPECT_EQ(hostParam(d.roughnessParam)->value[0], 0.6);
        }
        EXPECT_EQ(d.diffuse, 0.42);
        // The destination keeps its own parameter and takes over the value. With a shared one,
        // editing or destroying either node would reach the other.
        EXPECT_NE(d.colorParam, s.colorParam);
    }
}

// ---- per frame and per render ---------------------------------------------

TEST_F(DiffuseThroughHost, NewTimeCachesClampedValues) {
    // The first three are the settings, the last three what newTime must leave in the instance for
    // them.
    struct TimeCase {
        double diffuse, sharpness, roughness;
        double cachedDiffuse, exponent, cachedRoughness;
    };
    // Diffuse and roughness are clamped to 0..1, so 1.5 becomes 1 and -0.1 becomes 0. Sharpness s
    // becomes 16 to the power s: 0.5 gives 4 and -0.25 gives 0.5. Sharpness 0 is the exception,
    // giving 0 where the power would give 1.
    const TimeCase cases[] = {
        {1.5, 1.0, -0.1, 1.0, 16.0, 0.0},
        {0.5, 0.0, 0.35, 0.5, 0.0, 0.35},
        {-0.2, 0.5, 2.0, 0.0, 4.0, 1.0},
        {0.3, -0.25, 0.5, 0.3, 0.5, 0.5},
    };
    // One node serves all rows, so each newTime must overwrite what the row before it cached.
    NodeInstance node(host, *module, "OrenNayar");
    DiffuseInstance &inst = record(node);
    for (const TimeCase &t : cases) {
        setParam(inst.diffuseParam, &t.diffuse, 1);
        setParam(inst.sharpnessParam, &t.sharpness, 1);
        setParam(inst.roughnessParam, &t.roughness, 1);
        ASSERT_EQ(node.newTime(1, 0.0), nullptr);
        EXPECT_EQ(inst.diffuse, t.cachedDiffuse);
        EXPECT_EQ(inst.sharpExponent, t.exponent);
        EXPECT_EQ(inst.roughness, t.cachedRoughness);
    }
}

TEST_F(DiffuseThroughHost, NewTimeFollowsEnvelopesAndSkipsConnectedInputs) {
    NodeInstance node(host, *module, "Lambert");
    DiffuseInstance &inst = record(node);
    host.scene().ambient = {0.1, 0.2, 0.3};
    // Rises from 0 at time 0 to 1 at time 2, so the call at time 1.0 must cache 0.5.
    setParamKeys(inst.diffuseParam, 0, {{0.0, 0.0}, {2.0, 1.0}});
    ASSERT_EQ(node.newTime(30, 1.0), nullptr);
    EXPECT_DOUBLE_EQ(inst.diffuse, 0.5);
    EXPECT_EQ(inst.color[0], 1.0);
    EXPECT_EQ(inst.ambientColor[2], 0.0); // ambient off: not fetched

    inst.ambientOn = 1;
    const double gray = 0.5;
    // Connected before init, so that the zeros init leaves can be told from values fetched later:
    // at time 2 the envelope would give 1 and the default colour is white.
    connectConstant(*node.node().input("Color"), &gray, 1);
    connectConstant(*node.node().input("Diffuse"), &gray, 1);
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr); // zeroes the cached values
    ASSERT_EQ(node.newTime(60, 2.0), nullptr);
    // Still the zero from init: newTime does not evaluate the parameter of a connected input.
    EXPECT_EQ(inst.color[0], 0.0);
    EXPECT_EQ(inst.diffuse, 0.0);
    // Ambient has no input to connect, so its switch alone decides; now that it is on, the scene's
    // colour is fetched.
    EXPECT_EQ(inst.ambientColor[2], 0.3);
    node.cleanup();
}

TEST_F(DiffuseThroughHost, InitBuildsTheListAndDecidesTheIndirectTerms) {
    const LWItemID key = addLight("Key");
    addLight("Spec only", {0, 0, 1}, LWLFL_NO_DIFFUSE);
    const LWItemID rim = addLight("Rim", {0, 0, 1}, LWLFL_NO_DIFFUSE);
    NodeInstance node(host, *module, "Lambert");
    DiffuseInstance &inst = record(node);

    // An indirect term becomes active only if the node's switch and the matching render option are
    // both set.
    struct InitCase {
        std::int32_t radiosityOn, causticsOn;
        std::uint32_t renderOpts;
        std::uint32_t active;
    };
    // The first row has both switches but no render option, so nothing is active. In the last,
    // radiosity is switched on in the node but not in the render, which leaves caustics alone.
    const InitCase cases[] = {
        {1, 1, 0, 0},
        {1, 0, LWROPT_RADIOSITY | LWROPT_CAUSTICS, qel::RadiosityActive},
        {0, 1, LWROPT_RADIOSITY | LWROPT_CAUSTICS, qel::CausticsActive},
        {1, 1, LWROPT_CAUSTICS, qel::CausticsActive},
    };
    for (const InitCase &t : cases) {
        inst.radiosityOn = t.radiosityOn;
        inst.causticsOn = t.causticsOn;
        host.scene().renderOpts = t.renderOpts;
        ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
        EXPECT_EQ(inst.flagWord & (qel::RadiosityActive | qel::CausticsActive), t.active);
        // The layout and model flags in the low byte must come through init unchanged, since the
        // active bits share the word with them.
        EXPECT_EQ(inst.flagWord & 0xFF, qel::LayoutFlag | qel::LambertModel);
        // With no filter set, the two lights flagged as giving no diffuse light are left out and
        // Key remains. Fatal, because the next line reads the first entry.
        ASSERT_EQ(inst.lightSelection.lightCount, 1);
        EXPECT_EQ(inst.lightSelection.lights[0], key);
        node.cleanup();
        // Cleanup empties the list and clears the active bits, so the next init in this loop
        // starts from nothing.
        EXPECT_EQ(inst.lightSelection.lightCount, 0);
        EXPECT_EQ(inst.flagWord & (qel::RadiosityActive | qel::CausticsActive), 0u);
    }

    // A forced include brings in a light flagged as giving no diffuse light.
    ASSERT_EQ(qel::ParseLightFilter("Key;@Rim", &inst.lightSelection), 0);
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    // "Spec only" carries the same flag as Rim but is not named in the filter, so it stays out and
    // the count is 2, not 3.
    ASSERT_EQ(inst.lightSelection.lightCount, 2);
    EXPECT_EQ(inst.lightSelection.lights[1], rim);
    node.cleanup();
}

// ---- samples through the host -----------------------------------------------

TEST_F(DiffuseThroughHost, SamplesLightTheSurface) {
    addLight("Key", {0, 0, 1});          // along the normal
    addLight("Side", {1, 0, 0});         // at 90 degrees
    addLight("Under", {0, 0, -1});       // from behind
    struct SampleCase {
        const char *model;
        std::int32_t incidence;
        double expected; // with Color (0.5, 0.5, 0.5), Diffuse 100 %
    };
    // Lambert at 90 counts Key alone. At 180 Key gives 1, Side 0.5 and Under 0, so 0.5 * 1.5 =
    // 0.75. Blinn D takes sqrt(0.5), the cosine of 45 degrees, from Side: about 0.854. OrenNayar
    // sees Key alone, with 0.1225 = 0.35 squared from the default roughness and 0.25 the colour
    // squared: about 0.453.
    const SampleCase cases[] = {
        {"Lambert", 0, 0.5},
        {"Lambert", 1, 0.5 * (1.0 + 0.5 + 0.0)},
        {"Blinn D", 0, 0.5 * (1.0 + std::sqrt(0.5))},
        {"OrenNayar", 0, 0.5 * (1.0 - 0.5 * 0.1225 / (0.1225 + 0.33)) +
                             0.25 * 0.17 * 0.1225 / (0.1225 + 0.13)},
    };
    for (const SampleCase &t : cases) {
        SCOPED_TRACE(std::string(t.model) + (t.incidence ? " 180" : " 90"));
        NodeInstance node(host, *module, t.model);
        const double gray[3] = {0.5, 0.5, 0.5};
        setParam(record(node).colorParam, gray, 3);
        record(node).incidence = t.incidence;
        // Init comes first because it builds the light list and zeroes the cached values; newTime
        // then fills them in.
        ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
        ASSERT_EQ(node.newTime(1, 0.0), nullptr);
        // The temporary illumination lives until the end of this full expression, so it outlasts
        // the evaluation inside shade.
        const std::array<double, 3> got = shade(node, SimpleIllumination(host.scene()));
        for (double v : got) EXPECT_NEAR(v, t.expected, 1e-12);
        node.cleanup();
    }
}

TEST_F(DiffuseThroughHost, IndirectTermsNeedTheSwitchAndTheRender) {
    NodeInstance node(host, *module, "Lambert");
    // The scene has no lights, so whatever the sample returns comes from the indirect terms.
    SimpleIllumination light(host.scene());
    light.radiosity = Vec3{0.2, 0.2, 0.2};
    light.caustics = Vec3{0.4, 0.4, 0.4};
    record(node).radiosityOn = record(node).causticsOn = 1;
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    ASSERT_EQ(node.newTime(1, 0.0), nullptr);
    // Both switches are on and the light offers both terms, yet the render options ask for
    // neither, so the result is exactly 0.
    EXPECT_EQ(shade(node, light)[0], 0.0);
    node.cleanup();

    host.scene().renderOpts = LWROPT_RADIOSITY | LWROPT_CAUSTICS;
    // The options are looked at in init, so changing them calls for a new init; newTime alone
    // would keep the earlier decision.
    ASSERT_EQ(node.init(LWINIT_RENDER), nullptr);
    ASSERT_EQ(node.newTime(1, 0.0), nullptr);
    // 0.2 + 0.4 under the default white colour and Diffuse 1. The tolerance is needed because that
    // sum in doubles lands just above 0.6.
    EXPECT_NEAR(shade(node, light)[0], 0.6, 1e-15);
    node.cleanup();
}

TEST(DiffuseInModeler, LitByTheSinglePseudoLight) {
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    Host host(modelerProfile());
    // The render option and, below, the node's switch are both on, so running in Modeler is the
    // one thing left that can keep radiosity out.
    host.scene().renderOpts = LWROPT_RADIOSITY;

    // Answers the pseudo-light 1 from straight above, and the radiosity
    // source brightly, so that any radiosity term would show.
    class ModelerLight : public Illumination {
    public:
        // Mutable because illuminate is const yet has to note which sources it was asked for.
        mutable std::vector<LWItemID> asked;
        std::int32_t illuminate(const LWNodalAccess &, LWItemID light, const double *,
                                double direction[3], double color[3]) const override {
            asked.push_back(light);
            // The direction of travel, from the light down to the surface, so a light straight
            // above points along -z.
            direction[0] = 0, direction[1] = 0, direction[2] = -1;
            color[0] = color[1] = color[2] = light == LWITEM_RADIOSITY ? 100.0 : 1.0;
            return 1;
        }
    } light;

    for (const char *model : Models) {
        SCOPED_TRACE(model);
        NodeInstance node(host, *module, model);
        record(node).radiosityOn = 1;
        EXPECT_EQ(node.init(LWINIT_RENDER), nullptr);
        ASSERT_EQ(node.newTime(1, 0.0), nullptr);
        SampleSpec spec;
        LWNodalAccess access = makeAccess(spec);
        SampleScope scope(light, access);
        // The list is shared by the three models, so it is emptied just before evaluating and the
        // count below covers this sample alone.
        light.asked.clear();
        const std::array<double, 3> got = node.evaluate(&access);
        // One request means that neither radiosity nor any other source was asked for. Fatal,
        // because the first entry is read next.
        ASSERT_EQ(light.asked.size(), 1u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(light.asked[0]), 1u);
        // OrenNayar is left out because its default roughness of 0.35 weighs a light along the
        // normal at about 0.865 + 0.082 = 0.947, not 1.
        if (std::string(model) != "OrenNayar") {
            EXPECT_NEAR(got[0], 1.0, 1e-12);
        }
        node.cleanup();
    }
}

// ---- the panel -----------------------------------------------------------------

TEST_F(DiffuseThroughHost, PanelShowsTheModelsControls) {
    // Serves Lambert and Blinn D alike. The OrenNayar list differs in two places: it gains
    // Roughness and has no Linear.
    const std::vector<std::string> lambert = {"Color",     "Diffuse",  "Sharpness",
                                              "Incidence", "Linear",   "Radiosity",
                                              "Caustics",  "Ambient",  "LightFilter"};
    const std::vector<std::string> oren = {"Color",     "Diffuse",   "Sharpness",
                                           "Roughness", "Incidence", "Radiosity",
                                           "Caustics",  "Ambient",   "LightFilter"};
    for (const char *model : Models) {
        SCOPED_TRACE(model);
        NodeInstance node(host, *module, model);
        const LWXPanelID panel = node.openPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(visibleLabels(panel), std::string(model) == "OrenNayar" ? oren : lambert);
        EXPECT_EQ(node.openPanel(), panel); // made once, reused
        EXPECT_EQ(node.interfaceRecord().panel, panel);
        EXPECT_EQ(node.interfaceRecord().options, nullptr);
        const PanelModel *m = panelModel(panel);
        ASSERT_NE(m, nullptr);
        // The message calls front() on the list of faults, which is fine because GoogleTest
        // evaluates it only when the check fails, and then the list has an entry.
        EXPECT_TRUE(m->faults.empty()) << m->faults.front();
        const PanelControlModel *diffuse = m->control(qel::DiffuseControl);
        ASSERT_NE(diffuse, nullptr);
        EXPECT_EQ(diffuse->min, 0.0);
        EXPECT_EQ(diffuse->max, 1.0);
        EXPECT_TRUE(diffuse->hardMin && diffuse->hardMax);
        // Sharpness has no upper limit, unlike Diffuse, whose two ends are hard.
        EXPECT_FALSE(m->control(qel::SharpnessControl)->max.has_value());
        // The position of a choice is the value stored: "90" is incidence 0 and "180" is incidence
        // 1.
        EXPECT_EQ(m->control(qel::IncidenceControl)->choices,
                  (std::vector<std::string>{"90", "180"}));
    }
    // One for each model although every panel was asked for twice; the handles are still counted
    // after their nodes are gone.
    EXPECT_EQ(panelHandles().size(), 3u);
}

TEST_F(DiffuseThroughHost, PanelEditsReachTheInstance) {
    NodeInstance node(host, *module, "Lambert");
    const LWXPanelID panel = node.openPanel();
    DiffuseInstance &inst = record(node);
    // Drops the updates noted so far, so that the check further down can be met only by the edits
    // that follow.
    host.clearInstanceUpdates();

    ASSERT_TRUE(editPanelControl(panel, "Incidence", "180").ok);
    EXPECT_EQ(inst.incidence, 1);
    ASSERT_TRUE(editPanelControl(panel, "Linear", "on").ok);
    EXPECT_EQ(inst.linearOn, 1);
    ASSERT_TRUE(editPanelControl(panel, "Ambient", "on").ok);
    EXPECT_EQ(inst.ambientOn, 1);
    const PanelEditResult filter = editPanelControl(panel, "LightFilter", "Key*;!Fill");
    ASSERT_TRUE(filter.ok) << filter.message;
    EXPECT_STREQ(inst.lightSelection.filterText, "Key*;!Fill");
    EXPECT_EQ(inst.lightSelection.entryCount, 2);
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(host.instanceUpdates().empty());
    EXPECT_EQ(host.instanceUpdates().back().className, "NodeHandler");
    EXPECT_EQ(host.instanceUpdates().back().instance, node.instance());

    // Ids that are not the node's answer 0.
    std::int32_t one = 1;
    for (std::uint32_t id : {0x8004u, 0x800Bu, 0x8017u, 0x8019u, 0x7FFFu})
        EXPECT_EQ(qel::setDiffusePanelValue(&inst, id, &one), 0) << std::hex << id;
}

TEST_F(DiffuseThroughHost, ConnectedInputHidesItsControlValue) {
    NodeInstance node(host, *module, "Lambert");
    const LWXPanelID panel = node.openPanel();
    // A starting count, since opening the panel may already have refreshed it; the checks below
    // count from here.
    const int refreshes = panelModel(panel)->refreshCount;
    // Takes a fresh view on every call, so it reports the state after the latest connection
    // change. The control stays listed either way; it is its value that comes and goes.
    auto diffuseShown = [&] {
        for (const PanelControlView &c : viewPanel(panel).controls)
            if (c.id == qel::DiffuseControl) return c.value.present;
        ADD_FAILURE() << "no Diffuse control";
        return false;
    };
    EXPECT_TRUE(diffuseShown());
    const double half = 0.5;
    connectConstant(*node.node().input("Diffuse"), &half, 1);
    // Connecting must refresh the panel exactly once; otherwise an open panel would go on showing
    // a value the node no longer uses.
    EXPECT_EQ(panelModel(panel)->refreshCount, refreshes + 1);
    EXPECT_FALSE(diffuseShown());
    disconnect(*node.node().input("Diffuse"));
    EXPECT_EQ(panelModel(panel)->refreshCount, refreshes + 2);
    EXPECT_TRUE(diffuseShown());
}

// ---- allocation failures in create (the module's static library) ----------

int AllocationsSeen = 0;
// Counted from 1, so 0 matches no allocation.
int FailAt = 0;
// Answers true for the chosen allocation alone, whatever its size. Those after it succeed, so a
// create that carried on past the failure would be noticed.
bool failNth(std::size_t) { return ++AllocationsSeen == FailAt; }

TEST_F(DiffuseThroughHost, CreateReportsAllocationFailures) {
    // The calls below go straight to the linked library and not through the module the fixture
    // opened, so the host has to be bound to it first.
    ASSERT_NE(qel::BindHost(Host::global()).hostBuild, 0u);
    HostNode node("Qel_LAMB", "Lambert", "Lambert (1)");
    // The private data is a number carried in a pointer: the flags that choose the model. It is
    // not an address and must not be dereferenced.
    void *priv = reinterpret_cast<void *>(std::uintptr_t{qel::LayoutFlag | qel::LambertModel});
    // Taken before any create, so the later checks look for parameters left behind and not for a
    // total of zero.
    const long paramsBefore = liveParamCount();
    struct FailCase {
        int failAt;
        const char *error;
    };
    // The first allocation failing gives "alloc Err", the second "list Err"; both must end with no
    // instance, no inputs and no parameters.
    for (const FailCase t : {FailCase{1, "alloc Err"}, FailCase{2, "list Err"}}) {
        // Reset for each case, because the count runs on from one create to the next and the
        // second case would otherwise miss its allocation.
        AllocationsSeen = 0;
        FailAt = t.failAt;
        qel::setAllocationHook(failNth);
        LWError err = nullptr;
        LWInstance inst = qel::createDiffuse(priv, node.id(), &err);
        // Removed before the checks, so that no later allocation in the library is counted or
        // refused.
        qel::setAllocationHook(nullptr);
        EXPECT_EQ(inst, nullptr);
        EXPECT_STREQ(err, t.error);
        EXPECT_TRUE(node.inputs().empty());
        EXPECT_EQ(liveParamCount(), paramsBefore);
    }
    // Without a failure the same call makes the node.
    LWError err = nullptr;
    // Uses the same node as the failed attempts, so they must have left it fit for a normal
    // create.
    LWInstance inst = qel::createDiffuse(priv, node.id(), &err);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(node.inputs().size(), 4u);
    qel::destroyDiffuse(inst);
    // Destroying a null instance is allowed and has no effect on the count checked next.
    qel::destroyDiffuse(nullptr);
    EXPECT_EQ(liveParamCount(), paramsBefore);
}

} // namespace
} // namespace qelhost
