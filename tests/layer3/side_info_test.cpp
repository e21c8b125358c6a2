/*
 * Checks the reading of Layer III side information and the steps that depend on it: choosing the
 * band layout, the length limits and the CRC. Known field values are written bit by bit, read back
 * by the decoder's functions and compared. The tests share one decoder, whose report remembers
 * which messages were given and whether errors are ignored, so tests that change this state put it
 * back for those that follow.
 */
#include <gtest/gtest.h>
#include <string>
#include "base/base.h"
#include "layer3/l3_internal.h"
#include "bit_writer.h"
#include "tests/layer3/l3_test_decoder.h"

namespace {

struct granule_values {
    uint16_t part2_3_length, big_values, global_gain, scalefac_compress, window_switching_flag, block_type,
        mixed_block_flag, table_select[3], subblock_gain[3], region0_count, region1_count, preflag, scalefac_scale,
        count1table_select;
};

// Writes the fields in bitstream order. Both branches of window_switching_flag take 22 bits, so a
// granule has a fixed size: 59 bits for MPEG-1 and 63 for LSF, where scalefac_compress is 5 bits
// longer and preflag is absent.
void put_granule(bit_writer& w, const granule_values& g, int lsf)
{
    w.put(g.part2_3_length, 12);
    w.put(g.big_values, 9);
    w.put(g.global_gain, 8);
    w.put(g.scalefac_compress, lsf ? 9 : 4);
    w.put(g.window_switching_flag, 1);
    if (g.window_switching_flag) {
        w.put(g.block_type, 2);
        w.put(g.mixed_block_flag, 1);
        for (int i = 0; i < 2; ++i) w.put(g.table_select[i], 5);
        for (int i = 0; i < 3; ++i) w.put(g.subblock_gain[i], 3);
    } else {
        for (int i = 0; i < 3; ++i) w.put(g.table_select[i], 5);
        w.put(g.region0_count, 4);
        w.put(g.region1_count, 3);
    }
    if (!lsf) w.put(g.preflag, 1);
    w.put(g.scalefac_scale, 1);
    w.put(g.count1table_select, 1);
}

const granule_values long_granule = {1000, 200, 150, 9, 0, 0, 0, {5, 7, 13}, {0, 0, 0}, 10, 5, 1, 1, 0};
// 300 needs the 9-bit field of LSF; in the 4-bit field of MPEG-1 its low bits, 12, remain.
const granule_values short_granule = {700, 100, 140, 300, 1, 2, 1, {15, 24}, {1, 2, 7}, 0, 0, 0, 0, 1};

// Compares just the fields the granule carries in the stream. The others hold values from earlier
// granules and have a test of their own.
void expect_granule(const granule_values& want, const l3_granule& got, int lsf)
{
    EXPECT_EQ(want.part2_3_length, got.part2_3_length);
    EXPECT_EQ(want.big_values, got.big_values);
    EXPECT_EQ(want.global_gain, got.global_gain);
    // The mask cuts the wanted value to the width of the field, as in 300 & 15 = 12.
    EXPECT_EQ(want.scalefac_compress & (lsf ? 511 : 15), got.scalefac_compress);
    EXPECT_EQ(want.window_switching_flag, got.window_switching_flag);
    // With window switching the stream has two table numbers instead of three.
    int tables = want.window_switching_flag ? 2 : 3;
    for (int i = 0; i < tables; ++i) EXPECT_EQ(want.table_select[i], got.table_select[i]);
    if (want.window_switching_flag) {
        EXPECT_EQ(want.block_type, got.block_type);
        EXPECT_EQ(want.mixed_block_flag, got.mixed_block_flag);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(want.subblock_gain[i], got.subblock_gain[i]);
    } else {
        EXPECT_EQ(want.region0_count, got.region0_count);
        EXPECT_EQ(want.region1_count, got.region1_count);
    }
    // LSF has no preflag bit; there it follows from scalefac_compress when the scalefactors are
    // read.
    if (!lsf) {
        EXPECT_EQ(want.preflag, got.preflag);
    }
    EXPECT_EQ(want.scalefac_scale, got.scalefac_scale);
    EXPECT_EQ(want.count1table_select, got.count1table_select);
}

// The bits field is the length of the whole side information, which depends on version and channel
// count.
struct layout_case {
    int lsf, mode, bits, private_bits;
};

class SideInfoLayout : public testing::TestWithParam<layout_case> {};

TEST_P(SideInfoLayout, ReadsEveryFieldAndTheRightBitCount)
{
    const layout_case& c = GetParam();
    int nch = c.mode == 3 ? 1 : 2, ngr = c.lsf ? 1 : 2;
    bit_writer w;
    w.put(c.lsf ? 200 : 400, c.lsf ? 8 : 9);
    // All private bits are set, so a wrong width changes the value: 5 bits give 31, 3 bits give 7.
    uint32_t priv = (1u << c.private_bits) - 1;
    w.put(priv, c.private_bits);
    if (!c.lsf)
        for (int ch = 0; ch < nch; ++ch) w.put(ch ? 0x5 : 0xA, 4);
    // In stereo MPEG-1 each channel gets one long and one short granule, in opposite order, so
    // swapping channels or granules shows. Smaller layouts use the front of the list.
    const granule_values* order[4] = {&long_granule, &short_granule, &short_granule, &long_granule};
    int n = 0;
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) put_granule(w, *order[n++], c.lsf);
    // Checks the written stream itself first, so that a mistake in the test is not taken for one
    // in the reader.
    ASSERT_EQ(c.bits, w.bits);
    w.put(0xFFFF, 16);

