// Envelope parameters: values over time, copying, and the saved form read
// back exactly in both storage forms, with damaged content tolerated.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/host.h"
#include "core/params.h"
#include "storage/storage.h"

namespace qelhost {
namespace {

// The second argument, 7, is the value used when there are no keys. Between keys the value runs in
// a straight line: at time 1 it is 1 + (3 - 1) * 0.5 = 2, at time 3 it is 5 + (-1 - 5) * 0.5 = 2.
TEST(Envelope, InterpolatesBetweenKeysAndHoldsOutside) {
    const std::vector<EnvKey> keys = {{0, 1}, {2, 3}, {2, 5}, {4, -1}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double time, value;
    };
    const Case cases[] = {
        {-10, 1},  // before the first key
        {0, 1},    // on the first key
        {1, 2},    // halfway between the first two
        {2, 5},    // two keys at one time: the later one holds from there
        {3, 2},    // between 5 and -1
        {4, -1},   // on the last key
        {100, -1}, // after the last key
        {nan, 1},  // a time that is not a number takes the first key
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_DOUBLE_EQ(envelopeValue(keys, 7, c.time), c.value);
    }
    EXPECT_EQ(envelopeValue({}, 7, 3), 7);
    // A single key holds at all times, before it too, so the answer is the key's 4 and not the
    // fallback 7.
    EXPECT_EQ(envelopeValue({{1, 4}}, 7, -3), 4);
}

struct ParamFixture : testing::Test {
    Host host;
    const LWVParmFuncs &vp = *vparmFuncs();
    std::vector<LWVParmID> made;

    // Parameters made here belong to the fixture, and a test must not destroy them itself. A null
    // from a failed creation may go on the list too, since destroy ignores null.
    LWVParmID make(std::int32_t type) {
        LWVParmID p = vp.create(type, LWVPDT_NOTXTR);
        made.push_back(p);
        return p;
    }
    // The body runs before the members are destroyed, so the parameters are released while the
    // host still exists.
    ~ParamFixture() override {
        for (LWVParmID p : made)
            vp.destroy(p);
    }
};

TEST_F(ParamFixture, ColourAndPercentageHoldTheirValuesOverTime) {
    LWVParmID colour = make(LWVP_COLOR | LWVPF_VECTOR);
    LWVParmID percent = make(LWVP_PERCENT);
    ASSERT_TRUE(colour && percent);
    EXPECT_EQ(vp.create(0x70, LWVPDT_NOTXTR), nullptr);

    double rgb[3] = {0.2, 0.4, 0.6};
    // setVal answers how many numbers it took, 3 for the colour and 1 for the percentage. The 7s
    // given to the percentage must not show up later.
    EXPECT_EQ(vp.setVal(colour, rgb), 3);
    double half[3] = {0.5, 7, 7}; // a scalar reads the first
    EXPECT_EQ(vp.setVal(percent, half), 1);
    // The keys are given last first. Once sorted they run from 0 at time 0 to 1 at time 2, so time
    // 1.5 gives 0.75 and hides the 0.4 set on that channel; the channels without keys keep 0.2 and
    // 0.6.
    setParamKeys(colour, 1, {{2, 1.0}, {0, 0.0}}); // sorted on the way in

    // getVal writes three values whatever the kind and answers the opacity.
    double out[3] = {-1, -1, -1};
    EXPECT_EQ(vp.getVal(colour, 1.5, nullptr, out), 1.0);
    EXPECT_EQ(out[0], 0.2);
    EXPECT_DOUBLE_EQ(out[1], 0.75);
    EXPECT_EQ(out[2], 0.6);
    // The lowest bit of the state tells whether the parameter has an envelope: set for the colour,
    // which received keys, and clear for the percentage.
    EXPECT_EQ(vp.getState(colour) & 1, 1);
    out[1] = out[2] = -1;
    EXPECT_EQ(vp.getVal(percent, 9, nullptr, out), 1.0);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(vp.getState(percent) & 1, 0);

    int inst = 0;
    LWChanGroupID group = host.createGroup(nullptr, "Lambert");
    vp.setup(colour, "Color", group, nullptr, nullptr, "Qel_LAMB", &inst);
    const HostParam *p = hostParam(colour);
    EXPECT_TRUE(p->isSetUp);
    EXPECT_EQ(p->channel, "Color");
    EXPECT_EQ(p->group, group);
    EXPECT_EQ(p->plugin, "Qel_LAMB");
    EXPECT_EQ(p->userData, &inst);
}

TEST_F(ParamFixture, CopyTakesValuesAndEnvelopesButNotOtherKinds) {
    LWVParmID from = make(0x51);
    LWVParmID to = make(0x51);
    LWVParmID scalar = make(LWVP_PERCENT);
    double rgb[3] = {1, 2, 3};
    vp.setVal(from, rgb);
    setParamKeys(from, 2, {{0, 0}, {1, 10}});
    EXPECT_EQ(vp.copy(to, from), nullptr);
    double out[3];
    vp.getVal(to, 0.5, nullptr, out);
    EXPECT_EQ(out[0], 1);
    // Halfway between 0 and 10 the envelope gives 5. The plain value of that channel was 3, so
    // this shows that the keys were copied along with the values.
    EXPECT_EQ(out[2], 5);
    // Here an answer that is not null is an error: the percentage is another kind, and in the next
    // line there is no target.
    EXPECT_NE(vp.copy(scalar, from), nullptr);
    EXPECT_NE(vp.copy(nullptr, from), nullptr);
}

TEST_F(ParamFixture, SavedFormLoadsBackExactlyInBothForms) {
    LWVParmID source = make(0x51);
    // Numbers such as 0.1 and one third have no exact binary or short decimal form, so the text
    // form must write enough digits to give back the same double. The comparisons below are exact
    // for that reason.
    double rgb[3] = {0.1, 1.0 / 3.0, -2.5e-7};
    vp.setVal(source, rgb);
    setParamKeys(source, 0, {{0, 0.1}, {1.25, 0.7}, {3, 1.0 / 7.0}});
    setParamKeys(source, 2, {{-1, 4}});

    for (StorageForm form : {StorageForm::Binary, StorageForm::Text}) {
        SCOPED_TRACE(storageFormName(form));
        SaveSession save(form);
        EXPECT_EQ(vp.save(source, save.state()), nullptr);
        const std::string bytes = save.bytes();
        ASSERT_FALSE(save.error()) << save.error()->message();

        LWVParmID target = make(0x51);
        // The source has no keys on channel 1, so loading must also clear what the target had
        // there. The sizes compared below would otherwise be 0 and 1.
        setParamKeys(target, 1, {{0, 9}}); // replaced by what was saved
        LoadSession load(bytes, form, "param");
        EXPECT_EQ(vp.load(target, load.state()), nullptr);
        const HostParam *a = hostParam(source);
        const HostParam *b = hostParam(target);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a->value[c], b->value[c]);
            // Fatal on purpose: the loop below indexes both key lists by the size of the first.
            ASSERT_EQ(a->keys[c].size(), b->keys[c].size()) << "channel " << c;
            for (std::size_t k = 0; k < a->keys[c].size(); ++k) {
                EXPECT_EQ(a->keys[c][k].time, b->keys[c][k].time);
                EXPECT_EQ(a->keys[c][k].value, b->keys[c][k].value);
            }
        }
        // Saving what was loaded gives the same bytes.
        SaveSession again(form);
        vp.save(target, again.state());
        EXPECT_EQ(again.bytes(), bytes);
    }
}

