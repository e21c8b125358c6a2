// The one vector layer: the processor level the vector paths may use, and
// the lane operations they are written over. A transform written once over
// a lane type V runs one value per lane: in lanes1 (plain float, the
// portable path), lanes4 (128-bit vectors) or lanes8 (256-bit vectors, only
// inside code compiled for that level). Each lane does the same operations
// in the same order as the one-lane code, so every level gives the same bits.
// Beside the float lanes each width has double lanes (D); lanes1, and lanes8
// at SIMD_AVX2, also have 64-bit integer lanes (Q), one per double lane.
//
// Built with NADRI_SIMD_OFF (cmake -DNADRI_SIMD=OFF) there are no vector
// types at all and the level is always SIMD_PORTABLE.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(NADRI_SIMD_OFF)
#define NADRI_LANES 1
#include <immintrin.h>
#else
#define NADRI_LANES 0
#endif

// Levels, each including the ones below it.
enum simd_levels {
    SIMD_PORTABLE = 0,  // plain C++
    SIMD_SSE2 = 1,      // 4 float lanes
    SIMD_AVX = 2,       // 8 float lanes
    SIMD_AVX2 = 3,      // with 256-bit integer operations and BMI2
    SIMD_AVX512 = 4,    // 16 float lanes (AVX-512 F), for the widest loops
};

// Highest level the processor (and the build) offers.
int simd_machine_level();

// Below 0 until first asked; the machine's level from then on (a test may
// force a lower one). Atomic: decoders in any threads may ask first.
extern std::atomic<int> simd_current;
int simd_settle();  // sets simd_current to the machine's level

// The level the vector paths use: the machine's, unless a test forced a
// lower one.
inline int simd_level()
{
    const int l = simd_current.load(std::memory_order_relaxed);
    return l >= 0 ? l : simd_settle();
}

#define LANES_INLINE __attribute__((always_inline)) inline

// The largest magnitude in pcm[0 .. n), NaN left out, as a running maximum
// from 0 finds it, at the machine's level (the check of every decoded block
// when playing through: as one chain of compares it was a fifth of a
// decode).
float block_peak(const float* pcm, int n);

