// Runs a test body once at every processor level the machine has.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "simd/lanes.h"
#include "simd/test_hook.h"

namespace testutil {

inline const char* level_name(int level)
{
    static const char* const names[] = {"portable", "SSE2", "AVX", "AVX2", "AVX-512"};
    return level >= 0 && level <= SIMD_AVX512 ? names[level] : "?";
}

// body(level) at each level from the portable one up; afterwards the
// machine's own level again.
template <class Body>
void for_each_level(Body body)
{
    const int top = simd_machine_level();
    for (int level = SIMD_PORTABLE; level <= top; ++level) {
        simd_force_level(level);
        body(level);
    }
    simd_force_level(top);
}

// The same bits (NaN payloads included)?
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

// Index of the first float whose bits differ, or -1.
inline long first_difference(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], 4) != 0) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace testutil
