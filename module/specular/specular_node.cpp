// Placeholder activations until the specular family lands.
#include "frame/servers.h"

namespace qel {
std::int32_t activateBlinnLW(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activatePhongStd(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateCookTorrance(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateBlinnLWEx(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateHairHilight(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADGLOBAL; }
std::int32_t activateSpecularPanel(std::int32_t, GlobalFunc, void *, void *) { return AFUNC_BADVERSION; }
} // namespace qel
