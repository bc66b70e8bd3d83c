// The specular evaluation routines, written once and compiled once per
// instruction set by specular_eval_plain.cpp, specular_eval_sse41.cpp and
// specular_eval_avx2.cpp.
// Per sample: gather the inputs, prepare the model's per-sample values, walk
// the lights, finish with Highlights and Specular, hand the colour over.

#include <algorithm>

#include "frame/host_binding.h"
#include "frame/node_common.h"
#include "frame/vec.h"
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"
#include "specular/specular_loop.h"
#include "specular/specular_math.h"

namespace qel::QEL_ISA {
namespace {

inline double scalarInput(const LWNodeInputFuncs *inputs, NodeInputID input, LWNodalAccess *access) {
    double v = 0.0;
    evalInput(inputs, input, access, &v);
    return v;
}

} // namespace

bool beginSpecularSample(LWNodalAccess *access, const SpecularInstance *inst, SpecularSample *s) {
    if (access->illuminate == nullptr || (access->flags & LWRT_SHADOW) != 0) return false;
    const LWNodeInputFuncs *inputs = Host.input;
    s->color[0] = inst->color[0];
    s->color[1] = inst->color[1];
    s->color[2] = inst->color[2];
    s->specular = inst->specular;
    s->highlights = inst->highlights;
    if (inputConnectedVia(inputs, inst->inSpecular))
        s->specular = limitUnit(scalarInput(inputs, inst->inSpecular, access));
    if (!(s->specular > 0.0)) return false;
    if (inputConnectedVia(inputs, inst->inColor)) evalInput(inputs, inst->inColor, access, s->color);
    if (inputConnectedVia(inputs, inst->inHighlights))
        s->highlights = scalarInput(inputs, inst->inHighlights, access);
    s->tintOn = s->highlights != 0.0;
    if (inputConnectedVia(inputs, inst->inNormal)) {
        evalInput(inputs, inst->inNormal, access, s->normalIn);
        negateNormalize(s->normalIn);
    } else {
        s->normalIn[0] = -access->wNorm[0];
        s->normalIn[1] = -access->wNorm[1];
        s->normalIn[2] = -access->wNorm[2];
    }
    RayDirection(access, s->rayDir);
    return true;
}

BlinnGloss blinnGlossAt(LWNodalAccess *access, const SpecularInstance *inst) {
    const LWNodeInputFuncs *inputs = Host.input;
    if (inputConnectedVia(inputs, inst->inGlossiness)) {
        // Not limited to 0..1 on this path; only held where the lobe stays a
        // number.
        return mapBlinnGloss(std::min(scalarInput(inputs, inst->inGlossiness, access), MaxBlinnGloss));
    }
    return BlinnGloss{inst->glossMap[0], inst->glossMap[1]};
}

double phongExponentAt(LWNodalAccess *access, const SpecularInstance *inst) {
    const LWNodeInputFuncs *inputs = Host.input;
    if (inputConnectedVia(inputs, inst->inGlossiness))
        return phongExponent(limitUnit(scalarInput(inputs, inst->inGlossiness, access)));
    return inst->glossMap[0];
}

double cookTorranceRoughness(LWNodalAccess *access, const SpecularInstance *inst) {
    const LWNodeInputFuncs *inputs = Host.input;
    if (inputConnectedVia(inputs, inst->inGlossiness))
        return squaredRoughness(limitUnit(scalarInput(inputs, inst->inGlossiness, access)));
    return inst->glossMap[1];
}

void prepareHighlightShape(LWNodalAccess *access, const SpecularInstance *inst, HighlightShape *shape,
                           const double normalIn[3]) {
    const LWNodeInputFuncs *inputs = Host.input;
    *shape = HighlightShape{};
    const NodeInputID *in = inst->modelInput;

    shape->moveOn = inputConnectedVia(inputs, in[InMove]);
    if (shape->moveOn) evalInput(inputs, in[InMove], access, shape->move);

    shape->rotateOn = inputConnectedVia(inputs, in[InRotate]);
    if (shape->rotateOn) {
        setShapeRotation(*shape, scalarInput(inputs, in[InRotate], access));
        shape->rotateOn = shape->rotate != 0.0; // a NaN counts as not 0
    }

    shape->scaleOn = inputConnectedVia(inputs, in[InScale]);
    if (shape->scaleOn) {
        double s[3] = {0.0, 0.0, 0.0};
        evalInput(inputs, in[InScale], access, s);
        shape->scaleFactor[0] = -(1.0 + s[0]);
        shape->scaleFactor[1] = -(1.0 + s[1]);
    }

    shape->splitOn = inputConnectedVia(inputs, in[InSplitMove]);
    if (shape->splitOn) {
        evalInput(inputs, in[InSplitMove], access, shape->splitMove);
        if (inputConnectedVia(inputs, in[InSplitThreshold])) {
            double t[3] = {0.0, 0.0, 0.0};
            evalInput(inputs, in[InSplitThreshold], access, t);
            shape->splitThreshold[0] = limitSigned(t[0]);
            shape->splitThreshold[1] = limitSigned(t[1]);
        }
    }

    double up[3];
    if (inputConnectedVia(inputs, in[InUpAxis])) {
        up[0] = up[1] = up[2] = 0.0;
        evalInput(inputs, in[InUpAxis], access, up);
        normalizeInPlace(up);
    } else {
        const double *row = upAxisTable[upAxisIndex(inst->modelSwitch[0])];
        up[0] = row[0];
        up[1] = row[1];
        up[2] = row[2];
    }
    tangentFrame(shape->frame, normalIn, up);
    shape->squareThreshold[0] = inst->modelValue[0];
    shape->squareThreshold[1] = inst->modelValue[0];
}

void evaluateBlinnLW(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const SpecularInstance *>(instance);
    SpecularSample s;
    if (!beginSpecularSample(access, inst, &s)) {
        answerBlack(value);
        return;
    }
    const BlinnGloss gloss = blinnGlossAt(access, inst);
    double sum[3];
    sumLights<LobeCosine>(
        inst, access, sum,
        [&](const auto &lightIn, auto &t) { return blinnCosine(t, s.normalIn, lightIn, s.rayDir); },
        [&](const auto &t, auto &w) { return weighBlinn(w, t, gloss); });
    finishSpecular(sum, s);
    answerColor(value, sum);
}

void evaluatePhongStd(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const SpecularInstance *>(instance);
    SpecularSample s;
    if (!beginSpecularSample(access, inst, &s)) {
        answerBlack(value);
        return;
    }
    const double exponent = phongExponentAt(access, inst);
    double sum[3];
    sumLights<LobeCosine>(
        inst, access, sum,
        [&](const auto &lightIn, auto &t) { return phongCosine(t, s.normalIn, lightIn, s.rayDir); },
        [&](const auto &t, auto &w) { return weighPhong(w, t, exponent); });
    finishSpecular(sum, s);
    answerColor(value, sum);
}

void evaluateCookTorrance(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const SpecularInstance *>(instance);
    SpecularSample s;
    if (!beginSpecularSample(access, inst, &s)) {
        answerBlack(value);
        return;
    }
    // Seen from behind: black, without the Highlights tint.
    const double nv = dot3(s.normalIn, s.rayDir);
    if (!(nv > 0.0)) {
        answerBlack(value);
        return;
    }
    const double m2 = cookTorranceRoughness(access, inst);
    const double ior = inst->modelValue[0];
    double sum[3];
    sumLights<CookTorranceTerm>(
        inst, access, sum,
        [&](const auto &lightIn, auto &t) {
            return cookTorranceGeometry(t, s.normalIn, lightIn, s.rayDir, nv, m2, ior);
        },
        [&](const auto &t, auto &w) { return cookTorranceLobe(w, t, nv, ior); });
    finishSpecular(sum, s);
    answerColor(value, sum);
}

void evaluateBlinnLWEx(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const auto *inst = static_cast<const SpecularInstance *>(instance);
    SpecularSample s;
    if (!beginSpecularSample(access, inst, &s)) {
        answerBlack(value);
        return;
    }
    const BlinnGloss gloss = blinnGlossAt(access, inst);
    HighlightShape shape;
    prepareHighlightShape(access, inst, &shape, s.normalIn);
    const int type = inst->modelSwitch[1];
    double sum[3];
    sumLights<LobeCosine>(
        inst, access, sum,
        [&](const auto &lightIn, auto &t) {
            return blinnExCosine(t, s.normalIn, lightIn, s.rayDir, shape, type);
        },
        [&](const auto &t, auto &w) { return weighBlinn(w, t, gloss); });
    finishSpecular(sum, s);
    answerColor(value, sum);
}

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
    sumLights<HairTerm>(
        inst, access, sum,
        [&](const auto &lightIn, auto &t) { return hairDistance(t, s.normalIn, lightIn, band); },
        [&](const auto &t, auto &w) { return weighHair(w, t, q, linearNL, exponent); });
    finishSpecular(sum, s);
    answerColor(value, sum);
}

} // namespace qel::QEL_ISA
