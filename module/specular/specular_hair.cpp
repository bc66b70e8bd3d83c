// "HairHilight": a band highlight along a chosen value of N·L, widened or
// narrowed with the view angle. One build only.
#include <cmath>

#include "frame/host_binding.h"
#include "frame/node_common.h"
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"
#include "specular/specular_loop.h"
#include "specular/specular_math.h"

namespace qel::plain {

void evaluateHairHilight(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const SpecularInstance *>(instance);
    SpecularSample s;
    if (!beginSpecularSample(access, inst, &s)) {
        answerBlack(value);
        return;
    }
    // Settings in the order NL Offset, NL Scale, NV Offset, NV Scale; a
    // connected input replaces its value, unlimited.
    double settings[4] = {inst->modelValue[0], inst->modelValue[1], inst->modelValue[2], inst->modelValue[3]};
    const LWNodeInputFuncs *inputs = Host.input;
    for (int i = 0; i < 4; ++i) {
        const NodeInputID input = inst->modelInput[i];
        if (inputConnectedVia(inputs, input)) evalInput(inputs, input, access, &settings[i]);
    }
    const HairBand band{settings[0], settings[1], settings[2], settings[3]};
    const double exponent = phongExponentAt(access, inst);
    double q;
    if (!hairViewFactor(q, s.normalIn, s.rayDir, band, inst->modelSwitch[0] != 0,
                        inst->modelSwitch[2] != 0)) {
        answerBlack(value);
        return;
    }
    const bool linearNL = inst->modelSwitch[1] != 0;
    double sum[3];
    sumLights<double>(
        inst, access, sum,
        [&](const double lightIn[3], double &t) {
            t = hairBandPosition(s.normalIn, lightIn, band, q, linearNL);
            return true;
        },
        [&](double t, double &w) {
            w = std::pow(t, exponent);
            return true;
        });
    finishSpecular(sum, s);
    answerColor(value, sum);
}

} // namespace qel::plain
