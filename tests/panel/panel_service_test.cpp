// The host's panel service against a fake instance: the panel model built
// from control lists and hints, the values shown, and edits that go through
// the parameter service, the set routine and the change notification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/hint_list.h"
#include "panel/panel_service.h"
#include "panel/panel_text.h"
#include "core/traps.h"

namespace qelhost {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// --- a fake parameter service: a parameter is a small record of values ------

struct FakeParm {
    // Three doubles are present for a scalar too, because the getter copies all three. The count
    // limits only what a set may write.
    double values[3] = {0.0, 0.0, 0.0};
    int count = 1;
};

// The opaque parameter handle is simply the address of a FakeParm, which is what fakeGet hands out
// for the envelope controls.
FakeParm *asFake(LWVParmID parm) { return reinterpret_cast<FakeParm *>(parm); }

// Like the host's: three doubles always, whatever the kind, and the
// texture's opacity as the answer (which says nothing of the count).
double fakeGetVal(LWVParmID parm, LWTime, LWMicropolID, double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = asFake(parm)->values[i];
    return 1.0;
}

// Writes only as many components as the parameter has, so setting a scalar leaves its second and
// third values at 0.
int32_t fakeSetVal(LWVParmID parm, double values[3]) {
    for (int i = 0; i < asFake(parm)->count; ++i) asFake(parm)->values[i] = values[i];
    return asFake(parm)->count;
}

// The other members stay null, so a panel service that called any routine but these two would call
// through a null pointer.
LWVParmFuncs fakeParmService() {
    LWVParmFuncs funcs{};
    funcs.getVal = fakeGetVal;
    funcs.setVal = fakeSetVal;
    return funcs;
}

// --- a fake instance with one control of each kind -------------------------

enum : uint32_t {
    IdColor = 0x8001,
    IdAmount = 0x8002,
    IdGain = 0x8003,
    IdIor = 0x800B,
    IdMode = 0x800C,
    IdSquare = 0x800D,
    IdThreshold = 0x800E,
    IdHidden = 0x8010,
    IdLinearA = 0x8014,
    IdLinearB = 0x8015,
    IdFilter = 0x8018,
    IdInfo = 0x8019,
};

// Color, amount and gain are parameters, reached through the parameter service; the remaining
// values are plain fields that the set routine writes itself. The calls log keeps sets and
// notifications in one list, so tests can check their order.
struct FakeInstance {
    FakeParm color{{0.5, 0.5, 0.5}, 3};
    FakeParm amount{{1.0, 0, 0}, 1};
    FakeParm gain{{0.25, 0, 0}, 1};
    bool amountConnected = false;
    double ior = 1.0;
    // An index into ModeLabels, so 0 is shown as "90" and 1 as "180".
    int32_t mode = 0;
    int32_t square = 0;
    double threshold = 0.5;
    int32_t hidden = 0;
    int32_t linearA = 0;
    int32_t linearB = 0;
    std::string filter = "*";
    std::string info = "Flt:0 / Lgt:0";
    int32_t refresh = LWXPRC_NONE;  // what the change notification answers
    std::vector<std::string> calls; // "set 0x8002", "notify 0x8002 2"
};

// Returns the address of the value, and the caller must read it as the type the data description
// gives: a parameter handle, a double, an int32_t or characters. Null means there is no value now,
// as for a connected Amount.
void *fakeGet(void *inst, uint32_t vid) {
    auto *f = static_cast<FakeInstance *>(inst);
    switch (vid) {
    case IdColor: return &f->color;
    case IdAmount: return f->amountConnected ? nullptr : &f->amount;
    case IdGain: return &f->gain;
    case IdIor: return &f->ior;
    case IdMode: return &f->mode;
    case IdSquare: return &f->square;
    case IdThreshold: return &f->threshold;
    case IdHidden: return &f->hidden;
    case IdLinearA: return &f->linearA;
    case IdLinearB: return &f->linearB;
    // The pointer leads into the string's own buffer, so it may go stale once the filter is
    // assigned again and must be fetched anew for each reading.
    case IdFilter: return const_cast<char *>(f->filter.c_str());
    case IdInfo: return const_cast<char *>(f->info.c_str());
    default: return nullptr;
    }
}

// The call is logged before the switch, so a refused set leaves a trace too. An answer of 1
// accepts the value; 0 refuses it, which is what the hidden control, the information line and
// unknown ids get.
int32_t fakeSet(void *inst, uint32_t vid, void *value) {
    auto *f = static_cast<FakeInstance *>(inst);
    f->calls.push_back("set " + formatControlId(vid));
    switch (vid) {
    case IdColor: case IdAmount: case IdGain: return 1; // the parameter is already set
    case IdIor: f->ior = *static_cast<double *>(value); return 1;
    case IdThreshold: f->threshold = *static_cast<double *>(value); return 1;
    case IdMode: f->mode = *static_cast<int32_t *>(value); return 1;
    case IdSquare: f->square = *static_cast<int32_t *>(value); return 1;
    case IdLinearA: f->linearA = *static_cast<int32_t *>(value); return 1;
    case IdLinearB: f->linearB = *static_cast<int32_t *>(value); return 1;
    case IdFilter: f->filter = static_cast<const char *>(value); return 1;
    default: return 0;
    }
}

// The instance that notifications must arrive with. The fixture sets it for each test, since
// fakeNotify is a plain function and cannot reach the fixture.
FakeInstance *NotifiedInstance = nullptr;

int32_t fakeNotify(LWXPanelID panel, uint32_t cid, uint32_t vid, int32_t event) {
    // The way a module finds its instance: the user data under id 0.
    auto *f = static_cast<FakeInstance *>(panelService()->getData(panel, 0));
    EXPECT_EQ(f, NotifiedInstance);
    // EXPECT_EQ does not stop the function, so this return keeps a wrong or null pointer from
    // being followed below.
    if (f != NotifiedInstance) return LWXPRC_NONE;
    EXPECT_EQ(cid, vid);
    f->calls.push_back("notify " + formatControlId(cid) + " " + std::to_string(event));
    return f->refresh;
}

// The service takes its lists by non-const pointer, as the host's does.
LWXPanelControl Controls[] = {
    {IdColor, "Color", "color-env"},       {IdAmount, "Amount", "percent-env"},
    {IdGain, "Gain", "percent-env"},       {IdIor, "IOR", "float"},
    {IdMode, "Mode", "iChoice"},           {IdSquare, "Square", "iBoolean"},
    {IdThreshold, "Threshold", "float"},   {IdHidden, "Hidden", "iBoolean"},
    {IdLinearA, "Linear", "iBoolean"},     {IdLinearB, "Linear", "iBoolean"},
    {IdFilter, "LightFilter", "string"},   {IdInfo, "", "sInfo"},
    {0, nullptr, nullptr},
};

// Gives the storage type behind each control: the choice and the booleans are integers and the
// information line is a string. These must agree with the pointers fakeGet returns, or values
// would be read as the wrong type.
LWXPanelDataDesc Data[] = {
    {IdColor, "", "color-env"}, {IdAmount, "", "percent-env"}, {IdGain, "", "percent-env"},
    {IdIor, "", "float"},       {IdMode, "", "integer"},       {IdSquare, "", "integer"},
    {IdThreshold, "", "float"}, {IdHidden, "", "integer"},     {IdLinearA, "", "integer"},
    {IdLinearB, "", "integer"}, {IdFilter, "", "string"},      {IdInfo, "", "string"},
    {0, nullptr, nullptr},
};

const char *const ModeLabels[] = {"90", "180", nullptr};

// Hint lists mix numbers and pointers in one array of words, so addresses are cast to the word
// type. Function pointers need the second overload because they do not convert to const void *.
LWXPanelHint word(const void *p) { return reinterpret_cast<LWXPanelHint>(p); }
LWXPanelHint word(LWXPanelChangeNotifyFunc *f) { return reinterpret_cast<LWXPanelHint>(f); }

// Hints in the order a module gives them: common ones, then a second list.
std::vector<LWXPanelHint> &commonHints() {
    // Static, so the words stay in place after the call and the raw pointer given to the service
    // remains valid. Each tag is followed by its arguments, and the tags that take a list end it
    // with a 0 of its own, as XPTAG_LEFT does; the last 0 ends the whole array.
    static std::vector<LWXPanelHint> hints = {
        XPTAG_CHGNOTIFY, word(fakeNotify),
        XPTAG_MIN, IdAmount, 0,
        XPTAG_MAX, IdAmount, 1,
        XPTAG_HARDMINMAX, IdAmount, 1, 1,
        XPTAG_RANGE, IdIor, 1, 200, 10,
        XPTAG_HARDMINMAX, IdIor, 1, 1,
        XPTAG_STRLIST, IdMode, word(ModeLabels), 0,
        XPTAG_TRACK, IdAmount, 0,
        XPTAG_TRACK, IdIor, 1,
        XPTAG_DIVADD, IdGain, 0,
        XPTAG_LEFT, IdSquare, IdLinearA, 0,
        0,
    };
    return hints;
}

std::vector<LWXPanelHint> &secondHints() {
    // If the words of the unknown tag were read as hints, the removal tag among them would take
    // Color off the panel, which the display test would notice. The enabling hint makes Threshold
    // depend on Square, and the hint after it hides one control.
    static std::vector<LWXPanelHint> hints = {
        // A tag the host does not know, with two arguments and a list: its
        // words must be skipped, not read as hints.
        0x3D7F0082, XPTAG_DELETE, IdColor, 0x1111, 0x2222, 0,
        XPTAG_ENABLE, IdSquare, 0, 0, 0, IdThreshold, 0,
        XPTAG_DELETE, IdHidden,
        XPTAG_DIVADD, IdThreshold, 0,
        0,
    };
    return hints;
}

class PanelServiceTest : public ::testing::Test {
protected:
    // The reset comes first so that faults and handles of an earlier test are gone and fault
    // counts start at zero. The panel must exist before it can be described, hinted or bound to
    // the instance.
    void SetUp() override {
        resetPanelService();
        parms = fakeParmService();
        setPanelParameterService(&parms);
        NotifiedInstance = &inst;
        const LWXPanelFuncs *s = panelService();
        panel = s->create(LWXP_VIEW, Controls);
        ASSERT_NE(panel, nullptr);
        s->describe(panel, Data, fakeGet, fakeSet);
        s->hint(panel, 0, commonHints().data());
        s->hint(panel, 0, secondHints().data());
        s->viewInst(panel, &inst);
        // The notification routine finds its instance under id 0, so without this line it would
        // get no instance and report a failure.
        s->setData(panel, 0, &inst);
    }
    void TearDown() override {
        // The service was given a pointer to a member of this fixture, so it is withdrawn before
        // the fixture goes away.
        setPanelParameterService(nullptr);
        NotifiedInstance = nullptr;
    }