// Loading is forgiving: each of these texts answers no error, and whatever cannot be used leaves
// the parameter as it was. In the last case the key with one number is dropped while the complete
// key after it is kept, hence one key.
TEST_F(ParamFixture, DamagedSavedFormsKeepWhatCannotBeRead) {
    struct Case {
        const char *label;
        const char *text;
        double value0;       // channel 0 after the load (starts at 0.5)
        std::size_t keys0;   // keys on channel 0 after the load
    };
    const Case cases[] = {
        {"empty", "", 0.5, 0},
        {"unknown blocks only", "Junk 1 2 3\n", 0.5, 0},
        {"values of the wrong kind", "Valu \"red\"\n", 0.5, 0},
        {"fewer values than channels", "Valu 0.25\n", 0.25, 0},
        {"envelope without a channel", "Env {\n  Key 0 1\n}\n", 0.5, 0},
        {"envelope for a channel the parameter lacks", "Env {\n  Chan 7\n  Key 0 1\n}\n", 0.5,
         0},
        {"key with one number", "Env {\n  Chan 0\n  Key 0\n  Key 1 2\n}\n", 0.5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LWVParmID p = make(0x51);
        double start[3] = {0.5, 0.5, 0.5};
        // Each case starts from a new parameter at 0.5, so a channel that still reads 0.5 was not
        // touched. The short list of values changes channel 0 to 0.25.
        vp.setVal(p, start);
        LoadSession load(c.text, StorageForm::Text, c.label);
        EXPECT_EQ(vp.load(p, load.state()), nullptr);
        EXPECT_EQ(hostParam(p)->value[0], c.value0);
        EXPECT_EQ(hostParam(p)->keys[0].size(), c.keys0);
    }
}

TEST(ParamLifetime, DestroyReleasesAndNullIsIgnored) {
    const LWVParmFuncs &vp = *vparmFuncs();
    // The count covers the whole process, so the test compares with the number found at the start
    // instead of expecting zero.
    const long before = liveParamCount();
    LWVParmID p = vp.create(LWVP_PERCENT, LWVPDT_NOTXTR);
    EXPECT_EQ(liveParamCount(), before + 1);
    vp.destroy(p);
    vp.destroy(nullptr);
    EXPECT_EQ(liveParamCount(), before);
    double out[3] = {-1, -1, -1};
    // For a null parameter the routine still writes its three numbers, as zeros, so a caller never
    // reads what was in the array before.
    EXPECT_EQ(vp.getVal(nullptr, 0, nullptr, out), 0.0);
    EXPECT_EQ(out[2], 0.0);
}

} // namespace
} // namespace qelhost
