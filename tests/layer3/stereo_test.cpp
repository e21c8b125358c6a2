#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bitstream/bitstream.h"
#include "layer3/l3_internal.h"
#include "vector/vector.h"
#include "tests/common/test_records.h"
#include "tests/layer3/l3_test_decoder.h"

namespace {

const int NI = 31;  // not intensity coded

l3_granule granule(int version, int block_class)
{
    l3_granule g;
    std::memset(&g, 0, sizeof g);
    const sfb_layout& l = sfb_width_tables[version][0][block_class];
    g.block_class = static_cast<uint16_t>(block_class);
    g.sfb_widths = l.widths;
    g.sfb_count = l.count;
    g.sfb_short_count = l.short_count;
    return g;
}

frame_header header(int id, int mode_extension)
{
    frame_header h;
    std::memset(&h, 0, sizeof h);
    h.ID = static_cast<uint16_t>(id);
    h.sync_bit12 = 1;
    h.mode = 1;
    h.mode_extension = static_cast<uint16_t>(mode_extension);
    return h;
}

struct stereo_lines {
    float ch0[576], ch1[576];
    stereo_lines()
    {
        for (int i = 0; i < 576; ++i) {
            ch0[i] = static_cast<float>(100 + i);
            ch1[i] = 0.0f;
        }
    }
};

// Applies the expected per-entry processing the long way round.
void expect_bands(const l3_granule& g, const stereo_lines& in, const stereo_lines& out,
                  const std::vector<int>& positions, int id, int mode_extension, int intensity_scale)
{
    const double pi = std::acos(-1.0);
    int start = 0;
    for (int i = 0; i < g.sfb_count; ++i) {
        const int k = positions[i];
        for (int j = start; j < start + g.sfb_widths[i]; ++j) {
            const double m = in.ch0[j], s = in.ch1[j];
            double l = m, r = s;
            if (k == NI) {
                if (mode_extension == 3) {
                    l = (m + s) / std::sqrt(2.0);
                    r = (m - s) / std::sqrt(2.0);
                }
            } else if (id == 1) {
                const double ratio = k == 6 ? 1e300 : std::tan(k * pi / 12);
                l = m * (k == 6 ? 1.0 : ratio / (1 + ratio));
                r = m * (k == 6 ? 0.0 : 1 / (1 + ratio));
            } else {
                const double f = std::pow(2.0, -(k + 1) / 2 * (intensity_scale ? 0.5 : 0.25));
                l = m * ((k & 1) ? f : 1.0);
                r = m * ((k & 1) ? 1.0 : f);
            }
            ASSERT_NEAR(out.ch0[j], l, 1e-5 * (std::fabs(l) + 1)) << "entry " << i << " line " << j;
            ASSERT_NEAR(out.ch1[j], r, 1e-5 * (std::fabs(r) + 1)) << "entry " << i << " line " << j;
        }
        start += g.sfb_widths[i];
    }
}

TEST(StereoTest, MiddleSide)
{
    float m[576], s[576];
    for (int i = 0; i < 576; ++i) {
        m[i] = static_cast<float>(i) - 100.0f;
        s[i] = static_cast<float>(3 * i % 17) - 8.0f;
    }
    float l[576], r[576];
    std::memcpy(l, m, sizeof m);
    std::memcpy(r, s, sizeof s);
    ms_stereo(&l3dec->records.report, l, r, 576);
    for (int i = 0; i < 576; ++i) {
        EXPECT_NEAR(l[i], (m[i] + s[i]) / std::sqrt(2.0), 1e-4);
        EXPECT_NEAR(r[i], (m[i] - s[i]) / std::sqrt(2.0), 1e-4);
    }
}

// The one-pass form rounds exactly as the three vector steps do.
TEST(StereoTest, MiddleSideMatchesTheVectorSteps)
{
    test_decoder dec;
    for (int n : {576, 2}) {
        float l[576], r[576], vl[576], vr[576];
        for (int i = 0; i < 576; ++i) {
            l[i] = vl[i] = std::sin(0.37f * i) * 1234.5f;
            r[i] = vr[i] = std::cos(0.11f * i) * 321.7f;
        }
        ms_stereo(&l3dec->records.report, l, r, n);
        const float s3 = 0.70710677f;
        vec_mul(&dec->records.report, vl, &s3, vl, 4, 0, 4, n);
        vec_add_scaled(&dec->records.report, vr, vl, 0.7071067811865, 4, 4, n);
        vec_scaled_sum(&dec->records.report, vl, vr, vr, -1.414213562373, 4, 4, 4, n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(l[i], vl[i]) << i;
            ASSERT_EQ(r[i], vr[i]) << i;
        }
    }
}

// Channel 1 silent: every long band takes its position; 7 and the 4-bit
// values above it are not intensity coded; the last band repeats band 20.
TEST(StereoTest, Mpeg1LongPositions)
{
    for (int mode_extension : {1, 3}) {
        l3_granule g = granule(SFB_VERSION_MPEG1, 0);
        g.slen[0] = 4;
        g.slen[1] = 3;
        g.nr_of_sfb[0] = 11;
        g.nr_of_sfb[1] = 10;
        const uint16_t sf[39] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 3, 6, 5, 4, 3, 2, 1, 0, 7, 2, 5};
        std::vector<int> pos(sf, sf + 22);
        pos[7] = pos[8] = pos[9] = pos[18] = NI;
        pos[21] = pos[20];
        stereo_lines in, out;
        frame_header h = header(1, mode_extension);
        intensity_stereo(&l3dec->records.report, &h, &g, out.ch0, out.ch1, sf);
        expect_bands(g, in, out, pos, 1, mode_extension, 0);
        EXPECT_EQ(g.slen[0], 3);
        EXPECT_EQ(g.slen[1], 3);
    }
}

