// One node of the built module set up for a render away from its defaults,
// and the floor samples it is evaluated at.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "session/session.h"
#include "core/nodes.h"
#include "core/sample.h"

namespace qelhost {

// A node with settings away from its defaults, constants on some inputs and
// one input that follows the sample's position.
struct NodeSetup {
    const char *node;
    std::vector<CaseEdit> edits;
    std::vector<CaseConnection> constants;
    const char *varying = nullptr; // an input that follows the sample's position
};

// Applies the setup's edits and constants to the session's node and connects
// its varying input to a function of the sample's position. A node without
// that input fails fatally: call it inside ASSERT_NO_FATAL_FAILURE.
inline void applySetup(NodeSession &session, const NodeSetup &setup) {
    for (const CaseEdit &e : setup.edits) session.edit(e);
    for (const CaseConnection &c : setup.constants) session.connect(c);
    if (setup.varying) {
        HostInput *input = session.node().node().input(setup.varying);
        ASSERT_NE(input, nullptr) << setup.varying;
        connectFunction(*input, [](LWNodalAccess *a, double *out) {
            out[0] = 0.5 + 0.4 * std::sin(3 * a->wPos[0]);
            out[1] = 0.5 + 0.4 * std::cos(2 * a->wPos[2]);
            out[2] = 0.3 * std::sin(a->wPos[0] + a->wPos[2]);
        });
    }
}

// A grid of floor points with tilted normals, seen from eyes that move with
// the point.
inline std::vector<SampleSpec> sampleTable(LWItemID floor) {
    std::vector<SampleSpec> samples;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            SampleSpec s;
            s.position = {-2 + 0.5 * i, 0, -2 + 0.5 * j};
            s.normal = {0.3 * std::sin(i + j), 1, 0.3 * std::cos(i * j)};
            s.raySource = {0.5 * s.position[0] - 1, 2.5 + 0.2 * j, -5};
            s.object = floor;
            samples.push_back(s);
        }
    return samples;
}

// A case's name: the node's name without its spaces.
inline std::string nodeName(const testing::TestParamInfo<NodeSetup> &info) {
    std::string name;
    for (const char *p = info.param.node; *p; ++p)
        if (*p != ' ') name += *p;
    return name;
}

} // namespace qelhost