    // Needs a panel the service still knows. After a reset panelModel answers null for the old
    // handle, and this must not be called then.
    const PanelModel &model() const { return *panelModel(panel); }
    // Builds a new view at each call, so the result reflects the instance as it is now. A missing
    // control fails the test but still returns an empty view, and the checks that follow run on.
    PanelControlView shown(uint32_t id) const {
        for (const PanelControlView &c : viewPanel(panel).controls)
            if (c.id == id) return c;
        ADD_FAILURE() << "control " << formatControlId(id) << " not shown";
        return {};
    }
    std::vector<std::string> shownLabels() const {
        std::vector<std::string> labels;
        for (const PanelControlView &c : viewPanel(panel).controls) labels.push_back(c.label);
        return labels;
    }

    LWVParmFuncs parms{};
    FakeInstance inst;
    LWXPanelID panel = nullptr;
};

TEST_F(PanelServiceTest, ShowsVisibleControlsInOrderWithTheirHints) {
    EXPECT_THAT(shownLabels(), ElementsAre("Color", "Amount", "Gain", "IOR", "Mode", "Square",
                                           "Threshold", "Linear", "Linear", "LightFilter", ""));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(model().faults.empty()) << model().faults.front();

    const PanelControlView amount = shown(IdAmount);
    EXPECT_EQ(amount.min, 0.0);
    EXPECT_EQ(amount.max, 1.0);
    EXPECT_TRUE(amount.hardMin && amount.hardMax);
    EXPECT_EQ(amount.setting, 0);
    const PanelControlView ior = shown(IdIor);
    EXPECT_EQ(ior.setting, 1);
    // Three states are told apart: tracking off is 0, tracking on is 1, and a control without that
    // hint has no setting at all.
    EXPECT_FALSE(shown(IdGain).setting.has_value());
    EXPECT_EQ(ior.min, 1.0);
    EXPECT_EQ(ior.max, 200.0);
    EXPECT_EQ(ior.step, 10.0);
    EXPECT_FALSE(shown(IdGain).min.has_value()); // no limits at all
    EXPECT_THAT(shown(IdMode).choices, ElementsAre("90", "180"));
    EXPECT_TRUE(shown(IdGain).dividerAfter);
    EXPECT_TRUE(shown(IdThreshold).dividerAfter);
    EXPECT_FALSE(shown(IdAmount).dividerAfter);
    EXPECT_TRUE(shown(IdSquare).inLayout);
    EXPECT_TRUE(shown(IdLinearA).inLayout);
    // Positions count the shown controls that share a label, starting at 1, which is what the
    // address "Linear#2" relies on.
    EXPECT_EQ(shown(IdLinearB).position, 2);

    // Both lists are kept, the unknown tag raw with its words.
    ASSERT_EQ(model().hintLists.size(), 2u);
    const DecodedHint &unknown = model().hintLists[1].decode.hints[0];
    EXPECT_FALSE(unknown.known);
    EXPECT_THAT(unknown.args, ElementsAre(XPTAG_DELETE, IdColor));
    EXPECT_THAT(unknown.list, ElementsAre(0x1111, 0x2222));
}

TEST_F(PanelServiceTest, PrintsOneLinePerControlWithDividers) {
    const std::string text = formatPanelView(viewPanel(panel));
    // Limits are stored as fractions and printed in the control's own unit, so a maximum of 1
    // appears as 100%.
    EXPECT_THAT(text, HasSubstr("0x8002 \"Amount\" (percent-env) = 100%  min 0% hard  max 100% "
                                "hard  tracking off\n"));
    EXPECT_THAT(text, HasSubstr("0x800B \"IOR\" (float) = 1  min 1 hard  max 200 hard  step 10  tracking on\n"));
    EXPECT_THAT(text, HasSubstr("0x800D \"Square\" (iBoolean) = off  left-aligned\n"));
    EXPECT_THAT(text, HasSubstr("0x8014 \"Linear\" (iBoolean) = off  left-aligned\n"));
    EXPECT_THAT(text, HasSubstr("0x8015 \"Linear\" (iBoolean) = off\n"));
    // The divider stands on its own line between Gain and the control after it.
    EXPECT_THAT(text, HasSubstr("0x8003 \"Gain\" (percent-env) = 25%\n----\n0x800B"));
    EXPECT_THAT(text, HasSubstr("0x800C \"Mode\" (iChoice) = 90  choices 90|180\n"));
    // Square starts at 0 in a new instance, so the control that depends on it is printed as
    // unavailable, with its value still shown.
    EXPECT_THAT(text, HasSubstr("0x800E \"Threshold\" (float) = 0.5  unavailable\n----\n"));
    EXPECT_THAT(text, Not(HasSubstr("Hidden")));
}

TEST_F(PanelServiceTest, ShowsValuesByKindAndNoValueForConnectedInputs) {
    // These writes bypass the service, so the view can only show them by asking the get routine
    // again.
    inst.amount.values[0] = 0.35;
    inst.mode = 1;
    inst.square = 1;
    const struct {
        uint32_t id;
        const char *text;
    } cases[] = {
        {IdColor, "0.5, 0.5, 0.5"}, {IdAmount, "35%"}, {IdIor, "1"},
        {IdMode, "180"},            {IdSquare, "on"},  {IdLinearA, "off"},
        {IdFilter, "*"},            {IdInfo, "Flt:0 / Lgt:0"},
    };
    for (const auto &c : cases) EXPECT_EQ(shown(c.id).valueText, c.text) << formatControlId(c.id);
    EXPECT_EQ(shown(IdMode).value.integer, 1);
    EXPECT_EQ(shown(IdAmount).value.numbers[0], 0.35);

    // From here fakeGet answers null for Amount. The control stays on the panel without a value,
    // and an edit is turned away before the set routine is reached.
    inst.amountConnected = true;
    EXPECT_FALSE(shown(IdAmount).value.present);
    EXPECT_EQ(shown(IdAmount).valueText, "(no value)");
    const PanelEditResult edit = editPanelControl(panel, "Amount", "50%");
    EXPECT_FALSE(edit.ok);
    EXPECT_THAT(edit.message, HasSubstr("no value now"));
    EXPECT_TRUE(inst.calls.empty());
}

TEST_F(PanelServiceTest, AvailabilityFollowsTheControllingSwitch) {
    EXPECT_FALSE(shown(IdThreshold).available);
    EXPECT_TRUE(shown(IdIor).available);
    PanelEditResult edit = editPanelControl(panel, "Threshold", "0.7");
    EXPECT_FALSE(edit.ok);
    EXPECT_THAT(edit.message, HasSubstr("unavailable while \"Square\" is 0"));
    EXPECT_EQ(inst.threshold, 0.5);

    // Availability is worked out from the current value of Square: storing 1 opens Threshold to
    // edits at once, with no new hint needed.
    ASSERT_TRUE(editPanelControl(panel, "Square", "1").ok);
    EXPECT_TRUE(shown(IdThreshold).available);
    edit = editPanelControl(panel, "Threshold", "0.7");
    EXPECT_TRUE(edit.ok) << edit.message;
    EXPECT_EQ(inst.threshold, 0.7);

    ASSERT_TRUE(editPanelControl(panel, "Square", "0").ok);
    EXPECT_FALSE(shown(IdThreshold).available);
    PanelEditOptions force;
    // The option lifts only the availability check here: Square is still 0, yet 0.2 reaches the
    // instance.
    force.allowUnavailable = true;
    EXPECT_TRUE(editPanelControl(panel, "Threshold", "0.2", force).ok);
    EXPECT_EQ(inst.threshold, 0.2);
}

TEST_F(PanelServiceTest, EditsStoreTheValueThenSetThenNotify) {
    inst.square = 1; // so that Threshold may be edited
    // The rows run in order on one instance, so values carry over from row to row. For example,
    // "150%" is read as 1.5, held to the hard maximum 1 and shown as "100%", while Gain has no
    // limits and keeps 2.5.
    const struct {
        const char *address;
        const char *text;
        uint32_t id;
        const char *shownAfter;
    } cases[] = {
        {"Amount", "35%", IdAmount, "35%"},
        {"Amount", "0.5", IdAmount, "50%"},         // a plain number is the stored value
        {"Amount", "150%", IdAmount, "100%"},       // held to the hard maximum
        {"Amount", "-0.2", IdAmount, "0%"},         // and to the hard minimum
        {"Gain", "250%", IdGain, "250%"},           // no limits: kept as given
        {"Gain", "-40%", IdGain, "-40%"},
        {"Color", "0.8,0.2,0.1", IdColor, "0.8, 0.2, 0.1"},
        {"IOR", "1.5", IdIor, "1.5"},
        {"IOR", "500", IdIor, "200"},
        {"Mode", "180", IdMode, "180"},             // by label
        {"Mode", "0", IdMode, "90"},                // by index
        {"Linear", "1", IdLinearA, "on"},           // a shared label names the first
        {"Linear#2", "1", IdLinearB, "on"},
        {"0x8014", "on", IdLinearA, "on"},
        {"Threshold", "0.25", IdThreshold, "0.25"},
        {"LightFilter", "Key*;!Fill", IdFilter, "Key*;!Fill"},
    };
    // The notification's refresh code is kept as answered, edit by edit.
    std::vector<int32_t> answered;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " = " + c.text);
        inst.calls.clear();
        // The answer alternates, none for the first edit and the default refresh for the second,
        // so a lost or repeated answer would break the comparison after the loop. The size must be
        // read before the new answer is added.
        inst.refresh = answered.size() % 2 == 0 ? LWXPRC_NONE : LWXPRC_DFLT;
        answered.push_back(inst.refresh);
        const PanelEditResult edit = editPanelControl(panel, c.address, c.text);
        ASSERT_TRUE(edit.ok) << edit.message;
        // ElementsAre demands exactly these two entries in this order: one set, then one
        // notification, which must come last so that the module sees the new value.
        EXPECT_THAT(inst.calls, ElementsAre("set " + formatControlId(c.id),
                                            "notify " + formatControlId(c.id) + " 2"));
        EXPECT_EQ(shown(c.id).valueText, c.shownAfter);
    }
    // Equality also shows that building the panel in SetUp sent no notification, since only the
    // sixteen edits are in the expected list.
    EXPECT_EQ(model().notifyAnswers, answered);
    EXPECT_EQ(inst.linearA, 1);
    EXPECT_EQ(inst.linearB, 1);
    EXPECT_EQ(inst.color.values[1], 0.2);
}

