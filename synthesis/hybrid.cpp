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

lane_tables make_lane_tables() {
    lane_tables t;
    for (int i = 0; i < 18; ++i) t.a[i] = splat(imdct_a[i]);
    for (int i = 0; i < 9; ++i) t.b[i] = splat(imdct_b[i]);
    for (int k = 0; k < 9; ++k)
        for (int j = 0; j < 9; ++j) t.ct[k][j] = splat(imdct_ct[k][j]);
    for (int i = 0; i < 36; ++i) {
        t.normal[i] = splat(window_normal[i]);
        t.start[i] = splat(window_start[i]);
        t.stop[i] = splat(window_start[35 - i]);
        t.p[i] = splat(short_imdct[i]);
        t.q[i] = splat(short_imdct[36 + i]);
    }
    return t;
}

const lane_tables lane = make_lane_tables();

// One output of a 9x9 product: the sum over k in the order of the
// column-wise loops above.
inline v4 column_sum(const v4* w, int j, v4 acc, int k0) {
#pragma GCC unroll 9
    for (int k = k0; k < 9; ++k) acc = add(acc, mul(lane.ct[k][j], w[k]));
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
    for (int j = 0; j < 8; ++j) uu[j] = column_sum(u, j, mul(lane.ct[0][j], u[0]), 1);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) vv[j] = column_sum(v, j, mul(lane.ct[0][j], v[0]), 1);
    uu[8] = column_sum(u, 8, _mm_setzero_ps(), 0);
    vv[8] = column_sum(v, 8, _mm_setzero_ps(), 0);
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
// The constants of the one-subband code in eight lanes, filled without
// vector code so that building them is safe on any processor.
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

lane8_tables make_lane8_tables() {
    lane8_tables t;
    for (int i = 0; i < 18; ++i) t.a[i] = fill8(imdct_a[i]);
    for (int i = 0; i < 9; ++i) t.b[i] = fill8(imdct_b[i]);
    for (int k = 0; k < 9; ++k)
        for (int j = 0; j < 9; ++j) t.ct[k][j] = fill8(imdct_ct[k][j]);
    for (int i = 0; i < 36; ++i) {
        t.normal[i] = fill8(window_normal[i]);
        t.start[i] = fill8(window_start[i]);
        t.stop[i] = fill8(window_start[35 - i]);
        t.p[i] = fill8(short_imdct[i]);
        t.q[i] = fill8(short_imdct[36 + i]);
    }
    return t;
}

const lane8_tables lane8s = make_lane8_tables();

inline v8 bc(const lane8& c) { return _mm256_load_ps(c.f); }
inline v8 join(v4 lo, v4 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }

inline v8 column_sum8(const v8* w, int j, v8 acc, int k0) {
#pragma GCC unroll 9
    for (int k = k0; k < 9; ++k) acc = add8(acc, mul8(bc(lane8s.ct[k][j]), w[k]));
    return acc;
}

void long_transform8(const v8* x, v8* y) {
    v8 t[18], u[9], v[9], s[18];
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) t[i] = mul8(x[i], bc(lane8s.a[i]));
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        u[i] = add8(t[i], t[17 - i]);
        v[i] = mul8(sub8(t[i], t[17 - i]), bc(lane8s.b[i]));
    }
    v8 uu[9], vv[9];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) uu[j] = column_sum8(u, j, mul8(bc(lane8s.ct[0][j]), u[0]), 1);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) vv[j] = column_sum8(v, j, mul8(bc(lane8s.ct[0][j]), v[0]), 1);
    uu[8] = column_sum8(u, 8, _mm256_setzero_ps(), 0);
    vv[8] = column_sum8(v, 8, _mm256_setzero_ps(), 0);
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) s[2 * i] = uu[i];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) s[2 * i + 1] = add8(vv[i], vv[i + 1]);
    s[17] = vv[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const v8 a = add8(s[9 + i], s[10 + i]);
        y[i] = a;
        y[17 - i] = neg8(a);
        const v8 b = neg8(add8(s[i], s[i + 1]));
        y[26 - i] = b;
        y[27 + i] = b;
    }
    y[8] = s[17];
    y[9] = neg8(s[17]);
    y[18] = y[35] = neg8(add8(s[8], s[9]));
}

void short_transform8(const v8* x, v8* y) {
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        v8 q0 = _mm256_setzero_ps(), p0 = q0, q1 = q0, p1 = q0, q2 = q0, p2 = q0;
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) {
            const v8 qk = bc(lane8s.q[6 * i + k]), pk = bc(lane8s.p[6 * i + k]);
            q0 = add8(q0, mul8(qk, x[3 * k]));
            p0 = add8(p0, mul8(pk, x[3 * k]));
            q1 = add8(q1, mul8(qk, x[3 * k + 1]));
            p1 = add8(p1, mul8(pk, x[3 * k + 1]));
            q2 = add8(q2, mul8(qk, x[3 * k + 2]));
            p2 = add8(p2, mul8(pk, x[3 * k + 2]));
        }
        y[i] = _mm256_setzero_ps();
        y[6 + i] = q0;
        y[12 + i] = add8(p0, q1);
        y[18 + i] = add8(p1, q2);
        y[24 + i] = p2;
        y[30 + i] = _mm256_setzero_ps();
    }
}