TEST(StereoTest, PositionZeroAndSixMoveTheWholeBand)
{
    l3_granule g = granule(SFB_VERSION_MPEG1, 0);
    uint16_t sf[39] = {};
    sf[1] = 6;
    stereo_lines out;
    frame_header h = header(1, 1);
    intensity_stereo(&l3dec->records.report, &h, &g, out.ch0, out.ch1, sf);
    EXPECT_EQ(out.ch0[0], 0.0f);  // position 0: all in channel 1
    EXPECT_EQ(out.ch1[0], 100.0f);
    EXPECT_EQ(out.ch0[4], 104.0f);  // position 6: all in channel 0
    EXPECT_EQ(out.ch1[4], 0.0f);
}

// The bound: every band at or below channel 1's highest nonzero band is
// middle/side (mode_extension 3); with the top band nonzero, all of them.
TEST(StereoTest, Mpeg1LongBound)
{
    const int start_of_band_10 = 52, start_of_band_21 = 418;
    for (int line : {start_of_band_10 + 3, start_of_band_21 + 100}) {
        l3_granule g = granule(SFB_VERSION_MPEG1, 0);
        g.slen[0] = 3;
        g.nr_of_sfb[0] = 11;
        g.nr_of_sfb[1] = 10;
        uint16_t sf[39];
        for (int i = 0; i < 39; ++i) sf[i] = static_cast<uint16_t>(i % 7);
        stereo_lines in;
        in.ch1[line] = 5.0f;
        in.ch1[0] = 2.0f;
        stereo_lines out = in;
        frame_header h = header(1, 3);
        intensity_stereo(&l3dec->records.report, &h, &g, out.ch0, out.ch1, sf);
        std::vector<int> pos(22);
        const int top = line < start_of_band_21 ? 10 : 21;
        for (int i = 0; i < 22; ++i) pos[i] = i <= top ? NI : i % 7;
        if (top < 21) pos[21] = pos[20];
        expect_bands(g, in, out, pos, 1, 3, 0);
    }
}

