// The baseline build of the diffuse evaluation routines.
#include "diffuse/diffuse_eval.inl"
