// Polyphase synthesis filterbank: a fast 32-point transform on the permuted
// input, folded into a 16-slot history whose halves alternate, then the
// 512-tap window. Each channel keeps its own ring across frames and layers.
//
// The transform and the fold are written for L time slots side by side
// (value i of lane l at x[L * i + l]): Layer I/II steps run them with one
// lane, the Layer III granule with four, which the compiler turns into
// vector operations. The window runs slot by slot, as each slot depends on
// the ring left by the one before.
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

constexpr uint8_t transform_order[32] = {0,  31, 16, 15, 8,  23, 24, 7,  4,  27, 20,
                                     11, 12, 19, 28, 3,  2,  29, 18, 13, 10, 21,
                                     26, 5,  6,  25, 22, 9,  14, 17, 30, 1};

namespace {

synthesis_ring rings[2];
constexpr int stride = SYNTHESIS_SLOT_SIZE;
constexpr int half = SYNTHESIS_HALF_OFFSET;

// Makes room for n (1..8) more slots after write_position, keeping the 15
// slots before it.
inline void make_room(synthesis_ring& ring, int n) {
    if (ring.write_position + n > SYNTHESIS_RING_SLOTS) {
        std::memmove(ring.slots[0], ring.slots[ring.write_position - 15], sizeof ring.slots[0] * 15);
        ring.write_position = 15;
    }
}

constexpr int lanes = 4;

// Sign of transform position j for four consecutive slots starting at an
// even slot: the upper half is fed negated, and with frequency inversion odd
// subbands flip again in odd slots.
struct lane_signs {
    float s[32][lanes];
};

constexpr lane_signs make_signs(bool invert) {
    lane_signs r{};
    for (int j = 0; j < 32; ++j)
        for (int l = 0; l < lanes; ++l) {
            const float base = j < 16 ? 1.0f : -1.0f;
            r.s[j][l] = (invert && (l & 1) && (transform_order[j] & 1)) ? -base : base;
        }
    return r;
}

constexpr lane_signs plain_signs = make_signs(false);
constexpr lane_signs inverted_signs = make_signs(true);

// One butterfly stage of half-width M: groups of 4M values.
template <int L, int M>
inline void stage(float* __restrict x) {
    constexpr int h = 2 * M;
    constexpr int groups = 16 / h;
    for (int g = 0; g < groups; ++g) {
        float* const y = x + L * 2 * h * g;
        for (int l = 0; l < L; ++l) {
            const float a = y[l], b = y[L * h + l];
            y[l] = a + b;
            y[L * h + l] = a - b;
            y[L * (h + M) + l] = -y[L * (h + M) + l];
        }
        for (int k = 1; k < M; ++k) {
            const float c = butterfly_cos[groups * k], s = butterfly_sin[groups * k];
            for (int l = 0; l < L; ++l) {
                const float p = y[L * (2 * h - k) + l], q = y[L * (h + k) + l];
                const float r = y[L * (h - k) + l], o = y[L * k + l];
                const float t1 = s * p + c * q;
                const float t2 = c * p - s * q;
                y[L * (2 * h - k) + l] = r + t2;
                y[L * (h + k) + l] = t2 - r;
                y[L * (h - k) + l] = o - t1;
                y[L * k + l] = o + t1;
            }
        }
    }
}

// The 5-stage butterfly transform, in place.
template <int L>
inline void transform(float* __restrict x) {
    for (int c = 0; c < 16; ++c)
        for (int l = 0; l < L; ++l) {
            const float a = x[L * 2 * c + l], b = x[L * (2 * c + 1) + l];
            x[L * 2 * c + l] = a + b;
            x[L * (2 * c + 1) + l] = a - b;
        }
    stage<L, 1>(x);
    stage<L, 2>(x);
    stage<L, 4>(x);
    stage<L, 8>(x);
}

// Folds the 32 transform values into the halves A and B (17 values each).
template <int L>
inline void fold(const float* __restrict x, float* __restrict a, float* __restrict b) {
    for (int l = 0; l < L; ++l) {
        a[l] = x[l] * fold_cos[16];
        b[l] = -x[l] * fold_cos[16];
    }
    for (int i = 1; i < 16; ++i)
        for (int l = 0; l < L; ++l) {
            const float lo = x[L * i + l], hi = x[L * (32 - i) + l];
            a[L * i + l] = lo * fold_cos[16 + i] + hi * fold_cos[16 - i];
            b[L * i + l] = hi * fold_cos[16 + i] - lo * fold_cos[16 - i];
        }
    for (int l = 0; l < L; ++l) {
        a[L * 16 + l] = 0.0f;
        b[L * 16 + l] = -x[L * 16 + l];
    }
}

#if defined(__SSE2__)
// Four time slots side by side, one per lane of each vector, with exactly
// the operations of the templates above.
typedef __m128 v4;

inline v4 splat(float c) { return _mm_set1_ps(c); }
inline v4 add(v4 a, v4 b) { return _mm_add_ps(a, b); }
inline v4 sub(v4 a, v4 b) { return _mm_sub_ps(a, b); }
inline v4 mul(v4 a, v4 b) { return _mm_mul_ps(a, b); }
inline v4 neg(v4 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

namespace lanes4 {
typedef v4 V;
inline V vsplat(float c) { return splat(c); }
inline V vadd(V a, V b) { return add(a, b); }
inline V vsub(V a, V b) { return sub(a, b); }
inline V vmul(V a, V b) { return mul(a, b); }
inline V vneg(V a) { return neg(a); }
inline V vzero() { return _mm_setzero_ps(); }
#include "synthesis/lane_transform.inc"
}  // namespace lanes4

// Values i..i+3 of four rows as four lane vectors, and back.
inline void transpose_in(const float* r0, const float* r1, const float* r2, const float* r3, v4* out) {
    v4 a = _mm_loadu_ps(r0), b = _mm_loadu_ps(r1), c = _mm_loadu_ps(r2), d = _mm_loadu_ps(r3);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

// 17 lane vectors (a half of four slots) into the ring: lane l goes to slot
// s + l at offset first or, in odd lanes, at the other half's offset. Only
// the first n lanes are real slots.
template <int N>
inline void store_half_n(const v4* in, float* s, int first) {
    int at[4];
    for (int l = 0; l < 4; ++l) at[l] = stride * l + ((l & 1) ? half - first : first);
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        v4 r[4] = {in[i], in[i + 1], in[i + 2], in[i + 3]};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
#pragma GCC unroll 4
        for (int l = 0; l < N; ++l) _mm_storeu_ps(s + at[l] + i, r[l]);
    }
    alignas(16) float last[4];
    _mm_store_ps(last, in[16]);
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l) s[at[l] + 16] = last[l];
}

// The lane count as a constant, so that the stores unroll.
inline void store_half(const v4* in, float* s, int first, int n) {
    switch (n) {
    case 1: store_half_n<1>(in, s, first); break;
    case 2: store_half_n<2>(in, s, first); break;
    case 3: store_half_n<3>(in, s, first); break;
    case 4: store_half_n<4>(in, s, first); break;
    default: break;
    }
}

inline v4 reverse4(v4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }

// Window and sum over the ring, whose current slot is already written; the
// 32 samples go to out. Then the ring advances.
//
// Every tap reads the same positions, which fall in the A half of this slot
// and alternately in B and A of the older ones. Outputs 16..31 read
// positions 16..1: the table holds their coefficients in that order, so both
// halves are forward loops. Taps are summed in pairs of pairs, four at a
// time, as acc = (w0 p0 + w1 p1) + (w2 p2 + w3 p3), then added up.
void window_sse(synthesis_ring& ring, float* __restrict out) {
    const float* const cur = ring.slots[ring.write_position] + (ring.toggle ? half : 0);
    v4 acc[8];
#pragma GCC unroll 4
    for (int tap = 0; tap < 16; tap += 4) {
        const float* const p0 = cur - stride * tap;
        const float* const p1 = cur - stride * (tap + 1);
        const float* const p2 = cur - stride * (tap + 2);
        const float* const p3 = cur - stride * (tap + 3);
        const float* const w = synthesis_window + 32 * tap;
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) {
            const int j = 4 * v;
            const int o = j < 16 ? j : j - 15;
            const v4 s = add(add(mul(_mm_loadu_ps(w + j), _mm_loadu_ps(p0 + o)),
                                 mul(_mm_loadu_ps(w + 32 + j), _mm_loadu_ps(p1 + o))),
                             add(mul(_mm_loadu_ps(w + 64 + j), _mm_loadu_ps(p2 + o)),
                                 mul(_mm_loadu_ps(w + 96 + j), _mm_loadu_ps(p3 + o))));
            acc[v] = tap == 0 ? s : add(acc[v], s);
        }
    }
    for (int v = 0; v < 4; ++v) _mm_storeu_ps(out + 4 * v, acc[v]);
    for (int v = 0; v < 4; ++v) _mm_storeu_ps(out + 16 + 4 * v, reverse4(acc[7 - v]));

