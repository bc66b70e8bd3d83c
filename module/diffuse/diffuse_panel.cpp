// The panel of the diffuse nodes, described to the host's panel service as
// data: one control list for the three models, and a model hint list that
// removes the control a model does not use.
#include <cstdint>

#include "diffuse/diffuse.h"
#include "frame/host_binding.h"
#include "frame/node_common.h"

namespace qel {

namespace {

DiffuseInstance *asDiffuse(void *inst) { return static_cast<DiffuseInstance *>(inst); }

// The null entry ends the list. The position of a label is the integer exchanged for the Incidence
// control, "90" being 0 and "180" being 1, so reordering the labels changes what a stored value
// means.
const char *const IncidenceLabels[] = {"90", "180", nullptr};

// A hint list mixes tags, control ids and addresses in one element type, so pointers go in by
// cast. The list keeps only the address, which is why the labels are static data.
LWXPanelHint hintOf(const void *p) { return reinterpret_cast<LWXPanelHint>(p); }

} // namespace

// Holds the controls of all models, ended by the row with id 0. A control dropped by a model's
// hints still needs its row here.
const LWXPanelControl DiffuseControls[] = {
    {ColorControl, "Color", "color-env"},
    {DiffuseControl, "Diffuse", "percent-env"},
    {SharpnessControl, "Sharpness", "percent-env"},
    {RoughnessControl, "Roughness", "percent-env"},
    {IncidenceControl, "Incidence", "iChoice"},
    {LinearControl, "Linear", "iBoolean"},
    {RadiosityControl, "Radiosity", "iBoolean"},
    {CausticsControl, "Caustics", "iBoolean"},
    {AmbientControl, "Ambient", "iBoolean"},
    {FilterControl, "LightFilter", "string"},
    {0, nullptr, nullptr},
};

// Repeats the ids of DiffuseControls with the type in which values are exchanged. The choice and
// the booleans travel as "integer", which is why the get and set routines handle them through
// std::int32_t pointers.
const LWXPanelDataDesc DiffuseDataDesc[] = {
    {ColorControl, "", "color-env"},
    {DiffuseControl, "", "percent-env"},
    {SharpnessControl, "", "percent-env"},
    {RoughnessControl, "", "percent-env"},
    {IncidenceControl, "", "integer"},
    {LinearControl, "", "integer"},
    {RadiosityControl, "", "integer"},
    {CausticsControl, "", "integer"},
    {AmbientControl, "", "integer"},
    {FilterControl, "", "string"},
    {0, nullptr, nullptr},
};

// Tags take different numbers of arguments, so a missing or extra element shifts the meaning of
// everything after it. Limits are in fractions: Diffuse from 0 to 1 is 0 to 100 %.
const LWXPanelHint DiffuseCommonHints[] = {
    XPTAG_CHGNOTIFY, reinterpret_cast<LWXPanelHint>(&NotifyPanelChange),
    XPTAG_STRLIST, IncidenceControl, hintOf(IncidenceLabels), 0,
    XPTAG_MIN, DiffuseControl, 0,
    XPTAG_MAX, DiffuseControl, 1,
    XPTAG_HARDMINMAX, DiffuseControl, 1, 1,
    XPTAG_LEFT, RadiosityControl, AmbientControl, 0,
    XPTAG_TRACK, DiffuseControl, 0,
    XPTAG_DIVADD, SharpnessControl, 0,
    XPTAG_DIVADD, AmbientControl, 0,
    0,
};

namespace {

// "OrenNayar": Roughness limited to 0..100 %, no Linear.
const LWXPanelHint OrenNayarHints[] = {
    XPTAG_MIN, RoughnessControl, 0,
    XPTAG_MAX, RoughnessControl, 1,
    XPTAG_HARDMINMAX, RoughnessControl, 1, 1,
    XPTAG_TRACK, RoughnessControl, 0,
    XPTAG_DIVADD, RoughnessControl, 0,
    XPTAG_DIVADD, IncidenceControl, 0,
    XPTAG_DELETE, LinearControl,
    0,
};

// "Lambert" and "Blinn D": no Roughness.
const LWXPanelHint LambertHints[] = {
    XPTAG_DIVADD, LinearControl, 0,
    XPTAG_DELETE, RoughnessControl,
    0,
};

// An instance of no known model shows neither.
const LWXPanelHint PlainHints[] = {
    XPTAG_DIVADD, IncidenceControl, 0,
    XPTAG_DELETE, RoughnessControl,
    XPTAG_DELETE, LinearControl,
    0,
};

} // namespace

// Only the model bits are tested, so other bits in the word do not matter. A word with several
// model bits gets the Oren-Nayar list, because that test comes first.
const LWXPanelHint *diffuseModelHints(std::uint32_t flagWord) {
    if (flagWord & OrenNayarModel) return OrenNayarHints;
    if (flagWord & (LambertModel | BlinnDModel)) return LambertHints;
    return PlainHints;
}

void *getDiffusePanelValue(void *instance, std::uint32_t vid) {
    DiffuseInstance *inst = asDiffuse(instance);
    switch (vid) {
    case ColorControl: return paramControlValue(inst->colorParam, inst->colorInput);
    case DiffuseControl: return paramControlValue(inst->diffuseParam, inst->diffuseInput);
    case SharpnessControl: return paramControlValue(inst->sharpnessParam, inst->sharpnessInput);
    case RoughnessControl:
        // Only "OrenNayar" has the input; the other models answer none.
        if (inst->roughnessInput == nullptr) return nullptr;
        return paramControlValue(inst->roughnessParam, inst->roughnessInput);
    case FilterControl: return inst->lightSelection.filterText;
    // The setter uses the same lookup and writes through the pointer answered here, so both sides
    // agree on the field behind an id.
    default: return diffuseSwitch(inst, vid);
    }
}

// Answers 1 for an id it handles, even when a null value leaves the field untouched, and 0 for an
// id that diffuseSwitch does not know.
std::int32_t setDiffusePanelValue(void *instance, std::uint32_t vid, void *value) {
    DiffuseInstance *inst = asDiffuse(instance);
    switch (vid) {
    case ColorControl:
    case DiffuseControl:
    case SharpnessControl:
    case RoughnessControl:
        // The host has already changed the parameter behind the control.
        return 1;
    case FilterControl:
        // When memory is short the old filter stays.
        if (value != nullptr) ParseLightFilter(static_cast<const char *>(value), &inst->lightSelection);
        return 1;
    default:
        break;
    }
    std::int32_t *field = diffuseSwitch(inst, vid);
    if (field == nullptr) return 0;
    if (value != nullptr) *field = *static_cast<const std::int32_t *>(value);
    return 1;
}

std::int32_t activateDiffusePanel(std::int32_t version, GlobalFunc global, void *local, void *) {
    const std::int32_t code = bindPanelActivation(version, global);
    if (code != AFUNC_OK) return code;
    auto *iface = static_cast<LWInterface *>(local);
    DiffuseInstance *inst = asDiffuse(iface->inst);
    // The panel is built once per instance and reused by later activations, so its model hints
    // stay those chosen from flagWord at that time. If no panel results, the field stays null and
    // the next activation tries again.
    if (inst != nullptr && inst->panel == nullptr) {
        inst->panel = makeViewPanel(DiffuseControls, DiffuseDataDesc, getDiffusePanelValue,
                                    setDiffusePanelValue, DiffuseCommonHints,
                                    diffuseModelHints(inst->flagWord), inst);
    }
    // Without an instance the interface is still filled, with a null panel, and the activation
    // succeeds.
    fillInterface(iface, inst != nullptr ? inst->panel : nullptr);
    return AFUNC_OK;
}

} // namespace qel