TEST_F(PanelServiceTest, BadEditsSayWhatIsWrongAndChangeNothing) {
    // Each row must fail before anything is stored. "2" is refused for Mode because it is neither
    // a label nor one of the indices 0 and 1, and the hidden control is refused by label and by id
    // alike. The empty address finds the control whose label is empty.
    const struct {
        const char *address;
        const char *text;
        const char *message;
    } cases[] = {
        {"Nope", "1", "no control labelled \"Nope\""},
        {"Hidden", "1", "\"Hidden\" is not shown"},
        {"0x8010", "1", "not shown"},
        {"0x9999", "1", "no control 0x9999"},
        {"Linear#3", "1", "only 2 shown controls labelled \"Linear\""},
        {"Amount", "abc", "bad value \"abc\" for \"Amount\""},
        {"Amount", "nan", "bad value"},
        {"Amount", "35%%", "bad value"},
        {"Color", "0.5", "three components"},
        {"Color", "0.1,0.2,0.3,0.4", "three components"},
        {"IOR", "1.5x", "expected a number"},
        {"Mode", "270", "no choice \"270\" for \"Mode\"; its choices are \"90\", \"180\""},
        {"Mode", "2", "no choice \"2\""},
        {"Square", "2", "expected 0 or 1"},
        {"", "x", "information line"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " = " + c.text);
        const PanelEditResult edit = editPanelControl(panel, c.address, c.text);
        EXPECT_FALSE(edit.ok);
        EXPECT_THAT(edit.message, HasSubstr(c.message));
    }
    // Checked once after all the rows: no set or notification was made by any of them, and the
    // stored parameters still hold their starting values.
    EXPECT_TRUE(inst.calls.empty());
    EXPECT_EQ(inst.amount.values[0], 1.0);
    EXPECT_EQ(inst.color.values[0], 0.5);
}

