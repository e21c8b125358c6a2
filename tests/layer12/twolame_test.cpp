// Encoder-made streams against the signal they were made from: the decoded
// PCM, aligned for the coding delay, must follow the input closely. A wrong
// allocation table or a misread field turns the output into noise.
#include <gtest/gtest.h>

#include "l12_test_util.h"

using namespace l12test;

namespace {

// Keep in step with tools/fixtures/make_l12.py.
double l12_signal(int n, int ch, int fs)
{
    const double pi = 3.14159265358979323846;
    double t = static_cast<double>(n) / fs;
    double v;
    if (ch == 0)
        v = 6000 * std::sin(2 * pi * 330 * t) + 3000 * std::sin(2 * pi * 1250 * t) + 1500 * std::sin(2 * pi * 2900 * t);
    else
        v = 5000 * std::sin(2 * pi * 520 * t) + 3000 * std::sin(2 * pi * 1830 * t) + 1500 * std::sin(2 * pi * 3400 * t);
    double f0 = 4000.0, f1 = 0.4 * fs;
    v += 1000 * std::sin(2 * pi * (f0 * t + (f1 - f0) * t * t / 2));
    return std::floor(v + 0.5);
}

// SNR in dB of channel ch of the decoded output against input channel ch
// (channel 0 for mono), at the delay that fits best over a short window.
double best_snr(int ch, int fs)
{
    const std::vector<float>& y = out.pcm[ch];
    std::vector<double> x(static_cast<size_t>(fs));
    for (int n = 0; n < fs; ++n) x[static_cast<size_t>(n)] = l12_signal(n, ch, fs);
    const int skip = 1152, span = fs - 2 * 1152, window = 2048;
    if (static_cast<int>(y.size()) < fs) return -100;
    int best_lag = 0;
    double best_err = 1e300;
    for (int lag = 0; lag < 1152; ++lag) {
        double err = 0;
        for (int n = skip; n < skip + window; ++n) {
            double e = y[static_cast<size_t>(n + lag)] - x[static_cast<size_t>(n)];
            err += e * e;
        }
        if (err < best_err) {
            best_err = err;
            best_lag = lag;
        }
    }
    double sig = 0, err = 0;
    for (int n = skip; n < skip + span; ++n) {
        double e = y[static_cast<size_t>(n + best_lag)] - x[static_cast<size_t>(n)];
        sig += x[static_cast<size_t>(n)] * x[static_cast<size_t>(n)];
        err += e * e;
    }
    return 10 * std::log10(sig / (err + 1e-9));
}

struct fixture_case {
    const char* name;
    int fs;
    int channels;
    int mode;           // expected mode of the frames
    double min_snr_db;  // lower bound, a few dB under what the decoder gives
};

class Twolame : public ::testing::TestWithParam<fixture_case> {};

TEST_P(Twolame, FollowsInput)
{
    const fixture_case& c = GetParam();
    std::vector<uint8_t> s = read_file(data_path(std::string(c.name) + ".mp2"));
    ASSERT_FALSE(s.empty());
    unsigned modes = 0;
    int frames = decode_stream(s, &modes);
    ASSERT_GT(frames, 10);
    // Joint stereo streams may carry plain stereo frames as well.
    EXPECT_NE(modes & (0xFu << (4 * c.mode)), 0u);
    EXPECT_EQ(modes & ~(0xFu << (4 * c.mode)) & ~(c.mode == 1 ? 0xFu : 0u), 0u);
    EXPECT_EQ(out.pcm[0].size(), static_cast<size_t>(frames) * 1152);
    EXPECT_EQ(out.pcm[1].size(), c.channels == 2 ? out.pcm[0].size() : 0u);
    for (int ch = 0; ch < c.channels; ++ch) {
        double snr = best_snr(ch, c.fs);
        std::printf("%s ch %d: snr %.1f dB (modes %x)\n", c.name, ch, snr, modes);
        EXPECT_GE(snr, c.min_snr_db) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Twolame,
    ::testing::Values(
        fixture_case{"l12_mono_48k_64", 48000, 1, 3, 24}, fixture_case{"l12_mono_44k_192", 44100, 1, 3, 70},
        fixture_case{"l12_stereo_48k_64", 48000, 2, 0, 12}, fixture_case{"l12_stereo_32k_64", 32000, 2, 0, 13},
        fixture_case{"l12_stereo_44k_384", 44100, 2, 0, 70}, fixture_case{"l12_stereo_48k_384", 48000, 2, 0, 68},
        fixture_case{"l12_stereo_32k_320", 32000, 2, 0, 70}, fixture_case{"l12_joint_44k_128", 44100, 2, 1, 29},
        fixture_case{"l12_joint_32k_96", 32000, 2, 1, 13}, fixture_case{"l12_dual_44k_224", 44100, 2, 2, 46},
        fixture_case{"l12_crc_joint_48k_192", 48000, 2, 1, 39}, fixture_case{"l12_free_44k_320", 44100, 2, 0, 65},
        fixture_case{"l12_lsf_mono_16k_32", 16000, 1, 3, 27}, fixture_case{"l12_lsf_stereo_22k_96", 22050, 2, 0, 32},
        fixture_case{"l12_lsf_joint_24k_64", 24000, 2, 1, 29}),
    [](const auto& test) { return std::string(test.param.name).substr(4); });

}  // namespace
