// Hand-built frames: table selection, grouped codes, CRC handling, muting,
// parse-only, allocation 15, shared subbands and the ancillary hand-off.
#include <gtest/gtest.h>

#include <algorithm>

#include "ancillary/ancillary.h"
#include "base/base.h"
#include "l12_test_util.h"
#include "layer12/l12_internal.h"

using namespace l12test;

namespace {

struct bit_writer {
    // The bytes must start as zero, because put only sets bits. What is not written reads as zero,
    // so a frame with nothing behind its header has no allocated subbands.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1808, 0);
    size_t pos = 0;
    // Writes the low n bits of v, highest first: put(2, 2) at position 0 makes the first byte
    // 0x80. Nothing checks the end, so a frame has to fit in the 1808 bytes.
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i, ++pos)
            if ((v >> i) & 1) bytes[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
    }
};

// CRC-16 step (0x8005) over bits [from, to) of a frame.
uint16_t crc_bits(uint16_t crc, const std::vector<uint8_t>& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        int bit = (b[i / 8] >> (7 - i % 8)) & 1;
        int top = crc >> 15;
        crc = static_cast<uint16_t>(crc << 1);
        // The polynomial goes in when the bit shifted out differs from the data bit. The register
        // is passed in and returned, so that separate ranges can be chained.
        if (bit != top) crc ^= 0x8005;
    }
    return crc;
}

// Header fields go into both the bytes and the record.
frame_header put_header(bit_writer& w, int layer_code, int id, int bitrate_index, int fs_index, int mode, int mode_ext,
                        int protect)
{
    w.put(0xFFF, 12);
    w.put(static_cast<uint32_t>(id), 1);
    w.put(static_cast<uint32_t>(layer_code), 2);
    // The header bit is inverted: 0 means that a CRC word follows.
    w.put(protect ? 0 : 1, 1);
    w.put(static_cast<uint32_t>(bitrate_index), 4);
    w.put(static_cast<uint32_t>(fs_index), 2);
    w.put(0, 2);
    w.put(static_cast<uint32_t>(mode), 2);
    w.put(static_cast<uint32_t>(mode_ext), 2);
    w.put(0, 4);
    if (protect) w.put(0, 16);  // filled in by seal_crc
    frame_header h;
    parse_header(w.bytes.data(), &h);
    calc_frame_length(dec.records()->sync, &h, 0);
    return h;
}

// Writes the CRC of the header's last 16 bits and the n bits behind the CRC
// word; bad flips it.
void seal_crc(bit_writer& w, frame_header* h, int n, bool bad)
{
    // The CRC skips its own word.
    uint16_t crc = crc_bits(0xFFFF, w.bytes, 16, 32);
    // Bits 32 to 47 are the CRC word itself, so the second range starts at 48 and carries on from
    // the header's value.
    crc = crc_bits(crc, w.bytes, 48, 48 + static_cast<size_t>(n));
    if (bad) crc ^= 0x0100;
    w.bytes[4] = static_cast<uint8_t>(crc >> 8);
    w.bytes[5] = static_cast<uint8_t>(crc);
    // The record was parsed while the CRC word was still zero, so its field has to be set along
    // with the bytes.
    h->crc_check = crc;
}

