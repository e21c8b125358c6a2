// Every processor level decodes Layers I and II as the portable code does
// (sample reading and requantisation, the filterbank), compared as floats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "l12_test_util.h"
#include "tests/common/levels.h"

namespace {

TEST(Levels, StreamsDecodeTheSameAtEveryLevel) {
    // Both layers, every mode, the low sampling frequencies, free format.
    for (const char* name : {"conformance/l1-fl1.bit", "conformance/l2-fl10.bit", "conformance/l2-fl13.bit",
                             "l12_joint_44k_128.mp2", "l12_dual_44k_224.mp2", "l12_lsf_mono_16k_32.mp2",
                             "l12_free_44k_320.mp2", "l12_stereo_48k_384.mp2"}) {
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

}  // namespace
