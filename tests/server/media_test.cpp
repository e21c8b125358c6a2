/*
 * Checks how recordings and MP3 results are judged: whether a WAV is usable, still arriving or
 * bad, and whether an MP3 parses to its end and is long enough for its source. The small helpers
 * build files byte by byte, so that a header can promise something its body does not hold. The
 * fixture puts those bytes in a temporary file, the inspecting function reads it by path, and the
 * facts it fills in are compared with a table row. The raw and length checks work on numbers alone
 * and need no file. One test encodes real audio with lame, then damages the result in several
 * ways.
 */
#include "server/media.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Low byte first, as RIFF fields are stored; bits above the sixteenth are dropped.
void put16(std::string* s, uint32_t v)
{
    for (int i = 0; i < 2; i++) s->push_back((char)(v >> (8 * i) & 0xFF));
}
void put32(std::string* s, uint32_t v)
{
    for (int i = 0; i < 4; i++) s->push_back((char)(v >> (8 * i) & 0xFF));
}

// The length is written as given, not taken from the body, so a case can claim too much, too
// little or 0xFFFFFFFF. No pad byte is added either: an odd chunk needs it in its body, as the
// LIST case does with four bytes and length 3.
std::string chunk(const char* id, const std::string& body, uint32_t length)
{
    std::string s = id;
    put32(&s, length);
    return s + body;
}

// Gives 16 bytes in the plain form and 40 in the extensible one, so callers pass the matching
// number to chunk().
std::string fmt_body(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false)
{
    std::string s;
    put16(&s, extensible ? 0xFFFE : format);
    put16(&s, channels);
    put32(&s, rate);
    put32(&s, rate * channels * bits / 8);
    // Bytes per sample frame, which turns data size into frames: 2 channels of 24 bits make 6, so
    // 60 bytes of data are 10 frames.
    put16(&s, (uint16_t)(channels * bits / 8));
    put16(&s, bits);
    if (extensible) {
        // Counts the extension bytes that follow: 2 + 4 + 2 + 14 = 22.
        put16(&s, 22);
        put16(&s, bits);
        put32(&s, 3);
        // With 0xFFFE in the first field, the real format code stands here, at the start of the
        // sub-format. That is how the ADPCM case can be refused while extensible PCM passes.
        put16(&s, format);
        s += std::string(14, '\0');
    }
    return s;
}

// RIFF/WAVE around the chunks; riff_length 0 means the true one.
std::string riff(const std::string& chunks, uint32_t riff_length = 0)
{
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8 header bytes but counts the 4 of "WAVE". As 0 selects the
    // true size, the case with a RIFF size of 0 has to put its first 8 bytes together by hand.
    put32(&s, riff_length ? riff_length : (uint32_t)(chunks.size() + 4));
    return s + "WAVE" + chunks;
}

std::string pcm(size_t n) { return std::string(n, '\x11'); }

// An arriving row with rate 0 expects only a reason; with a rate set, it expects placeholder sizes
// and a frame count as well.
struct wav_case {
    const char* what;
    std::string bytes;
    int kind;
    uint32_t rate;
    uint64_t frames;
};

