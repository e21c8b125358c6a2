// Layer III hybrid synthesis: alias reduction, IMDCT (one fast 36-point or
// three windowed 12-point transforms per subband), block window and
// overlap-add, then the polyphase filterbank.
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

namespace {

hybrid_state hybrid[2];

// 36-point IMDCT of 18 lines: two 9x9 products on the folded halves.
inline void long_transform(const float* __restrict x, float* __restrict y) {
    float t[18], u[9], v[9], uu[9], vv[9], s[18];
    for (int i = 0; i < 18; ++i) t[i] = x[i] * imdct_a[i];
    for (int i = 0; i < 9; ++i) {
        u[i] = t[i] + t[17 - i];
        v[i] = (t[i] - t[17 - i]) * imdct_b[i];
    }
    // Column by column, so that outputs 0..7 form one contiguous loop.
    for (int j = 0; j < 8; ++j) {
        uu[j] = imdct_ct[0][j] * u[0];
        vv[j] = imdct_ct[0][j] * v[0];
    }
    for (int k = 1; k < 9; ++k)
        for (int j = 0; j < 8; ++j) {
            uu[j] += imdct_ct[k][j] * u[k];
            vv[j] += imdct_ct[k][j] * v[k];
        }
    float su = 0.0f, sv = 0.0f;
    for (int k = 0; k < 9; ++k) {
        su += imdct_ct[k][8] * u[k];
        sv += imdct_ct[k][8] * v[k];
    }
    uu[8] = su;
    vv[8] = sv;
    for (int i = 0; i < 9; ++i) s[2 * i] = uu[i];
    for (int i = 0; i < 8; ++i) s[2 * i + 1] = vv[i] + vv[i + 1];
    s[17] = vv[8];
    for (int i = 0; i < 8; ++i) {
        const float a = s[9 + i] + s[10 + i];
        y[i] = a;
        y[17 - i] = -a;
        const float b = -(s[i] + s[i + 1]);
        y[26 - i] = b;
        y[27 + i] = b;
    }
    y[8] = s[17];
    y[9] = -s[17];
    y[18] = y[35] = -(s[8] + s[9]);
}

// Three windowed 12-point IMDCTs, added at offsets 6, 12 and 18; window w's
// lines are x[3k + w].
inline void short_transform(const float* __restrict x, float* __restrict y) {
    const float* const p = short_imdct;
    const float* const q = short_imdct + 36;
    float w0[6], w1[6], w2[6];
    for (int k = 0; k < 6; ++k) {
        w0[k] = x[3 * k];
        w1[k] = x[3 * k + 1];
        w2[k] = x[3 * k + 2];
    }
    for (int i = 0; i < 6; ++i) {
        float q0 = 0.0f, p0 = 0.0f, q1 = 0.0f, p1 = 0.0f, q2 = 0.0f, p2 = 0.0f;
        for (int k = 0; k < 6; ++k) {
            q0 += q[6 * i + k] * w0[k];
            p0 += p[6 * i + k] * w0[k];
            q1 += q[6 * i + k] * w1[k];
            p1 += p[6 * i + k] * w1[k];
            q2 += q[6 * i + k] * w2[k];
            p2 += p[6 * i + k] * w2[k];
        }
        y[i] = 0.0f;
        y[6 + i] = q0;
        y[12 + i] = p0 + q1;
        y[18 + i] = p1 + q2;
        y[24 + i] = p2;
        y[30 + i] = 0.0f;
    }
}

// IMDCT, window and overlap-add of one subband.
void subband_synthesis(const float* __restrict x, float* __restrict st, int bt) {
    // Silent subbands (everything above the coded bandwidth) only pass
    // their overlap on.
    int nz = 0;
    while (nz < 18 && x[nz] == 0.0f) ++nz;
    if (nz == 18) {
        for (int i = 0; i < 18; ++i) {
            st[i] = st[18 + i];
            st[18 + i] = 0.0f;
        }
        return;
    }
    float y[36];
    if (bt == 2) {
        short_transform(x, y);
    } else {
        long_transform(x, y);
        if (bt == 1) {
            for (int i = 0; i < 36; ++i) y[i] *= window_start[i];
        } else if (bt == 3) {
            for (int i = 0; i < 36; ++i) y[i] *= window_start[35 - i];
        } else {
            for (int i = 0; i < 36; ++i) y[i] *= window_normal[i];
        }
    }
    for (int i = 0; i < 18; ++i) {
        st[i] = st[18 + i] + y[i];
        st[18 + i] = y[18 + i];
    }
}

#if defined(__SSE2__)
// Four subbands side by side: lane l of every vector belongs to subband
// sb + l. Each lane runs exactly the operations of the one-subband code.
typedef __m128 v4;

inline v4 splat(float c) { return _mm_set1_ps(c); }
inline v4 add(v4 a, v4 b) { return _mm_add_ps(a, b); }
inline v4 sub(v4 a, v4 b) { return _mm_sub_ps(a, b); }
inline v4 mul(v4 a, v4 b) { return _mm_mul_ps(a, b); }
inline v4 neg(v4 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

// Values i..i+3 of four rows (stride apart) as four lane vectors.
inline void load_lanes(const float* p, int stride, v4* out) {
    v4 r0 = _mm_loadu_ps(p), r1 = _mm_loadu_ps(p + stride);
    v4 r2 = _mm_loadu_ps(p + 2 * stride), r3 = _mm_loadu_ps(p + 3 * stride);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
}

inline v4 load_column(const float* p, int stride) {
    return _mm_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride]);
}

