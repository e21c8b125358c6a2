// The compliance streams, split into frames here and decoded frame by frame
// against their reference PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "l12_test_util.h"

namespace {

using namespace l12test;

// Decodes whole streams and holds the result to 16-bit reference samples. decode_stream leaves one
// float vector per channel in the shared out, while the reference is interleaved, so the
// comparison follows the reference order. Both the rms and the worst single difference are
// bounded.
struct stream_case {
    const char* name;
    int channels;
};

class Conformance : public ::testing::TestWithParam<stream_case> {};

TEST_P(Conformance, MatchesReference)
{
    const stream_case& c = GetParam();
    std::string base = std::string(NADRI_TEST_DATA) + "/conformance/" + c.name;
    std::vector<uint8_t> bits = read_file(base + ".bit");
    std::vector<uint8_t> ref = read_file(base + ".pcm");
    ASSERT_FALSE(bits.empty());
    ASSERT_FALSE(ref.empty());

    int frames = decode_stream(bits);
    ASSERT_GT(frames, 10);
    size_t per_channel = out.pcm[0].size();
    ASSERT_EQ(out.pcm[c.channels - 1].size(), per_channel);
    // Counted in interleaved samples; the smaller count keeps the loop inside both, and the check
    // after it fails when the reference is the shorter one.
    size_t n = std::min(per_channel * c.channels, ref.size() / 2);
    double acc = 0;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        // Little-endian bytes; the cast brings the sign back, so FF FF gives 65535 and then -1.
        int16_t r = static_cast<int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8));
        int16_t g = to_pcm16(out.pcm[i % c.channels][i / c.channels]);
        int d = std::abs(g - r);
        acc += static_cast<double>(d) * d;
        worst = std::max(worst, d);
    }
    double rms = std::sqrt(acc / static_cast<double>(n));
    std::printf("%s: %d frames, %zu samples, rms %.4f max %d\n", c.name, frames, n, rms, worst);
    EXPECT_EQ(n, per_channel * c.channels);
    // With no difference above 1, an rms of 0.1 lets at most one sample in a hundred be off.
    EXPECT_LE(rms, 0.1);
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         ::testing::Values(stream_case{"l1-fl1", 2}, stream_case{"l1-fl4", 1},
                                           stream_case{"l2-fl10", 2}, stream_case{"l2-fl13", 1}),
                         [](const auto& test) {
                             // GoogleTest takes no dash in a test name, so l1-fl1 becomes l1_fl1.
                             std::string s = test.param.name;
                             for (char& ch : s)
                                 if (ch == '-') ch = '_';
                             return s;
                         });

}  // namespace