namespace lanes1 {
typedef float V;
constexpr int width = 1;

LANES_INLINE uint32_t bits(V a)
{
    uint32_t u;
    std::memcpy(&u, &a, 4);
    return u;
}
LANES_INLINE V from_bits(uint32_t u)
{
    V a;
    std::memcpy(&a, &u, 4);
    return a;
}
LANES_INLINE V vsplat(float c) { return c; }
LANES_INLINE V vzero() { return 0.0f; }
LANES_INLINE V vload(const float* p) { return *p; }
LANES_INLINE V vconst(const float* p) { return *p; }  // p aligned to the vector size
LANES_INLINE void vstore(float* p, V a) { *p = a; }
LANES_INLINE V vadd(V a, V b) { return a + b; }
LANES_INLINE V vsub(V a, V b) { return a - b; }
LANES_INLINE V vmul(V a, V b) { return a * b; }
LANES_INLINE V vneg(V a) { return -a; }
LANES_INLINE V vor(V a, V b) { return from_bits(bits(a) | bits(b)); }
LANES_INLINE V vreverse(V a) { return a; }
// Lanes in reverse order: lane l from / to p[width - 1 - l].
LANES_INLINE V vload_reversed(const float* p) { return *p; }
LANES_INLINE void vstore_reversed(float* p, V a) { *p = a; }
// Masks: all bits set in a lane where the condition holds.
LANES_INLINE V vquiet(V a) { return from_bits((bits(a) & 0x7FFFFFFFu) == 0 ? 0xFFFFFFFFu : 0u); }
LANES_INLINE bool vany(V m) { return bits(m) != 0; }
LANES_INLINE bool vall_zero(V a) { return (bits(a) & 0x7FFFFFFFu) == 0; }
LANES_INLINE V vselect(V m, V a, V b) { return (bits(m) ? b : a); }  // b where m, else a
LANES_INLINE V vclear(V m, V a) { return bits(m) ? 0.0f : a; }       // 0 where m, else a
// Lane l of a, b and c to p[3 l], p[3 l + 1] and p[3 l + 2].
LANES_INLINE void vstore_interleaved3(float* p, V a, V b, V c)
{
    p[0] = a;
    p[1] = b;
    p[2] = c;
}
// Values c..c+3 (or c, c+1) of the row of each lane, row l at p + l stride,
// as lane vectors, and back.
LANES_INLINE void rows_load4(const float* p, int, V& c0, V& c1, V& c2, V& c3)
{
    c0 = p[0];
    c1 = p[1];
    c2 = p[2];
    c3 = p[3];
}
// The same from rows anywhere: row l at row[l].
LANES_INLINE void rows_load4(const float* const* row, int c, V& c0, V& c1, V& c2, V& c3)
{
    rows_load4(row[0] + c, 0, c0, c1, c2, c3);
}
LANES_INLINE void rows_load2(const float* p, int, V& c0, V& c1)
{
    c0 = p[0];
    c1 = p[1];
}
LANES_INLINE void rows_store4(float* p, int, V c0, V c1, V c2, V c3)
{
    p[0] = c0;
    p[1] = c1;
    p[2] = c2;
    p[3] = c3;
}
// The square transpose of width vectors in place: lane l of r[k] becomes
// lane k of r[l].
LANES_INLINE void vtranspose(V*) {}
// Float lanes bounded and cleaned.
LANES_INLINE V vmin(V a, V b) { return a < b ? a : b; }
LANES_INLINE V vmax(V a, V b) { return a > b ? a : b; }
LANES_INLINE V vclear_nan(V a) { return a == a ? a : 0.0f; }  // NaN lanes to +0

// Double lanes, for what must round once from double: D holds dwidth
// doubles, DF the same values as floats, and a float vector V splits into
// dparts of them. I holds dwidth int32 values, P16 eight int16 values.
typedef double D;
typedef float DF;
typedef int32_t I;
struct P16 {
    int16_t v[8];
};
constexpr int dwidth = 1;
constexpr int dparts = width / dwidth;

LANES_INLINE D dsplat(double c) { return c; }
LANES_INLINE D dconst(const double* p) { return *p; }  // p aligned to the vector size
LANES_INLINE D dload(const float* p) { return *p; }    // dwidth floats widened
LANES_INLINE void dstore(float* p, D a) { *p = static_cast<float>(a); }
LANES_INLINE D dadd(D a, D b) { return a + b; }
LANES_INLINE D dmul(D a, D b) { return a * b; }
LANES_INLINE D dmin(D a, D b) { return a < b ? a : b; }
LANES_INLINE D dmax(D a, D b) { return a > b ? a : b; }
LANES_INLINE D dclear_nan(D a) { return a == a ? a : 0.0; }
LANES_INLINE D dwiden(DF a) { return a; }
LANES_INLINE DF dnarrow(D a) { return static_cast<float>(a); }
LANES_INLINE void vsplit(V a, DF* parts) { parts[0] = a; }
LANES_INLINE V vjoin(const DF* parts) { return parts[0]; }
// Floor to int32; only for values whose floor an int32 holds: the
// truncation, less 1 where it went up (as the vector levels do it).
LANES_INLINE I dfloor_i32(D a)
{
    const int32_t t = static_cast<int32_t>(a);
    return static_cast<double>(t) > a ? t - 1 : t;
}
LANES_INLINE int16_t saturate16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
// Eight int32 values from 8 / dwidth parts, saturated to int16.
LANES_INLINE P16 pack16(const I* parts)
{
    P16 r;
    for (int k = 0; k < 8; ++k) r.v[k] = saturate16(parts[k]);
    return r;
}
LANES_INLINE void store16(void* p, const P16& a) { std::memcpy(p, a.v, 16); }
// floor(a + 1/2) of floats whose floor an int32 holds, exactly (the floor,
// plus 1 where the fraction left is at least 1/2), as a float.
LANES_INLINE V vround_half_up(V a)
{
    const float t = static_cast<float>(static_cast<int32_t>(a));
    const float f = t > a ? t - 1.0f : t;
    return a - f >= 0.5f ? f + 1.0f : f;
}
// Eight integer-valued floats (8 / width vectors) below 2^31 in magnitude,
// saturated to int16.
LANES_INLINE P16 vpack16(const V* parts)
{
    P16 r;
    for (int k = 0; k < 8; ++k) r.v[k] = saturate16(static_cast<int32_t>(parts[k]));
    return r;
}
// a0 b0 a1 b1 ... a7 b7.
LANES_INLINE void store16_pairs(void* p, const P16& a, const P16& b)
{
    int16_t v[16];
    for (int k = 0; k < 8; ++k) {
        v[2 * k] = a.v[k];
        v[2 * k + 1] = b.v[k];
    }
    std::memcpy(p, v, 32);
}

// 64-bit integer lanes, one per lane of D, shifted by counts below 64. Q4
// holds four words; qrepeat spreads them over the lanes of vectors.
typedef uint64_t Q;
struct Q4 {
    uint64_t w[4];
};
LANES_INLINE Q4 qset4(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) { return Q4{{w0, w1, w2, w3}}; }
// Vector k of the lanes that take each word `per` times in a row: lane l
// takes word (dwidth k + l) / per.
template <int per, int k>
LANES_INLINE Q qrepeat(const Q4& a)
{
    return a.w[k / per];
}
LANES_INLINE Q qconst(const int64_t* p) { return static_cast<uint64_t>(*p); }  // p aligned to the vector size
LANES_INLINE void qstore(int64_t* p, Q a) { *p = static_cast<int64_t>(a); }
LANES_INLINE Q qshr(Q a, Q n) { return a >> n; }
LANES_INLINE Q qshl(Q a, Q n) { return a << n; }
LANES_INLINE Q qand(Q a, Q b) { return a & b; }
// Lanes below 2^52 as doubles, exactly.
LANES_INLINE D dexact(Q a) { return static_cast<double>(static_cast<int64_t>(a)); }
// b in the lanes where m has its top bit set, else a.
LANES_INLINE D dselect_top(Q m, D a, D b) { return (m >> 63) ? b : a; }
}  // namespace lanes1