inline void store_lanes(float* p, int stride, const v4* in) {
    v4 r0 = in[0], r1 = in[1], r2 = in[2], r3 = in[3];
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(p, r0);
    _mm_storeu_ps(p + stride, r1);
    _mm_storeu_ps(p + 2 * stride, r2);
    _mm_storeu_ps(p + 3 * stride, r3);
}

// The constants of the one-subband code, each repeated in four lanes.
struct lane_tables {
    v4 a[18], b[9], ct[9][9], normal[36], start[36], stop[36], p[36], q[36];
};

// Either width's tables: fill(c) gives c in every lane.
template <class Tables, class Fill>
Tables make_tables(Fill fill) {
    Tables t;
    for (int i = 0; i < 18; ++i) t.a[i] = fill(imdct_a[i]);
    for (int i = 0; i < 9; ++i) t.b[i] = fill(imdct_b[i]);
    for (int k = 0; k < 9; ++k)
        for (int j = 0; j < 9; ++j) t.ct[k][j] = fill(imdct_ct[k][j]);
    for (int i = 0; i < 36; ++i) {
        t.normal[i] = fill(window_normal[i]);
        t.start[i] = fill(window_start[i]);
        t.stop[i] = fill(window_start[35 - i]);
        t.p[i] = fill(short_imdct[i]);
        t.q[i] = fill(short_imdct[36 + i]);
    }
    return t;
}

const lane_tables lane = make_tables<lane_tables>(splat);

// The same constants in eight lanes for the 256-bit code below. They are
// built here, outside its target region, so that the start-up code that
// fills them runs on any processor.
struct alignas(32) lane8 {
    float f[8];
};
struct lane8_tables {
    lane8 a[18], b[9], ct[9][9], normal[36], start[36], stop[36], p[36], q[36];
};

lane8 fill8(float c) {
    lane8 r;
    for (int l = 0; l < 8; ++l) r.f[l] = c;
    return r;
}

const lane8_tables lane8s = make_tables<lane8_tables>(fill8);

// One output of a 9x9 product: the sum over k in the order of the
// column-wise loops above.
inline v4 column_sum(const v4 (*ct)[9], const v4* w, int j, v4 acc, int k0) {
#pragma GCC unroll 9
    for (int k = k0; k < 9; ++k) acc = add(acc, mul(ct[k][j], w[k]));
    return acc;
}

void long_transform4(const v4* x, v4* y) {
    v4 t[18], u[9], v[9], s[18];
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) t[i] = mul(x[i], lane.a[i]);
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        u[i] = add(t[i], t[17 - i]);
        v[i] = mul(sub(t[i], t[17 - i]), lane.b[i]);
    }
    v4 uu[9], vv[9];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) uu[j] = column_sum(lane.ct, u, j, mul(lane.ct[0][j], u[0]), 1);
    uu[8] = column_sum(lane.ct, u, 8, _mm_setzero_ps(), 0);
    // An address the compiler cannot see through: otherwise it keeps each
    // constant in a register from one product to the other, and spills.
    const v4(*ct)[9] = lane.ct;
    asm("" : "+r"(ct));
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) vv[j] = column_sum(ct, v, j, mul(ct[0][j], v[0]), 1);
    vv[8] = column_sum(ct, v, 8, _mm_setzero_ps(), 0);
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) s[2 * i] = uu[i];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) s[2 * i + 1] = add(vv[i], vv[i + 1]);
    s[17] = vv[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const v4 a = add(s[9 + i], s[10 + i]);
        y[i] = a;
        y[17 - i] = neg(a);
        const v4 b = neg(add(s[i], s[i + 1]));
        y[26 - i] = b;
        y[27 + i] = b;
    }
    y[8] = s[17];
    y[9] = neg(s[17]);
    y[18] = y[35] = neg(add(s[8], s[9]));
}

