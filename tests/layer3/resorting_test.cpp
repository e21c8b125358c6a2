#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "layer3/l3_internal.h"
#include "tests/layer3/l3_test_decoder.h"

namespace {

TEST(ResortingTest, OneBandOfWidthFour)
{
    // A short band of width 4 at line 0: a0..a3 b0..b3 c0..c3 -> a0 b0 c0 a1 ...
    const uint8_t widths[39] = {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  6,  6,  6,  8,  8,  8,  10, 10,
                                10, 12, 12, 12, 14, 14, 14, 18, 18, 18, 22, 22, 22, 30, 30, 30, 56, 56, 56};
    float lines[576];
    for (int i = 0; i < 576; ++i) lines[i] = static_cast<float>(i);
    resorting(l3dec.records(), widths, 13, 39, lines);
    const float expect[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(lines[i], expect[i]) << i;
}

// Every layout: long part untouched; in the short part position 3F + k holds
// line F of window k.
TEST(ResortingTest, EveryShortAndMixedLayout)
{
    for (int v = 0; v < 3; ++v)
        for (int sf = 0; sf < 3; ++sf)
            for (int bc = 1; bc <= 2; ++bc) {
                const sfb_layout& l = sfb_width_tables[v][sf][bc];
                float lines[576];
                for (int i = 0; i < 576; ++i) lines[i] = static_cast<float>(i);
                resorting(l3dec.records(), l.widths, l.short_count, l.count, lines);
                const int nlong = l.count - 3 * l.short_count;
                int b = 0;
                for (int i = 0; i < nlong; ++i) b += l.widths[i];
                if (bc == 2) {
                    EXPECT_EQ(b, (v == 0 && sf == 2) ? 72 : 36);
                }
                for (int p = 0; p < b; ++p) ASSERT_EQ(lines[p], p);
                // Where window k's line F sits before reordering.
                int band_start = b;
                for (int i = nlong; i < l.count; i += 3) {
                    const int w = l.widths[i];
                    const int f0 = band_start / 3;  // frequency of the band's first line
                    for (int j = 0; j < w; ++j)
                        for (int k = 0; k < 3; ++k) {
                            const int p = 3 * (f0 + j) + k;
                            ASSERT_EQ(lines[p], band_start + k * w + j) << v << " " << sf << " " << bc << " p " << p;
                        }
                    band_start += 3 * w;
                }
                EXPECT_EQ(band_start, 576);
            }
}

// Lines above the bound resorted_zero_from gives are +0 after resorting,
// for every layout and every bound.
TEST(ResortingTest, ZeroBoundAfterResorting)
{
    for (int v = 0; v < 3; ++v)
        for (int sf = 0; sf < 3; ++sf)
            for (int bc = 1; bc <= 2; ++bc) {
                const sfb_layout& l = sfb_width_tables[v][sf][bc];
                int widest = 0;
                for (int i = 0; i < l.count; ++i) widest = std::max(widest, static_cast<int>(l.widths[i]));
                for (int bound = 0; bound <= 576; bound += 7) {
                    float lines[576];
                    for (int i = 0; i < 576; ++i) lines[i] = i < bound ? 1.0f + static_cast<float>(i) : 0.0f;
                    resorting(l3dec.records(), l.widths, l.short_count, l.count, lines);
                    const int after = resorted_zero_from(l.widths, l.short_count, l.count, bound);
                    ASSERT_GE(after, bound);
                    ASSERT_LE(after, 576);
                    for (int i = after; i < 576; ++i) {
                        ASSERT_TRUE(lines[i] == 0.0f && !std::signbit(lines[i])) << i;
                    }
                    // No further than the end of the short band the bound falls in.
                    EXPECT_LT(after - bound, 3 * widest) << v << " " << sf << " " << bc << " " << bound;
                }
            }
}

// Given the bound, the bands above it are left alone: the lines come out
// as from the full reordering, for every layout and bound.
TEST(ResortingTest, BoundedMatchesFull)
{
    for (int v = 0; v < 3; ++v)
        for (int sf = 0; sf < 3; ++sf)
            for (int bc = 1; bc <= 2; ++bc) {
                const sfb_layout& l = sfb_width_tables[v][sf][bc];
                for (int bound = 0; bound <= 576; bound += 5) {
                    float full[576], bounded[576];
                    for (int i = 0; i < 576; ++i) full[i] = i < bound ? 1.0f + static_cast<float>(i) : 0.0f;
                    std::copy(full, full + 576, bounded);
                    resorting(l3dec.records(), l.widths, l.short_count, l.count, full);
                    resorting_bounded(l3dec.records(), l.widths, l.short_count, l.count, bounded, bound);
                    for (int i = 0; i < 576; ++i) ASSERT_EQ(bounded[i], full[i]) << v << sf << bc << " " << bound;
                }
            }
}

}  // namespace
