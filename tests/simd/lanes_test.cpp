// The processor level, the test hook that lowers it, and the lane
// operations of every width against plain per-lane arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "simd/lanes.h"
#include "simd/test_hook.h"
#include "tests/common/levels.h"

namespace {

namespace c1 {
using namespace ::lanes1;
#include "lane_checks.inc"
}  // namespace c1

#if NADRI_LANES
namespace c4 {
using namespace ::lanes4;
#include "lane_checks.inc"
}  // namespace c4

// The same check functions are compiled once more, now against lanes8. They may run only on a
// processor that reaches SIMD_AVX, which is why every test compares a width's level with the
// machine's first.
LANES_AVX_BEGIN
namespace c8 {
using namespace ::lanes8;
#include "lane_checks.inc"
}  // namespace c8
LANES_AVX_END
#endif

// What integer_checks.inc stores.
struct integer_results {
    // Four lanes of 64 bits, whichever namespace fills them, so one loop can compare both
    // variants.
    int64_t right[4], left[4], masked[4];
    float exact_error[4], selected[4];
};

namespace i1 {
using namespace ::lanes1;
#include "integer_checks.inc"
}  // namespace i1

#if NADRI_LANES
// Kept apart from c8 because these checks need SIMD_AVX2, while c8 has to run on processors that
// stop at SIMD_AVX.
LANES_AVX2_BEGIN
namespace i8 {
using namespace ::lanes8;
#include "integer_checks.inc"
}  // namespace i8
LANES_AVX2_END
#endif

uint32_t bits(float f)
{
    // Bit patterns are compared where == is too weak or too strict: it takes -0.0 for 0.0, and a
    // NaN never equals itself.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(Level, MachineLevelAndHook)
{
    const int top = simd_machine_level();
#if NADRI_LANES
    EXPECT_GE(top, SIMD_SSE2);  // every x86-64 processor has it
#else
    EXPECT_EQ(top, SIMD_PORTABLE);
#endif
    EXPECT_LE(top, SIMD_AVX512);
    // Without a forced level the machine's own is in use. A test that lowers the level therefore
    // has to put it back.
    EXPECT_EQ(simd_level(), top);
    // Every level up to the machine's can be forced; above it is capped,
    // below the lowest is the portable one.
    for (int level = -2; level <= SIMD_AVX512 + 1; ++level) {
        // The expected clamp: -2 gives SIMD_PORTABLE, and SIMD_AVX512 + 1 gives top on every
        // machine.
        const int want = level < SIMD_PORTABLE ? SIMD_PORTABLE : level > top ? top : level;
        EXPECT_EQ(simd_force_level(level), want) << level;
        EXPECT_EQ(simd_level(), want) << level;
        // Forcing changes the level in use, never the one the machine reports. The skips in the
        // tests below rely on that.
        EXPECT_EQ(simd_machine_level(), top);
    }
    simd_force_level(top);
    int visited = 0;
    testutil::for_each_level([&](int level) {
        EXPECT_EQ(simd_level(), level);
        ++visited;
    });
    // One visit for each level from 0 to top, both included, so the levels have to be numbered
    // without gaps.
    EXPECT_EQ(visited, top + 1);
    EXPECT_EQ(simd_level(), top);
}

// One width's checks, through function pointers so that one table of
// expectations serves all widths.
struct width_checks {
    // The number of lanes. The arrays in the tests have room for 8, and a narrower width is
    // checked only in its first entries.
    int width;
    int level;  // needed to run them
    void (*transposes)(const float*, float (*)[8], float (*)[8], float*);
    void (*reversals)(const float*, float*, float*, float*);
    void (*masks)(const float*, const float*, float*, float*, float*, bool*, bool*);
    void (*arithmetic)(const float*, const float*, float*, float*, float*, float*, float*);
    void (*bounds)(const float*, const float*, float*, float*, float*);
    void (*doubles)(const float*, const float*, float*, float*, float*, float*, float*, float*);
    // Works on eight values at every width, so its results are compared in full.
    void (*packs)(const float*, double, int16_t*, int16_t*);
    void (*double_consts)(const double*, float*);
    void (*square)(const float*, float*);
    void (*row_loads)(const float* const*, float (*)[8]);
};

// The initialisers go by position and must follow the order of the fields. No two of the function
// types are alike, so a swapped pair does not compile.
std::vector<width_checks> widths()
{
    std::vector<width_checks> w = {{1,
                                    SIMD_PORTABLE,
                                    c1::transposes,
                                    c1::reversals,
                                    c1::masks,
                                    c1::arithmetic,
                                    c1::bounds,
                                    c1::doubles,
                                    c1::packs,
                                    c1::double_consts,
                                    c1::square,
                                    c1::row_loads}};
#if NADRI_LANES
    w.push_back({4,
                 SIMD_SSE2,
                 c4::transposes,
                 c4::reversals,
                 c4::masks,
                 c4::arithmetic,
                 c4::bounds,
                 c4::doubles,
                 c4::packs,
                 c4::double_consts,
                 c4::square,
                 c4::row_loads});
    w.push_back({8,
                 SIMD_AVX,
                 c8::transposes,
                 c8::reversals,
                 c8::masks,
                 c8::arithmetic,
                 c8::bounds,
                 c8::doubles,
                 c8::packs,
                 c8::double_consts,
                 c8::square,
                 c8::row_loads});
#endif
    return w;
}

TEST(Lanes, TransposesBetweenRowsAndLanes)
{
    for (const width_checks& c : widths()) {
        // The wider functions are compiled in on every x86-64 build, but running one the processor
        // lacks would end the program with an illegal instruction.
        if (c.level > simd_machine_level()) continue;
        float rows[8 * 40], back[8 * 40] = {};
        // All values are different, exact in a float and not zero, so a zero in back means that
        // nothing was written there.
        for (int i = 0; i < 8 * 40; ++i) rows[i] = static_cast<float>(i) + 0.25f;
        float out[4][8] = {}, out2[2][8] = {};
        c.transposes(rows, out, out2, back);
        for (int l = 0; l < c.width; ++l) {
            // Lane l comes from row l, the rows being 40 floats apart, and out[k] gathers column 3
            // + k of each. For example out[2][1] is rows[45], that is 45.25.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k][l], rows[40 * l + 3 + k]) << c.width << " lane " << l;
            for (int k = 0; k < 2; ++k) EXPECT_EQ(out2[k][l], rows[40 * l + 3 + k]) << c.width << " lane " << l;
        }
        // Only columns 30..33 of the width's rows are written back.
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 40; ++i) {
                // Everything else must still be zero, so a store that is too wide or reaches
                // another row shows up. In row 1, column 31 gets rows[44].
                const bool written = r < c.width && i >= 30 && i < 34;
                EXPECT_EQ(back[40 * r + i], written ? rows[40 * r + 3 + i - 30] : 0.0f)
                    << c.width << " row " << r << " column " << i;
            }
    }
}

TEST(Lanes, SquareTransposeAndRowsAnywhere)
{
    for (const width_checks& c : widths()) {
        if (c.level > simd_machine_level()) continue;
        const int w = c.width;
        float in[64], out[64];
        for (int i = 0; i < 64; ++i) in[i] = static_cast<float>(i) + 0.5f;
        // Only the first w * w values count, laid out as w rows of w. At width 4, out[1] is in[4],
        // that is 4.5.
        c.square(in, out);
        for (int k = 0; k < w; ++k)
            for (int l = 0; l < w; ++l) EXPECT_EQ(out[w * k + l], in[w * l + k]) << w << ": " << k << " " << l;
        // Rows in no order, one of them twice.
        const float* row[8] = {in + 40, in + 3, in + 40, in + 17, in + 9, in + 0, in + 56, in + 30};
        float got[4][8] = {};
        // The rows come as separate pointers, so no fixed distance between them may be assumed.
        // got[k][l] is column 2 + k of row l: got[1][3] is in[17 + 3], that is 20.5. The highest
        // element compared is in[61], still inside the array.
        c.row_loads(row, got);
        for (int k = 0; k < 4; ++k)
            for (int l = 0; l < w; ++l) EXPECT_EQ(got[k][l], row[l][2 + k]) << w << ": " << k << " " << l;
    }
}

TEST(Lanes, ReversalsAndArithmetic)
{
    for (const width_checks& c : widths()) {
        if (c.level > simd_machine_level()) continue;
        const int w = c.width;
        float in[8], b[8];
        for (int l = 0; l < 8; ++l) {
            // Both rows are exact in a float, and no value of in occurs twice, so a lane in the
            // wrong place cannot pass.
            in[l] = 1.5f * static_cast<float>(l) - 4.0f;
            b[l] = 0.375f - static_cast<float>(l * l);
        }
        float loaded[8], stored[8], reversed[8];
        // Three ways to the same order: reversing while loading, while storing, and between lanes.
        // The reversal is within the width, not within 8: at width 4, loaded[0] is in[3], that is
        // 0.5.
        c.reversals(in, loaded, stored, reversed);
        for (int l = 0; l < w; ++l) {
            EXPECT_EQ(loaded[l], in[w - 1 - l]) << w;
            EXPECT_EQ(stored[l], in[w - 1 - l]) << w;
            EXPECT_EQ(reversed[l], in[w - 1 - l]) << w;
        }
        float sum[8], difference[8], product[8], negated[8], ored[8];
        c.arithmetic(in, b, sum, difference, product, negated, ored);
        for (int l = 0; l < w; ++l) {
            EXPECT_EQ(sum[l], in[l] + b[l]);
            EXPECT_EQ(difference[l], in[l] - b[l]);
            EXPECT_EQ(product[l], in[l] * b[l]);
            // Negation has to flip the top bit and nothing else: -1.0, 0xBF800000, becomes
            // 0x3F800000.
            EXPECT_EQ(bits(negated[l]), bits(in[l]) ^ 0x80000000u);
            // An OR of the bit patterns, not an operation on the numbers, so it is compared as
            // bits.
            EXPECT_EQ(bits(ored[l]), bits(in[l]) | bits(b[l]));
        }
    }
}

TEST(Lanes, QuietMeansZeroOfEitherSign)
{
    // Lane values and whether each is quiet; NaN and the smallest
    // subnormal are not.
    struct value_case {
        float v;
        bool quiet;
    };
    const value_case values[] = {{0.0f, true},
                                 {-0.0f, true},
                                 {1e-45f, false},
                                 {NAN, false},
                                 {-NAN, false},
                                 {1.0f, false},
                                 {-INFINITY, false},
                                 {0.0f, true},
                                 {-0.0f, true},
                                 {-1e-45f, false},
                                 {3.0f, false}};
    const int count = static_cast<int>(sizeof values / sizeof values[0]);
    for (const width_checks& c : widths()) {
        if (c.level > simd_machine_level()) continue;
        const int w = c.width;
        // The window moves on by one value at a time, so values meet different lanes and
        // neighbours. At width 4 the window from 2 holds no quiet value and expects any to be
        // false; the one from 0 has two.
        for (int start = 0; start + w <= count; ++start) {
            float in[8], other[8], quiet[8], selected[8], cleared[8];
            bool any_quiet = false, all_quiet = true;
            for (int l = 0; l < w; ++l) {
                in[l] = values[start + l].v;
                // Never zero, so a cleared lane can be told from one that kept its value.
                other[l] = 100.0f + static_cast<float>(l);
                any_quiet = any_quiet || values[start + l].quiet;
                all_quiet = all_quiet && values[start + l].quiet;
            }
            bool any = false, all_zero = false;
            c.masks(in, other, quiet, selected, cleared, &any, &all_zero);
            EXPECT_EQ(any, any_quiet) << w << " from " << start;
            EXPECT_EQ(all_zero, all_quiet) << w << " from " << start;
            for (int l = 0; l < w; ++l) {
                const bool q = values[start + l].quiet;
                // A quiet lane is all ones and any other all zeros. Masks like this can be used
                // directly in bitwise selection.
                EXPECT_EQ(bits(quiet[l]), q ? 0xFFFFFFFFu : 0u) << w << " value " << start + l;
                // Quiet lanes take the value from other, the rest keep their own. Compared as
                // bits, because a kept NaN would fail with ==.
                EXPECT_EQ(bits(selected[l]), q ? bits(other[l]) : bits(in[l])) << w << " value " << start + l;
                // The opposite use of the mask: other is zeroed where in is quiet and kept
                // elsewhere.
                EXPECT_EQ(cleared[l], q ? 0.0f : other[l]) << w << " value " << start + l;
            }
        }
    }
}

// The one-lane forms of the double lanes' min and max: the second operand
// unless the first is below (above) it, so NaN in either gives the second.
double min_of(double a, double b) { return a < b ? a : b; }
// The order of the operands matters: max_of(NAN, 1.0) is 1.0, but max_of(7.0, NAN) is NaN, since
// the comparison is false both times.
double max_of(double a, double b) { return a > b ? a : b; }

TEST(Lanes, BoundsAndDoubleLanes)
{
    // Values that float arithmetic would round differently, signed zeros,
    // a subnormal, NaN and infinities, against a second row.
    const float a_values[] = {1.1f, -0.0f, NAN, 7.0f, -INFINITY, 1e-45f, 16777215.0f, -3.3f, 0.0f, 2.5f, -NAN};
    // Paired with the row above by index. Entries 1 and 8 are zeros of opposite sign: neither is
    // below the other, so the second operand is due, 0.0 in entry 1 and -0.0 in entry 8.
    const float b_values[] = {2.0f, 0.0f, 1.0f, NAN, 5.0f, -1e-45f, 0.1f, -3.3f, -0.0f, INFINITY, 4.0f};
    const int count = static_cast<int>(sizeof a_values / sizeof a_values[0]);
    for (const width_checks& c : widths()) {
        if (c.level > simd_machine_level()) continue;
        const int w = c.width;
        for (int start = 0; start + w <= count; ++start) {
            float a[8], b[8];
            for (int l = 0; l < w; ++l) {
                a[l] = a_values[start + l];
                b[l] = b_values[start + l];
            }
            float low[8], high[8], cleaned[8];
            c.bounds(a, b, low, high, cleaned);
            float joined[8], third[8], dlow[8], dhigh[8], dcleaned[8], stored[8];
            // Takes the same inputs as bounds, but works in double lanes and narrows the results
            // to float at the end.
            c.doubles(a, b, joined, third, dlow, dhigh, dcleaned, stored);
            for (int l = 0; l < w; ++l) {
                const double x = a[l], y = b[l];
                const std::string at = std::to_string(w) + " value " + std::to_string(start + l);
                EXPECT_EQ(bits(low[l]), bits(a[l] < b[l] ? a[l] : b[l])) << at;
                EXPECT_EQ(bits(high[l]), bits(a[l] > b[l] ? a[l] : b[l])) << at;
                // Only NaN differs from itself, so this replaces NaN by 0.0 and leaves everything
                // else alone, infinities and -0.0 included.
                EXPECT_EQ(bits(cleaned[l]), bits(a[l] == a[l] ? a[l] : 0.0f)) << at;
                // Widening to double and narrowing again has to give back the same bits.
                EXPECT_EQ(bits(joined[l]), bits(a[l])) << at;
                // Product and sum are formed in double and rounded to float once, at the end.
                // Lanes that rounded the product to float first could differ in the last bit.
                EXPECT_EQ(bits(third[l]), bits(static_cast<float>(x * (1.0 / 3.0) + y))) << at;
                EXPECT_EQ(bits(dlow[l]), bits(static_cast<float>(min_of(x, y)))) << at;
                EXPECT_EQ(bits(dhigh[l]), bits(static_cast<float>(max_of(x, y)))) << at;
                EXPECT_EQ(bits(dcleaned[l]), bits(x == x ? a[l] : 0.0f)) << at;
                EXPECT_EQ(bits(stored[l]), bits(static_cast<float>(x * (1.0 / 3.0)))) << at;
            }
        }
    }
}

TEST(Lanes, FloorsPackedToSixteenBits)
{
    // Halves on both sides of zero, the int16 limits and beyond them (the
    // pack saturates), and large values an int32 still holds.
    struct pack_case {
        float in[8];
        double scale;
    };
    const pack_case cases[] = {
        {{0.5f, -0.5f, 1.5f, -1.5f, 0.0f, -0.0f, 2.999f, -2.999f}, 1.0},
        {{32767.0f, 32767.9f, 32768.0f, -32768.0f, -32768.5f, -32769.0f, 1e9f, -1e9f}, 1.0},
        {{1.0f, -1.0f, 0.25f, -0.25f, 3.0f, 1e-30f, -1e-30f, 7.0f}, 10000.3},
        {{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, 0x1p27},
    };
    for (const width_checks& c : widths()) {
        if (c.level > simd_machine_level()) continue;
        for (const pack_case& p : cases) {
            int16_t plain[8], pairs[16];
            c.packs(p.in, p.scale, plain, pairs);
            for (int k = 0; k < 8; ++k) {
                // Floor first, then the limits: -0.5 becomes -1, 32767.9 becomes 32767, and
                // -32768.5 goes to -32769 and is held at -32768. A plain conversion to an integer
                // would cut towards zero and give 0 for -0.5.
                auto want = [&](double s) {
                    const double f = std::floor(static_cast<double>(p.in[k]) * s);
                    return static_cast<int16_t>(f > 32767.0 ? 32767 : f < -32768.0 ? -32768 : f);
                };
                EXPECT_EQ(plain[k], want(p.scale)) << c.width << " value " << k << " scale " << p.scale;
                EXPECT_EQ(pairs[2 * k], want(p.scale)) << c.width << " value " << k;
                // The odd places hold the floor for the negated scale, which is not the negated
                // floor: at scale 1, 0.5 gives the pair 0 and -1.
                EXPECT_EQ(pairs[2 * k + 1], want(-p.scale)) << c.width << " value " << k;
            }
        }
    }
}

TEST(Lanes, DoubleConstants)
{
    // Includes values a float cannot hold: 1e-50 narrows to zero and 1e300 to infinity. -0.0 has
    // to keep its sign, hence the comparison of bits.
    alignas(32) const double p[8] = {0.1, -2.0, 1e30, 1e-50, 3.0, -0.0, 0.75, 1e300};
    for (const width_checks& c : widths()) {
        if (c.level > simd_machine_level()) continue;
        float out[8];
        c.double_consts(p, out);
        for (int l = 0; l < c.width; ++l)
            EXPECT_EQ(bits(out[l]), bits(static_cast<float>(p[l]))) << c.width << " " << l;
    }
}

// The 64-bit integer lanes of the portable code and of SIMD_AVX2 against
// plain arithmetic.
TEST(Lanes, IntegerLanesOf64Bits)
{
    struct integer_width {
        int level;
        void (*lanes)(const int64_t*, const int64_t*, const int64_t*, const double*, const double*, const double*,
                      integer_results*);
        void (*spread)(const int64_t*, int64_t*);
    };
    std::vector<integer_width> widths = {{SIMD_PORTABLE, i1::integer_lanes, i1::spread_words}};
#if NADRI_LANES
    // The same functions from the other namespace. The loop skips them where the processor does
    // not reach SIMD_AVX2.
    widths.push_back({SIMD_AVX2, i8::integer_lanes, i8::spread_words});
#endif
    // Top bit alone, all ones, bits spread out, one; counts of 0, 63, 52
    // and 62 (the one to bit 62, next to the top).
    alignas(32) const int64_t a[4] = {INT64_MIN, -1, 0x0123456789ABCDEF, 1};
    alignas(32) const int64_t n[4] = {0, 63, 52, 62};
    alignas(32) const int64_t m[4] = {0xFFFFF, 0xFFFFFFFFFFFFF, 0xFFFFFFFFFFFFF, 0x7};
    // Each entry is a & m written as a double. All are below 2 to the 53rd and so exact, which is
    // why an error of exactly zero can be asked for. Lane 1 keeps 52 one bits, 4503599627370495.
    alignas(32) const double expect[4] = {0.0, 4503599627370495.0, static_cast<double>(0x3456789ABCDEF), 1.0};
    alignas(32) const double x[4] = {1.5, -2.5, 3.5, -4.5};
    alignas(32) const double y[4] = {10.0, 20.0, 30.0, 40.0};
    for (const integer_width& w : widths) {
        if (w.level > simd_machine_level()) continue;
        integer_results r;
        w.lanes(a, n, m, expect, x, y, &r);
        for (int l = 0; l < 4; ++l) {
            // Unsigned, so that the right shift brings in zeros. In lane 1 all ones shifted by 63
            // must give 1; a shift that copies the sign would give -1.
            const uint64_t u = static_cast<uint64_t>(a[l]);
            const uint64_t left = u << n[l];
            EXPECT_EQ(static_cast<uint64_t>(r.right[l]), u >> n[l]) << w.level << " " << l;
            EXPECT_EQ(static_cast<uint64_t>(r.left[l]), left) << w.level << " " << l;
            EXPECT_EQ(r.masked[l], a[l] & m[l]) << w.level << " " << l;
            EXPECT_EQ(bits(r.exact_error[l]), 0u) << w.level << " " << l;
            // The top bit of the left-shifted value chooses y. Lanes 0 to 2 have it set and give
            // 10, 20 and 30. In lane 3 the one stops at bit 62, so x is taken, -4.5.
            EXPECT_EQ(r.selected[l], static_cast<float>((left >> 63) ? y[l] : x[l])) << w.level << " " << l;
        }
        int64_t spread[12];
        w.spread(a, spread);
        // Each of the four words is repeated three times in a row, which makes twelve: places 0 to
        // 2 hold a[0], and place 7 holds a[2].
        for (int t = 0; t < 12; ++t) EXPECT_EQ(spread[t], a[t / 3]) << w.level << " lane " << t;
    }
}

}  // namespace