    frame_header h{};
    h.mode = static_cast<uint16_t>(c.mode);
    // ID is 1 for MPEG-1 and has to agree with the lsf argument passed below.
    h.ID = static_cast<uint16_t>(!c.lsf);
    bit_reader r;
    init_bit_reader(&r, w.data());
    l3_side_info si{};
    int got_nch = 0, got_ngr = 0;
    read_side_info_l3(&l3dec->l3, &r, &h, c.lsf, &si, &got_nch, &got_ngr);
    EXPECT_EQ(c.bits, r.bit_counter);
    EXPECT_EQ(nch, got_nch);
    EXPECT_EQ(ngr, got_ngr);
    EXPECT_EQ(c.lsf ? 200 : 400, si.main_data_begin);
    EXPECT_EQ(priv, si.private_bits);
    if (!c.lsf) {
        // Channel 0 was written as binary 1010 and channel 1 as 0101; the first bit belongs to
        // scfsi[0].
        EXPECT_EQ(1, si.channel[0].scfsi[0]);
        EXPECT_EQ(0, si.channel[0].scfsi[1]);
        if (nch == 2) {
            EXPECT_EQ(1, si.channel[1].scfsi[3]);
        }
    }
    n = 0;
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) expect_granule(*order[n++], si.channel[ch].granule[gr], c.lsf);
}

// A field a granule does not carry keeps the value of the last granule that
// did, in reading order (channel within granule).
TEST(SideInfo, FieldsNotCarriedKeepTheLastOnes)
{
    bit_writer w;
    w.put(0, 9 + 3 + 8);  // main_data_begin, private bits, scfsi
    put_granule(w, long_granule, 0);
    put_granule(w, short_granule, 0);
    put_granule(w, short_granule, 0);
    put_granule(w, long_granule, 0);
    w.put(0xFFFF, 16);
    frame_header h{};
    h.ID = 1;
    bit_reader r;
    init_bit_reader(&r, w.data());
    // Starts zeroed, so the nonzero values expected below must come from the granules read before.
    l3_side_info si{};
    int nch = 0, ngr = 0;
    read_side_info_l3(&l3dec->l3, &r, &h, 0, &si, &nch, &ngr);
    // The two short granules, second and third in the stream. The third has to take its values
    // over from the second, which itself got them from the first.
    for (const l3_granule* g : {&si.channel[1].granule[0], &si.channel[0].granule[1]}) {
        EXPECT_EQ(g->table_select[2], long_granule.table_select[2]);
        EXPECT_EQ(g->region0_count, long_granule.region0_count);
        EXPECT_EQ(g->region1_count, long_granule.region1_count);
    }
    // The last granule is long and carries no block type, mixed flag or subblock gains; those of
    // the short granule before it remain.
    const l3_granule& last = si.channel[1].granule[1];
    EXPECT_EQ(last.block_type, short_granule.block_type);
    EXPECT_EQ(last.mixed_block_flag, short_granule.mixed_block_flag);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(last.subblock_gain[i], short_granule.subblock_gain[i]);
}

// The lengths add up from header part and granules. MPEG-1 mono: 9 + 5 + 4 + 2 * 59 = 136; stereo:
// 9 + 3 + 8 + 4 * 59 = 256. LSF mono: 8 + 1 + 63 = 72; stereo: 8 + 2 + 2 * 63 = 136.
INSTANTIATE_TEST_SUITE_P(AllVersions, SideInfoLayout,
                         testing::Values(layout_case{0, 3, 136, 5}, layout_case{0, 0, 256, 3}, layout_case{1, 3, 72, 1},
                                         layout_case{1, 1, 136, 2}));

