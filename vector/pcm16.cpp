// Floats to 16-bit samples, as every 16-bit output writes them, written
// once over the lane layer.
#include "vector/vector.h"

#include <cstring>

#include "simd/lanes.h"

namespace {

namespace pcm1 {
using namespace ::lanes1;
#include "vector/pcm16_lanes.inc"
}  // namespace pcm1

#if NADRI_LANES
namespace pcm4 {
using namespace ::lanes4;
#include "vector/pcm16_lanes.inc"
}  // namespace pcm4

LANES_AVX_BEGIN
namespace pcm8 {
using namespace ::lanes8;
#include "vector/pcm16_lanes.inc"
}  // namespace pcm8
LANES_AVX_END

LANES_AVX512_BEGIN
namespace pcm16 {
using namespace ::lanes16;
// Sixteen values as int32 lanes, already within 16 bits. The multiply-add
// and the conversion both round down (embedded rounding): the floor of the
// rounded-down sum is that of the exact g x + 1/2, so two steps give what
// the floor, the fraction test and its correction give elsewhere.
typedef __m512i P16;
#define PCM16_OWN_ROUND_CLIP
inline P16 round_clip(const float* src, V low, V high, V g)
{
    const V x = _mm512_loadu_ps(src);
    const __mmask16 ordered = _mm512_cmp_ps_mask(x, x, _CMP_ORD_Q);
    const V c = _mm512_maskz_min_ps(ordered, _mm512_maskz_max_ps(ordered, x, low), high);
    const V y = _mm512_fmadd_round_ps(c, g, _mm512_set1_ps(0.5f), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_maskz_cvt_roundps_epi32(0xFFFF, y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
inline void store16(void* p, P16 a)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), _mm512_maskz_cvtepi32_epi16(0xFFFF, a));
}
// a0 b0 a1 b1 ... a15 b15: each pair is one 32-bit word, a in its low half.
inline void store16_pairs(void* p, P16 a, P16 b)
{
    const __m512i high = _mm512_maskz_slli_epi32(0xFFFF, b, 16);
    _mm512_storeu_si512(p, _mm512_ternarylogic_epi32(_mm512_set1_epi32(0xFFFF), a, high, 0xCA));
}
#include "vector/pcm16_lanes.inc"
#undef PCM16_OWN_ROUND_CLIP
}  // namespace pcm16
LANES_AVX512_END
#endif

// The bounds of the values before the gain: those that g takes to the
// clip levels (see pcm16_lanes.inc).
struct bounds {
    float low, high;
};
inline bounds bounds_of(float g)
{
    const float a = -32768.0f / g, b = 32767.0f / g;
    return g < 0.0f ? bounds{b, a} : bounds{a, b};
}

// One value, as one lane does it.
inline int16_t one(float x, float g, bounds b)
{
    using namespace ::lanes1;
    const V t = vround_half_up(vmul(vmin(vmax(vclear_nan(x), b.low), b.high), g));
    return static_cast<int16_t>(t);
}

inline void put(unsigned char* out, int16_t v, bool swap)
{
    uint16_t u = static_cast<uint16_t>(v);
    if (swap) u = pcm1::swapped(u);
    std::memcpy(out, &u, 2);
}

}  // namespace

bool pcm16_gain_fits(float g)
{
    uint32_t u;
    std::memcpy(&u, &g, 4);
    const uint32_t exponent = (u >> 23) & 0xFFu;
    // 2^-16 .. 2^16, either sign.
    return (u & 0x7FFFFFu) == 0 && exponent >= 127 - 16 && exponent <= 127 + 16;
}

int16_t pcm16_value(float x, float g) { return one(x, g, bounds_of(g)); }

void pcm16_mono(const float* src, void* out, int32_t count, float g, bool swap)
{
    unsigned char* const to = static_cast<unsigned char*>(out);
    const bounds b = bounds_of(g);
    int32_t k = 0;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_AVX512) k = pcm16::mono_blocks(src, to, count, g, b.low, b.high, swap);
    if (level >= SIMD_AVX)
        k += pcm8::mono_blocks(src + k, to + 2 * k, count - k, g, b.low, b.high, swap);
    else if (level >= SIMD_SSE2)
        k = pcm4::mono_blocks(src, to, count, g, b.low, b.high, swap);
    else
#endif
        k = pcm1::mono_blocks(src, to, count, g, b.low, b.high, swap);
    for (; k < count; ++k) put(to + 2 * k, one(src[k], g, b), swap);
}

void pcm16_stereo(const float* left, const float* right, void* out, int32_t count, float g, bool swap)
{
    unsigned char* const to = static_cast<unsigned char*>(out);
    const bounds b = bounds_of(g);
    int32_t k = 0;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_AVX512) k = pcm16::stereo_blocks(left, right, to, count, g, b.low, b.high, swap);
    if (level >= SIMD_AVX)
        k += pcm8::stereo_blocks(left + k, right + k, to + 4 * k, count - k, g, b.low, b.high, swap);
    else if (level >= SIMD_SSE2)
        k = pcm4::stereo_blocks(left, right, to, count, g, b.low, b.high, swap);
    else
#endif
        k = pcm1::stereo_blocks(left, right, to, count, g, b.low, b.high, swap);
    for (; k < count; ++k) {
        put(to + 4 * k, one(left[k], g, b), swap);
        put(to + 4 * k + 2, one(right[k], g, b), swap);
    }
}