    ring.write_position = static_cast<int16_t>(ring.write_position + 1);
    ring.toggle = static_cast<int16_t>(ring.toggle ^ 1);
}

// The same with eight outputs per vector, where the processor has them.
__attribute__((target("avx"))) void window_avx(synthesis_ring& ring, float* __restrict out) {
    const float* const cur = ring.slots[ring.write_position] + (ring.toggle ? half : 0);
    __m256 acc[4];
#pragma GCC unroll 4
    for (int tap = 0; tap < 16; tap += 4) {
        const float* const p0 = cur - stride * tap;
        const float* const p1 = cur - stride * (tap + 1);
        const float* const p2 = cur - stride * (tap + 2);
        const float* const p3 = cur - stride * (tap + 3);
        const float* const w = synthesis_window + 32 * tap;
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) {
            const int j = 8 * v;
            const int o = j < 16 ? j : j - 15;
            const __m256 s =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(w + j), _mm256_loadu_ps(p0 + o)),
                                            _mm256_mul_ps(_mm256_loadu_ps(w + 32 + j), _mm256_loadu_ps(p1 + o))),
                              _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(w + 64 + j), _mm256_loadu_ps(p2 + o)),
                                            _mm256_mul_ps(_mm256_loadu_ps(w + 96 + j), _mm256_loadu_ps(p3 + o))));
            acc[v] = tap == 0 ? s : _mm256_add_ps(acc[v], s);
        }
    }
    _mm256_storeu_ps(out, acc[0]);
    _mm256_storeu_ps(out + 8, acc[1]);
    for (int v = 0; v < 2; ++v) {
        const __m256 r = _mm256_permute2f128_ps(acc[3 - v], acc[3 - v], 1);
        _mm256_storeu_ps(out + 16 + 8 * v, _mm256_permute_ps(r, _MM_SHUFFLE(0, 1, 2, 3)));
    }

    ring.write_position = static_cast<int16_t>(ring.write_position + 1);
    ring.toggle = static_cast<int16_t>(ring.toggle ^ 1);
}

