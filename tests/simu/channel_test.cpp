// Audio file channels: opening, headers, transfers, reading other writers'
// files, and the fatal errors a user can cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simu/time_sig_internal.h"

namespace {

using bytes = std::vector<unsigned char>;

// The directory is made on the first call and kept in a function static, so later calls in the
// same process return the same path. If mkdtemp fails, the shared /tmp stands in for it.
std::string temp_dir()
{
    static std::string dir;
    if (dir.empty()) {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/tmp/simu_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made ? made : "/tmp";
    }
    return dir;
}

// Removes the scratch directory after the last test (death-test children
// end before this runs).
class scratch_cleanup : public ::testing::Environment {
public:
    // If no test asked for the directory before, the call here creates it and it is removed
    // straight away.
    void TearDown() override
    {
        const std::string dir = temp_dir();
        // This is the fallback value of temp_dir(); without the early return the rm -rf below
        // would run on the system's shared directory.
        if (dir == "/tmp") return;
        // A scratch folder that does not go is only left behind.
        [[maybe_unused]] const int status = std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// The initialiser runs before main, which registers the cleanup ahead of RUN_ALL_TESTS. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const ::testing::Environment* const cleanup = ::testing::AddGlobalTestEnvironment(new scratch_cleanup);

std::string temp_path(const std::string& name) { return temp_dir() + "/" + name; }

// NADRI_TEST_DATA must expand to a string with the directory of the reference files, without
// needing a trailing slash.
std::string fixture(const std::string& name) { return std::string(NADRI_TEST_DATA) + "/" + name; }

// A file that can't be opened gives an empty vector instead of an error, so the size has to be
// checked before indexing into the result.
bytes read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is replaced. The stream closes when the function returns, so the bytes are in
// the file before a channel opens it.
void write_all(const std::string& path, const bytes& b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// There is no bounds check: at + 3 must lie inside b. The top byte is widened to unsigned before
// the shift because a value of 0x80 or more moved up by 24 would reach the sign bit of an int.
// Bytes 00 12 00 00 give 0x1200, or 4608.
uint32_t le32(const bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t le16(const bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t be32(const bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
// The result is unsigned; tests that want a sample cast it to int16_t, which turns 0x8000 into
// -32768.
uint32_t be16(const bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }
std::string id(const bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// Two channel buffers of n samples with distinct, easily checked values.
struct stereo {
    // The left channel climbs from -32768 in steps of 37 and the right one falls from 1000 in
    // steps of 1, so frame 0 is (-32768, 1000) and frame 1 is (-32731, 999). Swapped channels,
    // swapped bytes or a shifted frame therefore show up at once. The values are whole numbers
    // that fit 16 bits at the lengths used here.
    std::vector<float> left, right;
    // These point into the two vectors, so they hold as long as the object lives. A copied object
    // would still point at the storage of the one it was copied from.
    const float* buffers[2];
    explicit stereo(int n) : left(n), right(n)
    {
        for (int i = 0; i < n; ++i) {
            left[i] = static_cast<float>((i * 37) % 65536 - 32768);
            right[i] = static_cast<float>(1000 - i);
        }
        buffers[0] = left.data();
        buffers[1] = right.data();
    }
};

// Writes one frame of n stereo samples the way the decoder does.
std::string write_file(const char* name, int32_t type, int32_t rate, int16_t channels, int n)
{
    const std::string path = temp_path(name);
    // Hex output needs 4 bytes per sample and its own full scale: 32767.99609375 is 8388607 / 256,
    // the largest 24-bit value on the 16-bit scale.
    const bool hex = type == FT_HEX24;
    open_time_signal(
        0, FM_WRITE, type, 1, 2, hex ? 4 : 2, 0, path.c_str(), nullptr, -1, hex ? 32767.99609375f : 32767.0f, 1);
    // The rate and channel count reach the channel here, after the open, because the open call has
    // no rate argument.
    set_time_signal_params(0, -1, rate, channels);
    stereo s(n);
    // With n = 0 the expected return is 0 as well, so an empty file can be produced through the
    // same path.
    EXPECT_EQ(write_time_signal(0, s.buffers, n), n);
    // The parameters are given a second time between the last write and the close, so setting them
    // again in the middle of a file must leave the header and samples right.
    set_time_signal_params(0, -1, rate, channels);
    close_time_signal(0);
    return path;
}

TEST(Headers, WavLayout)
{
    const bytes b = read_all(write_file("h.wav", FT_WAVE, 44100, 2, 1152));
    // 1152 frames of 4 bytes make 4608 bytes of samples, plus 44 bytes of header. The RIFF size
    // leaves out its own 8-byte chunk head, hence 4644 below.
    ASSERT_EQ(b.size(), 4652u);
    EXPECT_EQ(id(b, 0), "RIFF");
    EXPECT_EQ(le32(b, 4), 4644u);
    EXPECT_EQ(id(b, 8), "WAVE");
    EXPECT_EQ(id(b, 12), "fmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u);
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 44100u);
    // Byte rate is 44100 frames times 4 bytes, and the next field is the 4-byte frame size itself.
    EXPECT_EQ(le32(b, 28), 176400u);
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le16(b, 34), 16u);
    EXPECT_EQ(id(b, 36), "data");
    EXPECT_EQ(le32(b, 40), 4608u);
    // Little-endian samples, interleaved.
    EXPECT_EQ(static_cast<int16_t>(le16(b, 44)), -32768);
    // The right sample of frame 0 comes directly after the left one, two bytes further on.
    EXPECT_EQ(static_cast<int16_t>(le16(b, 46)), 1000);
}

TEST(Headers, WavMonoAndEmpty)
{
    const std::string path = temp_path("mono.wav");
    open_time_signal(0, FM_WRITE, FT_WAVE, 1, 2, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
    // The 2 passed as channel count does not win over the selection: the header must say one
    // channel.
    set_time_signal_params(0, 0, 22050, 2);  // a channel selection makes it mono
    stereo s(10);
    write_time_signal(0, s.buffers, 10);
    close_time_signal(0);
    bytes b = read_all(path);
    // 44 header bytes plus 10 mono samples of 2 bytes. The byte rate follows the reduced channel
    // count too: 22050 * 2 = 44100.
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(le16(b, 22), 1u);
    EXPECT_EQ(le16(b, 32), 2u);
    EXPECT_EQ(le32(b, 28), 44100u);

    // Without any samples the file must still get a full header, with a data size of 0 and a RIFF
    // size of 44 - 8 = 36.
    b = read_all(write_file("empty.wav", FT_WAVE, 48000, 2, 0));
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le32(b, 40), 0u);
    EXPECT_EQ(le32(b, 4), 36u);
}

TEST(Headers, AiffLayout)
{
    const bytes b = read_all(write_file("h.aif", FT_AIFF, 44100, 2, 1152));
    // The header takes 54 bytes and the samples 4608. The FORM size is 4662 - 8 = 4654, or 0x122E
    // in the expected bytes.
    ASSERT_EQ(b.size(), 4662u);
    // The ten bytes from 0x40, 0x0E on are the sample rate as an 80-bit extended float: exponent
    // 0x400E means 2 to the 15th, and the mantissa starts with 0xAC44, which is 44100. The bytes
    // 4, 128 before the sample size are the frame count 1152.
    const bytes expect_head = {'F',  'O',  'R',  'M',  0, 0,  0x12, 0x2E, 'A', 'I', 'F', 'F', 'C', 'O',
                               'M',  'M',  0,    0,    0, 18, 0,    2,    0,   0,   4,   128, 0,   16,
                               0x40, 0x0E, 0xAC, 0x44, 0, 0,  0,    0,    0,   0,   'S', 'S', 'N', 'D',
                               0,    0,    0x12, 0x08, 0, 0,  0,    0,    0,   0,   0,   0};
    EXPECT_EQ(bytes(b.begin(), b.begin() + 54), expect_head);
    EXPECT_EQ(be32(b, 4), 4654u);
    // The SSND size counts the offset and block size words, 8 bytes, as well as the 4608 bytes of
    // samples.
    EXPECT_EQ(be32(b, 42), 4616u);
    // Big-endian samples.
    EXPECT_EQ(static_cast<int16_t>(be16(b, 54)), -32768);
    EXPECT_EQ(static_cast<int16_t>(be16(b, 56)), 1000);
}

TEST(Headers, AifcLayout)
{
    const bytes b = read_all(write_file("h.aifc", FT_AIFC, 44100, 2, 1152));
    // AIFC needs 18 bytes more than the 54 of AIFF: 12 for the FVER chunk and 6 for the
    // compression type and name in COMM.
    ASSERT_EQ(b.size(), 4680u);
    EXPECT_EQ(id(b, 0), "FORM");
    EXPECT_EQ(be32(b, 4), 4672u);
    EXPECT_EQ(id(b, 8), "AIFC");
    EXPECT_EQ(id(b, 12), "FVER");
    EXPECT_EQ(be32(b, 16), 4u);
    EXPECT_EQ(be32(b, 20), 0xA2805140u);
    EXPECT_EQ(id(b, 24), "COMM");
    // The 18 bytes of the plain AIFF COMM body, the 4-byte compression type and a 2-byte empty
    // name.
    EXPECT_EQ(be32(b, 28), 24u);
    EXPECT_EQ(be16(b, 32), 2u);
    EXPECT_EQ(be32(b, 34), 1152u);
    EXPECT_EQ(be16(b, 38), 16u);
    EXPECT_EQ(bytes(b.begin() + 40, b.begin() + 50), (bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(id(b, 50), "NONE");
    // A zero length byte and a pad byte: the compression name is an empty Pascal string padded to
    // an even size.
    EXPECT_EQ(be16(b, 54), 0u);
    EXPECT_EQ(id(b, 56), "SSND");
    EXPECT_EQ(be32(b, 60), 4616u);
    EXPECT_EQ(be32(b, 64), 0u);
    EXPECT_EQ(be32(b, 68), 0u);
    EXPECT_EQ(static_cast<int16_t>(be16(b, 72)), -32768);
}

TEST(Headers, SndLayout)
{
    const bytes b = read_all(write_file("h.snd", FT_SND, 32000, 2, 1152));
    ASSERT_EQ(b.size(), 4636u);
    // The big-endian words after the magic are the header size 28, the data size 0x1200 = 4608,
    // encoding 3 for 16-bit linear PCM, the rate 0x7D00 = 32000 and 2 channels. The last four zero
    // bytes are an empty annotation, which is why samples start at 28 and not at 24.
    const bytes expect_head = {'.', 's', 'n', 'd', 0,    0, 0, 28, 0, 0, 0x12, 0, 0, 0,
                               0,   3,   0,   0,   0x7D, 0, 0, 0,  0, 2, 0,    0, 0, 0};
    EXPECT_EQ(bytes(b.begin(), b.begin() + 28), expect_head);
    EXPECT_EQ(static_cast<int16_t>(be16(b, 28)), -32768);
}

TEST(Headers, RawAndHexHaveNone)
{
    bytes b = read_all(write_file("h.raw", FT_PCM, 44100, 2, 3));
    // Three stereo frames of 4 bytes and nothing else, so the first sample sits at offset 0.
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(static_cast<int16_t>(le16(b, 0)), -32768);
    EXPECT_EQ(static_cast<int16_t>(le16(b, 2)), 1000);
    // Five frames give ten values. A line is broken after eight of them, and a last line that is
    // not full gets no newline. The first value, -32768 * 256, is clipped to -8388607, so it
    // prints as 800001 and not 800000.
    b = read_all(write_file("h.hex", FT_HEX24, 44100, 2, 5));
    // -32768, 1000, -32731, 999, ... scaled by 256 and clipped to 24 bits.
    EXPECT_EQ(std::string(b.begin(), b.end()),
              "800001 03e800 802500 03e700 804a00 03e600 806f00 03e500 \n809400 03e400 ");
}

// Output past 4 GiB: the sample data is a hole in a sparse file, so nothing
// big is written. Size fields stop at 0xFFFFFFFF instead of wrapping; the
// AIFF frame count stays exact.
TEST(Headers, SizesPastFourGiBDoNotWrap)
{
    // The four header writers share this signature. It has no size argument, so a writer has to
    // work out the data size from the position of the file.
    typedef void (*header_writer)(FILE*, int32_t, int32_t, int32_t, int32_t);
    struct size_case {
        const char* name;
        header_writer write;
        int64_t end;  // position of the end of the sample data
        bool big_endian;
        size_t fields[3];  // offsets of the checked 32-bit fields (0: none)
        uint32_t expect[3];
    };
    const int64_t g4 = int64_t(1) << 32;
    // The cases sit on both sides of the limit. In w1 the RIFF size is 2^32 + 7 - 8, exactly
    // 0xFFFFFFFF without clamping, and the data size is 2^32 + 7 - 44 = 0xFFFFFFDB. In w2 the data
    // size is exactly 2^32, the first value that must clamp. w4 stays below the limit in both
    // fields. The AIFF ends are header plus 4 bytes per frame, so a1 holds 2^31 + 3 frames, or
    // 0x80000003.
    const size_case cases[] = {
        // WAV: RIFF size and data size.
        {"w1.wav", write_wav_header, g4 + 7, false, {4, 40, 0}, {0xFFFFFFFFu, 0xFFFFFFDBu, 0}},
        {"w2.wav", write_wav_header, g4 + 44, false, {4, 40, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}},
        {"w3.wav", write_wav_header, 3 * g4 + 1000, false, {4, 40, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}},
        {"w4.wav", write_wav_header, g4 - 100, false, {4, 40, 0}, {0xFFFFFF94u, 0xFFFFFF70u, 0}},
        // SND: data size, which the format reads as unknown at 0xFFFFFFFF.
        {"s1.snd", write_snd_header, g4 + 28 + 4000, true, {8, 0, 0}, {0xFFFFFFFFu, 0, 0}},
        {"s2.snd", write_snd_header, g4 + 27, true, {8, 0, 0}, {0xFFFFFFFFu, 0, 0}},
        // AIFF and AIFC: chunk sizes stop at the limit, the frame count is exact.
        {"a1.aif",
         write_aiff_header,
         54 + 4 * (g4 / 2 + 3),
         true,
         {4, 22, 42},
         {0xFFFFFFFFu, 0x80000003u, 0xFFFFFFFFu}},
        {"a2.aifc",
         write_aifc_header,
         72 + 4 * (g4 / 4 * 3 + 1),
         true,
         {4, 34, 60},
         {0xFFFFFFFFu, 0xC0000001u, 0xFFFFFFFFu}},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path(c.name);
        FILE* f = std::fopen(path.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        // Seeking past the end writes nothing, but leaves the position where the samples would
        // have ended. The cast needs a 64-bit long, since the largest end is above 12 GiB.
        ASSERT_EQ(std::fseek(f, static_cast<long>(c.end), SEEK_SET), 0);
        // Two channels of two bytes match the 4-byte frames from which the AIFF and AIFC end
        // positions were computed.
        c.write(f, 44100, 2, 2, SF_INTEGER);
        std::fclose(f);
        bytes b;
        {
            std::ifstream in(path, std::ios::binary);
            // 72 bytes cover the longest of the headers, the one of AIFC. The resize fills with
            // zeros, so a read that comes up short still leaves defined bytes.
            b.resize(72);
            in.read(reinterpret_cast<char*>(b.data()), 72);
        }
        // Offset 0 can serve as the end mark because the file's magic is there, which is not one
        // of the checked fields.
        for (int i = 0; i < 3 && c.fields[i]; ++i)
            EXPECT_EQ(c.big_endian ? be32(b, c.fields[i]) : le32(b, c.fields[i]), c.expect[i])
                << "field at " << c.fields[i];
        std::remove(path.c_str());
    }
}

TEST(Open, AutoTypeFromExtension)
{
    // The match is on the last extension and is case-sensitive: x.wav.raw is raw, and so is a.AIF.
    // Names that match nothing fall back to PCM.
    struct {
        const char* name;
        int32_t type;
        const char* compression;
    } cases[] = {
        {"a.snd", FT_SND, "SND "},
        {"a.wav", FT_WAVE, "WAVE"},
        {"a.aif", FT_AIFF, "AIFF"},
        {"a.aiff", FT_AIFF, "AIFF"},
        {"a.aifc", FT_AIFC, "AIFC"},
        {"a.hexdump", FT_HEX24, "HEX "},
        {"a.AIF", FT_PCM, "PCM "},
        {"noext", FT_PCM, "PCM "},
        {"x.wav.raw", FT_PCM, "PCM "},
    };
    for (const auto& c : cases) {
        const std::string path = temp_path(c.name);
        const time_signal_info* info =
            open_time_signal(3, FM_WRITE, FT_AUTO, 1, 2, 4, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
        EXPECT_EQ(get_io_chan_inf()[3].file_type, c.type) << c.name;
        EXPECT_STREQ(info->compression, c.compression) << c.name;
        // The rate stays at -1 until set_time_signal_params gives one.
        EXPECT_EQ(info->sample_rate, -1);
        // The pointer returned by the open goes straight into the channel table, so what it shows
        // belongs to channel 3 and changes with that channel.
        EXPECT_EQ(info, &get_io_chan_inf()[3].signal_info);
        set_time_signal_params(3, -1, 8000, 2);
        // The type found decides how samples are written: text for hex.
        const float one[1] = {1.0f};
        // Both channels read the same single sample, which is enough because just the kind of
        // output is checked.
        const float* both[2] = {one, one};
        EXPECT_EQ(write_time_signal(3, both, 1), 1);
        close_time_signal(3);
        close_time_signal(3);  // a second close finds nothing to close
        const bytes b = read_all(path);
        if (c.type == FT_HEX24) {
            ASSERT_FALSE(b.empty()) << c.name;
            EXPECT_EQ(std::string(b.begin(), b.end()).find_first_not_of("0123456789abcdefABCDEF \n"), std::string::npos)
                << c.name;
        }
    }
}

TEST(Open, ChannelSevenAndEightFiles)
{
    // The suffix goes between the base name and the extension, so many.raw becomes many_0.raw to
    // many_7.raw.
    const char* suffixes[8] = {"_0", "_1", "_2", "_3", "_4", "_5", "_6", "_7"};
    const std::string base = temp_path("many.raw");
    // Channel 7 and 8 files are the largest values accepted; the fatal tests show that channel 8
    // and 9 files are refused.
    open_time_signal(7, FM_WRITE, FT_PCM, 8, 1, 2, 0, base.c_str(), suffixes, -1, 32767.0f, 1);
    set_time_signal_params(7, -1, 8000, 1);
    const float v[8][1] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}};
    const float* buffers[8];
    for (int i = 0; i < 8; ++i) buffers[i] = v[i];
    // With one channel per file, buffer i must end up alone in file i, and its value i tells which
    // buffer arrived there.
    write_time_signal(7, buffers, 1);
    close_time_signal(7);
    for (int i = 0; i < 8; ++i) {
        const bytes b = read_all(temp_path("many_" + std::to_string(i) + ".raw"));
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(le16(b, 0), static_cast<uint32_t>(i));
    }
}

TEST(Transfer, TwoFilesOfTwoChannels)
{
    const char* suffixes[2] = {"_a", "_b"};
    const std::string base = temp_path("pair.raw");
    // The buffers are dealt out in order: the first file takes b0 and b1, the second b2 and b3.
    // Inside a file they are interleaved, so the first one holds 1, 3, 2, 4 as 16-bit words. No
    // parameters are set here, so the channel count of the open must be enough.
    open_time_signal(1, FM_WRITE, FT_PCM, 2, 2, 2, 0, base.c_str(), suffixes, -1, 32767.0f, 1);
    const float b0[2] = {1, 2}, b1[2] = {3, 4}, b2[2] = {5, 6}, b3[2] = {7, 8};
    const float* buffers[4] = {b0, b1, b2, b3};
    write_time_signal(1, buffers, 2);
    close_time_signal(1);
    EXPECT_EQ(read_all(temp_path("pair_a.raw")), (bytes{1, 0, 3, 0, 2, 0, 4, 0}));
    EXPECT_EQ(read_all(temp_path("pair_b.raw")), (bytes{5, 0, 7, 0, 6, 0, 8, 0}));

    // Read back as one channel of two files.
    open_time_signal(1, FM_READ, FT_PCM, 2, 2, 2, 0, base.c_str(), suffixes, -1, 32767.0f, 1);
    float r[4][2];
    float* out[4] = {r[0], r[1], r[2], r[3]};
    EXPECT_EQ(read_time_signal(1, out, 2), 2);
    EXPECT_EQ(r[0][1], 2.0f);
    EXPECT_EQ(r[1][0], 3.0f);
    EXPECT_EQ(r[2][0], 5.0f);
    EXPECT_EQ(r[3][1], 8.0f);
    // Running out of data is reported by a count of 0, not by a fatal error.
    EXPECT_EQ(read_time_signal(1, out, 1), 0);  // end of both files
    close_time_signal(1);
}

TEST(Transfer, ShortSourceAndLongWords)
{
    const std::string path = temp_path("s.raw");
    open_time_signal(2, FM_WRITE, FT_PCM, 1, 1, 4, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
    // The two values are the ends of the symmetric full scale. Widened to 32 bits, 32767 must fill
    // the whole range and become 0x7FFFFFFF, not 0x7FFF0000.
    const int16_t v[2] = {-32767, 32767};
    const int16_t* buffers[1] = {v};
    EXPECT_EQ(write_s_time_signal(2, buffers, 2), 2);
    close_time_signal(2);
    const bytes b = read_all(path);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(le32(b, 4), 0x7FFFFFFFu);
}

// Two channels of 16-bit samples go through an eight-at-a-time converter;
// every value must come out as the one-sample converter gives it, for the
// usual full scale and for ones that make the factor tiny or huge.
TEST(Transfer, StereoShortsMatchTheOneSampleConverter)
{
    // The list covers exact halves, where rounding modes differ, values just inside and outside
    // the 16-bit limits, magnitudes too large for an int, infinities, NaNs of both signs, a
    // negative zero and a subnormal.
    const float special[] = {0.0f,      -0.0f,    0.49f,    0.5f,     -0.5f,    -0.51f,    2.5f,
                             -2.5f,     32766.5f, 32767.4f, 32767.5f, 32768.0f, -32768.4f, -32768.5f,
                             -32769.0f, 1e10f,    -1e10f,   1e30f,    -1e30f,   INFINITY,  -INFINITY,
                             NAN,       -NAN,     1.0f / 3, 123.456f, -7.75f,   65535.0f,  3e-39f};
    const int n = 64;
    std::vector<float> left(n), right(n);
    for (int i = 0; i < n; ++i) {
        const int k = static_cast<int>(sizeof special / sizeof special[0]);
        // Once the 28 special values are used up, the left channel continues with ordinary
        // fractions: i = 28 gives 27916 - 35000.25 = -7084.25.
        left[i] = i < k ? special[i] : static_cast<float>(i * 997 % 70000) - 35000.25f;
        // Since 5 and 28 have no common factor, 28 frames in a row visit all the special values in
        // another order, so the two channels hold different ones: frame 0 pairs 0.0 with 0.5.
        right[i] = special[(i * 5 + 3) % k];
    }
    const float* buffers[2] = {left.data(), right.data()};
    for (const float full_scale : {32767.0f, 32768.0f, 1.0f, 1e-3f, 1e6f, 1e12f}) {
        const std::string path = temp_path("stereo16.raw");
        open_time_signal(3, FM_WRITE, FT_PCM, 1, 2, 2, 0, path.c_str(), nullptr, -1, full_scale, 1);
        set_time_signal_params(3, -1, 44100, 2);
        EXPECT_EQ(write_time_signal(3, buffers, n), n);
        close_time_signal(3);
        const bytes b = read_all(path);
        ASSERT_EQ(b.size(), 4u * n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) {
                int16_t want;
                // The expected value comes from the converter itself, called for one sample, so
                // this test checks that both paths agree and not which result is right.
                write_short(&buffers[c][i], &want, 1, 1, full_scale);
                // Frame i starts at byte 4 * i and channel c adds 2 bytes: i = 2, c = 1 reads at
                // 10. Comparing the integers lets NaN inputs be checked as well.
                EXPECT_EQ(static_cast<int16_t>(le16(b, 4 * i + 2 * c)), want)
                    << "full scale " << full_scale << ", value " << buffers[c][i];
            }
    }
}

struct round_trip_case {
    const char* name;
    int32_t type;
    int32_t rate;
    int16_t channels;
    const char* compression;
    // The type expected after reading can differ from the one written: an AIFC file comes back as
    // FT_AIFF, and just the compression string tells them apart.
    int32_t read_type;
};

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, ReadsBackWhatWasWritten)
{
    const round_trip_case& c = GetParam();
    const int n = 300;
    // The file comes from the same helper as the header tests, so the samples to expect are those
    // of a fresh stereo(n) below.
    const std::string path = write_file(c.name, c.type, c.rate, c.channels, n);
    // Hex text has no header to be recognised by, so its type, word size and full scale must be
    // given. Raw files can use FT_AUTO because PCM is the fallback.
    const bool hex = c.type == FT_HEX24;
    const time_signal_info* info = open_time_signal(4,
                                                    FM_READ,
                                                    hex ? FT_HEX24 : FT_AUTO,
                                                    1,
                                                    c.channels,
                                                    hex ? 4 : 2,
                                                    0,
                                                    path.c_str(),
                                                    nullptr,
                                                    -1,
                                                    hex ? 32767.99609375f : 32767.0f,
                                                    1);
    const io_chan& ch = get_io_chan_inf()[4];
    EXPECT_EQ(ch.file_type, c.read_type);
    EXPECT_STREQ(info->compression, c.compression);
    // Raw and hex files carry no rate or channel count, so there is nothing to compare for them.
    if (c.type != FT_PCM && !hex) {
        EXPECT_EQ(info->sample_rate, c.rate);
        EXPECT_EQ(info->channels, c.channels);
        EXPECT_EQ(ch.bytes_per_sample, 2);
    }
    std::vector<float> l(n), r(n);
    // Two buffers are passed even for mono files, where just the left one is checked.
    float* out[2] = {l.data(), r.data()};
    ASSERT_EQ(read_time_signal(4, out, n), n);
    const stereo s(n);
    for (int i = 0; i < n; ++i) {
        // The comparison allows 4 float steps, which the hex case needs: -32768 was clipped to
        // 0x800001, which stands for -32767.99609375, two steps away.
        ASSERT_FLOAT_EQ(l[i], s.left[i]) << i;
        if (c.channels == 2) {
            ASSERT_FLOAT_EQ(r[i], s.right[i]) << i;
        }
    }
    EXPECT_EQ(read_time_signal(4, out, 1), 0);
    close_time_signal(4);
}

// Cases are named by index because GoogleTest names may not contain the dots of the file names.
INSTANTIATE_TEST_SUITE_P(EveryType, RoundTrip,
                         ::testing::Values(round_trip_case{"rt.wav", FT_WAVE, 44100, 2, "WAVE", FT_WAVE},
                                           round_trip_case{"rt1.wav", FT_WAVE, 8000, 1, "WAVE", FT_WAVE},
                                           round_trip_case{"rt.aif", FT_AIFF, 22050, 2, "AIFF", FT_AIFF},
                                           round_trip_case{"rt.aifc", FT_AIFC, 11025, 2, "AIFC", FT_AIFF},
                                           round_trip_case{"rt.snd", FT_SND, 48000, 1, "SND ", FT_SND},
                                           round_trip_case{"rt.raw", FT_PCM, 32000, 2, "PCM ", FT_PCM},
                                           round_trip_case{"rt.hex", FT_HEX24, 24000, 2, "HEX ", FT_HEX24}),
                         [](const ::testing::TestParamInfo<round_trip_case>& i) { return std::to_string(i.index); });

struct foreign_case {
    const char* file;
    const char* compression;
    int32_t type;
};

class ForeignFile : public ::testing::TestWithParam<foreign_case> {};

// Files written by other programs, with the layouts they use (extra chunks,
// odd chunk sizes, an 18-byte fmt chunk, compression names, annotations).
TEST_P(ForeignFile, ReadsSamplesOfOtherWriters)
{
    const foreign_case& c = GetParam();
    // The reference is headerless little-endian 16-bit stereo: 880 bytes are 220 frames of 4
    // bytes. The samples of the other fixtures must be equal to it.
    const bytes ref = read_all(fixture("simu_ref.raw"));
    ASSERT_EQ(ref.size(), 880u);
    const std::string path = fixture(c.file);
    const time_signal_info* info =
        open_time_signal(5, FM_READ, FT_AUTO, 1, 2, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
    EXPECT_EQ(get_io_chan_inf()[5].file_type, c.type);
    EXPECT_STREQ(info->compression, c.compression);
    EXPECT_EQ(info->sample_rate, 22050);
    EXPECT_EQ(info->channels, 2);
    float l[220], r[220];
    float* out[2] = {l, r};
    ASSERT_EQ(read_time_signal(5, out, 220), 220);
    for (int i = 0; i < 220; ++i) {
        // Equality is exact here, since with 16-bit files a full scale of 32767 must return the
        // stored integers unchanged.
        ASSERT_EQ(l[i], static_cast<float>(static_cast<int16_t>(le16(ref, 4 * i)))) << i;
        ASSERT_EQ(r[i], static_cast<float>(static_cast<int16_t>(le16(ref, 4 * i + 2)))) << i;
    }
    EXPECT_EQ(read_time_signal(5, out, 1), 0);
    close_time_signal(5);
}

// Both AIFC fixtures are expected as FT_AIFF with the compression string "AIFC", as in the
// round-trip cases.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ForeignFile,
    ::testing::Values(foreign_case{"simu_sox.wav", "WAVE", FT_WAVE}, foreign_case{"simu_fmt18.wav", "WAVE", FT_WAVE},
                      foreign_case{"simu_sox.aiff", "AIFF", FT_AIFF}, foreign_case{"simu_sox.aifc", "AIFC", FT_AIFF},
                      foreign_case{"simu_oddname.aifc", "AIFC", FT_AIFF}, foreign_case{"simu_sox.au", "SND ", FT_SND}),
    [](const ::testing::TestParamInfo<foreign_case>& i) { return std::to_string(i.index); });

TEST(Read, HexNeverLooksForAHeader)
{
    // "RIFF" at the start of a hex text file is not a header.
    const std::string path = temp_path("riff.hex");
    // Four bytes are enough for the magic but not for a header, so if the open did look for one it
    // would end the program instead of getting to the read.
    write_all(path, bytes{'R', 'I', 'F', 'F'});
    open_time_signal(6, FM_READ, FT_HEX24, 1, 1, 4, 0, path.c_str(), nullptr, -1, 32767.99609375f, 1);
    float v;
    float* out[1] = {&v};
    EXPECT_EQ(read_time_signal(6, out, 1), 0);  // not a hex number
    close_time_signal(6);
}

TEST(Read, EveryFileOfAChannelHasItsHeaderRead)
{
    // The copies have an extension that says nothing about the format, so the contents must
    // decide. A WAV goes first and an SND second, two formats of opposite byte order.
    write_all(temp_path("multi_a.x"), read_all(fixture("simu_sox.wav")));
    write_all(temp_path("multi_b.x"), read_all(fixture("simu_sox.au")));
    const char* suffixes[2] = {"_a", "_b"};
    const std::string base = temp_path("multi.x");
    const time_signal_info* info =
        open_time_signal(2, FM_READ, FT_AUTO, 2, 1, 2, 0, base.c_str(), suffixes, -1, 32767.0f, 1);
    const io_chan& ch = get_io_chan_inf()[2];
    // The channel keeps what the last header said: the second file is SND, so the type,
    // compression and byte order of the WAV are replaced.
    EXPECT_EQ(ch.file_type, FT_SND);
    EXPECT_STREQ(info->compression, "SND ");
    // SND samples are big-endian, so expecting a swap presumes a little-endian host.
    EXPECT_EQ(ch.swap_bytes, 1);
    // The open asked for one channel per file; the count of 2 from the header takes its place.
    EXPECT_EQ(ch.num_channels, 2);
    close_time_signal(2);
}

TEST(Read, ThirtyTwoBitWav)
{
    const std::string path = temp_path("w32.wav");
    open_time_signal(2, FM_WRITE, FT_WAVE, 1, 2, 4, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
    set_time_signal_params(2, -1, 16000, 2);
    const stereo s(50);
    write_time_signal(2, s.buffers, 50);
    close_time_signal(2);
    const bytes b = read_all(path);
    // 50 frames of two 4-byte samples, or 400 bytes, after the usual 44-byte header.
    ASSERT_EQ(b.size(), 44u + 400u);
    EXPECT_EQ(le16(b, 34), 32u);
    EXPECT_EQ(le16(b, 32), 8u);

    const time_signal_info* info =
        open_time_signal(2, FM_READ, FT_AUTO, 1, 1, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
    EXPECT_EQ(info->sample_rate, 16000);
    // The open above passes one channel and 2 bytes per sample, both wrong for this file on
    // purpose: the header must override them.
    EXPECT_EQ(get_io_chan_inf()[2].bytes_per_sample, 4);
    float l[50], r[50];
    float* out[2] = {l, r};
    ASSERT_EQ(read_time_signal(2, out, 50), 50);
    for (int i = 0; i < 50; ++i) {
        // -32768 is beyond full scale: it comes back clipped.
        EXPECT_NEAR(l[i], std::max(s.left[i], -32767.0f), 0.01f);
        EXPECT_NEAR(r[i], s.right[i], 0.01f);
    }
    close_time_signal(2);
}

// Meant to run inside a death test, where the read ends the process, so the channel is not closed.
// Two buffers are needed because the header of the file sets two channels.
void read_one_frame(const char* path)
{
    open_time_signal(2, FM_READ, FT_AUTO, 1, 1, 2, 0, path, nullptr, -1, 32767.0f, 1);
    float l, r;
    float* out[2] = {&l, &r};
    read_time_signal(2, out, 1);
}

TEST(Read, TwentyFourBitWavIsRefusedByTheTransfer)
{
    bytes b = read_all(fixture("simu_sox.wav"));
    const std::string path = temp_path("w24.wav");
    // Byte rate, block align and bits are changed together, since the header check refuses fields
    // that don't fit each other: 22050 * 6 = 132300 = 0x0204CC. The file then opens, and the
    // 3-byte samples fail in the read.
    b[28] = 0xCC;  // byte rate 132300
    b[29] = 0x04;
    b[30] = 0x02;
    b[32] = 6;   // block align
    b[34] = 24;  // bits
    write_all(path, b);
    EXPECT_EXIT(
        read_one_frame(path.c_str()), ::testing::ExitedWithCode(255), "0x8070.*Invalid input word lenght specified: 3");
}

TEST(Trigger, WaitsForLevelThenSkipsDelay)
{
    const std::string path = temp_path("trig.raw");
    open_time_signal(2, FM_WRITE, FT_PCM, 1, 1, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
    const float v[6] = {10, -99, -100, 5, 6, 7};
    const float* in[1] = {v};
    write_time_signal(2, in, 6);
    close_time_signal(2);

    // The level is compared by magnitude and the sample that reaches it is consumed. With 100 the
    // wait ends on -100 and the next read gives 5; with 99 it already ends on -99. A delay of 1
    // then skips one more sample. A trigger of 0 doesn't wait, so a delay of 2 skips 10 and -99.
    struct {
        int32_t trigger, delay;
        float next;
    } cases[] = {
        {0, 0, 10},
        {100, 0, 5},
        {-100, 1, 6},
        {0, 2, -100},
        {99, 0, -100},
    };
    for (const auto& c : cases) {
        // The file is opened afresh for each case, because the wait has moved the read position.
        open_time_signal(2, FM_READ, FT_PCM, 1, 1, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
        wait_for_trigger(2, c.trigger, c.delay);
        float got;
        float* out[1] = {&got};
        ASSERT_EQ(read_time_signal(2, out, 1), 1);
        EXPECT_EQ(got, c.next) << c.trigger << " " << c.delay;
        close_time_signal(2);
    }
}

// Every failure ends the program with the fatal lines and status -1.
void run_open(int32_t chan, int32_t mode, int32_t type, int32_t files, const char* name, int32_t bytes_per_sample)
{
    open_time_signal(chan, mode, type, files, 2, bytes_per_sample, 0, name, nullptr, -1, 32767.0f, 1);
}

TEST(Fatal, ArgumentsAndModes)
{
    const std::string ok = temp_path("ok.raw");
    const std::string bad_dir = temp_dir() + "/no/such/dir/out.wav";
    // EXPECT_EXIT runs its statement in a child process, so an exit there leaves the channels of
    // this process alone. The status is 255 because the system keeps the low 8 bits of -1. The
    // message is matched against stderr.
    EXPECT_EXIT(run_open(8, FM_WRITE, FT_PCM, 1, ok.c_str(), 2),
                ::testing::ExitedWithCode(255),
                "\n\nFatal Error 0xa200  Module 6  \n\nIO-channel number 8 too big!\n\nbetter luck next time, bye\n\n");
    EXPECT_EXIT(run_open(-1, FM_WRITE, FT_PCM, 1, ok.c_str(), 2), ::testing::ExitedWithCode(255), "0xa200");
    EXPECT_EXIT(set_time_signal_params(8, -1, 1, 1), ::testing::ExitedWithCode(255), "0xa200");
    EXPECT_EXIT(close_time_signal(-1), ::testing::ExitedWithCode(255), "0xa200");
    // The null buffers do no harm: the channel number must be checked before they are used.
    EXPECT_EXIT(write_time_signal(8, nullptr, 1), ::testing::ExitedWithCode(255), "0xa200");
    EXPECT_EXIT(read_time_signal(8, nullptr, 1), ::testing::ExitedWithCode(255), "0xa200");
    EXPECT_EXIT(wait_for_trigger(8, 0, 0), ::testing::ExitedWithCode(255), "0xa200");
    EXPECT_EXIT(run_open(0, FM_WRITE, FT_PCM, 9, ok.c_str(), 2),
                ::testing::ExitedWithCode(255),
                "Too many files \\(9\\) in IO-channel");
    EXPECT_EXIT(run_open(0, FM_STDIN, FT_PCM, 1, ok.c_str(), 2),
                ::testing::ExitedWithCode(255),
                "0xa20e.*Input from STDIN not implemented");
    EXPECT_EXIT(run_open(0, FM_STDOUT, FT_WAVE, 1, nullptr, 2),
                ::testing::ExitedWithCode(255),
                "0xa20f.*Illegal STDOUT format");
    // Hex to standard output fails with another code than WAVE, so the two refusals are told
    // apart.
    EXPECT_EXIT(run_open(0, FM_STDOUT, FT_HEX24, 1, nullptr, 2), ::testing::ExitedWithCode(255), "0xa034");
    EXPECT_EXIT(run_open(0, 7, FT_PCM, 1, ok.c_str(), 2), ::testing::ExitedWithCode(255), "Unknown file mode 7");
    EXPECT_EXIT(run_open(0, FM_WRITE, FT_DEVICE, 1, ok.c_str(), 2), ::testing::ExitedWithCode(255), "0xa209");
    EXPECT_EXIT(run_open(0, FM_READ, FT_DEVICE, 1, ok.c_str(), 2), ::testing::ExitedWithCode(255), "0xa208");
    EXPECT_EXIT(run_open(0, FM_WRITE, FT_PCM, 1, nullptr, 2),
                ::testing::ExitedWithCode(255),
                "Can't open file \\(NULL\\) with file mode N/A");
    // The number at the end of the message is the file mode: 0 for writing here, 1 for reading in
    // the next check.
    EXPECT_EXIT(run_open(0, FM_WRITE, FT_WAVE, 1, bad_dir.c_str(), 2),
                ::testing::ExitedWithCode(255),
                "0xa201.*Can't open file .*/no/such/dir/out.wav with file mode 0");
    EXPECT_EXIT(
        run_open(0, FM_READ, FT_AUTO, 1, bad_dir.c_str(), 2), ::testing::ExitedWithCode(255), "with file mode 1");
    EXPECT_EXIT(run_open(0, FM_WRITE, FT_HEX24, 1, ok.c_str(), 2),
                ::testing::ExitedWithCode(255),
                "Number of hex24 bytes per sample wrong");
    // 1100 characters are more than common file systems allow for a name, so the open must fail.
    // The message still has to show the end of the name, so it can't be cut off.
    const std::string too_long = temp_dir() + "/" + std::string(1100, 'n') + ".wav";
    EXPECT_EXIT(run_open(0, FM_WRITE, FT_WAVE, 1, too_long.c_str(), 2),
                ::testing::ExitedWithCode(255),
                "0xa201.*nnnn.wav with file mode 0");
}

void write_to_full_device()
{
    // Linux accepts the open of /dev/full and fails writes to it as if the disk were full.
    open_time_signal(0, FM_WRITE, FT_PCM, 1, 2, 2, 0, "/dev/full", nullptr, -1, 32767.0f, 1);
    // 100000 frames make 400000 bytes, far more than a usual stdio buffer, so the error appears
    // during the transfer and not first at the close.
    std::vector<float> big(100000);
    const float* b[2] = {big.data(), big.data()};
    write_time_signal(0, b, 100000);
}

TEST(Fatal, Transfers)
{
    const std::string path = temp_path("t.raw");
    const float v[4] = {};
    const float* in[2] = {v, v};
    EXPECT_EXIT(
        {
            open_time_signal(0, FM_WRITE, FT_PCM, 1, 2, 3, 0, path.c_str(), nullptr, -1, 32767.0f, 1);
            write_time_signal(0, in, 4);
        },
        ::testing::ExitedWithCode(255),
        "Invalid input word lenght specified: 3");
    // The last argument is the downsampling factor. Four samples divide evenly by 2, so the call
    // gets as far as the missing feature; the next check uses three samples, which fail the
    // division first.
    EXPECT_EXIT(
        {
            open_time_signal(0, FM_WRITE, FT_PCM, 1, 2, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 2);
            write_time_signal(0, in, 4);
        },
        ::testing::ExitedWithCode(255),
        "0xa210.*Downsampling not implemented");
    EXPECT_EXIT(
        {
            open_time_signal(0, FM_WRITE, FT_PCM, 1, 2, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 2);
            write_time_signal(0, in, 3);
        },
        ::testing::ExitedWithCode(255),
        "0xa206.*Internal downsampling error");
    EXPECT_EXIT(write_to_full_device(), ::testing::ExitedWithCode(255), "0xa121.*Can't write output file");
    // The header is small enough to stay in the stdio buffer, so the failure may come up at
    // different steps. Either code is accepted.
    EXPECT_EXIT(
        {
            open_time_signal(0, FM_WRITE, FT_WAVE, 1, 2, 2, 0, "/dev/full", nullptr, -1, 32767.0f, 1);
            close_time_signal(0);
        },
        ::testing::ExitedWithCode(255),
        "0xa110|0xa205");
    // A read past the end while waiting.
    write_all(temp_path("short.raw"), bytes{1, 0, 2, 0, 3, 0});
    const std::string short_raw = temp_path("short.raw");
    // The samples 1, 2 and 3 stay below the level of 100, so the wait reaches the end of the file,
    // which is fatal here although a plain read would return 0.
    EXPECT_EXIT(
        {
            open_time_signal(0, FM_READ, FT_PCM, 1, 1, 2, 0, short_raw.c_str(), nullptr, -1, 32767.0f, 1);
            wait_for_trigger(0, 100, 0);
        },
        ::testing::ExitedWithCode(255),
        "No value greater or equal trigger value 100 found till EOF");
    // A trigger of 0 goes straight to the delay, and skipping 4 samples of a 3-sample file runs
    // into its end.
    EXPECT_EXIT(
        {
            open_time_signal(0, FM_READ, FT_PCM, 1, 1, 2, 0, short_raw.c_str(), nullptr, -1, 32767.0f, 1);
            wait_for_trigger(0, 0, 4);
        },
        ::testing::ExitedWithCode(255),
        "EOF during trigger delay 4");
}

// A file without the magic is raw for the channel, but the reader itself
// refuses it.
void read_snd_of(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    int32_t rate, channels, num_channels, bytes_per_sample;
    // Room for a four-character name such as "SND " and its terminating zero.
    char compression[5];
    read_snd_header(f, &rate, &channels, &num_channels, &bytes_per_sample, compression);
}

TEST(Fatal, SndMagic)
{
    const std::string raw = fixture("simu_ref.raw");
    EXPECT_EXIT(read_snd_of(raw.c_str()), ::testing::ExitedWithCode(255), "0xa030.*Not a valid snd file");
}

// Bad headers: a valid file of each kind with one field changed.
struct bad_header_case {
    const char* base;  // fixture to start from
    size_t at;         // byte to change
    bytes with;        // new bytes
    size_t cut;        // keep only this many bytes (0: all)
    // A regular expression searched for in stderr, hence the escaped dots and parentheses in the
    // cases.
    const char* message;
};

class BadHeader : public ::testing::TestWithParam<bad_header_case> {};

TEST_P(BadHeader, IsFatal)
{
    const bad_header_case& c = GetParam();
    bytes b = read_all(fixture(c.base));
    ASSERT_FALSE(b.empty());
    // The bytes are overwritten in place and the file doesn't grow, so at plus the length of with
    // must stay inside the fixture. An empty with changes nothing, which suits the cases that just
    // cut the file.
    std::copy(c.with.begin(), c.with.end(), b.begin() + static_cast<long>(c.at));
    if (c.cut) b.resize(c.cut);
    // The counter gives a new name to every case run in this process. The fixture's name stays at
    // the end and keeps its extension.
    static int made = 0;
    const std::string path = temp_path("bad" + std::to_string(++made) + c.base);
    write_all(path, b);
    EXPECT_EXIT(open_time_signal(0, FM_READ, FT_AUTO, 1, 2, 2, 0, path.c_str(), nullptr, -1, 32767.0f, 1),
                ::testing::ExitedWithCode(255),
                c.message);
}

// A chunk walk is bounded by the size in the outer header, so there are two ways to lose a chunk.
// Shrinking that size, as with 20 at byte 4 of the WAV, ends the walk early and reports the chunk
// as missing. Renaming the chunk, as with 'datX', leaves the size alone, so the search runs into
// the end of the file and reports an invalid file. In the last case the channel count is read as
// signed, so four 0xFF bytes print as -1.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, BadHeader,
    ::testing::Values(
        bad_header_case{"simu_sox.wav", 0, {}, 3, "0xa204.*Can't read from time signal input file"},
        bad_header_case{"simu_sox.wav", 8, {'W', 'A', 'V', 'X'}, 0, "0xa000.*Not a valid riff file"},
        bad_header_case{"simu_sox.wav", 0, {}, 10, "0xa000"},
        bad_header_case{"simu_sox.wav", 12, {'f', 'm', 't', 'X'}, 0, "0xa000"},
        bad_header_case{"simu_sox.wav", 4, {0, 0, 0, 0}, 0, "0xa001.*Missing wave 'fmt'  spec\\."},
        bad_header_case{"simu_sox.wav", 36, {'d', 'a', 't', 'X'}, 0, "0xa000"},
        bad_header_case{"simu_sox.wav", 4, {20, 0, 0, 0}, 0, "0xa006.*Missing wave 'data' spec\\."},
        bad_header_case{"simu_sox.wav", 20, {3, 0}, 0, "0xa002.*Wave file includes no PCM data"},
        bad_header_case{"simu_sox.wav", 22, {9, 0}, 0, "0xa003.*Invalid nummer of wave channels: 9"},
        bad_header_case{"simu_sox.wav", 22, {0, 0}, 0, "Invalid nummer of wave channels: 0"},
        bad_header_case{"simu_sox.wav", 34, {8, 0}, 0, "0xa004.*resolution of 8 bits"},
        bad_header_case{"simu_sox.wav", 28, {1, 0, 0, 0}, 0, "0xa005.*Invalid wave parameter"},
        bad_header_case{"simu_sox.wav", 16, {8, 0, 0, 0}, 0, "0xa000"},  // fmt body too short
        bad_header_case{"simu_sox.aiff", 8, {'A', 'X', 'F', 'F'}, 0, "0xa020.*Not a valid aiff file"},
        bad_header_case{"simu_sox.aiff", 0, {}, 40, "0xa020"},
        bad_header_case{"simu_sox.aiff", 54, {0, 9}, 0, "0xa025.*Invalid nummer of aiff channels: 9"},
        bad_header_case{"simu_sox.aiff", 54, {0, 0}, 0, "Invalid nummer of aiff channels: 0"},
        bad_header_case{"simu_sox.aiff", 60, {0, 8}, 0, "0xa026.*resolution of 8 bits"},
        bad_header_case{"simu_sox.aiff", 80, {0, 0, 0, 4}, 0, "0xa027.*Invalid aiff parameter"},
        bad_header_case{"simu_sox.aiff", 62, {0x7F, 0x00}, 0, "0xa027"},  // absurd rate
        bad_header_case{"simu_sox.aiff", 4, {0, 0, 0, 26}, 0, "0xa023.*Missing aiff 'COMM' spec\\."},
        bad_header_case{"simu_sox.aifc", 12, {'F', 'V', 'E', 'X'}, 0, "0xa020"},
        bad_header_case{"simu_sox.aifc", 4, {0, 0, 0, 0}, 0, "0xa021.*Missing aiff 'FVER' spec\\."},
        bad_header_case{"simu_sox.aifc", 20, {0, 0, 0, 1}, 0, "0xa022.*Can't support this aifc file version"},
        bad_header_case{"simu_sox.aifc", 50, {'s', 'o', 'w', 't'}, 0, "0xa024.*\\(AIFC\\) File includes no PCM data"},
        bad_header_case{"simu_oddname.aifc", 4, {0, 0, 0, 50}, 0, "0xa028.*Missing aiff 'SSND' spec\\."},
        bad_header_case{"simu_sox.au", 0, {}, 22, "0xa030"},
        bad_header_case{"simu_sox.au", 12, {0, 0, 0, 2}, 0, "0xa031.*\\(SND\\) File includes no PCM data"},
        bad_header_case{"simu_sox.au", 20, {0, 0, 0, 9}, 0, "0xa032.*Invalid nummer of snd channels: 9"},
        bad_header_case{"simu_sox.au", 20, {0xFF, 0xFF, 0xFF, 0xFF}, 0, "Invalid nummer of snd channels: -1"}),
    [](const ::testing::TestParamInfo<bad_header_case>& i) { return std::to_string(i.index); });

}  // namespace
