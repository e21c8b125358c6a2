// The compliance streams, split into frames here and decoded frame by frame
// against their reference PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layer12/decode_l12.h"
#include "synthesis/synthesis.h"

namespace {

std::vector<uint8_t> read_file(const std::string& name)
{
    std::vector<uint8_t> v;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
        return v;
    uint8_t b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0)
        v.insert(v.end(), b, b + n);
    std::fclose(f);
    return v;
}

// Parses the header at p[0..5]; 0 when it is not a usable header.
int parse_header(const uint8_t* p, frame_header* h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    std::memset(h, 0, sizeof *h);
    h->sync_bit12 = (p[1] >> 4) & 1;
    h->ID = (p[1] >> 3) & 1;
    h->layer = (p[1] >> 1) & 3;
    h->protection_bit = p[1] & 1;
    h->bitrate_index = p[2] >> 4;
    h->sampling_frequency = (p[2] >> 2) & 3;
    h->padding_bit = (p[2] >> 1) & 1;
    h->mode = p[3] >> 6;
    h->mode_extension = (p[3] >> 4) & 3;
    h->header_bits = h->protection_bit ? 32 : 48;
    h->crc_check = static_cast<uint16_t>((p[4] << 8) | p[5]);
    return calc_frame_length(h, 0);
}

std::vector<float> pcm[2];
void collect(const float* s, void*, int count, int ch, int, int, int)
{
    pcm[ch].insert(pcm[ch].end(), s, s + count);
}

int16_t to_pcm16(float x)
{
    double v = std::floor(static_cast<double>(x) + 0.5);
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return static_cast<int16_t>(v);
}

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

    init_polyphase(2);
    init_ungroup_tables();
    pcm[0].clear();
    pcm[1].clear();
    std::vector<uint8_t> frame(1800 + 8);
    size_t at = 0;
    int frames = 0;
    frame_header h;
    while (at + 6 <= bits.size() && parse_header(&bits[at], &h)) {
        size_t len = static_cast<size_t>(h.frame_bits / 8);
        if (at + len > bits.size())
            break;
        std::fill(frame.begin(), frame.end(), 0);
        std::memcpy(frame.data(), &bits[at], len);
        if (h.layer == 3)
            decode_l1(frame.data(), nullptr, &h, 0, collect);
        else
            decode_l2(frame.data(), nullptr, &h, 0, 0, collect);
        at += len;
        ++frames;
    }
    ASSERT_GT(frames, 10);
    size_t per_channel = pcm[0].size();
    ASSERT_EQ(pcm[c.channels - 1].size(), per_channel);
    size_t n = std::min(per_channel * c.channels, ref.size() / 2);
    double acc = 0;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        int16_t r = static_cast<int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8));
        int16_t g = to_pcm16(pcm[i % c.channels][i / c.channels]);
        int d = std::abs(g - r);
        acc += static_cast<double>(d) * d;
        worst = std::max(worst, d);
    }
    double rms = std::sqrt(acc / static_cast<double>(n));
    std::printf("%s: %d frames, %zu samples, rms %.4f max %d\n", c.name, frames, n, rms, worst);
    EXPECT_EQ(n, per_channel * c.channels);
    EXPECT_LE(rms, 0.1);
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         ::testing::Values(stream_case{"l1-fl1", 2}, stream_case{"l1-fl4", 1},
                                           stream_case{"l2-fl10", 2}, stream_case{"l2-fl13", 1}),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             for (char& ch : s)
                                 if (ch == '-')
                                     ch = '_';
                             return s;
                         });

}  // namespace