void short_transform4(const v4* x, v4* y) {
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        v4 q0 = _mm_setzero_ps(), p0 = q0, q1 = q0, p1 = q0, q2 = q0, p2 = q0;
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) {
            const v4 qk = lane.q[6 * i + k], pk = lane.p[6 * i + k];
            q0 = add(q0, mul(qk, x[3 * k]));
            p0 = add(p0, mul(pk, x[3 * k]));
            q1 = add(q1, mul(qk, x[3 * k + 1]));
            p1 = add(p1, mul(pk, x[3 * k + 1]));
            q2 = add(q2, mul(qk, x[3 * k + 2]));
            p2 = add(p2, mul(pk, x[3 * k + 2]));
        }
        y[i] = _mm_setzero_ps();
        y[6 + i] = q0;
        y[12 + i] = add(p0, q1);
        y[18 + i] = add(p1, q2);
        y[24 + i] = p2;
        y[30 + i] = _mm_setzero_ps();
    }
}

// Subbands sb..sb+3, all of block type bt; silent ones get the one-subband
// result through a lane mask.
void subband_synthesis4(const float* x, float* st, int bt) {
    int silent[4];
    int count = 0;
    const v4 zero = _mm_setzero_ps();
    for (int l = 0; l < 4; ++l) {
        // All 18 lines equal to zero (NaN is not); the last load overlaps.
        const float* const xl = x + 18 * l;
        const v4 nz = _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(xl), zero),
                                          _mm_cmpneq_ps(_mm_loadu_ps(xl + 4), zero)),
                                _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(xl + 8), zero),
                                                    _mm_cmpneq_ps(_mm_loadu_ps(xl + 12), zero)),
                                          _mm_cmpneq_ps(_mm_loadu_ps(xl + 14), zero)));
        const bool quiet = _mm_movemask_ps(nz) == 0;
        silent[l] = quiet ? -1 : 0;
        count += quiet;
    }
    if (count == 4) {
        for (int l = 0; l < 4; ++l) {
            float* const sl = st + 36 * l;
            std::memcpy(sl, sl + 18, 18 * sizeof(float));
            std::memset(sl + 18, 0, 18 * sizeof(float));
        }
        return;
    }
    v4 in[18], y[36], z[18];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) load_lanes(x + i, 18, in + i);
    in[16] = load_column(x + 16, 18);
    in[17] = load_column(x + 17, 18);
    if (bt == 2) {
        short_transform4(in, y);
    } else {
        long_transform4(in, y);
        const v4* const w = bt == 1 ? lane.start : bt == 3 ? lane.stop : lane.normal;
#pragma GCC unroll 36
        for (int i = 0; i < 36; ++i) y[i] = mul(y[i], w[i]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) load_lanes(st + 18 + i, 36, z + i);
    z[16] = load_column(st + 34, 36);
    z[17] = load_column(st + 35, 36);
    const v4 m = _mm_castsi128_ps(_mm_setr_epi32(silent[0], silent[1], silent[2], silent[3]));
    // Overlap-add, then four values of each subband at a time to the state.
#pragma GCC unroll 9
    for (int i = 0; i < 36; i += 4) {
        v4 r[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int j = i + k;
            r[k] = j < 18 ? _mm_or_ps(_mm_and_ps(m, z[j]), _mm_andnot_ps(m, add(z[j], y[j])))
                          : _mm_andnot_ps(m, y[j]);
        }
        store_lanes(st + i, 36, r);
    }
}

// Eight subbands side by side where the processor has 256-bit vectors: the
// same lane operations as above, constants broadcast from the scalar tables.
#if defined(__clang__)  // clang has no GCC target pragma
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
typedef __m256 v8;

inline v8 add8(v8 a, v8 b) { return _mm256_add_ps(a, b); }
inline v8 sub8(v8 a, v8 b) { return _mm256_sub_ps(a, b); }
inline v8 mul8(v8 a, v8 b) { return _mm256_mul_ps(a, b); }
inline v8 neg8(v8 a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }

inline v8 bc(const lane8& c) { return _mm256_load_ps(c.f); }
inline v8 join(v4 lo, v4 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }

// Lane l of a vector belongs to subband sb + l; rows l and l + 4 travel
// together in the two halves of one register, so that a transpose within
// the halves is all it takes to go between rows and lane vectors.
#define HYB_INLINE __attribute__((always_inline)) inline