// The first row of fields is the input from header and granule, the second the expected layout.
struct layout_select_case {
    int sync_bit12, id, sfreq, wsf, block_type, mixed;
    int block_class, region0, region1, count, short_count, first_width;
};

class SelectLayout : public testing::TestWithParam<layout_select_case> {};

TEST_P(SelectLayout, DerivesClassRegionsAndTable)
{
    const layout_select_case& c = GetParam();
    frame_header h{};
    h.sync_bit12 = static_cast<uint16_t>(c.sync_bit12);
    h.ID = static_cast<uint16_t>(c.id);
    h.sampling_frequency = static_cast<uint16_t>(c.sfreq);
    l3_granule g{};
    g.window_switching_flag = static_cast<uint16_t>(c.wsf);
    g.block_type = static_cast<uint16_t>(c.block_type);
    g.mixed_block_flag = static_cast<uint16_t>(c.mixed);
    // Region counts as if read from the stream. They differ from the fixed ones used with window
    // switching (7 or 8, and 63), so both keeping and replacing them is visible.
    g.region0_count = 3;
    g.region1_count = 4;
    select_sfb_layout(&h, &g);
    EXPECT_EQ(c.block_class, g.block_class);
    EXPECT_EQ(c.region0, g.region0_count);
    EXPECT_EQ(c.region1, g.region1_count);
    EXPECT_EQ(c.count, g.sfb_count);
    EXPECT_EQ(c.short_count, g.sfb_short_count);
    // The first width tells apart tables with the same number of entries, such as the two mixed
    // ones of 36 entries starting with 6 and 12.
    EXPECT_EQ(c.first_width, g.sfb_widths[0]);
    if (!c.wsf) {
        EXPECT_EQ(0, g.block_type);
        EXPECT_EQ(0, g.mixed_block_flag);
    }
}

// sync_bit12 and ID together choose the version: 1, 1 is MPEG-1, 1, 0 is LSF and 0, 0 is MPEG-2.5.
// With window switching, block types other than 2 still get the long layout, even with the mixed
// flag set, but with region counts 7 and 63.
INSTANTIATE_TEST_SUITE_P(Cases, SelectLayout,
                         testing::Values(
                             // no window switching: stale block type and mixed flag are cleared
                             layout_select_case{1, 1, 0, 0, 2, 1, 0, 3, 4, 22, 0, 4},
                             layout_select_case{1, 1, 1, 1, 2, 0, 1, 8, 63, 39, 13, 4},
                             layout_select_case{1, 1, 2, 1, 2, 1, 2, 7, 63, 38, 10, 4},
                             layout_select_case{1, 1, 0, 1, 1, 0, 0, 7, 63, 22, 0, 4},
                             layout_select_case{1, 1, 0, 1, 3, 1, 0, 7, 63, 22, 0, 4},
                             layout_select_case{1, 1, 0, 1, 0, 0, 0, 7, 63, 22, 0, 4},
                             layout_select_case{1, 0, 1, 1, 2, 1, 2, 7, 63, 36, 10, 6},
                             layout_select_case{1, 0, 2, 0, 0, 0, 0, 3, 4, 22, 0, 6},
                             layout_select_case{0, 0, 2, 1, 2, 1, 2, 7, 63, 36, 10, 12},
                             layout_select_case{0, 0, 2, 1, 2, 0, 1, 8, 63, 39, 13, 8}));

TEST(BandTables, EveryLayoutCoversTheGranule)
{
    for (int v = 0; v < 3; ++v)
        for (int f = 0; f < 4; ++f)
            for (int b = 0; b < 3; ++b) {
                const sfb_layout& l = sfb_width_tables[v][f][b];
                // Sampling frequency index 3 is reserved, so its layouts must be empty.
                if (f == 3) {
                    EXPECT_EQ(0, l.count);
                    continue;
                }
                int sum = 0;
                for (int i = 0; i < l.count; ++i) sum += l.widths[i];
                EXPECT_EQ(576, sum) << v << " " << f << " " << b;
                // Mixed blocks have 10 short bands of three entries, plus 8 long bands in MPEG-1
                // (38) or 6 in the other versions (36).
                EXPECT_EQ(b == 0 ? 22 : b == 1 ? 39 : (v == SFB_VERSION_MPEG1 ? 38 : 36), l.count);
                EXPECT_EQ(b == 0 ? 0 : b == 1 ? 13 : 10, l.short_count);
                // short bands: three equal entries per band
                for (int i = l.count - 3 * l.short_count; i < l.count; i += 3) {
                    EXPECT_EQ(l.widths[i], l.widths[i + 1]);
                    EXPECT_EQ(l.widths[i], l.widths[i + 2]);
                }
            }
    // Mixed blocks keep 36 lines long, 72 at 8000 Hz.
    const sfb_layout& m8 = sfb_width_tables[SFB_VERSION_MPEG25][2][2];
    // The six long bands are 12 lines wide each, twice the width at the other low sampling
    // frequencies.
    int low = 0;
    for (int i = 0; i < 6; ++i) low += m8.widths[i];
    EXPECT_EQ(72, low);
    EXPECT_EQ(158, sfb_width_tables[SFB_VERSION_MPEG1][0][0].widths[21]);
    EXPECT_EQ(36, sfb_width_tables[SFB_VERSION_LSF][1][0].widths[21]);
}

