// Edits made ready for a panel (shared labels, colours as 0-255) and the
// words of a case line that is not JSON, without a module.
#include <gtest/gtest.h>

#include <string>

#include "panel/panel_service.h"
#include "session/eval_case.h"

namespace {

using namespace qelhost;

PanelControlView control(std::uint32_t id, const std::string &label, PanelValueType type, int count = 1) {
    PanelControlView c;
    c.id = id;
    c.label = label;
    c.value.type = type;
    c.value.present = true;
    c.value.count = count;
    return c;
}

// A panel like HairHilight's: a colour, a percentage, two switches of one label.
PanelView hairLikePanel() {
    PanelView view;
    view.ok = true;
    view.controls = {control(0x8001, "Color", PanelValueType::Parameter, 3),
                     control(0x8002, "Amount", PanelValueType::Parameter, 1),
                     control(0x8014, "Linear", PanelValueType::Integer),
                     control(0x8015, "Linear", PanelValueType::Integer)};
    return view;
}

TEST(PreparedEdit, ASharedLabelIsRefusedAndEachOtherWayPasses) {
    const PanelView view = hairLikePanel();
    const PreparedEdit shared = prepareEdit(view, {"Linear", "on"});
    EXPECT_NE(shared.error.find("'Linear' is the label of 2 controls"), std::string::npos) << shared.error;
    EXPECT_NE(shared.error.find("Linear#1 or Linear#2"), std::string::npos) << shared.error;
    EXPECT_NE(shared.error.find("0x8014 or 0x8015"), std::string::npos) << shared.error;
    for (const char *address : {"Linear#1", "Linear#2", "0x8015", "Amount", "Nonsense"}) {
        const PreparedEdit e = prepareEdit(view, {address, "1"});
        EXPECT_EQ(e.error, "") << address; // the panel itself says what is wrong with an unknown label
        EXPECT_EQ(e.address, address);
        EXPECT_EQ(e.value, "1") << address;
        EXPECT_EQ(e.note, "") << address;
    }
}

TEST(PreparedEdit, OnlyAColourOfWholeNumbersAboveOneIsReadAs0To255) {
    const PanelView view = hairLikePanel();
    const struct {
        const char *label, *value, *given; // given: what the panel is handed; null for the value as written
    } cases[] = {
        {"Color", "255,128,0", "1,0.50196078431372548,0"},
        {"Color", " 51 , 0 ,+255", "0.20000000000000001,0,1"},
        {"0x8001", "0,0,2", "0,0,0.0078431372549019607"},  // by id, the same control
        {"Color", "1,1,1", nullptr},                       // whole numbers, none above 1
        {"Color", "2.0,0,0", nullptr},                     // a point: the value itself
        {"Color", "255,128,0.5", nullptr},                 // one with a point is enough
        {"Color", "100%,50%,0", nullptr},                  // percentages are values
        {"Color", "255,128", nullptr},                     // not three: the panel refuses it
        {"Color", "1e3,0,0", nullptr},                     // an exponent is a value
        {"Amount", "255", nullptr},                        // not a colour
    };
    for (const auto &c : cases) {
        const PreparedEdit e = prepareEdit(view, {c.label, c.value});
        EXPECT_EQ(e.error, "");
        EXPECT_EQ(e.value, c.given ? c.given : c.value) << c.label << "=" << c.value;
        EXPECT_EQ(e.note.empty(), c.given == nullptr) << c.label << "=" << c.value << ": " << e.note;
        if (c.given) {
            EXPECT_EQ(e.note.rfind(std::string(c.label) + "=" + c.value + ": read as 0-255", 0), 0u) << e.note;
        }
    }
}

TEST(CaseLineJson, AFaultIsSaidInPlainWordsWithItsColumn) {
    const struct {
        const char *line;
        std::size_t column; // 0: no column
        const char *said;
    } cases[] = {
        {"{\"node\":\"Lambert\",}", 19, "bad JSON: syntax error while parsing object key - unexpected '}'"},
        {"not json", 2, "bad JSON: syntax error while parsing value - invalid literal"},
        {"{\"node\":\"Lambert\"", 18, "bad JSON: syntax error while parsing object"},
        {"{\"node\":\"Lambert\",\"time\":1e400}", 0, "bad JSON: number overflow parsing '1e400'"},
    };
    for (const auto &c : cases) {
        std::string error;
        std::size_t column = 0;
        EXPECT_FALSE(parseCaseLine(c.line, error, &column)) << c.line;
        EXPECT_EQ(column, c.column) << c.line << ": " << error;
        EXPECT_EQ(error.rfind(c.said, 0), 0u) << c.line << ": " << error;
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
        EXPECT_EQ(error.find("at line"), std::string::npos) << error;
    }
    EXPECT_EQ(plainJsonMessage("nothing to strip"), "nothing to strip");
}

} // namespace