typedef void (*window_function)(synthesis_ring&, float*);

window_function pick_window() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? window_avx : window_sse;
}

const window_function window_slot = pick_window();

// Up to four slots from their 32 transform inputs (one slot per lane):
// transform and fold side by side, then each slot into the ring and through
// the window, in order, into out + 32 l.
void synthesize4(v4* x, synthesis_ring& ring, int n, float* out) {
    v4 a[17], b[17];
    lanes4::transform_fold(x, a, b);
    make_room(ring, n);
    float* const s = ring.slots[ring.write_position];
    const int first = ring.toggle ? half : 0;
    store_half(a, s, first, n);
    store_half(b, s, half - first, n);
    for (int l = 0; l < n; ++l) window_slot(ring, out + 32 * l);
}

// Eight slots per 256-bit vector where the processor has them, with the same
// lane operations as the four-slot code.
#if defined(__clang__)  // clang has no GCC target pragma
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
typedef __m256 v8;

inline v8 splat8(float c) { return _mm256_set1_ps(c); }
inline v8 add8(v8 a, v8 b) { return _mm256_add_ps(a, b); }
inline v8 sub8(v8 a, v8 b) { return _mm256_sub_ps(a, b); }
inline v8 mul8(v8 a, v8 b) { return _mm256_mul_ps(a, b); }
inline v8 neg8(v8 a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }

