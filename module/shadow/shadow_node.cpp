// The Shadow node's instance, its render callbacks, its evaluation and the
// activation that installs them.
#include "shadow/shadow_node.h"

#include <cstdint>
#include <cstdio>

#include "frame/blocks.h"
#include "frame/host_binding.h"
#include "frame/memory.h"
#include "frame/node_common.h"
#include "frame/servers.h"
#include "frame/vec.h"
#include "shadow/shadow_term.h"

namespace qel {
namespace {

// Turns one node into a grey shadow mask. Create, load and copy give an instance its light filter,
// a render's init turns that filter into a light list, and each sample's evaluation hands the list
// to the shadow term and writes the result as grey. Activation ties these together: it binds the
// host first, then installs either the full set of callbacks or, without the layout flag, an
// evaluation that answers black and needs no list. The light list is shared state: init must run
// before evaluation, and cleanup empties it.
ShadowInstance *asShadow(LWInstance inst) { return static_cast<ShadowInstance *>(inst); }

void writeGrey(NodeValue value, double level) {
    const double rgb[3] = {level, level, level};
    answerColor(value, rgb);
}

// These two wrap host calls as plain functions, because ShadowScene takes its light and object
// queries as callables.
std::uint32_t hostLightFlags(LWItemID light) { return Host.light->flags(light); }
std::uint32_t hostShadowOpts(LWItemID object) { return Host.object->shadowOpts(object); }

} // namespace

void updateShadowInfo(ShadowInstance *inst) {
    // A filter "Key*;!Fill" with three lights selected gives "Flt:2 / Lgt:3". Even two counts of
    // full 32-bit width fit in the 64 bytes.
    std::snprintf(inst->infoText, sizeof inst->infoText, "Flt:%d / Lgt:%d",
                  static_cast<int>(inst->lightSel.entryCount),
                  static_cast<int>(inst->lightSel.lightCount));
}

LWInstance createShadow(void *priv, void *context, LWError *err) {
    auto *inst = createNodeRecord(priv, &ShadowInstance::lightSel, err);
    if (inst == nullptr) return nullptr;
    // priv carries the layout flag as an integer, not an address. It is kept because destroyShadow
    // needs it to decide whether the light array is released.
    inst->serverFlags = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(priv));

    inst->node = static_cast<NodeID>(context);
    showRenderedPreview(inst->node);
    inst->normalInput = createInput(inst->node, NOT_VECTOR, "Normal", shadowInputEvent);
    inst->outColor = createOutput(inst->node, NOT_COLOR, "Color");
    return inst;
}

void destroyShadow(LWInstance instance) {
    ShadowInstance *inst = asShadow(instance);
    if (inst == nullptr) return;
    // The selection and the panel go before the record, since both are reached through it.
    freeLightSelection(&inst->lightSel, static_cast<std::uint32_t>(inst->serverFlags) & LayoutFlag);
    destroyPanel(inst->panel);
    release(inst);
}

LWError copyShadow(LWInstance toInstance, LWInstance fromInstance) {
    ShadowInstance *to = asShadow(toInstance);
    const ShadowInstance *from = asShadow(fromInstance);
    // Parsing the text again gives the copy its own block; copying the entries would leave two
    // instances owning one. When the parse fails the target keeps its old filter, and useVMap is
    // not copied either.
    if (ParseLightFilter(from->lightSel.filterText, &to->lightSel) != 0) return CopyErr;
    updateShadowInfo(to);
    to->useVMap = from->useVMap;
    return nullptr;
}

LWError loadShadow(LWInstance instance, const LWLoadState *state) {
    ShadowInstance *inst = asShadow(instance);
    // An id of 0 ends the loop. Blocks with an unknown id are closed by endBlk without being read.
    while (const std::uint32_t id = state->findBlk(state->readData, BlockIdTable)) {
        if (id == IdFILT && !loadFilterBlock(state, &inst->lightSel)) return LoadErr;
        state->endBlk(state->readData);
    }
    updateShadowInfo(inst);
    return nullptr;
}

LWError saveShadow(LWInstance instance, const LWSaveState *state) {
    saveFilterBlock(state, asShadow(instance)->lightSel);
    return nullptr;
}

LWError initShadow(LWInstance instance, std::int32_t mode) {
    ShadowInstance *inst = asShadow(instance);
    // Null means memory ran out; a scene without lights still yields an array, with a count of 0.
    // The mask is not applied to lights that an '@' entry decides.
    if (BuildLightList(&inst->lightSel, mode, NoDiffuseMask) == nullptr) return InitErr;
    updateShadowInfo(inst);
    return nullptr;
}

// The array and its capacity stay, so the next init allocates only if the scene has gained lights.
// infoText is not rewritten and keeps showing the count of the last render.
void cleanupShadow(LWInstance instance) { asShadow(instance)->lightSel.lightCount = 0; }

