// The AVX2 builds' code is compiled for AVX2 between QEL_BEGIN_AVX2 and
// QEL_END_AVX2 only; everything a build shares with the others (the
// standard library, the host glue, the light batch) is included before and
// compiled for the baseline processor like everywhere else. Were the whole
// source compiled with -mavx2, an inline function it shares with the plain
// build (std::min, gatherLights) could be emitted out of line in AVX2
// instructions, and the linker may keep that copy for the plain build too:
// a processor without AVX2 would then stop at it.
//
// Include the shared headers first, then this header, then the build's
// source between the two markers.
#pragma once

#include <immintrin.h>

#if defined(__clang__)
#define QEL_BEGIN_AVX2 _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define QEL_END_AVX2 _Pragma("clang attribute pop")
#else
#define QEL_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define QEL_END_AVX2 _Pragma("GCC pop_options")
#endif
