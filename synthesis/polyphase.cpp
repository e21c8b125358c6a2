// Polyphase synthesis filterbank: a fast 32-point transform on the permuted
// input, folded into a 16-slot history whose halves alternate, then the
// 512-tap window. Each channel keeps its own ring across frames and layers.
//
// The transform and the fold (lane_transform.inc) and the way of a group
// of slots into the ring (polyphase_lanes.inc) run on 1, 4 or 8 time slots
// side by side, one per lane. The window runs slot by slot, as each slot
// depends on the ring left by the one before, with its 32 outputs spread
// over the lanes.
#include <cstring>

#include "simd/lanes.h"
#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

namespace {

constexpr int stride = SYNTHESIS_SLOT_SIZE;
constexpr int half = SYNTHESIS_HALF_OFFSET;

// Sign of transform position j for sixteen consecutive slots starting at an
// even slot: the upper half is fed negated, and with frequency inversion odd
// subbands flip again in odd slots. A group of up to eight slots from slot
// t takes its signs from s[j] + (t & 7).
struct lane_signs {
    float s[32][16];
};

constexpr lane_signs make_signs(bool invert)
{
    lane_signs r{};
    for (int j = 0; j < 32; ++j)
        for (int l = 0; l < 16; ++l) {
            const float base = j < 16 ? 1.0f : -1.0f;
            r.s[j][l] = (invert && (l & 1) && (transform_order[j] & 1)) ? -base : base;
        }
    return r;
}

constexpr lane_signs plain_signs = make_signs(false);
constexpr lane_signs inverted_signs = make_signs(true);

// One time slot at a time.
namespace poly1 {
using namespace ::lanes1;
#include "synthesis/lane_transform.inc"
LANES_INLINE void windows(synthesis_ring& ring, int n, float* out)
{
    for (int l = 0; l < n; ++l) window(ring, out + 32 * l);
}
constexpr bool inline_groups = true;
constexpr bool whole_runs = false;
[[maybe_unused]] LANES_INLINE V run_from_1(V r, V, int) { return r; }
#include "synthesis/polyphase_lanes.inc"
}  // namespace poly1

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

LANES_AVX_END

// Sixteen outputs per vector where the processor has them, and the first
// sixteen slots of a granule side by side.
LANES_AVX512_BEGIN
namespace poly16 {
using namespace ::lanes16;
#include "synthesis/lane_transform.inc"
}  // namespace poly16

namespace poly16 {
// The windows of n consecutive slots, as window() slot by slot, with the
// first `held` of the 32 coefficient vectors kept in registers across the
// slots: each slot then loads only the rest of them besides its ring.
template <int held>
LANES_INLINE void windows_held(synthesis_ring& ring, int n, float* __restrict out)
{
    V w[held];
#pragma GCC unroll 32
    for (int k = 0; k < held; ++k) w[k] = vconst(synthesis_window + 16 * k);
    auto coef = [&w](int k) { return k < held ? w[k] : vconst(synthesis_window + 16 * k); };
    for (int l = 0; l < n; ++l, out += 32) {
        const float* const cur = ring.slots[ring.write_position] + (ring.toggle ? half : 0);
        V acc[2];
#pragma GCC unroll 4
        for (int tap = 0; tap < 16; tap += 4) {
            const float* const p0 = cur - stride * tap;
            const float* const p1 = cur - stride * (tap + 1);
            const float* const p2 = cur - stride * (tap + 2);
            const float* const p3 = cur - stride * (tap + 3);
#pragma GCC unroll 2
            for (int v = 0; v < 2; ++v) {
                const int o = 16 * v;
                const int k = 2 * tap + v;
                const V s = vadd(vadd(vmul(coef(k), vload(p0 + o)), vmul(coef(k + 2), vload(p1 + o))),
                                 vadd(vmul(coef(k + 4), vload(p2 + o)), vmul(coef(k + 6), vload(p3 + o))));
                acc[v] = tap == 0 ? s : vadd(acc[v], s);
            }
        }
        vstore(out, acc[0]);
        vstore(out + 16, vreverse(acc[1]));
        ring.write_position = static_cast<int16_t>(ring.write_position + 1);
        ring.toggle = static_cast<int16_t>(ring.toggle ^ 1);
    }
}
}  // namespace poly16

// 24 held leave room for the sums and the ring's values (the compiler
// keeps a couple more of them as it sees fit).
__attribute__((noinline)) void windows16(synthesis_ring& ring, int n, float* out)
{
    poly16::windows_held<24>(ring, n, out);
}

namespace poly16 {
LANES_INLINE void windows(synthesis_ring& ring, int n, float* out) { windows16(ring, n, out); }
constexpr bool inline_groups = true;  // always sixteen slots
constexpr bool whole_runs = true;
LANES_INLINE V run_from_1(V r, V last, int l)
{
    // The masked forms, as simd/lanes.h has them.
    const __m512i z = _mm512_setzero_si512();
    const __m512i next = _mm512_mask_permutexvar_epi32(z, 0xFFFF, _mm512_set1_epi32(l), _mm512_castps_si512(last));
    return _mm512_castsi512_ps(_mm512_mask_alignr_epi32(z, 0xFFFF, next, _mm512_castps_si512(r), 1));
}
#include "synthesis/polyphase_lanes.inc"
}  // namespace poly16

void hybrid_slots16(const hybrid_state* state, const lane_signs& signs, synthesis_ring& ring, float* out)
{
    poly16::hybrid_slots(state, signs, 0, 16, ring, out);
}
void columns16(const float* c, int column_stride, synthesis_ring& ring, float* out)
{
    poly16::columns(c, column_stride, 16, ring, out);
}
LANES_AVX512_END

LANES_AVX_BEGIN
// The window with eight outputs per vector also serves the four-slot code;
// the one with sixteen serves both where it can.
__attribute__((noinline)) void window8(synthesis_ring& ring, float* out) { poly8::window(ring, out); }

void windows8(synthesis_ring& ring, int n, float* out)
{
    if (simd_level() >= SIMD_AVX512) {
        windows16(ring, n, out);
    } else {
        for (int l = 0; l < n; ++l) window8(ring, out + 32 * l);
    }
}

namespace poly8 {
LANES_INLINE void windows(synthesis_ring& ring, int n, float* out) { windows8(ring, n, out); }
constexpr bool inline_groups = true;  // always eight slots
constexpr bool whole_runs = false;
[[maybe_unused]] LANES_INLINE V run_from_1(V r, V, int) { return r; }
#include "synthesis/polyphase_lanes.inc"
}  // namespace poly8

// The groups as the callers below take them: eight slots.
void steps8(float* x, synthesis_ring& ring) { poly8::steps(x, 8, ring); }
void steps8_short(float* x, int n, synthesis_ring& ring) { poly8::steps(x, n, ring); }
void columns8(const float* c, int column_stride, synthesis_ring& ring, float* out)
{
    poly8::columns(c, column_stride, 8, ring, out);
}
// Fewer than eight slots in the same lanes, where each row has eight
// values from c on (the spare lanes' are dropped).
void columns8_short(const float* c, int column_stride, int n, synthesis_ring& ring, float* out)
{
    poly8::columns(c, column_stride, n, ring, out);
}
void hybrid_slots8(const hybrid_state* state, const lane_signs& signs, int t0, synthesis_ring& ring, float* out)
{
    poly8::hybrid_slots(state, signs, t0, 8, ring, out);
}
// The last two of a granule's 18 slots in the same lanes: the spare lanes
// read the spare values of each subband's row and are dropped.
void hybrid_slots8_last2(const hybrid_state* state, const lane_signs& signs, synthesis_ring& ring, float* out)
{
    poly8::hybrid_slots(state, signs, 16, 2, ring, out);
}
LANES_AVX_END

namespace poly4 {
LANES_INLINE void windows(synthesis_ring& ring, int n, float* out)
{
    if (simd_level() >= SIMD_AVX) {
        windows8(ring, n, out);
    } else {
        for (int l = 0; l < n; ++l) window4(ring, out + 32 * l);
    }
}
constexpr bool inline_groups = false;
constexpr bool whole_runs = false;
[[maybe_unused]] LANES_INLINE V run_from_1(V r, V, int) { return r; }
#include "synthesis/polyphase_lanes.inc"
}  // namespace poly4

// The groups as the callers below take them: up to four slots.
void steps4(float* x, int n, synthesis_ring& ring) { poly4::steps(x, n, ring); }
void columns4(const float* c, int column_stride, int n, synthesis_ring& ring, float* out)
{
    poly4::columns(c, column_stride, n, ring, out);
}
void hybrid_slots4(const hybrid_state* state, const lane_signs& signs, int t0, int n, synthesis_ring& ring, float* out)
{
    poly4::hybrid_slots(state, signs, t0, n, ring, out);
}

namespace poly4 {
// A half of a four-lane group into two rings as store_half_n puts lanes 0
// and 1 into one: lanes 0 and 1 to the first ring, 2 and 3 to the second.
LANES_INLINE void store_two(const V* in, float* s0, float* s1, int first0, int first1)
{
    const int a0 = first0, a1 = stride + half - first0;
    const int b0 = first1, b1 = stride + half - first1;
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        V r[4] = {in[i], in[i + 1], in[i + 2], in[i + 3]};
        vtranspose(r);
        store_run(s0 + a0, i, r[0]);
        store_run(s0 + a1, i, r[1]);
        store_run(s1 + b0, i, r[2]);
        store_run(s1 + b1, i, r[3]);
    }
    alignas(16) float last[4];
    vstore(last, in[16]);
    s0[a0 + 31] = last[0];
    s0[a1 + 31] = last[1];
    s1[b0 + 31] = last[2];
    s1[b1 + 31] = last[3];
}

// The last two slots of both channels' granules as one group of four:
// lanes 0 and 1 are channel 0's slots 16 and 17, lanes 2 and 3 channel 1's.
// Each ring still takes its slots, and their windows, in order.
void last2_pair(const hybrid_state* s0, const hybrid_state* s1, const lane_signs& signs, synthesis_ring& r0,
                synthesis_ring& r1, float* out0, float* out1)
{
    V x[32];
    const float* const f0 = s0->sb[0] + 16;
    const float* const f1 = s1->sb[0] + 16;
#pragma GCC unroll 32
    for (int j = 0; j < 32; ++j) {
        const int row = HYBRID_ROW * transform_order[j];
        x[j] = vmul(vload(signs.s[j]), two_pairs(f0 + row, f1 + row));
    }
    V a[17], b[17];
    transform_fold(x, a, b);
    make_room(r0, 2);
    make_room(r1, 2);
    float* const p0 = r0.slots[r0.write_position];
    float* const p1 = r1.slots[r1.write_position];
    const int first0 = r0.toggle ? half : 0, first1 = r1.toggle ? half : 0;
    store_two(a, p0, p1, first0, first1);
    store_two(b, p0, p1, half - first0, half - first1);
    windows8(r0, 2, out0);
    windows8(r1, 2, out1);
}
}  // namespace poly4
#endif

}  // namespace