TEST(StereoTest, LsfFactorsAndIllegalPositions)
{
    for (int scale : {0, 1}) {
        l3_granule g = granule(SFB_VERSION_LSF, 0);
        g.intensity_scale = static_cast<uint16_t>(scale);
        g.slen[0] = 2;  // 3 illegal in entries 0..6
        g.slen[1] = 4;  // 15 illegal in entries 7..13
        g.slen[2] = 0;  // entries 14..20 always intensity coded
        g.nr_of_sfb[0] = 7;
        g.nr_of_sfb[1] = 7;
        g.nr_of_sfb[2] = 7;
        const uint16_t sf[39] = {0, 1, 2, 3, 3, 0, 1, 3, 4, 15, 14, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0};
        std::vector<int> pos(sf, sf + 22);
        pos[3] = pos[4] = pos[9] = NI;
        pos[21] = pos[20];
        stereo_lines in, out;
        frame_header h = header(0, 1);
        intensity_stereo(&l3dec->records.report, &h, &g, out.ch0, out.ch1, sf);
        expect_bands(g, in, out, pos, 0, 1, scale);
    }
    // Position 3 with intensity_scale 0: kl = 2^-0.5, kr = 1; 4: the reverse.
    float a[4] = {1, 1, 1, 1}, b[4];
    intensity_band(&l3dec->records.report, a, b, 3, 4, 0, 0);
    EXPECT_FLOAT_EQ(a[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(b[0], 1.0f);
    float c[4] = {1, 1, 1, 1}, d[4];
    intensity_band(&l3dec->records.report, c, d, 4, 4, 0, 0);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(d[0], std::sqrt(0.5f));
}

// LSF intensity on synthetic granules. Positions 0 .. 2^slen - 2 are
// intensity coded (up to 30 with 5-bit scale factors), 2^slen - 1 is not;
// bands at or below channel 1's highest nonzero band (per window) are not.
// The last band takes the position of the band below, except that a last
// band above the bound over a band at or below it takes position 0.
struct lsf_case {
    const char* what;
    int id;
    int block_class;
    int slen;
    std::vector<int> nonzero;               // entries where channel 1 is not 0
    std::vector<std::pair<int, int>> sf;    // entries given other scale factors
    std::vector<std::pair<int, int>> last;  // last band entries and their positions
};

const lsf_case lsf_cases[] = {
    {"long, 5-bit positions", 0, 0, 5, {}, {{5, 31}}, {{21, 10}}},
    {"long, band 20 at the bound", 0, 0, 4, {20}, {}, {{21, 0}}},
    {"long, band 20 illegal above the bound", 0, 0, 4, {12}, {{20, 15}}, {{21, NI}}},
    {"long, band 21 nonzero", 0, 0, 4, {21}, {}, {{21, NI}}},
    {"long, MPEG-1 keeps the band below", 1, 0, 3, {20}, {}, {{21, NI}}},
    // Window 0 bound in band 11, window 1 in the top band, window 2 in band 4.
    {"short, window by window", 0, 1, 4, {33, 37, 14}, {}, {{36, 0}, {37, NI}, {38, 9}}},
    {"short, MPEG-1", 1, 1, 3, {33, 37, 14}, {}, {{36, NI}, {37, NI}, {38, 6}}},
    // Mixed (6 long bands, short bands 3..12 from entry 6): window 1 bound
    // in band 11 (entry 31), window 2 in the top band; the long part follows.
    {"mixed, window by window", 0, 2, 4, {31, 35}, {{30, 7}}, {{33, 7}, {34, 0}, {35, NI}}},
};

TEST(StereoTest, LsfIntensity)
{
    for (const lsf_case& c : lsf_cases) {
        for (int mode_extension : {1, 3}) {
            l3_granule g = granule(c.id ? SFB_VERSION_MPEG1 : SFB_VERSION_LSF, c.block_class);
            const int n = g.sfb_count, windows = g.sfb_short_count ? 3 : 1;
            const int illegal = (1 << c.slen) - 1;
            for (int i = 0; i < 4; ++i) g.slen[i] = static_cast<uint16_t>(c.slen);
            g.nr_of_sfb[0] = static_cast<uint16_t>(n - windows);  // one group: all entries
            uint16_t sf[39] = {};
            for (int i = 0; i < n - windows; ++i)
                sf[i] = static_cast<uint16_t>((illegal - 1 - i % illegal + illegal) % illegal);
            for (const auto& e : c.sf) sf[e.first] = static_cast<uint16_t>(e.second);
            stereo_lines in;
            std::vector<int> start(n + 1, 0);
            for (int i = 0; i < n; ++i) start[i + 1] = start[i] + g.sfb_widths[i];
            for (int e : c.nonzero) in.ch1[start[e] + 1] = 3.0f;
            // Expected: the bound per window (the long part of a mixed block
            // under any nonzero short band), illegal positions, the last band.
            std::vector<int> pos(n);
            const int long_part = n - 3 * g.sfb_short_count;
            for (int i = 0; i < n; ++i) {
                pos[i] = sf[i] == illegal ? NI : sf[i];
                for (int e : c.nonzero) {
                    const bool same_window = i >= long_part ? (i - long_part) % 3 == (e - long_part) % 3 : true;
                    if (i <= e && same_window) pos[i] = NI;
                }
            }
            for (const auto& e : c.last) pos[e.first] = e.second;
            stereo_lines out = in;
            frame_header h = header(c.id, mode_extension);
            intensity_stereo(&l3dec->records.report, &h, &g, out.ch0, out.ch1, sf);
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(mode_extension);
            expect_bands(g, in, out, pos, c.id, mode_extension, 0);
        }
    }
    // The top positions: 30 takes row entry 15 and is in channel 0 at full level.
    for (int scale : {0, 1}) {
        float a[4] = {2, 2, 2, 2}, b[4];
        intensity_band(&l3dec->records.report, a, b, 30, 4, 0, scale);
        EXPECT_FLOAT_EQ(a[0], 2.0f);
        EXPECT_FLOAT_EQ(b[0], 2.0f * std::pow(2.0f, scale ? -7.5f : -3.75f));
        intensity_band(&l3dec->records.report, a, b, 29, 4, 0, scale);
        EXPECT_FLOAT_EQ(a[0], 2.0f * std::pow(2.0f, scale ? -7.5f : -3.75f));
        EXPECT_FLOAT_EQ(b[0], 2.0f);
    }
}

// Short blocks: each window has its own bound.
TEST(StereoTest, ShortBlocksBoundPerWindow)
{
    l3_granule g = granule(SFB_VERSION_MPEG1, 1);
    g.slen[0] = 3;
    g.slen[1] = 3;
    g.nr_of_sfb[0] = 18;
    g.nr_of_sfb[1] = 18;
    uint16_t sf[39];
    for (int i = 0; i < 39; ++i) sf[i] = static_cast<uint16_t>((i / 3) % 7);
    sf[36] = sf[37] = sf[38] = 0;
    // Window 1 of band 5 (entry 16): lines 4*4*3 + 6*3 = 66 + 6 .. 71.
    stereo_lines in;
    in.ch1[66 + 6 + 2] = 1.0f;
    // Window 2 of the top band (entry 38): nonzero, so window 2 has no
    // intensity bands at all.
    in.ch1[575] = 1.0f;
    stereo_lines out = in;
    frame_header h = header(1, 3);
    intensity_stereo(&l3dec->records.report, &h, &g, out.ch0, out.ch1, sf);
    std::vector<int> pos(39);
    for (int i = 0; i < 39; ++i) {
        const int band = i / 3, window = i % 3;
        pos[i] = sf[i];
        if (window == 2 || (window == 1 && band <= 5)) pos[i] = NI;
    }
    pos[36] = pos[33];
    pos[37] = pos[34];
    pos[38] = pos[35];
    expect_bands(g, in, out, pos, 1, 3, 0);
}

// Mixed blocks: a nonzero line in the short part excludes the long part.
TEST(StereoTest, MixedBlockShortPartExcludesLongPart)
{
    l3_granule g = granule(SFB_VERSION_MPEG1, 2);
    g.slen[0] = 3;
    g.slen[1] = 3;
    g.nr_of_sfb[0] = 17;
    g.nr_of_sfb[1] = 18;
    uint16_t sf[39];
    for (int i = 0; i < 39; ++i) sf[i] = static_cast<uint16_t>(1 + i % 5);
    stereo_lines in;
    in.ch1[41] = 1.0f;  // window 1 of short band 3 (entry 9, lines 40..43)
    stereo_lines out = in;
    frame_header h = header(1, 3);
    intensity_stereo(&l3dec->records.report, &h, &g, out.ch0, out.ch1, sf);
    std::vector<int> pos(38);
    for (int i = 0; i < 38; ++i) pos[i] = (i < 8 || i == 9) ? NI : sf[i];
    pos[37] = pos[34];
    pos[36] = pos[33];
    pos[35] = pos[32];
    expect_bands(g, in, out, pos, 1, 3, 0);
}

}  // namespace