namespace lanes8 {
typedef v8 V;
inline V vsplat(float c) { return splat8(c); }
inline V vadd(V a, V b) { return add8(a, b); }
inline V vsub(V a, V b) { return sub8(a, b); }
inline V vmul(V a, V b) { return mul8(a, b); }
inline V vneg(V a) { return neg8(a); }
inline V vzero() { return _mm256_setzero_ps(); }
#include "synthesis/lane_transform.inc"
}  // namespace lanes8

// store_half for eight slots, four values of each at a time.
__attribute__((always_inline)) inline void store_half8(const v8* in, float* s, int first) {
    int at[8];
    for (int l = 0; l < 8; ++l) at[l] = stride * l + ((l & 1) ? half - first : first);
    // Values i..i+7 of the eight slots by an 8x8 transpose.
#pragma GCC unroll 2
    for (int i = 0; i < 16; i += 8) {
        const v8* const r = in + i;
        const v8 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const v8 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const v8 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const v8 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const v8 u[8] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                         _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE),
                         _mm256_shuffle_ps(t4, t6, 0x44), _mm256_shuffle_ps(t4, t6, 0xEE),
                         _mm256_shuffle_ps(t5, t7, 0x44), _mm256_shuffle_ps(t5, t7, 0xEE)};
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
            _mm256_storeu_ps(s + at[l] + i, _mm256_permute2f128_ps(u[l], u[4 + l], 0x20));
            _mm256_storeu_ps(s + at[4 + l] + i, _mm256_permute2f128_ps(u[l], u[4 + l], 0x31));
        }
    }
    alignas(32) float last[8];
    _mm256_store_ps(last, in[16]);
    for (int l = 0; l < 8; ++l) s[at[l] + 16] = last[l];
}

// Eight slots (all real) from their 32 transform inputs; as synthesize4.
__attribute__((always_inline)) inline void synthesize8(v8* x, synthesis_ring& ring, float* out) {
    v8 a[17], b[17];
    lanes8::transform_fold(x, a, b);
    make_room(ring, 8);
    float* const s = ring.slots[ring.write_position];
    const int first = ring.toggle ? half : 0;
    store_half8(a, s, first);
    store_half8(b, s, half - first);
    for (int l = 0; l < 8; ++l) window_avx(ring, out + 32 * l);
}

// polyphase_steps for eight slots at x (in place).
void steps8(float* x, synthesis_ring& ring) {
    v8 v[32];
    for (int j = 0; j < 32; j += 4) {
        v4 lo[4], hi[4];
        transpose_in(x + j, x + 32 + j, x + 64 + j, x + 96 + j, lo);
        transpose_in(x + 128 + j, x + 160 + j, x + 192 + j, x + 224 + j, hi);
        for (int k = 0; k < 4; ++k)
            v[j + k] = _mm256_insertf128_ps(_mm256_castps128_ps256(lo[k]), hi[k], 1);
    }
    synthesize8(v, ring, x);
}

// polyphase_columns for eight slots: one position's eight samples are one load.
void columns8(const float* columns, int stride, synthesis_ring& ring, float* out) {
    v8 x[32];
    for (int j = 0; j < 32; ++j) x[j] = _mm256_loadu_ps(columns + j * stride);
    synthesize8(x, ring, out);
}

