// Life of a diffuse node's instance: creation with its inputs, output and
// parameters, copy, scene load and save, and the render callbacks that
// cache time-dependent values per frame and rebuild the light list per
// render.
#include <cstdint>

#include "diffuse/diffuse.h"
#include "diffuse/diffuse_math.h"
#include "frame/blocks.h"
#include "frame/host_binding.h"
#include "frame/memory.h"
#include "frame/node_common.h"

namespace qel {

namespace {

DiffuseInstance *asDiffuse(LWInstance inst) { return static_cast<DiffuseInstance *>(inst); }

bool isOrenNayar(const DiffuseInstance &inst) { return (inst.flagWord & OrenNayarModel) != 0; }

} // namespace

const char *diffuseServerName(std::uint32_t flagWord) {
    // An instance of no known model is the family's first, "Lambert".
    const NodeRow *row = findModelRow(NodeRows, NodeFamily::Diffuse, flagWord);
    return (row != nullptr ? row : firstOfFamily(NodeRows, NodeFamily::Diffuse))->server;
}

// Hands out the address of the field itself, so a write through it changes the instance at once.
// The pointer is good only as long as the instance lives.
std::int32_t *diffuseSwitch(DiffuseInstance *inst, std::uint32_t cid) {
    switch (cid) {
    case AmbientControl: return &inst->ambientOn;
    case RadiosityControl: return &inst->radiosityOn;
    case CausticsControl: return &inst->causticsOn;
    case IncidenceControl: return &inst->incidence;
    case LinearControl: return &inst->linearOn;
    default: return nullptr;
    }
}

// Any nonzero field packs as 1; ambientOn and incidence alone give 0x09. The bit order is part of
// the saved scene format, so moving a bit would make existing scenes load with the wrong switches.
std::uint16_t packDiffuseSwitches(const DiffuseInstance &inst) {
    unsigned word = 0;
    if (inst.ambientOn) word |= 0x01;
    if (inst.radiosityOn) word |= 0x02;
    if (inst.causticsOn) word |= 0x04;
    if (inst.incidence) word |= 0x08;
    if (inst.linearOn) word |= 0x10;
    return static_cast<std::uint16_t>(word);
}

// Sets every switch to exactly 0 or 1 and ignores bits above bit 4. The word 0x09 turns on
// ambientOn and incidence and clears the other three.
void unpackDiffuseSwitches(DiffuseInstance &inst, std::uint16_t word) {
    inst.ambientOn = (word >> 0) & 1;
    inst.radiosityOn = (word >> 1) & 1;
    inst.causticsOn = (word >> 2) & 1;
    inst.incidence = (word >> 3) & 1;
    inst.linearOn = (word >> 4) & 1;
}

// The record starts zero-filled, so whatever a model does not create stays null, and the switches
// start off. The other callbacks rely on this for the two Roughness fields.
LWInstance createDiffuse(void *priv, void *context, LWError *err) {
    auto *inst = createNodeRecord(priv, &DiffuseInstance::lightSelection, err);
    if (inst == nullptr) return nullptr;
    const auto node = static_cast<NodeID>(context);
    const LWChanGroupID group = nodeGroup(node);
    // priv carries the layout and model flags as a number, not a pointer to data. The word must be
    // stored before isOrenNayar and diffuseServerName are asked, as both decide by it.
    inst->flagWord = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(priv));

    inst->node = node;
    showRenderedPreview(node);

    const bool oren = isOrenNayar(*inst);
    inst->colorInput = createInput(node, NOT_COLOR, "Color", diffuseInputEvent);
    inst->diffuseInput = createInput(node, NOT_SCALAR, "Diffuse", diffuseInputEvent);
    inst->sharpnessInput = createInput(node, NOT_SCALAR, "Sharpness", diffuseInputEvent);
    inst->normalInput = createInput(node, NOT_VECTOR, "Normal", diffuseInputEvent);
    if (oren) inst->roughnessInput = createInput(node, NOT_SCALAR, "Roughness", diffuseInputEvent);
    inst->colorOutput = createOutput(node, NOT_COLOR, "Color");