// Each routine at the highest level the processor offers.
void polyphase_steps(synthesis_record* S, float* x, int slots, int channel)
{
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = S->rings[channel];
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_SSE2) {
        int t = 0;
        if (level >= SIMD_AVX) {
            for (; t + 8 <= slots; t += 8) steps8(x + 32 * t, ring);
            if (t < slots) steps8_short(x + 32 * t, slots - t, ring);
            return;
        }
        for (; t < slots; t += 4) steps4(x + 32 * t, slots - t < 4 ? slots - t : 4, ring);
        return;
    }
#endif
    for (int t = 0; t < slots; ++t) poly1::steps(x + 32 * t, 1, ring);
}

void polyphase_step(synthesis_record* S, float* x, int channel) { polyphase_steps(S, x, 1, channel); }

void polyphase_columns(synthesis_record* S, const float* columns, int column_stride, int slots, int channel, float* out)
{
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = S->rings[channel];
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_SSE2) {
        int t = 0;
        if (level >= SIMD_AVX) {
            if (level >= SIMD_AVX512)
                for (; t + 16 <= slots; t += 16) columns16(columns + t, column_stride, ring, out + 32 * t);
            for (; t + 8 <= slots; t += 8) columns8(columns + t, column_stride, ring, out + 32 * t);
            if (t < slots && t + 8 <= column_stride) {
                columns8_short(columns + t, column_stride, slots - t, ring, out + 32 * t);
                return;
            }
        }
        for (; t < slots; t += 4)
            columns4(columns + t, column_stride, slots - t < 4 ? slots - t : 4, ring, out + 32 * t);
        return;
    }
