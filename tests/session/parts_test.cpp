// The parts of the frame loop one by one: input, dispatch, output, the ends
// of a run and the console texts. The ends are return values, not exits.
#include "session/session_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "layer3/decode_l3.h"
#include "tests/common/test_records.h"

namespace {

const std::string data = NADRI_TEST_DATA;

std::vector<uint8_t> file_bytes(const std::string& name)
{
    std::vector<uint8_t> v;
    FILE* f = std::fopen((data + "/" + name).c_str(), "rb");
    if (!f) return v;
    uint8_t b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) v.insert(v.end(), b, b + n);
    std::fclose(f);
    return v;
}

// A session over fed bytes, with the messages collected.
struct fed_session {
    // Declared before the session, so destroyed after it: the session works on these records.
    test_decoder dec;
    std::unique_ptr<session> s{new session()};
    std::string said;

    explicit fed_session(session_settings st = {})
    {
        report_record* rr = &dec->records.report;
        // Kind and code are dropped; the texts are joined in the order of the calls, which is what
        // the console tests compare.
        rr->sink = [](void* user, int, int, const char* text) { *static_cast<std::string*>(user) += text; };
        rr->user = &said;
        // Frames are counted from 1, while zeroed settings hold 0; the tests can leave the field
        // alone.
        if (st.start_frame == 0) st.start_frame = 1;
        set_sync_options(&dec->sync, 1);
        set_lsf_enabled(&dec->l3, 1);
        // The -1 stands in place of a file descriptor: this session gets its bytes from
        // session_feed.
        session_open(s.get(), dec.records(), &st, -1);
    }

    // Feeds everything, then steps to the end; the last step's result.
    int run(const std::vector<uint8_t>& bytes, std::vector<float>* left = nullptr)
    {
        size_t at = 0;
        // The bound turns a session that never ends into a result of 99, which no test expects,
        // instead of a hang.
        for (int guard = 0; guard < 1000000; ++guard) {
            const int r = session_step(s.get());
            float l[OUTPUT_QUEUE_SIZE], rr[OUTPUT_QUEUE_SIZE];
            // Taken after every step, before the result is looked at, so that samples queued by
            // the last step are collected too.
            const int32_t n = session_take(s.get(), l, rr, OUTPUT_QUEUE_SIZE);
            if (left) left->insert(left->end(), l, l + n);
            // -1 asks for input. The session may take only part of the rest, so at moves by what
            // it took; once everything is fed, the next request is answered with the end of input.
            if (r == -1) {
                if (at == bytes.size())
                    session_end_input(s.get());
                else
                    at += session_feed(s.get(), bytes.data() + at, bytes.size() - at);
                continue;
            }
            // 1 means go on. Anything else is an end, 0 for a regular one and -2 for a stop, and
            // goes to the caller.
            if (r != 1) return r;
        }
        return 99;
    }
};

}  // namespace

// ----------------------------------------------------------------- input

TEST(SessionInput, TakesAsAReadFromAFileTakes)
{
    test_decoder dec;
    std::unique_ptr<session> s(new session());
    s->records = dec.records();
    input_store* in = &s->input;
    in->fd = -1;
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(session_feed(s.get(), bytes, 10), 10u);
    // Fed: not ready for more than is there until the input has ended.
    EXPECT_FALSE(input_ready(in, 11));
    EXPECT_TRUE(input_ready(in, 10));
    uint8_t to[16] = {};
    EXPECT_EQ(take_input(in, to, 4), 4);
    // A read that got all it asked for does not set the end mark; only the short one below does.
    EXPECT_EQ(in->at_end, 0);
    session_end_input(s.get());
    // After the end no more bytes can come, so waiting is pointless and any count is ready.
    EXPECT_TRUE(input_ready(in, 100));
    EXPECT_EQ(take_input(in, to, 16), 6);  // short: the end
    EXPECT_EQ(in->at_end, 1);
    EXPECT_EQ(to[0], 5);
    EXPECT_EQ(in->taken, 10);
    EXPECT_EQ(session_feed(s.get(), bytes, 10), 0u);  // nothing after the end
}