// In-half 4x4 transpose.
HYB_INLINE void transpose_halves(v8& r0, v8& r1, v8& r2, v8& r3) {
    const v8 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const v8 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Four values at p of rows k and k + 4.
HYB_INLINE v8 row_pair(const float* p, int stride) {
    return join(_mm_loadu_ps(p), _mm_loadu_ps(p + 4 * stride));
}

// Values c..c+3 of the eight rows as lane vectors.
HYB_INLINE void load_columns4(const float* p, int stride, v8* out) {
    v8 r0 = row_pair(p, stride), r1 = row_pair(p + stride, stride);
    v8 r2 = row_pair(p + 2 * stride, stride), r3 = row_pair(p + 3 * stride, stride);
    transpose_halves(r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
}

HYB_INLINE v4 two_pairs(const float* p, const float* q) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)),
                        reinterpret_cast<const __m64*>(q));
}

// Values c and c+1 of the eight rows, with 64-bit loads only.
HYB_INLINE void load_columns2(const float* p, int stride, v8& c0, v8& c1) {
    const v8 ac = join(two_pairs(p, p + stride), two_pairs(p + 4 * stride, p + 5 * stride));
    const v8 bd = join(two_pairs(p + 2 * stride, p + 3 * stride), two_pairs(p + 6 * stride, p + 7 * stride));
    c0 = _mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(2, 0, 2, 0));
    c1 = _mm256_shuffle_ps(ac, bd, _MM_SHUFFLE(3, 1, 3, 1));
}

// Silent subbands (all lines zero) only pass their overlap on, exactly as
// in the one-subband code. Their lanes are computed anyway, from zeros, and
// then replaced: q has all bits set in the lanes of silent subbands, and
// its element k spread over each half masks rows k and k + 4.
struct quiet_rows {
    v8 m[4];
};

template <bool masked>
HYB_INLINE quiet_rows spread(v8 q) {
    quiet_rows r;
    if (masked) {
        r.m[0] = _mm256_permute_ps(q, _MM_SHUFFLE(0, 0, 0, 0));
        r.m[1] = _mm256_permute_ps(q, _MM_SHUFFLE(1, 1, 1, 1));
        r.m[2] = _mm256_permute_ps(q, _MM_SHUFFLE(2, 2, 2, 2));
        r.m[3] = _mm256_permute_ps(q, _MM_SHUFFLE(3, 3, 3, 3));
    } else {
        r.m[0] = r.m[1] = r.m[2] = r.m[3] = _mm256_setzero_ps();
    }
    return r;
}

// b where m is set, else a.
HYB_INLINE v8 select8(v8 a, v8 b, v8 m) { return _mm256_or_ps(_mm256_and_ps(m, b), _mm256_andnot_ps(m, a)); }

// Lane vectors of values c..c+3 to the state (stride 36) at p. With
// overlap, each row's old values 18 further on are added in first (a
// silent row keeps them as they are); without, silent rows get zeros.
template <bool overlap, bool masked>
HYB_INLINE void store_columns4(float* p, v8 r0, v8 r1, v8 r2, v8 r3, const quiet_rows& q) {
    transpose_halves(r0, r1, r2, r3);
    v8 r[4] = {r0, r1, r2, r3};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        if (overlap) {
            const v8 z = row_pair(p + 36 * k + 18, 36);
            r[k] = add8(z, r[k]);
            if (masked) r[k] = select8(r[k], z, q.m[k]);
        } else if (masked) {
            r[k] = _mm256_andnot_ps(q.m[k], r[k]);
        }
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_ps(p + 36 * k, _mm256_castps256_ps128(r[k]));
        _mm_storeu_ps(p + 36 * (k + 4), _mm256_extractf128_ps(r[k], 1));
    }
}

// Lanes whose lines (ORed together in any) are all zero of either sign
// get all bits set; NaN is not zero.
HYB_INLINE v8 quiet_lanes(v8 any) {
    const v8 m = _mm256_and_ps(any, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_cmpeq_epi32(_mm_castps_si128(_mm256_castps256_ps128(m)), zero);
    const __m128i hi = _mm_cmpeq_epi32(_mm_castps_si128(_mm256_extractf128_ps(m, 1)), zero);
    return join(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi));
}

// Lines x[0..143] of eight subbands all zero (either sign)? A look at the
// first subband settles it for the coded bandwidth.
HYB_INLINE bool all_quiet(const float* x) {
    const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
    const v8 first = _mm256_or_ps(_mm256_or_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(x + 8)), _mm256_loadu_ps(x + 10));
    if (!_mm256_testz_si256(_mm256_castps_si256(first), magnitude)) return false;
    v8 any = first;
#pragma GCC unroll 16
    for (int i = 16; i < 144; i += 8) any = _mm256_or_ps(any, _mm256_loadu_ps(x + i));
    return _mm256_testz_si256(_mm256_castps_si256(any), magnitude) != 0;
}

