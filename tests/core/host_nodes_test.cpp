// Host nodes and their inputs, the per-sample access record and its simple
// illumination, and node instances of the shading module driven end to end.
#include <gtest/gtest.h>

#include <cmath>

#include "core/host.h"
#include "core/module.h"
#include "core/node_instance.h"
#include "core/nodes.h"
#include "core/params.h"
#include "core/sample.h"
#include "storage/storage.h"

namespace qelhost {
namespace {

// The defaults are values that no expected event holds, and the defaulted comparison lets a whole
// log be checked against a list in one step.
struct InputEvent {
    NodeInputID input = nullptr;
    std::int32_t event = -1;
    std::int32_t connectionType = -1;
    bool operator==(const InputEvent &) const = default;
};

struct EventLog {
    std::vector<InputEvent> events;
    void *instance = nullptr;
};
// The callback is a plain function and its user data is the node's instance, so it finds the log
// through this pointer. NodeFixture sets it anew for each test; recordEvent must not run without a
// living fixture, as it does not check for null.
EventLog *Log = nullptr;

std::int32_t recordEvent(void *userData, NodeInputID input, std::int32_t event,
                         std::int32_t connectionType) {
    Log->instance = userData;
    Log->events.push_back({input, event, connectionType});
    return 1;
}

// A source node whose evaluation answers the sample's position, so that a
// connected input shows which sample it was evaluated for.
void answerPosition(LWInstance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    nodeOutputFuncs()->setValue(value, access->wPos);
}

// Two nodes share one recording callback. The one named node carries an instance pointer, which
// the events are expected to hand back as user data; source carries a handler, so that its outputs
// can be evaluated.
struct NodeFixture : testing::Test {
    EventLog log;
    HostNode node{"Qel_TEST", "Test", "Test (1)"};
    HostNode source{"Qel_SRC", "Source", "Source (1)"};
    // The fourth member is the evaluation routine; the others stay null because these tests drive
    // evaluation alone.
    LWNodeHandler sourceHandler{nullptr, nullptr, nullptr, answerPosition, nullptr, nullptr};
    const LWNodeInputFuncs &in = *nodeInputFuncs();
    int instance = 0;

