// The AVX2 build of the specular evaluation routines: four lights at a time
// (chosen at activation when the processor and the system support AVX2).
// The shared headers are compiled for the baseline; only the build's own
// code between the markers is compiled for AVX2 (frame/isa_target.h).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "frame/host_binding.h"
#include "frame/isa_target.h"
#include "frame/light_batch.h"
#include "frame/node_common.h"
#include "specular/specular_eval.h"
#include "specular/specular_instance.h"

#define QEL_ISA_AVX2 1
QEL_BEGIN_AVX2
#include "specular/specular_eval.inl"
QEL_END_AVX2
