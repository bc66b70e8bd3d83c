// Light filters, wildcard matching and light lists against a small fake scene
// offered through the item and light services.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "frame/memory.h"
#include "lights/light_selection.h"
#include "lwsdk.h"

namespace qel {
namespace {

// ---- filter parsing -----------------------------------------------------

struct Entry {
    // Holds a copy of the pattern, so the defaulted comparison is by text and not by pointer, and
    // the copy outlives the selection it came from.
    std::string pattern;
    std::int32_t marker;
    bool operator==(const Entry &) const = default;
};

// Reads exactly entryCount entries, in order, since a later entry can override an earlier one and
// the tables compare order too.
std::vector<Entry> entriesOf(const LightSelection &sel) {
    std::vector<Entry> out;
    for (std::int32_t i = 0; i < sel.entryCount; ++i) out.push_back({sel.entries[i].pattern, sel.entries[i].marker});
    return out;
}

struct ParseCase {
    const char *filter;
    std::vector<Entry> entries;
};

// Empty pieces between semicolons give no entry. A marker standing alone is held for the next
// piece with text: in "!;;@;Key;Fill" the '!' waits, the empty piece leaves it, '@' replaces it,
// Key takes '@', and Fill gets no marker because it is used up. A marker with nothing after it is
// dropped. Just the first character of a piece counts as a marker, so "@!Key" looks for a light
// named "!Key". Spaces belong to the pattern.
const ParseCase ParseCases[] = {
    {"", {}},
    {";;", {}},
    {"Key;Fill;", {{"Key", MarkerNone}, {"Fill", MarkerNone}}},
    {"*;!Back", {{"*", MarkerNone}, {"Back", MarkerExclude}}},
    {"@Rim", {{"Rim", MarkerInclude}}},
    {"@!Key", {{"!Key", MarkerInclude}}},
    {"@;Key", {{"Key", MarkerInclude}}},
    {"@", {}},
    {"!;;@;Key;Fill", {{"Key", MarkerInclude}, {"Fill", MarkerNone}}},
    {"!;Key;@", {{"Key", MarkerExclude}}},
    {" Key ; Fill", {{" Key ", MarkerNone}, {" Fill", MarkerNone}}},
};

TEST(ParseLightFilter, EntriesAndMarkers) {
    for (const ParseCase &c : ParseCases) {
        SCOPED_TRACE(c.filter);
        // Each case gets its own record, so no entry or pending marker can carry over from the
        // case before.
        LightSelection sel{};
        ASSERT_EQ(InitLightSelection(&sel), 0);
        ASSERT_EQ(ParseLightFilter(c.filter, &sel), 0);
        EXPECT_EQ(entriesOf(sel), c.entries);
        // The text is kept as typed, empty pieces and lone markers included, even where the
        // entries drop them.
        EXPECT_STREQ(sel.filterText, c.filter);
        // The size counts the terminating zero: "Key;Fill;" has 9 characters and gives 10.
        EXPECT_EQ(sel.filterSize, static_cast<std::int32_t>(std::strlen(c.filter) + 1));
        freeLightSelection(&sel, LayoutFlag);
    }
}

TEST(ParseLightFilter, InitGivesTheEmptyFilter) {
    LightSelection sel{};
    ASSERT_EQ(InitLightSelection(&sel), 0);
    EXPECT_EQ(sel.entryCount, 0);
    // One byte, for the terminator alone: the empty filter is a real allocated string, not a null
    // pointer.
    EXPECT_EQ(sel.filterSize, 1);
    EXPECT_STREQ(sel.filterText, "");
    EXPECT_STREQ(sel.filterWork, "");
    EXPECT_EQ(sel.lights, nullptr);
    freeLightSelection(&sel, LayoutFlag);
}

TEST(ParseLightFilter, ReparsesItsOwnText) {
    LightSelection sel{};
    // There is no InitLightSelection call here, so parsing must also work on a record that is
    // merely zeroed.
    ASSERT_EQ(ParseLightFilter("Key;!Fill;@Rim", &sel), 0);
    // The argument is the record's own buffer. The parser has to finish reading it before it frees
    // or overwrites the old text, or the second result would differ from the first.
    ASSERT_EQ(ParseLightFilter(sel.filterText, &sel), 0);
    EXPECT_STREQ(sel.filterText, "Key;!Fill;@Rim");
    // Written with literal characters, this also fixes the marker values: 0 for none, '!' for
    // exclude and '@' for include.
    EXPECT_EQ(entriesOf(sel), (std::vector<Entry>{{"Key", 0}, {"Fill", '!'}, {"Rim", '@'}}));
    freeLightSelection(&sel, LayoutFlag);
}

// ---- wildcards ----------------------------------------------------------

struct WildCase {
    const char *name;
    const char *pattern;
    // Compared for equality, so a match must return exactly 1 and not just some nonzero value.
    int match;
};

// Matching is case-sensitive and must use up the whole name. '*' takes any run, even an empty one,
// and '?' takes exactly one character. "abcbc" against "a*bc" needs a retry: with the star empty,
// "bc" matches too early and leaves "bc" over, so the star must grow to take the first "bc". A '*'
// in the name is an ordinary character.
const WildCase WildCases[] = {
    {"Key", "Key", 1},     {"Key", "key", 0},      {"Key", " Key", 0},    {"Key", "Ke", 0},
    {"Ke", "Key", 0},      {"K", "K*", 1},         {"Key", "K*", 1},      {"Key", "?ey", 1},
    {"ey", "?ey", 0},      {"", "*", 1},           {"anything", "*", 1},  {"", "", 1},
    {"a", "", 0},          {"", "?", 0},           {"Key", "*y", 1},      {"Key", "*e*", 1},
    {"Key", "**", 1},      {"Key", "K*y*", 1},     {"Keys", "K*y", 0},    {"abcbc", "a*bc", 1},
    {"abcbd", "a*bc", 0},  {"aXbXc", "a*b*c", 1},  {"Fill 2", "Fill ?", 1}, {"*", "?", 1},
    {"Key*", "Key*", 1},   {"mississippi", "m*iss*ppi", 1}, {"mississippi", "m*ss*x", 0},
};

TEST(MatchWildcard, Table) {
    for (const WildCase &c : WildCases) {
        EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match) << '"' << c.name << "\" vs \"" << c.pattern << '"';
    }
}

TEST(MatchWildcard, ManyStarsAgainstALongNameAnswerWithoutBlowup) {
    const std::string name(2000, 'a');
    // The name has no 'b', so the failure shows only at the last pattern character. A matcher that
    // retried every star independently would try a huge number of splits here.
    const std::string hostile = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_EQ(MatchWildcard(name.c_str(), hostile.c_str()), 0);
    EXPECT_EQ(MatchWildcard((name + "b").c_str(), hostile.c_str()), 1);
    // The run of stars may take all but one character, which the closing '?' then needs.
    EXPECT_EQ(MatchWildcard(name.c_str(), std::string(500, '*').append("?").c_str()), 1);
}

TEST(MatchWildcard, WorstCaseStepsStayWithinTheProductOfTheLengths) {
    // The hostile pairs: a star then a long literal run that fails at its
    // last character, at every start of the name.
    const std::size_t nameLength = 1024;
    // The first pattern is exactly MaxFilterLength long: one star, MaxFilterLength - 2 letters and
    // the final 'b'.
    const struct {
        std::string name;
        std::string pattern;
        int match;
    } cases[] = {
        {std::string(nameLength, 'a'), "*" + std::string(MaxFilterLength - 2, 'a') + "b", 0},
        {std::string(nameLength, 'a'), "*" + std::string(nameLength / 2, 'a') + "b", 0},
        {std::string(nameLength, 'a'), std::string(MaxFilterLength / 2, '*') + "b", 0},
        {std::string(nameLength, 'a'), std::string(MaxFilterLength / 2, '*') + "?", 1},
        {std::string(nameLength - 1, 'a') + "b", "*a*a*a*a*a*a*a*a*a*a*a*b", 1},
        {std::string(nameLength, 'a'), "*" + std::string(nameLength / 2, '?') + "b", 0},
    };
    for (const auto &c : cases) {
        std::uint64_t steps = 0;
        EXPECT_EQ(matchWildcardCounted(c.name.c_str(), c.pattern.c_str(), steps), c.match) << c.pattern.size();
        // The added ones allow for the end position of name and pattern. In the second case the
        // pattern has 514 characters, so the bound is 1025 * 515 = 527875 steps.
        const std::uint64_t bound = (c.name.size() + 1) * (c.pattern.size() + 1);
        EXPECT_LE(steps, bound) << c.pattern.substr(0, 8) << "... of " << c.pattern.size();
        // The longest filter against the longest name the host allows: at
        // most 1025 * 2045 steps, about two million.
        EXPECT_LE(steps, std::uint64_t(nameLength + 1) * (MaxFilterLength + 1));
    }
}

TEST(ParseLightFilter, ATextLongerThanTheLimitIsRefusedAndTheOldFilterStays) {
    LightSelection sel{};
    ASSERT_EQ(InitLightSelection(&sel), 0);
    ASSERT_EQ(ParseLightFilter("Key", &sel), 0);
    // The limit is inclusive and leaves out the terminator: this length is accepted, and one
    // character more returns 1.
    const std::string longest(MaxFilterLength, 'k');
    ASSERT_EQ(ParseLightFilter(longest.c_str(), &sel), 0);
    EXPECT_EQ(sel.filterText, longest);
    EXPECT_EQ(ParseLightFilter((longest + "k").c_str(), &sel), 1);
    // A refusal must come before the stored text is touched, so the last accepted filter is still
    // there in full.
    EXPECT_EQ(sel.filterText, longest);
    EXPECT_EQ(ParseLightFilter(std::string(1 << 20, 'x').c_str(), &sel), 1);
    EXPECT_EQ(sel.filterText, longest);
    freeLightSelection(&sel, LayoutFlag);
}

// ---- light lists --------------------------------------------------------

struct FakeLight {
    std::string name;
    bool active;
    std::uint32_t flags;
};
// The host callbacks are plain functions with no context argument, so the scene they serve has to
// be global.
std::vector<FakeLight> Scene;

// Item IDs are 1-based indexes into Scene.
LWItemID idOf(std::size_t index) { return reinterpret_cast<LWItemID>(index + 1); }
// A null ID wraps to the largest index, so at() throws instead of reading outside the scene. IDs
// are positions: after Scene is replaced, an old ID may name another light or none.
const FakeLight &lightOf(LWItemID id) { return Scene.at(reinterpret_cast<std::uintptr_t>(id) - 1); }

LWItemID firstItem(std::int32_t type, LWItemID) {
    EXPECT_EQ(type, LWI_LIGHT);
    return Scene.empty() ? nullptr : idOf(0);
}
// A 1-based ID equals the 0-based index of the following light. With five lights, ID 1 leads to
// index 1, and ID 5 fails 5 < 5 and ends the walk with null.
LWItemID nextItem(LWItemID id) {
    const std::size_t next = reinterpret_cast<std::uintptr_t>(id);
    return next < Scene.size() ? idOf(next) : nullptr;
}
const char *itemName(LWItemID id) { return lightOf(id).name.c_str(); }
// The extra bit is set on active and inactive lights alike, so code that took any nonzero flags as
// active would wrongly list Rim.
std::uint32_t itemFlags(LWItemID id) { return lightOf(id).active ? (LWITEMF_ACTIVE | 0x40) : 0x40; }
std::uint32_t lightFlags(LWItemID id) { return lightOf(id).flags; }

std::size_t Allocations = 0;
std::size_t AllowedAllocations = SIZE_MAX;
// A true result refuses the allocation. The old count is compared, so a limit of 0 refuses the
// first request already, and refused requests are counted as well.
bool countAndRefuse(std::size_t) { return Allocations++ >= AllowedAllocations; }

// Points the global host services at fake tables held in the fixture, and gives each test a fresh
// scene and an initialised selection.
class LightList : public ::testing::Test {
protected:
    LWItemInfo items{};
    LWLightInfo lights{};
    LightSelection sel{};

