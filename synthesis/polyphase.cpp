// Polyphase synthesis filterbank: a fast 32-point transform on the permuted
// input, folded into a 16-slot history whose halves alternate, then the
// 512-tap window. Each channel keeps its own ring across frames and layers.
//
// The transform and the fold (lane_transform.inc) run on 1, 4 or 8 time
// slots side by side, one per lane. The window runs slot by slot, as each
// slot depends on the ring left by the one before, with its 32 outputs
// spread over the lanes.
#include <cstring>

#include "simd/lanes.h"
#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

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

namespace poly1 {
using namespace ::lanes1;
#include "synthesis/lane_transform.inc"
}  // namespace poly1

// One time slot at a time: x[0..31] in transform order, used as scratch;
// the PCM samples go to out.
void slot1(float* x, synthesis_ring& ring, float* out) {
    float a[17], b[17];
    poly1::transform_fold(x, a, b);
    make_room(ring, 1);
    float* const slot = ring.slots[ring.write_position];
    const int base = ring.toggle ? half : 0;
    std::memcpy(slot + base, a, sizeof a);
    std::memcpy(slot + (half - base), b, sizeof b);
    poly1::window(ring, out);
}

void steps1(float* x, int slots, synthesis_ring& ring) {
    for (int t = 0; t < slots; ++t) slot1(x + 32 * t, ring, x + 32 * t);
}

void columns1(const float* columns, int column_stride, int slots, synthesis_ring& ring, float* out) {
    for (int t = 0; t < slots; ++t) {
        float x[32];
        for (int j = 0; j < 32; ++j) x[j] = columns[j * column_stride + t];
        slot1(x, ring, out + 32 * t);
    }
}

void hybrid_slots1(const hybrid_state* state, const lane_signs& signs, synthesis_ring& ring, float* out) {
    for (int t = 0; t < 18; ++t) {
        float x[32];
        for (int j = 0; j < 32; ++j) x[j] = signs.s[j][t & 3] * state->sb[transform_order[j]][t];
        slot1(x, ring, out + 32 * t);
    }
}

#if NADRI_LANES
// Four time slots side by side, one per lane of each vector.
namespace poly4 {
using namespace ::lanes4;
#include "synthesis/lane_transform.inc"
}  // namespace poly4

__attribute__((noinline)) void window4(synthesis_ring& ring, float* out) { poly4::window(ring, out); }

// Eight per 256-bit vector where the processor has them.
LANES_AVX_BEGIN
namespace poly8 {
using namespace ::lanes8;
#include "synthesis/lane_transform.inc"
}  // namespace poly8

// The window with eight outputs per vector also serves the four-slot code.
__attribute__((noinline)) void window8(synthesis_ring& ring, float* out) { poly8::window(ring, out); }
LANES_AVX_END

namespace poly4 {
// Values i..i+3 of four rows as four lane vectors.
inline void transpose_in(const float* r0, const float* r1, const float* r2, const float* r3, V* out) {
    out[0] = vload(r0);
    out[1] = vload(r1);
    out[2] = vload(r2);
    out[3] = vload(r3);
    transpose4(out[0], out[1], out[2], out[3]);
}

// 17 lane vectors (a half of four slots) into the ring: lane l goes to slot
// s + l at offset first or, in odd lanes, at the other half's offset. Only
// the first n lanes are real slots.
template <int N>
inline void store_half_n(const V* in, float* s, int first) {
    int at[4];
    for (int l = 0; l < 4; ++l) at[l] = stride * l + ((l & 1) ? half - first : first);
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        V r[4] = {in[i], in[i + 1], in[i + 2], in[i + 3]};
        transpose4(r[0], r[1], r[2], r[3]);
#pragma GCC unroll 4
        for (int l = 0; l < N; ++l) vstore(s + at[l] + i, r[l]);
    }
    alignas(16) float last[4];
    vstore(last, in[16]);
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l) s[at[l] + 16] = last[l];
}

// The lane count as a constant, so that the stores unroll.
inline void store_half(const V* in, float* s, int first, int n) {
    switch (n) {
    case 1: store_half_n<1>(in, s, first); break;
    case 2: store_half_n<2>(in, s, first); break;
    case 3: store_half_n<3>(in, s, first); break;
    case 4: store_half_n<4>(in, s, first); break;
    default: break;
    }
}

// Up to four slots from their 32 transform inputs (one slot per lane):
// transform and fold side by side, then each slot into the ring and through
// the window, in order, into out + 32 l.
void synthesize(V* x, synthesis_ring& ring, int n, float* out) {
    V a[17], b[17];
    transform_fold(x, a, b);
    make_room(ring, n);
    float* const s = ring.slots[ring.write_position];
    const int first = ring.toggle ? half : 0;
    store_half(a, s, first, n);
    store_half(b, s, half - first, n);
    if (simd_level() >= SIMD_AVX) {
        for (int l = 0; l < n; ++l) window8(ring, out + 32 * l);
    } else {
        for (int l = 0; l < n; ++l) window4(ring, out + 32 * l);
    }
}

// polyphase_steps for n (1..4) slots at x (in place).
LANES_INLINE void steps(float* x, int n, synthesis_ring& ring) {
    // Missing lanes repeat the first slot and are thrown away.
    const float* const r1 = n > 1 ? x + 32 : x;
    const float* const r2 = n > 2 ? x + 64 : x;
    const float* const r3 = n > 3 ? x + 96 : x;
    V v[32];
    for (int j = 0; j < 32; j += 4) transpose_in(x + j, r1 + j, r2 + j, r3 + j, v + j);
    synthesize(v, ring, n, x);
}