#if NADRI_LANES
namespace lanes4 {
typedef __m128 V;
constexpr int width = 4;

LANES_INLINE V vsplat(float c) { return _mm_set1_ps(c); }
LANES_INLINE V vzero() { return _mm_setzero_ps(); }
LANES_INLINE V vload(const float* p) { return _mm_loadu_ps(p); }
LANES_INLINE V vconst(const float* p) { return _mm_load_ps(p); }
LANES_INLINE void vstore(float* p, V a) { _mm_storeu_ps(p, a); }
LANES_INLINE V vadd(V a, V b) { return _mm_add_ps(a, b); }
LANES_INLINE V vsub(V a, V b) { return _mm_sub_ps(a, b); }
LANES_INLINE V vmul(V a, V b) { return _mm_mul_ps(a, b); }
LANES_INLINE V vneg(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
LANES_INLINE V vor(V a, V b) { return _mm_or_ps(a, b); }
LANES_INLINE V vreverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
LANES_INLINE V vload_reversed(const float* p) { return vreverse(_mm_loadu_ps(p)); }
LANES_INLINE void vstore_reversed(float* p, V a) { _mm_storeu_ps(p, vreverse(a)); }
LANES_INLINE V vquiet(V a)
{
    const __m128i m = _mm_and_si128(_mm_castps_si128(a), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(m, _mm_setzero_si128()));
}
LANES_INLINE bool vany(V m) { return _mm_movemask_ps(m) != 0; }
LANES_INLINE bool vall_zero(V a) { return _mm_movemask_ps(vquiet(a)) == 0xF; }
LANES_INLINE V vselect(V m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, b), _mm_andnot_ps(m, a)); }
LANES_INLINE V vclear(V m, V a) { return _mm_andnot_ps(m, a); }
LANES_INLINE void vstore_interleaved3(float* p, V a, V b, V c)
{
    const V ab_lo = _mm_unpacklo_ps(a, b), ab_hi = _mm_unpackhi_ps(a, b);         // a0 b0 a1 b1, a2 b2 a3 b3
    const V bc_lo = _mm_unpacklo_ps(b, c), bc_hi = _mm_unpackhi_ps(b, c);         // b0 c0 b1 c1, b2 c2 b3 c3
    const V ca_lo = _mm_unpacklo_ps(c, a), ca_hi = _mm_unpackhi_ps(c, a);         // c0 a0 c1 a1, c2 a2 c3 a3
    _mm_storeu_ps(p, _mm_shuffle_ps(ab_lo, ca_lo, _MM_SHUFFLE(3, 0, 1, 0)));      // a0 b0 c0 a1
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(bc_lo, ab_hi, _MM_SHUFFLE(1, 0, 3, 2)));  // b1 c1 a2 b2
    _mm_storeu_ps(p + 8, _mm_shuffle_ps(ca_hi, bc_hi, _MM_SHUFFLE(3, 2, 3, 0)));  // c2 a3 b3 c3
}
// In place: lane l of vector k becomes lane k of vector l.
LANES_INLINE void transpose4(V& r0, V& r1, V& r2, V& r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }
LANES_INLINE void rows_load4(const float* p, int stride, V& c0, V& c1, V& c2, V& c3)
{
    c0 = _mm_loadu_ps(p);
    c1 = _mm_loadu_ps(p + stride);
    c2 = _mm_loadu_ps(p + 2 * stride);
    c3 = _mm_loadu_ps(p + 3 * stride);
    transpose4(c0, c1, c2, c3);
}
LANES_INLINE void rows_load4(const float* const* row, int c, V& c0, V& c1, V& c2, V& c3)
{
    c0 = _mm_loadu_ps(row[0] + c);
    c1 = _mm_loadu_ps(row[1] + c);
    c2 = _mm_loadu_ps(row[2] + c);
    c3 = _mm_loadu_ps(row[3] + c);
    transpose4(c0, c1, c2, c3);
}
LANES_INLINE void vtranspose(V* r) { transpose4(r[0], r[1], r[2], r[3]); }
LANES_INLINE V two_pairs(const float* p, const float* q)
{
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)),
                        reinterpret_cast<const __m64*>(q));
}
LANES_INLINE void rows_load2(const float* p, int stride, V& c0, V& c1)
{
    const V a = two_pairs(p, p + stride), b = two_pairs(p + 2 * stride, p + 3 * stride);
    c0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    c1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
LANES_INLINE void rows_store4(float* p, int stride, V r0, V r1, V r2, V r3)
{
    transpose4(r0, r1, r2, r3);
    _mm_storeu_ps(p, r0);
    _mm_storeu_ps(p + stride, r1);
    _mm_storeu_ps(p + 2 * stride, r2);
    _mm_storeu_ps(p + 3 * stride, r3);
}
LANES_INLINE V vmin(V a, V b) { return _mm_min_ps(a, b); }
LANES_INLINE V vmax(V a, V b) { return _mm_max_ps(a, b); }
LANES_INLINE V vclear_nan(V a) { return _mm_and_ps(a, _mm_cmpord_ps(a, a)); }

typedef __m128d D;
typedef __m128 DF;  // in lanes 0 and 1
typedef __m128i I;  // in lanes 0 and 1
typedef __m128i P16;
constexpr int dwidth = 2;
constexpr int dparts = width / dwidth;

LANES_INLINE D dsplat(double c) { return _mm_set1_pd(c); }
LANES_INLINE D dconst(const double* p) { return _mm_load_pd(p); }
LANES_INLINE D dload(const float* p)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
LANES_INLINE void dstore(float* p, D a)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(a)));
}
LANES_INLINE D dadd(D a, D b) { return _mm_add_pd(a, b); }
LANES_INLINE D dmul(D a, D b) { return _mm_mul_pd(a, b); }
LANES_INLINE D dmin(D a, D b) { return _mm_min_pd(a, b); }
LANES_INLINE D dmax(D a, D b) { return _mm_max_pd(a, b); }
LANES_INLINE D dclear_nan(D a) { return _mm_and_pd(a, _mm_cmpord_pd(a, a)); }
LANES_INLINE D dwiden(DF a) { return _mm_cvtps_pd(a); }
LANES_INLINE DF dnarrow(D a) { return _mm_cvtpd_ps(a); }
LANES_INLINE void vsplit(V a, DF* parts)
{
    parts[0] = a;
    parts[1] = _mm_movehl_ps(a, a);
}
LANES_INLINE V vjoin(const DF* parts) { return _mm_movelh_ps(parts[0], parts[1]); }
// No floor at this level: the truncation, corrected where it went up.
LANES_INLINE I dfloor_i32(D a)
{
    const __m128i t = _mm_cvttpd_epi32(a);
    const __m128d up = _mm_cmpgt_pd(_mm_cvtepi32_pd(t), a);
    return _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
}
LANES_INLINE P16 pack16(const I* parts)
{
    return _mm_packs_epi32(_mm_unpacklo_epi64(parts[0], parts[1]), _mm_unpacklo_epi64(parts[2], parts[3]));
}
LANES_INLINE void store16(void* p, P16 a) { _mm_storeu_si128(static_cast<__m128i*>(p), a); }
LANES_INLINE void store16_pairs(void* p, P16 a, P16 b)
{
    __m128i* const q = static_cast<__m128i*>(p);
    _mm_storeu_si128(q, _mm_unpacklo_epi16(a, b));
    _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(a, b));
}
// No floor at this level: the truncation, less 1 where it went up.
LANES_INLINE V vround_half_up(V a)
{
    const V one = _mm_set1_ps(1.0f);
    const V t = _mm_cvtepi32_ps(_mm_cvttps_epi32(a));
    const V f = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, a), one));
    return _mm_add_ps(f, _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(a, f), _mm_set1_ps(0.5f)), one));
}
LANES_INLINE P16 vpack16(const V* parts)
{
    return _mm_packs_epi32(_mm_cvttps_epi32(parts[0]), _mm_cvttps_epi32(parts[1]));
}
}  // namespace lanes4