TEST_F(PanelServiceTest, ASetThatIsRefusedIsNotNotified) {
    static LWXPanelControl extra[] = {{0x8030, "Stray", "iBoolean"}, {0, nullptr, nullptr}};
    // Static storage lets the lambda below use the variable without capturing it, and only a
    // lambda without captures converts to the plain function pointer that describe takes.
    static int32_t stray = 0;
    const LWXPanelFuncs *s = panelService();
    LWXPanelID other = s->create(LWXP_VIEW, extra);
    static LWXPanelDataDesc data[] = {{0x8030, "", "integer"}, {0, nullptr, nullptr}};
    s->describe(other, data, [](void *, uint32_t) -> void * { return &stray; }, fakeSet);
    // The list also carries the notification routine, so this panel does have one to call, and the
    // empty answer list below means it was held back.
    s->hint(other, 0, commonHints().data()); // names controls it lacks
    s->viewInst(other, &inst);
    s->setData(other, 0, &inst);
    EXPECT_FALSE(panelModel(other)->faults.empty()); // the foreign control ids
    const PanelEditResult edit = editPanelControl(other, "Stray", "1");
    EXPECT_FALSE(edit.ok);
    EXPECT_THAT(edit.message, HasSubstr("set answered 0"));
    // fakeSet logs the call and then answers 0, as it has no case for this id, so a single entry
    // shows that the set was tried and nothing followed.
    EXPECT_THAT(inst.calls, ElementsAre("set 0x8030"));
    EXPECT_TRUE(panelModel(other)->notifyAnswers.empty());
}

