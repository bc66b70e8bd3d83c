// The SSE4.1 build of the diffuse evaluation routines (compiled with
// -msse4.1; chosen at activation when the processor has SSE4.1 but not AVX2).
#define QEL_ISA_SSE41 1
#include "diffuse/diffuse_eval.inl"
