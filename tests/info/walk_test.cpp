// The headers-only walk: lengths as gapless decoding gives them, the
// stream record, and damage counted where the stream breaks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "info/info.h"

namespace {

// Checks the stream walk against sample files with known contents and against buffers made from
// them. Tests load a file into memory, run it through walk_stream or walk_to_frame, and compare
// the fields left in a stream_walk. Damage is done to the bytes in memory, so one file can serve
// several tests.
std::vector<uint8_t> load(const char* name)
{
    std::ifstream f(std::string(NADRI_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

stream_walk walk(const std::vector<uint8_t>& b)
{
    stream_walk w;
    walk_stream(b.data(), 0, static_cast<int64_t>(b.size()), &w);
    return w;
}

TEST(Walk, RecordOfTheEncoder)
{
    const stream_walk w = walk(load("sample.mp3"));
    ASSERT_TRUE(w.found);
    EXPECT_EQ(w.layer, 3);
    EXPECT_EQ(w.version, 1);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.record, STREAM_RECORD_INFO);
    EXPECT_TRUE(w.has_extension);
    EXPECT_STREQ(w.encoder, "LAME3.100");
    EXPECT_EQ(w.delay, 576);
    EXPECT_EQ(w.padding, 756);
    EXPECT_EQ(w.frames, 116);  // the record is not counted
    // The count in the record agrees with the frames walked: 116 x 1152 = 133632, less 1105 and
    // 227, leaves exactly three seconds at 44.1 kHz.
    EXPECT_EQ(w.record_frames, 116);
    // 116 x 1152 - (576 + 529) - (756 - 529), as -gap delivers them.
    EXPECT_EQ(w.samples, 132300);
    EXPECT_EQ(w.bitrate, 96);
    EXPECT_FALSE(w.vbr);
    EXPECT_TRUE(w.exact);
    EXPECT_TRUE(w.has_track_gain);
    EXPECT_EQ(w.sync_losses, 0);
    EXPECT_EQ(w.bytes_skipped, 0);
}

TEST(Walk, StreamsWithoutRecord)
{
    const struct {
        // Version 25 is MPEG-2.5, which has the 8 kHz rate; -1 for frames leaves the count
        // unchecked.
        const char* name;
        int layer, version, rate, channels, bitrate, free_format;
        int64_t frames;
    } cases[] = {
        {"l3_44k_stereo.mp3", 3, 1, 44100, 2, 128, 0, 40},
        {"l3_8k_mono.mp3", 3, 25, 8000, 1, 16, 0, -1},
        {"l12_free_44k_320.mp2", 2, 1, 44100, 2, 320, 1, 39},
        {"l12_lsf_mono_16k_32.mp2", 2, 2, 16000, 1, 32, 0, -1},
    };
    for (const auto& c : cases) {
        const stream_walk w = walk(load(c.name));
        ASSERT_TRUE(w.found) << c.name;
        EXPECT_EQ(w.layer, c.layer) << c.name;
        EXPECT_EQ(w.version, c.version) << c.name;
        EXPECT_EQ(w.rate, c.rate) << c.name;
        EXPECT_EQ(w.channels, c.channels) << c.name;
        EXPECT_EQ(w.bitrate, c.bitrate) << c.name;
        EXPECT_EQ(w.free_format, c.free_format) << c.name;
        EXPECT_EQ(w.record, STREAM_RECORD_NONE) << c.name;
        if (c.frames >= 0) {
            EXPECT_EQ(w.frames, c.frames) << c.name;
        }
        // With no record there is no delay or padding to take off, so whole frames count: 40 x
        // 1152 = 46080 in the first case.
        EXPECT_EQ(w.samples, w.frames * w.samples_per_frame) << c.name;
        EXPECT_TRUE(w.exact) << c.name;
    }
}

TEST(Walk, DamageIsCounted)
{
    std::vector<uint8_t> b = load("l3_44k_stereo.mp3");
    const stream_walk clean = walk(b);
    // Rubbish in place of the tenth frame's header, and a cut-off end.
    size_t tenth = static_cast<size_t>(clean.first_frame_offset) + 9 * 417;
    while (!(b[tenth] == 0xFF && (b[tenth + 1] & 0xE0) == 0xE0)) ++tenth;
    // Nine frames of 128 kbit/s at 44.1 kHz take at least 9 * 417 bytes, and a padded one takes
    // 418, so the search above steps forward to the sync bits.
    std::memset(b.data() + tenth, 0x11, 4);
    b.resize(b.size() - 100);
    const stream_walk w = walk(b);
    EXPECT_GT(w.sync_losses, 0);
    EXPECT_GT(w.bytes_skipped, 100);
    EXPECT_FALSE(w.exact);
    // At least two frames must be gone, the one without a header and the one cut short: of 40, at
    // most 38 remain.
    EXPECT_LT(w.frames, clean.frames - 1);
}

TEST(Walk, ToFrame)
{
    const std::vector<uint8_t> b = load("l3_44k_stereo.mp3");
    const int64_t size = static_cast<int64_t>(b.size());
    stream_walk w;
    const int64_t first = walk_to_frame(b.data(), 0, size, 1, &w);
    ASSERT_GT(first, 0);
    // A frame here is 417 bytes plus the padding bit, which is bit 1 of the third header byte.
    EXPECT_EQ(first, w.first_frame_offset + 417 + ((b[static_cast<size_t>(w.first_frame_offset) + 2] >> 1) & 1));
    // The tenth frame starts where nine frames end.
    const int64_t tenth = walk_to_frame(b.data(), 0, size, 9, &w);
    EXPECT_EQ(w.frames, 11);  // walked two frames on, to see the frame there is taken
    EXPECT_EQ(b[static_cast<size_t>(tenth)], 0xFF);
    EXPECT_EQ(walk_to_frame(b.data(), 0, size, 39, &w), -1);  // of 40, the last has no two behind it
    EXPECT_EQ(walk_to_frame(b.data(), 0, size, 0, &w), -1);
}

TEST(Walk, NoAudio)
{
    // 0xFF in the third header byte gives bitrate index 15 and sampling frequency index 3, and
    // neither is valid.
    std::vector<uint8_t> b(5000, 0xFF);  // sync bits, but no header that holds
    stream_walk w;
    EXPECT_EQ(walk_stream(b.data(), 0, static_cast<int64_t>(b.size()), &w), 0);
    EXPECT_EQ(walk_stream(nullptr, 0, 0, &w), 0);
    const char text[] = "not audio at all, just text";
    EXPECT_EQ(starts_with_mpeg(reinterpret_cast<const uint8_t*>(text), sizeof text), 0);
    const std::vector<uint8_t> mp3 = load("l3_44k_stereo.mp3");
    EXPECT_EQ(starts_with_mpeg(mp3.data(), static_cast<int64_t>(mp3.size())), 1);
}

}  // namespace
