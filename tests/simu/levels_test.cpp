// The 16-bit output converters give the same bytes at every processor
// level: one channel (plain, strided, swapped) and the interleaving
// two-channel write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "simu/time_sig_internal.h"
#include "tests/common/levels.h"

namespace {

// Decoder-like samples around and beyond full scale, with the values that
// round or clip at the edges, NaN and infinities among them.
std::vector<float> samples(unsigned seed, int n)
{
    const float special[] = {0.0f,
                             -0.0f,
                             0.5f,
                             -0.5f,
                             2.5f,
                             -2.5f,
                             32767.5f,
                             32768.0f,
                             -32768.5f,
                             -32769.0f,
                             1e10f,
                             -1e30f,
                             INFINITY,
                             -INFINITY,
                             NAN,
                             3e-39f};
    std::mt19937 rng(seed);
    std::normal_distribution<float> nd(0.0f, 12000.0f);
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = i % 37 < 16 && i < 200 ? special[i % 37] : nd(rng);
    return v;
}

std::vector<unsigned char> read_file(const std::string& path)
{
    std::vector<unsigned char> b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
}

TEST(Levels, ShortConvertersSameAtEveryLevel)
{
    const int n = 1152 + 7;
    for (const float full_scale : {32767.0f, 1.0f, 1e6f}) {
        const std::vector<float> left = samples(1, n), right = samples(2, n);
        std::vector<int16_t> portable[3];
        std::vector<unsigned char> portable_pair;
        char dir_pattern[] = "/tmp/simu_levels_XXXXXX";
        const char* dir = mkdtemp(dir_pattern);
        ASSERT_NE(dir, nullptr);
        const std::string path = std::string(dir) + "/pair.raw";
        testutil::for_each_level([&](int level) {
            std::vector<int16_t> out[3] = {
                std::vector<int16_t>(n), std::vector<int16_t>(2 * n), std::vector<int16_t>(n)};
            write_short(left.data(), out[0].data(), n, 1, full_scale);
            write_short(left.data(), out[1].data(), n, 2, full_scale);
            write_short_swap(left.data(), out[2].data(), n, 1, full_scale);
            const float* buffers[2] = {left.data(), right.data()};
            open_time_signal(3, FM_WRITE, FT_PCM, 1, 2, 2, 0, path.c_str(), nullptr, -1, full_scale, 1);
            set_time_signal_params(3, -1, 44100, 2);
            EXPECT_EQ(write_time_signal(3, buffers, n), n);
            close_time_signal(3);
            const std::vector<unsigned char> pair = read_file(path);
            EXPECT_EQ(pair.size(), 4u * n);
            if (level == SIMD_PORTABLE) {
                for (int k = 0; k < 3; ++k) portable[k] = out[k];
                portable_pair = pair;
                return;
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(out[k], portable[k])
                    << testutil::level_name(level) << " converter " << k << " full scale " << full_scale;
            EXPECT_EQ(pair, portable_pair) << testutil::level_name(level) << " full scale " << full_scale;
        });
        std::remove(path.c_str());
        rmdir(dir);
    }
}

// floor(g x + 1/2) in double, clipped, as each 16-bit write is defined.
int16_t reference16(float x, float g)
{
    if (std::isnan(x)) return 0;
    double t = std::floor(static_cast<double>(g) * static_cast<double>(x) + 0.5);
    t = t > 32767.0 ? 32767.0 : t < -32768.0 ? -32768.0 : t;
    return static_cast<int16_t>(t);
}

// Factors that are powers of two take float lanes; the integers must be
// those of the double arithmetic, on values next to every rounding
// boundary, tiny ones and values only the bound keeps from overflowing.
TEST(Levels, PowerOfTwoFactorsRoundAsInDouble)
{
    std::vector<float> x;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ud(-1.0f, 1.0f);
    for (const float magnitude : {1.0f, 64.0f, 4096.0f, 32768.0f, 1e6f, 3e9f, 1e-3f, 1e-30f, 1e-42f})
        for (int i = 0; i < 64; ++i) x.push_back(magnitude * ud(rng));
    std::vector<int> ks;
    for (int k = -70000; k <= 70000; k += 997) ks.push_back(k);
    for (int k = -3; k <= 3; ++k) ks.push_back(k);  // 0.5 less an ulp rounds up in a float sum
    for (const int k : ks)
        for (const float scale : {1.0f, 0.5f, 2.0f, 1.0f / 65536.0f, 65536.0f}) {
            const float h = (static_cast<float>(k) + 0.5f) / scale;
            x.push_back(h);
            x.push_back(std::nextafter(h, INFINITY));
            x.push_back(std::nextafter(h, -INFINITY));
        }
    x.push_back(NAN);
    x.push_back(INFINITY);
    x.push_back(-INFINITY);
    while (x.size() % 8) x.push_back(0.25f);
    const int n = static_cast<int>(x.size());
    // Full scales that make 32767 / full scale 1, 1/2, 2, 2^-16 and 2^16
    // (the last two the ends of the float form) and one that is no power.
    for (const float full_scale : {32767.0f, 65534.0f, 16383.5f, 32767.0f * 65536.0f, 32767.0f / 65536.0f, 1e6f}) {
        const float g = static_cast<float>(32767.0 / full_scale);
        std::vector<int16_t> want(n);
        for (int i = 0; i < n; ++i) want[i] = reference16(x[i], g);
        testutil::for_each_level([&](int level) {
            std::vector<int16_t> got(n);
            write_short(x.data(), got.data(), n, 1, full_scale);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(got[i], want[i])
                    << testutil::level_name(level) << " full scale " << full_scale << " x " << x[i];
        });
    }
}

}  // namespace
