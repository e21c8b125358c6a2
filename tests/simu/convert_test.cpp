// Sample converters, hexadecimal text, name composition, byte order and the
// 80-bit extended rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "simu/time_sig_internal.h"

namespace {

TEST(ByteOrder, SwapAndReturn)
{
    // Expected values below assume a little-endian host, so a host with the other byte order fails
    // here first.
    EXPECT_EQ(is_little_endian(), 1);
    EXPECT_EQ(swap_long(0x11223344), 0x44332211);
    // The constant is written unsigned because it does not fit a positive int32_t. Its bytes 80 00
    // 00 FF reversed read FF 00 00 80, so both argument and result are negative.
    EXPECT_EQ(swap_long(static_cast<int32_t>(0x800000FFu)), static_cast<int32_t>(0xFF000080u));
    EXPECT_EQ(swap_short(0x1234), 0x3412);
    // Reversing 00 FF gives 0xFF00, which must come back as a signed 16-bit value, not as 65280.
    EXPECT_EQ(swap_short(0x00FF), static_cast<int16_t>(-256));  // sign-extended
    EXPECT_EQ(return_long(-5), -5);
    EXPECT_EQ(return_short(-5), -5);
}

TEST(Convert, ShortRoundsHalfUpAndClips)
{
    // A full scale of 32767 makes the factor 1, so each row shows rounding and clipping alone. The
    // rule is floor(x + 0.5): 2.5 gives floor(3.0) = 3, while -2.5 gives floor(-2.0) = -2 and -0.5
    // gives 0. NaN has to become 0.
    struct {
        float in;
        int16_t out;
    } cases[] = {
        {32767.4f, 32767},
        {32767.5f, 32767},
        {-32768.5f, -32768},
        {-32769.0f, -32768},
        {0.49f, 0},
        {-0.5f, 0},
        {2.5f, 3},
        {-2.5f, -2},
        {1e30f, 32767},
        {-1e30f, -32768},
        {NAN, 0},
        {-1.5f, -1},
    };
    for (const auto& c : cases) {
        // The 99 is no expected result, so a converter that writes nothing fails even in the rows
        // that expect 0.
        int16_t got = 99;
        write_short(&c.in, &got, 1, 1, 32767.0f);
        EXPECT_EQ(got, c.out) << c.in;
        int16_t swapped = 99;
        write_short_swap(&c.in, &swapped, 1, 1, 32767.0f);
        // Comparing with the swapped expectation requires rounding and clipping to happen on the
        // value before its bytes are reversed.
        EXPECT_EQ(swapped, swap_short(c.out)) << c.in;
    }
}

TEST(Convert, LongClipsAndKeeps24Bits)
{
    // Full scale maps to 2^31, a factor of 65538 in single precision. 32767 * 65538 is 2147483646,
    // which rounds to 2^31 as a float; that is one above INT32_MAX and is clipped, while -2^31
    // fits exactly as INT32_MIN.
    struct {
        float in;
        int32_t out;
    } cases[] = {
        {1e10f, INT32_MAX},
        {-1e10f, INT32_MIN},
        {32767.0f, INT32_MAX},
        {-32767.0f, INT32_MIN},
        {0.0f, 0},
        {NAN, 0},
    };
    for (const auto& c : cases) {
        int32_t got = 99;
        write_long(&c.in, &got, 1, 1, 32767.0f);
        EXPECT_EQ(got, c.out) << c.in;
        int32_t swapped = 99;
        write_long_swap(&c.in, &swapped, 1, 1, 32767.0f);
        EXPECT_EQ(swapped, swap_long(c.out)) << c.in;
    }
    // The product is rounded to single precision: 24 significant bits.
    const float one = 1.0f;
    int32_t got;
    write_long(&one, &got, 1, 1, 32767.0f);
    // The division runs in double and the quotient, about 65538.00006, is then narrowed to the
    // nearest float, 65538. The expected output for 1.0 is therefore 65538.
    const float g = static_cast<float>(2147483648.0 / 32767.0f);
    EXPECT_EQ(got, static_cast<int32_t>(static_cast<float>(std::floor(static_cast<double>(g) + 0.5))));
}

TEST(Convert, Hex24WithDecoderFullScale)
{
    // This is 8388607 / 256, so the factor is exactly 256 and full scale lands on the largest
    // 24-bit value.
    const float fs = 32767.99609375f;
    // Clipping is symmetric here: -32768 * 256 is -8388608, which would fit 24 bits, yet the
    // result must stop at -8388607. The 24-bit integer converters do go down to -8388608.
    struct {
        float in;
        int32_t out;
    } cases[] = {
        {1.0f, 256},
        {-1.0f, -256},
        {32768.0f, 8388607},
        {40000.0f, 8388607},
        {-32768.0f, -8388607},
        {-1e9f, -8388607},
    };
    for (const auto& c : cases) {
        int32_t got;
        write_hex24(&c.in, &got, 1, 1, fs);
        EXPECT_EQ(got, c.out) << c.in;
    }
}

// 24-bit integers: 256 times the 16-bit scale, rounded half up, clipped to
// the two's complement range as the 16-bit samples are; three bytes each.
TEST(Convert, Int24RoundsAndClipsAs16Bit)
{
    // Halves are taken after scaling: 0.5 / 256 becomes 0.5 and rounds to 1, its negative rounds
    // to 0. The float nearest 32767.999 is 32767.998046875, which scales to 8388607.5, rounds up
    // to 8388608 and is then clipped.
    struct {
        float in;
        int32_t out;
    } cases[] = {
        {1.0f, 256},
        {-1.0f, -256},
        {0.5f / 256, 1},
        {-0.5f / 256, 0},
        {32767.0f, 8388352},
        {32767.999f, 8388607},
        {40000.0f, 8388607},
        {-32768.0f, -8388608},
        {-1e30f, -8388608},
        {NAN, 0},
        {-1.25f, -320},
    };
    for (const auto& c : cases) {
        unsigned char le[3], be[3];
        write_int24(&c.in, le, 1, 1, 32767.0f);
        write_int24_swap(&c.in, be, 1, 1, 32767.0f);
        // Masking drops the sign extension, so -256 becomes 0xFFFF00 and can be compared with a
        // number assembled from three unsigned bytes.
        const uint32_t u = static_cast<uint32_t>(c.out) & 0xFFFFFFu;
        EXPECT_EQ(le[0] | le[1] << 8 | le[2] << 16, static_cast<int>(u)) << c.in;
        EXPECT_EQ(be[2] | be[1] << 8 | be[0] << 16, static_cast<int>(u)) << c.in;
    }
    // Stride: sample k at frame k, three bytes into the frame per channel.
    const float two[2] = {1.0f, 2.0f};
    // Two frames of two channels at three bytes each. Writing starts at the second channel, and
    // the stride of 2 counts samples, so the next one is six bytes on, at offset 9. The values 256
    // and 512 are stored low byte first as 00 01 00 and 00 02 00.
    unsigned char frames[12] = {};
    write_int24(two, frames + 3, 2, 2, 32767.0f);
    EXPECT_EQ(frames[3], 0);
    EXPECT_EQ(frames[4], 1);
    EXPECT_EQ(frames[10], 2);
    EXPECT_EQ(frames[0] | frames[6] | frames[9], 0);
}

// Floats: full scale 1.0 at 32768 of the decoder's scale, not clipped; NaN
// writes 0.
TEST(Convert, FloatScalesWithoutClipping)
{
    struct {
        float in;
        float out;
    } cases[] = {
        {32768.0f, 1.0f},
        {-32768.0f, -1.0f},
        {16384.0f, 0.5f},
        {65536.0f, 2.0f},
        {1.0f, 0x1p-15f},
        {NAN, 0.0f},
    };
    for (const auto& c : cases) {
        float got = 99.0f;
        write_float(&c.in, &got, 1, 1, 32767.0f);
        EXPECT_EQ(got, c.out) << c.in;
        // The swapped result is kept as an integer, since a reversed float pattern is no
        // meaningful number; the comparison is on bits, against the bytes copied from the expected
        // float.
        int32_t swapped, expect;
        write_float_swap(&c.in, &swapped, 1, 1, 32767.0f);
        std::memcpy(&expect, &c.out, 4);
        EXPECT_EQ(swapped, swap_long(expect)) << c.in;
    }
}

TEST(Convert, ShortSourceMembers)
{
    const int16_t in[3] = {-32768, 1, 32767};
    int16_t s[3];
    write_s_short(in, s, 3, 1, 32767.0f);
    EXPECT_EQ(s[0], -32768);
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(s[2], 32767);
    write_s_short_swap(in, s, 3, 1, 32767.0f);
    EXPECT_EQ(s[1], swap_short(1));
    // The whole-number factor: 32767 / 16000 truncates to 2.
    write_s_short(in, s, 3, 1, 16000.0f);
    EXPECT_EQ(s[1], 2);
    int32_t l[3];
    write_s_long(in, l, 3, 1, 32767.0f);
    // A 16-bit source follows the same path as a float one: 32767 reaches 2^31 after
    // single-precision rounding and is clipped.
    EXPECT_EQ(l[2], INT32_MAX);
    write_s_long_swap(in, l, 3, 1, 32767.0f);
    EXPECT_EQ(l[2], swap_long(INT32_MAX));
    write_s_hex24(in, l, 3, 1, 32767.99609375f);
    EXPECT_EQ(l[1], 256);
    // The symmetric lower limit holds for 16-bit sources too: -32768 * 256 is raised by one.
    EXPECT_EQ(l[0], -8388607);
}

TEST(Convert, StridePlacesSamplesInFrames)
{
    const float left[3] = {1, 2, 3};
    const float right[3] = {-1, -2, -3};
    int16_t frame[6] = {};
    write_short(left, frame, 3, 2, 32767.0f);
    // Each call fills one channel and must leave the other's slots alone; offset 1 with stride 2
    // touches elements 1, 3 and 5.
    write_short(right, frame + 1, 3, 2, 32767.0f);
    const int16_t expect[6] = {1, -1, 2, -2, 3, -3};
    EXPECT_EQ(0, std::memcmp(frame, expect, sizeof frame));
    float back[3];
    // When reading, the stride applies to the 16-bit side, and the floats are packed without gaps.
    read_short(frame + 1, back, 3, 2, 32767.0f);
    EXPECT_FLOAT_EQ(back[2], -3.0f);
}

TEST(Convert, ReadMembersScaleByFullScale)
{
    const int16_t s = 16384;
    const int16_t s_swapped = swap_short(s);
    float f;
    read_short(&s, &f, 1, 1, 32767.0f);
    EXPECT_FLOAT_EQ(f, 16384.0f);
    read_short_swap(&s_swapped, &f, 1, 1, 32767.0f);
    EXPECT_FLOAT_EQ(f, 16384.0f);
    // 2^30 is half of the 32-bit range, so with a full scale of 2.0 it must read as 1.0.
    const int32_t l = 1 << 30;
    const int32_t l_swapped = swap_long(l);
    read_long(&l, &f, 1, 1, 2.0f);
    EXPECT_FLOAT_EQ(f, 1.0f);
    read_long_swap(&l_swapped, &f, 1, 1, 2.0f);
    EXPECT_FLOAT_EQ(f, 1.0f);
    const int32_t h = 8388607;
    read_hex24(&h, &f, 1, 1, 32767.99609375f);
    EXPECT_FLOAT_EQ(f, 32767.99609375f);
}

std::string hex_text(const int32_t* values, int32_t count, int32_t* written)
{
    FILE* f = std::tmpfile();
    *written = write_hex24_values(values, 4, count, f);
    // The same stream is written and then read, and C requires a repositioning call between the
    // two.
    std::rewind(f);
    std::string s;
    // The character is held in an int so that EOF stays distinct from a byte of 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

TEST(Hex, EightValuesALine)
{
    const int32_t v[9] = {256, -256, 8388607, -8388607, 0, 1, 0x123456, -1, 15};
    int32_t written;
    // Each value prints as the low 24 bits in six digits and a space. The newline belongs to the
    // eighth value, so a ninth starts a new line that stays unterminated.
    EXPECT_EQ(hex_text(v, 9, &written), "000100 ffff00 7fffff 800001 000000 000001 123456 ffffff \n00000f ");
    EXPECT_EQ(written, 9);
    EXPECT_EQ(hex_text(v, 8, &written), "000100 ffff00 7fffff 800001 000000 000001 123456 ffffff \n");
}

TEST(Hex, ReadSignExtendsFrom24Bits)
{
    FILE* f = std::tmpfile();
    // Bit 23 is the sign: 800000 reads as -8388608, whereas FF leaves that bit clear and stays
    // 255. Mixed white space, an 0x prefix and a minus sign are accepted.
    std::fputs("800000 7fffff\nffff00  0x10 FF -1 zz", f);
    std::rewind(f);
    int32_t v[8] = {};
    EXPECT_EQ(read_hex24_values(v, 4, 8, f), 6);  // stops at "zz"
    EXPECT_EQ(v[0], -8388608);
    EXPECT_EQ(v[1], 8388607);
    EXPECT_EQ(v[2], -256);
    EXPECT_EQ(v[3], 16);
    EXPECT_EQ(v[4], 255);
    EXPECT_EQ(v[5], -1);
    std::fclose(f);

    // Long digit runs keep their low 32 bits instead of overflowing.
    f = std::tmpfile();
    std::fputs("123456789abcdef0123", f);
    std::rewind(f);
    EXPECT_EQ(read_hex24_values(v, 4, 2, f), 1);
    // The last eight digits are cdef0123. Of these the low 24 bits, EF0123, are kept, and the set
    // bit 23 fills the top byte with ones.
    EXPECT_EQ(static_cast<uint32_t>(v[0]), 0xFFEF0123u);
    std::fclose(f);
}

TEST(Hex, RoundTripThroughText)
{
    int32_t in[20];
    // The largest magnitude is 19 * 419430 = 7969170, below 8388607, so every value survives the
    // cut to 24 bits. Twenty values also cross two line breaks.
    for (int i = 0; i < 20; ++i) in[i] = (i % 2 ? -1 : 1) * i * 419430;
    FILE* f = std::tmpfile();
    ASSERT_EQ(write_hex24_values(in, 4, 20, f), 20);
    std::rewind(f);
    int32_t out[20];
    // A short read must stop the test, because out is uninitialised and would be compared next.
    ASSERT_EQ(read_hex24_values(out, 4, 20, f), 20);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
    std::fclose(f);
}

TEST(ComposeFilename, Examples)
{
    const char* l[] = {"_l", nullptr, ""};
    const char* r[] = {"_r"};
    // The suffix goes before the first dot of the last path component, so a.b.wav becomes
    // a_r.b.wav and the dot in dir.x is ignored. A trailing dot with nothing after it is dropped.
    struct {
        const char* base;
        const char* const* suffixes;
        int32_t index;
        const char* out;
    } cases[] = {
        {"out.wav", l, 0, "out_l.wav"},
        {"a.b.wav", r, 0, "a_r.b.wav"},
        {"dir.x/song", l, 0, "dir.x/song_l"},
        {"dir.x\\song.raw", l, 0, "dir.x\\song_l.raw"},
        {"a\\b/c.d", l, 0, "a\\b/c_l.d"},  // backslash takes precedence
        {"name.", l, 0, "name_l"},
        {"name.", nullptr, 0, "name"},
        {"out.wav", l, 1, "out.wav"},  // null entry
        {"out.wav", l, 2, "out.wav"},  // empty suffix, as the decoder passes
        {"plain", nullptr, 0, "plain"},
        {"", nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        char out[TIME_SIG_NAME_SIZE];
        ASSERT_EQ(compose_filename(out, c.base, c.index, c.suffixes), 1) << c.base;
        EXPECT_STREQ(out, c.out) << c.base;
    }
}

TEST(ComposeFilename, RefusesNamesThatDoNotFit)
{
    // 1023 characters plus the terminator just fit, so a one-character suffix is enough to be
    // refused. A refusal leaves an empty string, not a shortened name.
    std::string base(1023, 'x');
    char out[TIME_SIG_NAME_SIZE];
    EXPECT_EQ(compose_filename(out, base.c_str(), 0, nullptr), 1);
    EXPECT_EQ(std::strlen(out), 1023u);
    const char* s[] = {"_"};
    EXPECT_EQ(compose_filename(out, base.c_str(), 0, s), 0);
    EXPECT_STREQ(out, "");
    char small[8];
    // The terminator counts towards the size: abc.wav needs all 8 bytes, abcd.wav would need 9.
    EXPECT_EQ(compose_filename(small, "abc.wav", 0, nullptr, sizeof small), 1);
    EXPECT_EQ(compose_filename(small, "abcd.wav", 0, nullptr, sizeof small), 0);
}

TEST(Extended, DecoderRates)
{
    // The bytes hold sign and exponent (bias 16383), then a 64-bit mantissa with its leading 1
    // stored. 44100 is 0xAC44 with top bit 15, so the exponent is 16383 + 15 = 0x400E and the
    // mantissa starts with AC44. Zero is all zero bytes.
    struct {
        int rate;
        const char* hex;
    } cases[] = {
        {8000, "400BFA00000000000000"},
        {11025, "400CAC44000000000000"},
        {12000, "400CBB80000000000000"},
        {16000, "400CFA00000000000000"},
        {22050, "400DAC44000000000000"},
        {24000, "400DBB80000000000000"},
        {32000, "400DFA00000000000000"},
        {44100, "400EAC44000000000000"},
        {48000, "400EBB80000000000000"},
        {0, "00000000000000000000"},
        {1, "3FFF8000000000000000"},
        {-1, "BFFF8000000000000000"},
        {65536, "400F8000000000000000"},
        {32768, "400E8000000000000000"},
    };
    for (const auto& c : cases) {
        unsigned char b[10];
        Double2Extended(c.rate, b);
        char got[21];
        // Each step writes two digits and a terminator that the next step overwrites; the last
        // terminator takes element 20.
        for (int i = 0; i < 10; ++i) std::snprintf(got + 2 * i, 3, "%02X", b[i]);
        EXPECT_STREQ(got, c.hex) << c.rate;
    }
}

TEST(Extended, DwordConversions)
{
    // The value lies above INT32_MAX, so a conversion passing through a signed integer would come
    // out negative.
    EXPECT_EQ(Dword2Double(0x80000001u), 2147483649.0);
    EXPECT_EQ(Dword2Double(5), 5.0);
    EXPECT_EQ(Double2Dword(2147483649.7), 0x80000001u);
    EXPECT_EQ(Double2Dword(7.9), 7u);
    // Negative and too large inputs saturate at 0 and 0xFFFFFFFF; a plain cast of such doubles is
    // undefined in C++.
    EXPECT_EQ(Double2Dword(-3.0), 0u);
    EXPECT_EQ(Double2Dword(1e20), 0xFFFFFFFFu);
}

}  // namespace