// polyphase_columns for n slots: one position's four samples are one load.
LANES_INLINE void columns(const float* c, int column_stride, int n, synthesis_ring& ring, float* out) {
    V v[32];
    for (int j = 0; j < 32; ++j) v[j] = vload(c + j * column_stride);
    synthesize(v, ring, n, out);
}

// poly_synthesis's slots t0..t0+n-1. The last group has two slots; its
// spare lanes read overlap values (still inside each subband's 36) and are
// thrown away.
LANES_INLINE void hybrid_slots(const hybrid_state* state, const lane_signs& signs, int t0, int n,
                               synthesis_ring& ring, float* out) {
    V x[32];
    for (int j = 0; j < 32; ++j) x[j] = vmul(vload(signs.s[j]), vload(state->sb[transform_order[j]] + t0));
    synthesize(x, ring, n, out);
}
}  // namespace poly4

LANES_AVX_BEGIN
namespace poly8 {
// store_half for eight slots, eight values of each at a time.
LANES_INLINE void store_half(const V* in, float* s, int first) {
    int at[8];
    for (int l = 0; l < 8; ++l) at[l] = stride * l + ((l & 1) ? half - first : first);
#pragma GCC unroll 2
    for (int i = 0; i < 16; i += 8) {
        V r[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) r[k] = in[i + k];
        transpose8(r);
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) vstore(s + at[l] + i, r[l]);
    }
    alignas(32) float last[8];
    vstore(last, in[16]);
    for (int l = 0; l < 8; ++l) s[at[l] + 16] = last[l];
}

// Eight slots (all real) from their 32 transform inputs; as poly4::synthesize.
LANES_INLINE void synthesize(V* x, synthesis_ring& ring, float* out) {
    V a[17], b[17];
    transform_fold(x, a, b);
    make_room(ring, 8);
    float* const s = ring.slots[ring.write_position];
    const int first = ring.toggle ? half : 0;
    store_half(a, s, first);
    store_half(b, s, half - first);
    for (int l = 0; l < 8; ++l) window8(ring, out + 32 * l);
}

// polyphase_steps for eight slots at x (in place): slot l in lane l.
void steps(float* x, synthesis_ring& ring) {
    V v[32];
    for (int j = 0; j < 32; j += 4) rows_load4(x + j, 32, v[j], v[j + 1], v[j + 2], v[j + 3]);
    synthesize(v, ring, x);
}

// polyphase_columns for eight slots: one position's eight samples are one load.
void columns(const float* c, int column_stride, synthesis_ring& ring, float* out) {
    V x[32];
    for (int j = 0; j < 32; ++j) x[j] = vload(c + j * column_stride);
    synthesize(x, ring, out);
}

// poly_synthesis's slots t0..t0+7: one subband's eight samples are one load.
void hybrid_slots(const hybrid_state* state, const lane_signs& signs, int t0, synthesis_ring& ring, float* out) {
    V x[32];
    // The signs of lanes l and l + 4 are alike.
    for (int j = 0; j < 32; ++j)
        x[j] = vmul(vload_twice(signs.s[j]), vload(state->sb[transform_order[j]] + t0));
    synthesize(x, ring, out);
}
}  // namespace poly8
LANES_AVX_END
#endif

}  // namespace

// Each routine at the highest level the processor offers.
void polyphase_steps(float* x, int slots, int channel) {
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = rings[channel];
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_SSE2) {
        int t = 0;
        if (level >= SIMD_AVX)
            for (; t + 8 <= slots; t += 8) poly8::steps(x + 32 * t, ring);
        for (; t < slots; t += 4) poly4::steps(x + 32 * t, slots - t < 4 ? slots - t : 4, ring);
        return;
    }
#endif
    steps1(x, slots, ring);
}

void polyphase_step(float* x, int channel) { polyphase_steps(x, 1, channel); }

void polyphase_columns(const float* columns, int column_stride, int slots, int channel, float* out) {
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = rings[channel];
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_SSE2) {
        int t = 0;
        if (level >= SIMD_AVX)
            for (; t + 8 <= slots; t += 8) poly8::columns(columns + t, column_stride, ring, out + 32 * t);
        for (; t < slots; t += 4)
            poly4::columns(columns + t, column_stride, slots - t < 4 ? slots - t : 4, ring, out + 32 * t);
        return;
    }
#endif
    columns1(columns, column_stride, slots, ring, out);
}

int poly_synthesis(const hybrid_state* state, float* output, int channel, int invert) {
    if (channel < 0 || channel > 1) return 0;
    synthesis_ring& ring = rings[channel];
    const lane_signs& signs = invert ? inverted_signs : plain_signs;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_SSE2) {
        int t0 = 0;
        if (level >= SIMD_AVX)
            for (; t0 < 16; t0 += 8) poly8::hybrid_slots(state, signs, t0, ring, output + 32 * t0);
        for (; t0 < 18; t0 += lanes)
            poly4::hybrid_slots(state, signs, t0, t0 + lanes <= 18 ? lanes : 18 - t0, ring, output + 32 * t0);
        return 0;
    }
#endif
    hybrid_slots1(state, signs, ring, output);
    return 0;
}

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