// An empty vector gives 0 as well, so a check for silence proves something only next to one on the
// size or the call count.
float peak(const std::vector<float>& v)
{
    float m = 0;
    for (float x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Tests that compare two decodes need this before both, so that they start from the same filter
// state. It leaves the ancillary record alone, because the ancillary tests set that up before
// decode_mono_l2 or decode_l1_spec calls this.
void reset()
{
    init_polyphase(dec.records()->synthesis, 2);
    init_ungroup_tables();
    out = sink();
    set_error_ignore(&dec.records()->report, 1);
}

// ---------------------------------------------------------------- tables

TEST(Layer12Tables, ScaleFactorRows)
{
    EXPECT_EQ(scalefactor_table[0], 65536.0f);
    EXPECT_EQ(scalefactor_table[3], 32768.0f);
    // Three steps halve the value, so index 48 is 65536 / 2^16 = 1.
    EXPECT_EQ(scalefactor_table[48], 1.0f);
    EXPECT_NEAR(scalefactor_table[62], 0.0393725, 1e-7);
    // The last entry leaves the series, where 0.03125 would follow, and is close to zero instead.
    // The ratio loop therefore stops at 62.
    EXPECT_EQ(scalefactor_table[63], 1.0e-20f);
    for (int i = 1; i < 63; ++i)
        EXPECT_NEAR(scalefactor_table[i] / scalefactor_table[i - 1], std::pow(2.0, -1.0 / 3), 1e-6);
}

TEST(Layer12Tables, ReorderIsTheTransformOrder)
{
    float in[32], o[32];
    // The inputs are all different, so an output shows which subband it came from; the upper half
    // of the outputs has its sign turned.
    for (int i = 0; i < 32; ++i) in[i] = static_cast<float>(i + 1);
    reorder_subbands(in, o);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(o[j], (j < 16 ? 1.0f : -1.0f) * in[transform_order[j]]) << j;
}

TEST(Layer12Tables, TableSelection)
{
    // The rate per channel and the sampling frequency decide: 384 stereo and 192 mono both give
    // table 1 at 44.1 kHz and table 0 at 48. Here fs 0, 1 and 2 are 44.1, 48 and 32 kHz, and -1
    // marks a combination that is not allowed.
    struct row {
        int id, bitrate_index, fs, mode, table;
    } const rows[] = {
        {1, 14, 0, 0, 1},   // 384 stereo at 44.1: 192 per channel
        {1, 14, 2, 0, 1},   // ... at 32
        {1, 14, 1, 0, 0},   // ... at 48
        {1, 11, 1, 3, -1},  // 224 mono
        {1, 10, 1, 3, 0},   // 192 mono at 48
        {1, 10, 0, 3, 1},   // 192 mono at 44.1
        {1, 5, 0, 3, 0},    // 80 mono
        {1, 2, 0, 3, 2},    // 48 mono
        {1, 2, 2, 3, 3},    // 48 mono at 32
        {1, 3, 0, 3, 0},    // 56 mono
        {1, 8, 0, 1, 0},    // 128 joint: 64 per channel
        {1, 9, 2, 0, 0},    // 160 stereo: 80 per channel
        {1, 10, 2, 0, 1},   // 192 stereo: 96 per channel
        {1, 6, 1, 0, 2},    // 96 stereo: 48 per channel
        {1, 7, 2, 0, 0},    // 112 stereo: 56 per channel
        {0, 14, 0, 3, 4},   // lower sampling frequencies
        {0, 1, 1, 0, 4},
    };
    for (const row& r : rows) {
        frame_header h = {};
        h.ID = static_cast<uint16_t>(r.id);
        h.layer = 2;
        h.sync_bit12 = 1;
        h.bitrate_index = static_cast<uint16_t>(r.bitrate_index);
        h.sampling_frequency = static_cast<uint16_t>(r.fs);
        h.mode = static_cast<uint16_t>(r.mode);
        calc_frame_length(dec.records()->sync, &h, 0);
        EXPECT_EQ(select_table_l2(&h, r.mode == 3 ? 1 : 2), r.table)
            << r.id << " " << r.bitrate_index << " " << r.fs << " " << r.mode;
    }
}

// Free format takes the tables of the high rates at every rate: the 48 kHz
// one at 48 kHz, the other one at 44.1 and 32 kHz.
TEST(Layer12Tables, FreeFormatTakesTheHighRateTables)
{
    struct row {
        int fs, mode, bytes, table;
    } const rows[] = {
        {0, 0, 1044, 1},  // 320 kbit/s stereo at 44.1
        {1, 0, 960, 0},   // 320 at 48
        {2, 0, 576, 1},   // 128 at 32: 64 per channel
        {2, 0, 288, 1},   // 64 at 32
        {1, 3, 192, 0},   // 64 mono at 48
        {0, 3, 104, 1},   // 32 mono at 44.1
        {1, 3, 1152, 0},  // 384 mono at 48
        {0, 0, 1306, 1},  // 400 stereo at 44.1
        {1, 0, 1344, 0},  // 448 at 48
        {2, 0, 1872, 1},  // 416 at 32
        {2, 3, 2880, 1},  // 640 mono at 32
    };
    for (const row& r : rows) {
        frame_header h = {};
        h.ID = 1;
        h.layer = 2;
        h.sync_bit12 = 1;
        h.sampling_frequency = static_cast<uint16_t>(r.fs);
        h.mode = static_cast<uint16_t>(r.mode);
        // The bitrate index stays 0, which is free format, so the size is given directly. It is
        // 144 x rate / sampling frequency: 144 x 320000 / 44100 gives 1044 bytes in the first row.
        h.frame_bits = 8 * r.bytes;
        EXPECT_EQ(select_table_l2(&h, r.mode == 3 ? 1 : 2), r.table) << r.bytes;
    }
    // 384 mono given by the index stays an illegal combination.
    frame_header h = {};
    h.ID = 1;
    h.layer = 2;
    h.sync_bit12 = 1;
    h.sampling_frequency = 1;
    h.mode = 3;
    // This would be 1152 bytes, the size of the free format row for 384 mono, so the index and not
    // the size makes it illegal.
    h.bitrate_index = 14;
    calc_frame_length(dec.records()->sync, &h, 0);
    EXPECT_EQ(select_table_l2(&h, 1), -1);
}

// ---------------------------------------------------------------- Layer II

// A mono 80 kbit/s 48 kHz frame (table a) with one allocated subband sb,
// allocation a, one scale factor (scfsi 2) and the same codeword, width bits
// wide, per granule: three of them, or one when grouped.
struct l2_frame {
    bit_writer w;
    frame_header h;
    // Bit position behind the last sample; the rest of the frame is ancillary data.
    size_t end_of_samples = 0;
};

l2_frame mono_l2(int sb, int a, int scf, uint32_t codeword, int width, int protect = 0, bool bad_crc = false,
                 int per_granule = 3)
{
    // Width of the allocation field per subband in table a: 11 x 4 + 12 x 3 + 4 x 2 = 88 bits.
    static const int nbal[27] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2};
    l2_frame f;
    f.h = put_header(f.w, 2, 1, 5, 1, 3, 0, protect);
    for (int s = 0; s < 27; ++s) f.w.put(s == sb ? static_cast<uint32_t>(a) : 0, nbal[s]);
    // Only the allocated subband has this field, and 2 means one scale factor for the whole frame,
    // hence the single 6-bit value further down.
    f.w.put(2, 2);  // scfsi
    // The CRC covers allocations and scfsi but not the scale factors, so it must be set at this
    // point: 88 + 2 = 90 bits behind the CRC word.
    if (protect) seal_crc(f.w, &f.h, static_cast<int>(f.w.pos) - 48, bad_crc);
    f.w.put(static_cast<uint32_t>(scf), 6);
    for (int g = 0; g < 12 * per_granule; ++g) f.w.put(codeword, width);
    f.end_of_samples = f.w.pos;
    return f;
}

// The result must be 0 even for a frame with a bad CRC. Returns a copy of channel 0, which is
// empty when nothing was delivered.
std::vector<float> decode_mono_l2(l2_frame& f, int parse_only = 0)
{
    reset();
    EXPECT_EQ(decode_l2(dec.records(), f.w.bytes.data(), nullptr, &f.h, 0, parse_only, collect), 0);
    return out.pcm[0];
}

TEST(Layer2Frame, MonoDeliversThreeBlocks)
{
    l2_frame f = mono_l2(0, 3, 20, 5, 4);  // 15 steps, 4-bit codes
    std::vector<float> y = decode_mono_l2(f);
    // Three blocks of 384 samples make up the 1152 of a frame.
    EXPECT_EQ(out.calls, 3);
    EXPECT_EQ(y.size(), 1152u);
    EXPECT_TRUE(out.pcm[1].empty());
    EXPECT_GT(peak(y), 1.0f);
}

TEST(Layer2Frame, GroupedCodewordsAboveRangeWrap)
{
    struct row {
        int sb, a, width;
        uint32_t high;
        // Number of valid codewords, the step count cubed: 27, 125 or 729. The field can hold
        // more, and 31 must decode like 31 % 27 = 4.
        uint32_t n3;
    } const rows[] = {
        {0, 1, 5, 31, 27},      // 3 steps
        {3, 2, 7, 127, 125},    // 5 steps
        {3, 4, 10, 1023, 729},  // 9 steps
        {3, 4, 10, 729, 729},
    };
    for (const row& r : rows) {
        l2_frame high = mono_l2(r.sb, r.a, 10, r.high, r.width, 0, false, 1);
        std::vector<float> y_high = decode_mono_l2(high);
        l2_frame low = mono_l2(r.sb, r.a, 10, r.high % r.n3, r.width, 0, false, 1);
        std::vector<float> y_low = decode_mono_l2(low);
        EXPECT_EQ(y_high, y_low) << r.high;
    }
}

TEST(Layer2Frame, GroupedCodeMiddleDigitIsZero)
{
    // 3 steps: codeword 13 holds the digits (1, 1, 1), the middle level.
    l2_frame f = mono_l2(0, 1, 0, 13, 5, 0, false, 1);
    EXPECT_EQ(peak(decode_mono_l2(f)), 0.0f);
    // Codeword 5 has the base 3 digits 2, 1 and 0, so the outer levels appear, scaled by the
    // largest factor.
    l2_frame g = mono_l2(0, 1, 0, 5, 5, 0, false, 1);
    EXPECT_GT(peak(decode_mono_l2(g)), 1000.0f);
}

TEST(Layer2Frame, ScaleFactor63IsSilence)
{
    l2_frame f = mono_l2(0, 3, 63, 15, 4);
    // Entry 63 is 1e-20 and not zero, so the output is only nearly zero.
    EXPECT_LT(peak(decode_mono_l2(f)), 1e-15f);
}

TEST(Layer2Frame, CrcMatchDecodes)
{
    l2_frame f = mono_l2(0, 3, 20, 5, 4, 1);
    std::vector<float> plain = decode_mono_l2(f);
    EXPECT_GT(peak(plain), 1.0f);
    l2_frame u = mono_l2(0, 3, 20, 5, 4, 0);
    // The unprotected frame is 16 bits shorter in front of the allocations; equal samples show
    // that the CRC word is stepped over.
    EXPECT_EQ(plain, decode_mono_l2(u));
}

TEST(Layer2Frame, CrcMismatchMutes)
{
    l2_frame f = mono_l2(0, 3, 20, 5, 4, 1, true);
    ::testing::internal::CaptureStderr();
    std::vector<float> y = decode_mono_l2(f);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR (3004)"), std::string::npos) << err;
    EXPECT_EQ(out.calls, 3);
    // A muted frame keeps its full length, so the output does not lose time.
    EXPECT_EQ(y.size(), 1152u);
    EXPECT_EQ(peak(y), 0.0f);
}

TEST(Layer2Frame, MutedFramePlaysOutTheFilterTail)
{
    l2_frame good = mono_l2(0, 3, 20, 5, 4, 1);
    l2_frame bad = mono_l2(0, 3, 20, 5, 4, 1, true);
    // Called once only: the second decode must find the filter memory of the first, and its
    // samples are appended in out, 2 x 1152 = 2304.
    reset();
    decode_l2(dec.records(), good.w.bytes.data(), nullptr, &good.h, 0, 0, collect);
    // The last slots of the good frame still ring in the filter memory.
    ::testing::internal::CaptureStderr();
    decode_l2(dec.records(), bad.w.bytes.data(), nullptr, &bad.h, 0, 0, collect);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.pcm[0].size(), 2304u);
    // The synthesis window spans 512 samples, so what is left of the good frame comes out at the
    // start of the muted one.
    std::vector<float> tail(out.pcm[0].begin() + 1152, out.pcm[0].begin() + 1152 + 512);
    EXPECT_GT(peak(tail), 1.0f);
}