// Without -ign: the limits never end the run. Each call is a fresh run.
std::string run_limits(const l3_side_info& si, int nch, int ngr, int* result)
{
    forget_reported(&l3dec.records()->report);
    testing::internal::CaptureStderr();
    *result = check_length_limits_l3(&l3dec->records.report, &si, nch, ngr);
    return testing::internal::GetCapturedStderr();
}

TEST(LengthLimits, GranuleAndFrameBoundaries)
{
    struct {
        // Indexed by channel, then granule, so the values of one granule stand in different inner
        // braces.
        uint16_t len[2][2];
        bool granule_error, frame_error;
    } cases[] = {
        {{{3840, 3840}, {0, 0}}, false, false},
        {{{3840, 0}, {3841, 0}}, true, false},
        {{{0, 3840}, {0, 3840}}, false, false},
        {{{2838, 2838}, {2838, 2838}}, false, false},
        {{{2838, 2838}, {2838, 2839}}, false, true},
        {{{4095, 4095}, {4095, 4095}}, true, true},
    };
    // Both channels at 3840 bits in one granule pass, and one bit more in one of them gives 300b.
    // Four lengths of 2838 make 11352 bits, which passes; 11353 gives 300c. The two limits are
    // independent: the second case breaks the granule limit with a small frame, the fifth the
    // frame limit with small granules.
    for (auto& c : cases) {
        l3_side_info si{};
        for (int ch = 0; ch < 2; ++ch)
            for (int gr = 0; gr < 2; ++gr) si.channel[ch].granule[gr].part2_3_length = c.len[ch][gr];
        int result = 0;
        std::string err = run_limits(si, 2, 2, &result);
        EXPECT_EQ(c.granule_error, err.find("300b") != std::string::npos) << err;
        EXPECT_EQ(c.frame_error, err.find("300c") != std::string::npos) << err;
        EXPECT_EQ(c.granule_error || c.frame_error, result == 1);
    }
}

TEST(LengthLimits, EachIsReportedOncePerRun)
{
    l3_side_info both{};
    for (int ch = 0; ch < 2; ++ch)
        for (int gr = 0; gr < 2; ++gr) both.channel[ch].granule[gr].part2_3_length = 4095;
    // 4 * 2839 = 11356 bits is over the frame limit, while the granules stay below theirs.
    l3_side_info frame_only{};
    for (int ch = 0; ch < 2; ++ch)
        for (int gr = 0; gr < 2; ++gr) frame_only.channel[ch].granule[gr].part2_3_length = 2839;
    forget_reported(&l3dec.records()->report);
    testing::internal::CaptureStderr();
    // The first call reports 300c, the second adds just 300b because 300c is already known, and
    // the last two print nothing. The result stays 1 throughout: silencing the message does not
    // hide the error.
    EXPECT_EQ(1, check_length_limits_l3(&l3dec->records.report, &frame_only, 2, 2));
    EXPECT_EQ(1, check_length_limits_l3(&l3dec->records.report, &both, 2, 2));
    EXPECT_EQ(1, check_length_limits_l3(&l3dec->records.report, &both, 2, 2));
    EXPECT_EQ(1, check_length_limits_l3(&l3dec->records.report, &frame_only, 2, 2));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        "\n\nERROR (300c): Granule exceeds maximum dynamic part length\n"
        "\n\nERROR (300b): Granule exceeds maximum length\n",
        err);
    // Otherwise later tests with the same decoder would miss these two messages.
    forget_reported(&l3dec.records()->report);
}

// A plain bit-by-bit CRC-16 with polynomial 0x8005, start value 0xFFFF and the highest bit first,
// independent of the decoder's own. The top bit is taken before the shift and compared with the
// input: from 0xFFFF, a 1 gives 0xFFFE and a 0 gives 0xFFFE ^ 0x8005 = 0x7FFB.
uint16_t reference_crc(const std::vector<int>& bits)
{
    uint16_t crc = 0xFFFF;
    for (int b : bits) {
        int top = (crc >> 15) & 1;
        crc = static_cast<uint16_t>(crc << 1);
        if (top != b) crc ^= 0x8005;
    }
    return crc;
}

