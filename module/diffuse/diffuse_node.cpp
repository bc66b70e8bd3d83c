// Placeholder activations until the diffuse family lands.
#include "frame/servers.h"

namespace qel {
std::int32_t activateLambert(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateOrenNayar(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateBlinnD(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateDiffusePanel(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADVERSION; }
} // namespace qel