    const char *owner = diffuseServerName(inst->flagWord);
    // A new node is white with Diffuse at 100 % and Sharpness at 0, which means no sharpening.
    const double white[3] = {1.0, 1.0, 1.0};
    const double full = 1.0;
    const double none = 0.0;
    const double rough = DefaultRoughness;
    inst->colorParam = createParam(LWVP_COLOR | LWVPF_VECTOR, "Color", group, owner, inst, white);
    inst->diffuseParam = createParam(LWVP_PERCENT, "Diffuse", group, owner, inst, &full);
    inst->sharpnessParam = createParam(LWVP_PERCENT, "Sharpness", group, owner, inst, &none);
    if (oren)
        inst->roughnessParam = createParam(LWVP_PERCENT, "Roughness", group, owner, inst, &rough);
    return inst;
}

// Accepts null. The record itself goes last because each step before it still reads its fields.
void destroyDiffuse(LWInstance instance) {
    DiffuseInstance *inst = asDiffuse(instance);
    if (inst == nullptr) return;
    // The layout bit in flagWord tells how the selection is laid out, so the word must still be
    // intact here.
    freeLightSelection(&inst->lightSelection, inst->flagWord & LayoutFlag);
    // Null when the panel was never opened.
    if (inst->panel) destroyPanel(inst->panel);
    destroyParam(inst->colorParam);
    destroyParam(inst->diffuseParam);
    destroyParam(inst->sharpnessParam);
    destroyParam(inst->roughnessParam);
    release(inst);
}

// Copies settings only: the filter, the parameter values and the switches. The target keeps its
// own node, inputs, panel and flagWord, and its cached values are left for init and newTime to
// fill.
LWError copyDiffuse(LWInstance to, LWInstance from) {
    DiffuseInstance *d = asDiffuse(to);
    const DiffuseInstance *s = asDiffuse(from);
    // The filter goes first because it is the one step that can fail; on an error no parameter or
    // switch of the target has changed yet.
    if (ParseLightFilter(s->lightSelection.filterText, &d->lightSelection) != 0) return CopyErr;
    copyParam(d->colorParam, s->colorParam);
    copyParam(d->diffuseParam, s->diffuseParam);
    copyParam(d->sharpnessParam, s->sharpnessParam);
    // Null for the models without Roughness.
    if (s->roughnessParam) copyParam(d->roughnessParam, s->roughnessParam);
    d->ambientOn = s->ambientOn;
    d->radiosityOn = s->radiosityOn;
    d->causticsOn = s->causticsOn;
    d->incidence = s->incidence;
    d->linearOn = s->linearOn;
    return nullptr;
}

LWError loadDiffuse(LWInstance instance, const LWLoadState *state) {
    DiffuseInstance *inst = asDiffuse(instance);
    // Blocks are told apart by id, so they may come in any order, and a setting whose block is
    // absent keeps its present value. The loop ends when findBlk answers 0.
    while (const std::uint32_t id = state->findBlk(state->readData, BlockIdTable)) {
        switch (id) {
        case IdFLAG: {
            std::uint16_t word = 0;
            // The switches change only when the word could be read.
            if (readFlagWord(state, &word)) unpackDiffuseSwitches(*inst, word);
            break;
        }
        case IdFILT:
            // A failed parse stops the load inside the block.
            if (!loadFilterBlock(state, &inst->lightSelection)) return LoadErr;
            break;
        case IdCOLR: loadParam(inst->colorParam, state); break;
        case IdDIFF: loadParam(inst->diffuseParam, state); break;
        case IdSHRP: loadParam(inst->sharpnessParam, state); break;
        case IdRUGH: loadParam(inst->roughnessParam, state); break; // none outside "OrenNayar"
        default: break;
        }
        // A break above leaves only the switch, so each block entered is closed here before the
        // next search, except after a filter error.
        state->endBlk(state->readData);
    }
    return nullptr;
}