    void SetUp() override {
        Host = HostServices{};
        items.first = firstItem;
        items.next = nextItem;
        items.name = itemName;
        items.flags = itemFlags;
        lights.flags = lightFlags;
        Host.item = &items;
        Host.light = &lights;
        // Rim is inactive and carries both masks, while Spot is active and lacks just diffuse, so
        // the two reasons for skipping a light can be told apart.
        Scene = {{"Key", true, 0},
                 {"Fill", true, 0},
                 {"Back", true, 0},
                 {"Rim", false, NoDiffuseMask | NoSpecularMask},
                 {"Spot", true, NoDiffuseMask}};
        ASSERT_EQ(InitLightSelection(&sel), 0);
    }
    void TearDown() override {
        // The hook is global, so it is removed here even when a test stops early at a failed
        // ASSERT; otherwise it would refuse allocations in later tests.
        setAllocationHook(nullptr);
        freeLightSelection(&sel, LayoutFlag);
        // Host holds pointers to members of this fixture, which are about to be destroyed.
        Host = HostServices{};
    }
    // Looks the IDs up in the current Scene, so call it before the scene changes again after a
    // build.
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < sel.lightCount; ++i) out.push_back(lightOf(sel.lights[i]).name);
        return out;
    }
    // By default it just counts; with a limit, every request past that number is refused.
    void countAllocations(std::size_t allowed = SIZE_MAX) {
        Allocations = 0;
        AllowedAllocations = allowed;
        setAllocationHook(countAndRefuse);
    }
};