// Everything from here to LANES_AVX_END is compiled for SIMD_AVX; call it
// only from code of that level, after asking simd_level().
#if defined(__clang__)  // clang has no GCC target pragma
#define LANES_AVX_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx\"))), apply_to = function)")
#define LANES_AVX_END _Pragma("clang attribute pop")
#else
#define LANES_AVX_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx\")")
#define LANES_AVX_END _Pragma("GCC pop_options")
#endif

LANES_AVX_BEGIN
namespace lanes8 {
typedef __m256 V;
constexpr int width = 8;

LANES_INLINE V vsplat(float c) { return _mm256_set1_ps(c); }
LANES_INLINE V vzero() { return _mm256_setzero_ps(); }
LANES_INLINE V vload(const float* p) { return _mm256_loadu_ps(p); }
LANES_INLINE V vconst(const float* p) { return _mm256_load_ps(p); }
LANES_INLINE void vstore(float* p, V a) { _mm256_storeu_ps(p, a); }
LANES_INLINE V vadd(V a, V b) { return _mm256_add_ps(a, b); }
LANES_INLINE V vsub(V a, V b) { return _mm256_sub_ps(a, b); }
LANES_INLINE V vmul(V a, V b) { return _mm256_mul_ps(a, b); }
LANES_INLINE V vneg(V a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
LANES_INLINE V vor(V a, V b) { return _mm256_or_ps(a, b); }
LANES_INLINE V vreverse(V a) { return _mm256_permute_ps(_mm256_permute2f128_ps(a, a, 1), _MM_SHUFFLE(0, 1, 2, 3)); }
// Halves swapped straight from memory (imm 0x23 takes only the second
// operand), then reversed within the halves; stored back half by half.
LANES_INLINE V vload_reversed(const float* p)
{
    return _mm256_permute_ps(_mm256_permute2f128_ps(_mm256_setzero_ps(), _mm256_loadu_ps(p), 0x23),
                             _MM_SHUFFLE(0, 1, 2, 3));
}
LANES_INLINE void vstore_reversed(float* p, V a)
{
    const V r = _mm256_permute_ps(a, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(p + 4, _mm256_castps256_ps128(r));
    _mm_storeu_ps(p, _mm256_extractf128_ps(r, 1));
}
LANES_INLINE V join(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
// Without 256-bit integer compares: the two halves apart.
LANES_INLINE V vquiet(V a)
{
    const V m = _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_cmpeq_epi32(_mm_castps_si128(_mm256_castps256_ps128(m)), zero);
    const __m128i hi = _mm_cmpeq_epi32(_mm_castps_si128(_mm256_extractf128_ps(m, 1)), zero);
    return join(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi));
}
LANES_INLINE bool vany(V m) { return _mm256_movemask_ps(m) != 0; }
LANES_INLINE bool vall_zero(V a)
{
    return _mm256_testz_si256(_mm256_castps_si256(a), _mm256_set1_epi32(0x7FFFFFFF)) != 0;
}
LANES_INLINE V vselect(V m, V a, V b) { return _mm256_or_ps(_mm256_and_ps(m, b), _mm256_andnot_ps(m, a)); }
LANES_INLINE V vclear(V m, V a) { return _mm256_andnot_ps(m, a); }

// Rows l and l + 4 travel in the two halves of one register, so that a
// transpose within the halves is all it takes.
LANES_INLINE void transpose_halves(V& r0, V& r1, V& r2, V& r3)
{
    const V t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const V t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}
// The 8x8 transpose in place: lane l of r[k] becomes lane k of r[l].
LANES_INLINE void transpose8(V* r)
{
    const V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const V u[8] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
                    _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
                    _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                    _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)),
                    _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)),
                    _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2)),
                    _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)),
                    _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2))};
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        r[l] = _mm256_permute2f128_ps(u[l], u[4 + l], 0x20);
        r[4 + l] = _mm256_permute2f128_ps(u[l], u[4 + l], 0x31);
    }
}
LANES_INLINE V row_pair(const float* p, int stride) { return join(_mm_loadu_ps(p), _mm_loadu_ps(p + 4 * stride)); }
LANES_INLINE void rows_load4(const float* p, int stride, V& c0, V& c1, V& c2, V& c3)
{
    c0 = row_pair(p, stride);
    c1 = row_pair(p + stride, stride);
    c2 = row_pair(p + 2 * stride, stride);
    c3 = row_pair(p + 3 * stride, stride);
    transpose_halves(c0, c1, c2, c3);
}
LANES_INLINE void rows_load4(const float* const* row, int c, V& c0, V& c1, V& c2, V& c3)
{
    c0 = join(_mm_loadu_ps(row[0] + c), _mm_loadu_ps(row[4] + c));
    c1 = join(_mm_loadu_ps(row[1] + c), _mm_loadu_ps(row[5] + c));
    c2 = join(_mm_loadu_ps(row[2] + c), _mm_loadu_ps(row[6] + c));
    c3 = join(_mm_loadu_ps(row[3] + c), _mm_loadu_ps(row[7] + c));
    transpose_halves(c0, c1, c2, c3);
}
LANES_INLINE void vtranspose(V* r) { transpose8(r); }
LANES_INLINE void rows_load2(const float* p, int stride, V& c0, V& c1)
{
    const V ac = join(lanes4::two_pairs(p, p + stride), lanes4::two_pairs(p + 4 * stride, p + 5 * stride));
    const V bd =
        join(lanes4::two_pairs(p + 2 * stride, p + 3 * stride), lanes4::two_pairs(p + 6 * stride, p + 7 * stride));
    c0 = _mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(2, 0, 2, 0));
    c1 = _mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(3, 1, 3, 1));
}
LANES_INLINE void row_pair_store(float* p, int stride, V r)
{
    _mm_storeu_ps(p, _mm256_castps256_ps128(r));
    _mm_storeu_ps(p + 4 * stride, _mm256_extractf128_ps(r, 1));
}
LANES_INLINE void rows_store4(float* p, int stride, V r0, V r1, V r2, V r3)
{
    transpose_halves(r0, r1, r2, r3);
    row_pair_store(p, stride, r0);
    row_pair_store(p + stride, stride, r1);
    row_pair_store(p + 2 * stride, stride, r2);
    row_pair_store(p + 3 * stride, stride, r3);
}
LANES_INLINE V vmin(V a, V b) { return _mm256_min_ps(a, b); }
LANES_INLINE V vmax(V a, V b) { return _mm256_max_ps(a, b); }
LANES_INLINE V vclear_nan(V a) { return _mm256_and_ps(a, _mm256_cmp_ps(a, a, _CMP_ORD_Q)); }

