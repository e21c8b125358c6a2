// Strided vector loops. Strides become element steps once per call; the
// common contiguous and broadcast cases get their own loops so that the
// compiler can vectorise them.
#include "vector/vector.h"

#include "base/base.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Byte stride to element step, dropping the two low bits (floor, so that
// negative strides keep whole elements too).
inline std::ptrdiff_t step_of(int32_t stride)
{
    // Widened first, because negating the smallest int32_t would overflow in 32 bits.
    int64_t s = stride;
    // Plain division would round negative strides towards zero. Here 7 gives 1 and 3 gives 0,
    // while -4 gives -((4 + 3) / 4) = -1 and -5 gives -(8 / 4) = -2.
    return static_cast<std::ptrdiff_t>(s >= 0 ? s / 4 : -((-s + 3) / 4));
}

// Only reports; the callers carry on, and their own loops or guards deal with n <= 0.
inline void check_length(const report_record* rr, int32_t n, int32_t minimum)
{
    if (n < minimum) emit_message(rr, MSG_WARNING, 0, "VECKIT: Minimum Size %d < %d underflow\n", n, minimum);
}

inline bool odd(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 1u) != 0; }

}  // namespace

void vec_mul(const report_record* rr, const float* a, const float* b, float* c, int32_t stride_a, int32_t stride_b,
             int32_t stride_c, int32_t n)
{
    check_length(rr, n, 3);
    const std::ptrdiff_t sa = step_of(stride_a), sb = step_of(stride_b), sc = step_of(stride_c);
    // Tests the steps, not the byte strides, so strides such as 7, 6 and 5 also take this loop.
    if (sa == 1 && sb == 1 && sc == 1) {
        // The product of two floats is exact in double, so a float product
        // rounds the same way.
        for (int32_t i = 0; i < n; ++i) c[i] = a[i] * b[i];
        return;
    }
    if (sa == 1 && sb == 0 && sc == 1) {
        // Read once before any store to c, so a store that lands on b does not change the factor.
        const float s = *b;
        for (int32_t i = 0; i < n; ++i) c[i] = a[i] * s;
        return;
    }
    // Handles the remaining combinations, such as a step of two or a downward walk. The steps are
    // signed, so i * sa goes below the start address when the step is negative.
    for (int32_t i = 0; i < n; ++i) c[i * sc] = a[i * sa] * b[i * sb];
}

// A product of two floats fits in a double exactly (24 + 24 bits against 53), so only the
// additions round. They run from index 0 upwards, and changing that order can change the result.
// With n <= 0 the sum stays 0.0. Note that n comes before the strides here, unlike in vec_mul.
double vec_dot(const report_record* rr, const float* a, const float* b, int32_t n, int32_t stride_a, int32_t stride_b)
{
    check_length(rr, n, 3);
    const std::ptrdiff_t sa = step_of(stride_a), sb = step_of(stride_b);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += static_cast<double>(a[i * sa]) * static_cast<double>(b[i * sb]);
    return sum;
}

