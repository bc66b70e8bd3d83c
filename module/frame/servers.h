// Activation routines of the servers: one for each node of the node table
// (frame/node_table.h) and one panel activation for each family; registry.cpp
// puts them into the server table.
#pragma once

#include <cstdint>

#include "lwsdk.h"

namespace qel {

std::int32_t activateBlinnLW(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activatePhongStd(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateCookTorrance(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateBlinnLWEx(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateHairHilight(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateSpecularPanel(std::int32_t version, GlobalFunc global, void *local, void *data);

std::int32_t activateLambert(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateOrenNayar(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateBlinnD(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateDiffusePanel(std::int32_t version, GlobalFunc global, void *local, void *data);

std::int32_t activateShadow(std::int32_t version, GlobalFunc global, void *local, void *data);
std::int32_t activateShadowPanel(std::int32_t version, GlobalFunc global, void *local, void *data);

} // namespace qel
