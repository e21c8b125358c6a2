// Playing through damage in Layer III: the side-information checks, the
// level guard, and concealment as a fade through the filterbank.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/base.h"
#include "layer3/decode_l3.h"
#include "layer3/l3_internal.h"
#include "synthesis/synthesis.h"
#include "tests/layer3/l3_test_decoder.h"

namespace {

struct play_on {
    play_on()
    {
        l3dec->records.play = play_record{};
        l3dec->records.play.on = 1;
        init_hybridsyn(l3dec.records()->synthesis, 2);
    }
    ~play_on() { l3dec->records.play = play_record{}; }
};

float delivered[2][2][576];
void keep(const float* s, void*, int count, int channel, int block, int, int)
{
    if (channel < 2 && block < 2 && count == 576) std::memcpy(delivered[block][channel], s, sizeof delivered[0][0]);
}

frame_header stereo_mpeg1()
{
    frame_header h{};
    h.ID = 1;
    h.layer = LAYER_CODE_III;
    h.mode = 0;
    h.sync_bit12 = 1;
    return h;
}

TEST(SideInfoSanity, TableOfImpossibleFields)
{
    struct row {
        const char* what;
        uint16_t big_values, window_switching, block_type, part2_3_length, main_data_begin;
        int32_t frame_main_bits;
        int sane;
    } const rows[] = {
        {"plain", 100, 0, 0, 1000, 0, 4000, 1},
        {"big values beyond 288", 289, 0, 0, 1000, 0, 4000, 0},
        {"window switching with block type 0", 100, 1, 0, 1000, 0, 4000, 0},
        {"short blocks", 100, 1, 2, 1000, 0, 4000, 1},
        {"granules longer than frame and reservoir", 100, 0, 0, 1200, 0, 4000, 0},
        {"reservoir makes up the rest", 100, 0, 0, 1200, 100, 4000, 1},
    };
    for (const row& r : rows) {
        l3_side_info si{};
        si.main_data_begin = r.main_data_begin;
        for (int ch = 0; ch < 2; ++ch)
            for (int gr = 0; gr < 2; ++gr) {
                l3_granule& g = si.channel[ch].granule[gr];
                g.big_values = r.big_values;
                g.window_switching_flag = r.window_switching;
                g.block_type = r.block_type;
                g.part2_3_length = r.part2_3_length;
            }
        EXPECT_EQ(r.sane, side_info_sane_l3(&si, 2, 2, r.frame_main_bits)) << r.what;
    }
}

TEST(Guard, RealLevelsPassGarbageIsFaded)
{
    play_on on;
    float pcm[576];
    for (int i = 0; i < 576; ++i) pcm[i] = 40000.0f * std::sin(0.05f * static_cast<float>(i));
    EXPECT_EQ(0, guard_granule_l3(l3dec.records(), pcm, 0));  // a clipped real stream reaches 1.4 times full scale
    const float last = pcm[575];
    const int32_t faults = l3dec->records.play.faults;
    for (int i = 0; i < 576; ++i) pcm[i] = (i & 1) ? 300000.0f : -300000.0f;
    EXPECT_EQ(1, guard_granule_l3(l3dec.records(), pcm, 0));
    EXPECT_EQ(faults + 1, l3dec->records.play.faults);
    // A fade from the last good sample to silence: no step anywhere.
    EXPECT_LE(std::fabs(pcm[0] - last), std::fabs(last) / 100.0f + 1.0f);
    for (int i = 1; i < 576; ++i) EXPECT_LE(std::fabs(pcm[i] - pcm[i - 1]), std::fabs(last) / 100.0f + 1.0f);
    EXPECT_EQ(0.0f, pcm[575]);
}

TEST(Conceal, FadesOutThroughTheFilterbankAndBackIn)
{
    play_on on;
    const frame_header h = stereo_mpeg1();
    // A loud granule decoded normally leaves its overlap in the state.
    l3_record& L = l3dec->l3;
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 576; ++i) L.granule_lines[ch][i] = (i % 18 == 3) ? 3000.0f : 0.0f;
        hybrid_synthesis(l3dec.records()->synthesis, L.granule_lines[ch], L.granule_lines[ch], 0, 0, ch);
        // (The granules before bound nothing here.)
        l3dec->records.play.peak[ch] = l3dec->records.play.peak_before[ch] = 1e9f;
    }
    conceal_frame_l3(l3dec.records(), &h, keep, nullptr);
    EXPECT_EQ(1, l3dec->records.play.concealed);
    for (int ch = 0; ch < 2; ++ch) {
        float peak = 0.0f;
        for (int gr = 0; gr < 2; ++gr)
            for (int i = 0; i < 576; ++i) peak = std::fmax(peak, std::fabs(delivered[gr][ch][i]));
        EXPECT_GT(peak, 0.0f);  // the overlap plays out, not a cut to zero
        // and has died away by the end of the second granule.
        for (int i = 500; i < 576; ++i) EXPECT_LT(std::fabs(delivered[1][ch][i]), 1.0f);
        EXPECT_TRUE(l3dec->records.play.faded[ch]);
    }
    // The next good granule comes in from silence.
    float pcm[576];
    for (int i = 0; i < 576; ++i) pcm[i] = 1000.0f;
    fade_in_l3(&l3dec->records.play, pcm, 0);
    EXPECT_EQ(0.0f, pcm[0]);
    EXPECT_NEAR(1000.0f, pcm[575], 20.0f);
    EXPECT_FALSE(l3dec->records.play.faded[0]);
}

// An overlap louder than the last two granules (alone, without the next
// granule's half that cancels its aliasing): the fade plays out no louder
// than the quieter of the two.
TEST(Conceal, OverlapAloneNeverLouderThanTheLastTwoGranules)
{
    float peak_of[2] = {};
    for (int bounded = 0; bounded < 2; ++bounded) {
        play_on on;
        const frame_header h = stereo_mpeg1();
        hybrid_state& st = l3dec.records()->synthesis->hybrid[0];
        for (int sb = 0; sb < 4; ++sb)
            for (int t = 0; t < 18; ++t) st.overlap[t][sb] = 8000.0f * std::cos(0.4f * static_cast<float>(t + sb));
        l3dec->records.play.peak[0] = bounded ? 300.0f : 1e9f;
        l3dec->records.play.peak_before[0] = bounded ? 200.0f : 1e9f;
        std::memset(delivered, 0, sizeof delivered);
        conceal_granule_l3(l3dec.records(), 0, 1, &h, keep, nullptr);
        for (int i = 0; i < 576; ++i) peak_of[bounded] = std::fmax(peak_of[bounded], std::fabs(delivered[0][0][i]));
    }
    EXPECT_GT(peak_of[0], 1000.0f);
    EXPECT_LE(peak_of[1], 200.0f);
    EXPECT_GT(peak_of[1], 100.0f);  // scaled, not cut
}

TEST(Report, DamageErrorsAreCountedNotSaidWhenPlayingThrough)
{
    play_on on;
    const int32_t before = l3dec->records.play.faults;
    EXPECT_EQ(0, report_error(l3dec.records(), 0x3004));  // CRC: damage, decoding goes on
    EXPECT_EQ(before + 1, l3dec->records.play.faults);
    EXPECT_EQ(0, decoding_stopped(&l3dec.records()->report));
}

}  // namespace
