/*
 * Checks the fast hybrid synthesis (alias reduction, IMDCT, windowing and overlap-add) against the
 * slow double-precision model in reference.h, both alone and followed by the polyphase filterbank.
 * Other tests need no model: they use closed-form responses, table properties, exact equality
 * between two ways of calling the routine, and refused arguments. Overlap carries from one granule
 * to the next, so state has to be cleared before a run, and the fast code and the model must see
 * the same granules in the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "reference.h"
#include "synthesis/imdct_terms.h"
#include "tests/common/test_records.h"

namespace {

constexpr double full_scale = 32768.0;

struct block_case {
    int block_type;
    int long_subbands;
};

// Block type, then the number of low subbands treated as long blocks. The last two are mixed
// blocks: {2, 4} gives subbands 0 to 3 window 0 and makes the rest short.
const block_case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2, 2}, {2, 4}};

void random_lines(std::mt19937& rng, float* lines, float scale)
{
    std::uniform_real_distribution<float> u(-scale, scale);
    for (int i = 0; i < 576; ++i) lines[i] = u(rng);
}

TEST(Hybrid, MdctMatchesTextbookOverManyGranules)
{
    for (const block_case& bc : cases) {
        static hybrid_state state;
        // The state is static and outlives the loop pass; without this, the overlap of the
        // previous case would leak into a run whose model starts from zeros.
        std::memset(&state, 0, sizeof state);
        ref::hybrid model;
        std::mt19937 rng(100 + bc.block_type * 10 + bc.long_subbands);
        double worst = 0.0;
        for (int g = 0; g < 300; ++g) {
            float lines[576];
            // Granules 7, 57, 107 and so on are silent, so their output is purely the overlap left
            // by the granule before.
            random_lines(rng, lines, g % 50 == 7 ? 0.0f : 6000.0f);
            if (g % 5 == 1) std::fill(lines + 18 * (g % 32), lines + 576, 0.0f);  // band-limited
            double want[32][18];
            // The model has to run first, because mdct_synthesis overwrites lines with the
            // alias-reduced values.
            model.granule(lines, bc.block_type, bc.long_subbands, want);
            EXPECT_EQ(mdct_synthesis(lines, &state, bc.block_type, bc.long_subbands, 32), 1);
            for (int sb = 0; sb < 32; ++sb)
                for (int i = 0; i < 18; ++i) worst = std::max(worst, std::fabs(state.sb[sb][i] - want[sb][i]));
        }
        EXPECT_LT(worst / full_scale, 1e-5) << "block type " << bc.block_type << " long subbands " << bc.long_subbands;
        std::printf("block type %d, %d long subbands: worst error %.3g of full scale\n",
                    bc.block_type,
                    bc.long_subbands,
                    worst / full_scale);
    }
}

TEST(Hybrid, ImdctTermsThatSkipTheirProductHaveTheFactorTheyClaim)
{
    // A term standing for a product must give exactly its bits: a factor of
    // exactly +-1, or exactly the (negated) factor of the column it takes.
    int skipped = 0;
    for (int k = 0; k < 9; ++k)
        for (int j = 0; j < 9; ++j) {
            // 0 marks an ordinary product, 1 or -1 a bare plus or minus, and 10 + i or its
            // negative the reuse of column i's product; -13 takes that of column 3, negated.
            const int c = imdct_term[k][j];
            const float f = imdct_ct[k][j];
            if (c == 1 || c == -1) {
                EXPECT_EQ(f, static_cast<float>(c)) << k << " " << j;
            } else if (c != 0) {
                const int i = (c > 0 ? c : -c) - 10;
                ASSERT_TRUE(i >= 0 && i < j) << k << " " << j;
                // The reused column has to be an ordinary product itself, since a skipped one has
                // no product to take.
                EXPECT_EQ(imdct_term[k][i], 0) << k << " " << j;
                EXPECT_EQ(f, c > 0 ? imdct_ct[k][i] : -imdct_ct[k][i]) << k << " " << j;
            }
            skipped += c != 0;
        }
    EXPECT_EQ(skipped, 23);
    EXPECT_EQ(imdct_term[0][8], 0);  // the column that starts from an added zero
}

TEST(Hybrid, GranulesThroughBothFilterbanksBothChannels)
{
    test_decoder dec;
    ASSERT_NE(init_hybridsyn(&dec->synthesis, 2), 0);
    ref::hybrid model[2];
    ref::polyphase poly[2];
    std::mt19937 rng(5);
    double worst = 0.0;
    for (int g = 0; g < 400; ++g) {
        for (int ch = 0; ch < 2; ++ch) {
            // Each case lasts three granules and channel 1 runs one case ahead: at g = 4 channel 0
            // uses cases[1] and channel 1 uses cases[2]. History mixed between the channels would
            // show up as error.
            const block_case& bc = cases[(g / 3 + ch) % 6];  // switch block types on the way
            float lines[576];
            random_lines(rng, lines, ch == 0 ? 5000.0f : 800.0f);
            double sub[32][18];
            // Computed before the synthesis call, which takes lines as both input and output.
            model[ch].granule(lines, bc.block_type, bc.long_subbands, sub);
            EXPECT_NE(hybrid_synthesis(&dec->synthesis, lines, lines, bc.block_type, bc.long_subbands, ch), 0);
            for (int t = 0; t < 18; ++t) {
                double s[32], want[32];
                // The model's granule leaves out the frequency inversion between the filterbanks,
                // so odd slots of odd subbands are negated here; subband 3 flips in slot 1 but not
                // in slot 2.
                for (int sb = 0; sb < 32; ++sb) s[sb] = ((t & 1) && (sb & 1)) ? -sub[sb][t] : sub[sb][t];
                poly[ch].step(s, want);
                for (int j = 0; j < 32; ++j) worst = std::max(worst, std::fabs(lines[32 * t + j] - want[j]));
            }
        }
    }
    std::printf("hybrid + polyphase worst error %.3g of full scale\n", worst / full_scale);
    EXPECT_LT(worst / full_scale, 1e-5);
}

TEST(Hybrid, ZerosAfterZerosStayZero)
{
    test_decoder dec;
    ASSERT_NE(init_hybridsyn(&dec->synthesis, 2), 0);
    for (int g = 0; g < 4; ++g) {
        float lines[576] = {};
        EXPECT_NE(hybrid_synthesis(&dec->synthesis, lines, lines, g % 4, 0, g & 1), 0);
        for (float v : lines) EXPECT_EQ(v, 0.0f);
    }
}

TEST(Hybrid, ImpulseInLineZeroGivesWindowedCosineAndOverlap)
{
    static hybrid_state state;
    std::memset(&state, 0, sizeof state);
    float lines[576] = {};
    lines[0] = 1.0f;
    mdct_synthesis(lines, &state, 0, 0, 32);
    for (int i = 0; i < 36; ++i) {
        // For line k = 0 the IMDCT factor 2k + 1 is 1, which leaves a single cosine times the
        // type-0 sine window.
        const double want = std::cos(ref::pi / 72 * (2 * i + 19)) * std::sin(ref::pi / 36 * (i + 0.5));
        // The first 18 values land in the samples and the last 18 in the overlap, which is indexed
        // time first and subband second, the reverse of sb.
        EXPECT_NEAR(i < 18 ? state.sb[0][i] : state.overlap[i - 18][0], want, 1e-6) << i;
    }
    // alias reduction carried part of the impulse nowhere: line 0 is not at a boundary
    for (int sb = 1; sb < 32; ++sb)
        for (int i = 0; i < 18; ++i) {
            EXPECT_EQ(state.sb[sb][i], 0.0f);
            EXPECT_EQ(state.overlap[i][sb], 0.0f);
        }
    // the second half comes out in the next granule
    float none[576] = {};
    // Silent input adds nothing, so the output is the stored overlap alone and the new overlap is
    // zero.
    mdct_synthesis(none, &state, 0, 0, 32);
    for (int i = 0; i < 18; ++i) {
        const double want = std::cos(ref::pi / 72 * (2 * (i + 18) + 19)) * std::sin(ref::pi / 36 * (i + 18.5));
        EXPECT_NEAR(state.sb[0][i], want, 1e-6) << i;
        EXPECT_EQ(state.overlap[i][0], 0.0f);
    }
}

TEST(Hybrid, StopWindowIsStartWindowReversed)
{
    // Against the plain IMDCT, the type-3 result is zero in 0..5 and
    // unwindowed in 12..17.
    static hybrid_state state;
    std::memset(&state, 0, sizeof state);
    std::mt19937 rng(3);
    float lines[576];
    random_lines(rng, lines, 1.0f);
    for (int i = 10; i < 576; ++i) lines[i] = 0.0f;  // keep clear of the alias butterflies
    float x[18];
    std::copy(lines, lines + 18, x);
    mdct_synthesis(lines, &state, 3, 0, 32);
    for (int i = 0; i < 18; ++i) {
        double imdct = 0.0;
        for (int k = 0; k < 18; ++k) imdct += x[k] * std::cos(ref::pi / 72 * (2 * i + 19) * (2 * k + 1));
        if (i < 6) {
            EXPECT_EQ(state.sb[0][i], 0.0f) << i;
        } else if (i >= 12) {
            EXPECT_NEAR(state.sb[0][i], imdct, 1e-5) << i;
        }
    }
    // Type-3 index i is type-1 index 35 - i: 0 maps to 35, in the zero tail, and 12 maps to 23, in
    // the flat part.
    EXPECT_EQ(window_start[35 - 0], 0.0f);
    EXPECT_EQ(window_start[35 - 12], 1.0f);
}

// Which of the 576 lines the alias reduction touched.
void touched_lines(int block_type, int long_subbands, bool touched[576])
{
    static hybrid_state state;
    std::memset(&state, 0, sizeof state);
    float lines[576], before[576];
    // A ramp without zeros, because a butterfly on two zero lines would leave them unchanged and
    // go unnoticed.
    for (int i = 0; i < 576; ++i) lines[i] = before[i] = 1.0f + 0.001f * static_cast<float>(i);
    mdct_synthesis(lines, &state, block_type, long_subbands, 32);
    for (int i = 0; i < 576; ++i) touched[i] = lines[i] != before[i];
}

TEST(Hybrid, AliasReductionBoundaries)
{
    bool t[576];
    touched_lines(2, 0, t);
    EXPECT_EQ(std::count(t, t + 576, true), 0);  // pure short block
    touched_lines(2, 2, t);                      // only between subbands 0 and 1
    // Eight lines on each side of the boundary at 18: 10 to 17 and 18 to 25.
    for (int i = 0; i < 576; ++i) EXPECT_EQ(t[i], i >= 10 && i < 26) << i;
    touched_lines(2, 4, t);  // boundaries 0/1, 1/2, 2/3
    for (int i = 0; i < 576; ++i) {
        // Position within the subband; 8 and 9 are out of reach of the butterflies from either
        // side.
        const int r = i % 18;
        EXPECT_EQ(t[i], i >= 10 && i < 62 && (r >= 10 || r < 8)) << i;
    }
    touched_lines(1, 0, t);  // every boundary of a long block
    for (int i = 0; i < 576; ++i) {
        const int r = i % 18;
        EXPECT_EQ(t[i], i >= 10 && i < 566 && (r >= 10 || r < 8)) << i;
    }
}

TEST(Hybrid, BoundedSynthesisGivesTheSameBits)
{
    // With lines zero_from.. at +0 (and -0 and zeros among those below), the
    // bounded form leaves the same lines and state, bit for bit.
    for (const block_case& bc : cases)
        for (int zero_from : {0, 1, 9, 10, 11, 18, 27, 28, 100, 243, 334, 420, 566, 575, 576}) {
            static hybrid_state a, b;
            std::memset(&a, 0, sizeof a);
            std::memset(&b, 0, sizeof b);
            std::mt19937 rng(zero_from + 7 * bc.block_type);
            for (int g = 0; g < 4; ++g) {
                float l1[576], l2[576];
                random_lines(rng, l1, 1000.0f);
                for (int i = 0; i < 576; i += 5) l1[i] = (i & 1) ? -0.0f : 0.0f;
                // Has to follow the loop above, so that any -0 it put at or beyond zero_from
                // becomes +0, as the bounded call requires.
                std::fill(l1 + zero_from, l1 + 576, 0.0f);
                std::copy(l1, l1 + 576, l2);
                mdct_synthesis(l1, &a, bc.block_type, bc.long_subbands, 32);
                mdct_synthesis_bounded(l2, &b, bc.block_type, bc.long_subbands, 32, zero_from);
                // memcmp tells -0 from +0, which a float comparison treats as equal.
                ASSERT_EQ(std::memcmp(l1, l2, sizeof l1), 0) << bc.block_type << " " << zero_from;
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << bc.block_type << " " << zero_from;
            }
        }
}

TEST(Hybrid, MixedBlockLowSubbandsAreNormalLongBlocks)
{
    // The long part of a mixed block is exactly a type-0 block of that many
    // subbands: same butterflies, same transform, window 0.
    for (int long_sb : {2, 4}) {
        static hybrid_state a, b;
        std::memset(&a, 0, sizeof a);
        std::memset(&b, 0, sizeof b);
        std::mt19937 rng(long_sb);
        for (int g = 0; g < 3; ++g) {
            float l1[576], l2[576];
            random_lines(rng, l1, 100.0f);
            std::copy(l1, l1 + 576, l2);
            mdct_synthesis(l1, &a, 2, long_sb, 32);
            // Stops after long_sb subbands, so no butterfly crosses the upper edge of the long
            // part, just as in the mixed block.
            mdct_synthesis(l2, &b, 0, 0, long_sb);
            for (int sb = 0; sb < long_sb; ++sb)
                for (int i = 0; i < 18; ++i) {
                    EXPECT_EQ(a.sb[sb][i], b.sb[sb][i]) << sb << " " << i;
                    EXPECT_EQ(a.overlap[i][sb], b.overlap[i][sb]) << sb << " " << i;
                }
            for (int i = 0; i < 576; ++i) EXPECT_EQ(l1[i], l2[i]) << i;
        }
    }
}

TEST(Hybrid, RefusesChannelsOutOfRange)
{
    test_decoder dec;
    EXPECT_EQ(init_hybridsyn(&dec->synthesis, 3), 0);
    EXPECT_NE(init_hybridsyn(&dec->synthesis, 1), 0);
    float lines[576];
    // Distinct values, so that a refused call that still wrote output would be noticed.
    for (int i = 0; i < 576; ++i) lines[i] = static_cast<float>(i);
    EXPECT_EQ(hybrid_synthesis(&dec->synthesis, lines, lines, 0, 0, 2), 0);
    EXPECT_EQ(hybrid_synthesis(&dec->synthesis, lines, lines, 0, 0, -1), 0);
    for (int i = 0; i < 576; ++i) EXPECT_EQ(lines[i], static_cast<float>(i));
}

TEST(Hybrid, OutOfRangeCountsStayInBounds)
{
    static hybrid_state state;
    std::memset(&state, 0, sizeof state);
    float lines[576] = {};
    // Both counts exceed 32 here and are negative in the next call; each call must still return 1.
    EXPECT_EQ(mdct_synthesis(lines, &state, 0, 40, 99), 1);
    EXPECT_EQ(mdct_synthesis(lines, &state, 2, -3, -1), 1);
}

}  // namespace
