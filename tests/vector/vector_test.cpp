/*
 * Checks the strided multiply, dot product, scaled adds and word copies against plain loops or
 * hand-worked values, and checks the text of their warnings. The tests share one report record,
 * and a helper collects what it sends to standard error so that whole messages can be compared.
 * Floats are compared for exact equality, so the expected values repeat the arithmetic and, for
 * sums, the order of the code under test. Several tests reuse arrays left by earlier calls, so the
 * order of calls within a test matters.
 */
#include "vector/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/common/test_records.h"

namespace {

// The records whose sink the warnings go to: standard error.
test_decoder dec;
// Stays below dec: objects in one file are initialised in declaration order, and this initialiser
// reads dec.
const report_record* const rep = &dec->records.report;

// Takes a plain function pointer, so a lambda passed here cannot capture. The tests that use it
// keep their arrays static, which a lambda can name without a capture.
std::string captured(void (*run)())
{
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// Quarter steps from -3, exact in float: f(0) = -3, f(12) = 0, f(13) = 0.25.
float f(int i) { return 0.25f * static_cast<float>(i) - 3.0f; }

TEST(Vector, MulContiguousStridedAndBroadcast)
{
    float a[12], b[12], c[12];
    // The inputs lie within -3 .. 2.75, so no product exceeds 9 and an element still holding 99
    // was not written.
    for (int i = 0; i < 12; ++i) a[i] = f(i), b[i] = f(2 * i + 1), c[i] = 99.0f;
    testing::internal::CaptureStderr();
    vec_mul(rep, a, b, c, 4, 4, 4, 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(c[i], a[i] * b[i]);
    // Stride 8 is a step of two, so a[0], a[2] .. a[10] are read. Since a is not contiguous, this
    // takes the general loop with a step of 0 for b.
    vec_mul(rep, a, b + 5, c, 8, 0, 4, 6);  // every other a, broadcast b[5]
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c[i], a[2 * i] * b[5]);
    vec_mul(rep, a + 11, b, c, -4, 4, 4, 12);  // a backwards
    for (int i = 0; i < 12; ++i) EXPECT_EQ(c[i], a[11 - i] * b[i]);
    vec_mul(rep, a, b, c, 7, 6, 5, 4);  // low stride bits are dropped
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], a[i] * b[i]);
    // The lengths above (12, 6, 12, 4) all reach the minimum of 3, so no warning may appear.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Vector, MulInPlace)
{
    float a[8], b[8];
    for (int i = 0; i < 8; ++i) a[i] = f(i), b[i] = f(i + 3);
    float want[8];
    // Computed beforehand, because the call overwrites a.
    for (int i = 0; i < 8; ++i) want[i] = a[i] * b[i];
    vec_mul(rep, a, b, a, 4, 4, 4, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], want[i]);
}

TEST(Vector, ShortLengthsReportAndStillWork)
{
    static float a[2] = {2.0f, 3.0f}, b[2] = {5.0f, 7.0f}, c[2];
    EXPECT_EQ(captured([] { vec_mul(rep, a, b, c, 4, 4, 4, 2); }), "VECKIT: Minimum Size 2 < 3 underflow\n");
    EXPECT_EQ(c[0], 10.0f);
    EXPECT_EQ(c[1], 21.0f);
    static double d;
    EXPECT_EQ(captured([] { d = vec_dot(rep, a, b, 2, 4, 4); }), "VECKIT: Minimum Size 2 < 3 underflow\n");
    EXPECT_EQ(d, 31.0);
    // c[0] holds 10 from the multiply, so one element gives 1.0 * 2 + 10 = 12.
    EXPECT_EQ(captured([] { vec_add_scaled(rep, a, c, 1.0, 4, 4, 1); }), "VECKIT: Minimum Size 1 < 2 underflow\n");
    EXPECT_EQ(c[0], 12.0f);
    EXPECT_EQ(captured([] { vec_scaled_sum(rep, a, b, c, 1.0, 4, 4, 4, 0); }),
              "VECKIT: Minimum Size 0 < 2 underflow\n");
    EXPECT_EQ(c[0], 12.0f);  // n = 0 does nothing
    // The negative length is reported and copies nothing; the two-word fastcpy after it does copy,
    // which turns c into 2, 3.
    EXPECT_EQ(captured([] { fastcpy2(rep, a, c, -1, 4, 4); }), "VECKIT: Minimum Size -1 < 3 underflow\n");
    EXPECT_EQ(captured([] { fastcpy(rep, a, c, 2); }), "VECKIT: Minimum Size 2 < 3 underflow\n");
    EXPECT_EQ(c[1], 3.0f);
    // A length equal to the minimum is not short.
    EXPECT_EQ(captured([] { vec_add_scaled(rep, a, c, 1.0, 4, 4, 2); }), "");
}

TEST(Vector, DotDownwardsInDouble)
{
    float a[20], b[20];
    double want = 0.0;
    for (int i = 0; i < 20; ++i) {
        a[i] = 1.0f + std::ldexp(1.0f, -20) * static_cast<float>(i);
        b[i] = f(i) * 1.0001f;
    }
    // Sums from index 19 down to 0, as the call with negative strides does. Floating-point
    // addition depends on order, so an upward sum could differ in the last bits.
    for (int i = 0; i < 20; ++i) want += static_cast<double>(a[19 - i]) * static_cast<double>(b[19 - i]);
    EXPECT_EQ(vec_dot(rep, a + 19, b + 19, 20, -4, -4), want);
    EXPECT_EQ(vec_dot(rep, a, b + 3, 20, 4, 0), [&] {
        double s = 0.0;
        for (int i = 0; i < 20; ++i) s += static_cast<double>(a[i]) * b[3];
        return s;
    }());
}