typedef __m256d D;
typedef __m128 DF;
typedef __m128i I;
typedef __m128i P16;
constexpr int dwidth = 4;
constexpr int dparts = width / dwidth;

LANES_INLINE D dsplat(double c) { return _mm256_set1_pd(c); }
LANES_INLINE D dconst(const double* p) { return _mm256_load_pd(p); }
LANES_INLINE D dload(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
LANES_INLINE void dstore(float* p, D a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a)); }
LANES_INLINE D dadd(D a, D b) { return _mm256_add_pd(a, b); }
LANES_INLINE D dmul(D a, D b) { return _mm256_mul_pd(a, b); }
LANES_INLINE D dmin(D a, D b) { return _mm256_min_pd(a, b); }
LANES_INLINE D dmax(D a, D b) { return _mm256_max_pd(a, b); }
LANES_INLINE D dclear_nan(D a) { return _mm256_and_pd(a, _mm256_cmp_pd(a, a, _CMP_ORD_Q)); }
LANES_INLINE D dwiden(DF a) { return _mm256_cvtps_pd(a); }
LANES_INLINE DF dnarrow(D a) { return _mm256_cvtpd_ps(a); }
LANES_INLINE void vsplit(V a, DF* parts)
{
    parts[0] = _mm256_castps256_ps128(a);
    parts[1] = _mm256_extractf128_ps(a, 1);
}
LANES_INLINE V vjoin(const DF* parts) { return join(parts[0], parts[1]); }
LANES_INLINE I dfloor_i32(D a) { return _mm256_cvttpd_epi32(_mm256_floor_pd(a)); }
LANES_INLINE P16 pack16(const I* parts) { return _mm_packs_epi32(parts[0], parts[1]); }
LANES_INLINE void store16(void* p, P16 a) { _mm_storeu_si128(static_cast<__m128i*>(p), a); }
LANES_INLINE void store16_pairs(void* p, P16 a, P16 b)
{
    __m128i* const q = static_cast<__m128i*>(p);
    _mm_storeu_si128(q, _mm_unpacklo_epi16(a, b));
    _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(a, b));
}
LANES_INLINE V vround_half_up(V a)
{
    const V f = _mm256_floor_ps(a);
    const V up = _mm256_cmp_ps(_mm256_sub_ps(a, f), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
    return _mm256_add_ps(f, _mm256_and_ps(up, _mm256_set1_ps(1.0f)));
}
// Without 256-bit integer packs: the two halves apart.
LANES_INLINE P16 vpack16(const V* parts)
{
    const __m256i i = _mm256_cvttps_epi32(parts[0]);
    return _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extractf128_si256(i, 1));
}
}  // namespace lanes8
LANES_AVX_END

