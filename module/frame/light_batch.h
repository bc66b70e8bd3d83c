// Lights asked of the host a few at a time. A light loop that calls the host
// and then weighs each light in turn keeps the processor waiting on one
// light's chain of square root, division and library call after another; a
// loop that first gathers a batch of lit lights and then weighs them lets
// the weights of the batch overlap, since none depends on another. The host
// is still asked about every light in list order, and the caller adds the
// weighted colours in that order too, so the sums are the same.
//
// The batch lives on the evaluating thread's stack; nothing is allocated.
#pragma once

#include <cstdint>

#include "frame/host_binding.h"
#include "lights/light_selection.h"
#include "lwsdk.h"

namespace qel {

inline constexpr int LightBatchSize = 8;

// The lights of one batch that the object is not excluded from and that
// reach the sample: direction from the light toward the sample and colour
// there, as illuminate answered them.
struct LitLights {
    double dir[LightBatchSize][3];
    double color[LightBatchSize][3];
    int count;
};

// Fills `lit` from the list, starting at index `next`, until the batch is
// full or the list ends; answers the index of the first light not yet asked
// about.
inline std::int32_t gatherLights(const LightSelection &sel, std::int32_t next, const LWNodalAccess *access,
                                 LitLights &lit) {
    const LightExcludedFunc excluded = LightExcluded;
    lit.count = 0;
    while (next < sel.lightCount && lit.count < LightBatchSize) {
        const LWItemID light = sel.lights[next++];
        if (excluded(access->objID, light) != 0) continue;
        if (access->illuminate(light, access->wPos, lit.dir[lit.count], lit.color[lit.count]) == 0) continue;
        ++lit.count;
    }
    return next;
}

} // namespace qel
