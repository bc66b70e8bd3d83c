// The AVX2 build of the specular evaluation routines: four lights at a time
// (compiled with -mavx2; chosen at activation when the processor and the
// system support it).
#define QEL_ISA_AVX2 1
#include "specular/specular_eval.inl"