TEST(Layer2Frame, ParseOnly)
{
    l2_frame good = mono_l2(0, 3, 20, 5, 4, 1);
    decode_mono_l2(good, 1);
    // Parse-only delivers nothing for a good frame, yet a bad CRC below still gives three blocks
    // of silence.
    EXPECT_EQ(out.calls, 0);
    l2_frame bad = mono_l2(0, 3, 20, 5, 4, 1, true);
    ::testing::internal::CaptureStderr();
    std::vector<float> y = decode_mono_l2(bad, 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.calls, 3);
    EXPECT_EQ(peak(y), 0.0f);
}

TEST(Layer2Frame, IllegalRateForMono)
{
    bit_writer w;
    frame_header h = put_header(w, 2, 1, 11, 1, 3, 0, 0);  // 224 kbit/s mono
    reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decode_l2(dec.records(), w.bytes.data(), nullptr, &h, 0, 0, collect), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR (2001)"), std::string::npos) << err;
    EXPECT_NE(err.find("(decode_l2) illegal bitrate/mode combination"), std::string::npos);
    EXPECT_EQ(out.calls, 0);
}

TEST(Layer2Frame, StereoAt384Decodes)
{
    bit_writer w;
    frame_header h = put_header(w, 2, 1, 14, 1, 0, 0, 0);
    reset();
    EXPECT_EQ(decode_l2(dec.records(), w.bytes.data(), nullptr, &h, 0, 0, collect), 0);
    // Three blocks for two channels. The body is all zeros, so this checks acceptance of the rate
    // and not the sound.
    EXPECT_EQ(out.calls, 6);
    EXPECT_EQ(out.pcm[1].size(), 1152u);
}

