// Loops over strided vectors of 32-bit values.
//
// A vector is a start address and a stride in bytes. The two low bits of a
// stride are dropped (it is a whole number of 4-byte elements), a stride of 0
// repeats one element for every index, a negative stride walks downwards.
// Element i is the one at start + i * stride, for i = 0 .. n - 1; n <= 0 does
// nothing. Every routine reports a length below its minimum to rr's sink
// ("VECKIT: Minimum Size n < min underflow") and does its work anyway.
// Arithmetic is done in double and each result is stored as a float. The
// result vector of vec_mul, vec_add_scaled and vec_scaled_sum may be one of
// the inputs: every element is read before it is written.
#pragma once
#include <cstdint>

#include "base/base.h"

// c[i] = a[i] * b[i]; minimum length 3.
void vec_mul(const report_record* rr, const float* a, const float* b, float* c, int32_t stride_a, int32_t stride_b,
             int32_t stride_c, int32_t n);

// Sum of a[i] * b[i], accumulated in double; minimum length 3.
double vec_dot(const report_record* rr, const float* a, const float* b, int32_t n, int32_t stride_a, int32_t stride_b);

// b[i] = s * a[i] + b[i]; minimum length 2.
void vec_add_scaled(const report_record* rr, const float* a, float* b, double s, int32_t stride_a, int32_t stride_b,
                    int32_t n);

// c[i] = s * b[i] + a[i]; minimum length 2.
void vec_scaled_sum(const report_record* rr, const float* a, const float* b, float* c, double s, int32_t stride_a,
                    int32_t stride_b, int32_t stride_c, int32_t n);

// destination[i] = source[i] as 32-bit words, strided; minimum length 3.
// Also reports odd source and destination addresses.
void fastcpy2(const report_record* rr, const void* source, void* destination, int32_t n, int32_t source_stride,
              int32_t destination_stride);

// Contiguous copy of n 32-bit words; minimum length 3, reports odd addresses.
void fastcpy(const report_record* rr, const void* source, void* destination, int32_t n);

// 16-bit samples as every 16-bit output writes them: floor(g x + 1/2) of
// each value, clipped to -32768 .. 32767, NaN as 0, for a gain g that
// pcm16_gain_fits (a power of two from 2^-16 to 2^16, either sign). Such a
// g keeps g x exact in float, so single precision gives what double does.
bool pcm16_gain_fits(float g);
int16_t pcm16_value(float x, float g);
// count values of one channel to out (int16 in host order, or each
// byte-swapped); out need not be aligned.
void pcm16_mono(const float* src, void* out, int32_t count, float g, bool swap);
// count values of two channels, interleaved: left[k], right[k], ...
void pcm16_stereo(const float* left, const float* right, void* out, int32_t count, float g, bool swap);
