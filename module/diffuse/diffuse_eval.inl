// The diffuse evaluation routines, written once and compiled into each
// instruction-set build by diffuse_eval_plain.cpp, diffuse_eval_sse41.cpp and
// diffuse_eval_avx2.cpp.
// Nothing here allocates, locks or looks anything up: unconnected inputs use
// the values newTime cached, the light list was built by init, and every
// working value lives in the caller's DiffuseSample.
//
// Included after QEL_ISA_SSE41 is defined (or not); not a header of its own.

#include "diffuse/diffuse.h"
#include "diffuse/diffuse_math.h"
#include "frame/host_binding.h"
#include "frame/light_batch.h"
#include "frame/node_common.h"
#ifdef QEL_ISA_AVX2
#include "diffuse/diffuse_lanes.h"
#endif

namespace qel::QEL_ISA {
namespace {

// Adds the light of one of the host's pseudo-lights (radiosity, caustics).
// The host gets its own copy of the negated normal as the direction
// argument, so whatever it writes there cannot bend the normal that the
// light loop uses afterwards.
inline void addIndirect(LWNodalAccess *access, std::uintptr_t source, DiffuseSample *s) {
    double direction[3] = {s->normalIn[0], s->normalIn[1], s->normalIn[2]};
    double light[3] = {0.0, 0.0, 0.0};
    if (access->illuminate(reinterpret_cast<LWItemID>(source), access->wPos, direction, light))
        addFilteredLight(s->result, s->color, light);
}

// The last step of every model: the whole sum, indirect terms included, is
// scaled by Diffuse.
inline void answerScaled(NodeValue value, DiffuseSample &s) {
    scale3(s.result, s.diffuse);
    answerColor(value, s.result);
}

// The light loop of "Lambert" and "Blinn D". cosine(dir, c) writes the
// light's incidence cosine and answers whether the light is in front; a light
// that is not counts only under "180". The cosine is then shaped and the
// light added. One light at a time: a light here is mostly the host's two
// calls, and gathering a batch first only adds the batch's bookkeeping
// (measured slower in the plain build for both models). Every build sums
// "Lambert" this way, the AVX2 build too: its batch of four cosines in lanes
// ran 1.08 to 1.33 times the plain build's time per light, with nothing in
// a Lambert light for the lanes to share.
template <class Cosine>
inline void sumShapedLightsOneByOne(const DiffuseInstance *inst, DiffuseSample *s, LWNodalAccess *access,
                                    Cosine &&cosine) {
    const LightSelection &sel = inst->lightSelection;
    const bool wrap = inst->incidence != 0;
    const bool linear = inst->linearOn != 0;
    const bool sharpen = s->sharpOn != 0;
    for (std::int32_t i = 0; i < sel.lightCount; ++i) {
        const LWItemID light = sel.lights[i];
        if (LightExcluded(access->objID, light)) continue;
        double dir[3], color[3];
        if (!access->illuminate(light, access->wPos, dir, color)) continue;
        double c = 0.0;
        const bool front = cosine(dir, c);
        if (!wrap && !front) continue;
        accumulateLight(s->result, shapeIncidence(c, wrap, linear, sharpen, s->sharpExponent),
                        s->color, color);
    }
}

#ifdef QEL_ISA_AVX2
// "Blinn D" in the AVX2 build: a batch's half vectors, cosines and shaping
// four lights at a time; its square root and division per light are what
// the lanes share.
template <class Cosine>
inline void sumShapedLightsInLanes(const DiffuseInstance *inst, DiffuseSample *s, LWNodalAccess *access,
                                   Cosine &&cosine) {
    const LightSelection &sel = inst->lightSelection;
    const bool wrap = inst->incidence != 0;
    const bool linear = inst->linearOn != 0;
    const bool sharpen = s->sharpOn != 0;
    LitLights lit;
    for (std::int32_t next = 0; next < sel.lightCount;) {
        next = gatherLights(sel, next, access, lit);
        for (int first = 0; first < lit.count; first += LaneCount) {
            const int n = lit.count - first < LaneCount ? lit.count - first : LaneCount;
            V c;
            const int front = cosine(lightDirs(lit, first, n), c);
            const int kept = (wrap ? firstLanes(LaneCount) : front) & firstLanes(n);
            if (kept == 0) continue;
            double w[LaneCount];
            store(w, shapeIncidence(c, kept, wrap, linear, sharpen, s->sharpExponent));
            for (int k = 0; k < n; ++k)
                if (kept & (1 << k)) accumulateLight(s->result, w[k], s->color, lit.color[first + k]);
        }
    }
}

// The Oren-Nayar lights, four at a time.
inline void sumOrenNayarLights(const DiffuseInstance *inst, DiffuseSample &s, LWNodalAccess *access,
                               const OrenNayarView &view) {
    const LightSelection &sel = inst->lightSelection;
    const bool wrap = inst->incidence != 0;
    const bool sharpen = s.sharpOn != 0;
    LitLights lit;
    OrenNayarBatch b{}; // lanes no light fills keep finite values
    for (std::int32_t next = 0; next < sel.lightCount;) {
        next = gatherLights(sel, next, access, lit);
        b.bits = 0;
        for (int first = 0; first < lit.count; first += LaneCount)
            orenNayarGeometry(b, lit, first, std::min(LaneCount, lit.count - first), s.normalIn, view, wrap, sharpen,
                              s.sharpExponent);
        if (b.bits == 0) continue;
        // Lanes past the batch's lights hold copies of its first light.
        for (int k = 0; k < lit.count; ++k)
            if (b.bits & (1 << k)) b.thetaI[k] = safeAcos(b.x[k]);
        for (int first = 0; first < lit.count; first += LaneCount) orenNayarWeights(b, first, view);
        for (int k = 0; k < lit.count; ++k)
            if (b.bits & (1 << k))
                accumulateOrenNayar(s.result, OrenNayarWeights{b.l1[k], b.l2[k]}, s.color, lit.color[k]);
    }
}
#else
// The lights come from the host a batch at a time, and each step is taken
// for the whole batch before the next: the azimuth geometry, then the arc
// cosines, then the weights, which wait on the arc cosines. The sum still
// runs in list order.
inline void sumOrenNayarLights(const DiffuseInstance *inst, DiffuseSample &s, LWNodalAccess *access,
                               const OrenNayarView &view) {
    const LightSelection &sel = inst->lightSelection;
    const bool wrap = inst->incidence != 0;
    const bool sharpen = s.sharpOn != 0;
    LitLights lit;
    OrenNayarLight lights[LightBatchSize];
    double thetaI[LightBatchSize];
    int kept[LightBatchSize];
    for (std::int32_t next = 0; next < sel.lightCount;) {
        next = gatherLights(sel, next, access, lit);
        int count = 0;
        for (int k = 0; k < lit.count; ++k) {
            double x = 0.0;
            if (!orenNayarIncidence(dot3(lit.dir[k], s.normalIn), wrap, sharpen, s.sharpExponent, x))
                continue;
            lights[count] = orenNayarAzimuth(x, lit.dir[k], s.normalIn, view);
            kept[count++] = k;
        }
        for (int k = 0; k < count; ++k) thetaI[k] = safeAcos(lights[k].x);
        for (int k = 0; k < count; ++k)
            accumulateOrenNayar(s.result, orenNayarLobe(lights[k], thetaI[k], view), s.color,
                                lit.color[kept[k]]);
    }
}
#endif

} // namespace

int prepareDiffuseSample(LWNodalAccess *access, const DiffuseInstance *inst, DiffuseSample *s) {
    if (access->illuminate == nullptr || (access->flags & LWRT_SHADOW) != 0) return 1;
    const LWNodeInputFuncs *inputs = Host.input;

    s->diffuse = inst->diffuse;
    s->sharpExponent = inst->sharpExponent;
    if (inputConnectedVia(inputs, inst->diffuseInput)) {
        double v = 0.0;
        evalInput(inputs, inst->diffuseInput, access, &v);
        s->diffuse = clampUnit(v);
    }
    // Nothing else is evaluated for a sample without diffuse light.
    if (!(s->diffuse > 0.0)) return 1;

    if (inputConnectedVia(inputs, inst->sharpnessInput)) {
        double v = 0.0;
        evalInput(inputs, inst->sharpnessInput, access, &v);
        s->sharpExponent = sharpExponentOf(v);
    }
    s->sharpOn = s->sharpExponent != 0.0 ? 1 : 0;

    if (inputConnectedVia(inputs, inst->normalInput)) {
        evalInput(inputs, inst->normalInput, access, s->normalIn);
        negateNormalize(s->normalIn);
    } else {
        s->normalIn[0] = -access->wNorm[0];
        s->normalIn[1] = -access->wNorm[1];
        s->normalIn[2] = -access->wNorm[2];
    }

    if (inputConnectedVia(inputs, inst->colorInput)) {
        evalInput(inputs, inst->colorInput, access, s->color);
    } else {
        s->color[0] = inst->color[0];
        s->color[1] = inst->color[1];
        s->color[2] = inst->color[2];
    }

    if (inst->ambientOn) {
        s->result[0] = s->color[0] * inst->ambientColor[0];
        s->result[1] = s->color[1] * inst->ambientColor[1];
        s->result[2] = s->color[2] * inst->ambientColor[2];
    } else {
        s->result[0] = s->result[1] = s->result[2] = 0.0;
    }
    if (inst->flagWord & RadiosityActive) addIndirect(access, RadiositySource, s);
    if (inst->flagWord & CausticsActive) addIndirect(access, CausticsSource, s);
    return 0;
}

void lambertLights(const DiffuseInstance *inst, DiffuseSample *s, LWNodalAccess *access) {
    sumShapedLightsOneByOne(inst, s, access,
                            [s](const double *dir, double &c) { return lambertCosine(c, dir, s->normalIn); });
}

void evaluateLambert(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const DiffuseInstance *>(instance);
    DiffuseSample s;
    if (prepareDiffuseSample(access, inst, &s)) return answerBlack(value);
    lambertLights(inst, &s, access);
    answerScaled(value, s);
}

void evaluateOrenNayar(LWInstance instance, LWNodalAccess *access, NodeOutputID,
                       NodeValue value) {
    const auto *inst = static_cast<const DiffuseInstance *>(instance);
    DiffuseSample s;
    if (prepareDiffuseSample(access, inst, &s)) return answerBlack(value);

    double sigma = inst->roughness;
    if (inputConnectedVia(Host.input, inst->roughnessInput)) {
        double v = 0.0;
        evalInput(Host.input, inst->roughnessInput, access, &v);
        sigma = clampUnit(v);
    }
    RayDirection(access, s.rayDir);

    // A smooth surface is exactly Lambert, with its Linear switch.
    if (!(sigma > 0.0)) {
        lambertLights(inst, &s, access);
        return answerScaled(value, s);
    }

    sumOrenNayarLights(inst, s, access, orenNayarView(sigma, s.rayDir, s.normalIn));
    answerScaled(value, s);
}

void evaluateBlinnD(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const DiffuseInstance *>(instance);
    DiffuseSample s;
    if (prepareDiffuseSample(access, inst, &s)) return answerBlack(value);
    RayDirection(access, s.rayDir);
    // No N.L test: a light behind the surface counts while the half vector
    // is in front of it.
    const auto halfCosine = [&s](const auto &dir, auto &c) { return blinnHalfCosine(c, s.normalIn, dir, s.rayDir); };
#ifdef QEL_ISA_AVX2
    sumShapedLightsInLanes(inst, &s, access, halfCosine);
#else
    sumShapedLightsOneByOne(inst, &s, access, halfCosine);
#endif
    answerScaled(value, s);
}

} // namespace qel::QEL_ISA