TEST(Layer2Frame, AncillaryBitsBehindTheSamples)
{
    l2_frame f = mono_l2(0, 3, 20, 5, 4);
    init_ancillary(dec.records()->ancillary, ANC_MODE_BITSTREAM, 1);
    decode_mono_l2(f);
    anc_buffer* a = dec.records()->ancillary;
    // The frame is 144 x 80000 / 48000 = 240 bytes or 1920 bits, and the samples end at 32 + 88 +
    // 2 + 6 + 144 = 272. That leaves 1648 bits, or 206 bytes with no carry.
    int32_t expect_bits = f.h.frame_bits - static_cast<int32_t>(f.end_of_samples);
    EXPECT_EQ(a->write_pos - a->read_pos, expect_bits / 8);
    EXPECT_EQ(a->carry_bits, expect_bits % 8);

    init_ancillary(dec.records()->ancillary, ANC_MODE_BITSTREAM, 1);
    decode_mono_l2(f, 1);
    EXPECT_EQ(dec.records()->ancillary->write_pos, 0);
    // Extraction is switched off again because later tests use the same decoder.
    init_ancillary(dec.records()->ancillary, ANC_MODE_BITSTREAM, 0);
}

TEST(Layer2Frame, AllocationsBeyondTheFrameStayInBounds)
{
    // Stereo frame at 32 kbit/s claiming the widest codes everywhere: far
    // more sample bits than the frame holds.
    bit_writer w;
    frame_header h = put_header(w, 2, 1, 14, 0, 0, 0, 0);
    // The index selects a table for 384 kbit/s, then the length is cut to 1152 bits. With ones
    // throughout, the allocations ask for far more than that.
    h.frame_bits = 8 * 144;
    for (size_t i = 4; i < 144; ++i) w.bytes[i] = 0xFF;
    reset();
    EXPECT_EQ(decode_l2(dec.records(), w.bytes.data(), nullptr, &h, 0, 0, collect), 0);
    EXPECT_EQ(out.calls, 6);
}

