// Every processor level decodes Layers I and II as the portable code does
// (sample reading and requantisation, the filterbank), compared as floats.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "l12_test_util.h"
#include "tests/common/levels.h"

namespace {

TEST(Levels, StreamsDecodeTheSameAtEveryLevel)
{
    // Both layers, every mode, the low sampling frequencies, free format.
    for (const char* name : {"conformance/l1-fl1.bit",
                             "conformance/l2-fl10.bit",
                             "conformance/l2-fl13.bit",
                             "l12_joint_44k_128.mp2",
                             "l12_dual_44k_224.mp2",
                             "l12_lsf_mono_16k_32.mp2",
                             "l12_free_44k_320.mp2",
                             "l12_stereo_48k_384.mp2"}) {
        const std::vector<uint8_t> bits = l12test::read_file(l12test::data_path(name));
        ASSERT_FALSE(bits.empty()) << name;
        std::vector<float> portable[2];
        testutil::for_each_level([&](int level) {
            const int frames = l12test::decode_stream(bits);
            EXPECT_GT(frames, 10) << name;
            if (level == SIMD_PORTABLE) {
                portable[0] = l12test::out.pcm[0];
                portable[1] = l12test::out.pcm[1];
                return;
            }
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(testutil::first_difference(l12test::out.pcm[ch], portable[ch]), -1)
                    << testutil::level_name(level) << " " << name << " channel " << ch;
        });
    }
}

// Layer II frames of random bits behind legal headers: every allocation
// value of every table is drawn, plain and grouped codes, scale factors up
// to 63 and subbands joint stereo shares, all requantised at each level as
// the portable code does.
TEST(Levels, RandomLayer2FramesRequantiseTheSameAtEveryLevel)
{
    struct header_case {
        int id, bitrate_index, fs, mode, mode_ext;
        const char* what;
    };
    const header_case cases[] = {
        {1, 5, 1, 3, 0, "table a, mono 80 kbit/s at 48 kHz"},
        {1, 11, 0, 0, 0, "table b, stereo 192 kbit/s at 44.1 kHz"},
        {1, 2, 1, 3, 0, "table c, mono 40 kbit/s at 48 kHz"},
        {1, 3, 2, 3, 0, "table d, mono 48 kbit/s at 32 kHz"},
        {1, 14, 1, 1, 0, "joint stereo from subband 4"},
        {1, 14, 1, 1, 3, "joint stereo from subband 16"},
        {1, 10, 0, 2, 0, "dual channel"},
        {0, 8, 1, 1, 1, "table e, joint stereo at 24 kHz"},
    };
    std::mt19937 rng(2);
    for (const header_case& c : cases) {
        frame_header h;
        const uint8_t head[6] = {0xFF,
                                 static_cast<uint8_t>(0xE5 | c.id << 3),
                                 static_cast<uint8_t>(c.bitrate_index << 4 | c.fs << 2),
                                 static_cast<uint8_t>(c.mode << 6 | c.mode_ext << 4),
                                 0,
                                 0};
        ASSERT_TRUE(l12test::parse_header(head, &h)) << c.what;
        calc_frame_length(l12test::dec.records()->sync, &h, 0);
        const size_t bytes = static_cast<size_t>(h.frame_bits / 8);
        ASSERT_GT(bytes, 4u) << c.what;
        std::vector<uint8_t> stream;
        for (int f = 0; f < 24; ++f) {
            stream.insert(stream.end(), head, head + 4);
            for (size_t i = 4; i < bytes; ++i) stream.push_back(static_cast<uint8_t>(rng()));
        }
        std::vector<float> portable[2];
        testutil::for_each_level([&](int level) {
            EXPECT_EQ(l12test::decode_stream(stream), 24) << c.what;
            if (level == SIMD_PORTABLE) {
                portable[0] = l12test::out.pcm[0];
                portable[1] = l12test::out.pcm[1];
                return;
            }
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(testutil::first_difference(l12test::out.pcm[ch], portable[ch]), -1)
                    << testutil::level_name(level) << ", " << c.what << ", channel " << ch;
        });
    }
}

}  // namespace