TEST(SessionInput, FillWrapsAroundTheBufferAndRefillWaitsForLowWater)
{
    test_decoder dec;
    std::unique_ptr<session> s(new session());
    s->records = dec.records();
    s->input.fd = -1;
    // 100 bytes more than the ring holds, so the fill is limited by the ring and not by the input.
    std::vector<uint8_t> bytes(BITSTREAM_BUFFER_SIZE + 100);
    // As 7 is odd, 256 neighbouring bytes all differ, and a copy shifted by a few places shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    session_feed(s.get(), bytes.data(), bytes.size());
    bitstream_buffer* b = &s->bitstream;
    // 30 valid bytes from position 7990 on: the fill goes on at 8020 - 8000.
    b->read_position = 7990;
    // Equal to the read position: nothing counts as consumed before the fill.
    b->last_read_position = 7990;
    fill_bitstream(s.get(), 30);
    EXPECT_EQ(b->valid, BITSTREAM_BUFFER_SIZE);
    EXPECT_EQ(b->data[20], bytes[0]);
    // The last free place before the read position. The fill began at 20, so it holds input byte
    // 7989 - 20 = 7969, the last of 7970 loaded.
    EXPECT_EQ(b->data[7989], bytes[7969]);
    // 2500 bytes consumed leave 5500: no fill due; 3600 more leave 1900: due.
    b->read_position = static_cast<uint16_t>((7990 + 2500) % BITSTREAM_BUFFER_SIZE);
    // The read position is now 2490, a smaller number than 7990, yet valid must fall by 2500: the
    // distance is taken around the ring.
    refill_bitstream(s.get());
    EXPECT_EQ(b->valid, 5500);
    EXPECT_EQ(s->fill_pending, 0);
    b->read_position = static_cast<uint16_t>((7990 + 6100) % BITSTREAM_BUFFER_SIZE);
    refill_bitstream(s.get());
    EXPECT_EQ(b->valid, 1900);
    // The call only notes that a fill is due; valid stays at 1900 until the bytes are loaded.
    EXPECT_EQ(s->fill_pending, 1);
    EXPECT_EQ(fill_demand(b), BITSTREAM_BUFFER_SIZE - 1900);
}

// -------------------------------------------------------------- dispatch

TEST(SessionDispatch, CopiesTheFrameAcrossTheRingEnd)
{
    test_decoder dec;
    std::unique_ptr<session> s(new session());
    s->records = dec.records();
    uint8_t* ring = s->bitstream.data;
    for (int i = 0; i < BITSTREAM_BUFFER_SIZE; ++i) ring[i] = static_cast<uint8_t>(i * 13 + 1);
    ring_reader r;
    // Three bits into byte 7996: 10 bytes reach 6 bytes past the end.
    init_ring_reader(&r, ring, BITSTREAM_BUFFER_SIZE, 7996, 5);
    // The ten bytes are 80 bits: 5 left in byte 7996, nine whole bytes, and 3 from byte 6. They
    // touch 11 ring bytes and keep their bit positions, so the first and the last one are masked.
    copy_frame(s.get(), &r, 10);
    EXPECT_EQ(s->frame_buffer[0], ring[7996] & 0x1F);
    EXPECT_EQ(s->frame_buffer[3], ring[7999]);
    EXPECT_EQ(s->frame_buffer[4], ring[0]);
    EXPECT_EQ(s->frame_buffer[10], ring[6] & 0xE0);  // the partial last byte
    // The byte behind the frame is cleared, so nothing of an earlier frame is left there.
    EXPECT_EQ(s->frame_buffer[11], 0);
    EXPECT_EQ(ring_byte_index(&r), 6);
}

