/*
 * Exercises the byte ring that holds main data across parts. Each test sets the ring up with
 * init_dynpart, then write_dynpart_buffer appends parts that may start at a bit offset within
 * their first byte. calc_begin_byte turns a main-data pointer into a start b and a byte count c,
 * which read_dynpart_buffer uses to copy the bytes out. The pointer counts back from the start of
 * the newest part, so that part must be written before the pointer is resolved.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "bitstream/bitstream.h"
#include "base/base.h"
#include "tests/common/test_records.h"

namespace {

TEST(Dynpart, FreshRingReadsBackOnePart)
{
    test_decoder dec;
    init_dynpart(&dec->dynpart);
    uint8_t part[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(0, write_dynpart_buffer(dec.records(), part, 0, 10));
    // Both start at 99 so that the values checked below can only come from the call.
    uint16_t b = 99, c = 99;
    ASSERT_EQ(0, calc_begin_byte(dec.records(), 0, &b, &c));
    // b is a distance back from the newest byte, so 9 names the oldest of ten held bytes, and c is
    // b + 1.
    EXPECT_EQ(9, b);
    EXPECT_EQ(10, c);
    uint8_t out[16] = {};
    ASSERT_EQ(0, read_dynpart_buffer(&dec->dynpart, out, 0, b, c));
    EXPECT_EQ(0, memcmp(out, part, 10));
}

TEST(Dynpart, PointerBeyondHeldBytesIsRefusedSilently)
{
    test_decoder dec;
    init_dynpart(&dec->dynpart);
    uint8_t part[8] = {};
    write_dynpart_buffer(dec.records(), part, 0, 8);
    uint16_t b = 5, c = 5;
    // One byte before an 8-byte part needs 9 bytes, but only 8 are held. The outputs are zeroed on
    // refusal, which the starting value 5 makes visible.
    EXPECT_EQ(-1, calc_begin_byte(dec.records(), 1, &b, &c));
    EXPECT_EQ(0, b);
    EXPECT_EQ(0, c);
    EXPECT_EQ(0, calc_begin_byte(dec.records(), 0, &b, &c));
}

TEST(Dynpart, ValidStopsAtRingSize)
{
    test_decoder dec;
    init_dynpart(&dec->dynpart);
    static uint8_t part[1000];
    // The two extra rounds write at least 1000 bytes more than the ring holds, whatever the
    // remainder of the division.
    for (int i = 0; i < DYNPART_SIZE / 1000 + 2; ++i) write_dynpart_buffer(dec.records(), part, 0, 1000);
    EXPECT_EQ(DYNPART_SIZE, dec->dynpart.valid);
    EXPECT_EQ(1000, dec->dynpart.last_written);
    uint16_t b, c;
    // The largest pointer that still fits: DYNPART_SIZE - 1000 bytes back plus the newest 1000
    // fill the ring exactly.
    EXPECT_EQ(0, calc_begin_byte(dec.records(), DYNPART_SIZE - 1000, &b, &c));
}

TEST(Dynpart, MainDataAcrossTheRingEndComesBackInOrder)
{
    test_decoder dec;
    init_dynpart(&dec->dynpart);
    static uint8_t filler[DYNPART_SIZE - 28];
    write_dynpart_buffer(dec.records(), filler, 0, DYNPART_SIZE - 28);
    uint8_t a[20], z[20];
    for (int i = 0; i < 20; ++i) a[i] = static_cast<uint8_t>(100 + i), z[i] = static_cast<uint8_t>(200 + i);
    write_dynpart_buffer(dec.records(), a, 0, 20);  // wraps after 28 bytes
    // Only 8 of the 28 bytes before the ring's end are left after a, so z is split into 8 bytes
    // there and 12 at the start.
    write_dynpart_buffer(dec.records(), z, 0, 20);
    uint16_t b, c;
    ASSERT_EQ(0, calc_begin_byte(dec.records(), 20, &b, &c));
    uint8_t out[40];
    ASSERT_EQ(0, read_dynpart_buffer(&dec->dynpart, out, 0, b, c));
    EXPECT_EQ(0, memcmp(out, a, 20));
    EXPECT_EQ(0, memcmp(out + 20, z, 20));
}

TEST(Dynpart, PartsAtBitOffsetJoinWithoutGap)
{
    test_decoder dec;
    init_dynpart(&dec->dynpart);
    const int k = 3;
    // First part: 0b???11111 then 2 bytes, then 0b101????? (n = 3 bytes).
    uint8_t first[4] = {0x1F, 0xAA, 0x55, 0xA0};
    // From bit 3, three bytes touch four source bytes: 5 + 8 + 8 + 3 = 24 bits.
    uint8_t second[4] = {0x0C, 0x33, 0xCC, 0x60};
    write_dynpart_buffer(dec.records(), first, k, 3);
    write_dynpart_buffer(dec.records(), second, k, 3);
    uint16_t b, c;
    ASSERT_EQ(0, calc_begin_byte(dec.records(), 3, &b, &c));
    EXPECT_EQ(6, c);
    uint8_t out[7];
    ASSERT_EQ(0, read_dynpart_buffer(&dec->dynpart, out, k, b, c));
    // Joining byte: first part's last 3 bits (101), second part's first 5 (01100).
    EXPECT_EQ(0xAC, out[3]);
    // Only the low five bits are compared, as the three above them lie before offset k.
    EXPECT_EQ(0x1F, out[0] & 0x1F);
    EXPECT_EQ(0xAA, out[1]);
    EXPECT_EQ(0x55, out[2]);
    EXPECT_EQ(0x33, out[4]);
    EXPECT_EQ(0xCC, out[5]);
    EXPECT_EQ(0x60, out[6] & 0xE0);
}

TEST(Dynpart, ReadRefusedWhenAskingMoreThanHeld)
{
    test_decoder dec;
    init_dynpart(&dec->dynpart);
    uint8_t part[4] = {};
    write_dynpart_buffer(dec.records(), part, 0, 4);
    uint8_t out[8];
    EXPECT_EQ(-1, read_dynpart_buffer(&dec->dynpart, out, 0, 4, 5));  // b > valid - 1
    EXPECT_EQ(-1, read_dynpart_buffer(&dec->dynpart, out, 0, 1, 3));  // c > b + 1
    EXPECT_EQ(0, read_dynpart_buffer(&dec->dynpart, out, 0, 3, 4));
}

}  // namespace

namespace {

TEST(Dynpart, OversizedWriteUnderIgnoreStaysInTheRing)
{
    test_decoder dec;
    set_error_ignore(&dec->records.report, 1);
    init_dynpart(&dec->dynpart);
    static uint8_t big[DYNPART_SIZE + 400];
    for (int i = 0; i < DYNPART_SIZE + 400; ++i) big[i] = static_cast<uint8_t>(i);
    testing::internal::CaptureStderr();
    write_dynpart_buffer(dec.records(), big, 5, DYNPART_SIZE + 272);
    std::string err = testing::internal::GetCapturedStderr();
    set_error_ignore(&dec->records.report, 0);
    // With errors ignored the message still reaches stderr.
    EXPECT_NE(std::string::npos, err.find("3001"));
    EXPECT_EQ(DYNPART_SIZE, dec->dynpart.valid);
    EXPECT_GE(dec->dynpart.write, dec->dynpart.data);
    EXPECT_LT(dec->dynpart.write, dec->dynpart.data + DYNPART_SIZE);
}

// The longest legal main data: frames of free format at 640 kbit/s, their
// main-data pointer at its largest, at every bit offset.
TEST(Dynpart, LargestLegalMainDataIsHeld)
{
    test_decoder dec;
    struct {
        int part_bytes, pointer;
        const char* what;
    } const cases[] = {
        {1404, 511, "32 kHz, 320 kbit/s"},
        {2860, 511, "32 kHz, 640 kbit/s"},
        {2844, 255, "16 kHz, 640 kbit/s"},
        {5748, 255, "8 kHz, 640 kbit/s, one channel"},
        {5740, 255, "8 kHz, 640 kbit/s"},
    };
    static uint8_t part[6000];
    // Multiplying by 7 gives 256 different bytes before the pattern repeats, so data shifted by a
    // few bytes does not match.
    for (int i = 0; i < 6000; ++i) part[i] = static_cast<uint8_t>(i * 7 + 1);
    set_error_ignore(&dec->records.report, 1);
    for (const auto& c : cases)
        for (int k = 0; k < 8; k += 3) {
            init_dynpart(&dec->dynpart);
            testing::internal::CaptureStderr();
            write_dynpart_buffer(dec.records(), part + 100, k, static_cast<int16_t>(c.part_bytes));
            write_dynpart_buffer(dec.records(), part, k, static_cast<int16_t>(c.part_bytes));
            uint16_t b = 0, n = 0;
            const int ok = calc_begin_byte(dec.records(), static_cast<int16_t>(c.pointer), &b, &n);
            static uint8_t out[8192];
            const int read = read_dynpart_buffer(&dec->dynpart, out, k, b, n);
            // Must be empty: ignoring errors would otherwise let a reported overflow pass
            // unnoticed.
            EXPECT_EQ("", testing::internal::GetCapturedStderr()) << c.what;
            ASSERT_EQ(0, ok) << c.what;
            ASSERT_EQ(0, read) << c.what;
            EXPECT_EQ(c.pointer + c.part_bytes, n) << c.what;
            // The pointer's bytes are the first part's last, then the second
            // part whole (whole bytes behind the partial one at k > 0).
            const int first = k > 0 ? 1 : 0;
            EXPECT_EQ(0, memcmp(out + c.pointer + first, part + first, static_cast<size_t>(c.part_bytes - first)))
                << c.what << " k " << k;
            // At k = 0 with 1404 bytes and pointer 511, out[0] must be part[993], since the first
            // part began at part + 100 and 100 + 1404 - 511 = 993.
            EXPECT_EQ(part[100 + c.part_bytes - c.pointer + first], out[first]) << c.what << " k " << k;
        }
    set_error_ignore(&dec->records.report, 0);
}

}  // namespace
