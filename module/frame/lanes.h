// Four lights at a time in the AVX2 builds: a lane type holding one double
// per light and the operations the light loops need, each doing in every
// lane exactly what the scalar code does for one light. Additions,
// multiplications, divisions and square roots round the same in a lane as in
// a scalar register, and multiply-adds are never formed (contraction is off
// for the whole build), so a lane's result is bit for bit the scalar one.
// What does not map one to one is written out:
// - a comparison picks with a compare and a select, in the scalar's own
//   order of operands, so NaN and signed zeros come out as the scalar
//   conditional gives them (std::min(a, b) is b < a ? b : a);
// - a branch becomes both sides and a select;
// - negation flips the sign bit, as the scalar unary minus does;
// - library calls (pow, exp, acos, tan, sin, cos) are made one lane at a
//   time with the C runtime's own functions (eachLane).
//
// Only the AVX2 builds (sources named *_avx2.cpp) include this header, between
// their QEL_BEGIN_AVX2 and QEL_END_AVX2 (frame/isa_target.h).
#pragma once

#include <immintrin.h>

#include "frame/light_batch.h"

namespace qel::avx2 {

inline constexpr int LaneCount = 4;

// One double per light.
struct V {
    __m256d v;
};

// Lanes where a comparison holds (all bits set), and the same as bits 0..3.
struct Mask {
    __m256d m;
};
inline int bitsOf(Mask m) { return _mm256_movemask_pd(m.m); }
// The lanes 0 .. n-1.
inline int firstLanes(int n) { return (1 << n) - 1; }

inline V splat(double x) { return V{_mm256_set1_pd(x)}; }
inline V operator+(V a, V b) { return V{_mm256_add_pd(a.v, b.v)}; }
inline V operator-(V a, V b) { return V{_mm256_sub_pd(a.v, b.v)}; }
inline V operator*(V a, V b) { return V{_mm256_mul_pd(a.v, b.v)}; }
inline V operator/(V a, V b) { return V{_mm256_div_pd(a.v, b.v)}; }
inline V operator+(V a, double b) { return a + splat(b); }
inline V operator-(V a, double b) { return a - splat(b); }
inline V operator*(V a, double b) { return a * splat(b); }
inline V operator/(V a, double b) { return a / splat(b); }
inline V operator+(double a, V b) { return splat(a) + b; }
inline V operator-(double a, V b) { return splat(a) - b; }
inline V operator*(double a, V b) { return splat(a) * b; }
inline V operator/(double a, V b) { return splat(a) / b; }
// The sign bit flipped, as unary minus does (-(+0) is -0).
inline V operator-(V a) { return V{_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }
inline V sqrt(V a) { return V{_mm256_sqrt_pd(a.v)}; }
// The sign bit cleared, as fabs does.
inline V fabs(V a) { return V{_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }

// Ordered comparisons: false where either side is NaN, as in C++.
inline Mask operator<(V a, V b) { return Mask{_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask operator>(V a, V b) { return Mask{_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Mask operator<=(V a, V b) { return Mask{_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
inline Mask operator<(V a, double b) { return a < splat(b); }
inline Mask operator>(V a, double b) { return a > splat(b); }
inline Mask operator<=(V a, double b) { return a <= splat(b); }
inline Mask operator<(double a, V b) { return splat(a) < b; }
inline Mask operator>(double a, V b) { return splat(a) > b; }
inline Mask operator&&(Mask a, Mask b) { return Mask{_mm256_and_pd(a.m, b.m)}; }
inline Mask operator||(Mask a, Mask b) { return Mask{_mm256_or_pd(a.m, b.m)}; }
// Where the comparison does not hold; !(x > 0) is true for NaN.
inline Mask operator!(Mask a) {
    return Mask{_mm256_xor_pd(a.m, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))};
}
// A switch of the sample, the same in every lane.
inline Mask allLanes(bool on) { return Mask{_mm256_castsi256_pd(_mm256_set1_epi64x(on ? -1 : 0))}; }

// m ? a : b, lane by lane.
inline V select(Mask m, V a, V b) { return V{_mm256_blendv_pd(b.v, a.v, m.m)}; }
inline V select(Mask m, double a, V b) { return select(m, splat(a), b); }
inline V select(Mask m, V a, double b) { return select(m, a, splat(b)); }

// std::min(a, b) and std::max(a, b), operand order included.
inline V minOf(V a, V b) { return select(b < a, b, a); }
inline V maxOf(V a, V b) { return select(a < b, b, a); }

// One three-vector per light.
struct V3 {
    V x, y, z;
};

inline V3 splat3(const double a[3]) { return V3{splat(a[0]), splat(a[1]), splat(a[2])}; }
inline V3 operator+(const V3 &a, const V3 &b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(const V3 &a) { return V3{-a.x, -a.y, -a.z}; }

// x·x + y·y, then + z·z: the scalar order.
inline V dot3(const V3 &a, const V3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline V3 select3(Mask m, const V3 &a, const V3 &b) {
    return V3{select(m, a.x, b.x), select(m, a.y, b.y), select(m, a.z, b.z)};
}

// v scaled by 1/sqrt(v·v) where v·v > 0, else unchanged: normalizeInPlace.
inline void normalizeInPlace(V3 &v) {
    const V len2 = dot3(v, v);
    const V s = 1.0 / sqrt(len2);
    v = select3(len2 > 0.0, V3{v.x * s, v.y * s, v.z * s}, v);
}

inline V lanesOf(const double x[LaneCount]) { return V{_mm256_loadu_pd(x)}; }
inline void store(double x[LaneCount], V a) { _mm256_storeu_pd(x, a.v); }

// f(x) in the lanes of `bits`, one lane at a time; other lanes keep x.
// (Unaligned moves: the Windows build cannot count on a 32-byte aligned
// stack.)
template <class F> inline V eachLane(V a, int bits, F &&f) {
    double x[LaneCount];
    _mm256_storeu_pd(x, a.v);
    for (int k = 0; k < LaneCount; ++k)
        if (bits & (1 << k)) x[k] = f(x[k]);
    return V{_mm256_loadu_pd(x)};
}

// The directions of lights first .. first + n - 1 of a batch (n of 1 to 4);
// the lanes past n repeat the first light and are to be ignored.
inline V3 lightDirs(const LitLights &lit, int first, int n) {
    const double(*d)[3] = lit.dir + first;
    const int k1 = n > 1 ? 1 : 0, k2 = n > 2 ? 2 : 0, k3 = n > 3 ? 3 : 0;
    return V3{V{_mm256_setr_pd(d[0][0], d[k1][0], d[k2][0], d[k3][0])},
              V{_mm256_setr_pd(d[0][1], d[k1][1], d[k2][1], d[k3][1])},
              V{_mm256_setr_pd(d[0][2], d[k1][2], d[k2][2], d[k3][2])}};
}

} // namespace qel::avx2