TEST(SessionDispatch, MatchesTheOutputsChannelCount)
{
    test_decoder dec;
    std::unique_ptr<session> s(new session());
    s->records = dec.records();
    for (int i = 0; i < PCM_BUFFER_SIZE; ++i) {
        s->pcm[0][i] = static_cast<float>(i);
        s->pcm[1][i] = -3.0f;
    }
    match_output_channels(s.get(), 2, 1152);  // two into one: their mean
    // (5 + -3) / 2 = 1. The second call then copies this mean into channel 1.
    EXPECT_EQ(s->pcm[0][5], 1.0f);
    match_output_channels(s.get(), 1, 1152);  // one into two: a copy
    EXPECT_EQ(s->pcm[1][5], 1.0f);
    EXPECT_EQ(s->pcm[1][1151], s->pcm[0][1151]);
}

// ---------------------------------------------------------------- output

TEST(SessionOutput, GaplessCutsTheStartAndHoldsTheTail)
{
    test_decoder dec;
    std::unique_ptr<session> s(new session());
    s->records = dec.records();
    s->gap.active = 1;
    s->gap.tag_frame = 1;
    s->gap.start = 1105;  // delay 576 + 529
    s->gap.tail = 263;    // padding 792 - 529
    // Set by hand, as no frame is decoded here; the test fills pcm itself.
    s->frame_decoded = 1;
    std::vector<float> got;
    for (int frame = 2; frame <= 5; ++frame) {
        keep_queued(s.get());  // as every step does before a frame is decoded
        s->frame_counter = frame;
        // A ramp that runs on across the frames, with frame 2, the first after the tag frame,
        // starting at 0. Each value is thus its own position, and the first one output tells how
        // much was cut.
        for (int i = 0; i < 1152; ++i) s->pcm[0][i] = s->pcm[1][i] = static_cast<float>((frame - 2) * 1152 + i);
        queue_frame_output(s.get(), 1152);
        float l[OUTPUT_QUEUE_SIZE];
        const int32_t n = session_take(s.get(), l, nullptr, OUTPUT_QUEUE_SIZE);
        got.insert(got.end(), l, l + n);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 1105.0f);
    // 4608 samples went in, 1105 were cut and 263 are held back, which leaves 3240.
    EXPECT_EQ(got.size(), 4u * 1152 - 1105 - 263);
    EXPECT_EQ(session_ready(s.get()), 0);
    // The end of the stream drops the tail; another end lets it go.
    std::unique_ptr<session> t(new session());
    *t = *s;
    // Set after the copy was made, so only s sees the end of the stream. In t the 263 held samples
    // become ready.
    s->gap.stream_end = 1;
    finish_gapless(s.get());
    EXPECT_EQ(session_ready(s.get()), 0);
    finish_gapless(t.get());
    EXPECT_EQ(session_ready(t.get()), 263);
}

TEST(SessionOutput, ASeekDropsTheFramesBeforeAndTheStartOfItsFrame)
{
    test_decoder dec;
    std::unique_ptr<session> s(new session());
    s->records = dec.records();
    s->frame_decoded = 1;
    s->seek_frame = 3;
    s->seek_drop = 100;
    for (int frame = 1; frame <= 3; ++frame) {
        s->frame_counter = frame;
        // The value names frame and sample: 30100 is sample 100 of frame 3.
        for (int i = 0; i < 1152; ++i) s->pcm[0][i] = static_cast<float>(frame * 10000 + i);
        queue_frame_output(s.get(), 1152);
    }
    float l[OUTPUT_QUEUE_SIZE];
    // Frames 1 and 2 give nothing, and frame 3 loses its first 100: 1152 - 100 = 1052.
    ASSERT_EQ(session_take(s.get(), l, nullptr, OUTPUT_QUEUE_SIZE), 1052);
    EXPECT_EQ(l[0], 30100.0f);
    // The seek is over once its frame is out; a value left here would go on affecting later
    // frames.
    EXPECT_EQ(s->seek_frame, 0);
}

// ------------------------------------------------------- the ends of a run