// Writes the blocks that loadDiffuse looks for. The two Roughness arguments are null unless the
// model is "OrenNayar".
LWError saveDiffuse(LWInstance instance, const LWSaveState *state) {
    const DiffuseInstance *inst = asDiffuse(instance);
    saveFlagBlock(state, packDiffuseSwitches(*inst));
    saveFilterBlock(state, inst->lightSelection);
    saveParamBlock(state, BlockCOLR, inst->colorParam, inst->colorInput);
    saveParamBlock(state, BlockDIFF, inst->diffuseParam, inst->diffuseInput);
    saveParamBlock(state, BlockSHRP, inst->sharpnessParam, inst->sharpnessInput);
    saveParamBlock(state, BlockRUGH, inst->roughnessParam, inst->roughnessInput);
    return nullptr;
}

// Prepares one render: clears cached values, rebuilds the light list, then decides which indirect
// terms are active. If the list cannot be built, it returns before flagWord is touched.
LWError initDiffuse(LWInstance instance, std::int32_t mode) {
    DiffuseInstance *inst = asDiffuse(instance);
    inst->color[0] = inst->color[1] = inst->color[2] = 0.0;
    inst->diffuse = 0.0;
    inst->roughness = 0.0;
    if (BuildLightList(&inst->lightSelection, mode, NoDiffuseMask) == nullptr) return InitErr;
    // Scene information describes the render being started: asked for now.
    const LWSceneInfo *scene = sceneInfoNow();
    // Without scene information no option counts as set, so both indirect terms stay off.
    const std::uint32_t opts = scene != nullptr ? static_cast<std::uint32_t>(scene->renderOpts) : 0u;
    // Drops the bits of an earlier render first, or a term switched off since then would stay
    // active. The layout and model bits pass through unchanged.
    std::uint32_t flags = inst->flagWord & ~(RadiosityActive | CausticsActive);
    // A term needs both the node's own switch and the matching option of the render.
    if (inst->radiosityOn && (opts & LWROPT_RADIOSITY)) flags |= RadiosityActive;
    if (inst->causticsOn && (opts & LWROPT_CAUSTICS)) flags |= CausticsActive;
    inst->flagWord = flags;
    return nullptr;
}

void cleanupDiffuse(LWInstance instance) {
    DiffuseInstance *inst = asDiffuse(instance);
    // Empties the list by its count alone; nothing is freed here, and the selection is released
    // with the instance.
    inst->lightSelection.lightCount = 0;
    inst->flagWord &= ~(RadiosityActive | CausticsActive);
}

// Caches the values at the given time so that evaluation can read them without asking for them per
// sample. Where readParamAt answers false, the scalar field keeps what it held, such as the 0 from
// init.
LWError newTimeDiffuse(LWInstance instance, LWFrame, LWTime time) {
    DiffuseInstance *inst = asDiffuse(instance);
    readParamAt(inst->colorParam, inst->colorInput, time, inst->color, 3);
    double v = 0.0;
    // Envelopes can leave the range: 1.2 is stored as 1, and a negative value or NaN as 0. The
    // plain build is used because this code runs on every processor.
    if (readParamAt(inst->diffuseParam, inst->diffuseInput, time, &v, 1))
        inst->diffuse = plain::clampUnit(v);
    // Stores the exponent instead of the percentage, sparing evaluation a pow per sample: 25 %
    // becomes 2^(4 * 0.25) = 2.
    if (readParamAt(inst->sharpnessParam, inst->sharpnessInput, time, &v, 1))
        inst->sharpExponent = plain::sharpExponentOf(v);
    if (readParamAt(inst->roughnessParam, inst->roughnessInput, time, &v, 1))
        inst->roughness = plain::clampUnit(v);
    // Fetched only while the switch is on, so ambientColor may be out of date otherwise and must
    // be read together with ambientOn.
    if (inst->ambientOn) Host.light->ambient(time, inst->ambientColor);
    return nullptr;
}

// Reacts alike to every input and event. Before the first panel activation there is no panel, and
// nothing is refreshed.
std::int32_t diffuseInputEvent(void *userData, NodeInputID, std::int32_t, std::int32_t) {
    const DiffuseInstance *inst = asDiffuse(userData);
    if (inst != nullptr && inst->panel != nullptr) refreshPanel(inst->panel);
    return 1;
}

} // namespace qel
