/*
 * Checks the bit reader and the routines built on it, mostly by comparing a fast read with the
 * same bits taken singly or picked straight from the bytes. Besides the values, many tests compare
 * the whole reader state (pointer, window, bits left, counter), since the next read starts from
 * it. The reader keeps a byte of look-ahead, so the buffers carry spare bytes behind the bits that
 * are read. Pseudo-random data comes from fixed seeds, which makes a failure repeatable.
 */
#include "bitstream/bitstream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

uint16_t crc_of(const char* text)
{
    std::vector<uint8_t> buf(text, text + strlen(text));
    // The two zero bytes give the reader something to load once the text is used up; the bit count
    // keeps them out of the CRC.
    buf.push_back(0);
    buf.push_back(0);
    bit_reader r;
    init_bit_reader(&r, buf.data());
    return update_crc(&r, 0xFFFF, static_cast<int16_t>(8 * strlen(text)));
}

// The invariant between calls: window = ((cur << 8) | next) << (8 - bits_left).
void expect_invariant(const bit_reader& r)
{
    // bits_left counts the unread bits of the byte at ptr and does not rest at 0: when a byte is
    // used up, ptr moves on and the count is 8 again. After 3 bits of AB CD it is 5 and the window
    // is 0xABCD << 3, cut to 16 bits: 0x5E68.
    ASSERT_GE(r.bits_left, 1);
    ASSERT_LE(r.bits_left, 8);
    uint16_t w = static_cast<uint16_t>(((r.ptr[0] << 8) | r.ptr[1]) << (8 - r.bits_left));
    EXPECT_EQ(r.window, w);
}

}  // namespace

TEST(BitReader, InitLoadsTwoBytes)
{
    const uint8_t b[] = {0x12, 0x34, 0x56};
    bit_reader r;
    init_bit_reader(&r, b);
    EXPECT_EQ(r.ptr, b);
    EXPECT_EQ(r.window, 0x1234);
    EXPECT_EQ(r.bits_left, 8);
    EXPECT_EQ(r.bit_counter, 0);
}

TEST(BitReader, GetbitsZeroChangesNothing)
{
    const uint8_t b[] = {0xAB, 0xCD, 0};
    bit_reader r;
    init_bit_reader(&r, b);
    // Starts in the middle of a byte, so that the state to be preserved differs from a fresh one.
    getbits(&r, 3);
    bit_reader before = r;
    EXPECT_EQ(getbits(&r, 0), 0);
    EXPECT_EQ(r.ptr, before.ptr);
    EXPECT_EQ(r.window, before.window);
    EXPECT_EQ(r.bits_left, before.bits_left);
    EXPECT_EQ(r.bit_counter, before.bit_counter);
}

TEST(BitReader, SixteenBitsAtByteBoundary)
{
    const uint8_t b[] = {0xDE, 0xAD, 0xBE, 0xEF};
    bit_reader r;
    init_bit_reader(&r, b);
    EXPECT_EQ(getbits(&r, 16), 0xDEAD);
    EXPECT_EQ(r.ptr, b + 2);
    EXPECT_EQ(r.bits_left, 8);
    EXPECT_EQ(r.bit_counter, 16);
    expect_invariant(r);
}

