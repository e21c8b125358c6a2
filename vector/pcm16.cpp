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
#include "vector/pcm16_lanes.inc"
}  // namespace pcm16
LANES_AVX512_END
#endif

// The bound of the values before the gain (see pcm16_lanes.inc).
inline float bound(float g) { return 0x1p30f / (g < 0.0f ? -g : g); }

// One value, as one lane does it.
inline int16_t one(float x, float g, float b)
{
    using namespace ::lanes1;
    const V t = vround_half_up(vmul(vmin(vmax(vclear_nan(x), -b), b), g));
    return saturate16(static_cast<int32_t>(t));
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

int16_t pcm16_value(float x, float g) { return one(x, g, bound(g)); }

void pcm16_mono(const float* src, void* out, int32_t count, float g, bool swap)
{
    unsigned char* const to = static_cast<unsigned char*>(out);
    const float b = bound(g);
    int32_t k = 0;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_AVX512) k = pcm16::mono_blocks(src, to, count, g, b, swap);
    if (level >= SIMD_AVX)
        k += pcm8::mono_blocks(src + k, to + 2 * k, count - k, g, b, swap);
    else if (level >= SIMD_SSE2)
        k = pcm4::mono_blocks(src, to, count, g, b, swap);
    else
#endif
        k = pcm1::mono_blocks(src, to, count, g, b, swap);
    for (; k < count; ++k) put(to + 2 * k, one(src[k], g, b), swap);
}

void pcm16_stereo(const float* left, const float* right, void* out, int32_t count, float g, bool swap)
{
    unsigned char* const to = static_cast<unsigned char*>(out);
    const float b = bound(g);
    int32_t k = 0;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_AVX512) k = pcm16::stereo_blocks(left, right, to, count, g, b, swap);
    if (level >= SIMD_AVX)
        k += pcm8::stereo_blocks(left + k, right + k, to + 4 * k, count - k, g, b, swap);
    else if (level >= SIMD_SSE2)
        k = pcm4::stereo_blocks(left, right, to, count, g, b, swap);
    else
#endif
        k = pcm1::stereo_blocks(left, right, to, count, g, b, swap);
    for (; k < count; ++k) {
        put(to + 4 * k, one(left[k], g, b), swap);
        put(to + 4 * k + 2, one(right[k], g, b), swap);
    }
}
