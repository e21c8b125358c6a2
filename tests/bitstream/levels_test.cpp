// The scalefactor gains give the same values at every processor level.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitstream/bitstream.h"
#include "tests/common/levels.h"

namespace {

TEST(Levels, ScaleGroupsSameAtEveryLevel)
{
    // Band lengths of the 16-, 8-, 4-, 2- and 1-value steps, and gains over
    // the whole index range (index bits above the low 8 are ignored).
    const uint8_t length[] = {4, 4, 4, 6, 8, 10, 12, 16, 20, 24, 1, 2, 3, 5, 7, 9, 15, 17, 31, 33, 0, 18, 54, 102};
    const int groups = static_cast<int>(sizeof length);
    std::mt19937 rng(31);
    std::normal_distribution<float> n(0.0f, 300.0f);
    std::uniform_int_distribution<int> idx(0, 511);
    for (int round = 0; round < 20; ++round) {
        int16_t index[groups];
        for (int g = 0; g < groups; ++g) index[g] = static_cast<int16_t>(idx(rng));
        std::vector<float> values;
        for (int g = 0; g < groups; ++g)
            for (int i = 0; i < length[g]; ++i) values.push_back(i % 7 == 3 ? -0.0f : n(rng));
        std::vector<float> portable;
        testutil::for_each_level([&](int level) {
            std::vector<float> v = values;
            scale_groups(v.data(), index, length, groups);
            if (level == SIMD_PORTABLE)
                portable = v;
            else
                EXPECT_EQ(testutil::first_difference(v, portable), -1) << testutil::level_name(level);
        });
    }
}

// The short-block interleave: the rows' values in order at every level, for
// counts with and without a part a vector does not fill.
TEST(Levels, InterleaveSameAtEveryLevel)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 1000.0f);
    for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 13, 56, 192}) {
        std::vector<float> source(3 * static_cast<size_t>(count));
        for (size_t i = 0; i < source.size(); ++i) source[i] = i % 5 == 2 ? -0.0f : n(rng);
        std::vector<float> want(source.size());
        for (int j = 0; j < count; ++j)
            for (int k = 0; k < 3; ++k) want[3 * j + k] = source[k * count + j];
        testutil::for_each_level([&](int level) {
            std::vector<float> got(source.size() + 1, 7.0f);
            interleave3(source.data(), got.data(), count);
            EXPECT_EQ(got.back(), 7.0f) << testutil::level_name(level);  // nothing beyond
            got.pop_back();
            EXPECT_EQ(testutil::first_difference(got, want), -1) << testutil::level_name(level) << " " << count;
        });
    }
}

}  // namespace
