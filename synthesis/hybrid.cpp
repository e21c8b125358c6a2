// Layer III hybrid synthesis: alias reduction, IMDCT (one fast 36-point or
// three windowed 12-point transforms per subband), block window and
// overlap-add, then the polyphase filterbank. The transforms are written
// once, in hybrid_lanes.inc, and run on 1, 4 or 8 subbands side by side.
#include <cstring>
#include <utility>

#include "simd/lanes.h"
#include "synthesis/imdct_terms.h"
#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

namespace {

// The transforms' constants, each repeated in `width` lanes. They are built
// at start-up by plain code, so that this runs on any processor.
template <int width>
struct alignas(4 * width) lane_consts {
    float a[18][width], b[9][width], ct[9][9][width];
    float normal[36][width], start[36][width], stop[36][width], p[36][width], q[36][width];

    lane_consts()
    {
        for (int l = 0; l < width; ++l) {
            for (int i = 0; i < 18; ++i) a[i][l] = imdct_a[i];
            for (int i = 0; i < 9; ++i) b[i][l] = imdct_b[i];
            for (int k = 0; k < 9; ++k)
                for (int j = 0; j < 9; ++j) ct[k][j][l] = imdct_ct[k][j];
            for (int i = 0; i < 36; ++i) {
                normal[i][l] = window_normal[i];
                start[i][l] = window_start[i];
                stop[i][l] = window_start[35 - i];
                p[i][l] = short_imdct[i];
                q[i][l] = short_imdct[36 + i];
            }
        }
    }
};

const lane_consts<1> consts1;

#define HYBRID_WIDEST 0
namespace hyb1 {
using namespace ::lanes1;
constexpr int cw = width;
LANES_INLINE const lane_consts<1>& K() { return consts1; }
LANES_INLINE V kconst(const float* p) { return vconst(p); }
constexpr bool share_products = false;
#include "synthesis/hybrid_lanes.inc"
}  // namespace hyb1

#if NADRI_LANES
const lane_consts<4> consts4;
const lane_consts<8> consts8;

namespace hyb4 {
using namespace ::lanes4;
constexpr int cw = width;
LANES_INLINE const lane_consts<4>& K() { return consts4; }
LANES_INLINE V kconst(const float* p) { return vconst(p); }
constexpr bool share_products = false;
#include "synthesis/hybrid_lanes.inc"
}  // namespace hyb4

LANES_AVX_BEGIN
namespace hyb8 {
using namespace ::lanes8;
constexpr int cw = width;
LANES_INLINE const lane_consts<8>& K() { return consts8; }
LANES_INLINE V kconst(const float* p) { return vconst(p); }
constexpr bool share_products = false;
#include "synthesis/hybrid_lanes.inc"
}  // namespace hyb8
LANES_AVX_END

// Alias reduction with a whole boundary in one vector: the 16 lines from 8
// below it, against the same lines reversed, so that lane j meets its
// butterfly partner 15 - j. Below the boundary the difference a cs - b ca
// is the sum a cs + b (-ca), bit for bit.
struct alias_lanes {
    alignas(64) float cs[16], ca[16];
    alias_lanes()
    {
        for (int i = 0; i < 8; ++i) {
            cs[7 - i] = cs[8 + i] = alias_cs[i];
            ca[7 - i] = -alias_ca[i];
            ca[8 + i] = alias_ca[i];
        }
    }
};
const alias_lanes alias16;

// Sixteen subbands where the processor has AVX-512: the constants once
// each, read into every lane.
#undef HYBRID_WIDEST
#define HYBRID_WIDEST 1
LANES_AVX512_BEGIN
namespace hyb16 {
using namespace ::lanes16;
constexpr int cw = 1;
LANES_INLINE const lane_consts<1>& K() { return consts1; }
LANES_INLINE V kconst(const float* p) { return vbroadcast(p); }
constexpr bool share_products = true;  // 32 registers: the shared products stay in them

// The quiet set as a mask register of the lanes that are not silent: the
// masked add and move are single instructions.
typedef __mmask16 quiet_set;
LANES_INLINE quiet_set quiet_lanes(V any) { return _mm512_test_epi32_mask(ibits(any), _mm512_set1_epi32(0x7FFFFFFF)); }
LANES_INLINE bool any_quiet(quiet_set live) { return live != 0xFFFF; }
LANES_INLINE V add_unless_quiet(quiet_set live, V z, V r) { return _mm512_mask_add_ps(z, live, z, r); }
LANES_INLINE V clear_quiet(quiet_set live, V r) { return _mm512_maskz_mov_ps(live, r); }
LANES_INLINE V mul_clear_quiet(quiet_set live, V a, V b) { return _mm512_maskz_mul_ps(live, a, b); }

// Lane l of c0 and of c1 to p + l stride and the value after it: the pairs
// of four rows in each 128-bit block of the unpacked vectors.
template <int b>
LANES_INLINE void pairs_store_block(float* p, int stride, V lo, V hi)
{
    const __m128 l = _mm512_mask_extractf32x4_ps(_mm_setzero_ps(), 0xF, lo, b);
    const __m128 h = _mm512_mask_extractf32x4_ps(_mm_setzero_ps(), 0xF, hi, b);
    _mm_storel_pi(reinterpret_cast<__m64*>(p + 4 * b * stride), l);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + (4 * b + 1) * stride), l);
    _mm_storel_pi(reinterpret_cast<__m64*>(p + (4 * b + 2) * stride), h);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + (4 * b + 3) * stride), h);
}
LANES_INLINE void pairs_store(float* p, int stride, V c0, V c1)
{
    const V lo = unpacklo(c0, c1), hi = unpackhi(c0, c1);
    pairs_store_block<0>(p, stride, lo, hi);
    pairs_store_block<1>(p, stride, lo, hi);
    pairs_store_block<2>(p, stride, lo, hi);
    pairs_store_block<3>(p, stride, lo, hi);
}
#include "synthesis/hybrid_lanes.inc"