// Header (with CRC word) and side information of a protected frame.
std::vector<uint8_t> protected_frame(int id, int mode, uint16_t* crc)
{
    int side = id ? (mode == 3 ? 136 : 256) : (mode == 3 ? 72 : 136);
    std::vector<int> covered;
    // The second half of the header, the part the CRC covers: 0x9403 for mode 0 and 0x94C3 for
    // mode 3.
    uint32_t header_low = (9u << 12) | (1u << 10) | (static_cast<uint32_t>(mode) << 6) | 0x3;
    for (int i = 15; i >= 0; --i) covered.push_back((header_low >> i) & 1);
    // Fills the side information with the repeating pattern 0 1 0 0 1. The CRC does not depend on
    // the fields making sense.
    for (int i = 0; i < side; ++i) covered.push_back((i * 7 + 3) % 5 < 2);
    *crc = reference_crc(covered);
    bit_writer w;
    w.put(0xFFF, 12);
    w.put(static_cast<uint32_t>(id), 1);
    w.put(1, 2);
    w.put(0, 1);
    // The CRC word sits between the two covered parts but is not covered itself, so the list is
    // written in two pieces around it.
    for (int i = 0; i < 16; ++i) w.put(static_cast<uint32_t>(covered[i]), 1);
    w.put(*crc, 16);
    for (size_t i = 16; i < covered.size(); ++i) w.put(static_cast<uint32_t>(covered[i]), 1);
    w.data();
    return w.padded;
}

TEST(CrcCheck, MatchesAndCatchesAFlippedSideInfoBit)
{
    for (int id = 0; id < 2; ++id)
        for (int mode : {0, 3}) {
            uint16_t crc;
            std::vector<uint8_t> frame = protected_frame(id, mode, &crc);
            // The header is filled in by hand, since check_crc_l3 gets the reader at the start of
            // the frame and takes version, mode and the stored CRC from here.
            frame_header h{};
            h.ID = static_cast<uint16_t>(id);
            h.mode = static_cast<uint16_t>(mode);
            h.protection_bit = 0;
            h.crc_check = crc;
            bit_reader r;
            init_bit_reader(&r, frame.data());
            EXPECT_EQ(0, check_crc_l3(l3dec.records(), &h, r));
            EXPECT_EQ(0, r.bit_counter);  // the caller's reader is untouched
            int side = id ? (mode == 3 ? 136 : 256) : (mode == 3 ? 72 : 136);
            // The side information starts after 32 header bits and 16 CRC bits. For MPEG-1 stereo
            // the last covered bit is 48 + 256 - 1 = 303, which is byte 37, mask 0x01.
            int last = 48 + side - 1;
            frame[last / 8] ^= static_cast<uint8_t>(0x80 >> (last % 8));
            init_bit_reader(&r, frame.data());
            // With errors ignored, the mismatch comes back as a result and a message. The setting
            // is reset below because the decoder is shared.
            set_error_ignore(&l3dec.records()->report, 1);
            testing::internal::CaptureStderr();
            EXPECT_EQ(1, check_crc_l3(l3dec.records(), &h, r));
            std::string err = testing::internal::GetCapturedStderr();
            set_error_ignore(&l3dec.records()->report, 0);
            EXPECT_NE(std::string::npos, err.find("3004"));
            // A bit behind the covered part does not matter.
            frame[last / 8] ^= static_cast<uint8_t>(0x80 >> (last % 8));
            // With the covered bit restored, the next one is flipped, 304 in the example. It lies
            // in a new byte, so the frame must extend past the side information.
            ++last;
            frame[last / 8] ^= static_cast<uint8_t>(0x80 >> (last % 8));
            init_bit_reader(&r, frame.data());
            EXPECT_EQ(0, check_crc_l3(l3dec.records(), &h, r));
        }
}

// Without a CRC word there is nothing to check; the header stays as read.
TEST(CrcCheck, UnprotectedFramePasses)
{
    uint8_t zeros[64] = {};
    frame_header h{};
    // A protection bit of 1 means that the frame has no CRC word, so the value in crc_check must
    // be neither compared nor changed.
    h.protection_bit = 1;
    h.crc_check = 0x1234;
    bit_reader r;
    init_bit_reader(&r, zeros);
    EXPECT_EQ(0, check_crc_l3(l3dec.records(), &h, r));
    EXPECT_EQ(0x1234, h.crc_check);
}

}  // namespace
