// A hand-made host's node inputs and output for driving evaluation routines
// directly: an input is a FakeInput whose address is its NodeInputID, an
// output value is three doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lwnodes.h"

namespace qeltest {

struct FakeInput {
    bool connected = false;
    double value[3] = {0, 0, 0};
    int count = 3; // doubles the host writes: 1 for a scalar input
    int evaluations = 0;
};

// A light as the fake illumination answers it.
struct FakeLight {
    double dir[3]; // from the light toward the sample
    double color[3];
    bool reaches = true;
};

inline FakeInput *inputOf(NodeInputID input) { return reinterpret_cast<FakeInput *>(input); }

inline std::int32_t fakeCheck(NodeInputID input) { return inputOf(input)->connected ? 1 : 0; }

inline std::int32_t fakeEvaluate(NodeInputID input, LWNodalAccess *, void *value) {
    FakeInput *in = inputOf(input);
    ++in->evaluations;
    std::memcpy(value, in->value, static_cast<std::size_t>(in->count) * sizeof(double));
    return 1;
}

inline void fakeSetValue(NodeValue value, void *data) {
    std::memcpy(reinterpret_cast<double *>(value), data, 3 * sizeof(double));
}

inline const LWNodeInputFuncs FakeInputs = [] {
    LWNodeInputFuncs f{};
    f.check = fakeCheck;
    f.evaluate = fakeEvaluate;
    return f;
}();

inline const LWNodeOutputFuncs FakeOutputs = [] {
    LWNodeOutputFuncs f{};
    f.setValue = fakeSetValue;
    return f;
}();

} // namespace qeltest