LWError newTimeShadow(LWInstance instance, LWFrame, LWTime) {
    refreshPanel(asShadow(instance)->panel);
    return nullptr;
}

std::int32_t shadowInputEvent(void *userData, NodeInputID, std::int32_t, std::int32_t) {
    if (const ShadowInstance *inst = asShadow(userData)) refreshPanel(inst->panel);
    return 1;
}

void evaluateShadow(LWInstance instance, LWNodalAccess *access, NodeOutputID, NodeValue value) {
    const ShadowInstance *inst = asShadow(instance);
    // Returning here leaves value unwritten, unlike the cases below that answer black.
    if (access->illuminate == nullptr) return;
    // Shadow rays, previews and rays leaving into an undefined medium get no
    // shadow test of their own.
    if ((access->flags & (LWRT_SHADOW | LWRT_PREVIEW | LWRT_EXITING)) != 0) {
        writeGrey(value, 0.0);
        return;
    }
    const LWItemID object = access->objID;
    const std::uint32_t opts = Host.object->shadowOpts(object);
    if ((opts & LWOSHAD_RECEIVE) == 0) {
        writeGrey(value, 0.0);
        return;
    }
    // Without the ray queries nothing can be decided about this sample, so
    // it is left alone like one without illumination.
    if (access->rayShade == nullptr || access->illuminateSample == nullptr) return;

    double normal[3] = {0.0, 0.0, 0.0};
    // A connected normal may have any length, so it is normalised; a zero vector stays zero.
    if (inputConnected(inst->normalInput)) {
        evalInput(Host.input, inst->normalInput, access, normal);
        plain::normalizeInPlace(normal);
    } else {
        normal[0] = access->wNorm0[0];
        normal[1] = access->wNorm0[1];
        normal[2] = access->wNorm0[2];
    }

    double origin[3];
    // The offset distance is asked of the host only when the offset is on, so hosts of build 1539
    // or lower never get that call.
    const bool pushOff = ShadowOriginOffset;
    shadowRayOrigin(origin, access->wPos, normal, pushOff,
                    pushOff ? Host.object->shadowoffsetdistance(object) : 0.0);

    const ShadowScene scene{access, hostLightFlags, LightExcluded, hostShadowOpts};
    const SelfShadowing self =
        (opts & LWOSHAD_SELF) != 0 ? SelfShadowing::On : SelfShadowing::Off;
    // The list is only read here; init has already settled which lights count, so no names are
    // matched per sample.
    const double r = shadowTerm(scene, inst->lightSel.lights, inst->lightSel.lightCount, origin,
                                normal, self);
    writeGrey(value, r);
}

void evaluateShadowModeler(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue value) {
    writeGrey(value, 0.0);
}

std::int32_t activateShadow(std::int32_t version, GlobalFunc global, void *local, void *) {
    if (version > NodeClassVersion) return AFUNC_BADVERSION;
    auto *handler = static_cast<LWNodeHandler *>(local);
    if (handler == nullptr) return AFUNC_BADGLOBAL;
    // As for the other nodes: flags exists from class version 3 on.
    if (version >= FlagsVersion) handler->flags = answerNoFlags;

    // Binding comes before the instance and render callbacks are installed, since these reach the
    // host through what it binds.
    const HostBinding binding = BindHost(global);
    if (binding.hostBuild == 0) return AFUNC_BADGLOBAL;
    // Newer hosts expect shadow rays to leave the surface by the object's
    // ray offset.
    if (binding.hostBuild > 1539) ShadowOriginOffset = true;

    const bool layout = binding.layoutFlag != 0;
    if (LWInstanceFuncs *inst = handler->inst) {
        // The flag travels in the pointer's value, and createShadow casts it back; nothing may
        // dereference priv.
        inst->priv = reinterpret_cast<void *>(static_cast<std::uintptr_t>(binding.layoutFlag));
        inst->create = createShadow;
        inst->destroy = destroyShadow;
        inst->load = loadShadow;
        inst->save = saveShadow;
        inst->copy = copyShadow;
    }
    if (LWRenderFuncs *rend = handler->rend) {
        rend->newTime = newTimeShadow;
        // Without the layout flag no light list is built, which is enough because
        // evaluateShadowModeler never looks at one.
        rend->init = layout ? initShadow : initNothing;
        rend->cleanup = layout ? cleanupShadow : cleanupNothing;
    }
    if (layout) {
        if (LWItemFuncs *item = handler->item) {
            item->useItems = useAllItems;
            item->changeID = ignoreChangeID;
            item->changeName = ignoreNameChange;
        }
        handler->evaluate = evaluateShadow;
    } else {
        handler->evaluate = evaluateShadowModeler;
    }
    return AFUNC_OK;
}

} // namespace qel
