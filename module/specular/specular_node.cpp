// The specular family's instance life cycle (create, copy, load, save,
// destroy), its render hooks (newTime caches, init builds the light list) and
// the activations of its five node servers.
#include <cmath>
#include <cstdint>

#include "frame/blocks.h"
#include "frame/host_binding.h"
#include "frame/memory.h"
#include "frame/node_common.h"
#include "frame/servers.h"
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"
#include "specular/specular_math.h"

namespace qel {
namespace {

// Implements one shared life cycle for five specular models, which differ only in the server flag
// kept in serverFlags and in the evaluators handed over at activation. The flag arrives as priv in
// createSpecular, and from then on decides the defaults, the extra inputs, the glossiness mapping
// and the blocks that are saved. Parameters and connected inputs are not evaluated per spot here:
// newTimeSpecular caches their values in the instance, and initSpecular builds the light list from
// the light selection. The modelValue and modelSwitch slots are shared storage whose meaning
// depends on the model, so create, load, save and the panel must agree on them.
constexpr std::int32_t ColorParamType = LWVP_COLOR | LWVPF_VECTOR; // 0x51
constexpr std::int32_t PercentParamType = LWVP_PERCENT;            // 0x20

// True when at least one of the given flags is set, so a caller can ask for several models at once
// by or-ing their flags.
bool isModel(const SpecularInstance *inst, std::uint32_t flags) {
    return (inst->serverFlags & flags) != 0;
}

// The server that owns a specular model's parameters.
const char *serverOf(std::uint32_t modelFlag) {
    // The row is dereferenced without a test, so each flag passed in needs a Specular entry in
    // NodeRows.
    return findModelRow(NodeRows, NodeFamily::Specular, modelFlag)->server;
}

// The plug-in name a node's parameters are set up with, and the model's
// defaults; flags are tested in this order.
const char *applyModelDefaults(SpecularInstance *inst) {
    const std::uint32_t flags = inst->serverFlags;
    if (flags & PhongStdFlag) return serverOf(PhongStdFlag);
    if (flags & BlinnLWFlag) return serverOf(BlinnLWFlag);
    if (flags & BlinnLWExFlag) {
        inst->modelSwitch[0] = 1; // UpAxis "Y"
        inst->modelValue[0] = 0.25;
        return serverOf(BlinnLWExFlag);
    }
    if (flags & CookTorranceFlag) {
        inst->modelValue[0] = 1.0; // IOR: no Fresnel
        return serverOf(CookTorranceFlag);
    }
    if (flags & HairHilightFlag) {
        inst->modelSwitch[0] = 1; // Use NV
        inst->modelValue[0] = 0.25;
        return serverOf(HairHilightFlag);
    }
    // With no known model flag the slots keep the values the record was created with, and the
    // parameters are created with a null plug-in name.
    return nullptr;
}

struct InputRow {
    std::int32_t type;
    const char *name;
};

// A row's position is its modelInput slot. UpAxis sits at index 5, and the panel looks it up
// through InUpAxis, so the two must stay equal. The creation loop has the row count 6 written out
// and must change with the table.
constexpr InputRow BlinnExInputs[] = {
    {NOT_VECTOR, "Move"},      {NOT_SCALAR, "Rotate"},         {NOT_VECTOR, "Scale"},
    {NOT_VECTOR, "SplitMove"}, {NOT_VECTOR, "SplitThreshold"}, {NOT_VECTOR, "UpAxis"},
};
// Input i replaces modelValue[i]: the panel uses the same index for both, so this order must also
// match the order of the four offset and scale controls. The creation loop has the count 4 written
// out.
constexpr InputRow HairInputs[] = {
    {NOT_SCALAR, "NL Offset"},
    {NOT_SCALAR, "NL Scale"},
    {NOT_SCALAR, "NV Offset"},
    {NOT_SCALAR, "NV Scale"},
};

// Values of a float block are used only when they are numbers a scene could
// hold; a damaged block keeps the previous values.
bool allFinite(const float *values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Succeeds only when exactly count floats were read and all are finite. The buffer may already be
// partly overwritten on failure, which is why callers read into a local array and copy to the
// instance afterwards.
bool readFloats(const LWLoadState *state, float *values, int count) {
    if (state->readFP == nullptr) return false;
    return state->readFP(state->readData, values, count) == count && allFinite(values, count);
}

void cacheGlossiness(SpecularInstance *inst, double g) {
    const std::uint32_t flags = inst->serverFlags;
    if (flags & (BlinnLWFlag | BlinnLWExFlag)) {
        const BlinnGloss m = plain::mapBlinnGloss(g);
        inst->glossMap[0] = m.exponent;
        inst->glossMap[1] = m.factor;
    } else if (flags & (PhongStdFlag | HairHilightFlag)) {
        inst->glossMap[0] = plain::phongExponent(g);
    } else {
        inst->glossMap[0] = 1.0 - g;
        inst->glossMap[1] = plain::squaredRoughness(g);
    }
}

} // namespace

// Packs the three switches into four bits: slot 0 clamped to 0..3 in bits 0 and 1, slot 1 in bit
// 2, slot 2 in bit 3. The last two are reduced to 0 or 1, so {2, 5, 0} gives 2 | 4 = 6, which
// unpacks as {2, 1, 0}.
std::uint16_t packSwitchWord(const std::int32_t modelSwitch[3]) {
    std::int32_t low = modelSwitch[0];
    if (low < 0) low = 0;
    if (low > 3) low = 3;
    const std::int32_t word =
        low | ((modelSwitch[1] != 0 ? 1 : 0) << 2) | ((modelSwitch[2] != 0 ? 1 : 0) << 3);
    return static_cast<std::uint16_t>(word);
}

// Reverses packSwitchWord and ignores bits above the fourth. Word 9 gives {1, 0, 1}. Slot 0 can
// come out as 3, so a caller with fewer choices has to narrow it.
void unpackSwitchWord(std::uint16_t word, std::int32_t modelSwitch[3]) {
    modelSwitch[0] = word & 3;
    modelSwitch[1] = (word >> 2) & 1;
    modelSwitch[2] = (word >> 3) & 1;
}

// Redraws the panel because connecting or disconnecting an input changes what getSpecularValue
// returns for the control it drives.
std::int32_t specularInputEvent(void *inst, NodeInputID, std::int32_t, std::int32_t) {
    if (inst != nullptr) refreshPanel(static_cast<SpecularInstance *>(inst)->panel);
    return 1;
}

// Builds the record, then its inputs and output, then its parameters. The record must exist first,
// since its address is handed to each parameter.
LWInstance createSpecular(void *priv, void *context, LWError *err) {
    auto *inst = createNodeRecord(priv, &SpecularInstance::lightSel, err);
    if (inst == nullptr) return nullptr;
    auto *node = static_cast<NodeID>(context);
    const LWChanGroupID group = nodeGroup(node);
    // priv carries the server's flag word as an integer in a pointer, so it is converted and never
    // dereferenced. This has to precede applyModelDefaults and the isModel tests, which read
    // serverFlags.
    inst->serverFlags = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(priv));
    const char *pluginName = applyModelDefaults(inst);

