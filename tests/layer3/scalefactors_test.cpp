/*
 * Checks how the scalefactors of a Layer III granule are read, in the MPEG-1 form and in the form
 * for low sampling frequencies (LSF). The tests lay out known bits, run the reader over them, and
 * compare the returned bit count and the row of entries, in some tests also the fields the reader
 * sets in the granule. Rows mostly start with marker values, so that an entry left alone can be
 * told from one written as zero.
 */
#include <gtest/gtest.h>
#include "layer3/l3_internal.h"
#include "bit_writer.h"

namespace {

// Block class 0 leaves the window fields at zero; classes 1 and 2 both become block type 2 with
// window switching, and class 2 also sets the mixed flag.
l3_granule make_granule(int sfc, int block_class)
{
    l3_granule g{};
    g.scalefac_compress = static_cast<uint16_t>(sfc);
    g.block_class = static_cast<uint16_t>(block_class);
    if (block_class) {
        g.window_switching_flag = 1;
        g.block_type = 2;
        g.mixed_block_flag = block_class == 2;
    }
    return g;
}

// The first k1 entries take slen1 bits and the next k2 take slen2. For long blocks that is 11 * 4
// + 10 * 3 = 74 bits, for short 126, for mixed 122.
TEST(ScalefactorsL3, ReadCountsByBlockClass)
{
    // scalefac_compress 15: slen1 4, slen2 3.
    struct {
        int block_class, k1, k2;
    } cases[] = {{0, 11, 10}, {1, 18, 18}, {2, 17, 18}};
    for (auto& c : cases) {
        bit_writer w;
        // Neighbouring values differ, so a read that is off by an entry or a bit does not match.
        for (int i = 0; i < c.k1; ++i) w.put(static_cast<uint32_t>((i + 1) % 16), 4);
        for (int i = 0; i < c.k2; ++i) w.put(static_cast<uint32_t>(i % 8), 3);
        // Ones follow the last scalefactor: if the three entries expected to be zero were read
        // from the stream, they would come out nonzero.
        w.put(0xFF, 8);
        bit_reader r;
        init_bit_reader(&r, w.data());
        l3_granule g = make_granule(15, c.block_class);
        uint16_t row[L3_SCALEFACTOR_ENTRIES];
        for (auto& v : row) v = 0xEEEE;
        uint16_t scfsi[4] = {1, 1, 1, 1};  // no effect on granule 0
        EXPECT_EQ(4 * c.k1 + 3 * c.k2, read_scalefactors_l3(&g, scfsi, &r, row, 0));
        for (int i = 0; i < c.k1; ++i) EXPECT_EQ((i + 1) % 16, row[i]);
        for (int i = 0; i < c.k2; ++i) EXPECT_EQ(i % 8, row[c.k1 + i]);
        // The three entries after the coded ones must be written as zero, not left at 0xEEEE.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0, row[c.k1 + c.k2 + i]);
        EXPECT_EQ(4, g.slen[0]);
        EXPECT_EQ(3, g.slen[1]);
        EXPECT_EQ(c.k1, g.nr_of_sfb[0]);
        EXPECT_EQ(c.k2, g.nr_of_sfb[1]);
    }
}

TEST(ScalefactorsL3, CompressZeroReadsNothing)
{
    // The stream starts with ones and the row with sevens, so zeros can come from neither: a
    // length of 0 has to store 0.
    uint8_t bytes[8] = {0xFF, 0xFF, 0xFF};
    bit_reader r;
    init_bit_reader(&r, bytes);
    l3_granule g = make_granule(0, 0);
    uint16_t row[L3_SCALEFACTOR_ENTRIES];
    for (auto& v : row) v = 7;
    uint16_t scfsi[4] = {};
    EXPECT_EQ(0, read_scalefactors_l3(&g, scfsi, &r, row, 0));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(0, row[i]);
}

TEST(ScalefactorsL3, ScfsiReusesGroupsOfGranuleZero)
{
    // scalefac_compress 11: slen1 3, slen2 1. scfsi 1,0,1,0: groups 1 and 3 read.
    bit_writer w;
    for (int i = 0; i < 5; ++i) w.put(5, 3);
    for (int i = 0; i < 5; ++i) w.put(1, 1);
    w.put(0, 8);
    bit_reader r;
    init_bit_reader(&r, w.data());
    uint16_t row[L3_SCALEFACTOR_ENTRIES];
    // Distinct old values show which entries granule 1 keeps from granule 0.
    for (int i = 0; i < L3_SCALEFACTOR_ENTRIES; ++i) row[i] = static_cast<uint16_t>(100 + i);
    uint16_t scfsi[4] = {1, 0, 1, 0};
    l3_granule g = make_granule(11, 0);
    // Two groups of five are read: 5 * 3 + 5 * 1 = 20 bits. The groups cover entries 0-5, 6-10,
    // 11-15 and 16-20.
    EXPECT_EQ(20, read_scalefactors_l3(&g, scfsi, &r, row, 1));
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(100 + i, row[i]);
    for (int i = 6; i <= 10; ++i) EXPECT_EQ(5, row[i]);
    for (int i = 11; i <= 15; ++i) EXPECT_EQ(100 + i, row[i]);
    for (int i = 16; i <= 20; ++i) EXPECT_EQ(1, row[i]);
    // The entries behind the last group are zeroed in granule 1 as well; they held 121 to 123.
    for (int i = 21; i <= 23; ++i) EXPECT_EQ(0, row[i]);
}

TEST(ScalefactorsL3, ScfsiIgnoredForShortBlocksInGranuleOne)
{
    bit_writer w;
    for (int i = 0; i < 36; ++i) w.put(1, 1);  // sfc 5: slen 1, 1
    w.put(0, 8);
    bit_reader r;
    init_bit_reader(&r, w.data());
    uint16_t row[L3_SCALEFACTOR_ENTRIES] = {};
    // In a long block these flags would keep the whole row at its initial zeros; here 36 ones must
    // be read.
    uint16_t scfsi[4] = {1, 1, 1, 1};
    l3_granule g = make_granule(5, 1);
    EXPECT_EQ(36, read_scalefactors_l3(&g, scfsi, &r, row, 1));
    for (int i = 0; i < 36; ++i) EXPECT_EQ(1, row[i]);
    for (int i = 36; i < 39; ++i) EXPECT_EQ(0, row[i]);
}

// One scalefac_compress value with its header and block settings, then the expected split: bit
// length and entry count of the four groups, preflag and intensity_scale.
struct lsf_case {
    int sfc, channel, mode_extension, block_type, mixed;
    int slen[4];
    int nr[4];
    int preflag, intensity_scale;
};

class ScalefactorsLsf : public testing::TestWithParam<lsf_case> {};

TEST_P(ScalefactorsLsf, SplitsCompressIntoGroups)
{
    const lsf_case& c = GetParam();
    bit_writer w;
    int total_bits = 0, entries = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < c.nr[i]; ++j) {
            // The largest value of the length, such as 7 for 3 bits. A length of 0 writes nothing
            // and expects 0.
            w.put(static_cast<uint32_t>((1 << c.slen[i]) - 1), c.slen[i]);
            total_bits += c.slen[i];
            ++entries;
        }
    w.put(0, 16);
    bit_reader r;
    init_bit_reader(&r, w.data());
    l3_granule g{};
    g.scalefac_compress = static_cast<uint16_t>(c.sfc);
    g.block_type = static_cast<uint16_t>(c.block_type);
    g.mixed_block_flag = static_cast<uint16_t>(c.mixed);
    // Starts as the opposite of the expected value, so the test passes only if the reader sets it.
    g.preflag = 1 - c.preflag;
    frame_header h{};
    h.mode = 1;
    h.mode_extension = static_cast<uint16_t>(c.mode_extension);
    uint16_t row[L3_SCALEFACTOR_ENTRIES];
    for (auto& v : row) v = 0xEEEE;
    EXPECT_EQ(total_bits, read_scalefactors_lsf(&g, &r, row, &h, c.channel));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.slen[i], g.slen[i]) << i;
        EXPECT_EQ(c.nr[i], g.nr_of_sfb[i]) << i;
    }
    EXPECT_EQ(c.preflag, g.preflag);
    EXPECT_EQ(c.intensity_scale, g.intensity_scale);
    int at = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < c.nr[i]; ++j) EXPECT_EQ((1 << c.slen[i]) - 1, row[at++]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, row[entries + i]);
}