TEST(SessionEnd, EachEndIsAReturnValue)
{
    const std::vector<uint8_t> l3 = file_bytes("l3_44k_stereo.mp3");
    const std::vector<uint8_t> l2 = file_bytes("l12_stereo_48k_64.mp2");
    // file_bytes gives an empty vector for a missing file, which would make the ends below
    // meaningless.
    ASSERT_FALSE(l3.empty());
    ASSERT_FALSE(l2.empty());
    {
        fed_session f;
        EXPECT_EQ(f.run(l3), 0);
        EXPECT_EQ(f.s->end, SESSION_END_OF_STREAM);
        EXPECT_EQ(f.s->frame_counter, 39);
    }
    {
        // Another layer behind the stream: synchronisation is lost.
        std::vector<uint8_t> joined = l2;
        joined.insert(joined.end(), l3.begin(), l3.end());
        fed_session f;
        EXPECT_EQ(f.run(joined), 0);
        EXPECT_EQ(f.s->end, SESSION_SYNC_LOST);
        session_settings again = {};
        // With this set, the same bytes that lost synchronisation above are read to their end.
        again.search_again = 1;
        fed_session g(again);
        EXPECT_EQ(g.run(joined), 0);
        EXPECT_EQ(g.s->end, SESSION_END_OF_STREAM);
    }
    {
        session_settings st = {};
        st.start_frame = 3;
        st.frame_count = 5;
        st.frame_count_given = 1;
        fed_session f(st);
        std::vector<float> left;
        EXPECT_EQ(f.run(l3, &left), 0);
        EXPECT_EQ(f.s->end, SESSION_FRAMES_DONE);
        // Five frames from frame 3 on: the last is 3 + 5 - 1 = 7.
        EXPECT_EQ(f.s->frame_counter, 7);
        // Frame 3's main data begins in frame 2, which was not decoded.
        EXPECT_EQ(left.size(), 4u * 1152);
    }
    {
        // A CRC mismatch stops decoding unless errors are ignored.
        const std::vector<uint8_t> bad = file_bytes("bad/flip_side_crc.bin");
        fed_session f;
        // Changed after the constructor has opened the session, so it has to be read at the time
        // of the error.
        f.dec->records.report.ignore_errors = 0;
        EXPECT_EQ(f.run(bad), -2);
        EXPECT_EQ(f.s->end, SESSION_STOPPED);
        EXPECT_EQ(f.s->stop_number, 0x3004);
        EXPECT_EQ(session_step(f.s.get()), -2);  // and stays stopped
        fed_session g;
        g.dec->records.report.ignore_errors = 1;
        EXPECT_EQ(g.run(bad), 0);
        EXPECT_EQ(g.s->end, SESSION_END_OF_STREAM);
    }
}

// --------------------------------------------------------------- console

TEST(SessionConsole, TheTextsOfARun)
{
    const std::vector<uint8_t> l3 = file_bytes("l3_44k_stereo.mp3");
    {
        fed_session f;
        f.run(l3);
        // The counter appears at every tenth frame, five characters followed by five backspaces,
        // so the next one overwrites it. 39 frames of 1152 samples at 44100 Hz last 1.02 seconds.
        EXPECT_EQ(f.said,
                  "\nNow decoding layer III, 44.1 kHz, 128 kbit/s, stereo\nframe no:"
                  "   10\b\b\b\b\b   20\b\b\b\b\b   30\b\b\b\b\b"
                  "\nEOF !\nThe bitstream had    39 frames and played approx.   1.02 seconds.\n\nEOF !\n");
    }
    {
        session_settings st = {};
        st.hush = 1;
        fed_session f(st);
        // 0x55 alternates set and clear bits, so the 3000 bytes in front hold no run of ones that
        // could pass for a sync word.
        std::vector<uint8_t> junk(3000 + l3.size(), 0x55);
        std::copy(l3.begin(), l3.end(), junk.begin() + 3000);
        f.run(junk);
        // rfind with position 0 can match only at the start, so this checks how the text begins.
        EXPECT_EQ(f.said.rfind("\nsynch_search:  .", 0), 0u) << f.said;
        // With hush set no frame counter is printed: "EOF !" follows directly on the line with the
        // format.
        EXPECT_NE(f.said.find(".\nNow decoding layer III, 44.1 kHz, 128 kbit/s, stereo\nEOF !"), std::string::npos)
            << f.said;
    }
}
