// The 16-bit sample rule at every processor level against its definition
// in double: floor(g x + 1/2), clipped, NaN as 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/common/levels.h"
#include "vector/vector.h"

namespace {

int16_t reference16(float x, float g)
{
    if (std::isnan(x)) return 0;
    double t = std::floor(static_cast<double>(g) * static_cast<double>(x) + 0.5);
    t = t > 32767.0 ? 32767.0 : t < -32768.0 ? -32768.0 : t;
    return static_cast<int16_t>(t);
}

int16_t swapped(int16_t v)
{
    const uint16_t u = static_cast<uint16_t>(v);
    return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

// Values next to every rounding boundary (0.5 less an ulp rounds up in a
// float sum), tiny ones, values only the bound keeps from overflowing, NaN
// and infinities; an odd count, so that every level ends on a tail.
std::vector<float> edge_values()
{
    std::vector<float> x;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ud(-1.0f, 1.0f);
    for (const float magnitude : {1.0f, 64.0f, 4096.0f, 32768.0f, 1e6f, 3e9f, 1e-3f, 1e-30f, 1e-42f})
        for (int i = 0; i < 64; ++i) x.push_back(magnitude * ud(rng));
    std::vector<int> ks;
    for (int k = -70000; k <= 70000; k += 997) ks.push_back(k);
    for (int k = -3; k <= 3; ++k) ks.push_back(k);
    for (const int k : ks)
        for (const float scale : {1.0f, 0.5f, 2.0f, 1.0f / 65536.0f, 65536.0f}) {
            const float h = (static_cast<float>(k) + 0.5f) / scale;
            x.push_back(h);
            x.push_back(std::nextafter(h, INFINITY));
            x.push_back(std::nextafter(h, -INFINITY));
        }
    for (const float v : {NAN, INFINITY, -INFINITY, 0.49999997f, -0.0f, 32767.5f, -32768.5f}) x.push_back(v);
    if (x.size() % 2 == 0) x.push_back(0.25f);
    return x;
}

TEST(Pcm16, EveryLevelRoundsAsInDouble)
{
    const std::vector<float> x = edge_values();
    const int n = static_cast<int>(x.size());
    std::vector<float> right(x.rbegin(), x.rend());
    // The gains of the ends of the range, either sign, and 1 (the decoder's).
    for (const float g : {1.0f, 0.5f, 2.0f, 0x1p-16f, 0x1p16f, -4.0f}) {
        ASSERT_TRUE(pcm16_gain_fits(g));
        testutil::for_each_level([&](int level) {
            for (const bool swap : {false, true}) {
                std::vector<int16_t> mono(n), mono_right(n), pair(2 * n);
                pcm16_mono(x.data(), mono.data(), n, g, swap);
                // The reversed values put the special ones inside whole blocks.
                pcm16_mono(right.data(), mono_right.data(), n, g, swap);
                pcm16_stereo(x.data(), right.data(), pair.data(), n, g, swap);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(swap ? swapped(mono_right[i]) : mono_right[i], reference16(right[i], g))
                        << testutil::level_name(level) << " g " << g << " x " << right[i];
                    const int16_t want = reference16(x[i], g);
                    ASSERT_EQ(swap ? swapped(mono[i]) : mono[i], want)
                        << testutil::level_name(level) << " g " << g << " x " << x[i];
                    ASSERT_EQ(swap ? swapped(pair[2 * i]) : pair[2 * i], want) << testutil::level_name(level);
                    ASSERT_EQ(swap ? swapped(pair[2 * i + 1]) : pair[2 * i + 1], reference16(right[i], g))
                        << testutil::level_name(level);
                    ASSERT_EQ(pcm16_value(x[i], g), want) << " x " << x[i];
                }
            }
        });
    }
    for (const float g : {3.0f, 0x1p-17f, 0x1p17f, 0.0f, INFINITY, NAN}) EXPECT_FALSE(pcm16_gain_fits(g)) << g;
}

}  // namespace