void alias_reduce(float* lines, int bands)
{
    const V cs = vconst(alias16.cs), ca = vconst(alias16.ca);
    for (int sb = 1; sb < bands; ++sb) {
        float* const p = lines + 18 * sb - 8;
        const V v = vload(p);
        vstore(p, vadd(vmul(v, cs), vmul(vreverse(v), ca)));
    }
}
}  // namespace hyb16

// Two groups of eight subbands of one block type at once, unless one of
// them is silent (it then only passes its overlap on).
__attribute__((noinline)) void subband_pair16(float* x, float* st, float* ov, int bt)
{
    if (!hyb8::all_quiet(x) && !hyb8::all_quiet(x + 8 * 18)) {
        if (bt == 2)
            hyb16::short_synthesis(x, st, ov);
        else
            hyb16::long_synthesis(x,
                                  st,
                                  ov,
                                  bt == 1   ? hyb16::K().start
                                  : bt == 3 ? hyb16::K().stop
                                            : hyb16::K().normal);
    } else {
        hyb8::subband_synthesis(x, st, ov, bt);
        hyb8::subband_synthesis(x + 8 * 18, st + 8 * HYBRID_ROW, ov + 8, bt);
    }
}
LANES_AVX512_END
#endif

}  // namespace

int mdct_synthesis(float* lines, hybrid_state* state, int block_type, int long_subbands, int subband_count)
{
    return mdct_synthesis_bounded(lines, state, block_type, long_subbands, subband_count, 576);
}

