/*
 * Tests Layer III Huffman decoding by writing codewords from a code list into bitstreams, decoding
 * them, and comparing the spectral lines, the bits consumed and the output position. Streams are
 * built in code_stream, whose reader() hands out a bit_reader and also sets the read limit inside
 * the shared decoder l3dec. The low-level tests call decode_pairs and decode_quads directly, while
 * the later ones fill an l3_granule and go through split_regions or decode_huffman. Since the read
 * limit and the error-ignore flag outlive a test inside l3dec, the fixture resets them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "layer3/l3_internal.h"
#include "layer3/tables/huffman_tables.h"
#include "huffman_code_list.h"
#include "tests/layer3/l3_test_decoder.h"

namespace {

// Test bitstream, most significant bit first, with zero slack behind it for
// the reader's look-ahead.
struct code_stream {
    // Starts zeroed because put() only ORs in one bits; a zero bit just advances the count.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    int bits = 0;
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            // Keeps at least seven zero bytes behind the byte being written. With the initial 8
            // bytes, bits 0 to 7 fit; bit 8 gives 1 + 8 > 8 and grows the buffer to 72.
            if (bits / 8 + 8 > static_cast<int>(bytes.size())) bytes.resize(bytes.size() + 64, 0);
            if ((value >> i) & 1) bytes[bits / 8] |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    // Call this only after the last put(): the reader and the decoder's read limit both point into
    // bytes, which a later resize may move. The stream must also outlive the decoding. Each call
    // replaces the limit set by an earlier stream.
    bit_reader reader() const
    {
        bit_reader r;
        init_bit_reader(&r, bytes.data());
        set_huffman_read_limit(&l3dec->l3, bytes.data() + bytes.size());
        return r;
    }
};

// The table whose codes table_select t uses.
int code_source(int t)
{
    // Several table numbers share one set of codes and differ in their linbits, so the code list
    // is searched by the source table. For example, 20 maps to 16 and 31 to 24, while 7 maps to
    // itself.
    if (t == 4) return 5;
    if (t == 14) return 13;
    if (t >= 17 && t <= 23) return 16;
    if (t >= 25) return 24;
    return t;
}

// Appends one value's escape and sign bits; returns its magnitude.
int put_value(code_stream& s, int v, int linbits, uint32_t escape, int sign)
{
    // Only the value 15 in a table with linbits carries an escape. The mask keeps the escape
    // within its field, so callers may pass any pattern: with 1 linbit, 0xFFFFFFFF becomes 1 and
    // the magnitude is 16.
    if (linbits && v == 15) {
        escape &= (1u << linbits) - 1;
        s.put(escape, linbits);
        v += static_cast<int>(escape);
    }
    // The sign follows the escape bits, and a zero has no sign bit at all. Writing one for zero
    // would shift everything behind it by a bit.
    if (v) s.put(static_cast<uint32_t>(sign), 1);
    return v;
}

// Gives a zeroed granule with the MPEG-1 long-band layout, so table_select, count1table_select and
// the region counts are all 0 until a test sets them.
l3_granule long_granule()
{
    l3_granule g;
    std::memset(&g, 0, sizeof g);
    const sfb_layout& l = sfb_width_tables[SFB_VERSION_MPEG1][0][0];
    g.sfb_widths = l.widths;
    g.sfb_count = l.count;
    g.sfb_short_count = l.short_count;
    return g;
}

class HuffmanTest : public ::testing::Test {
protected:
    void SetUp() override { set_huffman_read_limit(&l3dec->l3, nullptr); }
    // Tests leave the limit pointing into a local vector that is gone by now, and some switch
    // error ignoring on. Both would otherwise carry over into the next user of l3dec.
    void TearDown() override
    {
        set_huffman_read_limit(&l3dec->l3, nullptr);
        set_error_ignore(&l3dec.records()->report, 0);
    }
};

// Decodes one pair at a time, in two variants per codeword. Variant 0 makes x positive and y
// negative, variant 1 the reverse, and the escapes of x and y are complements. In table 16, with
// one linbit, a pair (15, 15) therefore becomes (15, 16) and then (16, 15).
TEST_F(HuffmanTest, EveryBigValueCodewordOfEveryTable)
{
    int checked = 0;
    for (int t = 1; t < 32; ++t) {
        const huffman_table& h = huffman_table_info[t];
        ASSERT_NE(h.tree, nullptr) << t;
        for (const huffman_code& c : huffman_code_list) {
            if (c.table != code_source(t)) continue;
            for (int variant = 0; variant < 2; ++variant) {
                code_stream s;
                s.put(c.code, c.length);
                const uint32_t escape = variant ? 0xFFFFFFFFu : 0x5A5Au;
                const int x = put_value(s, c.x, h.linbits, escape, variant);
                const int y = put_value(s, c.y, h.linbits, ~escape, !variant);
                // Taken before the trailing bits are added, so that it holds exactly what the
                // decoder may consume.
                const int bits = s.bits;
                s.put(variant ? 0xFFFF : 0, 16);  // trailing bits must not matter

                bit_reader r = s.reader();
                // The 7.0 filler shows up if the decoder leaves a line unwritten, which matters
                // most for zeros.
                float lines[2] = {7.0f, 7.0f};
                float* o = lines;
                ASSERT_EQ(decode_pairs(&l3dec->l3, &r, &o, &h, 1), bits) << "table " << t;
                EXPECT_EQ(o, lines + 2);
                EXPECT_EQ(r.bit_counter, bits);
                const float ex = (variant ? -1.0f : 1.0f) * pow43_table[x];
                const float ey = (variant ? 1.0f : -1.0f) * pow43_table[y];
                EXPECT_EQ(lines[0], x ? ex : 0.0f) << "table " << t << " x " << int(c.x);
                EXPECT_EQ(lines[1], y ? ey : 0.0f) << "table " << t << " y " << int(c.y);
                ++checked;
            }
        }
    }
    // Guards against passing without testing anything, for instance if the filter on c.table
    // matched no entries.
    EXPECT_GT(checked, 5000);
}

// The binary trees hold the same codes as the lookup the decoder uses.
TEST_F(HuffmanTest, TreesWalkToEveryCodeword)
{
    for (const huffman_code& c : huffman_code_list) {
        // The code list numbers the count1 tables from 32 up, so 32 selects count1_trees[0] and 33
        // selects count1_trees[1].
        const int16_t* tree = c.table < 32 ? huffman_table_info[c.table].tree : count1_trees[c.table - 32];
        int node = 0, used = 0;
        int16_t child = 0;
        do {
            // Codes are right-aligned in c.code, so the first bit of the walk is bit length - 1.
            // Each node holds two children, at 2 * node and 2 * node + 1, and a negative child is
            // a leaf.
            const int bit = (c.code >> (c.length - 1 - used)) & 1;
            child = tree[2 * node + bit];
            node = child;
            ++used;
        } while (child >= 0 && used < c.length);
        ASSERT_LT(child, 0) << int(c.table);
        EXPECT_EQ(used, c.length);
        // The cast gives the leaf's 16 bits without sign extension. For a pair, the low byte
        // indexes pair_values, bit 14 marks an escape on x and bit 13 one on y. A count1 leaf is
        // 0x8000 plus the symbol, so 0101 is 0x8005.
        const unsigned leaf = static_cast<uint16_t>(child);
        if (c.table < 32) {
            EXPECT_EQ(pair_values[leaf & 0xFF][0], c.x);
            EXPECT_EQ(pair_values[leaf & 0xFF][1], c.y);
            const bool esc = huffman_table_info[c.table].linbits > 0;
            EXPECT_EQ((leaf >> 14) & 1, esc && c.x == 15 ? 1u : 0u);
            EXPECT_EQ((leaf >> 13) & 1, esc && c.y == 15 ? 1u : 0u);
        } else {
            EXPECT_EQ(leaf, 0x8000u + c.x);
        }
    }
}

// Only the codeword itself counts towards longest_code; escape and sign bits are not in c.length.
// Tables that share codes must give the same number, and table 0, which has no codes, must give 0.
TEST_F(HuffmanTest, LongestCodesMatchTheCodeLists)
{
    for (int t = 1; t < 32; ++t) {
        int longest = 0;
        for (const huffman_code& c : huffman_code_list)
            if (c.table == code_source(t) && c.length > longest) longest = c.length;
        EXPECT_EQ(huffman_table_info[t].longest_code, longest) << t;
    }
    EXPECT_EQ(huffman_table_info[0].longest_code, 0);
}

// A whole table's codes back to back in one stream: the reader state carries
// correctly from pair to pair across byte refills.
TEST_F(HuffmanTest, ConsecutivePairsInOneStream)
{
    for (int t : {1, 7, 13, 15, 16, 23, 24, 31}) {
        const huffman_table& h = huffman_table_info[t];
        code_stream s;
        std::vector<float> expect;
        int n = 0;
        for (const huffman_code& c : huffman_code_list) {
            if (c.table != code_source(t)) continue;
            s.put(c.code, c.length);
            // The escapes vary with n and are masked in put_value. The two low bits of n run
            // through the four sign combinations: x is negative for odd n, y for n = 2, 3, 6, 7
            // and so on. A decoder that loses its place in the stream then soon yields wrong
            // lines.
            const int x = put_value(s, c.x, h.linbits, n * 37u, n & 1);
            const int y = put_value(s, c.y, h.linbits, n * 11u, (n >> 1) & 1);
            expect.push_back(x ? ((n & 1) ? -pow43_table[x] : pow43_table[x]) : 0.0f);
            expect.push_back(y ? (((n >> 1) & 1) ? -pow43_table[y] : pow43_table[y]) : 0.0f);
            ++n;
        }
        bit_reader r = s.reader();
        std::vector<float> lines(expect.size());
        float* o = lines.data();
        EXPECT_EQ(decode_pairs(&l3dec->l3, &r, &o, &h, n), s.bits) << t;
        EXPECT_EQ(lines, expect) << t;
    }
}

TEST_F(HuffmanTest, EscapeWithOneLinbit)
{
    // Table 16, x = 15, y = 0; escape bit 1 makes x 16; then x's sign 0.
    code_stream s;
    // The y value of 0 has neither escape nor sign, so only two bits follow the code. The expected
    // line is 16 to the power 4/3, about 40.3175.
    for (const huffman_code& c : huffman_code_list)
        if (c.table == 16 && c.x == 15 && c.y == 0) s.put(c.code, c.length);
    s.put(1, 1);
    s.put(0, 1);
    bit_reader r = s.reader();
    float lines[2];
    float* o = lines;
    decode_pairs(&l3dec->l3, &r, &o, &huffman_table_info[16], 1);
    EXPECT_NEAR(lines[0], 40.3174736, 1e-4);
    EXPECT_EQ(lines[1], 0.0f);
}

TEST_F(HuffmanTest, PowerTable)
{
    for (int v = 0; v < 8208; ++v) {
        const double exact = std::pow(static_cast<double>(v), 4.0 / 3.0);
        // The bound is relative, about half a unit in the last place of a float. At v = 0 it is
        // zero too, so that entry must be exactly 0.
        ASSERT_LE(std::fabs(pow43_table[v] - exact), exact * 6e-8) << v;
    }
    // Both are exact in a float: 8 is 2^3 and gives 2^4, 4096 is 2^12 and gives 2^16.
    EXPECT_EQ(pow43_table[8], 16.0f);
    EXPECT_EQ(pow43_table[4096], 65536.0f);
}

TEST_F(HuffmanTest, EveryCount1Codeword)
{
    for (const huffman_code& c : huffman_code_list) {
        if (c.table < 32) continue;
        const int sym = c.x;
        code_stream s;
        s.put(c.code, c.length);
        float expect[4];
        for (int k = 0; k < 4; ++k) {
            const int flag = (sym >> (3 - k)) & 1;
            expect[k] = 0.0f;
            if (flag) {
                s.put(k & 1, 1);
                expect[k] = (k & 1) ? -1.0f : 1.0f;
            }
        }
        const int bits = s.bits;
        bit_reader r = s.reader();
        float lines[4] = {9, 9, 9, 9};
        float* o = lines;
        // The budget equals the bits written, so the quadruple ends exactly on it and must be
        // kept.
        EXPECT_EQ(decode_quads(&l3dec->l3, &r, &o, c.table - 32, bits, lines + 4), 0);
        EXPECT_EQ(o, lines + 4);
        EXPECT_EQ(r.bit_counter, bits);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(lines[k], expect[k]) << int(c.table) << " sym " << sym << " k " << k;
    }
    // Table B: 1111 is (0, 0, 0, 0) and 0000 is (1, 1, 1, 1) before signs.
    code_stream s;
    s.put(0xF, 4);
    s.put(0x0, 4);
    s.put(0x0, 4);  // four positive signs
    bit_reader r = s.reader();
    float lines[8];
    float* o = lines;
    EXPECT_EQ(decode_quads(&l3dec->l3, &r, &o, 1, 12, lines + 8), 0);
    const float expect[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(lines[k], expect[k]);
}

// A budget below zero must act like an exhausted one: no code is read, the output pointer stays
// where it was, and the return value is 0 rather than -3.
TEST_F(HuffmanTest, Count1NegativeBudgetReadsNothing)
{
    code_stream s;
    s.put(0, 16);
    bit_reader r = s.reader();
    float lines[4] = {};
    float* o = lines;
    EXPECT_EQ(decode_quads(&l3dec->l3, &r, &o, 0, -3, lines + 4), 0);
    EXPECT_EQ(o, lines);
    EXPECT_EQ(r.bit_counter, 0);
}

struct region_case {
    int big_values, region0, region1;
    int p0, p1, p2;
};

TEST_F(HuffmanTest, SplitRegions)
{
    // MPEG-1 44.1 kHz long bands, summed: 4 8 12 16 20 24 30 36 44 52 62 74 90
    // 110 134 162 196 238 288 342 418 576.
    const region_case cases[] = {
        {0, 7, 7, 0, 0, 0},
        {2, 0, 0, 2, 0, 0},  // one band reached: region 1 empty
        {100, 3, 2, 8, 7, 85},
        {50, 2, 2, 6, 6, 38},
        {60, 7, 7, 18, 42, 0},     // region 1 cut at the big values
        {288, 15, 7, 81, 207, 0},  // r0 + r1 beyond the bands: r1 shortened
        {288, 7, 63, 18, 270, 0},  // window switching counts
        {5, 15, 7, 5, 0, 0},       // region 0 longer than the big values
    };
    for (const region_case& c : cases) {
        l3_granule g = long_granule();
        g.big_values = static_cast<uint16_t>(c.big_values);
        g.region0_count = static_cast<uint16_t>(c.region0);
        g.region1_count = static_cast<uint16_t>(c.region1);
        split_regions(l3dec.records(), &g);
        EXPECT_EQ(g.region_pairs[0], c.p0) << c.big_values;
        EXPECT_EQ(g.region_pairs[1], c.p1) << c.big_values;
        EXPECT_EQ(g.region_pairs[2], c.p2) << c.big_values;
    }
}

// A spectrum of 576 lines holds 288 pairs, but 511 would claim 1022 lines. With errors ignored,
// both big_values itself and the sum of the regions must come down to 288.
TEST_F(HuffmanTest, TooManyBigValuesAreCappedUnderIgnore)
{
    set_error_ignore(&l3dec.records()->report, 1);
    l3_granule g = long_granule();
    g.big_values = 511;
    g.region0_count = 15;
    g.region1_count = 7;
    split_regions(l3dec.records(), &g);
    EXPECT_EQ(g.big_values, 288);
    EXPECT_EQ(g.region_pairs[0] + g.region_pairs[1] + g.region_pairs[2], 288);
}

TEST_F(HuffmanTest, TableZeroRegionsAndCount1FromLineZero)
{
    // big_values 0: count1 starts at line 0. Two quadruples of table A:
    // "1" = (0,0,0,0), then 0101 = (0,0,0,1) with sign 1.
    l3_granule g = long_granule();
    g.big_values = 0;
    code_stream s;
    s.put(1, 1);
    s.put(0x5, 4);
    s.put(1, 1);
    g.part2_3_length = static_cast<uint16_t>(s.bits);
    bit_reader r = s.reader();
    float lines[576] = {};
    decode_huffman(l3dec.records(), &g, &r, lines, 0);
    EXPECT_EQ(lines[7], -1.0f);
    EXPECT_EQ(r.bit_counter, 6);

    // All regions table 0: nothing read, count1 follows at 2 * big_values.
    g = long_granule();
    g.big_values = 50;
    g.region0_count = 2;
    g.region1_count = 2;
    code_stream z;
    z.put(0x5, 4);  // (0,0,0,1)
    z.put(0, 1);    // positive
    // The last argument of decode_huffman, 20 here, is charged against part2_3_length, which
    // leaves the 5 bits written. Without that, decoding would run on into the zero bytes behind
    // them, where 000000 means (1,0,1,1), and set further lines.
    g.part2_3_length = static_cast<uint16_t>(z.bits + 20);
    r = z.reader();
    float l2[576] = {};
    decode_huffman(l3dec.records(), &g, &r, l2, 20);
    for (int i = 0; i < 576; ++i) EXPECT_EQ(l2[i], i == 103 ? 1.0f : 0.0f) << i;
}

TEST_F(HuffmanTest, Count1OverrunDropsTheLastQuadruple)
{
    // Budget of 3 bits, then a 6-bit code (1,0,1,1) with three signs: the
    // quadruple ends past the budget and is cleared again.
    l3_granule g = long_granule();
    g.big_values = 0;
    code_stream s;
    s.put(1, 1);     // (0,0,0,0)
    s.put(0x00, 6);  // 000000 = (1,0,1,1)
    s.put(0, 3);
    g.part2_3_length = 3;
    bit_reader r = s.reader();
    float lines[576] = {};
    decode_huffman(l3dec.records(), &g, &r, lines, 0);
    for (int i = 0; i < 576; ++i) EXPECT_EQ(lines[i], 0.0f) << i;
}

// The pairs take 5 bits each, 1440 in all, and fill all 576 lines. The overrunning count1 code has
// no lines of its own, yet the last four lines are cleared, so values 572 to 575 from the
// big-value part are lost. The test fixes that behaviour.
TEST_F(HuffmanTest, FullBigValuesThenOverrunClearsTheTop)
{
    // 288 pairs of table 1 code "1" (0,0) is too dull; use (1,1) = 000 with
    // signs 0: every line becomes 1.0. Then one count1 code is still read.
    l3_granule g = long_granule();
    g.big_values = 288;
    g.region0_count = 15;
    g.region1_count = 7;
    g.table_select[0] = g.table_select[1] = g.table_select[2] = 1;
    code_stream s;
    for (int i = 0; i < 288; ++i) {
        s.put(0, 3);
        s.put(0, 2);
    }
    s.put(0x5, 4);  // count1 code of 4 bits, budget 1 bit: overrun
    g.part2_3_length = static_cast<uint16_t>(288 * 5 + 1);
    bit_reader r = s.reader();
    float lines[576] = {};
    decode_huffman(l3dec.records(), &g, &r, lines, 0);
    for (int i = 0; i < 576; ++i) EXPECT_EQ(lines[i], i >= 572 ? 0.0f : 1.0f) << i;
}

// A quadruple that meets line 576 stores what fits and reads only the sign
// bits of those values.
TEST_F(HuffmanTest, LastQuadrupleCutAtTheBufferEnd)
{
    l3_granule g = long_granule();
    g.big_values = 287;
    g.region0_count = 15;
    g.region1_count = 7;
    g.table_select[0] = g.table_select[1] = g.table_select[2] = 1;
    g.count1table_select = 1;
    code_stream s;
    for (int i = 0; i < 287; ++i) s.put(1, 1);  // (0, 0)
    s.put(0x0, 4);                              // table B: (1, 1, 1, 1)
    s.put(0x2, 2);                              // signs of the two values that fit: -, +
    s.put(0x3, 2);                              // not read
    g.part2_3_length = static_cast<uint16_t>(287 + 6);
    bit_reader r = s.reader();
    float lines[576] = {};
    decode_huffman(l3dec.records(), &g, &r, lines, 0);
    EXPECT_EQ(lines[573], 0.0f);
    EXPECT_EQ(lines[574], -1.0f);
    EXPECT_EQ(lines[575], 1.0f);
    EXPECT_EQ(r.bit_counter, 287 + 6);
}

TEST_F(HuffmanTest, IllegalTablesUnderIgnoreUseTheStoredCopies)
{
    set_error_ignore(&l3dec.records()->report, 1);
    for (int t : {4, 14}) {
        const int src = t == 4 ? 5 : 13;
        l3_granule g = long_granule();
        g.big_values = 1;
        g.table_select[0] = static_cast<uint16_t>(t);
        code_stream s;
        for (const huffman_code& c : huffman_code_list)
            if (c.table == src && c.x == 1 && c.y == 2) s.put(c.code, c.length);
        // Two positive signs, one each for x = 1 and y = 2.
        s.put(0, 2);
        g.part2_3_length = static_cast<uint16_t>(s.bits);
        bit_reader r = s.reader();
        float lines[576] = {};
        decode_huffman(l3dec.records(), &g, &r, lines, 0);
        EXPECT_EQ(lines[0], 1.0f);
        EXPECT_EQ(lines[1], pow43_table[2]);
    }
}

// 4 and 14 name no code table, but a region without pairs reads nothing,
// so naming them there is no error.
TEST_F(HuffmanTest, IllegalTablesAreErrorsOnlyWhereTheRegionHoldsPairs)
{
    struct {
        int table, region, big_values;
        bool error;
    } cases[] = {
        {4, 0, 0, false},  // no big values at all
        {14, 0, 0, false},
        {14, 1, 2, false},  // region 0 takes both pairs
        {4, 2, 4, false},   // regions 0 and 1 take all four
        {4, 0, 1, true},
        {14, 0, 2, true},
        {14, 1, 5, true},  // region 0 ends at line 4, region 1 holds a pair
        {4, 2, 60, true},
    };
    set_error_ignore(&l3dec.records()->report, 1);
    for (const auto& c : cases) {
        l3_granule g = long_granule();
        g.big_values = static_cast<uint16_t>(c.big_values);
        // With both counts 0, each of the first two regions is one band of 4 lines. Region 0 holds
        // pairs 0 and 1, region 1 pairs 2 and 3, and region 2 whatever is left.
        g.region0_count = 0;
        g.region1_count = 0;
        g.table_select[c.region] = static_cast<uint16_t>(c.table);
        // Table 0 elsewhere; no bits for anything else: zero lines follow.
        std::vector<uint8_t> zeros(64, 0);
        g.part2_3_length = 0;
        bit_reader r;
        init_bit_reader(&r, zeros.data());
        set_huffman_read_limit(&l3dec->l3, zeros.data() + zeros.size());
        float lines[576] = {};
        // The message on stderr is the only thing compared. Errors are ignored in this test, so
        // decoding returns normally whether or not the table was reported.
        testing::internal::CaptureStderr();
        decode_huffman(l3dec.records(), &g, &r, lines, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.error, err.find("ERROR (3008)") != std::string::npos)
            << "table " << c.table << " region " << c.region << " big_values " << c.big_values;
    }
}

// Garbage side information over a short buffer: with the read limit set, no
// byte at or beyond the limit is touched and decoding still ends.
TEST_F(HuffmanTest, ReadLimitKeepsDecodingInsideTheBuffer)
{
    for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
        // Has no slack behind it, unlike code_stream. The granule declares 4095 bits but only 320
        // exist, so the limit rather than the bit budget has to hold the read pointer inside the
        // 40 bytes.
        std::vector<uint8_t> buffer(40, fill);
        set_huffman_read_limit(&l3dec->l3, buffer.data() + buffer.size());
        l3_granule g = long_granule();
        g.big_values = 288;
        g.region0_count = 15;
        g.region1_count = 7;
        g.table_select[0] = 13;
        g.table_select[1] = 23;
        g.table_select[2] = 31;
        g.part2_3_length = 4095;
        bit_reader r;
        init_bit_reader(&r, buffer.data());
        float lines[576] = {};
        decode_huffman(l3dec.records(), &g, &r, lines, 0);
        EXPECT_GE(r.ptr, buffer.data());
        EXPECT_LT(r.ptr, buffer.data() + buffer.size());
        for (float v : lines) EXPECT_TRUE(std::isfinite(v));
    }
}

}  // namespace
