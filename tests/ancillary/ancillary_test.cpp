/*
 * Feeds hand-built frames to extract_ancillary and compares what leaves the ring with the expected
 * bytes. A test packs bits into a bits_out; frame() wraps them in junk bits, runs the extractor
 * and, unless told not to, drains the ring into `file`. Decoder, `file` and scratch buffer are
 * shared by the tests, so a test that sends frames calls start() first and collects the captured
 * error text with messages() at the end. Layer II data is byte-reversed with reversed() where the
 * mode works on whole bytes.
 */
#include "ancillary/ancillary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/test_records.h"

namespace {

// Builds a frame tail bit by bit; the reader starts `lead` bits into the
// buffer so that the ancillary bits do not begin on a byte boundary.
struct bits_out {
    std::vector<uint8_t> bytes;
    int count = 0;
    // Appends the low `width` bits of value, highest first, and opens a new zero byte whenever
    // count is a multiple of 8. Unused low bits of the last byte therefore stay zero, which the
    // carry test relies on.
    void put(unsigned value, int width)
    {
        for (int i = width - 1; i >= 0; --i) {
            if (count % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
            ++count;
        }
    }
    void put_bytes(const std::vector<uint8_t>& v)
    {
        for (uint8_t x : v) put(x, 8);
    }
};

test_decoder dec;           // the decoder whose ring the tests fill
std::vector<uint8_t> file;  // what the frame loop would have written
uint8_t scratch[512];

// Drains the ring the way the frame loop does.
void drain()
{
    // Equal positions mean an empty ring, so the first branch then adds nothing. Once the writer
    // has wrapped, the older bytes run from read_pos to the end of the ring and the newer ones go
    // on from 0.
    anc_buffer* b = &dec->ancillary;
    if (b->read_pos <= b->write_pos) {
        file.insert(file.end(), b->ring + b->read_pos, b->ring + b->write_pos);
    } else {
        file.insert(file.end(), b->ring + b->read_pos, b->ring + b->size);
        file.insert(file.end(), b->ring, b->ring + b->write_pos);
    }
    b->read_pos = b->write_pos;
}

// One frame: `lead` junk bits, then the ancillary bits of `anc` (its first
// n bits), then junk. Returns what the extractor returned.
int frame(const bits_out& anc, int n, int16_t layer, bool drain_after = true)
{
    const int lead = 3;
    bits_out buf;
    buf.put(0x5, lead);
    // n is handed to the extractor separately, so a test can announce a length the buffer does not
    // hold, such as 4097 bits with an empty bits_out.
    for (int i = 0; i < anc.count; ++i) buf.put((anc.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
    buf.put(0xFFFFFFFFu, 32);  // junk behind the frame; also the reader's look-ahead
    bit_reader r;
    init_bit_reader(&r, buf.bytes.data());
    skipbits(&r, lead);
    memset(scratch, 0xEE, sizeof scratch);
    int m = extract_ancillary(dec.records(), &r, static_cast<int16_t>(n), layer, scratch);
    if (drain_after) drain();
    return m;
}

// The extra bits are zeros in front of the bytes, and n counts them too: two bytes with 4 extra
// bits make a frame of 20 bits.
int frame_bytes(const std::vector<uint8_t>& bytes, int16_t layer, int extra_lead_bits = 0)
{
    bits_out a;
    a.put(0, extra_lead_bits);
    a.put_bytes(bytes);
    return frame(a, a.count, layer);
}

// Layout: sync byte 0xA5, a length covering the whole packet (payload plus 3), the payload, then
// the low byte of the sum of all bytes before it. The payload {4, 5, 6} gives length 6 and
// checksum 165 + 6 + 15 = 186, 0xBA. A nonzero checksum_delta spoils the checksum alone. The
// length is a single byte, so a payload must not exceed 252 bytes.
std::vector<uint8_t> packet(const std::vector<uint8_t>& payload, int checksum_delta = 0)
{
    std::vector<uint8_t> p{0xA5, static_cast<uint8_t>(payload.size() + 3)};
    unsigned sum = 0xA5 + p[1];
    for (uint8_t x : payload) {
        p.push_back(x);
        sum += x;
    }
    p.push_back(static_cast<uint8_t>(sum + checksum_delta));
    return p;
}

std::vector<uint8_t> reversed(std::vector<uint8_t> v) { return std::vector<uint8_t>(v.rbegin(), v.rend()); }

// The step of 7 is odd, so the values repeat only after 256 bytes and a lost or shifted byte shows
// up in a comparison.
std::vector<uint8_t> counting(int count, int start)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(start + 7 * i));
    return v;
}

class Ancillary : public ::testing::Test {
protected:
    // init_ancillary runs before the capture begins, so messages() returns just what the test
    // itself causes. Google Test allows one stderr capture at a time: messages() has to end one
    // before start() is called again.
    void start(int16_t mode, int16_t enabled = 1)
    {
        init_ancillary(&dec->ancillary, mode, enabled);
        file.clear();
        testing::internal::CaptureStderr();
    }
    std::string messages() { return testing::internal::GetCapturedStderr(); }
};

TEST_F(Ancillary, BitStreamJoinsFramesMostSignificantFirst)
{
    start(ANC_MODE_BITSTREAM);
    bits_out f1, f2, f3;
    f1.put(0x16, 5);  // 10110
    f2.put(0x0B, 5);  // 01011
    f3.put(0x2D, 6);  // 101101
    // Five bits make no whole byte, so they wait in the carry and 0 comes back. The frames mix
    // layers 2 and 1 to show that the bit stream is joined the same way for both.
    EXPECT_EQ(frame(f1, 5, 2), 0);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(frame(f2, 5, 1), 1);
    EXPECT_EQ(frame(f3, 6, 2), 1);
    // 10110 010 | 11 101101
    EXPECT_EQ(file, (std::vector<uint8_t>{0xB2, 0xED}));
    EXPECT_EQ(dec->ancillary.carry_bits, 0);
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, BitStreamKeepsIncompleteCarryByte)
{
    start(ANC_MODE_BITSTREAM);
    bits_out f1, f2, f3;
    f1.put(0x5, 3);   // 101
    f2.put(0x2, 2);   // 10
    f3.put(0x3F, 6);  // 111111
    frame(f1, 3, 1);
    frame(f2, 2, 1);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(dec->ancillary.carry_bits, 5);
    // The mask compares the five carried bits and leaves the three unused ones open.
    EXPECT_EQ(dec->ancillary.carry_byte & 0xF8, 0xB0);
    frame(f3, 6, 1);
    // 10110 111 | 111 (still incomplete, never written)
    EXPECT_EQ(file, (std::vector<uint8_t>{0xB7}));
    EXPECT_EQ(dec->ancillary.carry_bits, 3);
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, CarryIsReleasedAtTheEndWithUnusedBitsZero)
{
    // Frames of the given bit counts (their bits from one counting pattern,
    // the bits behind each frame all ones); then the end of the run.
    struct {
        int16_t mode;
        std::vector<int> frames;
        int16_t released;
    } cases[] = {
        {ANC_MODE_BITSTREAM, {3}, 1},
        {ANC_MODE_BITSTREAM, {3, 2}, 1},
        {ANC_MODE_BITSTREAM, {7}, 1},
        {ANC_MODE_BITSTREAM, {5, 4}, 1},
        {ANC_MODE_BITSTREAM, {8}, 0},
        {ANC_MODE_BITSTREAM, {5, 3}, 0},
        {ANC_MODE_BITSTREAM, {}, 0},
        {ANC_MODE_BITSTREAM, {1 + 8 * 300, 8 * 300, 8 * 300 + 6}, 1},  // the ring wraps
        {ANC_MODE_BYTES, {13}, 0},
        {ANC_MODE_PACKETS, {13}, 0},
    };
    for (const auto& c : cases) {
        start(c.mode);
        bits_out all;
        uint8_t next = 0x5A;
        for (int n : c.frames) {
            bits_out a;
            for (int i = 0; i < n; ++i) {
                const unsigned bit = (next >> (i % 8)) & 1;
                a.put(bit, 1);
                all.put(bit, 1);
            }
            next = static_cast<uint8_t>(next * 5 + 1);
            frame(a, n, 1);
        }
        // The padded carry goes into the ring, so it takes another drain to reach `file`. The long
        // case has 2401 + 2400 + 2406 = 7207 bits, which is 900 whole bytes and 7 bits to release.
        EXPECT_EQ(release_ancillary_carry(dec.records()), c.released) << c.frames.size();
        drain();
        EXPECT_EQ(release_ancillary_carry(dec.records()), 0);  // once only
        EXPECT_EQ(dec->ancillary.carry_bits, 0);
        // Must stay ahead of the `continue`, since the next round's start() opens a new capture.
        EXPECT_EQ(messages(), "");
        if (c.mode != ANC_MODE_BITSTREAM) continue;
        // All bits, cut into bytes; the last one filled with zeros.
        EXPECT_EQ(file, all.bytes) << c.frames.size();
    }
    start(ANC_MODE_BITSTREAM, 0);
    EXPECT_EQ(release_ancillary_carry(dec.records()), 0);
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, BitStreamLongFramesAcrossRingWrap)
{
    start(ANC_MODE_BITSTREAM);
    // 1 + 300 * 8 bits per frame keeps the stream misaligned and wraps the ring.
    std::vector<uint8_t> expected;
    bits_out all;
    for (int f = 0; f < 5; ++f) {
        bits_out a;
        a.put(f & 1, 1);
        all.put(f & 1, 1);
        for (uint8_t x : counting(300, f)) {
            a.put(x, 8);
            all.put(x, 8);
        }
        frame(a, a.count, 2);
    }
    // Five frames of 2401 bits make 12005 bits. The last 5 stay in the carry, so the expected
    // output is cut to 1500 whole bytes.
    std::vector<uint8_t> whole(all.bytes.begin(), all.bytes.begin() + all.count / 8);
    EXPECT_EQ(file, whole);
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, ByteAlignedLayerTwoIsLastByteFirst)
{
    start(ANC_MODE_BYTES);
    EXPECT_EQ(frame_bytes({0x12, 0x34}, 2, 4), 2);  // 20 bits: 4 skipped
    EXPECT_EQ(file, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, ByteAlignedLayerThreeIsFrameOrder)
{
    start(ANC_MODE_BYTES);
    EXPECT_EQ(frame_bytes({0x12, 0x34}, 1, 4), 2);
    // 7 extra bits and one byte are 15 bits; the 15 % 8 = 7 odd bits are dropped from the front,
    // not from the end.
    EXPECT_EQ(frame_bytes({0x56}, 1, 7), 1);
    EXPECT_EQ(frame_bytes({}, 1, 7), 0);  // under a byte: nothing
    EXPECT_EQ(file, (std::vector<uint8_t>{0x12, 0x34, 0x56}));
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, PacketInsideOneFrame)
{
    const std::vector<uint8_t> payload{1, 2, 3, 4, 5, 6, 7};  // L = 10
    for (int16_t layer : {LAYER_CODE_III, LAYER_CODE_II}) {
        start(ANC_MODE_PACKETS);
        std::vector<uint8_t> p = packet(payload);
        p.push_back(0x99);  // behind the checksum: ignored
        // For Layer II the reversal puts 0x99 first in the frame and the sync byte last. The
        // returned 7 counts payload bytes, without sync, length and checksum.
        EXPECT_EQ(frame_bytes(layer == LAYER_CODE_II ? reversed(p) : p, layer, 5), 7);
        EXPECT_EQ(file, payload);
        EXPECT_EQ(messages(), "");
    }
}

TEST_F(Ancillary, BadChecksumIsNeverWritten)
{
    start(ANC_MODE_PACKETS);
    // The checksum comes last in the packet, so a mismatch has to take back payload that was
    // already read; hence 0 bytes and an empty file.
    EXPECT_EQ(frame_bytes(packet({1, 2, 3, 4, 5, 6, 7}, 1), 1), 0);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(dec->ancillary.last_error, ANC_ERR_CHECKSUM);
    // The next good packet comes alone, without the rejected bytes.
    EXPECT_EQ(frame_bytes(packet({9, 8}), 1), 2);
    EXPECT_EQ(file, (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(messages(), "\nChecksum error Vek format");
}

TEST_F(Ancillary, PacketOverThreeFrames)
{
    for (int16_t layer : {LAYER_CODE_III, LAYER_CODE_II}) {
        for (int bad : {0, 1}) {
            start(ANC_MODE_PACKETS);
            const std::vector<uint8_t> payload = counting(97, 11);  // L = 100
            const std::vector<uint8_t> p = packet(payload, bad);
            // The cut is 40 + 40 + 20 bytes. The first part gives up sync and length, the last one
            // the checksum, so the payload counts are 38 + 40 + 19 = 97.
            std::vector<uint8_t> a(p.begin(), p.begin() + 40), b(p.begin() + 40, p.begin() + 80),
                c(p.begin() + 80, p.end());
            c.push_back(0xA5);  // behind the checksum: not a new packet
            // Each part is reversed by itself, because Layer II turns the byte order round within
            // a frame and not over the whole packet.
            auto order = [&](const std::vector<uint8_t>& v) { return layer == LAYER_CODE_II ? reversed(v) : v; };
            EXPECT_EQ(frame_bytes(order(a), layer, 3), 38);
            EXPECT_EQ(dec->ancillary.packet_open, 1);
            EXPECT_EQ(frame_bytes(order(b), layer, 3), 40);
            // Two frames have been drained and nothing came out: write_pos does not move over the
            // payload before the checksum has been compared.
            EXPECT_TRUE(file.empty());
            EXPECT_EQ(frame_bytes(order(c), layer, 3), bad ? 0 : 19);
            EXPECT_EQ(dec->ancillary.packet_open, 0);
            EXPECT_EQ(file, bad ? std::vector<uint8_t>{} : payload);
            EXPECT_EQ(messages(), bad ? "\nChecksum error Vek format" : "");
        }
    }
}

TEST_F(Ancillary, PacketsAcrossRingEnd)
{
    // Each packet is split over two frames; the positions run round the ring
    // several times, so some packets and their checksums straddle its end.
    start(ANC_MODE_PACKETS);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 12; ++i) {
        // Payloads grow from 90 to 233 bytes, 1938 in all, against a ring that holds 511.
        const std::vector<uint8_t> payload = counting(90 + 13 * i, i);
        const std::vector<uint8_t> p = packet(payload);
        const size_t half = p.size() / 2;
        const int16_t layer = i % 2 ? 2 : 1;
        auto order = [&](std::vector<uint8_t> v) { return layer == LAYER_CODE_II ? reversed(v) : v; };
        // The first half loses sync and length, the second the checksum. For i = 0 the 93 bytes
        // split into 46 and 47, which return 44 and 46, together the 90 payload bytes.
        EXPECT_EQ(frame_bytes(order({p.begin(), p.begin() + half}), layer), int(half) - 2);
        EXPECT_EQ(frame_bytes(order({p.begin() + half, p.end()}), layer), int(p.size() - half) - 1);
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(file, expected);
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, ChecksumByteAloneInNextFrame)
{
    start(ANC_MODE_PACKETS);
    const std::vector<uint8_t> p = packet({4, 5, 6});
    // The return value counts payload taken from this frame, not bytes released: 3 here while the
    // file stays empty, then 0 for the frame whose checksum lets them out.
    EXPECT_EQ(frame_bytes(std::vector<uint8_t>(p.begin(), p.end() - 1), 1), 3);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(frame_bytes({p.back(), 0x77}, 1), 0);
    EXPECT_EQ(file, (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, FrameWithoutSyncAddsNothing)
{
    start(ANC_MODE_PACKETS);
    std::vector<uint8_t> p = packet({1, 2});
    p[0] = 0xA4;
    EXPECT_EQ(frame_bytes(p, 1), 0);
    EXPECT_EQ(frame_bytes({0xA5}, 1), 0);  // a lone sync byte has no length
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(dec->ancillary.packet_open, 0);
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, ShortLengthByte)
{
    start(ANC_MODE_PACKETS);
    // 0xA7 is the right checksum for 0xA5 and 2, so the length alone is rejected: below 3 it
    // cannot cover sync, length and checksum.
    EXPECT_EQ(frame_bytes({0xA5, 2, 0xA7}, 1), 0);
    EXPECT_EQ(frame_bytes(packet({}), 1), 0);  // L = 3: empty payload, accepted
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(messages(), "\nAncillary data too long or negativ");
}

TEST_F(Ancillary, LengthOutOfRange)
{
    for (int n : {4097, -1, -32768}) {
        start(ANC_MODE_PACKETS);
        // The first two values are 0xA5 and 0xAC, taken as sync and length 172, so 40 bytes leave
        // the packet waiting for more.
        frame_bytes(counting(40, 0xA5), 1);  // opens a packet
        ASSERT_EQ(dec->ancillary.packet_open, 1);
        bits_out none;
        EXPECT_EQ(frame(none, n, 1), 0);
        EXPECT_EQ(dec->ancillary.packet_open, 0);
        EXPECT_EQ(dec->ancillary.last_error, ANC_ERR_LENGTH);
        // The abandoned packet's bytes do not ride along with the next one.
        EXPECT_EQ(frame_bytes(packet({42}), 1), 1);
        EXPECT_EQ(file, (std::vector<uint8_t>{42}));
        EXPECT_EQ(messages(), "\nAncillary data too long or negativ");
    }
}

TEST_F(Ancillary, DisabledOrEmptyDoesNothing)
{
    start(ANC_MODE_BYTES, 0);
    EXPECT_EQ(frame_bytes({1, 2, 3}, 1), 0);
    bits_out none;
    // With extraction on, 5000 bits would be a length error. The switch takes precedence, so
    // nothing is reported.
    EXPECT_EQ(frame(none, 5000, 1), 0);
    init_ancillary(&dec->ancillary, ANC_MODE_BYTES, 1);
    EXPECT_EQ(frame(none, 0, 1), 0);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(messages(), "");
}

TEST_F(Ancillary, UnknownMode)
{
    start(3);
    EXPECT_EQ(frame_bytes({1, 2, 3}, 1), 0);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(messages(), "\nAncillary data mode not supported");
}

TEST_F(Ancillary, FullRingRefusesFrame)
{
    // 4096 bits are 512 bytes, one more than the ring can ever hold.
    for (int16_t mode : {ANC_MODE_BITSTREAM, ANC_MODE_BYTES}) {
        start(mode);
        EXPECT_EQ(frame_bytes(counting(512, 0), 1), 0);
        EXPECT_EQ(dec->ancillary.last_error, ANC_ERR_OVERFLOW);
        // One place of the ring stays free because equal positions mean empty. The refused frame
        // took up no space, so 511 bytes still fit straight after it.
        EXPECT_EQ(frame_bytes(counting(511, 0), 1), 511);
        EXPECT_EQ(file, counting(511, 0));
        EXPECT_EQ(messages(), "\nInternal buffer overflow");
    }
}

TEST_F(Ancillary, UndrainedRingFillsUpAndWraps)
{
    start(ANC_MODE_BYTES);
    std::vector<uint8_t> expected;
    bits_out a;
    a.put_bytes(counting(200, 1));
    EXPECT_EQ(frame(a, a.count, 1, false), 200);
    EXPECT_EQ(frame(a, a.count, 1, false), 200);
    EXPECT_EQ(frame(a, a.count, 1, false), 0);  // 400 pending + 200 > 511
    drain();
    // Both positions stand at 400 after the drain; in a ring of 512 these bytes fill the last 112
    // places and continue with 88 at the start.
    EXPECT_EQ(frame(a, a.count, 1, false), 200);  // wraps past the end
    EXPECT_EQ(frame(a, a.count, 1, false), 200);
    drain();
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), a.bytes.begin(), a.bytes.end());
    EXPECT_EQ(file, expected);
    EXPECT_EQ(messages(), "\nInternal buffer overflow");
}

TEST_F(Ancillary, CarryOfSevenAndMaximalFrameStaysInScratch)
{
    start(ANC_MODE_BITSTREAM);
    bits_out f1;
    f1.put(0x7F, 7);
    frame(f1, 7, 1);
    bits_out f2;
    f2.put_bytes(counting(512, 0));
    // 7 carried and 4096 new bits are 4103, hence the 513th byte. The refusal leaves the carry
    // untouched, and the single 0 bit sent next completes 1111111 0, which is 0xFE.
    EXPECT_EQ(frame(f2, 4096, 1), 0);  // would need 513 scratch bytes
    EXPECT_EQ(dec->ancillary.carry_bits, 7);
    bits_out f3;
    f3.put(0, 1);
    EXPECT_EQ(frame(f3, 1, 1), 1);
    EXPECT_EQ(file, (std::vector<uint8_t>{0xFE}));
    EXPECT_EQ(messages(), "\nInternal buffer overflow");
}

TEST_F(Ancillary, OverflowAbandonsOpenPacket)
{
    start(ANC_MODE_PACKETS);
    const std::vector<uint8_t> p = packet(counting(200, 3));
    // Keep 400 bytes pending, then a packet that does not fit.
    bits_out filler;
    init_ancillary(&dec->ancillary, ANC_MODE_BYTES, 1);
    filler.put_bytes(counting(200, 0));
    frame(filler, filler.count, 1, false);
    frame(filler, filler.count, 1, false);
    // The mode is switched by hand because another init_ancillary would set the record up anew and
    // lose the pending bytes.
    dec->ancillary.mode = ANC_MODE_PACKETS;
    bits_out head, tail;
    head.put_bytes(std::vector<uint8_t>(p.begin(), p.begin() + 100));
    tail.put_bytes(std::vector<uint8_t>(p.begin() + 100, p.end()));
    // 400 + 98 bytes fit, but the tail brings 102 more payload bytes and 600 is over 511. The head
    // is then given up as well, so just the 400 filler bytes are drained.
    EXPECT_EQ(frame(head, head.count, 1, false), 98);
    EXPECT_EQ(frame(tail, tail.count, 1, false), 0);
    EXPECT_EQ(dec->ancillary.packet_open, 0);
    drain();
    EXPECT_EQ(file.size(), 400u);
    file.clear();
    EXPECT_EQ(frame_bytes(packet({5}), 1), 1);
    EXPECT_EQ(file, (std::vector<uint8_t>{5}));
    EXPECT_EQ(messages(), "\nInternal buffer overflow");
}

TEST(AncillaryError, Messages)
{
    const struct {
        uint16_t code;
        const char* text;
    } cases[] = {
        {1, "\nAncillary data too long or negativ"},
        {2, "\nNot implemented"},
        {4, "\nNot implemented"},
        {8, "\nInternal buffer overflow"},
        {16, "\nChecksum error Vek format"},
        {32, "\nAncillary data mode not supported"},
        {64, "\nUnknown error # 0x40"},
        {0, "\nUnknown error # 0x0"},
        {0xFFFF, "\nUnknown error # 0xffff"},
    };
    init_ancillary(&dec->ancillary, ANC_MODE_BITSTREAM, 1);
    // There is no fixture here, so each code gets its own capture. A code without a text of its
    // own is printed in hex and still stored in last_error.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        ancillary_error(dec.records(), c.code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        EXPECT_EQ(dec->ancillary.last_error, c.code);
    }
}

}  // namespace
