// Every processor level decodes Layers I and II as the portable code does
// (sample reading and requantisation, the filterbank), compared as floats.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "l12_test_util.h"
#include "layer12/l12_internal.h"
#include "tests/common/levels.h"

namespace {

TEST(Levels, StreamsDecodeTheSameAtEveryLevel)
{
    // Both layers, every mode, the low sampling frequencies, free format.
    for (const char* name : {"conformance/l1-fl1.bit",
                             "conformance/l2-fl10.bit",
                             "conformance/l2-fl13.bit",
                             "l12_joint_44k_128.mp2",
                             "l12_dual_44k_224.mp2",
                             "l12_lsf_mono_16k_32.mp2",
                             "l12_free_44k_320.mp2",
                             "l12_stereo_48k_384.mp2"}) {
        const std::vector<uint8_t> bits = l12test::read_file(l12test::data_path(name));
        ASSERT_FALSE(bits.empty()) << name;
        std::vector<float> portable[2];
        testutil::for_each_level([&](int level) {
            const int frames = l12test::decode_stream(bits);
            EXPECT_GT(frames, 10) << name;
            if (level == SIMD_PORTABLE) {
                portable[0] = l12test::out.pcm[0];
                portable[1] = l12test::out.pcm[1];
                return;
            }
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(testutil::first_difference(l12test::out.pcm[ch], portable[ch]), -1)
                    << testutil::level_name(level) << " " << name << " channel " << ch;
        });
    }
}

// Layer II frames of random bits behind legal headers: every allocation
// value of every table is drawn, plain and grouped codes, scale factors up
// to 63 and subbands joint stereo shares, all requantised at each level as
// the portable code does.
TEST(Levels, RandomLayer2FramesRequantiseTheSameAtEveryLevel)
{
    struct header_case {
        int id, bitrate_index, fs, mode, mode_ext;
        const char* what;
    };
    const header_case cases[] = {
        {1, 5, 1, 3, 0, "table a, mono 80 kbit/s at 48 kHz"},
        {1, 11, 0, 0, 0, "table b, stereo 192 kbit/s at 44.1 kHz"},
        {1, 2, 1, 3, 0, "table c, mono 40 kbit/s at 48 kHz"},
        {1, 3, 2, 3, 0, "table d, mono 48 kbit/s at 32 kHz"},
        {1, 14, 1, 1, 0, "joint stereo from subband 4"},
        {1, 14, 1, 1, 3, "joint stereo from subband 16"},
        {1, 10, 0, 2, 0, "dual channel"},
        {0, 8, 1, 1, 1, "table e, joint stereo at 24 kHz"},
    };
    std::mt19937 rng(2);
    for (const header_case& c : cases) {
        frame_header h;
        const uint8_t head[6] = {0xFF,
                                 static_cast<uint8_t>(0xE5 | c.id << 3),
                                 static_cast<uint8_t>(c.bitrate_index << 4 | c.fs << 2),
                                 static_cast<uint8_t>(c.mode << 6 | c.mode_ext << 4),
                                 0,
                                 0};
        ASSERT_TRUE(l12test::parse_header(head, &h)) << c.what;
        calc_frame_length(l12test::dec.records()->sync, &h, 0);
        const size_t bytes = static_cast<size_t>(h.frame_bits / 8);
        ASSERT_GT(bytes, 4u) << c.what;
        std::vector<uint8_t> stream;
        for (int f = 0; f < 24; ++f) {
            stream.insert(stream.end(), head, head + 4);
            for (size_t i = 4; i < bytes; ++i) stream.push_back(static_cast<uint8_t>(rng()));
        }
        std::vector<float> portable[2];
        testutil::for_each_level([&](int level) {
            EXPECT_EQ(l12test::decode_stream(stream), 24) << c.what;
            if (level == SIMD_PORTABLE) {
                portable[0] = l12test::out.pcm[0];
                portable[1] = l12test::out.pcm[1];
                return;
            }
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(testutil::first_difference(l12test::out.pcm[ch], portable[ch]), -1)
                    << testutil::level_name(level) << ", " << c.what << ", channel " << ch;
        });
    }
}

// Every allocation value of two subbands of table a (3-, 5-, 7- and 9-step
// grouped codes, plain codes of 3 to 16 bits), codes with the top bit set
// and clear: at every level each time slot holds exactly the value of the
// class formula, x = (top bit ? D : D - C) + 2 / steps * (lower bits) in
// double, times the scale factor (negated where the transform order
// wants), rounded once to float.
TEST(Levels, Layer2SamplesAreTheClassFormulaAtEveryLevel)
{
    const l2_alloc_table& table = l2_alloc_tables[0];  // mono 80 kbit/s at 48 kHz
    const int scf = 5;
    for (int sb : {0, 3})
        for (int a = 1; a < (1 << table.nbal[sb]); ++a) {
            const int width = table.row[sb]->codeword_bits[a];
            const l2_quant_class& q = l2_quant_classes[table.row[sb]->quant_class[a]];
            if (width == 0) continue;
            // One frame: 36 codes (12 codewords when grouped) of varied values.
            std::vector<uint8_t> bytes(240, 0);
            size_t at = 0;
            auto put = [&](uint32_t v, int n) {
                for (int i = n - 1; i >= 0; --i, ++at)
                    if ((v >> i) & 1) bytes[at >> 3] |= static_cast<uint8_t>(0x80 >> (at & 7));
            };
            put(0xFFFD, 16);  // Layer II, no CRC
            put(0x54C0, 16);  // 80 kbit/s, 48 kHz, mono
            for (int s = 0; s < table.sblimit; ++s) put(s == sb ? static_cast<uint32_t>(a) : 0, table.nbal[s]);
            put(2, 2);  // one scale factor for the three parts
            put(scf, 6);
            const int bits = width > 0 ? width : -width;
            const int steps = width > 0 ? 0 : (bits == 5 ? 3 : bits == 7 ? 5 : 9);
            std::vector<uint32_t> codes;
            for (int g = 0; g < 12; ++g) {
                if (width > 0) {
                    for (int j = 0; j < 3; ++j) {
                        const uint32_t c = static_cast<uint32_t>((3 * g + j) * 40503u + 7u) & ((1u << bits) - 1);
                        put(c, bits);
                        codes.push_back(c);
                    }
                } else {
                    uint32_t v = static_cast<uint32_t>(g * 40503u + 3u) % static_cast<uint32_t>(steps * steps * steps);
                    put(v, bits);
                    for (int j = 0; j < 3; ++j, v /= static_cast<uint32_t>(steps))
                        codes.push_back(v % static_cast<uint32_t>(steps));
                }
            }
            int position = 0;
            while (transform_order[position] != sb) ++position;
            const double m = (position >= 16 ? -1.0 : 1.0) * static_cast<double>(scalefactor_table[scf]);
            testutil::for_each_level([&](int level) {
                ASSERT_EQ(l12test::decode_stream(bytes), 1);
                const float* column = l12test::dec.records()->l12->part_columns[0][position];
                for (int t = 0; t < 36; ++t) {
                    const uint32_t c = codes[static_cast<size_t>(t)];
                    const double x = ((c & q.mask) ? static_cast<double>(q.d) : static_cast<double>(q.d) - q.c) +
                                     static_cast<double>(q.finv) * static_cast<double>(c & (q.mask - 1u));
                    EXPECT_EQ(column[t], static_cast<float>(x * m))
                        << testutil::level_name(level) << ", subband " << sb << ", allocation " << a << ", slot " << t;
                }
            });
        }
}

}  // namespace