// Eight silent subbands: the overlap moves on and is cleared.
void pass_all_quiet(float* st) {
    const v8 zero = _mm256_setzero_ps();
#pragma GCC unroll 2
    for (int l = 0; l < 8; ++l) {
        float* const sl = st + 36 * l;
        const v8 a = _mm256_loadu_ps(sl + 18), b = _mm256_loadu_ps(sl + 26), c = _mm256_loadu_ps(sl + 28);
        _mm256_storeu_ps(sl, a);
        _mm256_storeu_ps(sl + 8, b);
        _mm256_storeu_ps(sl + 10, c);
        _mm256_storeu_ps(sl + 18, zero);
        _mm256_storeu_ps(sl + 26, zero);
        _mm256_storeu_ps(sl + 28, zero);
    }
}

// One value of a 9x9 product in the order of the one-subband loops.
HYB_INLINE v8 product8(const lane8 (*ct)[9], const v8* w, int j) {
    v8 acc = j < 8 ? mul8(bc(ct[0][j]), w[0]) : add8(_mm256_setzero_ps(), mul8(bc(ct[0][j]), w[0]));
#pragma GCC unroll 8
    for (int k = 1; k < 9; ++k) acc = add8(acc, mul8(bc(ct[k][j]), w[k]));
    return acc;
}

// The table address as the compiler cannot see it: otherwise it keeps each
// constant of the two products in a register from one to the other (and
// spills them) instead of reading it from memory twice.
HYB_INLINE const lane8 (*opaque_ct())[9] {
    const lane8(*ct)[9] = lane8s.ct;
    asm("" : "+r"(ct));
    return ct;
}

// From the folded halves u, v of eight long blocks: their two products,
// then the outputs in groups of four straight to the state. The first half
// of the outputs only needs s9..s17, the second only s0..s9, so few
// vectors are live at once.
template <bool masked>
HYB_INLINE void long_outputs8(const v8* u, const v8* v, float* st, const lane8* w, v8 quiet) {
    const quiet_rows q = spread<masked>(quiet);
    v8 uu[9], vv[9];
#pragma GCC unroll 9
    for (int j = 0; j < 9; ++j) uu[j] = product8(lane8s.ct, u, j);
    const lane8(*const ct)[9] = opaque_ct();
#pragma GCC unroll 9
    for (int j = 0; j < 9; ++j) vv[j] = product8(ct, v, j);

    // Outputs 0..17: a_i = s(9+i) + s(10+i) at i and negated at 17 - i.
    const v8 s9 = add8(vv[4], vv[5]), s11 = add8(vv[5], vv[6]);
    const v8 s13 = add8(vv[6], vv[7]), s15 = add8(vv[7], vv[8]), s17 = vv[8];
    const v8 a0 = add8(s9, uu[5]), a1 = add8(uu[5], s11), a2 = add8(s11, uu[6]), a3 = add8(uu[6], s13);
    store_columns4<true, masked>(st, mul8(a0, bc(w[0])), mul8(a1, bc(w[1])), mul8(a2, bc(w[2])),
                                 mul8(a3, bc(w[3])), q);
    const v8 a4 = add8(s13, uu[7]), a5 = add8(uu[7], s15), a6 = add8(s15, uu[8]), a7 = add8(uu[8], s17);
    store_columns4<true, masked>(st + 4, mul8(a4, bc(w[4])), mul8(a5, bc(w[5])), mul8(a6, bc(w[6])),
                                 mul8(a7, bc(w[7])), q);
    store_columns4<true, masked>(st + 8, mul8(s17, bc(w[8])), mul8(neg8(s17), bc(w[9])),
                                 mul8(neg8(a7), bc(w[10])), mul8(neg8(a6), bc(w[11])), q);
    store_columns4<true, masked>(st + 12, mul8(neg8(a5), bc(w[12])), mul8(neg8(a4), bc(w[13])),
                                 mul8(neg8(a3), bc(w[14])), mul8(neg8(a2), bc(w[15])), q);
    v8 z16, z17;
    load_columns2(st + 34, 36, z16, z17);
    v8 r16 = add8(z16, mul8(neg8(a1), bc(w[16])));
    v8 r17 = add8(z17, mul8(neg8(a0), bc(w[17])));

    // Outputs 18..35: b_i = -(s(i) + s(i+1)) at 26 - i and 27 + i.
    const v8 s1 = add8(vv[0], vv[1]), s3 = add8(vv[1], vv[2]), s5 = add8(vv[2], vv[3]), s7 = add8(vv[3], vv[4]);
    const v8 b7 = neg8(add8(s7, uu[4])), c = neg8(add8(uu[4], s9));
    v8 y18 = mul8(c, bc(w[18])), y19 = mul8(b7, bc(w[19]));
    if (masked) {
        r16 = select8(r16, z16, quiet);
        r17 = select8(r17, z17, quiet);
        y18 = _mm256_andnot_ps(quiet, y18);
        y19 = _mm256_andnot_ps(quiet, y19);
    }
    store_columns4<false, false>(st + 16, r16, r17, y18, y19, q);
    const v8 b6 = neg8(add8(uu[3], s7)), b5 = neg8(add8(s5, uu[3]));
    const v8 b4 = neg8(add8(uu[2], s5)), b3 = neg8(add8(s3, uu[2]));
    store_columns4<false, masked>(st + 20, mul8(b6, bc(w[20])), mul8(b5, bc(w[21])), mul8(b4, bc(w[22])),
                                  mul8(b3, bc(w[23])), q);
    const v8 b2 = neg8(add8(uu[1], s3)), b1 = neg8(add8(s1, uu[1])), b0 = neg8(add8(uu[0], s1));
    store_columns4<false, masked>(st + 24, mul8(b2, bc(w[24])), mul8(b1, bc(w[25])), mul8(b0, bc(w[26])),
                                  mul8(b0, bc(w[27])), q);
    store_columns4<false, masked>(st + 28, mul8(b1, bc(w[28])), mul8(b2, bc(w[29])), mul8(b3, bc(w[30])),
                                  mul8(b4, bc(w[31])), q);
    store_columns4<false, masked>(st + 32, mul8(b5, bc(w[32])), mul8(b6, bc(w[33])), mul8(b7, bc(w[34])),
                                  mul8(c, bc(w[35])), q);
}

