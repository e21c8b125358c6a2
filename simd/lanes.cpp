// The processor level, found once and kept; tests may lower it.
#include "simd/lanes.h"

#include "simd/test_hook.h"

std::atomic<int> simd_current{-1};

int simd_machine_level()
{
    static const int level = [] {
#if NADRI_LANES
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
