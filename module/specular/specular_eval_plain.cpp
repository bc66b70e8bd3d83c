// The baseline build of the specular evaluation routines.
#include "specular/specular_eval.inl"