// Long blocks of subbands sb..sb+7 (not all silent): IMDCT, window w,
// overlap-add. The lines come in as the folded halves u, v.
void long_synthesis8(const float* x, float* st, const lane8* w) {
    v8 u[9], v[9], any;
    {
        v8 lo[4], hi[4];
        load_columns4(x, 18, lo);
        load_columns4(x + 14, 18, hi);
        any = _mm256_or_ps(_mm256_or_ps(lo[0], lo[1]), _mm256_or_ps(lo[2], lo[3]));
        any = _mm256_or_ps(any, _mm256_or_ps(_mm256_or_ps(hi[0], hi[1]), _mm256_or_ps(hi[2], hi[3])));
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const v8 ti = mul8(lo[i], bc(lane8s.a[i])), tr = mul8(hi[3 - i], bc(lane8s.a[17 - i]));
            u[i] = add8(ti, tr);
            v[i] = mul8(sub8(ti, tr), bc(lane8s.b[i]));
        }
    }
    {
        v8 lo[4], hi[4];
        load_columns4(x + 4, 18, lo);
        load_columns4(x + 10, 18, hi);
        any = _mm256_or_ps(any, _mm256_or_ps(_mm256_or_ps(lo[0], lo[1]), _mm256_or_ps(lo[2], lo[3])));
        any = _mm256_or_ps(any, _mm256_or_ps(_mm256_or_ps(hi[0], hi[1]), _mm256_or_ps(hi[2], hi[3])));
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const v8 ti = mul8(lo[i], bc(lane8s.a[4 + i])), tr = mul8(hi[3 - i], bc(lane8s.a[13 - i]));
            u[4 + i] = add8(ti, tr);
            v[4 + i] = mul8(sub8(ti, tr), bc(lane8s.b[4 + i]));
        }
    }
    {
        v8 c8, c9;
        load_columns2(x + 8, 18, c8, c9);
        any = _mm256_or_ps(any, _mm256_or_ps(c8, c9));
        const v8 t8 = mul8(c8, bc(lane8s.a[8])), t9 = mul8(c9, bc(lane8s.a[9]));
        u[8] = add8(t8, t9);
        v[8] = mul8(sub8(t8, t9), bc(lane8s.b[8]));
    }
    const v8 quiet = quiet_lanes(any);
    if (_mm256_movemask_ps(quiet)) {
        long_outputs8<true>(u, v, st, w, quiet);
    } else {
        long_outputs8<false>(u, v, st, w, quiet);
    }
}

// One 12-point transform of window w (lines 3k + w) with table t, six
// outputs, each summed in the order of the one-subband loop.
HYB_INLINE void short_window8(const v8* in, int w, const lane8* t, v8* out) {
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        v8 acc = _mm256_setzero_ps();
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) acc = add8(acc, mul8(bc(t[6 * i + k]), in[3 * k + w]));
        out[i] = acc;
    }
}

