// Placeholder activations until the Shadow node lands.
#include "frame/servers.h"

namespace qel {
std::int32_t activateShadow(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateShadowPanel(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADVERSION; }
} // namespace qel
