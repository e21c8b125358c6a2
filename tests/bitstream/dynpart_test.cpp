#include <gtest/gtest.h>
#include <cstring>
#include "bitstream/dynpart.h"
#include "base/report.h"

namespace {

TEST(Dynpart, FreshRingReadsBackOnePart)
{
    init_dynpart();
    uint8_t part[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(0, write_dynpart_buffer(part, 0, 10));
    uint16_t b = 99, c = 99;
    ASSERT_EQ(0, calc_begin_byte(0, &b, &c));
    EXPECT_EQ(9, b);
    EXPECT_EQ(10, c);
    uint8_t out[16] = {};
    ASSERT_EQ(0, read_dynpart_buffer(out, 0, b, c));
    EXPECT_EQ(0, memcmp(out, part, 10));
}

TEST(Dynpart, PointerBeyondHeldBytesIsRefusedSilently)
{
    init_dynpart();
    uint8_t part[8] = {};
    write_dynpart_buffer(part, 0, 8);
    uint16_t b = 5, c = 5;
    EXPECT_EQ(-1, calc_begin_byte(1, &b, &c));
    EXPECT_EQ(0, b);
    EXPECT_EQ(0, c);
    EXPECT_EQ(0, calc_begin_byte(0, &b, &c));
}

TEST(Dynpart, ValidStopsAtRingSize)
{
    init_dynpart();
    static uint8_t part[1000];
    for (int i = 0; i < 5; ++i) write_dynpart_buffer(part, 0, 1000);
    EXPECT_EQ(DYNPART_SIZE, udyn_ptr->valid);
    EXPECT_EQ(1000, udyn_ptr->last_written);
    uint16_t b, c;
    EXPECT_EQ(0, calc_begin_byte(728, &b, &c));
}

TEST(Dynpart, MainDataAcrossTheRingEndComesBackInOrder)
{
    init_dynpart();
    static uint8_t filler[1700];
    write_dynpart_buffer(filler, 0, 1700);
    uint8_t a[20], z[20];
    for (int i = 0; i < 20; ++i) a[i] = static_cast<uint8_t>(100 + i), z[i] = static_cast<uint8_t>(200 + i);
    write_dynpart_buffer(a, 0, 20);  // wraps after 28 bytes
    write_dynpart_buffer(z, 0, 20);
    uint16_t b, c;
    ASSERT_EQ(0, calc_begin_byte(20, &b, &c));
    uint8_t out[40];
    ASSERT_EQ(0, read_dynpart_buffer(out, 0, b, c));
    EXPECT_EQ(0, memcmp(out, a, 20));
    EXPECT_EQ(0, memcmp(out + 20, z, 20));
}

TEST(Dynpart, PartsAtBitOffsetJoinWithoutGap)
{
    init_dynpart();
    const int k = 3;
    // First part: 0b???11111 then 2 bytes, then 0b101????? (n = 3 bytes).
    uint8_t first[4] = {0x1F, 0xAA, 0x55, 0xA0};
    uint8_t second[4] = {0x0C, 0x33, 0xCC, 0x60};
    write_dynpart_buffer(first, k, 3);
    write_dynpart_buffer(second, k, 3);
    uint16_t b, c;
    ASSERT_EQ(0, calc_begin_byte(3, &b, &c));
    EXPECT_EQ(6, c);
    uint8_t out[7];
    ASSERT_EQ(0, read_dynpart_buffer(out, k, b, c));
    // Joining byte: first part's last 3 bits (101), second part's first 5 (01100).
    EXPECT_EQ(0xAC, out[3]);
    EXPECT_EQ(0x1F, out[0] & 0x1F);
    EXPECT_EQ(0xAA, out[1]);
    EXPECT_EQ(0x55, out[2]);
    EXPECT_EQ(0x33, out[4]);
    EXPECT_EQ(0xCC, out[5]);
    EXPECT_EQ(0x60, out[6] & 0xE0);
}

TEST(Dynpart, ReadRefusedWhenAskingMoreThanHeld)
{
    init_dynpart();
    uint8_t part[4] = {};
    write_dynpart_buffer(part, 0, 4);
    uint8_t out[8];
    EXPECT_EQ(-1, read_dynpart_buffer(out, 0, 4, 5));   // b > valid - 1
    EXPECT_EQ(-1, read_dynpart_buffer(out, 0, 1, 3));   // c > b + 1
    EXPECT_EQ(0, read_dynpart_buffer(out, 0, 3, 4));
}

}  // namespace

namespace {

TEST(Dynpart, OversizedWriteUnderIgnoreStaysInTheRing)
{
    set_error_ignore(1);
    init_dynpart();
    static uint8_t big[2100];
    for (int i = 0; i < 2100; ++i) big[i] = static_cast<uint8_t>(i);
    testing::internal::CaptureStderr();
    write_dynpart_buffer(big, 5, 2000);
    std::string err = testing::internal::GetCapturedStderr();
    set_error_ignore(0);
    EXPECT_NE(std::string::npos, err.find("3001"));
    EXPECT_EQ(DYNPART_SIZE, udyn_ptr->valid);
    EXPECT_GE(udyn_ptr->write, udyn_ptr->data);
    EXPECT_LT(udyn_ptr->write, udyn_ptr->data + DYNPART_SIZE);
}

}  // namespace