TEST(Layer2Frame, JointBoundAboveSblimitSharesNothing)
{
    // 96 kbit/s joint stereo at 48 kHz: table c (sblimit 8), bound 16.
    static const int nbal[8] = {4, 4, 3, 3, 3, 3, 3, 3};
    // Extension 3 puts the bound at 16, behind the last subband, so nothing is shared. Extension 0
    // puts it at 4, so subband 7 is shared.
    for (int ext : {3, 0}) {
        bit_writer w;
        frame_header h = put_header(w, 2, 1, 6, 1, 1, ext, 0);
        int bound = 4 * ext + 4;
        for (int sb = 0; sb < 8; ++sb) {
            uint32_t a1 = sb == 7 ? 4 : 0;  // 15 steps, channel 1 only
            if (sb < bound) {
                w.put(0, nbal[sb]);
                w.put(a1, nbal[sb]);
            } else {
                w.put(a1, nbal[sb]);
            }
        }
        // Above the bound one allocation serves both channels, but scfsi and scale factor are
        // still written per channel. Below it only channel 1 has an allocation and needs them.
        int coded = bound > 7 ? 1 : 2;
        for (int k = 0; k < coded; ++k) w.put(2, 2);
        for (int k = 0; k < coded; ++k) w.put(12, 6);
        for (int g = 0; g < 12; ++g)
            for (int k = 0; k < 3; ++k) w.put(k == 1 ? 14 : 2, 4);
        reset();
        EXPECT_EQ(decode_l2(dec.records(), w.bytes.data(), nullptr, &h, 0, 0, collect), 0);
        ASSERT_EQ(out.pcm[1].size(), 1152u);
        EXPECT_GT(peak(out.pcm[1]), 100.0f) << ext;
        if (ext == 3)
            EXPECT_EQ(peak(out.pcm[0]), 0.0f);
        else
            EXPECT_EQ(out.pcm[0], out.pcm[1]);  // shared codes, same scale factor
    }
}