// Eighteen values of eight rows (stride apart) as lane vectors, and back.
__attribute__((always_inline)) inline void load_lanes8(const float* p, int stride, v8* out) {
    v4 lo[18], hi[18];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        load_lanes(p + i, stride, lo + i);
        load_lanes(p + 4 * stride + i, stride, hi + i);
    }
    lo[16] = load_column(p + 16, stride);
    lo[17] = load_column(p + 17, stride);
    hi[16] = load_column(p + 4 * stride + 16, stride);
    hi[17] = load_column(p + 4 * stride + 17, stride);
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) out[i] = join(lo[i], hi[i]);
}

// Subbands sb..sb+7, all of block type bt. When one half is silent the
// four-subband code does the halves (it passes silent groups straight on).
void subband_synthesis8(const float* x, float* st, int bt) {
    int silent[8];
    int count_lo = 0, count_hi = 0;
    // A line is zero (either sign) when its bits other than the sign are;
    // NaN is not.
    const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
    for (int l = 0; l < 8; ++l) {
        const float* const xl = x + 18 * l;
        const v8 any = _mm256_or_ps(_mm256_or_ps(_mm256_loadu_ps(xl), _mm256_loadu_ps(xl + 8)),
                                    _mm256_loadu_ps(xl + 10));
        const bool quiet = _mm256_testz_si256(_mm256_castps_si256(any), magnitude) != 0;
        silent[l] = quiet ? -1 : 0;
        (l < 4 ? count_lo : count_hi) += quiet;
    }
    if (count_lo == 4 || count_hi == 4) {
        subband_synthesis4(x, st, bt);
        subband_synthesis4(x + 72, st + 144, bt);
        return;
    }
    v8 in[18], y[36], z[18];
    load_lanes8(x, 18, in);
    if (bt == 2) {
        short_transform8(in, y);
    } else {
        long_transform8(in, y);
        const lane8* const w = bt == 1 ? lane8s.start : bt == 3 ? lane8s.stop : lane8s.normal;
#pragma GCC unroll 36
        for (int i = 0; i < 36; ++i) y[i] = mul8(y[i], bc(w[i]));
    }
    load_lanes8(st + 18, 36, z);
    const v8 m = _mm256_castsi256_ps(_mm256_setr_epi32(silent[0], silent[1], silent[2], silent[3],
                                                       silent[4], silent[5], silent[6], silent[7]));
    // Overlap-add, then four values of each subband at a time straight to
    // the state.
#pragma GCC unroll 9
    for (int i = 0; i < 36; i += 4) {
        v4 lo[4], hi[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int j = i + k;
            const v8 r = j < 18 ? _mm256_or_ps(_mm256_and_ps(m, z[j]), _mm256_andnot_ps(m, add8(z[j], y[j])))
                                : _mm256_andnot_ps(m, y[j]);
            lo[k] = _mm256_castps256_ps128(r);
            hi[k] = _mm256_extractf128_ps(r, 1);
        }
        store_lanes(st + i, 36, lo);
        store_lanes(st + 144 + i, 36, hi);
    }
}

// Alias reduction of subbands 0..bands-1, eight butterflies of a boundary
// at once.
void alias_reduce8(float* lines, int bands) {
    const v8 cs = _mm256_loadu_ps(alias_cs), ca = _mm256_loadu_ps(alias_ca);
    for (int sb = 0; sb + 1 < bands; ++sb) {
        float* const lo = lines + 18 * sb + 10;
        float* const hi = lines + 18 * sb + 18;
        const v8 l = _mm256_loadu_ps(lo);
        const v8 a = _mm256_permute_ps(_mm256_permute2f128_ps(l, l, 1), _MM_SHUFFLE(0, 1, 2, 3));
        const v8 b = _mm256_loadu_ps(hi);
        const v8 nlo = sub8(mul8(a, cs), mul8(b, ca));
        _mm256_storeu_ps(lo, _mm256_permute_ps(_mm256_permute2f128_ps(nlo, nlo, 1), _MM_SHUFFLE(0, 1, 2, 3)));
        _mm256_storeu_ps(hi, add8(mul8(b, cs), mul8(a, ca)));
    }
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

int init_hybridsyn(int channels) {
    if (channels > 2) return 0;
    init_polyphase(channels);
    for (int ch = 0; ch < channels; ++ch) std::memset(&hybrid[ch], 0, sizeof hybrid[ch]);
    return 1;
}
