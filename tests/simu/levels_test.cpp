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
    // The last value is subnormal, so a level that treats such inputs differently is exercised
    // too.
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
    // Within the first 200 samples the special values restart at 0, 37, 74 and so on. The odd
    // distance shifts them to other positions within a vector on each repeat.
    for (int i = 0; i < n; ++i) v[i] = i % 37 < 16 && i < 200 ? special[i % 37] : nd(rng);
    return v;
}

std::vector<unsigned char> read_file(const std::string& path)
{
    std::vector<unsigned char> b;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened yields an empty vector, which the size check in the caller then
    // reports.
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
}

TEST(Levels, ShortConvertersSameAtEveryLevel)
{
    // The extra 7 samples leave a remainder after blocks of 4, 8 or 16, so tail handling is
    // compared as well.
    const int n = 1152 + 7;
    // A full scale of 1 drives nearly all the noise into clipping, and 1e6 keeps it small so that
    // rounding dominates.
    for (const float full_scale : {32767.0f, 1.0f, 1e6f}) {
        const std::vector<float> left = samples(1, n), right = samples(2, n);
        std::vector<int16_t> portable[3];
        std::vector<unsigned char> portable_pair;
        // mkdtemp replaces the X characters in place, so this must be a writable array that lives
        // as long as dir.
        char dir_pattern[] = "/tmp/simu_levels_XXXXXX";
        const char* dir = mkdtemp(dir_pattern);
        ASSERT_NE(dir, nullptr);
        const std::string path = std::string(dir) + "/pair.raw";
        testutil::for_each_level([&](int level) {
            // The strided buffer starts zeroed and is compared whole, so a write into the gaps
            // between samples shows up too.
            std::vector<int16_t> out[3] = {
                std::vector<int16_t>(n), std::vector<int16_t>(2 * n), std::vector<int16_t>(n)};
            write_short(left.data(), out[0].data(), n, 1, full_scale);
            write_short(left.data(), out[1].data(), n, 2, full_scale);
            write_short_swap(left.data(), out[2].data(), n, 1, full_scale);
            const float* buffers[2] = {left.data(), right.data()};
            open_time_signal(3, FM_WRITE, FT_PCM, 1, 2, 2, 0, path.c_str(), nullptr, -1, full_scale, 1);
            set_time_signal_params(3, -1, 44100, 2);
            EXPECT_EQ(write_time_signal(3, buffers, n), n);
            // Closing comes before reading, so that no output is still held in a buffer.
            close_time_signal(3);
            const std::vector<unsigned char> pair = read_file(path);
            // Headerless output: n frames of two 16-bit samples.
            EXPECT_EQ(pair.size(), 4u * n);
            // The portable result is the reference and must come first; a level run before it
            // would be compared with empty vectors and fail.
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
        // The file goes first because rmdir refuses a directory that is not empty.
        std::remove(path.c_str());
        rmdir(dir);
    }
}

}  // namespace