    NodeFixture() {
        Log = &log;
        node.setInstance(&instance);
        source.setHandler(&sourceHandler);
    }
};

// The log is compared as a whole at the end, so an extra event fails the test just as a missing or
// misplaced one does. This is what shows that the repeated disconnect stays silent.
TEST_F(NodeFixture, ConnectingAndDisconnectingTellTheInput) {
    NodeInputID color = in.create(node.id(), NOT_COLOR, "Color", recordEvent);
    ASSERT_NE(color, nullptr);
    HostInput &input = *node.input("Color");
    HostOutput *height = source.addOutput(NOT_SCALAR, "Height");
    EXPECT_EQ(in.check(color), 0);
    const double grey = 0.5;
    connectConstant(input, &grey, 1);
    EXPECT_NE(in.check(color), 0);
    disconnect(input);
    disconnect(input); // already disconnected: no event
    EXPECT_EQ(in.check(color), 0);
    // A connection to another node's output tells that output's type; the
    // service's disconnect acts on the node's own inputs only.
    connectOutput(input, source, *height);
    // The input belongs to node, so naming source as the owner must leave the connection alone.
    // The next check sees it still connected, and no event for this call appears in the expected
    // list.
    in.disconnect(source.id(), color);
    EXPECT_NE(in.check(color), 0);
    in.disconnect(node.id(), color);
    EXPECT_EQ(in.check(color), 0);
    // A constant is told with the input's own type, here NOT_COLOR although a single number was
    // given. A node connection is told with the type of the output, NOT_SCALAR for the height, and
    // a disconnect carries 0.
    const std::vector<InputEvent> expected = {
        {color, NIE_CONNECT, NOT_COLOR},
        {color, NIE_DISCONNECT, 0},
        {color, NIE_CONNECT, NOT_SCALAR},
        {color, NIE_DISCONNECT, 0},
    };
    EXPECT_EQ(log.events, expected);
    EXPECT_EQ(log.instance, &instance);
}

// Each case connects an input, evaluates it for one sample at (1, 2, 3) and disconnects it again,
// so that the next case can use the same input.
TEST_F(NodeFixture, InputsAnswerTheirSourceForTheSample) {
    in.create(node.id(), NOT_COLOR, "Color", recordEvent);
    in.create(node.id(), NOT_SCALAR, "Amount", recordEvent);
    HostOutput *pos = source.addOutput(NOT_VECTOR, "Position");
    HostOutput *height = source.addOutput(NOT_SCALAR, "Height");
    LWNodalAccess access = makeAccess({.position = {1, 2, 3}});

    struct Case {
        const char *label;
        const char *input;
        // Connecting is kept as a function because the cases differ in kind: constants, a function
        // of the sample, or an output of the other node. The lambdas that capture by reference are
        // called while the table's surroundings still exist.
        std::function<void(HostInput &)> connect;
        std::array<double, 3> expected; // unused components stay at -1
    };
    const double rgb[3] = {0.1, 0.2, 0.3};
    const Case cases[] = {
        {"one constant fills a colour", "Color",
         [](HostInput &i) { const double v = 0.5; connectConstant(i, &v, 1); }, {0.5, 0.5, 0.5}},
        {"three constants", "Color", [&](HostInput &i) { connectConstant(i, rgb, 3); },
         {0.1, 0.2, 0.3}},
        {"scalar takes the first of three", "Amount",
         [&](HostInput &i) { connectConstant(i, rgb, 3); }, {0.1, -1, -1}},
        {"function of the sample", "Color",
         [](HostInput &i) {
             // The components are swapped on purpose: a position of (1, 2, 3) must come out as (3,
             // 2, 1), which a plain copy of the position would not give.
             connectFunction(i, [](LWNodalAccess *a, double *out) {
                 out[0] = a->wPos[2];
                 out[1] = a->wPos[1];
                 out[2] = a->wPos[0];
             });
         },
         {3, 2, 1}},
        {"another node's vector output", "Color",
         [&](HostInput &i) { connectOutput(i, source, *pos); }, {1, 2, 3}},
        {"a scalar output fills a colour", "Color",
         [&](HostInput &i) { connectOutput(i, source, *height); }, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        HostInput &input = *node.input(c.input);
        c.connect(input);
        // The -1 marks show which components were written. The scalar input writes 0.1 into the
        // first and leaves the other two at -1. For the height output the position is cut to its
        // first number, 1, which then fills all three parts of the colour.
        double out[3] = {-1, -1, -1};
        EXPECT_EQ(in.evaluate(input.id(), &access, out), 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out[k], c.expected[k]) << k;
        disconnect(input);
        // Without a connection the evaluation answers 0, which tells the caller to use its own
        // value.
        EXPECT_EQ(in.evaluate(input.id(), &access, out), 0);
    }
}

TEST_F(NodeFixture, RefusesConnectionsThatMakeACycle) {
    HostOutput *out = node.addOutput(NOT_COLOR, "Color");
    node.setHandler(&sourceHandler);
    HostInput *own = node.addInput(NOT_COLOR, "Color", recordEvent);
    // The shortest cycle: a node's input fed by an output of the same node.
    EXPECT_THROW(connectOutput(*own, node, *out), HostError);

    HostInput *back = source.addInput(NOT_COLOR, "Color", recordEvent);
    connectOutput(*back, node, *out); // node feeds source
    HostOutput *srcOut = source.addOutput(NOT_COLOR, "Color");
    // With node already feeding source, this connection would close a loop of two nodes, and
    // evaluating either would never end. The check therefore has to follow the connections beyond
    // the node being connected.
    EXPECT_THROW(connectOutput(*own, source, *srcOut), HostError);
    // A refusal must leave the input as it was, here unconnected, rather than half changed.
    EXPECT_EQ(own->source, SourceKind::None);
}

TEST_F(NodeFixture, WalksInputsAndOutputsInOrder) {
    const LWNodeOutputFuncs &out = *nodeOutputFuncs();
    NodeInputID a = in.create(node.id(), NOT_COLOR, "A", recordEvent);
    NodeInputID b = in.create(node.id(), NOT_SCALAR, "B", recordEvent);
    NodeInputID c = in.create(node.id(), NOT_VECTOR, "C", recordEvent);
    NodeInputID other = in.create(source.id(), NOT_COLOR, "Other", recordEvent);
    // Type 9 is refused with null. The count of 3 checked below shows that the refused input was
    // not kept either.
    EXPECT_EQ(in.create(node.id(), 9, "Bad", recordEvent), nullptr);
    EXPECT_EQ(in.first(node.id()), a);
    EXPECT_EQ(in.next(a), b);
    // The walk ends at the node's last input even though source received an input afterwards: each
    // node has its own order.
    EXPECT_EQ(in.next(c), nullptr);
    EXPECT_EQ(in.previous(c), b);
    EXPECT_EQ(in.previous(a), nullptr);
    EXPECT_EQ(in.numInputs(node.id()), 3);
    // Indexes count from 1; 0 for an input of another node.
    struct IndexCase {
        std::int32_t index;
        NodeInputID input;
    };
    // The indexes 0 and 4 lie just outside the three inputs and answer null. The reverse question
    // is asked for the valid rows alone, as there is no input to ask about in the others.
    for (const IndexCase &k : {IndexCase{0, nullptr}, IndexCase{1, a}, IndexCase{2, b},
                               IndexCase{3, c}, IndexCase{4, nullptr}}) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(in.byIndex(node.id(), k.index), k.input);
        if (k.input) {
            EXPECT_EQ(in.getIndex(node.id(), k.input), k.index);
        }
    }
    EXPECT_EQ(in.getIndex(node.id(), other), 0);
    EXPECT_EQ(in.node(b), node.id());
    EXPECT_STREQ(inputName(b), "B");
    EXPECT_EQ(inputType(b), NOT_SCALAR);
    // Indexes are positions rather than fixed numbers: with the first input gone, b moves from
    // index 2 to index 1.
    in.destroy(node.id(), a);
    EXPECT_EQ(in.first(node.id()), b);
    EXPECT_EQ(in.getIndex(node.id(), b), 1);

    NodeOutputID color = out.create(node.id(), NOT_COLOR, "Color");
    NodeOutputID alpha = out.create(node.id(), NOT_SCALAR, "Alpha");
    EXPECT_EQ(out.create(node.id(), 0, "Bad"), nullptr);
    EXPECT_EQ(out.first(node.id()), color);
    EXPECT_EQ(out.next(color), alpha);
    EXPECT_EQ(out.next(alpha), nullptr);
    EXPECT_EQ(out.previous(alpha), color);
    EXPECT_EQ(out.numInputs(node.id()), 2); // the outputs' count, under the host's name
    EXPECT_EQ(out.byIndex(node.id(), 2), alpha);
    EXPECT_EQ(out.getIndex(node.id(), alpha), 2);
    EXPECT_EQ(out.node(alpha), node.id());
    EXPECT_STREQ(outputName(color), "Color");
    EXPECT_EQ(outputType(alpha), NOT_SCALAR);
    out.destroy(node.id(), color);
    EXPECT_EQ(out.first(node.id()), alpha);
}

// The type of the output decides how many numbers setValue takes from the answer: three for a
// colour, one for a scalar. For the scalar, the answer (1, 2, 3) leaves the value at (1, -1, -1).
TEST_F(NodeFixture, ValuesKeepWhatTheEvaluationAnswers) {
    const LWNodeOutputFuncs &out = *nodeOutputFuncs();
    struct Case {
        std::int32_t type;
        std::array<double, 3> expected; // what the value holds after setValue
    };
    for (const Case &c : {Case{NOT_COLOR, {1, 2, 3}}, Case{NOT_SCALAR, {1, -1, -1}}}) {
        SCOPED_TRACE(c.type);
        HostOutput *output = node.addOutput(c.type, "Out");
        HostValue value;
        value.output = output;
        value.data[0] = value.data[1] = value.data[2] = -1;
        double answer[3] = {1, 2, 3};
        out.setValue(value.id(), answer);
        EXPECT_TRUE(value.set);
        EXPECT_EQ(out.getValue(value.id()), static_cast<void *>(value.data));
        EXPECT_EQ(out.getType(value.id()), c.type);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(value.data[k], c.expected[static_cast<std::size_t>(k)]) << k;
        // Both rounds use the name Out on the same node, so the output is taken away before the
        // next one is added.
        node.removeOutput(output);
    }
}

TEST_F(NodeFixture, NodeFuncsNameTheNodeAndKeepItsPreviewAndColour) {
    const LWNodeFuncs &funcs = *nodeFuncs();
    EXPECT_STREQ(funcs.nodeName(node.id()), "Test (1)");
    EXPECT_STREQ(funcs.serverUserName(node.id()), "Test");
    EXPECT_STREQ(nodeServerName(node.id()), "Qel_TEST");
    EXPECT_EQ(nodeInstance(node.id()), &instance);
    EXPECT_EQ(funcs.chanGrp(node.id()), nullptr);
    int group = 0;
    // The address of a local stands in for a group. It serves as an identity to be stored and
    // compared and is not read through here.
    node.setChanGrp(reinterpret_cast<LWChanGroupID>(&group));
    EXPECT_EQ(funcs.chanGrp(node.id()), reinterpret_cast<LWChanGroupID>(&group));

    // Before a node sets its preview type the host answers -1, which differs from both types set
    // below, so a node that never chose can be told from one that chose NPT_OFF.
    EXPECT_EQ(node.previewType(), -1);
    funcs.setNodePreviewType(node.id(), NPT_RENDER);
    EXPECT_EQ(node.previewType(), NPT_RENDER);
    funcs.setNodePreviewType(node.id(), NPT_OFF);
    EXPECT_EQ(node.previewType(), NPT_OFF);

    EXPECT_FALSE(node.color());
    std::int32_t rgb[3] = {10, 20, 30};
    funcs.setNodeColor(node.id(), rgb);
    EXPECT_EQ(node.color(), (std::array<std::int32_t, 3>{10, 20, 30}));
    funcs.setNodeColor3(node.id(), 1, 2, 3);
    EXPECT_EQ(node.color(), (std::array<std::int32_t, 3>{1, 2, 3}));
    funcs.UpdateNodePreview(node.id());
    EXPECT_EQ(node.previewUpdates(), 1);
}

// Directions come out of illuminate as unit vectors pointing the way the light travels, the
// reverse of the direction given to the model. For (0, 3, 4) the length is 5, so the answer is (0,
// -0.6, -0.8). The colour is multiplied by the intensity: (1, 0.5, 0) times 2 gives (2, 1, 0).
TEST(Sample, SimpleIlluminationShinesFromEachLightsDirection) {
    SceneModel scene;
    LWItemID key = scene.addLight({.name = "Key", .color = {1, 0.5, 0}, .intensity = 2,
                                   .direction = {0, 3, 4}});
    LWItemID off = scene.addLight({.name = "Off", .active = false, .direction = {1, 0, 0}});
    LWItemID none = scene.addLight({.name = "None", .direction = {0, 0, 0}});
    SimpleIllumination lights(scene);
    lights.radiosity = Vec3{0.25, 0.25, 0.25};

    LWNodalAccess access = makeAccess({.normal = {0, 0, 2}});
    EXPECT_EQ(access.wNorm[2], 1);
    double dir[3], color[3];
    // The routine is already in the record but answers 0 until a SampleScope joins the record to
    // the lights. Modules can thus call it at any time without checking for null.
    EXPECT_EQ(access.illuminate(key, access.wPos, dir, color), 0); // no scope yet
    SampleScope scope(lights, access);

    ASSERT_EQ(access.illuminate(key, access.wPos, dir, color), 1);
    EXPECT_DOUBLE_EQ(dir[1], -0.6);
    EXPECT_DOUBLE_EQ(dir[2], -0.8);
    EXPECT_EQ(color[0], 2);
    EXPECT_EQ(color[1], 1);
    // An inactive light still answers here, so leaving it out is up to the caller. The light
    // without a direction answers 0, as no unit vector can be made from a zero one.
    EXPECT_EQ(access.illuminate(off, access.wPos, dir, color), 1);
    EXPECT_EQ(access.illuminate(none, access.wPos, dir, color), 0);
    // Radiosity is asked for through a reserved item ID. It was given a colour above and arrives
    // against the normal, (0, 0, -1) for a normal of (0, 0, 1). Caustics were given none and
    // answer 0.
    ASSERT_EQ(access.illuminate(LWITEM_RADIOSITY, access.wPos, dir, color), 1);
    EXPECT_EQ(dir[2], -1);
    EXPECT_EQ(color[0], 0.25);
    EXPECT_EQ(access.illuminate(LWITEM_CAUSTICS, access.wPos, dir, color), 0);
    EXPECT_EQ(access.rayCast(access.wPos, dir), -1.0); // nothing is hit
    // One sample; the answer is the light's intensity.
    EXPECT_EQ(access.illuminateSample(key, access.wPos, dir, nullptr, nullptr), 2.0);
    EXPECT_DOUBLE_EQ(dir[1], -0.6);
}

// The ray runs from its source to the position: from (0, 0, 5) to the origin is a length of 5 and
// a direction of (0, 0, -1).
TEST(Sample, AccessRecordDerivesTheViewingRay) {
    LWNodalAccess a = makeAccess({.position = {0, 0, 0}, .raySource = {0, 0, 5}});
    EXPECT_EQ(a.rayDir[2], -1);
    EXPECT_EQ(a.rayLength, 5);
    LWNodalAccess same = makeAccess({.position = {1, 1, 1}, .raySource = {1, 1, 1}});
    EXPECT_EQ(same.rayDir[0], 0); // no direction rather than a division by zero
    EXPECT_FALSE(std::isnan(same.rayDir[2]));
    EXPECT_EQ(makeAccess({.withIlluminate = false}).illuminate, nullptr);
}

// A renderer that holds unit vectors already hands them over as they are; a
// second normalisation would move these vectors' last bits.
TEST(Sample, UnitVectorsAreKeptBitForBit) {
    // The two vectors are exact opposites and already of unit length. The comparison below is
    // exact rather than within a tolerance, since a change in the last bit is the very thing to
    // catch.
    const Vec3 n{-0.7614177612776886, 0.5278103093734564, -0.3763765005017834};
    const Vec3 d{0.7614177612776886, -0.5278103093734564, 0.3763765005017834};
    const LWNodalAccess kept = makeAccess({.normal = n, .rayDir = d, .unitVectors = true});
    // The contrast: without the unitVectors mark the vectors are normalised, (0, 0, 2) to (0, 0,
    // 1) and (0, -3, -4) to (0, -0.6, -0.8).
    const LWNodalAccess again = makeAccess({.normal = {0, 0, 2}, .rayDir = Vec3{0, -3, -4}});
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(kept.wNorm[k], n[static_cast<std::size_t>(k)]);
        EXPECT_EQ(kept.rayDir[k], d[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(again.wNorm[2], 1.0);
    EXPECT_DOUBLE_EQ(again.rayDir[1], -0.6);
}

// The shading module driven through the host: a Lambert node lit from
// straight above answers its colour times its diffuse amount.
struct ModuleFixture : testing::Test {
    // The host is declared before the module and so is destroyed after it: a module may still hold
    // services of the host while it shuts down.
    Host host;
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
};

TEST_F(ModuleFixture, NodeInstancesEvaluateSaveAndLoad) {
    host.scene().addLight({.name = "Key", .direction = {0, 0, 1}});
    SimpleIllumination lights(host.scene());
    // This instance is made by the server's user name, the copy further down by its server name;
    // both lead to the same server.
    NodeInstance lambert(host, *module, "Lambert");
    EXPECT_EQ(lambert.node().previewType(), NPT_RENDER);
    EXPECT_EQ(lambert.activation().version, LWNODECLASS_VERSION);
    ASSERT_NE(lambert.node().output("Color"), nullptr);
    // The order follows a render: init, then newTime, then evaluations, and cleanup at the end. A
    // null answer means that there was no error text.
    EXPECT_EQ(lambert.init(LWINIT_RENDER), nullptr);
    EXPECT_EQ(lambert.newTime(0, 0), nullptr);
    LWNodalAccess access = makeAccess({.raySource = {0, 0, 5}});
    // The scope has to exist before the evaluation, because the node gathers its light through the
    // record's illuminate routine and would otherwise find none.
    SampleScope scope(lights, access);
    const auto lit = lambert.evaluate(&access);
    EXPECT_GT(lit[0], 0);
    EXPECT_FALSE(std::isnan(lit[1]));

    // A connected colour overrides the parameter.
    const double red[3] = {1, 0, 0};
    // Pure red shows that the connected colour is used: the green part must be exactly 0, whatever
    // the light adds.
    connectConstant(*lambert.node().input("Color"), red, 3);
    const auto tinted = lambert.evaluate(&access);
    EXPECT_GT(tinted[0], 0);
    EXPECT_EQ(tinted[1], 0);
    disconnect(*lambert.node().input("Color"));
    lambert.cleanup();

    SaveSession save(StorageForm::Text);
    EXPECT_EQ(lambert.save(save.state()), nullptr);
    NodeInstance copy(host, *module, "Qel_LAMB", "Lambert (2)");
    LoadSession load(save.bytes(), StorageForm::Text, "lambert");
    EXPECT_EQ(copy.load(load.state()), nullptr);
    // The copy is judged by saving it again: equal bytes mean that what was saved survived the
    // load, without this test having to know how the module lays out its data.
    SaveSession again(StorageForm::Text);
    copy.save(again.state());
    EXPECT_EQ(again.bytes(), save.bytes());
    EXPECT_EQ(copy.copyFrom(lambert), nullptr);
}

TEST_F(ModuleFixture, NodeErrorsNameTheServer) {
    try {
        NodeInstance missing(host, *module, "Qel_NONE");
        // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
        // An exception of another type would pass the handler by and fail the test as well.
        FAIL() << "a missing server made a node";
    } catch (const HostError &e) {
        EXPECT_NE(std::string(e.what()).find("Qel_NONE"), std::string::npos);
    }
}

} // namespace
} // namespace qelhost
