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

// Makes room for n (1..16) more slots after write_position, keeping the 15
// slots before it.
inline void make_room(synthesis_ring& ring, int n)
{
    if (ring.write_position + n > SYNTHESIS_RING_SLOTS) {
        std::memmove(ring.slots[0], ring.slots[ring.write_position - 15], sizeof ring.slots[0] * 15);
        ring.write_position = 15;
    }
}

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
__attribute__((noinline)) void window16(synthesis_ring& ring, float* out) { poly16::window(ring, out); }

namespace poly16 {
LANES_INLINE void windows(synthesis_ring& ring, int n, float* out)
{
    for (int l = 0; l < n; ++l) window16(ring, out + 32 * l);
}
constexpr bool inline_groups = true;  // always sixteen slots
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
        for (int l = 0; l < n; ++l) window16(ring, out + 32 * l);
    } else {
        for (int l = 0; l < n; ++l) window8(ring, out + 32 * l);
    }
}

namespace poly8 {
LANES_INLINE void windows(synthesis_ring& ring, int n, float* out) { windows8(ring, n, out); }
constexpr bool inline_groups = true;  // always eight slots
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