// The three windows of eight short blocks added at offsets 6, 12 and 18,
// then overlap-add, four outputs at a time as soon as they are complete.
template <bool masked>
HYB_INLINE void short_outputs8(const v8* in, float* st, v8 quiet) {
    const quiet_rows q = spread<masked>(quiet);
    const v8 zero = _mm256_setzero_ps();
    v8 q0[6], p0[6], q1[6], p1[6], q2[6], p2[6];
    short_window8(in, 0, lane8s.q, q0);
    store_columns4<true, masked>(st, zero, zero, zero, zero, q);
    store_columns4<true, masked>(st + 4, zero, zero, q0[0], q0[1], q);
    store_columns4<true, masked>(st + 8, q0[2], q0[3], q0[4], q0[5], q);
    short_window8(in, 0, lane8s.p, p0);
    short_window8(in, 1, lane8s.q, q1);
    store_columns4<true, masked>(st + 12, add8(p0[0], q1[0]), add8(p0[1], q1[1]), add8(p0[2], q1[2]),
                                 add8(p0[3], q1[3]), q);
    v8 z16, z17;
    load_columns2(st + 34, 36, z16, z17);
    v8 r16 = add8(z16, add8(p0[4], q1[4]));
    v8 r17 = add8(z17, add8(p0[5], q1[5]));
    short_window8(in, 1, lane8s.p, p1);
    short_window8(in, 2, lane8s.q, q2);
    v8 y18 = add8(p1[0], q2[0]), y19 = add8(p1[1], q2[1]);
    if (masked) {
        r16 = select8(r16, z16, quiet);
        r17 = select8(r17, z17, quiet);
        y18 = _mm256_andnot_ps(quiet, y18);
        y19 = _mm256_andnot_ps(quiet, y19);
    }
    store_columns4<false, false>(st + 16, r16, r17, y18, y19, q);
    store_columns4<false, masked>(st + 20, add8(p1[2], q2[2]), add8(p1[3], q2[3]), add8(p1[4], q2[4]),
                                  add8(p1[5], q2[5]), q);
    short_window8(in, 2, lane8s.p, p2);
    store_columns4<false, masked>(st + 24, p2[0], p2[1], p2[2], p2[3], q);
    store_columns4<false, masked>(st + 28, p2[4], p2[5], zero, zero, q);
    store_columns4<false, false>(st + 32, zero, zero, zero, zero, q);
}

// Short blocks of subbands sb..sb+7 (not all silent).
void short_synthesis8(const float* x, float* st) {
    v8 in[18];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) load_columns4(x + i, 18, in + i);
    load_columns2(x + 16, 18, in[16], in[17]);
    v8 any = in[0];
#pragma GCC unroll 17
    for (int i = 1; i < 18; ++i) any = _mm256_or_ps(any, in[i]);
    const v8 quiet = quiet_lanes(any);
    if (_mm256_movemask_ps(quiet)) {
        short_outputs8<true>(in, st, quiet);
    } else {
        short_outputs8<false>(in, st, quiet);
    }
}

// Subbands sb..sb+7, all of block type bt.
void subband_synthesis8(const float* x, float* st, int bt) {
    if (all_quiet(x)) {
        pass_all_quiet(st);
    } else if (bt == 2) {
        short_synthesis8(x, st);
    } else {
        long_synthesis8(x, st, bt == 1 ? lane8s.start : bt == 3 ? lane8s.stop : lane8s.normal);
    }
}
#undef HYB_INLINE

