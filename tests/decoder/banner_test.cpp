/*
 * Compares what the decoder prints to standard error at start-up, byte for byte, with fixed texts.
 * No stream is read: make() fills a header from bare field values, info() prints it while standard
 * error is captured, and a table pairs headers with their lines.
 */
#include "decoder/decoder_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string info(frame_header h)
{
    testing::internal::CaptureStderr();
    print_header_info(&h);
    return testing::internal::GetCapturedStderr();
}

frame_header make(int id, int layer, int bitrate, int sf, int mode, int sync12 = 1, int32_t bits = 0)
{
    frame_header h{};
    h.ID = static_cast<uint16_t>(id);
    h.layer = static_cast<uint16_t>(layer);
    h.bitrate_index = static_cast<uint16_t>(bitrate);
    h.sampling_frequency = static_cast<uint16_t>(sf);
    h.mode = static_cast<uint16_t>(mode);
    h.sync_bit12 = static_cast<uint16_t>(sync12);
    h.frame_bits = bits;
    return h;
}

}  // namespace

TEST(Banner, Text)
{
    std::string prog = "C:\\DOS\\NADRI.EXE";
    char* argv[] = {prog.data(), nullptr};
    testing::internal::CaptureStderr();
    print_banner("3.21", 0, argv);
    std::string frame = "|" + std::string(68, ' ') + "|\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n***    NADRI V2.72 ISO/MPEG Audio Layer III Software Only Decoder ***\n" + frame + frame + frame +
                  std::string(70, '*') + "\n");
    testing::internal::CaptureStderr();
    // A second argument of 1 silences the banner completely, not just its text.
    print_banner("3.21", 1, argv);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Banner, VersionLine)
{
    testing::internal::CaptureStderr();
    print_version("3.21", "Dec 22 2026", "00:21:15");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n*** Version:   3.21  Date:   Dec 22 2026  Time:   00:21:15");
}

TEST(Banner, StreamInformation)
{
    // Layer codes run backwards: 1 is layer III, 3 is layer I, and 0 prints as a dash. sync_bit12
    // = 0 selects the lowest rates, so ID 0 with sf 2 gives 8.0 kHz. Bit rate index 0 is free
    // format, where the rate comes from frame_bits: 3336 * 44100 / 1152 samples is about 127706
    // bit/s, cut to 127.
    struct {
        frame_header h;
        const char* text;
    } cases[] = {
        {make(1, 1, 9, 0, 0), "layer III, 44.1 kHz, 128 kbit/s, stereo"},
        {make(1, 2, 14, 1, 1), "layer II, 48.0 kHz, 384 kbit/s, joint_stereo"},
        {make(1, 3, 1, 2, 2), "layer I, 32.0 kHz, 32 kbit/s, dual_channel"},
        {make(0, 1, 8, 0, 3), "layer III, 22.1 kHz, 64 kbit/s, single_channel"},
        {make(0, 1, 2, 2, 3, 0), "layer III,  8.0 kHz, 16 kbit/s, single_channel"},
        {make(0, 1, 2, 0, 0, 0), "layer III, 11.0 kHz, 16 kbit/s, stereo"},
        {make(1, 1, 0, 0, 1, 1, 3336), "layer III, 44.1 kHz, free ca. 127 kbit/s, joint_stereo"},
        {make(1, 0, 3, 0, 0), "layer -, 44.1 kHz, 4294967295 kbit/s, stereo"},
    };
    for (const auto& c : cases) EXPECT_EQ(info(c.h), c.text);
}