class Media : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override
    {
        // mkstemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/srv_media_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override { unlink(path.c_str()); }
    void write(const std::string& bytes)
    {
        // Opening with "wb" empties the file first, so a short case never keeps the tail of a
        // longer one before it.
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

TEST_F(Media, WavSources)
{
    const std::string fmt16 = chunk("fmt ", fmt_body(1, 2, 44100, 16), 16);
    // The header takes 12 + 8 + 16 + 8 = 44 bytes, and 400 bytes at 4 per frame are 100 frames.
    // The cases that cut this string rely on it: 30 bytes end inside the fmt body, 44 + 200
    // halfway through the data.
    const std::string full = riff(fmt16 + chunk("data", pcm(400), 400));
    const wav_case cases[] = {
        {"plain", full, SOURCE_OK, 44100, 100},
        {"mono 8-bit 22 kHz",
         riff(chunk("fmt ", fmt_body(1, 1, 22050, 8), 16) + chunk("data", pcm(7), 7)),
         SOURCE_OK,
         22050,
         7},
        {"list chunk of odd length first",
         riff(chunk("LIST", std::string("abc\0", 4), 3) + fmt16 + chunk("data", pcm(40), 40)),
         SOURCE_OK,
         44100,
         10},
        {"extensible PCM",
         riff(chunk("fmt ", fmt_body(1, 2, 48000, 24, true), 40) + chunk("data", pcm(60), 60)),
         SOURCE_OK,
         48000,
         10},

        {"empty", "", SOURCE_BAD, 0, 0},
        {"text", "Hello, this is not a recording at all.\n", SOURCE_BAD, 0, 0},
        {"header only", full.substr(0, 30), SOURCE_ARRIVING, 0, 0},
        {"header only, honest sizes", riff(fmt16.substr(0, 14)), SOURCE_ARRIVING, 0, 0},
        {"no data chunk", riff(fmt16), SOURCE_BAD, 0, 0},
        {"data before fmt", riff(chunk("data", pcm(40), 40) + fmt16), SOURCE_BAD, 0, 0},
        {"fmt too short",
         riff(chunk("fmt ", fmt_body(1, 2, 44100, 16).substr(0, 12), 12) + chunk("data", pcm(4), 4)),
         SOURCE_BAD,
         0,
         0},
        {"float samples",
         riff(chunk("fmt ", fmt_body(3, 2, 44100, 32), 16) + chunk("data", pcm(40), 40)),
         SOURCE_BAD,
         0,
         0},
        {"ADPCM in an extensible chunk",
         riff(chunk("fmt ", fmt_body(2, 2, 44100, 16, true), 40) + chunk("data", pcm(40), 40)),
         SOURCE_BAD,
         0,
         0},
        {"six channels",
         riff(chunk("fmt ", fmt_body(1, 6, 44100, 16), 16) + chunk("data", pcm(48), 48)),
         SOURCE_BAD,
         0,
         0},
        {"12-bit", riff(chunk("fmt ", fmt_body(1, 2, 44100, 12), 16) + chunk("data", pcm(48), 48)), SOURCE_BAD, 0, 0},
        {"rate 0", riff(chunk("fmt ", fmt_body(1, 2, 0, 16), 16) + chunk("data", pcm(48), 48)), SOURCE_BAD, 0, 0},

        {"RIFF of another kind", "RIFF" + full.substr(4, 4) + "AVI " + full.substr(12), SOURCE_BAD, 0, 0},
        // Still being copied: the sizes promise more than is there.
        {"half of the data", full.substr(0, 44 + 200), SOURCE_ARRIVING, 0, 0},
        {"data size past the end, RIFF size honest", riff(fmt16 + chunk("data", pcm(40), 400)), SOURCE_ARRIVING, 0, 0},
        {"chunk length past the end", riff(chunk("LIST", "ab", 5000)), SOURCE_ARRIVING, 0, 0},
        // Placeholder sizes, as recorders write them until they stop:
        // still arriving, counted as far as the data goes.
        {"streamed sizes", riff(fmt16 + chunk("data", pcm(80), 0xFFFFFFFFu), 0xFFFFFFFFu), SOURCE_ARRIVING, 44100, 20},
        {"zero sizes", riff(fmt16 + chunk("data", pcm(80), 0), 4), SOURCE_ARRIVING, 44100, 20},
        {"zero data size, honest RIFF", riff(fmt16 + chunk("data", pcm(80), 0)), SOURCE_ARRIVING, 44100, 20},
        {"RIFF size 0, data honest",
         "RIFF" + std::string(4, '\0') + riff(fmt16 + chunk("data", pcm(80), 80)).substr(8),
         SOURCE_ARRIVING,
         44100,
         20},
        {"header of a recording not begun", riff(fmt16 + chunk("data", "", 0)), SOURCE_ARRIVING, 44100, 0},
    };
    for (const wav_case& c : cases) {
        write(c.bytes);
        source_facts facts;
        EXPECT_EQ(inspect_wav(path.c_str(), &facts), c.kind) << c.what;
        if (c.kind == SOURCE_OK || (c.kind == SOURCE_ARRIVING && c.rate)) {
            // Both kinds reach this point, and the flag tells them apart: a finished file has real
            // sizes, an arriving one with a known rate has placeholders.
            EXPECT_EQ(facts.placeholders, c.kind == SOURCE_ARRIVING) << c.what;
            EXPECT_EQ(facts.rate, c.rate) << c.what;
            EXPECT_EQ(facts.frames, c.frames) << c.what;
        } else {
            EXPECT_STRNE(facts.why, "") << c.what;
        }
    }
    source_facts facts;
    EXPECT_EQ(inspect_wav("/nonexistent/x.wav", &facts), SOURCE_BAD);
}

TEST(MediaRaw, RawSources)
{
    source_facts facts;
    // Raw input has no header, so the rate comes from the caller and a frame is 4 bytes: 4000
    // bytes give 1000 frames. The 3 bytes further down do not fill one frame.
    EXPECT_EQ(inspect_raw(4000, 22050, &facts), SOURCE_OK);
    EXPECT_EQ(facts.frames, 1000u);
    EXPECT_EQ(facts.rate, 22050u);
    EXPECT_EQ(inspect_raw(0, 44100, &facts), SOURCE_BAD);
    EXPECT_EQ(inspect_raw(3, 44100, &facts), SOURCE_BAD);
}

// A Layer III frame: version bits (3: MPEG-1, 2: MPEG-2, 0: 2.5), bit rate
// and sampling rate index, padding.
std::string frame(int version, int bit_index, int rate_index, int padding)
{
    // The first row serves MPEG-2 and 2.5, the second MPEG-1. Callers must use a bit rate index of
    // 1 or more, since index 0 gives a length with no room for the header bytes.
    static const int kbits[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int rates[3] = {44100, 48000, 32000};
    int mpeg1 = version == 3;
    // MPEG-2 halves the MPEG-1 rate and 2.5 quarters it: 44100 becomes 22050, 32000 becomes 8000.
    int rate = rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    // The division rounds down before padding is added: 144 * 128000 / 44100 gives 417 bytes, or
    // 418 with padding.
    int length = (mpeg1 ? 144 : 72) * kbits[mpeg1][bit_index] * 1000 / rate + padding;
    std::string f(length, '\0');
    f[0] = '\xFF';
    // Sync bits, version, Layer III (01) and no CRC; version 3 gives 0xFB, the byte the encoder
    // test searches for.
    f[1] = (char)(0xE0 | version << 3 | 1 << 1 | 1);
    f[2] = (char)(bit_index << 4 | rate_index << 2 | padding << 1);
    return f;
}

TEST_F(Media, Mp3Results)
{
    // The tag size holds 7 bits per byte, so 01 00 means 128, the number of T's that follow. The
    // explicit length 4 keeps the zero bytes in the string.
    std::string tag = "ID3\x03" + std::string(2, '\0') + std::string("\0\0\x01\x00", 4) + std::string(128, 'T');
    // Rows that do not hold still expect rate, bit rate and the count of whole frames met before
    // the trouble.
    const struct {
        const char* what;
        std::string bytes;
        int holds;
        uint32_t rate, bitrate;
        uint64_t frames;
    } cases[] = {
        {"three frames", frame(3, 9, 0, 0) + frame(3, 9, 0, 1) + frame(3, 9, 0, 0), 1, 44100, 128000, 3},
        {"behind a tag", tag + frame(3, 5, 1, 0) + frame(3, 5, 1, 0), 1, 48000, 64000, 2},
        {"MPEG-2 then a trailing tag",
         frame(2, 8, 0, 0) + frame(2, 8, 0, 0) + "TAG" + std::string(125, ' '),
         1,
         22050,
         64000,
         2},
        {"MPEG-2.5", frame(0, 1, 2, 0), 1, 8000, 8000, 1},
        {"last frame cut short", frame(3, 9, 0, 0) + frame(3, 9, 0, 0).substr(0, 100), 0, 44100, 128000, 1},
        {"a rate change", frame(3, 9, 0, 0) + frame(3, 9, 1, 0), 0, 44100, 128000, 1},
        {"garbage between frames", frame(3, 9, 0, 0) + "xx" + frame(3, 9, 0, 0), 0, 44100, 128000, 1},
        {"garbage behind the frames", frame(3, 9, 0, 0) + "leftover", 0, 44100, 128000, 1},
        {"empty", "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        write(c.bytes);
        mp3_facts facts;
        EXPECT_EQ(inspect_mp3(path.c_str(), &facts), c.holds) << c.what;
        EXPECT_EQ(facts.rate, c.rate) << c.what;
        EXPECT_EQ(facts.bitrate, c.bitrate) << c.what;
        EXPECT_EQ(facts.frames, c.frames) << c.what;
    }
    for (const char* no : {"mp3 of A.WAV", "\xFF\xFD\x90\x00 Layer II", "\xFF\xFB\x00\x00 free format"}) {
        // The conversion stops at the first zero byte, so the words after the header bytes serve
        // only to label the source line. The zeros appended here supply the rest: for FF FB they
        // give bit rate index 0, which is free format.
        write(std::string(no) + std::string(413, '\0'));
        mp3_facts facts;
        EXPECT_EQ(inspect_mp3(path.c_str(), &facts), 0) << no;
        EXPECT_STRNE(facts.why, "") << no;
    }
}

// The encoder's own results: its Info frame has to agree with the frames,
// and a result cut short or changed anywhere is refused.
TEST_F(Media, EncoderResultsAgreeWithTheirInfoFrame)
{
    if (system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
    // Plucked tones with noise bursts, 1.3 s of stereo.
    const uint32_t rate = 44100;
    // Not a multiple of 1152 (49 frames leave 882 samples over), so the encoder has to pad and the
    // padding figure gets tested.
    const uint64_t frames = 57330;
    std::string body;
    // A fixed seed gives the same noise on every run.
    uint32_t noise = 12345;
    for (uint64_t i = 0; i < frames; i++) {
        double t = (double)i / rate;
        // The decay starts again every quarter second: at t = 0.30 the exponent uses 0.30 - 0.25 =
        // 0.05.
        double pluck =
            9000.0 * __builtin_exp(-6.0 * (t - (int)(t * 4) / 4.0)) * __builtin_sin(2 * 3.14159265 * 330 * t);
        noise = noise * 1103515245u + 12345u;
        // Noise fills 200 of every 2205 samples. A quarter of the 16-bit range is at most 8192,
        // which with the tone's 9000 stays within int16_t.
        double burst = (i % 2205) < 200 ? (double)(int16_t)(noise >> 16) / 4 : 0;
        // The step through int16_t matters, because converting a negative double straight to an
        // unsigned type is undefined.
        put16(&body, (uint16_t)(int16_t)(pluck + burst));
        put16(&body, (uint16_t)(int16_t)(burst - pluck / 2));
    }
    write(riff(chunk("fmt ", fmt_body(1, 2, rate, 16), 16) + chunk("data", body, (uint32_t)body.size())));
    std::string mp3 = path + ".mp3";
    ASSERT_EQ(system(("lame --quiet -b 128 " + path + " " + mp3).c_str()), 0);
    std::string whole;
    {
        FILE* f = fopen(mp3.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) whole.append(buf, n);
        fclose(f);
    }
    unlink(mp3.c_str());
    source_facts source{rate, frames, "", false};
    // This replaces the WAV under the same path; from here on the source exists only as the facts
    // above.
    write(whole);
    mp3_facts facts;
    ASSERT_EQ(inspect_mp3(path.c_str(), &facts), 1) << facts.why;
    EXPECT_TRUE(facts.tagged);
    EXPECT_EQ(facts.delay, 576u);
    // Taking delay and padding off the decoded length must give back exactly the 57330 frames
    // encoded.
    EXPECT_EQ(facts.samples - facts.delay - facts.padding, frames);
    EXPECT_EQ(holds_all_audio(source, facts), 1);
    // A source one frame longer than the result holds.
    source_facts longer{rate, frames + 1152, "", false};
    EXPECT_EQ(holds_all_audio(longer, facts), 0);
    // The last frame missing: every frame parses, but the Info frame
    // counts one more.
    size_t last = whole.rfind("\xFF\xFB");
    // The last sync pattern is taken as the start of the last frame, so the cut falls on a frame
    // boundary.
    write(whole.substr(0, last));
    EXPECT_EQ(inspect_mp3(path.c_str(), &facts), 0);
    // One byte of audio changed.
    std::string changed = whole;
    // 100 bytes past a header lies beyond the side information and inside the frame's audio. The
    // header stays intact, so frames still parse and only the checksum can notice.
    changed[whole.find("\xFF\xFB", whole.size() / 2) + 100] ^= 0x20;
    write(changed);
    EXPECT_EQ(inspect_mp3(path.c_str(), &facts), 0);
    EXPECT_STREQ(facts.why, "result's audio fails its checksum");
    // Cut inside a frame.
    write(whole.substr(0, whole.size() - 100));
    EXPECT_EQ(inspect_mp3(path.c_str(), &facts), 0);
}

TEST(MediaRaw, HoldsAllAudio)
{
    // Lengths are compared across rates: 44100 frames at 44100 Hz need 22050 samples at 22050 Hz,
    // and one fewer is refused. An empty result and a source without a rate are refused too.
    const struct {
        uint32_t source_rate;
        uint64_t source_frames;
        uint32_t result_rate;
        uint64_t result_samples;
        int holds;
    } cases[] = {
        // Without an Info frame: the usual delay of 1105 samples before the
        // audio, at most two frames of padding after it.
        {44100, 44100, 44100, 44100 + 1105, 1},
        {44100, 44100, 44100, 44100 + 1104, 0},
        {44100, 44100, 44100, 44100 + 1105 + 2304, 1},
        {44100, 44100, 44100, 44100 + 1105 + 2305, 0},
        {44100, 44100, 22050, 22050 + 1105, 1},
        {44100, 44100, 22050, 22049 + 1105, 0},
        {44100, 1, 44100, 0, 0},
        {0, 0, 44100, 1152, 0},
    };
    for (const auto& c : cases) {
        source_facts s{c.source_rate, c.source_frames, "", false};
        // Zeroing everything leaves the result untagged, with no delay or padding of its own,
        // which brings the usual-delay rule into play.
        mp3_facts m{};
        m.rate = c.result_rate;
        m.bitrate = 128000;
        m.frames = c.result_samples ? 1u : 0u;
        m.samples = c.result_samples;
        m.frame_samples = 1152;
        EXPECT_EQ(holds_all_audio(s, m), c.holds) << c.source_frames << " " << c.result_samples;
    }
}

}  // namespace
