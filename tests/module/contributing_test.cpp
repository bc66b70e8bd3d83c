// The node table (frame/node_table.h) and what is made from it, checked the
// way docs/contributing.md adds a node: a copy of the table with a stand-in
// tenth node goes through the same rules, the same server table builder and
// the same validator logic as the module's own, and each accepts it. The
// module's own rows are held to what saved scenes depend on, and a row that
// breaks a rule is refused with the rule it breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/module.h"
#include "frame/node_table.h"
#include "frame/server_table.h"
#include "frame/servers.h"
#include "lwsdk.h"
#include "validate/module_checks.h"

extern "C" ModuleDescriptor _mod_descrip;

namespace qel {
namespace {

// ---- a table with a tenth node ----------------------------------------------

// The module's rows and one more after them.
template <std::size_t N>
constexpr std::array<NodeRow, N + 1> withNode(const std::array<NodeRow, N> &rows, const NodeRow &extra) {
    std::array<NodeRow, N + 1> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = rows[i];
    out[N] = extra;
    return out;
}

// A fourth diffuse model, as docs/contributing.md writes its row.
constexpr NodeRow StandIn{"Qel_STND", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x80};
constexpr auto TenNodes = withNode(NodeRows, StandIn);

static_assert(TenNodes.size() == 10);
static_assert(nodeTableFault(TenNodes) == nullptr);
static_assert(familyModelMask(TenNodes, NodeFamily::Diffuse) ==
              (familyModelMask(NodeRows, NodeFamily::Diffuse) | 0x80));
static_assert(familyModelMask(TenNodes, NodeFamily::Specular) == familyModelMask(NodeRows, NodeFamily::Specular));
static_assert(findModelRow(TenNodes, NodeFamily::Diffuse, 0x1 | 0x80) == &TenNodes[9]); // LayoutFlag too
// The flag means another model in another family.
static_assert(findModelRow(TenNodes, NodeFamily::Specular, 0x80) == &TenNodes[3]);
static_assert(serverSlot(9, 10).node == 9 && !serverSlot(9, 10).panel);
static_assert(serverSlot(19, 10).node == 9 && serverSlot(19, 10).panel);

std::int32_t activateStandIn(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_OK; }

// The module's own node activations, read back from its descriptor, and the
// stand-in's: what registry.cpp's list becomes with the tenth row.
std::array<NodeActivation, NodeCount + 1> tenActivations() {
    std::array<NodeActivation, NodeCount + 1> out{};
    for (std::size_t i = 0; i < NodeCount; ++i)
        out[i] = {_mod_descrip.serverDefs[i].name, _mod_descrip.serverDefs[i].activate};
    out[NodeCount] = {StandIn.server, activateStandIn};
    return out;
}

constexpr FamilyPanels ModulePanels = {activateSpecularPanel, activateDiffusePanel, activateShadowPanel};

// The servers of a table as the host reads them (core/module.cpp).
std::vector<qelhost::ServerInfo> asRead(const ServerRecord *table) {
    std::vector<qelhost::ServerInfo> servers;
    for (const ServerRecord *r = table; r->className != nullptr; ++r) {
        qelhost::ServerInfo info;
        info.record = r;
        info.className = r->className;
        info.name = r->name;
        info.hasTagList = r->tagInfo != nullptr;
        if (r->tagInfo)
            for (const ServerTagInfo *t = r->tagInfo; t->string; ++t) {
                info.tags.push_back(*t);
                if (t->tag == SRVTAG_USERNAME) info.userName = t->string;
                if (t->tag == SRVTAG_NODEGROUP) info.group = t->string;
            }
        servers.push_back(std::move(info));
    }
    return servers;
}

TEST(AddingANode, TheRegistryMakesItsTwoServers) {
    constexpr auto tags = nodeTagLists(TenNodes);
    const auto activations = tenActivations();
    ASSERT_EQ(activationFault(TenNodes, activations), nullptr);
    const auto table = serverRecords(TenNodes, tags, activations, ModulePanels);

    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table[20].className, nullptr);
    EXPECT_EQ(table[20].name, nullptr);
    EXPECT_EQ(table[20].activate, nullptr);
    EXPECT_EQ(table[20].tagInfo, nullptr);
    // The nine node servers keep their rows; the panel servers follow the
    // tenth node server, the stand-in's last.
    for (std::size_t i = 0; i < NodeCount; ++i) {
        SCOPED_TRACE(NodeRows[i].server);
        EXPECT_STREQ(table[i].name, _mod_descrip.serverDefs[i].name);
        EXPECT_EQ(table[i].activate, _mod_descrip.serverDefs[i].activate);
        EXPECT_STREQ(table[10 + i].className, LWNODE_ICLASS);
        EXPECT_STREQ(table[10 + i].name, _mod_descrip.serverDefs[NodeCount + i].name);
        EXPECT_EQ(table[10 + i].activate, _mod_descrip.serverDefs[NodeCount + i].activate);
    }
    const ServerRecord &node = table[9];
    EXPECT_STREQ(node.className, LWNODE_HCLASS);
    EXPECT_STREQ(node.name, "Qel_STND");
    EXPECT_EQ(node.activate, activateStandIn);
    ASSERT_NE(node.tagInfo, nullptr);
    EXPECT_STREQ(node.tagInfo[0].string, "Stand-in");
    EXPECT_EQ(node.tagInfo[0].tag, SRVTAG_USERNAME);
    EXPECT_STREQ(node.tagInfo[1].string, "Qelkit/Shader/Diffuse");
    EXPECT_EQ(node.tagInfo[1].tag, SRVTAG_NODEGROUP);
    EXPECT_STREQ(node.tagInfo[2].string, "Surface");
    EXPECT_EQ(node.tagInfo[2].tag, SRVTAG_EDITORKIND);
    EXPECT_EQ(node.tagInfo[3].string, nullptr);
    const ServerRecord &panel = table[19];
    EXPECT_STREQ(panel.className, LWNODE_ICLASS);
    EXPECT_STREQ(panel.name, "Qel_STND");
    EXPECT_EQ(panel.activate, activateDiffusePanel); // its family's panel
    EXPECT_EQ(panel.tagInfo, nullptr);
}

TEST(AddingANode, TheValidatorExpectsItsTwoServers) {
    constexpr auto tags = nodeTagLists(TenNodes);
    const auto table = serverRecords(TenNodes, tags, tenActivations(), ModulePanels);
    const auto servers = asRead(table.data());
    ASSERT_EQ(servers.size(), 20u);
    EXPECT_TRUE(qelhost::serverTableFaults(servers, TenNodes).empty());
    for (std::size_t row = 0; row < servers.size(); ++row) {
        const qelhost::CheckOutcome o = qelhost::serverTagsOutcome(servers, row, TenNodes);
        EXPECT_EQ(o.status, qelhost::CheckStatus::Passed) << "row " << row + 1 << ": " << o.detail;
    }

    // The module as built has no tenth node, and a module with one is not
    // the module the validator was built with.
    const auto built = asRead(_mod_descrip.serverDefs);
    EXPECT_EQ(qelhost::serverTableFaults(built, TenNodes),
              std::vector<std::string>{"20 servers expected, found 18"});
    EXPECT_EQ(qelhost::serverTableFaults(servers, NodeRows),
              std::vector<std::string>{"18 servers expected, found 20"});
    EXPECT_TRUE(qelhost::serverTableFaults(built, NodeRows).empty());
}

TEST(AddingANode, TheValidatorNamesARowOutOfPlace) {
    // The stand-in written before Shadow instead of after it.
    auto swapped = TenNodes;
    std::swap(swapped[8], swapped[9]);
    constexpr auto tags = nodeTagLists(TenNodes);
    const auto table = serverRecords(TenNodes, tags, tenActivations(), ModulePanels);
    const auto servers = asRead(table.data());
    EXPECT_EQ(qelhost::serverTableFaults(servers, swapped),
              (std::vector<std::string>{"row 9 is NodeHandler Qel_SHDW, expected NodeHandler Qel_STND",
                                        "row 10 is NodeHandler Qel_STND, expected NodeHandler Qel_SHDW",
                                        "row 19 is NodeInterface Qel_SHDW, expected NodeInterface Qel_STND",
                                        "row 20 is NodeInterface Qel_STND, expected NodeInterface Qel_SHDW"}));
    const qelhost::CheckOutcome o = qelhost::serverTagsOutcome(servers, 8, swapped);
    EXPECT_EQ(o.status, qelhost::CheckStatus::Skipped);
    EXPECT_EQ(o.detail, "row 9 holds Qel_SHDW, not Qel_STND (see descriptor/table)");
}

TEST(AddingANode, TheValidatorChecksTheNewTags) {
    constexpr NodeRow renamed{"Qel_STND", "Stand in", DiffuseGroup, NodeFamily::Diffuse, 0x80};
    constexpr auto tags = nodeTagLists(withNode(NodeRows, renamed));
    const auto table = serverRecords(TenNodes, tags, tenActivations(), ModulePanels);
    const auto servers = asRead(table.data());
    const qelhost::CheckOutcome o = qelhost::serverTagsOutcome(servers, 9, TenNodes);
    EXPECT_EQ(o.status, qelhost::CheckStatus::Failed);
    EXPECT_EQ(o.detail, "tag 1 is 0x0 \"Stand in\", expected \"Stand-in\"");
}

// ---- the rules of a table ---------------------------------------------------

TEST(NodeTable, RefusesARowThatBreaksARule) {
    struct Case {
        const char *what;
        NodeRow row;
        const char *fault;
    };
    const Case cases[] = {
        {"server taken", {"Qel_LAMB", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x80},
         "two rows share a server name"},
        {"lower case", {"Qel_Stnd", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x80},
         "a server name is not \"Qel_\" and four capitals"},
        {"five letters", {"Qel_STAND", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x80},
         "a server name is not \"Qel_\" and four capitals"},
        {"other prefix", {"QEL_STND", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x80},
         "a server name is not \"Qel_\" and four capitals"},
        {"no server", {nullptr, "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x80},
         "a server name is not \"Qel_\" and four capitals"},
        {"user name taken", {"Qel_STND", "Lambert", DiffuseGroup, NodeFamily::Diffuse, 0x80},
         "two rows share a user name"},
        {"no user name", {"Qel_STND", "", DiffuseGroup, NodeFamily::Diffuse, 0x80}, "a row has no user name"},
        {"no group", {"Qel_STND", "Stand-in", nullptr, NodeFamily::Diffuse, 0x80}, "a row has no menu group"},
        {"flag of OrenNayar", {"Qel_STND", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x20},
         "two models of one family share a flag"},
        {"two bits", {"Qel_STND", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x180},
         "a model flag is not one bit from 0x10 to 0x4000"},
        {"LayoutFlag", {"Qel_STND", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x1},
         "a model flag is not one bit from 0x10 to 0x4000"},
        {"RadiosityActive", {"Qel_STND", "Stand-in", DiffuseGroup, NodeFamily::Diffuse, 0x8000},
         "a model flag is not one bit from 0x10 to 0x4000"},
        {"no flag", {"Qel_STND", "Stand-in", SpecularGroup, NodeFamily::Specular, 0},
         "a model flag is not one bit from 0x10 to 0x4000"},
        {"Shadow with a flag", {"Qel_STND", "Stand-in", DiffuseGroup, NodeFamily::Shadow, 0x80},
         "the Shadow row has a model flag"},
        {"second Shadow", {"Qel_STND", "Stand-in", DiffuseGroup, NodeFamily::Shadow, 0}, "more than one Shadow row"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *fault = nodeTableFault(withNode(NodeRows, c.row));
        ASSERT_NE(fault, nullptr);
        EXPECT_STREQ(fault, c.fault);
    }
    // A flag is its family's own: the specular family's next one is free.
    EXPECT_EQ(nodeTableFault(withNode(NodeRows, {"Qel_STND", "Stand-in", SpecularGroup, NodeFamily::Specular, 0x200})),
              nullptr);
    EXPECT_STREQ(nodeTableFault(std::array<NodeRow, 0>{}), "the table has no nodes");
}

TEST(NodeTable, RefusesActivationsThatDoNotMatchTheRows) {
    const auto ten = tenActivations();
    EXPECT_EQ(activationFault(TenNodes, ten), nullptr);
    // The row added, its activation forgotten; and the other way round.
    std::array<NodeActivation, NodeCount> nine{};
    std::copy(ten.begin(), ten.begin() + NodeCount, nine.begin());
    EXPECT_STREQ(activationFault(TenNodes, nine), "a node has no activation");
    EXPECT_STREQ(activationFault(NodeRows, ten), "an activation names a server the table lacks");
    auto noRoutine = ten;
    noRoutine[NodeCount].activate = nullptr;
    EXPECT_STREQ(activationFault(TenNodes, noRoutine), "an activation names no routine");
    std::array<NodeActivation, NodeCount + 2> twice{};
    std::copy(ten.begin(), ten.end(), twice.begin());
    twice[NodeCount + 1] = {"Qel_OREN", activateStandIn};
    EXPECT_STREQ(activationFault(TenNodes, twice), "a node has two activations");
}

// ---- the module's own table -------------------------------------------------

// Saved scenes name their nodes by server, and each family's saved blocks
// follow the model flag: these stay as they are.
TEST(NodeTable, KeepsTheNodesSavedScenesName) {
    struct Row {
        const char *server, *user, *group;
        NodeFamily family;
        std::uint32_t flag;
    };
    const Row rows[] = {
        {"Qel_BLIN", "Blinn LW", "Qelkit/Shader/Specular", NodeFamily::Specular, 0x20},
        {"Qel_PHNG", "Phong STD", "Qelkit/Shader/Specular", NodeFamily::Specular, 0x10},
        {"Qel_CKTR", "CookTorrance", "Qelkit/Shader/Specular", NodeFamily::Specular, 0x40},
        {"Qel_BLIE", "Blinn LW Ex", "Qelkit/Shader/Specular", NodeFamily::Specular, 0x80},
        {"Qel_HAIR", "HairHilight", "Qelkit/Shader/Specular", NodeFamily::Specular, 0x100},
        {"Qel_LAMB", "Lambert", "Qelkit/Shader/Diffuse", NodeFamily::Diffuse, 0x10},
        {"Qel_OREN", "OrenNayar", "Qelkit/Shader/Diffuse", NodeFamily::Diffuse, 0x20},
        {"Qel_BLID", "Blinn D", "Qelkit/Shader/Diffuse", NodeFamily::Diffuse, 0x40},
        {"Qel_SHDW", "Shadow", "Qelkit/Shader/Diffuse", NodeFamily::Shadow, 0},
    };
    // A node added at the end keeps these; one added elsewhere moves them.
    ASSERT_GE(NodeCount, std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].server);
        EXPECT_STREQ(NodeRows[i].server, rows[i].server);
        EXPECT_STREQ(NodeRows[i].userName, rows[i].user);
        EXPECT_STREQ(NodeRows[i].group, rows[i].group);
        EXPECT_EQ(NodeRows[i].family, rows[i].family);
        EXPECT_EQ(NodeRows[i].modelFlag, rows[i].flag);
    }
}

// The module's descriptor is the table the registry makes from its rows,
// so the built file carries exactly the servers the validator expects.
TEST(NodeTable, IsWhatTheModuleAndTheValidatorCarry) {
    const auto servers = asRead(_mod_descrip.serverDefs);
    ASSERT_EQ(servers.size(), ServerCount);
    for (std::size_t row = 0; row < ServerCount; ++row) {
        const ServerSlot slot = serverSlot(row, NodeCount);
        SCOPED_TRACE(servers[row].name);
        EXPECT_EQ(servers[row].className, serverClass(slot));
        EXPECT_EQ(servers[row].name, NodeRows[slot.node].server);
        EXPECT_EQ(servers[row].userName, slot.panel ? "" : NodeRows[slot.node].userName);
    }
    std::string error;
    const std::vector<qelhost::Check> checks = qelhost::moduleChecks(QEL_MODULE_PATH, error);
    ASSERT_TRUE(error.empty()) << error;
    std::size_t descriptorChecks = 0;
    for (const qelhost::Check &c : checks) descriptorChecks += c.name.rfind("descriptor/", 0) == 0;
    EXPECT_EQ(descriptorChecks, 1 + ServerCount); // the table, and the tags of each of its rows
}

// docs/nodes.md describes every node under a heading of its user name.
TEST(NodeTable, EveryNodeIsDescribedInTheNodesPage) {
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/docs/nodes.md");
    ASSERT_TRUE(in) << "docs/nodes.md";
    std::vector<std::string> headings;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0)
            headings.push_back(line.substr(line.find(' ') + 1));
    for (const NodeRow &r : NodeRows)
        EXPECT_NE(std::find(headings.begin(), headings.end(), r.userName), headings.end())
            << "docs/nodes.md has no heading \"" << r.userName << "\"";
}

} // namespace
} // namespace qel
