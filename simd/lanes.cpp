// The processor level, found once and kept; tests may lower it.
#include "simd/lanes.h"

#include "simd/test_hook.h"

// The C library has read the processor's features before the program
// starts; asking it costs nothing, while the compiler's own detection runs
// a dozen more CPUID instructions at startup, each a trap of some
// microseconds on a virtual machine.
#if NADRI_LANES && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header is C: its _Bool is an extension in g++, unknown to clang++.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#define NADRI_LIBC_CPU_FEATURES 1
#endif
#endif

std::atomic<int> simd_current{-1};

int simd_machine_level()
{
    static const int level = [] {
#if NADRI_LANES && defined(NADRI_LIBC_CPU_FEATURES)
        const bool avx2 = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI2);
        if (avx2 && CPU_FEATURE_ACTIVE(AVX512F)) return int{SIMD_AVX512};
        if (avx2) return int{SIMD_AVX2};
        if (CPU_FEATURE_ACTIVE(AVX)) return int{SIMD_AVX};
        return int{SIMD_SSE2};
#elif NADRI_LANES
        __builtin_cpu_init();
        const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
        if (avx2 && __builtin_cpu_supports("avx512f")) return int{SIMD_AVX512};
        if (avx2) return int{SIMD_AVX2};
        if (__builtin_cpu_supports("avx")) return int{SIMD_AVX};
        return int{SIMD_SSE2};
#else
        return int{SIMD_PORTABLE};
#endif
    }();
    return level;
}

int simd_settle()
{
    const int level = simd_machine_level();
    simd_current.store(level, std::memory_order_relaxed);
    return level;
}

int simd_force_level(int level)
{
    const int top = simd_machine_level();
    if (level < SIMD_PORTABLE) level = SIMD_PORTABLE;
    if (level > top) level = top;
    simd_current.store(level, std::memory_order_relaxed);
    return level;
}

namespace peak1 {
using namespace ::lanes1;
#include "simd/peak_lanes.inc"
}  // namespace peak1
#if NADRI_LANES
namespace peak4 {
using namespace ::lanes4;
#include "simd/peak_lanes.inc"
}  // namespace peak4
LANES_AVX_BEGIN
namespace peak8 {
using namespace ::lanes8;
#include "simd/peak_lanes.inc"
float peak(const float* pcm, int n, int* done) { return peak_lanes(pcm, n, done); }
}  // namespace peak8
LANES_AVX_END
LANES_AVX512_BEGIN
namespace peak16 {
using namespace ::lanes16;
#include "simd/peak_lanes.inc"
float peak(const float* pcm, int n, int* done) { return peak_lanes(pcm, n, done); }
}  // namespace peak16
LANES_AVX512_END
#endif

float block_peak(const float* pcm, int n)
{
    int done = 0;
#if NADRI_LANES
    const int level = simd_level();
    float peak = level >= SIMD_AVX512 ? peak16::peak(pcm, n, &done)
                 : level >= SIMD_AVX  ? peak8::peak(pcm, n, &done)
                 : level >= SIMD_SSE2 ? peak4::peak_lanes(pcm, n, &done)
                                      : peak1::peak_lanes(pcm, n, &done);
#else
    float peak = peak1::peak_lanes(pcm, n, &done);
#endif
    // The values left over, one at a time.
    int rest = 0;
    const float tail = peak1::peak_lanes(pcm + done, n - done, &rest);
    return tail > peak ? tail : peak;
}