struct SelectCase {
    const char *filter;
    std::int32_t mode;
    std::uint32_t mask;
    std::vector<std::string> lights;
};

// For each light the last matching entry decides, so "Key;!Key" drops Key and "!Key;Key" lists it.
// With no entries, every active light without the mask bit is listed; once there are entries, an
// unmatched light is left out, which is why "!Back" alone selects nothing. An '@' entry overrides
// both the inactive state and the mask, but in "@Rim;Rim" the later plain entry wins and Rim is
// skipped again.
const SelectCase SelectCases[] = {
    {"", LWINIT_RENDER, NoDiffuseMask, {"Key", "Fill", "Back"}},
    {";;", LWINIT_RENDER, NoDiffuseMask, {"Key", "Fill", "Back"}},
    {"", LWINIT_RENDER, NoSpecularMask, {"Key", "Fill", "Back", "Spot"}},
    {"Key;Fill;", LWINIT_RENDER, NoDiffuseMask, {"Key", "Fill"}},
    {"Fill;Key", LWINIT_RENDER, NoDiffuseMask, {"Key", "Fill"}}, // the host's order
    {"!Back", LWINIT_RENDER, NoDiffuseMask, {}},
    {"*;!Back", LWINIT_RENDER, NoDiffuseMask, {"Key", "Fill"}},
    {"Key;!Key", LWINIT_RENDER, NoDiffuseMask, {}},
    {"!Key;Key", LWINIT_RENDER, NoDiffuseMask, {"Key"}},
    {"Rim", LWINIT_RENDER, NoDiffuseMask, {}},
    {"@Rim", LWINIT_RENDER, NoDiffuseMask, {"Rim"}},
    {"@;Rim", LWINIT_RENDER, NoDiffuseMask, {"Rim"}},
    {"@Rim;Rim", LWINIT_RENDER, NoDiffuseMask, {}},
    {"@!Key", LWINIT_RENDER, NoDiffuseMask, {}},
    {"Spot", LWINIT_RENDER, NoDiffuseMask, {}},
    {"Spot", LWINIT_RENDER, NoSpecularMask, {"Spot"}},
    {"@*;!Back", LWINIT_RENDER, NoDiffuseMask, {"Key", "Fill", "Rim", "Spot"}},
    {" Key;key", LWINIT_RENDER, NoDiffuseMask, {}},
    {"?i*", LWINIT_RENDER, NoDiffuseMask, {"Fill"}},
    // A preview with nothing selected falls back to the first light.
    {"!Back", LWINIT_PREVIEW, NoDiffuseMask, {"Key"}},
    {"Nothing", LWINIT_PREVIEW, NoDiffuseMask, {"Key"}},
    {"Back", LWINIT_PREVIEW, NoDiffuseMask, {"Back"}},
};