// ---------------------------------------------------------------- Layer I

// A Layer I frame (448 kbit/s at 48 kHz) with the given allocation, scale
// factor index and sample code per subband, the same code in every slot.
struct l1_spec {
    int mode = 3, ext = 0;
    // One value for both channels: 0 writes nothing more for the subband, and a gives codes of a +
    // 1 bits.
    int alloc[32] = {};
    int scf[2][32] = {};
    uint32_t code[32] = {};
};

frame_header build_l1(bit_writer& w, const l1_spec& s, int protect, bool bad_crc)
{
    frame_header h = put_header(w, 3, 1, 14, 1, s.mode, s.ext, protect);
    int nch = s.mode == 3 ? 1 : 2;
    // Outside joint stereo the bound is 32, so no subband is shared.
    int bound = s.mode == 1 ? 4 * s.ext + 4 : 32;
    for (int sb = 0; sb < 32; ++sb) {
        int times = (nch == 2 && sb < bound) ? 2 : 1;
        for (int k = 0; k < times; ++k) w.put(static_cast<uint32_t>(s.alloc[sb]), 4);
    }
    if (protect) seal_crc(w, &h, static_cast<int>(w.pos) - 48, bad_crc);
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (s.alloc[sb]) w.put(static_cast<uint32_t>(s.scf[ch][sb]), 6);
    for (int t = 0; t < 12; ++t)
        for (int sb = 0; sb < 32; ++sb) {
            // From the bound up a code is written once for both channels, while the scale factors
            // above were written for both.
            int times = (nch == 2 && sb < bound) ? 2 : 1;
            for (int k = 0; k < times; ++k)
                if (s.alloc[sb]) w.put(s.code[sb], s.alloc[sb] + 1);
        }
    return h;
}