// Alias reduction of subbands 0..bands-1, eight butterflies of a boundary
// at once.
void alias_reduce8(float* lines, int bands) {
    const v8 cs = _mm256_loadu_ps(alias_cs), ca = _mm256_loadu_ps(alias_ca);
    const v8 none = _mm256_setzero_ps();
    // Halves swapped straight from memory (imm 0x23 takes only the second
    // operand), then reversed within the halves.
    auto reversed = [none](const float* p) {
        return _mm256_permute_ps(_mm256_permute2f128_ps(none, _mm256_loadu_ps(p), 0x23), _MM_SHUFFLE(0, 1, 2, 3));
    };
    auto boundary = [&](float* lo) {
        float* const hi = lo + 8;
        const v8 a = reversed(lo);
        const v8 b = _mm256_loadu_ps(hi);
        const v8 nlo = _mm256_permute_ps(sub8(mul8(a, cs), mul8(b, ca)), _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(lo + 4, _mm256_castps256_ps128(nlo));
        _mm_storeu_ps(lo, _mm256_extractf128_ps(nlo, 1));
        _mm256_storeu_ps(hi, add8(mul8(b, cs), mul8(a, ca)));
    };
    int sb = 0;
    for (; sb + 2 < bands; sb += 2) {
        boundary(lines + 18 * sb + 10);
        boundary(lines + 18 * sb + 28);
    }
    if (sb + 1 < bands) boundary(lines + 18 * sb + 10);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool pick_wide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

const bool wide = pick_wide();

// Alias reduction between subbands sb and sb + 1, four butterflies at once.
inline void alias_pair4(float* lines, int sb) {
    for (int i = 0; i < 8; i += 4) {
        float* const lo = lines + 18 * sb + 14 - i;
        float* const hi = lines + 18 * sb + 18 + i;
        const v4 a = _mm_shuffle_ps(_mm_loadu_ps(lo), _mm_loadu_ps(lo), _MM_SHUFFLE(0, 1, 2, 3));
        const v4 b = _mm_loadu_ps(hi);
        const v4 cs = _mm_loadu_ps(alias_cs + i), ca = _mm_loadu_ps(alias_ca + i);
        const v4 nlo = sub(mul(a, cs), mul(b, ca));
        _mm_storeu_ps(lo, _mm_shuffle_ps(nlo, nlo, _MM_SHUFFLE(0, 1, 2, 3)));
        _mm_storeu_ps(hi, add(mul(b, cs), mul(a, ca)));
    }
}
#endif

}  // namespace

int mdct_synthesis(float* lines, hybrid_state* state, int block_type, int long_subbands,
                   int subband_count) {
    // Out-of-range counts would run past the 576 lines or the state.
    if (subband_count > 32) subband_count = 32;
    if (subband_count < 0) subband_count = 0;
    if (long_subbands > subband_count) long_subbands = subband_count;
    if (long_subbands < 0) long_subbands = 0;

    if (block_type != 2 || long_subbands != 0) {
        const int bands = block_type == 2 ? long_subbands : subband_count;
#if defined(__SSE2__)
        if (wide) {
            alias_reduce8(lines, bands);
        } else {
            for (int sb = 0; sb + 1 < bands; ++sb) alias_pair4(lines, sb);
        }
#else
        for (int sb = 0; sb + 1 < bands; ++sb) {
            float* const lo = lines + 18 * sb + 17;
            float* const hi = lines + 18 * sb + 18;
            for (int i = 0; i < 8; ++i) {
                const float a = lo[-i], b = hi[i];
                lo[-i] = a * alias_cs[i] - b * alias_ca[i];
                hi[i] = b * alias_cs[i] + a * alias_ca[i];
            }
        }
#endif
    }

    int sb = 0;
#if defined(__SSE2__)
    if (wide && long_subbands == 0 && subband_count == 32) {
        // The usual granule: four groups of eight, one block type.
        for (; sb < 32; sb += 8) subband_synthesis8(lines + 18 * sb, state->sb[sb], block_type);
        return 1;
    }
    for (; sb + 4 <= subband_count; sb += 4) {
        if (wide && sb + 8 <= subband_count && sb >= long_subbands) {
            subband_synthesis8(lines + 18 * sb, state->sb[sb], block_type);
            sb += 4;
            continue;
        }
        const int bt = sb < long_subbands ? 0 : block_type;
        const int bt_last = sb + 3 < long_subbands ? 0 : block_type;
        if (bt == bt_last) {
            subband_synthesis4(lines + 18 * sb, state->sb[sb], bt);
        } else {
            for (int k = sb; k < sb + 4; ++k)
                subband_synthesis(lines + 18 * k, state->sb[k], k < long_subbands ? 0 : block_type);
        }
    }
#endif
    for (; sb < subband_count; ++sb)
        subband_synthesis(lines + 18 * sb, state->sb[sb], sb < long_subbands ? 0 : block_type);
    return 1;
}

int hybrid_synthesis(float* lines, float* output, int block_type, int long_subbands,
                     int channel) {
    if (channel < 0 || channel > 1) return 0;
    mdct_synthesis(lines, &hybrid[channel], block_type, long_subbands, 32);
    poly_synthesis(&hybrid[channel], output, channel, 1);
    return 1;
}

int clear_synthesis_channel(int channel) {
    if (channel < 0 || channel > 1) return 0;
    clear_polyphase_channel(channel);
    std::memset(&hybrid[channel], 0, sizeof hybrid[channel]);
    return 1;
}

int init_hybridsyn(int channels) {
    if (channels > 2) return 0;
    init_polyphase(channels);
    for (int ch = 0; ch < channels; ++ch) std::memset(&hybrid[ch], 0, sizeof hybrid[ch]);
    return 1;
}