// poly_synthesis's slots t0..t0+7: one subband's eight samples are one load.
void hybrid_slots8(const hybrid_state* state, const lane_signs& signs, int t0, synthesis_ring& ring,
                   float* out) {
    v8 x[32];
    for (int j = 0; j < 32; ++j) {
        const v4 sign = _mm_loadu_ps(signs.s[j]);  // lanes l and l + 4 alike
        x[j] = mul8(_mm256_insertf128_ps(_mm256_castps128_ps256(sign), sign, 1),
                    _mm256_loadu_ps(state->sb[transform_order[j]] + t0));
    }
    synthesize8(x, ring, out);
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
#else
// Window and sum over the ring, whose current slot is already written; the
// 32 samples go to out. Then the ring advances.
void window_slot(synthesis_ring& ring, float* __restrict out) {
    // Every tap reads the same positions, which fall in the A half of this
    // slot and alternately in B and A of the older ones. Outputs 16..31 read
    // positions 16..1: the table holds their coefficients in that order, so
    // both halves are forward loops. Four taps per pass keep the
    // accumulator traffic low.
    const float* const cur = ring.slots[ring.write_position] + (ring.toggle ? half : 0);
    float acc[32];
    for (int tap = 0; tap < 16; tap += 4) {
        const float* __restrict p0 = cur - stride * tap;
        const float* __restrict p1 = cur - stride * (tap + 1);
        const float* __restrict p2 = cur - stride * (tap + 2);
        const float* __restrict p3 = cur - stride * (tap + 3);
        const float* __restrict w0 = synthesis_window + 32 * tap;
        const float* __restrict w1 = w0 + 32;
        const float* __restrict w2 = w0 + 64;
        const float* __restrict w3 = w0 + 96;
        if (tap == 0) {
            for (int j = 0; j < 16; ++j)
                acc[j] = (w0[j] * p0[j] + w1[j] * p1[j]) + (w2[j] * p2[j] + w3[j] * p3[j]);
            for (int j = 16; j < 32; ++j)
                acc[j] = (w0[j] * p0[j - 15] + w1[j] * p1[j - 15]) +
                         (w2[j] * p2[j - 15] + w3[j] * p3[j - 15]);
        } else {
            for (int j = 0; j < 16; ++j)
                acc[j] += (w0[j] * p0[j] + w1[j] * p1[j]) + (w2[j] * p2[j] + w3[j] * p3[j]);
            for (int j = 16; j < 32; ++j)
                acc[j] += (w0[j] * p0[j - 15] + w1[j] * p1[j - 15]) +
                          (w2[j] * p2[j - 15] + w3[j] * p3[j - 15]);
        }
    }
    for (int j = 0; j < 16; ++j) out[j] = acc[j];
    for (int j = 16; j < 32; ++j) out[j] = acc[47 - j];

    ring.write_position = static_cast<int16_t>(ring.write_position + 1);
    ring.toggle = static_cast<int16_t>(ring.toggle ^ 1);
}

#endif

}  // namespace

#if defined(__SSE2__)
void polyphase_steps(float* x, int slots, int channel) {
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = rings[channel];
    int t = 0;
    if (wide)
        for (; t + 8 <= slots; t += 8) steps8(x + 32 * t, ring);
    for (; t < slots; t += 4) {
        const int n = slots - t < 4 ? slots - t : 4;
        float* const r0 = x + 32 * t;
        // Missing lanes repeat the first slot and are thrown away.
        float* const r1 = n > 1 ? r0 + 32 : r0;
        float* const r2 = n > 2 ? r0 + 64 : r0;
        float* const r3 = n > 3 ? r0 + 96 : r0;
        v4 v[32];
        for (int j = 0; j < 32; j += 4) transpose_in(r0 + j, r1 + j, r2 + j, r3 + j, v + j);
        synthesize4(v, ring, n, r0);
    }
}

void polyphase_step(float* x, int channel) { polyphase_steps(x, 1, channel); }

void polyphase_columns(const float* columns, int stride, int slots, int channel, float* out) {
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = rings[channel];
    int t = 0;
    if (wide)
        for (; t + 8 <= slots; t += 8) columns8(columns + t, stride, ring, out + 32 * t);
    for (; t < slots; t += 4) {
        const int n = slots - t < 4 ? slots - t : 4;
        v4 v[32];
        for (int j = 0; j < 32; ++j) v[j] = _mm_loadu_ps(columns + j * stride + t);
        synthesize4(v, ring, n, out + 32 * t);
    }
}