TEST_F(LightList, FilterSelectsLights) {
    for (const SelectCase &c : SelectCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.filter << "\" mode " << c.mode << " mask " << c.mask);
        ASSERT_EQ(ParseLightFilter(c.filter, &sel), 0);
        LWItemID *list = BuildLightList(&sel, c.mode, c.mask);
        // A list that selects nothing is still a non-null result; null is kept for running out of
        // memory.
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list, sel.lights);
        EXPECT_EQ(listed(), c.lights);
    }
}

TEST_F(LightList, EmptySceneIsAnEmptySuccessfulList) {
    Scene.clear();
    for (std::int32_t mode : {LWINIT_PREVIEW, LWINIT_RENDER}) {
        for (const char *filter : {"", "Key"}) {
            SCOPED_TRACE(testing::Message() << mode << " " << filter);
            ASSERT_EQ(ParseLightFilter(filter, &sel), 0);
            // The preview fallback has no first light to take here, and must leave the count at
            // zero instead of storing a null ID.
            EXPECT_NE(BuildLightList(&sel, mode, NoDiffuseMask), nullptr);
            EXPECT_EQ(sel.lightCount, 0);
        }
    }
}

TEST_F(LightList, CapacityIsKeptAcrossASmallerRebuild) {
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    // Room is made for every light in the scene, not just the three that pass the filter.
    EXPECT_EQ(sel.lightCapacity, 5);
    Scene.resize(2);
    countAllocations();
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    // Two lights fit in the room for five, so the rebuild must reuse the array without asking for
    // memory.
    EXPECT_EQ(Allocations, 0u);
    EXPECT_EQ(sel.lightCapacity, 5);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Key", "Fill"}));
    // Cleanup between renders drops the count, not the array.
    sel.lightCount = 0;
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    EXPECT_EQ(Allocations, 0u);
}