TEST(Vector, ScaledAddsRoundOnceFromDouble)
{
    float a[9], b[9], c[9];
    const double s = 0.70710678118654752;
    for (int i = 0; i < 9; ++i) a[i] = f(i) * 1.37f, b[i] = f(8 - i) * 0.91f;
    float b2[9];
    // b2 takes the result while b keeps the original addends for the expectation and for the next
    // call.
    std::memcpy(b2, b, sizeof b);
    vec_add_scaled(rep, a, b2, s, 4, 4, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(b2[i], static_cast<float>(s * static_cast<double>(a[i]) + b[i]));
    vec_scaled_sum(rep, a, b, c, s, 4, 4, 4, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], static_cast<float>(s * static_cast<double>(b[i]) + a[i]));
    // c equal to b: c[i] = s * c[i] + a[i]
    std::memcpy(c, b, sizeof b);
    vec_scaled_sum(rep, a, c, c, s, 4, 4, 4, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], static_cast<float>(s * static_cast<double>(b[i]) + a[i]));
}

TEST(Vector, StridedScaledSumDownwards)
{
    float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {10, 20, 30, 40, 50, 60}, c[6] = {};
    // b supplies 10, 30, 50 and a supplies 1 each time: 0.5 * 10 + 1 = 6, then 16, then 26. The
    // length of 3 leaves c[2] at 0.
    vec_scaled_sum(rep, a, b, c + 5, 0.5, 0, 8, -4, 3);  // c[5-i] = 0.5*b[2i] + a[0]
    EXPECT_EQ(c[5], 6.0f);
    EXPECT_EQ(c[4], 16.0f);
    EXPECT_EQ(c[3], 26.0f);
    EXPECT_EQ(c[2], 0.0f);
    // Adds 4 to c[0] .. c[2], which were 0; c[3] lies past the three elements and keeps 26.
    vec_add_scaled(rep, a + 1, c, 2.0, 0, 4, 3);  // c[i] += 2 * a[1]
    EXPECT_EQ(c[0], 4.0f);
    EXPECT_EQ(c[2], 4.0f);
    EXPECT_EQ(c[3], 26.0f);
}

TEST(Vector, FastcpyFillsCopiesAndStrides)
{
    float buf[576];
    for (float& v : buf) v = 1.5f;
    const float zero = 0.0f;
    fastcpy2(rep, &zero, buf, 576, 0, 4);  // clearing a line buffer
    for (float v : buf) EXPECT_EQ(v, 0.0f);

    uint32_t src[10], dst[10] = {};
    // Compared as integers, since a NaN compared as a float is unequal even to itself.
    for (int i = 0; i < 10; ++i) src[i] = 0xFFC00001u + static_cast<uint32_t>(i);  // NaN patterns
    fastcpy2(rep, src, dst, 10, 4, 4);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[i], src[i]);
    std::memset(dst, 0, sizeof dst);
    // Stride -8 is a step of -2, so the last of the five words is src[1], stored in dst[8].
    fastcpy2(rep, src + 9, dst, 5, -8, 8);  // src[9], src[7], ... into every other word
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dst[2 * i], src[9 - 2 * i]);
        EXPECT_EQ(dst[2 * i + 1], 0u);
    }
    fastcpy(rep, src, dst, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[i], src[i]);
}

TEST(Vector, FastcpyOverlapBehavesAsPlainLoop)
{
    uint32_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The ranges overlap, so memcpy is ruled out: w[0] goes to w[1], which is then read for w[2],
    // and so on up to w[6]. The sixth store is the last, so w[7] keeps 8.
    fastcpy2(rep, w, w + 1, 6, 4, 4);  // forward smear, word by word
    for (int i = 0; i < 7; ++i) EXPECT_EQ(w[i], 1u);
    EXPECT_EQ(w[7], 8u);
}

TEST(Vector, FastcpyReportsOddAddresses)
{
    static unsigned char raw[64];
    EXPECT_EQ(captured([] { fastcpy2(rep, raw + 1, raw + 20, 3, 4, 4); }), "fastcpy2(): 'scr' pointer misaligned\n");
    EXPECT_EQ(captured([] { fastcpy2(rep, raw + 40, raw + 3, 3, 4, 4); }), "fastcpy2(): 'dest' pointer misaligned\n");
    // Fixes the order of the reports: length first, then source, then destination.
    EXPECT_EQ(captured([] { fastcpy2(rep, raw + 1, raw + 33, 2, 4, 4); }),
              "VECKIT: Minimum Size 2 < 3 underflow\n"
              "fastcpy2(): 'scr' pointer misaligned\n"
              "fastcpy2(): 'dest' pointer misaligned\n");
    EXPECT_EQ(captured([] { fastcpy(rep, raw + 1, raw + 33, 3); }),
              "fastcpy(): 'scr' pointer misaligned\n"
              "fastcpy(): 'dest' pointer misaligned\n");
    // Both offsets are even, and only the lowest address bit is tested, so addresses that are not
    // multiples of 4 can pass without a report.
    EXPECT_EQ(captured([] { fastcpy2(rep, raw + 2, raw + 30, 3, 4, 4); }), "");
}

}  // namespace