// A view panel's module has no business with the form panel's routines or
// the drawing record: each is a trap that names itself when called, and no
// routine the service serves is one.
TEST_F(PanelServiceTest, FormRoutinesAndDrawingAreTrapsTheRestIsServed) {
    const LWXPanelFuncs *s = panelService();
    EXPECT_EQ(s->version, 1);
    ASSERT_NE(s->drawf, nullptr);
    // Trap calls are recorded outside the panel, so earlier ones are cleared to make the counts
    // below exact.
    clearTrapCalls();

    // Every served routine, once.
    static LWXPanelControl one[] = {{0x8040, "One", "float"}, {0, nullptr, nullptr}};
    static LWXPanelDataDesc oneData[] = {{0x8040, "", "float"}, {0, nullptr, nullptr}};
    static double value = 0.5;
    LWXPanelID p = s->create(LWXP_VIEW, one);
    ASSERT_NE(p, nullptr);
    s->describe(p, oneData, [](void *, uint32_t) -> void * { return &value; },
                [](void *, uint32_t, void *) -> int32_t { return LWXPRC_DFLT; });
    // A list that holds only its end tag is valid and adds no hints.
    LWXPanelHint none[] = {0};
    s->hint(p, 0, none);
    s->setData(p, 0, &inst);
    EXPECT_EQ(s->getData(p, 0), &inst);
    s->viewInst(p, &inst);
    s->viewRefresh(p);
    s->destroy(p);
    // Checked before any trap is called on purpose, since the later calls would hide a served
    // routine that was one.
    EXPECT_EQ(trapCallCount(), 0u);

    // Turns a byte offset into a slot number counted in pointer-sized words: with 8-byte pointers
    // an offset of 24 is slot 3. Inside this test it hides the two functions of the same name
    // above.
    constexpr auto word = [](std::size_t offset) { return static_cast<int>(offset / sizeof(void *)); };
    EXPECT_EQ(s->formGet(panel, IdIor), nullptr);
    s->formSet(panel, IdIor, &value);
    EXPECT_EQ(s->post(panel), 0);
    EXPECT_EQ(s->open(panel), 0);
    using Draw = std::uintptr_t (*)();
    // The drawing record is read as an array of function pointers, so one of its traps can be
    // called by slot number alone.
    const auto *draw = static_cast<Draw const *>(s->drawf);
    draw[3]();
    const std::vector<TrapCall> calls = trapCalls();
    // The size is asserted, not merely expected, because the loop below uses it to index the five
    // expected entries.
    ASSERT_EQ(calls.size(), 5u);
    const struct {
        const char *record;
        int slot;
    } expected[] = {
        {"LWXPanelFuncs", word(offsetof(LWXPanelFuncs, formGet))},
        {"LWXPanelFuncs", word(offsetof(LWXPanelFuncs, formSet))},
        {"LWXPanelFuncs", word(offsetof(LWXPanelFuncs, post))},
        {"LWXPanelFuncs", word(offsetof(LWXPanelFuncs, open))},
        {"LWXPanel drawf", 3},
    };
    for (std::size_t k = 0; k < calls.size(); ++k) {
        EXPECT_STREQ(calls[k].record, expected[k].record) << k;
        EXPECT_EQ(calls[k].slot, expected[k].slot) << describeTrap(calls[k]);
    }
    EXPECT_EQ(model().faults.size(), 0u); // the traps touch no panel
    clearTrapCalls();
}

