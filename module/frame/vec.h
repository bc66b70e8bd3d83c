// Three-vector helpers of the evaluation routines, in one build per
// instruction set. Every build adds the products in the same order
// (x·x + y·y, then + z·z), so the builds give bit-identical results as long
// as multiply-adds are not contracted.
//
// The SSE4.1 build used to form x·x + y·y with the SSE4.1 dot-product
// instruction. On the processors measured (AMD Zen 3) that instruction has a
// longer latency than the two multiplies and the add it replaces, and the
// loops that wait on their dot products ran 2 to 15 % slower than the plain
// build; so every build now writes the dot product as plain arithmetic and
// the SSE4.1 build differs only in what the compiler may use for the rest.
//
// Everything lives in a namespace named after the build (a source defines
// QEL_ISA_SSE41 or QEL_ISA_AVX2 before including this header), so the builds
// of these inline functions never collide.
#pragma once

#include <cmath>

#if defined(QEL_ISA_AVX2)
#define QEL_ISA avx2
#elif defined(QEL_ISA_SSE41)
#define QEL_ISA sse41
#else
#define QEL_ISA plain
#endif

namespace qel::QEL_ISA {

inline double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void scale3(double v[3], double s) {
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
}

// v scaled to unit length when its squared length is positive; a zero vector
// stays zero.
inline void normalizeInPlace(double v[3]) {
    const double len2 = dot3(v, v);
    if (len2 > 0.0) scale3(v, 1.0 / std::sqrt(len2));
}

// v = -v, scaled to unit length when its squared length is positive.
inline void negateNormalize(double v[3]) {
    v[0] = -v[0];
    v[1] = -v[1];
    v[2] = -v[2];
    normalizeInPlace(v);
}

// The cosine between the normal and the normalised half vector of two
// incoming directions (light and view, both along the direction of travel).
// Answers false (reject) when the cosine is 0 or less; c is written either way.
inline bool blinnHalfCosine(double &c, const double normalIn[3], const double lightIn[3],
                            const double rayDir[3]) {
    double h[3] = {lightIn[0] + rayDir[0], lightIn[1] + rayDir[1], lightIn[2] + rayDir[2]};
    normalizeInPlace(h);
    c = dot3(h, normalIn);
    return c > 0.0;
}

} // namespace qel::QEL_ISA
