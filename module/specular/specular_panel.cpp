// The panel of the five specular nodes: one list of sixteen controls, the
// hints every panel gets and one hint list per model that removes what the
// model does not use. Envelope controls edit the host parameters directly;
// the others read and write instance fields through get and set.
#include <cstdint>

#include "frame/blocks.h"
#include "frame/host_binding.h"
#include "frame/node_common.h"
#include "frame/servers.h"
#include "lights/light_selection.h"
#include "specular/specular_instance.h"

namespace qel {

// Describes and serves one panel layout for all five models. The first activation builds the panel
// for an instance from the full control list, the common hints and the hint list picked by its
// server flag; later activations reuse it. Values then flow through getSpecularValue, which
// returns pointers into the instance, and setSpecularValue, which writes the same slots. Controls
// of different models share slots, so the model's hints must remove each control that would show
// another's data.
const LWXPanelControl SpecularControls[] = {
    {CtlColor, "Color", "color-env"},
    {CtlSpecular, "Specular", "percent-env"},
    {CtlGlossiness, "Glossiness", "percent-env"},
    {CtlHighlights, "Highlights", "percent-env"},
    {CtlIOR, "IOR", "float"},
    {CtlUpAxis, "UpAxis", "iChoice"},
    {CtlType, "Type", "iChoice"},
    {CtlSquareThreshold, "SquareThreshold", "float"},
    {CtlNLOffset, "NL Offset", "float"},
    {CtlNLScale, "NL Scale", "float"},
    {CtlNLLinear, "Linear", "iBoolean"},
    {CtlNVOffset, "NV Offset", "float"},
    {CtlNVScale, "NV Scale", "float"},
    {CtlUseNV, "Use NV", "iBoolean"},
    {CtlNVLinear, "Linear", "iBoolean"},
    {CtlLightFilter, "LightFilter", "string"},
    {0, nullptr, nullptr},
};

// Has the same ids in the same order as the control list, and both must change together. Choices
// and booleans become integer here because they are stored as 32-bit switches; the float rows
// point at doubles.
const LWXPanelDataDesc SpecularDataDesc[] = {
    {CtlColor, "", "color-env"},
    {CtlSpecular, "", "percent-env"},
    {CtlGlossiness, "", "percent-env"},
    {CtlHighlights, "", "percent-env"},
    {CtlIOR, "", "float"},
    {CtlUpAxis, "", "integer"},
    {CtlType, "", "integer"},
    {CtlSquareThreshold, "", "float"},
    {CtlNLOffset, "", "float"},
    {CtlNLScale, "", "float"},
    {CtlNLLinear, "", "integer"},
    {CtlNVOffset, "", "float"},
    {CtlNVScale, "", "float"},
    {CtlUseNV, "", "integer"},
    {CtlNVLinear, "", "integer"},
    {CtlLightFilter, "", "string"},
    {0, nullptr, nullptr},
};

namespace {

// A hint list mixes tags, control ids, numbers and pointers in one array, so each entry is cast to
// the common hint type.
#define HINT(v) static_cast<LWXPanelHint>(v)

// The position is the stored value: modelSwitch[0] = 1, the creation default, shows "Y". The null
// entry ends the list.
const char *const UpAxisLabels[] = {"X", "Y", "Z", nullptr};
// Index 0 or 1 is stored in modelSwitch[1].
const char *const TypeLabels[] = {"Round", "Square", nullptr};

// A ranged numeric control: range, hard limits at both ends, setting 0.
#define RANGED(cid, lo, hi, step)                                                                            \
    HINT(XPTAG_RANGE), HINT(cid), HINT(lo), HINT(hi), HINT(step), HINT(XPTAG_HARDMINMAX), HINT(cid),         \
        HINT(1), HINT(1)
#define SETTING0(cid) HINT(XPTAG_TRACK), HINT(cid), HINT(0)
#define REMOVE(cid) HINT(XPTAG_DELETE), HINT(cid)
// The inner zero ends the tag's own list of controls, not the hint array, which needs a further
// HINT(0) at its end.
#define DIVIDER(cid) HINT(XPTAG_DIVADD), HINT(cid), HINT(0)

// These hints name only controls that no model list removes. Specular and Glossiness get hard
// limits of 0 and 1; Highlights gets no range, in line with newTimeSpecular, which does not limit
// it.
const LWXPanelHint CommonHints[] = {
    HINT(XPTAG_CHGNOTIFY),
    reinterpret_cast<LWXPanelHint>(&NotifyPanelChange),
    RANGED(CtlSpecular, 0, 1, 1),
    RANGED(CtlGlossiness, 0, 1, 1),
    SETTING0(CtlSpecular),
    SETTING0(CtlGlossiness),
    DIVIDER(CtlColor),
    DIVIDER(CtlHighlights),
    HINT(0),
};

// "Blinn LW", "Phong STD" and any node without a model of its own.
const LWXPanelHint LobeHints[] = {
    REMOVE(CtlIOR),      REMOVE(CtlUpAxis),   REMOVE(CtlType),     REMOVE(CtlSquareThreshold),
    REMOVE(CtlNLOffset), REMOVE(CtlNLScale),  REMOVE(CtlNVOffset), REMOVE(CtlNVScale),
    REMOVE(CtlUseNV),    REMOVE(CtlNLLinear), REMOVE(CtlNVLinear), HINT(0),
};

// Keeps IOR as the one model control. Its range starts at 1, which is also the value the model is
// created with.
const LWXPanelHint CookTorranceHints[] = {
    REMOVE(CtlUpAxis),
    REMOVE(CtlType),
    REMOVE(CtlSquareThreshold),
    REMOVE(CtlNLOffset),
    REMOVE(CtlNLScale),
    REMOVE(CtlNVOffset),
    REMOVE(CtlNVScale),
    REMOVE(CtlUseNV),
    REMOVE(CtlNLLinear),
    REMOVE(CtlNVLinear),
    RANGED(CtlIOR, 1, 200, 10),
    SETTING0(CtlIOR),
    DIVIDER(CtlIOR),
    HINT(0),
};

// Keeps UpAxis, Type and SquareThreshold. IOR and NL Offset have to go because they share
// modelValue[0] with SquareThreshold, and Use NV and the NL Linear switch because they share the
// slots of UpAxis and Type.
const LWXPanelHint BlinnExHints[] = {
    REMOVE(CtlIOR),
    REMOVE(CtlNLOffset),
    REMOVE(CtlNLScale),
    REMOVE(CtlNVOffset),
    REMOVE(CtlNVScale),
    REMOVE(CtlUseNV),
    REMOVE(CtlNLLinear),
    REMOVE(CtlNVLinear),
    HINT(XPTAG_STRLIST),
    HINT(CtlUpAxis),
    reinterpret_cast<LWXPanelHint>(UpAxisLabels),
    HINT(0),
    HINT(XPTAG_STRLIST),
    HINT(CtlType),
    reinterpret_cast<LWXPanelHint>(TypeLabels),
    HINT(0),
    RANGED(CtlSquareThreshold, 0, 1, 10),
    SETTING0(CtlSquareThreshold),
    // SquareThreshold only matters for "Square".
    HINT(XPTAG_ENABLE),
    HINT(CtlType),
    HINT(0),
    HINT(0),
    HINT(0),
    HINT(CtlSquareThreshold),
    HINT(0),
    DIVIDER(CtlSquareThreshold),
    HINT(0),
};

// Keeps the NL and NV controls. The four removed ones would alias them: IOR and SquareThreshold
// use the slot of NL Offset, UpAxis that of Use NV, and Type that of the NL Linear switch. Offsets
// and scales are all limited to -1..1.
const LWXPanelHint HairHints[] = {
    REMOVE(CtlIOR),
    REMOVE(CtlUpAxis),
    REMOVE(CtlType),
    REMOVE(CtlSquareThreshold),
    RANGED(CtlNLOffset, -1, 1, 1),
    SETTING0(CtlNLOffset),
    RANGED(CtlNLScale, -1, 1, 1),
    SETTING0(CtlNLScale),
    RANGED(CtlNVOffset, -1, 1, 1),
    SETTING0(CtlNVOffset),
    RANGED(CtlNVScale, -1, 1, 1),
    SETTING0(CtlNVScale),
    // The view terms only matter while "Use NV" is on.
    HINT(XPTAG_ENABLE),
    HINT(CtlUseNV),
    HINT(0),
    HINT(0),
    HINT(0),
    HINT(CtlNVOffset),
    HINT(CtlNVScale),
    HINT(CtlNVLinear),
    HINT(0),
    HINT(XPTAG_LEFT),
    HINT(CtlUseNV),
    HINT(0),
    DIVIDER(CtlNVLinear),
    DIVIDER(CtlLightFilter),
    HINT(0),
};

#undef DIVIDER
#undef REMOVE
#undef SETTING0
#undef RANGED
#undef HINT

SpecularInstance *asInstance(void *inst) {
    return static_cast<SpecularInstance *>(inst);
}

} // namespace

const LWXPanelHint *specularCommonHints() {
    return CommonHints;
}

// The first matching flag wins, and everything else gets LobeHints, so a new model with controls
// of its own needs a test here or they stay hidden.
const LWXPanelHint *specularModelHints(std::uint32_t serverFlags) {
    if (serverFlags & CookTorranceFlag) return CookTorranceHints;
    if (serverFlags & BlinnLWExFlag) return BlinnExHints;
    if (serverFlags & HairHilightFlag) return HairHints;
    return LobeHints;
}

// Returns the address of the live field, not a copy, so the pointer is good only while the
// instance exists. The field's type must match the control's row in SpecularDataDesc. Null means
// no instance, an unknown id, or a model control whose input is connected and so overrides the
// stored value.
void *getSpecularValue(void *instance, std::uint32_t vid) {
    SpecularInstance *inst = asInstance(instance);
    if (inst == nullptr) return nullptr;
    switch (vid) {
    case CtlColor:
        return paramControlValue(inst->colorParam, inst->inColor);
    case CtlSpecular:
        return paramControlValue(inst->specularParam, inst->inSpecular);
    case CtlGlossiness:
        return paramControlValue(inst->glossinessParam, inst->inGlossiness);
    case CtlHighlights:
        return paramControlValue(inst->highlightsParam, inst->inHighlights);
    case CtlIOR:
    case CtlSquareThreshold:
        return &inst->modelValue[0];
    case CtlUpAxis:
        // The stored axis is withheld while the input drives it, but stays in modelSwitch[0] and
        // shows again once disconnected.
        return inputConnected(inst->modelInput[InUpAxis]) ? nullptr : &inst->modelSwitch[0];
    case CtlType:
        return &inst->modelSwitch[1];
    case CtlNLOffset:
    case CtlNLScale:
    case CtlNVOffset:
    case CtlNVScale: {
        // Needs the four ids to be consecutive in the order NL Offset, NL Scale, NV Offset, NV
        // Scale. NV Offset gives 2, which selects both modelInput[2] and modelValue[2].
        const int i = static_cast<int>(vid - CtlNLOffset);
        return inputConnected(inst->modelInput[i]) ? nullptr : &inst->modelValue[i];
    }
    case CtlUseNV:
        return &inst->modelSwitch[0];
    case CtlNLLinear:
        return &inst->modelSwitch[1];
    case CtlNVLinear:
        return &inst->modelSwitch[2];
    case CtlLightFilter:
        return inst->lightSel.filterText;
    default:
        return nullptr;
    }
}

// Returns 1 when the id was handled and 0 for no instance, a null value or an unknown id. It must
// write each value to the slot getSpecularValue reads for the same id.
std::int32_t setSpecularValue(void *instance, std::uint32_t vid, void *value) {
    SpecularInstance *inst = asInstance(instance);
    if (inst == nullptr) return 0;
    switch (vid) {
    case CtlColor:
    case CtlSpecular:
    case CtlGlossiness:
    case CtlHighlights:
        return 1; // the panel edited the host parameter itself
    default:
        break;
    }
    // Comes after the envelope controls so that they are accepted even with a null value; the
    // cases below all use it.
    if (value == nullptr) return 0;
    switch (vid) {
    case CtlIOR:
    case CtlSquareThreshold:
    case CtlNLOffset:
        // All three ids mean slot 0, since only one of them is left on a given model's panel.
        inst->modelValue[0] = *static_cast<const double *>(value);
        return 1;
    case CtlNLScale:
    case CtlNVOffset:
    case CtlNVScale:
        // The distance from CtlNLOffset is the slot, so NV Scale writes modelValue[3].
        inst->modelValue[vid - CtlNLOffset] = *static_cast<const double *>(value);
        return 1;
    case CtlUpAxis:
        // Only the three axes exist; the stored value is what evaluation uses.
        inst->modelSwitch[0] = upAxisIndex(*static_cast<const std::int32_t *>(value));
        return 1;
    case CtlType:
        // Stored as given; saving reduces any non-zero value to 1.
        inst->modelSwitch[1] = *static_cast<const std::int32_t *>(value);
        return 1;
    case CtlUseNV:
    case CtlNLLinear:
    case CtlNVLinear:
        // Relies on CtlUseNV, CtlNLLinear and CtlNVLinear being consecutive in that order, giving
        // slots 0, 1 and 2 as in the getter.
        inst->modelSwitch[vid - CtlUseNV] = *static_cast<const std::int32_t *>(value);
        return 1;
    // The result of the parse is not passed on: the edit counts as handled either way, and the
    // getter then returns whatever filter text the selection holds.
    case CtlLightFilter:
        // When memory is short the old filter stays.
        ParseLightFilter(static_cast<const char *>(value), &inst->lightSel);
        return 1;
    default:
        return 0;
    }
}

// The version is bound before local is touched. A missing interface or instance is also answered
// with AFUNC_BADVERSION.
std::int32_t activateSpecularPanel(std::int32_t version, GlobalFunc global, void *local, void *) {
    if (bindPanelActivation(version, global) != AFUNC_OK) return AFUNC_BADVERSION;
    auto *ui = static_cast<LWInterface *>(local);
    if (ui == nullptr) return AFUNC_BADVERSION;
    SpecularInstance *inst = asInstance(ui->inst);
    if (inst == nullptr) return AFUNC_BADVERSION;
    // One panel per instance, made on first use and owned by it until destroySpecular. The model
    // hints are fixed at this point, which holds because serverFlags is set only at creation.
    if (inst->panel == nullptr) {
        inst->panel = makeViewPanel(SpecularControls, SpecularDataDesc, getSpecularValue, setSpecularValue,
                                    CommonHints, specularModelHints(inst->serverFlags), inst);
    }
    fillInterface(ui, inst->panel);
    return AFUNC_OK;
}

} // namespace qel