TEST_F(PanelServiceTest, RecordsUserDataRefreshesAndDestroy) {
    const LWXPanelFuncs *s = panelService();
    int marker = 0;
    // User data is kept by control id. Storing a pointer for IOR leaves the instance under id 0
    // untouched, and an id that was never given one answers null.
    s->setData(panel, IdIor, &marker);
    EXPECT_EQ(s->getData(panel, IdIor), &marker);
    EXPECT_EQ(s->getData(panel, 0), &inst);
    EXPECT_EQ(s->getData(panel, IdMode), nullptr);

    inst.info = "Flt:2 / Lgt:1";
    s->viewRefresh(panel);
    s->viewRefresh(panel);
    EXPECT_EQ(model().refreshCount, 2);
    // The information line has an empty label, so its recorded text starts directly with " = ".
    // The refresh must have read the string anew, as it was changed just before.
    EXPECT_THAT(model().shown, ::testing::Contains(" = Flt:2 / Lgt:1"));

    // The record of the panel outlives its destruction, so misuse can be counted. The three calls
    // that follow are one fault each, but the second destroy goes into destroyCount, which leaves
    // two in callsAfterDestroy.
    s->destroy(panel);
    EXPECT_TRUE(model().destroyed);
    EXPECT_EQ(s->getData(panel, 0), nullptr); // caught, not a crash
    s->viewRefresh(panel);
    s->destroy(panel);
    EXPECT_EQ(model().destroyCount, 2);
    EXPECT_EQ(model().callsAfterDestroy, 2);
    // The refresh after destruction is recorded as a late call and does not count as a refresh.
    EXPECT_EQ(model().refreshCount, 2);
    EXPECT_FALSE(viewPanel(panel).ok);
    EXPECT_FALSE(editPanelControl(panel, "IOR", "2").ok);
    EXPECT_EQ(panelServiceFaults().size(), 3u);
}