    inst->node = node;
    showRenderedPreview(node);

    inst->inColor = createInput(node, NOT_COLOR, "Color", specularInputEvent);
    inst->inSpecular = createInput(node, NOT_SCALAR, "Specular", specularInputEvent);
    inst->inGlossiness = createInput(node, NOT_SCALAR, "Glossiness", specularInputEvent);
    inst->inNormal = createInput(node, NOT_VECTOR, "Normal", specularInputEvent);
    inst->inHighlights = createInput(node, NOT_SCALAR, "Highlights", specularInputEvent);
    // Only these two models have inputs beyond the common five. Hair fills slots 0 to 3, and the
    // other models fill none.
    if (isModel(inst, BlinnLWExFlag)) {
        for (int i = 0; i < 6; ++i)
            inst->modelInput[i] =
                createInput(node, BlinnExInputs[i].type, BlinnExInputs[i].name, specularInputEvent);
    } else if (isModel(inst, HairHilightFlag)) {
        for (int i = 0; i < 4; ++i)
            inst->modelInput[i] =
                createInput(node, HairInputs[i].type, HairInputs[i].name, specularInputEvent);
    }
    inst->outColor = createOutput(node, NOT_COLOR, "Color");

    // Starting values: white, 100% specular, 20% glossiness and 0% highlights. Each is passed by
    // address, with three doubles for the colour and one for each percentage.
    const double white[3] = {1.0, 1.0, 1.0};
    const double full = 1.0;
    const double gloss = 0.2;
    const double none = 0.0;
    inst->colorParam = createParam(ColorParamType, "Color", group, pluginName, inst, white);
    inst->specularParam = createParam(PercentParamType, "Specular", group, pluginName, inst, &full);
    inst->glossinessParam = createParam(PercentParamType, "Glossiness", group, pluginName, inst, &gloss);
    inst->highlightsParam = createParam(PercentParamType, "Highlights", group, pluginName, inst, &none);
    return inst;
}

void destroySpecular(LWInstance instance) {
    auto *inst = static_cast<SpecularInstance *>(instance);
    if (inst == nullptr) return;
    // The layout bit is read from serverFlags, so this must run while the record is still alive.
    freeLightSelection(&inst->lightSel, inst->serverFlags & LayoutFlag);
    // The panel goes before the parameters because its get callback reads them through the
    // instance.
    destroyPanel(inst->panel);
    destroyParam(inst->colorParam);
    destroyParam(inst->specularParam);
    destroyParam(inst->glossinessParam);
    destroyParam(inst->highlightsParam);
    // Last, because all the calls above take their handles from this record.
    release(inst);
}

// Copies settings only. The target keeps its own flags, node, inputs and panel, so both instances
// are expected to be of the same model for the shared slots to mean the same thing.
LWError copySpecular(LWInstance toInstance, LWInstance fromInstance) {
    auto *to = static_cast<SpecularInstance *>(toInstance);
    const auto *from = static_cast<const SpecularInstance *>(fromInstance);
    if (to == nullptr || from == nullptr) return CopyErr;
    // Done first because it is the one step that can fail here: on CopyErr no parameter or model
    // slot of the target has changed yet.
    if (ParseLightFilter(from->lightSel.filterText, &to->lightSel) != 0) return CopyErr;
    copyParam(to->colorParam, from->colorParam);
    copyParam(to->specularParam, from->specularParam);
    copyParam(to->glossinessParam, from->glossinessParam);
    copyParam(to->highlightsParam, from->highlightsParam);
    for (int i = 0; i < 2; ++i)
        to->glossMap[i] = from->glossMap[i];
    for (int i = 0; i < 4; ++i)
        to->modelValue[i] = from->modelValue[i];
    for (int i = 0; i < 3; ++i)
        to->modelSwitch[i] = from->modelSwitch[i];
    return nullptr;
}

// Reads blocks in whatever order they come until findBlk returns 0. A block that is absent leaves
// the value the instance already had, normally the creation default. Only a filter that fails to
// load is reported as LoadErr; unreadable flags or floats are skipped.
LWError loadSpecular(LWInstance instance, const LWLoadState *state) {
    auto *inst = static_cast<SpecularInstance *>(instance);
    if (inst == nullptr || state == nullptr || state->findBlk == nullptr) return nullptr;
    while (const std::uint32_t id = state->findBlk(state->readData, BlockIdTable)) {
        switch (id) {
        case IdFLAG: {
            std::uint16_t word = 0;
            if (readFlagWord(state, &word)) {
                unpackSwitchWord(word, inst->modelSwitch);
                // UpAxis has three rows; the two saved bits can say 3.
                if (isModel(inst, BlinnLWExFlag)) inst->modelSwitch[0] = upAxisIndex(inst->modelSwitch[0]);
            }
            break;
        }
        case IdFILT:
            if (!loadFilterBlock(state, &inst->lightSel)) return LoadErr;
            break;
        case IdCOLR:
            loadParam(inst->colorParam, state);
            break;
        case IdSPEC:
            loadParam(inst->specularParam, state);
            break;
        case IdGLOS:
            loadParam(inst->glossinessParam, state);
            break;
        case IdCLHL:
            loadParam(inst->highlightsParam, state);
            break;
        // Slot 0 is the IOR for Cook-Torrance and the square threshold for Blinn LW Ex, which both
        // save it under this block.
        case IdIOR1: {
            float v[1];
            if (readFloats(state, v, 1)) inst->modelValue[0] = v[0];
            break;
        }
        // All four values are accepted or none: a single non-finite float keeps the whole previous
        // set.
        case IdHAIR: {
            float v[4];
            if (readFloats(state, v, 4))
                for (int i = 0; i < 4; ++i)
                    inst->modelValue[i] = v[i];
            break;
        }
        default: // DIFF, SHRP, RUGH belong to other families
            break;
        }
        // Closes the block that findBlk opened, including ids that were skipped, so the next
        // search starts after it.
        state->endBlk(state->readData);
    }
    return nullptr;
}

// Writes the filter and the four parameters for every model, and the switch word and floats only
// for models that use those slots. Any slot added to a model needs a matching case in
// loadSpecular.
LWError saveSpecular(LWInstance instance, const LWSaveState *state) {
    const auto *inst = static_cast<const SpecularInstance *>(instance);
    if (inst == nullptr || state == nullptr) return nullptr;
    if (isModel(inst, BlinnLWExFlag | HairHilightFlag))
        saveFlagBlock(state, packSwitchWord(inst->modelSwitch));
    saveFilterBlock(state, inst->lightSel);
    saveParamBlock(state, BlockCOLR, inst->colorParam, inst->inColor);
    saveParamBlock(state, BlockSPEC, inst->specularParam, inst->inSpecular);
    saveParamBlock(state, BlockGLOS, inst->glossinessParam, inst->inGlossiness);
    saveParamBlock(state, BlockCLHL, inst->highlightsParam, inst->inHighlights);
    if (isModel(inst, CookTorranceFlag | BlinnLWExFlag))
        saveFloatBlock(state, BlockIOR1, inst->modelValue, 1);
    if (isModel(inst, HairHilightFlag)) saveFloatBlock(state, BlockHAIR, inst->modelValue, 4);
    return nullptr;
}

// Refreshes the cached values for the given time. A value whose read fails keeps its previous
// cache, which is why each assignment depends on its own readParamAt result and the shared v is
// never used after a failed read. Specular and glossiness go through limitUnit; highlights is
// stored as read.
LWError newTimeSpecular(LWInstance instance, LWFrame, LWTime time) {
    auto *inst = static_cast<SpecularInstance *>(instance);
    if (inst == nullptr) return nullptr;
    readParamAt(inst->colorParam, inst->inColor, time, inst->color, 3);
    double v = 0.0;
    if (readParamAt(inst->specularParam, inst->inSpecular, time, &v, 1)) inst->specular = plain::limitUnit(v);
    if (readParamAt(inst->glossinessParam, inst->inGlossiness, time, &v, 1))
        cacheGlossiness(inst, plain::limitUnit(v));
    if (readParamAt(inst->highlightsParam, inst->inHighlights, time, &v, 1)) inst->highlights = v;
    return nullptr;
}

// A null light list is the only failure and becomes InitErr. NoSpecularMask is passed so that the
// selection is built for specular shading.
LWError initSpecular(LWInstance instance, std::int32_t mode) {
    auto *inst = static_cast<SpecularInstance *>(instance);
    if (inst == nullptr) return nullptr;
    if (BuildLightList(&inst->lightSel, mode, NoSpecularMask) == nullptr) return InitErr;
    return nullptr;
}

// Empties the list by count alone and frees nothing; the selection itself is released in
// destroySpecular.
void cleanupSpecular(LWInstance instance) {
    if (auto *inst = static_cast<SpecularInstance *>(instance)) inst->lightSel.lightCount = 0;
}

namespace {

// The entries are matched by position. destroySpecular and cleanupSpecular have the same
// signature, so swapping them would still compile.
const FamilyCallbacks SpecularCallbacks = {
    createSpecular, destroySpecular, copySpecular, loadSpecular,
    saveSpecular,   newTimeSpecular, initSpecular, cleanupSpecular,
};

} // namespace

// The flag and the three evaluators must belong to the same model, as the callbacks are common to
// all five servers. The builds are listed as plain, SSE4.1, AVX2, and that order is positional
// too.
std::int32_t activateBlinnLW(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, BlinnLWFlag,
                              EvaluateBuilds{plain::evaluateBlinnLW, sse41::evaluateBlinnLW, avx2::evaluateBlinnLW},
                              SpecularCallbacks);
}

std::int32_t activatePhongStd(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, PhongStdFlag,
                              EvaluateBuilds{plain::evaluatePhongStd, sse41::evaluatePhongStd, avx2::evaluatePhongStd},
                              SpecularCallbacks);
}

// Cook-Torrance has no branch of its own in cacheGlossiness and relies on the final else there for
// its roughness terms.
std::int32_t activateCookTorrance(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, CookTorranceFlag,
                              EvaluateBuilds{plain::evaluateCookTorrance, sse41::evaluateCookTorrance, avx2::evaluateCookTorrance},
                              SpecularCallbacks);
}

std::int32_t activateBlinnLWEx(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, BlinnLWExFlag,
                              EvaluateBuilds{plain::evaluateBlinnLWEx, sse41::evaluateBlinnLWEx, avx2::evaluateBlinnLWEx},
                              SpecularCallbacks);
}

// Hair shares the Phong exponent mapping for glossiness but adds four inputs, four saved floats
// and the switch word.
std::int32_t activateHairHilight(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, HairHilightFlag,
                              EvaluateBuilds{plain::evaluateHairHilight, sse41::evaluateHairHilight, avx2::evaluateHairHilight},
                              SpecularCallbacks);
}

} // namespace qel