#endif
    for (int t = 0; t < slots; ++t) poly1::columns(columns + t, column_stride, 1, ring, out + 32 * t);
}

int poly_synthesis(synthesis_record* S, const hybrid_state* state, float* output, int channel, int invert)
{
    if (channel < 0 || channel > 1) return 0;
    synthesis_ring& ring = S->rings[channel];
    const lane_signs& signs = invert ? inverted_signs : plain_signs;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_SSE2) {
        int t0 = 0;
        if (level >= SIMD_AVX) {
            if (level >= SIMD_AVX512) {
                hybrid_slots16(state, signs, ring, output);
                t0 = 16;
            }
            for (; t0 < 16; t0 += 8) hybrid_slots8(state, signs, t0, ring, output + 32 * t0);
            hybrid_slots8_last2(state, signs, ring, output + 32 * t0);
            return 0;
        }
        for (; t0 < 18; t0 += 4) hybrid_slots4(state, signs, t0, t0 + 4 <= 18 ? 4 : 18 - t0, ring, output + 32 * t0);
        return 0;
    }
#endif
    for (int t = 0; t < 18; ++t) poly1::hybrid_slots(state, signs, t, 1, ring, output + 32 * t);
    return 0;
}

int poly_synthesis_pair(synthesis_record* S, const hybrid_state* state, float* const output[2], int invert)
{
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_AVX) {
        const lane_signs& signs = invert ? inverted_signs : plain_signs;
        for (int ch = 0; ch < 2; ++ch) {
            if (level >= SIMD_AVX512) {
                hybrid_slots16(&state[ch], signs, S->rings[ch], output[ch]);
            } else {
                hybrid_slots8(&state[ch], signs, 0, S->rings[ch], output[ch]);
                hybrid_slots8(&state[ch], signs, 8, S->rings[ch], output[ch] + 32 * 8);
            }
        }
        poly4::last2_pair(
            &state[0], &state[1], signs, S->rings[0], S->rings[1], output[0] + 32 * 16, output[1] + 32 * 16);
        return 0;
    }
#endif
    for (int ch = 0; ch < 2; ++ch) poly_synthesis(S, &state[ch], output[ch], ch, invert);
    return 0;
}

int clear_polyphase_channel(synthesis_record* S, int channel)
{
    if (channel < 0 || channel > 1) return 0;
    std::memset(S->rings[channel].slots, 0, sizeof S->rings[channel].slots);
    S->rings[channel].write_position = 15;
    S->rings[channel].toggle = 0;
    return 1;
}

int init_polyphase(synthesis_record* S, int channels)
{
    if (channels > 2) return 0;
    for (int ch = 0; ch < channels; ++ch) {
        std::memset(S->rings[ch].slots, 0, sizeof S->rings[ch].slots);
        S->rings[ch].write_position = 15;
        S->rings[ch].toggle = 0;
    }
    return 1;
}