TEST_F(PanelServiceTest, RejectsHandlesAndPanelsItCannotMake) {
    const LWXPanelFuncs *s = panelService();
    EXPECT_EQ(s->create(7, Controls), nullptr);
    EXPECT_EQ(s->create(LWXP_VIEW, nullptr), nullptr);
    const std::size_t before = panelServiceFaults().size();
    // SetUp cleared the faults, so these two come from the refused calls: one with a panel type
    // the service does not make, one without controls.
    EXPECT_EQ(before, 2u);

    // A handle the service never made is reported, never followed.
    auto stranger = reinterpret_cast<LWXPanelID>(&inst);
    s->hint(stranger, 0, commonHints().data());
    s->destroy(stranger);
    EXPECT_EQ(panelServiceFaults().size(), before + 2);
    EXPECT_EQ(panelModel(stranger), nullptr);

    // After a reset the old handle stays unknown even once new panels exist.
    resetPanelService();
    LWXPanelID fresh = s->create(LWXP_VIEW, Controls);
    // Handles are not reused after a reset. If they were, an old handle could silently reach a new
    // panel.
    EXPECT_NE(fresh, panel);
    EXPECT_EQ(panelModel(panel), nullptr);
    EXPECT_THAT(panelHandles(), ElementsAre(fresh));
}

TEST_F(PanelServiceTest, AnUnendedHintListIsBoundedAndRecorded) {
    // Removal tags repeated past the bound, never a 0: the walk must stop.
    std::vector<LWXPanelHint> words;
    // The array is longer than the bound by at least 64 words, so a walk that stops at the bound
    // stays inside it. Each round adds a complete hint of two words.
    while (words.size() < MaxHintWords + 64) {
        words.push_back(XPTAG_DELETE);
        words.push_back(IdGain);
    }
    panelService()->hint(panel, 0, words.data());
    // Two lists came from SetUp, so this one is the third, at index 2. It is kept although it has
    // no end.
    ASSERT_EQ(model().hintLists.size(), 3u);
    EXPECT_FALSE(model().hintLists[2].decode.ended);
    EXPECT_THAT(model().faults.back(),
                HasSubstr("not ended within " + std::to_string(MaxHintWords) + " words"));
    EXPECT_THAT(panelServiceFaults().back(),
                HasSubstr("panel " + std::to_string(model().number) + ":"));
    // The hints read before the bound still count.
    EXPECT_EQ(shown(IdColor).label, "Color");
    // Gain was still shown after SetUp, so its absence comes from the removal hints read before
    // the walk stopped.
    for (const PanelControlView &c : viewPanel(panel).controls) EXPECT_NE(c.id, IdGain);
}

// --- decoding and text on their own ---------------------------------------