TEST(BitReader, MixedWidthsMatchReferenceAndKeepInvariant)
{
    uint8_t b[64];
    uint32_t x = 12345;
    for (uint8_t& v : b) {
        // A linear congruential step; the byte is taken from bits 16 to 23 because the lowest bits
        // of such a generator repeat after very few steps.
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    auto bit_at = [&](int pos) { return (b[pos / 8] >> (7 - pos % 8)) & 1; };
    bit_reader r;
    init_bit_reader(&r, b);
    int pos = 0;
    // The widths add up to 103 bits, so the three rounds begin at bit offsets 0, 7 and 6 within a
    // byte and meet different alignments.
    int widths[] = {1, 3, 16, 7, 0, 9, 2, 16, 5, 8, 11, 4, 13, 1, 1, 6};
    for (int round = 0; round < 3; ++round) {
        for (int w : widths) {
            uint32_t want = 0;
            for (int i = 0; i < w; ++i) want = (want << 1) | bit_at(pos + i);
            // The second round reads its single bits through get1bit, which shows that both calls
            // can be mixed on one reader.
            if (w == 1 && round == 1) {
                EXPECT_EQ(get1bit(&r), static_cast<int>(want));
            } else {
                EXPECT_EQ(getbits(&r, w), want);
            }
            pos += w;
            EXPECT_EQ(r.bit_counter, pos);
            expect_invariant(r);
        }
    }
}

// getbits takes its bits from the window and the bytes the window would
// load one bit at a time, so it ends in the same state as get1bit n times,
// even for a window that does not match the bytes at ptr.
TEST(BitReader, GetbitsEndsLikeSingleBits)
{
    uint8_t b[8];
    uint32_t x = 777;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    for (int window_from_memory = 0; window_from_memory < 2; ++window_from_memory)
        for (int start = 0; start < 16; ++start)
            for (int n = 1; n <= 16; ++n) {
                bit_reader a;
                init_bit_reader(&a, b);
                skipbits(&a, start);
                // The first pass spoils the window on purpose. Both readers start from the same
                // spoiled copy, so getbits must use the window's own bits and not fetch them again
                // from memory.
                if (!window_from_memory) a.window = static_cast<uint16_t>(a.window ^ 0x5A5A);
                bit_reader c = a;
                uint32_t want = 0;
                for (int i = 0; i < n; ++i) want = (want << 1) | static_cast<uint32_t>(get1bit(&c));
                EXPECT_EQ(getbits(&a, n), want) << start << " " << n;
                EXPECT_EQ(a.ptr, c.ptr);
                EXPECT_EQ(a.window, c.window);
                EXPECT_EQ(a.bits_left, c.bits_left);
                EXPECT_EQ(a.bit_counter, c.bit_counter);
            }
}

TEST(BitReader, Skipbits)
{
    const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    bit_reader r;
    init_bit_reader(&r, b);
    skipbits(&r, 0);
    EXPECT_EQ(r.ptr, b);
    EXPECT_EQ(r.window, 0x0102);
    EXPECT_EQ(r.bits_left, 8);
    skipbits(&r, 8);
    EXPECT_EQ(r.ptr, b + 1);
    EXPECT_EQ(r.bits_left, 8);
    EXPECT_EQ(r.window, 0x0203);
    // Odd amounts, crossing several bytes.
    getbits(&r, 3);
    // 3 + 13 bits are two whole bytes, so the reader lands exactly on byte 3 with all 8 bits left.
    // Skipping 5 more leaves the low 3 bits of 0x04, which are 100.
    skipbits(&r, 13);  // 16 bits after byte 1 start: byte 3
    EXPECT_EQ(r.ptr, b + 3);
    EXPECT_EQ(r.bits_left, 8);
    skipbits(&r, 5);
    EXPECT_EQ(r.bits_left, 3);
    EXPECT_EQ(getbits(&r, 3), 0x04 & 7);
    EXPECT_EQ(r.bit_counter, 8 + 3 + 13 + 5 + 3);
    expect_invariant(r);
}

TEST(BitReader, BitCounterWraps)
{
    std::vector<uint8_t> b(9000 + 8, 0);  // room for the skip and the look-ahead byte
    bit_reader r;
    init_bit_reader(&r, b.data());
    uint16_t start = r.bit_counter;
    for (int i = 0; i < 4500; ++i) getbits(&r, 16);  // 72000 bits
    // The counter has 16 bits, so 72000 shows as 6464. Differences taken modulo 65536 remain right
    // across the wrap as long as fewer than 65536 bits lie between the two readings.
    EXPECT_EQ(static_cast<uint16_t>(r.bit_counter - start), static_cast<uint16_t>(72000 % 65536));
    uint16_t mid = r.bit_counter;
    skipbits(&r, 24);
    EXPECT_EQ(static_cast<uint16_t>(r.bit_counter - mid), 24);
}

TEST(Crc, KnownVectors)
{
    // 0xAEE7 is the usual check value of the CRC-16 with polynomial 0x8005, start value 0xFFFF,
    // highest bit first and no final inversion.
    EXPECT_EQ(crc_of("123456789"), 0xAEE7);
    EXPECT_EQ(crc_of("abc"), 0x44D8);
}

TEST(Crc, NonPositiveCountReadsNothing)
{
    const uint8_t b[] = {0xFF, 0xFF, 0};
    bit_reader r;
    init_bit_reader(&r, b);
    EXPECT_EQ(update_crc(&r, 0x1234, 0), 0x1234);
    EXPECT_EQ(update_crc(&r, 0x1234, -5), 0x1234);
    EXPECT_EQ(r.bit_counter, 0);
}

TEST(Crc, AnyFlippedBitChangesTheCrc)
{
    uint8_t b[] = {0xFF, 0xFB, 0x90, 0x64, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0};
    const int bits = 9 * 8;
    bit_reader r;
    init_bit_reader(&r, b);
    uint16_t good = update_crc(&r, 0xFFFF, bits);
    for (int i = 0; i < bits; ++i) {
        b[i / 8] ^= static_cast<uint8_t>(0x80 >> (i % 8));
        // The reader has to be set up again after the flip, because it loads the first two bytes
        // in advance and would otherwise still hold the old ones.
        init_bit_reader(&r, b);
        EXPECT_NE(update_crc(&r, 0xFFFF, bits), good) << "bit " << i;
        b[i / 8] ^= static_cast<uint8_t>(0x80 >> (i % 8));
    }
}

namespace {
// The field table stores addresses, so its targets live here. 0xEEEE in f_skipped marks a target
// that must not be written.
uint16_t f_flag, f_value, f_pair[2], f_skipped = 0xEEEE;
int action_calls;
void count_action() { ++action_calls; }
}  // namespace

TEST(ReadFields, ConditionsSeeValuesJustRead)
{
    // A condition is a pointer, looked at when its entry's turn comes. This lets an entry depend
    // on a flag read by an earlier entry of the same table.
    static const uint16_t zero = 0;
    const field_entry table[] = {
        {1, 1, &ever, 0, &f_flag, nullptr},
        {4, 1, &f_flag, 1, &f_value, count_action},  // read when flag is 0
        {3, 2, &f_flag, 0, f_pair, count_action},    // read when flag is 1
        {5, 1, &zero, 0, &f_skipped, count_action},  // never
    };
    // flag 1 -> entry 1 skipped, entry 2 reads two 3-bit values.
    const uint8_t b1[] = {0b10110010, 0, 0};
    bit_reader r;
    init_bit_reader(&r, b1);
    action_calls = 0;
    // A marker that four bits cannot produce, so it shows that the skipped entry left its target
    // alone.
    f_value = 0x7777;
    read_fields(&r, table, 0, 4);
    EXPECT_EQ(f_flag, 1);
    EXPECT_EQ(f_value, 0x7777);
    EXPECT_EQ(f_pair[0], 0b011);
    EXPECT_EQ(f_pair[1], 0b001);
    EXPECT_EQ(f_skipped, 0xEEEE);
    // The action runs once for the entry, not once for each of its two values, and not at all for
    // skipped entries.
    EXPECT_EQ(action_calls, 1);
    EXPECT_EQ(r.bit_counter, 7);
    // flag 0 -> entry 1 reads 4 bits, entry 2 skipped.
    const uint8_t b2[] = {0b01011000, 0, 0};
    init_bit_reader(&r, b2);
    // 0 1011 gives flag 0 and value 11 after 5 bits. action_calls is not reset, so this entry's
    // action raises it from 1 to 2.
    read_fields(&r, table, 0, 3);
    EXPECT_EQ(f_flag, 0);
    EXPECT_EQ(f_value, 0b1011);
    EXPECT_EQ(action_calls, 2);
    EXPECT_EQ(r.bit_counter, 5);
}

// Many bits at once, from every bit position of buffers only as long as the
// bits and the byte the reader reads after them: the values and the state
// of single bits, and no byte outside (checked under the sanitizers).
TEST(BitReader, LongReadsEndLikeSingleBits)
{
    uint32_t x = 4242;
    // After n bits the reader stands on byte (start + n) >> 3 and holds that byte and the next,
    // which is why the inner loop asks for two bytes from there. With size 2 the bits may reach
    // position 7 at most. The 57 bits, behind an offset of up to 7 in a byte, span no more than
    // 64.
    for (int size = 2; size <= 12; ++size)
        for (int start = 0; 8 * size - start >= 8; ++start)
            for (int n = 0; n <= 57 && ((start + n) >> 3) + 2 <= size; ++n) {
                // Allocated at the exact size, so a read past the last byte leaves the heap block
                // and a sanitizer can see it.
                std::vector<uint8_t> b(static_cast<size_t>(size));
                for (uint8_t& v : b) {
                    x = x * 1103515245u + 12345u;
                    v = static_cast<uint8_t>(x >> 16);
                }
                bit_reader a;
                init_bit_reader(&a, b.data());
                skipbits(&a, start);
                bit_reader c = a;
                uint64_t want = 0;
                for (int i = 0; i < n; ++i) want = (want << 1) | static_cast<uint64_t>(get1bit(&c));
                ASSERT_EQ(getbits_long(&a, n), want) << size << " " << start << " " << n;
                EXPECT_EQ(a.ptr, c.ptr);
                EXPECT_EQ(a.window, c.window);
                EXPECT_EQ(a.bits_left, c.bits_left);
                EXPECT_EQ(a.bit_counter, c.bit_counter);
            }
}

// Values of every width, more than one long read holds.
TEST(ArrayRoutines, ReadValuesMatchesGetbits)
{
    uint8_t b[48];
    uint32_t x = 99;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    for (int width = 0; width <= 16; ++width)
        for (int start = 0; start < 9; ++start) {
            // 21 values pass the 57 bits of one long read from width 3 on (63 bits). The largest
            // case, 8 + 21 * 16 = 344 bits, needs 43 of the 48 bytes.
            const int count = 21;
            bit_reader a, c;
            init_bit_reader(&a, b);
            skipbits(&a, start);
            c = a;
            uint16_t got[count], want[count];
            read_values(&a, got, width, count);
            for (int i = 0; i < count; ++i) want[i] = getbits(&c, width);
            for (int i = 0; i < count; ++i) EXPECT_EQ(got[i], want[i]) << width << " " << start << " " << i;
            EXPECT_EQ(a.ptr, c.ptr);
            EXPECT_EQ(a.window, c.window);
            EXPECT_EQ(a.bits_left, c.bits_left);
            EXPECT_EQ(a.bit_counter, c.bit_counter);
        }
}

TEST(ArrayRoutines, ReadValuesAndStridedBytes)
{
    const uint8_t b[] = {0xAB, 0xCD, 0xEF, 0, 0};
    bit_reader r;
    init_bit_reader(&r, b);
    uint16_t v[3];
    read_values(&r, v, 4, 3);
    EXPECT_EQ(v[0], 0xA);
    EXPECT_EQ(v[1], 0xB);
    EXPECT_EQ(v[2], 0xC);
    uint8_t d[6] = {9, 9, 9, 9, 9, 9};
    read_bytes_strided(&r, d, 6, 2, 3);  // 0xDEF -> 001101 111011 (after the C nibble)
    // The bits left are 1101 1110 1111, which split into 110111 and 101111. They go to d[0] and
    // d[3], and the bytes between keep their 9.
    EXPECT_EQ(d[0], 0b110111);
    EXPECT_EQ(d[1], 9);
    EXPECT_EQ(d[3], 0b101111);
}

TEST(ArrayRoutines, MergeBits)
{
    const uint8_t b[] = {0b10110111, 0xFF, 0};
    bit_reader r;
    init_bit_reader(&r, b);
    uint8_t t = 0b11111111;
    // The first 3 bits of t are kept and reading would go on to bit 10, but it stops at the end of
    // the byte: five bits, 10110, giving 111 10110. The result is the new fill position, 8.
    EXPECT_EQ(merge_bits(&r, &t, 3, 10), 8);
    EXPECT_EQ(t, 0b11110110);
    EXPECT_EQ(r.bit_counter, 5);
    uint8_t u = 0b10100000;
    EXPECT_EQ(merge_bits(&r, &u, 2, 3), 5);  // next bits 111
    // 10 is kept and 111 takes bits 2 to 4, replacing the 1 that stood at bit 2.
    EXPECT_EQ(u, 0b10111000);
}

TEST(ArrayRoutines, CopiesAndSums)
{
    uint8_t src[] = {250, 3, 4, 5};
    uint8_t dst[4] = {};
    copy_bytes(dst, src, 0);
    EXPECT_EQ(dst[0], 0);
    copy_bytes(dst, src, -3);
    EXPECT_EQ(dst[0], 0);
    copy_bytes(dst, src, 3);
    EXPECT_EQ(dst[2], 4);
    EXPECT_EQ(dst[3], 0);
    uint8_t d2[4];
    // The sum starts at the last argument and wraps at 8 bits: 2 + 250 + 3 + 4 + 5 = 264 gives 8.
    EXPECT_EQ(copy_bytes_sum(d2, src, 4, 2), static_cast<uint8_t>(250 + 3 + 4 + 5 + 2));
    EXPECT_EQ(d2[3], 5);
}

TEST(ArrayRoutines, CopyShortsStrided)
{
    const int16_t src[] = {7, 8, 9, 10, 11, 12};
    int16_t dst[6] = {};
    // The strides are in bytes, source before destination. A source stride of 0 repeats the first
    // value, and 2 bytes move the destination by one element.
    copy_shorts_strided(src, dst, 4, 0, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], 7);
    EXPECT_EQ(dst[4], 0);
    int16_t d2[6] = {};
    copy_shorts_strided(src, d2, 3, 5, 4);  // strides truncate to 4 and 4 bytes
    EXPECT_EQ(d2[0], 7);
    EXPECT_EQ(d2[2], 9);
    EXPECT_EQ(d2[4], 11);
    EXPECT_EQ(d2[1], 0);
}

