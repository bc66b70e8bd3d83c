// The traps in the slots of the host's records that a module has no
// business calling, and the validator's watch over them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <string>

#include "lwsdk.h"
#include "core/traps.h"
#include "validate/module_checks.h"

namespace qelhost {
namespace {

class Traps : public ::testing::Test {
protected:
    void SetUp() override { clearTrapCalls(); }
    void TearDown() override { clearTrapCalls(); }
};

TEST_F(Traps, EachSlotNamesItsRecordAndWord) {
    LWItemInfo items{};
    fillWithTraps(items, "LWItemInfo");
    LWObjectInfo objects{};
    fillWithTraps(objects, "LWObjectInfo");
    // A module built against a layout where `name` came third calls
    // firstChild instead; one where `excluded` came first calls filename.
    EXPECT_EQ(items.firstChild(nullptr), nullptr);
    EXPECT_EQ(objects.filename(nullptr), nullptr);
    EXPECT_EQ(items.sameItemFlags(nullptr, 0), 0u); // the last word
    ASSERT_EQ(trapCallCount(), 3u);
    const auto calls = trapCalls();
    EXPECT_EQ(describeTrap(calls[0]), "LWItemInfo slot 2 (byte 16)");
    EXPECT_EQ(describeTrap(calls[1]), "LWObjectInfo slot 0 (byte 0)");
    EXPECT_EQ(describeTrap(calls[2]), "LWItemInfo slot 33 (byte 264)");
    clearTrapCalls();
    EXPECT_EQ(trapCallCount(), 0u);
    EXPECT_TRUE(trapCalls().empty());
}

TEST_F(Traps, DataWordsBeforeTheFirstRoutineStayAndSingleWordsCanBeSet) {
    LWXPanelFuncs panel{};
    panel.version = 7;
    fillWithTraps(panel, "LWXPanelFuncs", 2); // version and drawf are data
    EXPECT_EQ(panel.version, 7);
    EXPECT_EQ(panel.drawf, nullptr);
    panel.formGet(nullptr, 0);

    LWNodalAccess access{};
    setTrap(reinterpret_cast<void *&>(access.rayTrace), "LWNodalAccess",
            offsetof(LWNodalAccess, rayTrace) / sizeof(void *));
    double color[3] = {0, 0, 0};
    const double p[3] = {0, 0, 0}, d[3] = {0, 0, 1};
    access.rayTrace(p, d, color);
    EXPECT_EQ(access.rayCast, nullptr); // only the word asked for
    const auto calls = trapCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(describeTrap(calls[0]), "LWXPanelFuncs slot 8 (byte 64)");
    EXPECT_EQ(describeTrap(calls[1]), "LWNodalAccess slot 43 (byte 344)");
}

TEST_F(Traps, OneRecordNameKeepsOneRowOfTraps) {
    // The same name from another place in the program (another text).
    static const char sameName[] = "LWLightInfo";
    LWLightInfo a{}, b{};
    fillWithTraps(a, "LWLightInfo");
    fillWithTraps(b, sameName);
    EXPECT_EQ(reinterpret_cast<void *>(a.rawColor), reinterpret_cast<void *>(b.rawColor));
    EXPECT_NE(reinterpret_cast<void *>(a.rawColor), reinterpret_cast<void *>(a.shadowColor));
}

TEST_F(Traps, TheValidatorFailsACheckThatCalledOne) {
    LWNodeFuncs node{};
    fillWithTraps(node, "LWNodeFuncs");
    const CheckOutcome quiet = watchingTraps([] { return passed("fine"); });
    EXPECT_EQ(quiet.status, CheckStatus::Passed);
    EXPECT_EQ(quiet.detail, "fine");

    // setNodeColor sits where a wrong layout put the channel group.
    const CheckOutcome caught = watchingTraps([&node] {
        int rgb[3] = {0, 0, 0};
        node.setNodeColor(nullptr, rgb);
        node.setNodeColor(nullptr, rgb);
        return passed();
    });
    EXPECT_EQ(caught.status, CheckStatus::Failed);
    EXPECT_NE(caught.detail.find("LWNodeFuncs slot 3 (byte 24)"), std::string::npos) << caught.detail;
    EXPECT_NE(caught.detail.find("(2 calls)"), std::string::npos) << caught.detail;
    // Calls before a check belong to no check.
    node.setNodePreviewType(nullptr, 0);
    EXPECT_EQ(watchingTraps([] { return passed(); }).status, CheckStatus::Passed);
}

} // namespace
} // namespace qelhost