int mdct_synthesis_bounded(float* lines, hybrid_state* state, int block_type, int long_subbands, int subband_count,
                           int zero_from)
{
    // Out-of-range counts would run past the 576 lines or the state.
    if (subband_count > 32) subband_count = 32;
    if (subband_count < 0) subband_count = 0;
    if (long_subbands > subband_count) long_subbands = subband_count;
    if (long_subbands < 0) long_subbands = 0;

    [[maybe_unused]] const int level = simd_level();
    if (block_type != 2 || long_subbands != 0) {
        int bands = block_type == 2 ? long_subbands : subband_count;
        // A butterfly on two +0 lines gives +0 and +0 (cs > 0 > ca), so the
        // boundaries whose lowest line, 8 below, lies at or above zero_from
        // are left out.
        const int touched = zero_from < 0 ? 1 : (zero_from + 7) / 18 + 1;
        if (bands > touched) bands = touched;
#if NADRI_LANES
        if (level >= SIMD_AVX512) {
            hyb16::alias_reduce(lines, bands);
        } else if (level >= SIMD_AVX) {
            hyb8::alias_reduce(lines, bands);
        } else if (level >= SIMD_SSE2) {
            hyb4::alias_reduce(lines, bands);
        } else
#endif
        {
            hyb1::alias_reduce(lines, bands);
        }
    }

    int sb = 0;
#if NADRI_LANES
    const bool wide = level >= SIMD_AVX;
    if (wide && long_subbands == 0 && subband_count == 32) {
        // The usual granule: four groups of eight, one block type (two at
        // once where the processor has sixteen lanes).
        if (level >= SIMD_AVX512) {
            for (; sb < 32; sb += 16)
                subband_pair16(lines + 18 * sb, state->sb[sb], state->overlap[0] + sb, block_type);
            return 1;
        }
        for (; sb < 32; sb += 8)
            hyb8::subband_synthesis(lines + 18 * sb, state->sb[sb], state->overlap[0] + sb, block_type);
        return 1;
    }
    for (; level >= SIMD_SSE2 && sb + 4 <= subband_count; sb += 4) {
        if (wide && sb + 8 <= subband_count && sb >= long_subbands) {
            hyb8::subband_synthesis(lines + 18 * sb, state->sb[sb], state->overlap[0] + sb, block_type);
            sb += 4;
            continue;
        }
        const int bt = sb < long_subbands ? 0 : block_type;
        const int bt_last = sb + 3 < long_subbands ? 0 : block_type;
        if (bt == bt_last) {
            hyb4::subband_synthesis(lines + 18 * sb, state->sb[sb], state->overlap[0] + sb, bt);
        } else {
            for (int k = sb; k < sb + 4; ++k)
                hyb1::subband_synthesis(
                    lines + 18 * k, state->sb[k], state->overlap[0] + k, k < long_subbands ? 0 : block_type);
        }
    }
#endif
    for (; sb < subband_count; ++sb)
        hyb1::subband_synthesis(
            lines + 18 * sb, state->sb[sb], state->overlap[0] + sb, sb < long_subbands ? 0 : block_type);
    return 1;
}

int hybrid_synthesis(synthesis_record* S, float* lines, float* output, int block_type, int long_subbands, int channel)
{
    return hybrid_synthesis_bounded(S, lines, output, block_type, long_subbands, channel, 576);
}

int hybrid_synthesis_bounded(synthesis_record* S, float* lines, float* output, int block_type, int long_subbands,
                             int channel, int zero_from)
{
    if (channel < 0 || channel > 1) return 0;
    mdct_synthesis_bounded(lines, &S->hybrid[channel], block_type, long_subbands, 32, zero_from);
    poly_synthesis(S, &S->hybrid[channel], output, channel, 1);
    return 1;
}

int hybrid_synthesis_pair(synthesis_record* S, float* const lines[2], float* const output[2], const int block_type[2],
                          const int long_subbands[2], const int zero_from[2])
{
    for (int ch = 0; ch < 2; ++ch)
        mdct_synthesis_bounded(lines[ch], &S->hybrid[ch], block_type[ch], long_subbands[ch], 32, zero_from[ch]);
    poly_synthesis_pair(S, S->hybrid, output, 1);
    return 1;
}

int clear_synthesis_channel(synthesis_record* S, int channel)
{
    if (channel < 0 || channel > 1) return 0;
    clear_polyphase_channel(S, channel);
    std::memset(&S->hybrid[channel], 0, sizeof S->hybrid[channel]);
    return 1;
}

int init_hybridsyn(synthesis_record* S, int channels)
{
    if (channels > 2) return 0;
    init_polyphase(S, channels);
    for (int ch = 0; ch < channels; ++ch) std::memset(&S->hybrid[ch], 0, sizeof S->hybrid[ch]);
    return 1;
}
