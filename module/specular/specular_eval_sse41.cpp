// The SSE4.1 build of the specular evaluation routines (compiled with
// -msse4.1; chosen at activation when the processor has the instruction).
#define QEL_ISA_SSE41 1
#include "specular/specular_eval.inl"