void decode_l1_spec(const l1_spec& s, int protect = 0, bool bad_crc = false)
{
    bit_writer w;
    frame_header h = build_l1(w, s, protect, bad_crc);
    reset();
    decode_l1(dec.records(), w.bytes.data(), nullptr, &h, 0, collect);
}

TEST(Layer1Frame, MonoDeliversOneBlock)
{
    l1_spec s;
    s.alloc[2] = 4;
    s.scf[0][2] = 10;
    s.code[2] = 3;
    decode_l1_spec(s);
    EXPECT_EQ(out.calls, 1);
    // 12 slots of 32 subbands give 384 samples.
    EXPECT_EQ(out.pcm[0].size(), 384u);
    EXPECT_GT(peak(out.pcm[0]), 1.0f);
}

TEST(Layer1Frame, Allocation15IsSilentAndConsumes16Bits)
{
    l1_spec with15;
    with15.alloc[0] = 15;
    with15.code[0] = 0xFFFF;
    with15.alloc[5] = 3;
    with15.scf[0][5] = 12;
    with15.code[5] = 2;
    decode_l1_spec(with15);
    std::vector<float> a = out.pcm[0];

    l1_spec without = with15;
    without.alloc[0] = 0;
    decode_l1_spec(without);
    // The first frame has a scale factor and 16-bit codes for subband 0, the second has neither.
    // Equal output shows that those bits are consumed exactly, or subband 5 would be read from the
    // wrong place.
    EXPECT_EQ(a, out.pcm[0]);
}

TEST(Layer1Frame, CrcMismatchStillPlays)
{
    l1_spec s;
    s.mode = 0;
    s.alloc[1] = 5;
    s.scf[0][1] = 8;
    s.scf[1][1] = 9;
    s.code[1] = 7;
    decode_l1_spec(s, 1, false);
    // Copies, because the next decode empties out.
    std::vector<float> good[2] = {out.pcm[0], out.pcm[1]};
    ::testing::internal::CaptureStderr();
    decode_l1_spec(s, 1, true);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR (3004)"), std::string::npos) << err;
    // Unlike Layer II, a mismatch is reported here but the samples come out unchanged.
    EXPECT_EQ(out.pcm[0], good[0]);
    EXPECT_EQ(out.pcm[1], good[1]);
    EXPECT_GT(peak(good[1]), 1.0f);
}

TEST(Layer1Frame, JointStereoSharesCodesAboveBound)
{
    l1_spec s;
    s.mode = 1;
    s.ext = 0;  // bound 4
    s.alloc[9] = 6;
    s.scf[0][9] = 6;
    s.scf[1][9] = 9;  // one factor of two lower
    s.code[9] = 100;
    decode_l1_spec(s);
    ASSERT_EQ(out.pcm[1].size(), 384u);
    EXPECT_GT(peak(out.pcm[0]), 10.0f);
    // Index 6 is 16384 and index 9 is 8192, so the same codes come out at half the level in
    // channel 1.
    for (size_t i = 0; i < 384; ++i) EXPECT_NEAR(out.pcm[1][i], 0.5f * out.pcm[0][i], 1e-3f) << i;
}

TEST(Layer1Frame, NoAncillaryExtraction)
{
    l1_spec s;
    s.alloc[0] = 2;
    s.code[0] = 1;
    init_ancillary(dec.records()->ancillary, ANC_MODE_BITSTREAM, 1);
    decode_l1_spec(s);
    EXPECT_EQ(dec.records()->ancillary->write_pos, 0);
    EXPECT_EQ(dec.records()->ancillary->carry_bits, 0);
    init_ancillary(dec.records()->ancillary, ANC_MODE_BITSTREAM, 0);
}

}  // namespace
