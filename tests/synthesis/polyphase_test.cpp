/*
 * Checks the polyphase filterbank: its tables by symmetry and spot values, its output against a
 * direct matrixing model, and its entry points against each other. Each channel's output depends
 * on its last 16 slots, so the fast code and the model must both begin with cleared history and
 * then receive the same slots in the same order. fast_step in reference.h takes subbands in
 * natural order and rearranges them for polyphase_step, which returns 32 samples in the same
 * array.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "reference.h"
#include "tests/common/test_records.h"

namespace {

constexpr double full_scale = 32768.0;

TEST(Polyphase, TransformOrderIsAPermutation)
{
    // Thirty-two entries can set all 32 flags only if no value repeats; a repeat would make
    // fast_step drop a subband.
    bool seen[32] = {};
    for (int j = 0; j < 32; ++j) seen[transform_order[j]] = true;
    EXPECT_TRUE(std::all_of(seen, seen + 32, [](bool b) { return b; }));
}

TEST(Polyphase, WindowMatchesPublishedCoefficients)
{
    // i, D[i] * 65536 from the standard's table
    const struct {
        int i;
        int d;
    } known[] = {
        {0, 0},
        {1, -1},
        {2, -1},
        {31, -26},
        {32, -29},
        {64, 213},
        {100, -711},
        {196, 3776},
        {256, 75038},
        {300, 16155},
        {480, 29},
        {511, 1},
    };
    // Window values are whole multiples of 1/65536, which a double holds exactly, so no tolerance
    // is needed.
    for (const auto& k : known) EXPECT_EQ(ref::window_d(k.i) * 65536.0, k.d) << k.i;
    // The sign flips about the middle except at multiples of 64: D[32] is -29 and D[480] is 29 in
    // 65536ths, while D[64] equals D[448]. Starts at 1 because the partner of 0 would be 512,
    // outside the window.
    for (int i = 1; i < 512; ++i) {
        if (i % 64 == 0)
            EXPECT_EQ(ref::window_d(512 - i), ref::window_d(i)) << i;
        else
            EXPECT_EQ(ref::window_d(512 - i), -ref::window_d(i)) << i;
        EXPECT_EQ(ref::window_d(i) * 65536.0, std::round(ref::window_d(i) * 65536.0)) << i;
    }
}

TEST(Polyphase, ZerosGiveZeros)
{
    test_decoder dec;
    init_polyphase(&dec->synthesis, 2);
    for (int t = 0; t < 16; ++t) {
        float x[32] = {};
        polyphase_step(&dec->synthesis, x, t & 1);
        for (float v : x) EXPECT_EQ(v, 0.0f);
    }
}

TEST(Polyphase, ImpulseResponse)
{
    test_decoder dec;
    ASSERT_NE(init_polyphase(&dec->synthesis, 2), 0);
    for (int c = 0; c < 20; ++c) {
        float x[32] = {};
        if (c == 0) x[0] = 1.0f;
        polyphase_step(&dec->synthesis, x, 0);
        for (int j = 0; j < 32; ++j) {
            double want = 0.0;
            // After 16 slots the impulse has left the history, so slots 16 to 19 must come out as
            // zero.
            if (c < 16) {
                // Even slots read the first 32 matrixed values and odd slots those 32 places on:
                // slot 3, sample 0 is D[96] times the cosine for n = 32.
                const int n = c % 2 == 0 ? j : j + 32;
                want = ref::window_d(32 * c + j) * std::cos((16 + n) * ref::pi / 64);
            }
            EXPECT_NEAR(x[j], want, 1e-6) << "slot " << c << " sample " << j;
        }
    }
}

TEST(Polyphase, MatchesMatrixingOverLongRandomRunBothChannels)
{
    test_decoder dec;
    ASSERT_NE(init_polyphase(&dec->synthesis, 2), 0);
    ref::polyphase model[2];
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-12000.0, 12000.0);
    double worst = 0.0;
    for (int t = 0; t < 1200; ++t) {
        for (int ch = 0; ch < 2; ++ch) {
            double s[32], want[32];
            const double gain = ch == 0 ? 1.0 : 0.05 * (1 + t % 7);
            // Rounded to float here so that the model gets exactly the value that fast_step passes
            // on.
            for (double& v : s) v = static_cast<float>(u(rng) * gain);
            // Three silent slots are shorter than the 16-slot history, so the output must go on
            // ringing from earlier input.
            if (t % 97 < 3) std::fill(s, s + 32, 0.0);  // bursts of silence
            model[ch].step(s, want);
            float got[32];
            ref::fast_step(&dec->synthesis, s, got, ch);
            for (int j = 0; j < 32; ++j) worst = std::max(worst, std::fabs(got[j] - want[j]));
        }
    }
    RecordProperty("worst_error_relative_to_full_scale", std::to_string(worst / full_scale));
    EXPECT_LT(worst / full_scale, 1e-5);
    std::printf("polyphase worst error %.3g of full scale\n", worst / full_scale);
}

TEST(Polyphase, PolySynthesisReadsStateWithFrequencyInversion)
{
    test_decoder dec;
    static hybrid_state state;
    for (int invert = 0; invert < 2; ++invert) {
        // One decoder serves both passes while the model is new in each, so the decoder's history
        // has to be cleared again.
        ASSERT_NE(init_polyphase(&dec->synthesis, 2), 0);
        ref::polyphase model;
        std::mt19937 rng(11 + invert);
        std::uniform_real_distribution<float> u(-20000.0f, 20000.0f);
        double worst = 0.0;
        for (int g = 0; g < 40; ++g) {
            for (auto& sb : state.sb)
                for (float& v : sb) v = u(rng);
            float out[576];
            EXPECT_EQ(poly_synthesis(&dec->synthesis, &state, out, 1, invert), 0);
            for (int t = 0; t < 18; ++t) {
                double s[32], want[32];
                for (int sb = 0; sb < 32; ++sb)
                    s[sb] = (invert && (t & 1) && (sb & 1)) ? -state.sb[sb][t] : state.sb[sb][t];
                model.step(s, want);
                for (int j = 0; j < 32; ++j) worst = std::max(worst, std::fabs(out[32 * t + j] - want[j]));
            }
        }
        EXPECT_LT(worst / full_scale, 1e-5) << "invert " << invert;
    }
}

TEST(Polyphase, ColumnsGiveTheSameSamplesAsSteps)
{
    test_decoder dec;
    // Slot counts that use the eight-, four- and partial-slot paths.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-30000.0f, 30000.0f);
    for (int slots : {1, 3, 4, 8, 12, 13}) {
        ASSERT_NE(init_polyphase(&dec->synthesis, 2), 0);
        for (int round = 0; round < 3; ++round) {
            // Both layouts get the same values: rows runs slot by slot, while columns holds slot t
            // of subband j at 16 * j + t.
            float rows[16 * 32], columns[32 * 16] = {}, out[16 * 32];
            for (int t = 0; t < slots; ++t)
                for (int j = 0; j < 32; ++j) rows[32 * t + j] = columns[16 * j + t] = u(rng);
            // Channel 0 works in place on rows and channel 1 writes to out. Exact equality relies
            // on both channels starting from equal history, which the later rounds carry on.
            polyphase_steps(&dec->synthesis, rows, slots, 0);
            polyphase_columns(&dec->synthesis, columns, 16, slots, 1, out);
            for (int i = 0; i < 32 * slots; ++i) ASSERT_EQ(rows[i], out[i]) << "slots " << slots << " sample " << i;
        }
    }
}

TEST(Polyphase, ChannelsOutOfRangeAreRefused)
{
    test_decoder dec;
    EXPECT_EQ(init_polyphase(&dec->synthesis, 3), 0);
    EXPECT_NE(init_polyphase(&dec->synthesis, 0), 0);
    float x[32];
    for (int j = 0; j < 32; ++j) x[j] = static_cast<float>(j);
    // The return value is not looked at, so an unchanged x is the sign of refusal.
    polyphase_step(&dec->synthesis, x, 2);
    polyphase_step(&dec->synthesis, x, -1);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(x[j], static_cast<float>(j));
}

}  // namespace

namespace {

TEST(Polyphase, LayersShareOneRingPerChannel)
{
    test_decoder dec;
    // Layer III granules and Layer I/II time slots alternate on one channel:
    // the filter history runs on across the change.
    ASSERT_NE(init_polyphase(&dec->synthesis, 2), 0);
    static hybrid_state state;
    ref::polyphase model;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-9000.0f, 9000.0f);
    double worst = 0.0;
    for (int g = 0; g < 30; ++g) {
        for (auto& sb : state.sb)
            for (float& v : sb) v = u(rng);
        float out[576];
        // Two granules, then one round of 18 single slots, repeating.
        const bool granule = g % 3 != 2;
        if (granule) {
            poly_synthesis(&dec->synthesis, &state, out, 0, 1);
        } else {
            for (int t = 0; t < 18; ++t) {
                double s[32];
                // Single slots go in without frequency inversion, so the model below inverts only
                // for granules.
                for (int sb = 0; sb < 32; ++sb) s[sb] = state.sb[sb][t];
                ref::fast_step(&dec->synthesis, s, out + 32 * t, 0);
            }
        }
        for (int t = 0; t < 18; ++t) {
            double s[32], want[32];
            for (int sb = 0; sb < 32; ++sb)
                s[sb] = (granule && (t & 1) && (sb & 1)) ? -state.sb[sb][t] : state.sb[sb][t];
            // One model spans both paths, so a path that kept its own history would part from it
            // after the first switch.
            model.step(s, want);
            for (int j = 0; j < 32; ++j) worst = std::max(worst, std::fabs(out[32 * t + j] - want[j]));
        }
    }
    EXPECT_LT(worst / full_scale, 1e-5);
}

}  // namespace
