// Activation of the three diffuse node servers. They differ only in the
// ModelFlag they put into the private word and the evaluation they install.
#include <cstdint>

#include "diffuse/diffuse.h"
#include "frame/host_binding.h"
#include "frame/servers.h"

namespace qel {

namespace {

const FamilyCallbacks DiffuseFamily = {
    createDiffuse, destroyDiffuse, copyDiffuse, loadDiffuse,
    saveDiffuse,   newTimeDiffuse, initDiffuse, cleanupDiffuse,
};

} // namespace

std::int32_t activateLambert(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, LambertModel,
                              EvaluateBuilds{plain::evaluateLambert, sse41::evaluateLambert, avx2::evaluateLambert},
                              DiffuseFamily);
}

std::int32_t activateOrenNayar(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, OrenNayarModel,
                              EvaluateBuilds{plain::evaluateOrenNayar, sse41::evaluateOrenNayar, avx2::evaluateOrenNayar},
                              DiffuseFamily);
}

std::int32_t activateBlinnD(std::int32_t version, GlobalFunc global, void *local, void *) {
    return activateNodeFamily(version, global, local, BlinnDModel,
                              EvaluateBuilds{plain::evaluateBlinnD, sse41::evaluateBlinnD, avx2::evaluateBlinnD},
                              DiffuseFamily);
}

} // namespace qel