// Everything from here to LANES_AVX2_END is compiled for SIMD_AVX2 (BMI2
// included); call it only from code of that level.
#if defined(__clang__)
#define LANES_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi2\"))), apply_to = function)")
#define LANES_AVX2_END _Pragma("clang attribute pop")
#else
#define LANES_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi2\")")
#define LANES_AVX2_END _Pragma("GCC pop_options")
#endif

LANES_AVX2_BEGIN
namespace lanes8 {
// 64-bit integer lanes, one per lane of D, as in lanes1.
typedef __m256i Q;
typedef __m256i Q4;

LANES_INLINE Q4 qset4(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3)
{
    const __m128i lo = _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(w0)), static_cast<long long>(w1), 1);
    const __m128i hi = _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(w2)), static_cast<long long>(w3), 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
// Lane i from lane li of a.
template <int l0, int l1, int l2, int l3>
LANES_INLINE Q qpick(Q a)
{
    return _mm256_permute4x64_epi64(a, l0 | l1 << 2 | l2 << 4 | l3 << 6);
}
template <int per, int k>
LANES_INLINE Q qrepeat(Q4 a)
{
    return qpick<4 * k / per, (4 * k + 1) / per, (4 * k + 2) / per, (4 * k + 3) / per>(a);
}
LANES_INLINE Q qconst(const int64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
LANES_INLINE void qstore(int64_t* p, Q a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
// Each lane shifted by the count in the same lane of n.
LANES_INLINE Q qshr(Q a, Q n) { return _mm256_srlv_epi64(a, n); }
LANES_INLINE Q qshl(Q a, Q n) { return _mm256_sllv_epi64(a, n); }
LANES_INLINE Q qand(Q a, Q b) { return _mm256_and_si256(a, b); }
// Lanes below 2^52 as doubles, exactly: the integer under the exponent of
// 2^52, less 2^52.
LANES_INLINE D dexact(Q a)
{
    const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(a, exponent)), _mm256_castsi256_pd(exponent));
}
// b in the lanes where m has its top bit set, else a.
LANES_INLINE D dselect_top(Q m, D a, D b) { return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(m)); }
}  // namespace lanes8
LANES_AVX2_END

// Everything from here to LANES_AVX512_END is compiled for SIMD_AVX512;
// call it only from code of that level. Only the operations that the
// widest loops need.
#if defined(__clang__)
#define LANES_AVX512_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi2,avx512f\"))), apply_to = function)")
#define LANES_AVX512_END _Pragma("clang attribute pop")
#else
#define LANES_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi2,avx512f\")")
#define LANES_AVX512_END _Pragma("GCC pop_options")
#endif

