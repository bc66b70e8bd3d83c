// The SSE4.1 build of the diffuse evaluation routines: the same source, with
// the dot products taken by the SSE4.1 dot-product instruction.
#define QEL_ISA_SSE41 1
#include "diffuse/diffuse_eval.inl"
