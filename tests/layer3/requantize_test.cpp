#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "layer3/l3_internal.h"

namespace {

l3_granule granule(int block_class, int version = SFB_VERSION_MPEG1, int sf = 0)
{
    l3_granule g;
    std::memset(&g, 0, sizeof g);
    const sfb_layout& l = sfb_width_tables[version][sf][block_class];
    g.block_class = static_cast<uint16_t>(block_class);
    g.sfb_widths = l.widths;
    g.sfb_count = l.count;
    g.sfb_short_count = l.short_count;
    return g;
}

// First line of every width-list entry.
int entry_start(const l3_granule& g, int entry)
{
    int s = 0;
    for (int i = 0; i < entry; ++i) s += g.sfb_widths[i];
    return s;
}

void fill(float* lines, float v)
{
    for (int i = 0; i < 576; ++i) lines[i] = v;
}

TEST(RequantizeTest, GlobalGain210IsFullScale)
{
    l3_granule g = granule(0);
    g.global_gain = 210;
    uint16_t sf[39] = {};
    float lines[576];
    fill(lines, 1.0f);
    lines[5] = static_cast<float>(std::pow(2.0, 4.0 / 3.0));
    requantize_l3(&g, sf, lines);
    EXPECT_FLOAT_EQ(lines[0], 32768.0f);
    EXPECT_FLOAT_EQ(lines[575], 32768.0f);
    EXPECT_NEAR(lines[5], 32768.0 * std::pow(2.0, 4.0 / 3.0), 0.01);
}

// With the coded lines given (the lines above them +0, as the Huffman
// decoder leaves them), the lines come out as from the whole granule: each
// short band with its window's gain, also in a mixed block.
TEST(RequantizeTest, CodedLinesGiveTheWholeGranulesResult)
{
    for (const int block_class : {0, 1, 2})
        for (const int coded : {0, 1, 4, 37, 100, 301, 421, 575, 576}) {
            l3_granule g = granule(block_class);
            g.global_gain = 200;
            g.preflag = 1;  // read in long blocks only
            g.subblock_gain[0] = 1;
            g.subblock_gain[1] = 0;
            g.subblock_gain[2] = 3;
            uint16_t sf[39] = {};
            for (int i = 0; i < 39; ++i) sf[i] = static_cast<uint16_t>(i % 4);
            float full[576], part[576];
            for (int i = 0; i < 576; ++i) full[i] = part[i] = i < coded ? 1.0f + static_cast<float>(i % 7) : 0.0f;
            requantize_l3(&g, sf, full);
            requantize_l3_coded(&g, sf, part, coded);
            for (int k = 0; k < 576; ++k) {
                ASSERT_EQ(part[k], full[k]) << "class " << block_class << " coded " << coded << " line " << k;
                ASSERT_EQ(std::signbit(part[k]), std::signbit(full[k])) << k;
            }
        }
}

struct gain_case {
    int block_class, scalefac_scale, preflag;
    int entry, scalefactor, subblock_window, subblock_gain;
    double factor;  // relative to global gain alone
};

TEST(RequantizeTest, ScaleFactorsPretabAndSubblockGains)
{
    const double r2 = std::sqrt(0.5);
    const gain_case cases[] = {
        {0, 0, 0, 3, 1, 0, 0, r2},  // one step: 1/sqrt 2
        {0, 0, 0, 3, 4, 0, 0, 0.25},
        {0, 1, 0, 3, 1, 0, 0, 0.5},  // scalefac_scale: 1/2 per step
        {0, 1, 0, 10, 3, 0, 0, 0.125},
        {0, 0, 1, 10, 0, 0, 0, 1.0},           // pretab 0 below band 11
        {0, 0, 1, 17, 0, 0, 0, r2 * r2 * r2},  // pretab 3
        {0, 1, 1, 15, 1, 0, 0, 0.125},         // (1 + 2) steps of 2
        {0, 0, 1, 21, 0, 0, 0, 1.0},
        {1, 0, 0, 0, 0, 0, 1, 0.25},      // subblock gain: 1/4 per unit
        {1, 0, 0, 4, 0, 1, 2, 1.0 / 16},  // entry 4 is window 1
        {1, 0, 0, 38, 2, 2, 1, 0.125},
        {1, 0, 1, 20, 0, 0, 0, 1.0},      // no pretab in short blocks
        {2, 0, 1, 7, 0, 0, 0, 1.0},       // nor in the long part of mixed
        {2, 0, 0, 7, 2, 0, 3, 0.5},       // long part: no subblock gain
        {2, 0, 0, 8, 0, 0, 3, 1.0 / 64},  // first short entry, window 0
    };
    for (const gain_case& c : cases) {
        l3_granule g = granule(c.block_class);
        g.global_gain = 210;
        g.scalefac_scale = static_cast<uint16_t>(c.scalefac_scale);
        g.preflag = static_cast<uint16_t>(c.preflag);
        g.subblock_gain[c.subblock_window] = static_cast<uint16_t>(c.subblock_gain);
        uint16_t sf[39] = {};
        sf[c.entry] = static_cast<uint16_t>(c.scalefactor);
        float lines[576];
        fill(lines, 1.0f);
        requantize_l3(&g, sf, lines);
        const int s = entry_start(g, c.entry);
        for (int k = 0; k < g.sfb_widths[c.entry]; ++k)
            EXPECT_NEAR(lines[s + k], 32768.0 * c.factor, 32768.0 * c.factor * 1e-6)
                << "class " << c.block_class << " entry " << c.entry;
    }
}

TEST(RequantizeTest, MixedBlockLsfLongPartIsSix)
{
    l3_granule g = granule(2, SFB_VERSION_LSF);
    g.global_gain = 210;
    g.subblock_gain[0] = 1;
    uint16_t sf[39] = {};
    float lines[576];
    fill(lines, 1.0f);
    requantize_l3(&g, sf, lines);
    EXPECT_FLOAT_EQ(lines[entry_start(g, 5)], 32768.0f);
    EXPECT_FLOAT_EQ(lines[entry_start(g, 6)], 8192.0f);
}

// Gain indices below 0 get the exact factor 2^((g - 150) / 4).
TEST(RequantizeTest, NegativeGainIndices)
{
    for (int sf0 : {15, 14, 13}) {
        l3_granule g = granule(1);
        g.global_gain = 0;
        g.scalefac_scale = 1;
        g.subblock_gain[0] = 7;
        uint16_t sf[39] = {};
        sf[0] = static_cast<uint16_t>(sf0);
        float lines[576];
        fill(lines, 1.0e20f);
        requantize_l3(&g, sf, lines);
        const int index = 0 - 4 * sf0 - 56;
        EXPECT_FLOAT_EQ(lines[0], static_cast<float>(1.0e20 * std::pow(2.0, (index - 150) / 4.0)));
        // Entry 1 (window 1) has index -0: plain table path.
        EXPECT_FLOAT_EQ(lines[4], static_cast<float>(1.0e20 * std::pow(2.0, -150 / 4.0)));
        // Window 0 of band 1 again below the table.
        EXPECT_FLOAT_EQ(lines[12], static_cast<float>(1.0e20 * std::pow(2.0, (-56 - 150) / 4.0)));
    }
}

}  // namespace
