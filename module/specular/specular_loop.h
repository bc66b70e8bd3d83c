// The light loop every specular model shares, in the build of the including
// source: walks the instance's light list, skips lights the object is
// excluded from or that do not reach the sample, and sums the model's
// weighted light colours. Allocates nothing and looks nothing up.
#pragma once

#include "frame/host_binding.h"
#include "frame/light_batch.h"
#include "frame/vec.h"
#include "specular/specular_instance.h"
#include "specular/specular_math.h"
#ifdef QEL_ISA_AVX2
#include "specular/specular_lanes.h"
#endif

namespace qel::QEL_ISA {

// Each light is weighed in two steps: geometry(lightIn, term) forms the
// light's per-light values from its direction and answers false to reject
// it; weight(term, w) makes the model's library calls and answers false to
// reject it too. The geometry of a whole batch is formed before its library
// calls are made, so that the calls of neighbouring lights overlap; the
// weighted colours are still added in list order.
#ifdef QEL_ISA_AVX2
// The AVX2 build: the geometry and the weights of four lights at a time, in
// lanes (specular/specular_lanes.h); geometry(dirs, wideTerm) and
// weight(wideTerm, w) (w: four weights) answer the lanes they keep as bits.
// Each step is taken for the whole batch before the next, so the library
// calls of a batch's lights run one after another. The colours are added one
// light at a time in list order, as in the other builds.
template <class Term, class Geometry, class Weight>
inline void sumLights(const SpecularInstance *inst, const LWNodalAccess *access, double sum[3],
                      Geometry &&geometry, Weight &&weight) {
    sum[0] = sum[1] = sum[2] = 0.0;
    const LightSelection &sel = inst->lightSel;
    constexpr int Groups = LightBatchSize / LaneCount;
    LitLights lit;
    typename Wide<Term>::type terms[Groups];
    double w[LightBatchSize];
    for (std::int32_t next = 0; next < sel.lightCount;) {
        next = gatherLights(sel, next, access, lit);
        int kept = 0;
        for (int g = 0; g * LaneCount < lit.count; ++g) {
            const int first = g * LaneCount;
            const int n = lit.count - first < LaneCount ? lit.count - first : LaneCount;
            geometry(lightDirs(lit, first, n), terms[g]);
            terms[g].bits &= firstLanes(n);
        }
        for (int g = 0; g * LaneCount < lit.count; ++g) {
            double *weights = w + g * LaneCount;
            if (terms[g].bits != 0) kept |= weight(terms[g], weights) << (g * LaneCount);
        }
        for (int k = 0; k < lit.count; ++k)
            if (kept & (1 << k)) addLightTerm(sum, lit.color[k], w[k]);
    }
}
#else
template <class Term, class Geometry, class Weight>
inline void sumLights(const SpecularInstance *inst, const LWNodalAccess *access, double sum[3],
                      Geometry &&geometry, Weight &&weight) {
    sum[0] = sum[1] = sum[2] = 0.0;
    const LightSelection &sel = inst->lightSel;
    LitLights lit;
    Term terms[LightBatchSize];
    int kept[LightBatchSize];
    for (std::int32_t next = 0; next < sel.lightCount;) {
        next = gatherLights(sel, next, access, lit);
        int count = 0;
        for (int k = 0; k < lit.count; ++k)
            if (geometry(lit.dir[k], terms[count])) kept[count++] = k;
        for (int k = 0; k < count; ++k) {
            double w;
            if (weight(terms[k], w)) addLightTerm(sum, lit.color[kept[k]], w);
        }
    }
}
#endif

} // namespace qel::QEL_ISA
