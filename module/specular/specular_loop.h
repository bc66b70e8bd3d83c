// The light loop every specular model shares, in the build of the including
// source: walks the instance's light list, skips lights the object is
// excluded from or that do not reach the sample, and sums the model's
// weighted light colours. Allocates nothing and looks nothing up.
#pragma once

#include "frame/host_binding.h"
#include "frame/vec.h"
#include "specular/specular_instance.h"
#include "specular/specular_math.h"

namespace qel::QEL_ISA {

// weight(lightIn, w) answers false to reject the light.
template <class Weight>
inline void sumLights(const SpecularInstance *inst, const LWNodalAccess *access, double sum[3],
                      Weight &&weight) {
    sum[0] = sum[1] = sum[2] = 0.0;
    const LightSelection &sel = inst->lightSel;
    const LightExcludedFunc excluded = LightExcluded;
    for (std::int32_t i = 0; i < sel.lightCount; ++i) {
        const LWItemID light = sel.lights[i];
        if (excluded(access->objID, light) != 0) continue;
        double lightIn[3];
        double color[3];
        if (access->illuminate(light, access->wPos, lightIn, color) == 0) continue;
        double w;
        if (!weight(lightIn, w)) continue;
        addLightTerm(sum, color, w);
    }
}

inline void writeColor(NodeValue value, const double rgb[3]) {
    Host.output->setValue(value, rgb);
}

inline void writeBlack(NodeValue value) {
    const double black[3] = {0.0, 0.0, 0.0};
    Host.output->setValue(value, black);
}

} // namespace qel::QEL_ISA