LANES_AVX512_BEGIN
namespace lanes16 {
typedef __m512 V;
constexpr int width = 16;

LANES_INLINE V vsplat(float c) { return _mm512_set1_ps(c); }
LANES_INLINE V vzero() { return _mm512_setzero_ps(); }
LANES_INLINE V vload(const float* p) { return _mm512_loadu_ps(p); }
LANES_INLINE V vconst(const float* p) { return _mm512_load_ps(p); }
LANES_INLINE void vstore(float* p, V a) { _mm512_storeu_ps(p, a); }
LANES_INLINE V vadd(V a, V b) { return _mm512_add_ps(a, b); }
LANES_INLINE V vsub(V a, V b) { return _mm512_sub_ps(a, b); }
LANES_INLINE V vmul(V a, V b) { return _mm512_mul_ps(a, b); }
LANES_INLINE V vneg(V a)
{
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN)));
}
LANES_INLINE V vreverse(V a)
{
    // The masked form: the plain one reads an undefined vector that g++ 12
    // warns about.
    const __m512i reversed = _mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm512_mask_permutexvar_ps(a, 0xFFFF, reversed, a);
}
// One constant in every lane, read from memory.
LANES_INLINE V vbroadcast(const float* p) { return _mm512_set1_ps(*p); }
// The bit operations as integer ones (the float forms need AVX-512 DQ),
// all by the three-input form: g++ 12 warns about the others' undefined
// inputs.
LANES_INLINE __m512i ibits(V a) { return _mm512_castps_si512(a); }
LANES_INLINE V vor(V a, V b)
{
    return _mm512_castsi512_ps(_mm512_ternarylogic_epi32(ibits(a), ibits(b), ibits(b), 0xFC));
}
LANES_INLINE V vquiet(V a)
{
    const __mmask16 m = _mm512_test_epi32_mask(ibits(a), _mm512_set1_epi32(0x7FFFFFFF));
    return _mm512_castsi512_ps(_mm512_maskz_mov_epi32(static_cast<__mmask16>(~m), _mm512_set1_epi32(-1)));
}
LANES_INLINE bool vany(V m) { return _mm512_test_epi32_mask(ibits(m), ibits(m)) != 0; }
LANES_INLINE bool vall_zero(V a) { return _mm512_test_epi32_mask(ibits(a), _mm512_set1_epi32(0x7FFFFFFF)) == 0; }
LANES_INLINE V vselect(V m, V a, V b)
{
    return _mm512_castsi512_ps(_mm512_ternarylogic_epi32(ibits(m), ibits(b), ibits(a), 0xCA));  // m ? b : a
}
LANES_INLINE V vclear(V m, V a)
{
    return _mm512_castsi512_ps(_mm512_ternarylogic_epi32(ibits(m), ibits(a), ibits(a), 0x0C));  // a and not m
}

// Rows l, l + 4, l + 8 and l + 12 travel in the four 128-bit blocks of one
// register, so that a transpose within the blocks is all it takes.
LANES_INLINE V row_quad(const float* p, int stride)
{
    V r = _mm512_castps128_ps512(_mm_loadu_ps(p));
    r = _mm512_insertf32x4(r, _mm_loadu_ps(p + 4 * stride), 1);
    r = _mm512_insertf32x4(r, _mm_loadu_ps(p + 8 * stride), 2);
    return _mm512_insertf32x4(r, _mm_loadu_ps(p + 12 * stride), 3);
}
// The masked forms of the unpacks and extracts, as for vreverse.
LANES_INLINE V unpacklo(V a, V b) { return _mm512_mask_unpacklo_ps(a, 0xFFFF, a, b); }
LANES_INLINE V unpackhi(V a, V b) { return _mm512_mask_unpackhi_ps(a, 0xFFFF, a, b); }
LANES_INLINE void transpose_blocks(V& r0, V& r1, V& r2, V& r3)
{
    const V t0 = unpacklo(r0, r1), t1 = unpackhi(r0, r1);
    const V t2 = unpacklo(r2, r3), t3 = unpackhi(r2, r3);
    r0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}