void vec_add_scaled(const report_record* rr, const float* a, float* b, double s, int32_t stride_a, int32_t stride_b,
                    int32_t n)
{
    check_length(rr, n, 2);
    const std::ptrdiff_t sa = step_of(stride_a), sb = step_of(stride_b);
    // Same arithmetic as the general loop below, so a change to one has to be made in both or
    // results would depend on the stride.
    if (sa == 1 && sb == 1) {
        for (int32_t i = 0; i < n; ++i)
            b[i] = static_cast<float>(s * static_cast<double>(a[i]) + static_cast<double>(b[i]));
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        b[i * sb] = static_cast<float>(s * static_cast<double>(a[i * sa]) + static_cast<double>(b[i * sb]));
}

// The factor applies to b, and a is added unscaled: with s = 0.5, a[0] = 1 and b[0] = 10, c[0]
// becomes 6.
void vec_scaled_sum(const report_record* rr, const float* a, const float* b, float* c, double s, int32_t stride_a,
                    int32_t stride_b, int32_t stride_c, int32_t n)
{
    check_length(rr, n, 2);
    const std::ptrdiff_t sa = step_of(stride_a), sb = step_of(stride_b), sc = step_of(stride_c);
    if (sa == 1 && sb == 1 && sc == 1) {
        for (int32_t i = 0; i < n; ++i)
            c[i] = static_cast<float>(s * static_cast<double>(b[i]) + static_cast<double>(a[i]));
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        c[i * sc] = static_cast<float>(s * static_cast<double>(b[i * sb]) + static_cast<double>(a[i * sa]));
}

// Chooses between a block copy, a fill from one repeated word and a word loop. The warnings come
// before the length guard, so they are given even when nothing is copied.
void fastcpy2(const report_record* rr, const void* source, void* destination, int32_t n, int32_t source_stride,
              int32_t destination_stride)
{
    check_length(rr, n, 3);
    if (odd(source)) emit_message(rr, MSG_WARNING, 0, "fastcpy2(): 'scr' pointer misaligned\n");
    if (odd(destination)) emit_message(rr, MSG_WARNING, 0, "fastcpy2(): 'dest' pointer misaligned\n");
    // Has to precede the size computation, where a negative n would turn into a huge unsigned
    // count, and the fill, which reads the source before looping.
    if (n <= 0) return;
    const std::ptrdiff_t ss = step_of(source_stride), ds = step_of(destination_stride);
    const unsigned char* src = static_cast<const unsigned char*>(source);
    unsigned char* dst = static_cast<unsigned char*>(destination);
    const std::size_t bytes = static_cast<std::size_t>(n) * 4u;
    const uintptr_t sa = reinterpret_cast<uintptr_t>(src), da = reinterpret_cast<uintptr_t>(dst);
    // memcpy needs ranges that do not overlap. For six words copied from w to w + 1, bytes is 24
    // and da is sa + 4, so neither comparison holds and the word loop runs.
    if (ss == 1 && ds == 1 && (sa + bytes <= da || da + bytes <= sa)) {
        std::memcpy(dst, src, bytes);
        return;
    }
    if (ss == 0 && ds == 1) {
        uint32_t w;
        // Copied as raw bytes, so the address need not be aligned for a word and NaN patterns keep
        // their bits.
        std::memcpy(&w, src, 4);
        // Clearing (the common fill) is a byte fill.
        if (w == 0) {
            std::memset(dst, 0, bytes);
            return;
        }
        for (int32_t i = 0; i < n; ++i) std::memcpy(dst + 4 * static_cast<std::size_t>(i), &w, 4);
        return;
    }
    // Word by word in index order, so overlapping copies behave as a plain
    // loop would.
    for (int32_t i = 0; i < n; ++i) {
        uint32_t w;
        // The steps count elements, so they are scaled back to bytes for the char pointers.
        std::memcpy(&w, src + i * ss * 4, 4);
        std::memcpy(dst + i * ds * 4, &w, 4);
    }
}

void fastcpy(const report_record* rr, const void* source, void* destination, int32_t n)
{
    check_length(rr, n, 3);
    if (odd(source)) emit_message(rr, MSG_WARNING, 0, "fastcpy(): 'scr' pointer misaligned\n");
    if (odd(destination)) emit_message(rr, MSG_WARNING, 0, "fastcpy(): 'dest' pointer misaligned\n");
    if (n <= 0) return;
    const unsigned char* src = static_cast<const unsigned char*>(source);
    unsigned char* dst = static_cast<unsigned char*>(destination);
    // Ascending order matters when the ranges overlap: a destination below the source receives the
    // original words, while one a single word above it repeats the first word throughout.
    for (int32_t i = 0; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, src + 4 * static_cast<std::size_t>(i), 4);
        std::memcpy(dst + 4 * static_cast<std::size_t>(i), &w, 4);
    }
}
