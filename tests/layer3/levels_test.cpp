// Every processor level decodes Layer III as the portable code does: the
// middle/side loop on its own, and whole streams (scalefactor gains,
// stereo, both filterbanks) compared as floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "layer3/decode_l3.h"
#include "layer3/l3_internal.h"
#include "stream_helper.h"
#include "synthesis/synthesis.h"
#include "tests/common/levels.h"
#include "tests/layer3/l3_test_decoder.h"

namespace {

using testutil::for_each_level;
using testutil::level_name;

TEST(Levels, MiddleSideSameAtEveryLevel)
{
    // Band lengths around the 8-line vector steps, up to a whole granule.
    std::mt19937 rng(12);
    std::normal_distribution<float> n(0.0f, 4000.0f);
    std::vector<float> mid(576), side(576);
    for (int i = 0; i < 576; ++i) {
        mid[i] = n(rng) / (1.0f + static_cast<float>(i) / 40.0f);
        side[i] = i % 50 < 10 ? 0.0f : 0.3f * n(rng);
    }
    for (int len : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 418, 576}) {
        std::vector<float> portable[2];
        // The portable level has to come first: later levels are compared with the result it
        // stores here.
        for_each_level([&](int level) {
            // ms_stereo works in place, so each level gets fresh copies, cut to exactly len lines.
            std::vector<float> a(mid.begin(), mid.begin() + len), b(side.begin(), side.begin() + len);
            ms_stereo(&l3dec->records.report, a.data(), b.data(), len);
            if (level == SIMD_PORTABLE) {
                portable[0] = a;
                portable[1] = b;
                return;
            }
            EXPECT_EQ(testutil::first_difference(a, portable[0]), -1) << level_name(level) << " length " << len;
            EXPECT_EQ(testutil::first_difference(b, portable[1]), -1) << level_name(level) << " length " << len;
        });
    }
}

std::vector<float> decoded;

// Appends the channel number after each block of samples, so that a block delivered for the wrong
// channel shows up as a difference too.
void collect_floats(const float* source, void*, int count, int channel, int, int, int)
{
    decoded.insert(decoded.end(), source, source + count);
    decoded.push_back(static_cast<float>(channel));
}

// Decodes the stream from a fresh state. The decoder is shared, so without the two init calls the
// overlap and filterbank history of the previous level would leak into this result.
std::vector<float> decode_floats(const l3_stream& s)
{
    init_dynpart(l3dec.records()->dynpart);
    init_hybridsyn(l3dec.records()->synthesis, 2);
    set_lsf_enabled(&l3dec->l3, 1);
    decoded.clear();
    static uint8_t frame[1800];
    // Stops before the last start; writing i + 1 keeps an empty list from wrapping around.
    for (size_t i = 0; i + 1 < s.starts.size(); ++i) {
        // A copy, because decode_l3 takes a pointer to the header and the next level needs the
        // stream unchanged.
        frame_header h = s.headers[i];
        // Clears what a longer earlier frame left behind the bytes copied next.
        std::memset(frame, 0, sizeof frame);
        std::memcpy(frame, &s.bytes[s.starts[i]], h.frame_bits / 8);
        decode_l3(l3dec.records(), frame, 1800, nullptr, &h, 0, 0, collect_floats);
    }
    return decoded;
}

TEST(Levels, StreamsDecodeTheSameAtEveryLevel)
{
    // Joint stereo with middle/side, short blocks, mono, low sampling
    // frequencies.
    for (const char* name : {"conformance/l3-compl.bit",
                             "conformance/M2L3_compl24.bit",
                             "l3_48k_joint.mp3",
                             "l3_16k_mono.mp3",
                             "l3_burst_22k_crc.mp3"}) {
        l3_stream s;
        ASSERT_TRUE(load_file(std::string(NADRI_TEST_DATA) + "/" + name, &s.bytes)) << name;
        ASSERT_TRUE(split_stream(&s)) << name;
        std::vector<float> portable;
        for_each_level([&](int level) {
            const std::vector<float> got = decode_floats(s);
            if (level == SIMD_PORTABLE) {
                portable = got;
                // Guards against a stream that decodes to nothing, which would compare equal at
                // every level.
                EXPECT_GT(portable.size(), 10000u) << name;
                return;
            }
            EXPECT_EQ(testutil::first_difference(got, portable), -1) << level_name(level) << " " << name;
        });
    }
}

}  // namespace