LANES_INLINE void rows_load4(const float* p, int stride, V& c0, V& c1, V& c2, V& c3)
{
    c0 = row_quad(p, stride);
    c1 = row_quad(p + stride, stride);
    c2 = row_quad(p + 2 * stride, stride);
    c3 = row_quad(p + 3 * stride, stride);
    transpose_blocks(c0, c1, c2, c3);
}
// Four values from column c of sixteen rows.
LANES_INLINE void rows_load4(const float* const* row, int c, V& c0, V& c1, V& c2, V& c3)
{
    auto quad = [row, c](int k) {
        V r = _mm512_castps128_ps512(_mm_loadu_ps(row[k] + c));
        r = _mm512_insertf32x4(r, _mm_loadu_ps(row[k + 4] + c), 1);
        r = _mm512_insertf32x4(r, _mm_loadu_ps(row[k + 8] + c), 2);
        return _mm512_insertf32x4(r, _mm_loadu_ps(row[k + 12] + c), 3);
    };
    c0 = quad(0);
    c1 = quad(1);
    c2 = quad(2);
    c3 = quad(3);
    transpose_blocks(c0, c1, c2, c3);
}
// Blocks picked from a and b (the masked form, as for vreverse).
template <int imm>
LANES_INLINE V shuffle_blocks(V a, V b)
{
    return _mm512_mask_shuffle_f32x4(a, 0xFFFF, a, b, imm);
}
// The 16x16 transpose in place: lane l of r[k] becomes lane k of r[l].
// Each block of four rows transposed within the 128-bit blocks, then the
// blocks.
LANES_INLINE void vtranspose(V* r)
{
    V u[16];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        const V t0 = unpacklo(r[i], r[i + 1]), t1 = unpackhi(r[i], r[i + 1]);
        const V t2 = unpacklo(r[i + 2], r[i + 3]), t3 = unpackhi(r[i + 2], r[i + 3]);
        u[i] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    // Block b of u[4 i + e] holds column 4 b + e of rows 4 i .. 4 i + 3.
#pragma GCC unroll 4
    for (int e = 0; e < 4; ++e) {
        const V v0 = shuffle_blocks<0x44>(u[e], u[4 + e]), v1 = shuffle_blocks<0xEE>(u[e], u[4 + e]);
        const V v2 = shuffle_blocks<0x44>(u[8 + e], u[12 + e]), v3 = shuffle_blocks<0xEE>(u[8 + e], u[12 + e]);
        r[e] = shuffle_blocks<0x88>(v0, v2);
        r[4 + e] = shuffle_blocks<0xDD>(v0, v2);
        r[8 + e] = shuffle_blocks<0x88>(v1, v3);
        r[12 + e] = shuffle_blocks<0xDD>(v1, v3);
    }
}
LANES_INLINE void rows_load2(const float* p, int stride, V& c0, V& c1)
{
    auto pairs = [p, stride](int r) {
        V v = _mm512_castps128_ps512(lanes4::two_pairs(p + r * stride, p + (r + 1) * stride));
        v = _mm512_insertf32x4(v, lanes4::two_pairs(p + (r + 4) * stride, p + (r + 5) * stride), 1);
        v = _mm512_insertf32x4(v, lanes4::two_pairs(p + (r + 8) * stride, p + (r + 9) * stride), 2);
        return _mm512_insertf32x4(v, lanes4::two_pairs(p + (r + 12) * stride, p + (r + 13) * stride), 3);
    };
    const V ac = pairs(0), bd = pairs(2);
    c0 = _mm512_shuffle_ps(ac, bd, _MM_SHUFFLE(2, 0, 2, 0));
    c1 = _mm512_shuffle_ps(ac, bd, _MM_SHUFFLE(3, 1, 3, 1));
}
LANES_INLINE void row_quad_store(float* p, int stride, V r)
{
    const __m128 z = _mm_setzero_ps();
    _mm_storeu_ps(p, _mm512_mask_extractf32x4_ps(z, 0xF, r, 0));
    _mm_storeu_ps(p + 4 * stride, _mm512_mask_extractf32x4_ps(z, 0xF, r, 1));
    _mm_storeu_ps(p + 8 * stride, _mm512_mask_extractf32x4_ps(z, 0xF, r, 2));
    _mm_storeu_ps(p + 12 * stride, _mm512_mask_extractf32x4_ps(z, 0xF, r, 3));
}
LANES_INLINE void rows_store4(float* p, int stride, V r0, V r1, V r2, V r3)
{
    transpose_blocks(r0, r1, r2, r3);
    row_quad_store(p, stride, r0);
    row_quad_store(p + stride, stride, r1);
    row_quad_store(p + 2 * stride, stride, r2);
    row_quad_store(p + 3 * stride, stride, r3);
}
// Masked forms again, as for vreverse.
LANES_INLINE V vmin(V a, V b) { return _mm512_mask_min_ps(a, 0xFFFF, a, b); }
LANES_INLINE V vmax(V a, V b) { return _mm512_mask_max_ps(a, 0xFFFF, a, b); }
LANES_INLINE V vclear_nan(V a) { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a, a, _CMP_ORD_Q), a); }
LANES_INLINE V vround_half_up(V a)
{
    const V f = _mm512_mask_roundscale_ps(a, 0xFFFF, a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __mmask16 up = _mm512_cmp_ps_mask(_mm512_sub_ps(a, f), _mm512_set1_ps(0.5f), _CMP_GE_OQ);
    return _mm512_mask_add_ps(f, up, f, _mm512_set1_ps(1.0f));
}
// Sixteen int16 values.
typedef __m256i P16;
LANES_INLINE P16 vpack16(const V* parts)
{
    const __m512i i = _mm512_mask_cvttps_epi32(_mm512_setzero_si512(), 0xFFFF, parts[0]);
    return _mm512_mask_cvtsepi32_epi16(_mm256_setzero_si256(), 0xFFFF, i);
}
LANES_INLINE void store16(void* p, P16 a) { _mm256_storeu_si256(static_cast<__m256i*>(p), a); }
// a0 b0 a1 b1 ... a15 b15.
LANES_INLINE void store16_pairs(void* p, P16 a, P16 b)
{
    const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    __m256i* const q = static_cast<__m256i*>(p);
    _mm256_storeu_si256(q, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(q + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Double lanes, eight to a vector.
typedef __m512d D;
typedef __m256 DF;
constexpr int dwidth = 8;
constexpr int dparts = width / dwidth;

LANES_INLINE D dsplat(double c) { return _mm512_set1_pd(c); }
LANES_INLINE D dwiden(DF a) { return _mm512_maskz_cvtps_pd(0xFF, a); }  // masked: see vreverse
LANES_INLINE DF dnarrow(D a) { return _mm512_maskz_cvtpd_ps(0xFF, a); }
LANES_INLINE D dload(const float* p) { return dwiden(_mm256_loadu_ps(p)); }
LANES_INLINE void dstore(float* p, D a) { _mm256_storeu_ps(p, dnarrow(a)); }
LANES_INLINE D dadd(D a, D b) { return _mm512_add_pd(a, b); }
LANES_INLINE D dmul(D a, D b) { return _mm512_mul_pd(a, b); }
LANES_INLINE void vsplit(V a, DF* parts)
{
    parts[0] = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(a), 0));
    parts[1] = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(a), 1));
}
LANES_INLINE V vjoin(const DF* parts)
{
    const __m512d lo = _mm512_castpd256_pd512(_mm256_castps_pd(parts[0]));
    return _mm512_castpd_ps(_mm512_mask_insertf64x4(lo, 0xFF, lo, _mm256_castps_pd(parts[1]), 1));
}
}  // namespace lanes16
LANES_AVX512_END
#endif