TEST(HintListDecode, WalksTagsByTheirLowByte) {
    // The hints field counts complete hints only, so a list left open or arguments cut short add
    // none. In "unknown tag skipped" the low byte 3 means three arguments: 7, 8 and 9 are passed
    // over and the removal tag after them is read, which makes two hints.
    const struct {
        const char *name;
        std::vector<LWXPanelHint> words;
        std::size_t hints;
        bool ended;
        const char *fault;
    } cases[] = {
        {"empty", {0}, 0, true, ""},
        {"counted and listed", {XPTAG_ENABLE, 1, 0, 0, 0, 2, 3, 0, XPTAG_LEFT, 0, 0}, 2, true, ""},
        {"unknown tag skipped", {0x11000003, 7, 8, 9, XPTAG_DELETE, 5, 0}, 2, true, ""},
        {"list left open", {XPTAG_LEFT, 1, 2, 3}, 0, false, "list of tag 0x3D021280"},
        {"arguments cut short", {XPTAG_RANGE, 1, 2}, 0, false, "arguments"},
        {"no end tag", {XPTAG_DELETE, 5, XPTAG_DELETE, 6}, 2, false, "no end tag"},
        {"pointer where a tag belongs",
         {XPTAG_DELETE, 5, static_cast<LWXPanelHint>(INT64_C(0x7F0000001234)), 0}, 1, false,
         "not a hint tag"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bound is the list's own length, so nothing past it is read.
        const HintListDecode d = decodeHintList(c.words.data(), c.words.size());
        EXPECT_EQ(d.hints.size(), c.hints);
        EXPECT_EQ(d.ended, c.ended);
        EXPECT_THAT(d.fault, HasSubstr(c.fault));
        // An empty expected fault is a substring of any text, so the check above proves nothing
        // for such rows and emptiness is tested separately.
        if (c.ended) {
            EXPECT_TRUE(d.fault.empty());
        }
    }
    // The low byte 0x81 stands for one argument and a list: 4 is the argument, 10 and 11 are the
    // list, and the 0 closes it. The next tag has the argument 9 and an empty list, so its own 0
    // must not be taken for the end of the array.
    const std::vector<LWXPanelHint> mixed = {0x11000081, 4, 10, 11, 0, XPTAG_DIVADD, 9, 0, 0};
    const HintListDecode d = decodeHintList(mixed.data(), mixed.size());
    ASSERT_EQ(d.hints.size(), 2u);
    EXPECT_THAT(d.hints[0].list, ElementsAre(10, 11));
    EXPECT_TRUE(d.hints[1].known);
    EXPECT_THAT(d.hints[1].args, ElementsAre(9));
    EXPECT_TRUE(d.hints[1].list.empty());
}

TEST(PanelText, ParsesValuesAsAPersonWritesThem) {
    // EXPECT_EQ compares doubles exactly, so a percentage must come out as the very value that the
    // plain number gives.
    EXPECT_EQ(parsePanelPercent("35%"), 0.35);
    EXPECT_EQ(parsePanelPercent(" 0.35 "), 0.35);
    EXPECT_EQ(parsePanelPercent("-20%"), -0.2);
    // Numbers that overflow, infinities and NaN are refused along with malformed text, so no value
    // that is not finite can reach a parameter this way.
    for (const char *bad : {"", "%", "abc", "1e999", "inf", "nan", "3 5", "35%%"})
        EXPECT_FALSE(parsePanelPercent(bad).has_value()) << bad;

    // Components are parsed one by one, so plain numbers and percentages may be mixed and spaces
    // around them are allowed.
    const auto rgb = parsePanelColor("0.8, 20%,1");
    ASSERT_TRUE(rgb.has_value());
    EXPECT_EQ((*rgb)[0], 0.8);
    EXPECT_EQ((*rgb)[1], 0.2);
    EXPECT_EQ((*rgb)[2], 1.0);
    for (const char *bad : {"0.8,0.2", "0.8,,0.2", "1,2,3,", "a,b,c"})
        EXPECT_FALSE(parsePanelColor(bad).has_value()) << bad;

    EXPECT_EQ(parsePanelControlId("0x8015"), 0x8015u);
    EXPECT_EQ(parsePanelControlId("0X801a"), 0x801Au);
    // The prefix is required, so a label made of digits is not mistaken for an id. Zero is refused
    // as well: it is the id that ends control lists.
    for (const char *bad : {"8015", "0x", "0x0", "0xZZ", "0x8015 junk"})
        EXPECT_FALSE(parsePanelControlId(bad).has_value()) << bad;

    // A position of 0 means that none was given. Only a # followed by a number from 1 up is split
    // off, so "A#B" and "Tag#0" remain whole labels, and "#3" addresses the third control with an
    // empty label.
    const struct {
        const char *text;
        const char *label;
        int position;
    } addresses[] = {
        {"Linear#2", "Linear", 2}, {"Linear", "Linear", 0}, {"A#B", "A#B", 0},
        {"Tag#0", "Tag#0", 0},     {"#3", "", 3},
    };
    for (const auto &a : addresses) {
        const LabelAddress split = splitLabelAddress(a.text);
        EXPECT_EQ(split.label, a.label) << a.text;
        EXPECT_EQ(split.position, a.position) << a.text;
    }
    EXPECT_EQ(formatPanelPercent(0.35), "35%");
    // Negative zero is printed without its sign.
    EXPECT_EQ(formatPanelNumber(-0.0), "0");
}

} // namespace
} // namespace qelhost