TEST(ArrayRoutines, Interleave3)
{
    const float src[] = {0, 1, 2, 10, 11, 12, 20, 21, 22};
    float dst[9];
    // The source holds three runs of three values, and the output takes one from each run in turn:
    // value i of run j lands at 3 * i + j, so the 10 at index 3 moves to index 1.
    interleave3(src, dst, 3);
    const float want[] = {0, 10, 20, 1, 11, 21, 2, 12, 22};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[i], want[i]);
}

TEST(ArrayRoutines, ScaleGroups)
{
    float v[7] = {1, 1, 1, 1, 1, 1, 1};
    const int16_t idx[] = {150, 154, 0, 255};
    const uint8_t len[] = {2, 1, 3, 1};
    // Group g scales its len[g] values by 2^((idx[g] - 150) / 4), so 150 leaves them alone and 154
    // doubles them. The groups cover v[0..1], v[2], v[3..5] and v[6]. Index 0 is an ordinary
    // exponent, -37.5, and does not clear the values.
    scale_groups(v, idx, len, 4);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 1.0f);
    EXPECT_FLOAT_EQ(v[2], 2.0f);
    EXPECT_FLOAT_EQ(v[3], static_cast<float>(std::pow(2.0, -37.5)));
    EXPECT_FLOAT_EQ(v[5], static_cast<float>(std::pow(2.0, -37.5)));
    EXPECT_FLOAT_EQ(v[6], static_cast<float>(std::pow(2.0, (255 - 150) / 4.0)));
}
