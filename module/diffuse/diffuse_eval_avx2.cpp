// The AVX2 build of the diffuse evaluation routines: "OrenNayar" and
// "Blinn D" four lights at a time, "Lambert" one light at a time as in the
// other builds (chosen at activation when the processor and the system
// support AVX2).
// The shared headers are compiled for the baseline; only the build's own
// code between the markers is compiled for AVX2 (frame/isa_target.h).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "diffuse/diffuse.h"
#include "frame/host_binding.h"
#include "frame/isa_target.h"
#include "frame/light_batch.h"
#include "frame/node_common.h"

#define QEL_ISA_AVX2 1
QEL_BEGIN_AVX2
#include "diffuse/diffuse_eval.inl"
QEL_END_AVX2
