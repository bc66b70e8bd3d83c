// Activation of the three diffuse node servers. They differ only in the
// ModelFlag they put into the private word and the evaluation they install.
#include <cstdint>

#include "diffuse/diffuse.h"
#include "frame/host_binding.h"
#include "frame/servers.h"

namespace qel {

namespace {

using EvaluateFunc = void (*)(LWInstance, LWNodalAccess *, NodeOutputID, NodeValue);

const FamilyCallbacks DiffuseFamily = {
    createDiffuse, destroyDiffuse, copyDiffuse, loadDiffuse,
    saveDiffuse,   newTimeDiffuse, initDiffuse, cleanupDiffuse,
};

std::int32_t activateDiffuseModel(std::int32_t version, GlobalFunc global, void *local,
                                  std::uint32_t model, EvaluateFunc plainBuild,
                                  EvaluateFunc sse41Build) {
    const HostBinding binding = BindHost(global);
    if (binding.hostBuild == 0) return AFUNC_BADGLOBAL;
    auto *handler = static_cast<LWNodeHandler *>(local);
    if (handler == nullptr) return AFUNC_BADGLOBAL;
    if (handler->inst != nullptr)
        handler->inst->priv =
            reinterpret_cast<void *>(static_cast<std::uintptr_t>(binding.layoutFlag | model));
    handler->evaluate = (binding.cpuCaps & CpuSse41) ? sse41Build : plainBuild;
    FillNodeCallbacks(handler, version, binding.layoutFlag, DiffuseFamily);
    return AFUNC_OK;
}

} // namespace

std::int32_t activateLambert(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateDiffuseModel(version, global, local, LambertModel, plain::evaluateLambert,
                                sse41::evaluateLambert);
}

std::int32_t activateOrenNayar(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateDiffuseModel(version, global, local, OrenNayarModel,
                                plain::evaluateOrenNayar, sse41::evaluateOrenNayar);
}

std::int32_t activateBlinnD(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateDiffuseModel(version, global, local, BlinnDModel, plain::evaluateBlinnD,
                                sse41::evaluateBlinnD);
}

} // namespace qel