int poly_synthesis(const hybrid_state* state, float* output, int channel, int invert) {
    if (channel < 0 || channel > 1) return 0;
    synthesis_ring& ring = rings[channel];
    const lane_signs& signs = invert ? inverted_signs : plain_signs;
    int t0 = 0;
    if (wide)
        for (; t0 < 16; t0 += 8) hybrid_slots8(state, signs, t0, ring, output + 32 * t0);
    for (; t0 < 18; t0 += lanes) {
        // The last group has two slots; its spare lanes read overlap values
        // (still inside each subband's 36) and are thrown away.
        v4 x[32];
        for (int j = 0; j < 32; ++j)
            x[j] = mul(_mm_loadu_ps(signs.s[j]), _mm_loadu_ps(state->sb[transform_order[j]] + t0));
        synthesize4(x, ring, t0 + lanes <= 18 ? lanes : 18 - t0, output + 32 * t0);
    }
    return 0;
}
#else
void polyphase_steps(float* x, int slots, int channel) {
    for (int t = 0; t < slots; ++t) polyphase_step(x + 32 * t, channel);
}

void polyphase_step(float* x, int channel) {
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = rings[channel];
    transform<1>(x);
    make_room(ring, 1);
    float* const slot = ring.slots[ring.write_position];
    const int base = ring.toggle ? half : 0;
    fold<1>(x, slot + base, slot + (half - base));
    window_slot(ring, x);
}

void polyphase_columns(const float* columns, int stride, int slots, int channel, float* out) {
    if (channel < 0 || channel > 1) return;
    for (int t = 0; t < slots; ++t) {
        float* const x = out + 32 * t;
        for (int j = 0; j < 32; ++j) x[j] = columns[j * stride + t];
        polyphase_step(x, channel);
    }
}

int poly_synthesis(const hybrid_state* state, float* output, int channel, int invert) {
    if (channel < 0 || channel > 1) return 0;
    synthesis_ring& ring = rings[channel];
    const lane_signs& signs = invert ? inverted_signs : plain_signs;
    for (int t0 = 0; t0 < 18; t0 += lanes) {
        // The last group has two slots; its spare lanes read overlap values
        // (still inside each subband's 36) and are thrown away.
        float x[32 * lanes];
        for (int j = 0; j < 32; ++j) {
            const float* const src = state->sb[transform_order[j]] + t0;
            for (int l = 0; l < lanes; ++l) x[lanes * j + l] = signs.s[j][l] * src[l];
        }
        transform<lanes>(x);
        float a[17 * lanes], b[17 * lanes];
        fold<lanes>(x, a, b);
        const int n = t0 + lanes <= 18 ? lanes : 18 - t0;
        for (int l = 0; l < n; ++l) {
            make_room(ring, 1);
            float* const slot = ring.slots[ring.write_position];
            float* const sa = slot + (ring.toggle ? half : 0);
            float* const sb = slot + (ring.toggle ? 0 : half);
            for (int i = 0; i < 17; ++i) {
                sa[i] = a[lanes * i + l];
                sb[i] = b[lanes * i + l];
            }
            window_slot(ring, output + 32 * (t0 + l));
        }
    }
    return 0;
}

#endif

int clear_polyphase_channel(int channel) {
    if (channel < 0 || channel > 1) return 0;
    std::memset(rings[channel].slots, 0, sizeof rings[channel].slots);
    rings[channel].write_position = 15;
    rings[channel].toggle = 0;
    return 1;
}

int init_polyphase(int channels) {
    if (channels > 2) return 0;
    for (int ch = 0; ch < channels; ++ch) {
        std::memset(rings[ch].slots, 0, sizeof rings[ch].slots);
        rings[ch].write_position = 15;
        rings[ch].toggle = 0;
    }
    return 1;
}