TEST_F(LightList, GrowsWhenTheSceneGrows) {
    Scene.resize(1);
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    EXPECT_EQ(sel.lightCapacity, 1);
    Scene.assign(40, {"Extra", true, 0});
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    EXPECT_EQ(sel.lightCapacity, 40);
    EXPECT_EQ(sel.lightCount, 40);
}

TEST_F(LightList, FailedResizeFallsBackToAFreshArray) {
    Scene.resize(1);
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    Scene.assign(8, {"Extra", true, 0});
    // The resize is refused, the fresh allocation after it is allowed.
    Allocations = 0;
    // Refuses just the first request. The lambda can capture nothing, so it counts through the
    // global; a total of 2 shows that both the resize and the fallback were tried.
    setAllocationHook([](std::size_t) { return Allocations++ == 0; });
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    EXPECT_EQ(Allocations, 2u);
    EXPECT_EQ(sel.lightCapacity, 8);
    EXPECT_EQ(sel.lightCount, 8);
}

TEST_F(LightList, OutOfMemoryEmptiesTheList) {
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    Scene.assign(9, {"Extra", true, 0});
    countAllocations(0);
    EXPECT_EQ(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    // The old array is given up as well, and pointer, count and capacity are cleared together so
    // that none describes memory that is gone.
    EXPECT_EQ(sel.lights, nullptr);
    EXPECT_EQ(sel.lightCount, 0);
    EXPECT_EQ(sel.lightCapacity, 0);
    // The next render with memory back builds the list again.
    setAllocationHook(nullptr);
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    EXPECT_EQ(sel.lightCount, 9);
}

TEST_F(LightList, OutOfMemoryWhileParsingKeepsThePreviousFilter) {
    ASSERT_EQ(ParseLightFilter("Key;Fill", &sel), 0);
    const FilterEntry *entries = sel.entries;
    countAllocations(0);
    EXPECT_EQ(ParseLightFilter("Back", &sel), 1);
    // The same pointer shows that the old entries were never swapped out, not merely rebuilt with
    // equal contents.
    EXPECT_EQ(sel.entries, entries);
    EXPECT_STREQ(sel.filterText, "Key;Fill");
    EXPECT_EQ(sel.entryCount, 2);
    setAllocationHook(nullptr);
    ASSERT_NE(BuildLightList(&sel, LWINIT_RENDER, NoDiffuseMask), nullptr);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Key", "Fill"}));
}

TEST(LightSelectionMemory, InitFailsCleanlyWithoutMemory) {
    LightSelection sel{};
    // Every request is refused, so initialisation must leave a record with null pointers and zero
    // size that can still be passed to freeLightSelection.
    setAllocationHook([](std::size_t) { return true; });
    EXPECT_EQ(InitLightSelection(&sel), 1);
    setAllocationHook(nullptr);
    EXPECT_EQ(sel.entries, nullptr);
    EXPECT_EQ(sel.filterText, nullptr);
    EXPECT_EQ(sel.filterSize, 0);
    freeLightSelection(&sel, LayoutFlag); // nothing to release
}

TEST(LightSelectionMemory, ModelerPseudoLightIsNotReleased) {
    LightSelection sel{};
    ASSERT_EQ(InitLightSelection(&sel), 0);
    useModelerLight(&sel);
    ASSERT_EQ(sel.lightCount, 1);
    // The list points into the record itself, so it goes stale if the record is copied or moved.
    EXPECT_EQ(sel.lights, &sel.singleLight);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sel.lights[0]), 1u);
    // Releasing must not hand the in-record slot to the allocator, in
    // whichever mode the caller believes it is.
    freeLightSelection(&sel, LayoutFlag);
    EXPECT_EQ(sel.lights, nullptr);
    EXPECT_EQ(sel.entries, nullptr);
}

TEST(Memory, BlocksAreZeroedAndAligned) {
    // Size 0 must also give a real block that can be released, not null.
    for (std::size_t size : {0u, 1u, 24u, 100u, 4096u}) {
        auto *block = static_cast<unsigned char *>(allocZeroed(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size;
        release(block);
    }
    // Releasing null must do nothing.
    release(nullptr);
}

} // namespace
} // namespace qel