// For channel 1 with intensity stereo the value is halved first, and the bit dropped becomes
// intensity_scale. 201 gives 100 and scale 1; 100 = 2 * 36 + 28 and 28 = 4 * 6 + 4, so the lengths
// are (2, 4, 4, 0). In channel 0 the same 201 = 12 * 16 + 9 splits into (2, 2) and (2, 1).
INSTANTIATE_TEST_SUITE_P(Rows, ScalefactorsLsf,
                         testing::Values(
                             // 0..399: row 0. 347 = 21 * 16 + 11: slen (4, 1, 2, 3)
                             lsf_case{347, 0, 0, 0, 0, {4, 1, 2, 3}, {6, 5, 5, 5}, 0, 0},
                             lsf_case{347, 0, 1, 2, 0, {4, 1, 2, 3}, {9, 9, 9, 9}, 0, 0},
                             // 400..499: row 1. 400 + 4 * 13 + 2 -> (2, 3, 2, 0)
                             lsf_case{454, 0, 0, 2, 1, {2, 3, 2, 0}, {6, 9, 12, 6}, 0, 0},
                             // 500..511: row 2 with preflag. 510 -> (3, 1, 0, 0)
                             lsf_case{510, 1, 2, 0, 0, {3, 1, 0, 0}, {11, 10, 0, 0}, 1, 0},
                             // channel 1 with intensity: rows 3..5 and intensity_scale
                             lsf_case{2 * 100 + 1, 1, 1, 0, 0, {2, 4, 4, 0}, {7, 7, 7, 0}, 0, 1},
                             lsf_case{2 * (180 + 45), 1, 3, 2, 0, {2, 3, 1, 0}, {12, 9, 9, 6}, 0, 0},
                             lsf_case{2 * (244 + 7) + 1, 1, 3, 2, 1, {2, 1, 0, 0}, {6, 18, 9, 0}, 0, 1},
                             // channel 0 of the same frame uses rows 0..2
                             lsf_case{2 * 100 + 1, 0, 1, 0, 0, {2, 2, 2, 1}, {6, 5, 5, 5}, 0, 0}));

}  // namespace
