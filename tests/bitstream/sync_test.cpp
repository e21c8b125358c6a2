#include "bitstream/bitstream_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "tests/common/test_records.h"

namespace {

constexpr int BUF = 8000;

struct bit_sink {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if (i < 32 && ((v >> i) & 1))  // wider fields are zero above bit 31
                bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void pad_to(int64_t total_bits)
    {
        while (bits < total_bits) put(0, 1);
    }
};

struct hdr {
    int id = 1, layer = 1, protection = 1, bitrate = 9, sf = 0, padding = 0, mode = 0;
    int sync12 = 1;
    int main_data = 0;
};

// Appends one frame of the given length in bits (header, optional CRC word,
// main-data pointer, then zeros).
void put_frame(bit_sink& s, const hdr& h, int32_t frame_bits)
{
    const int64_t start = s.bits;
    s.put(0x7FF, 11);
    s.put(h.sync12, 1);
    s.put(h.id, 1);
    s.put(h.layer, 2);
    s.put(h.protection, 1);
    s.put(h.bitrate, 4);
    s.put(h.sf, 2);
    s.put(h.padding, 1);
    s.put(0, 1);  // private
    s.put(h.mode, 2);
    s.put(0, 2);  // mode extension
    s.put(0, 1);
    s.put(1, 1);
    s.put(0, 2);
    if (!h.protection) s.put(0xBEEF, 16);
    s.put(h.main_data, h.id ? 9 : 8);
    s.pad_to(start + frame_bits);
}

frame_header parse(const hdr& h, int free_format = 0)
{
    test_decoder dec;
    set_sync_options(&dec->sync, 1);  // as the tests' fixture sets it
    bit_sink s;
    put_frame(s, h, 64);
    s.put(0, 64);
    static uint8_t ring[BUF];
    memset(ring, 0, sizeof ring);
    memcpy(ring, s.bytes.data(), s.bytes.size());
    ring_reader r;
    init_ring_reader(&r, ring, BUF, 0, 8);
    int32_t skipped = -1;
    frame_header out{};
    seek_header(&dec->sync, &r, 0x7FF, 11, 200, &skipped, &out, free_format);
    return out;
}

}  // namespace

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override { set_sync_options(&dec->sync, 1); }

    test_decoder dec;

    uint8_t ring[BUF];
    int32_t total_bytes = 0;

    void load(const bit_sink& s)
    {
        ASSERT_LE(s.bytes.size(), static_cast<size_t>(BUF));
        memset(ring, 0, sizeof ring);
        memcpy(ring, s.bytes.data(), s.bytes.size());
        total_bytes = static_cast<int32_t>(s.bytes.size());
    }

    struct step {
        int status;
        int64_t file_bit_pos;
        int32_t frame_bits;
        uint16_t next_main_data_begin;
    };

    // Runs the search the way the frame loop does, over linear data.
    std::vector<step> run(int free_format, int max_steps = 200000, int64_t file_pos = 0)
    {
        std::vector<step> out;
        ring_reader r;
        init_ring_reader(&r, ring, BUF, 0, 8);
        int old = -1;
        frame_header h{};
        for (int i = 0; i < max_steps; ++i) {
            int32_t valid = total_bytes - ring_byte_index(&r);
            int st = synch_search(&dec->sync, &r, valid, &h, &file_pos, old, free_format);
            out.push_back({st, h.file_bit_pos, h.frame_bits, h.next_main_data_begin});
            if (st == 0) {
                ring_skipbits(&r, h.frame_bits);
                file_pos += h.frame_bits;
            }
            if (st == -2 || st == -1) break;
            old = st;
        }
        return out;
    }

    static int count(const std::vector<step>& v, int status)
    {
        int n = 0;
        for (const step& s : v) n += s.status == status;
        return n;
    }
};

TEST_F(SyncTest, FrameLengths)
{
    struct {
        hdr h;
        int free_format;
        int ok;
        int32_t bits;
    } cases[] = {
        {{1, 1, 1, 9, 0, 0}, 0, 1, 3336},        // Layer III 128 kbit/s 44.1 kHz: 417 bytes
        {{1, 1, 1, 9, 0, 1}, 0, 1, 3344},        // with padding
        {{1, 1, 1, 14, 2, 0}, 0, 1, 11520},      // 320 kbit/s at 32 kHz
        {{1, 2, 1, 14, 2, 0}, 0, 1, 13824},      // Layer II 384 kbit/s at 32 kHz
        {{1, 3, 1, 1, 0, 0}, 0, 1, 256},         // Layer I 32 kbit/s 44.1 kHz: 8 slots
        {{1, 3, 1, 1, 0, 1}, 0, 1, 288},         // one 32-bit slot of padding
        {{0, 1, 1, 8, 1, 0}, 0, 1, 1536},        // MPEG-2 Layer III 64 kbit/s 24 kHz
        {{0, 1, 1, 4, 0, 0, 0, 0}, 0, 1, 1664},  // MPEG 2.5: 11025 Hz, 32 kbit/s
        {{1, 1, 1, 0, 0, 0}, 0, 0, 0},           // free format without the switch
        {{1, 1, 1, 0, 0, 1}, 1, 1, 8},           // with it: only the padding slot
        {{1, 0, 1, 9, 0, 0}, 0, 0, 0},           // reserved layer
        {{1, 1, 1, 15, 0, 0}, 0, 0, 0},          // forbidden bit rate
        {{1, 1, 1, 9, 3, 0}, 0, 0, 0},           // reserved sampling frequency
        {{1, 1, 1, 9, 0, 0, 0, 0}, 0, 0, 0},     // MPEG 2.5 bit with ID 1
    };
    for (const auto& c : cases) {
        frame_header h{};
        h.ID = static_cast<uint16_t>(c.h.id);
        h.layer = static_cast<uint16_t>(c.h.layer);
        h.bitrate_index = static_cast<uint16_t>(c.h.bitrate);
        h.sampling_frequency = static_cast<uint16_t>(c.h.sf);
        h.padding_bit = static_cast<uint16_t>(c.h.padding);
        h.sync_bit12 = static_cast<uint16_t>(c.h.sync12);
        EXPECT_EQ(calc_frame_length(&dec->sync, &h, c.free_format), c.ok) << c.h.layer << " " << c.h.bitrate;
        EXPECT_EQ(h.frame_bits, c.bits) << c.h.layer << " " << c.h.bitrate;
    }
}

TEST_F(SyncTest, HeaderParse)
{
    hdr h;
    h.protection = 0;
    h.main_data = 300;
    h.mode = 3;
    h.padding = 1;
    frame_header f = parse(h);
    EXPECT_EQ(f.syncword, 0x7FF);
    EXPECT_EQ(f.sync_bit12, 1);
    EXPECT_EQ(f.ID, 1);
    EXPECT_EQ(f.layer, 1);
    EXPECT_EQ(f.protection_bit, 0);
    EXPECT_EQ(f.crc_check, 0xBEEF);
    EXPECT_EQ(f.bitrate_index, 9);
    EXPECT_EQ(f.mode, 3);
    EXPECT_EQ(f.original_flag, 1);
    EXPECT_EQ(f.header_bits, 48);
    EXPECT_EQ(f.next_main_data_begin, 300);
    EXPECT_EQ(f.frame_bits, 3344);
    h.protection = 1;
    EXPECT_EQ(parse(h).header_bits, 32);
}

// The field walk over a ring gives what ring_getbits gives field by field,
// at every start position (fields across the wrap, near the end, and one
// wider than a field value holds), and leaves the reader at the same place.
TEST_F(SyncTest, RingFieldsMatchBitByBitReads)
{
    uint8_t bytes[24];
    for (int i = 0; i < 24; ++i) bytes[i] = static_cast<uint8_t>(i * 73 + 11);
    uint16_t got[9], want[9];
    const uint16_t off = 0;
    const field_entry table[9] = {
        {3, 1, &ever, 0, &got[0], nullptr},
        {12, 1, &ever, 0, &got[1], nullptr},
        {20, 1, &ever, 0, &got[2], nullptr},
        {1, 1, &off, 0, &got[8], nullptr},
        {16, 2, &ever, 0, &got[3], nullptr},
        {7, 1, &ever, 0, &got[5], nullptr},
        {5, 1, &off, 1, &got[6], nullptr},
        {9, 1, &ever, 0, &got[7], nullptr},
        {0, 1, &ever, 0, &got[8], nullptr},
    };
    const int widths[8] = {3, 12, 20, 16, 16, 7, 5, 9};
    for (int start = 0; start < 24; ++start)
        for (int bits_left = 1; bits_left <= 8; ++bits_left) {
            ring_reader a, b;
            init_ring_reader(&a, bytes, 24, start, bits_left);
            init_ring_reader(&b, bytes, 24, start, bits_left);
            for (int i = 0; i < 8; ++i) want[i] = ring_getbits(&b, widths[i]);
            got[8] = 77;
            ring_read_fields(&a, table, 0, 9);
            for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << start << " " << bits_left << " field " << i;
            EXPECT_EQ(got[8], 0);  // a zero-width field reads 0
            EXPECT_EQ(ring_byte_index(&a), ring_byte_index(&b));
            EXPECT_EQ(a.bits_left, b.bits_left);
            EXPECT_EQ(a.bit_counter, b.bit_counter);
            EXPECT_EQ(ring_getbits(&a, 16), ring_getbits(&b, 16));
        }
}

// Reads of every width give what as many single bits give, from every
// start position, across the wrap and near the end of the ring; skips and
// steps back of every length land where the bits went.
TEST_F(SyncTest, RingReadsMatchSingleBits)
{
    uint8_t bytes[13];
    for (int i = 0; i < 13; ++i) bytes[i] = static_cast<uint8_t>(i * 151 + 29);
    for (int start = 0; start < 13; ++start)
        for (int bits_left = 1; bits_left <= 8; ++bits_left)
            for (int n = 1; n <= 16; ++n) {
                ring_reader a, b;
                init_ring_reader(&a, bytes, 13, start, bits_left);
                init_ring_reader(&b, bytes, 13, start, bits_left);
                for (int round = 0; round < 9; ++round) {
                    uint32_t want = 0;
                    for (int i = 0; i < n; ++i) want = (want << 1) | static_cast<uint32_t>(ring_get1bit(&b));
                    ASSERT_EQ(ring_getbits(&a, n), want) << start << " " << bits_left << " " << n << " " << round;
                    ASSERT_EQ(ring_byte_index(&a), ring_byte_index(&b));
                    ASSERT_EQ(a.bits_left, b.bits_left);
                    ASSERT_EQ(a.current, b.current);
                    ASSERT_EQ(a.bit_counter, b.bit_counter);
                }
                const int32_t far = 8 * 13 * 3 + n;  // more than a turn
                for (int32_t m : {n, 8 * 13 - n, far}) {
                    ring_reader c = a;
                    ring_skipbits(&c, m);
                    ring_ungetbits(&c, m);
                    EXPECT_EQ(ring_byte_index(&c), ring_byte_index(&a));
                    EXPECT_EQ(c.bits_left, a.bits_left);
                    EXPECT_EQ(c.current, a.current);
                    EXPECT_EQ(c.bit_counter, a.bit_counter);
                }
            }
}

TEST_F(SyncTest, RingReaderWrapsBothWays)
{
    uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
    ring_reader r;
    init_ring_reader(&r, b, 4, 3, 4);  // low nibble of 0x78
    EXPECT_EQ(ring_getbits(&r, 12), 0x812);
    EXPECT_EQ(ring_byte_index(&r), 1);
    EXPECT_EQ(r.bit_counter, 12);
    ring_ungetbits(&r, 12);
    EXPECT_EQ(ring_byte_index(&r), 3);
    EXPECT_EQ(r.bits_left, 4);
    EXPECT_EQ(r.bit_counter, 0);
    ring_skipbits(&r, 16);  // 0x8 | 0x12 0x3 ...
    EXPECT_EQ(ring_byte_index(&r), 1);
    EXPECT_EQ(r.bits_left, 4);
    EXPECT_EQ(ring_getbits(&r, 8), 0x45);
    ring_ungetbits(&r, 5);
    EXPECT_EQ(ring_getbits(&r, 5), 0x05);
    uint16_t before = r.bit_counter;
    ring_skipbits(&r, 8 * 4);  // a whole turn
    EXPECT_EQ(ring_getbits(&r, 4), 0x6);
    EXPECT_EQ(static_cast<uint16_t>(r.bit_counter - before), 36);
}

TEST_F(SyncTest, FindsStreamBehindJunkAtEveryBitOffset)
{
    for (int offset = 0; offset < 8; ++offset) {
        bit_sink s;
        for (int i = 0; i < 37; ++i) s.put(0x5A, 8);
        s.put(0, offset);
        hdr h;
        for (int i = 0; i < 14; ++i) {
            h.main_data = i;
            put_frame(s, h, 3336);
        }
        load(s);
        auto steps = run(0);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().status, -2);
        int accepted = 0;
        bool first = true;
        for (const step& st : steps) {
            if (st.status != 0) continue;
            if (first) {
                EXPECT_EQ(st.file_bit_pos, 37 * 8 + offset) << "offset " << offset;
                EXPECT_EQ(st.next_main_data_begin, 1);
                first = false;
            }
            EXPECT_EQ(st.frame_bits, 3336);
            ++accepted;
        }
        // The last frame is never taken: its successor is missing.
        EXPECT_EQ(accepted, 13) << "offset " << offset;
        EXPECT_EQ(count(steps, -1), 0);
    }
}

TEST_F(SyncTest, FilePositionsGrowPastThirtyTwoBits)
{
    // Junk, a false sync that is rejected bit by bit, then frames: each header's
    // position counts every bit before it, however far into the input it is.
    bit_sink s;
    for (int i = 0; i < 5; ++i) s.put(0x13, 8);
    s.put(0xFFE, 12);
    s.put(0, 19);
    hdr h;
    for (int i = 0; i < 14; ++i) put_frame(s, h, 3336);
    load(s);
    const int64_t lead = 5 * 8 + 12 + 19;
    const int64_t starts[] = {0, (int64_t{1} << 31) - 3 * 3336, (int64_t{1} << 32) - 3336 - 7, int64_t{1} << 40};
    for (const int64_t start : starts) {
        auto steps = run(0, 200000, start);
        int64_t k = 0;
        for (const step& st : steps) {
            if (st.status != 0) continue;
            EXPECT_EQ(st.file_bit_pos, start + lead + 3336 * k) << start;
            ++k;
        }
        EXPECT_EQ(k, 13) << start;
    }
}

TEST_F(SyncTest, RunOfFFIsNoHeader)
{
    bit_sink s;
    for (int i = 0; i < 40; ++i) s.put(0xFF, 8);
    s.put(0, 8);
    load(s);
    ring_reader r;
    init_ring_reader(&r, ring, BUF, 0, 8);
    int32_t skipped = 0;
    frame_header h{};
    // Every window inside the run is followed by eight ones.
    EXPECT_EQ(seek_header(&dec->sync, &r, 0x7FF, 11, 41 * 8 - 8, &skipped, &h, 0), SEEK_NOT_FOUND);

    // A ring completely full of 0xFF ends the search within the data.
    memset(ring, 0xFF, sizeof ring);
    total_bytes = BUF;
    init_ring_reader(&r, ring, BUF, 0, 8);
    EXPECT_EQ(seek_header(&dec->sync, &r, 0x7FF, 11, 1000, &skipped, &h, 0), SEEK_NOT_FOUND);
    EXPECT_EQ(skipped, 1000 - 63);

    // Stream behind FF padding is found where it starts.
    bit_sink t;
    for (int i = 0; i < 20; ++i) t.put(0xFF, 8);
    hdr fh;
    for (int i = 0; i < 12; ++i) put_frame(t, fh, 3336);
    load(t);
    auto steps = run(0);
    int64_t first = -1;
    for (const step& st : steps)
        if (st.status == 0) {
            first = st.file_bit_pos;
            break;
        }
    EXPECT_EQ(first, 20 * 8);
}

TEST_F(SyncTest, WrongSuccessorRejectsCandidateByOneBit)
{
    bit_sink s;
    hdr h;
    put_frame(s, h, 3336);
    for (int i = 0; i < 600; ++i) s.put(0x00, 8);
    load(s);
    ring_reader r;
    init_ring_reader(&r, ring, BUF, 0, 8);
    int64_t pos = 0;
    frame_header f{};
    EXPECT_EQ(synch_search(&dec->sync, &r, total_bytes, &f, &pos, -1, 0), 1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(ring_byte_index(&r), 0);
    EXPECT_EQ(r.bits_left, 7);
    // Shifted copies of the sync bits are rejected too; then nothing is left
    // but zeros.
    int st;
    int calls = 0;
    while ((st = synch_search(&dec->sync, &r, total_bytes, &f, &pos, 1, 0)) == 1) ++calls;
    EXPECT_EQ(st, 2);
    EXPECT_LT(calls, 3);
}

TEST_F(SyncTest, ShortStreamAndConfirmationDepth)
{
    // Three frames: the first is accepted once no further successor fits.
    bit_sink s;
    hdr h;
    for (int i = 0; i < 3; ++i) put_frame(s, h, 3336);
    load(s);
    auto steps = run(0);
    EXPECT_EQ(count(steps, 0), 2);
    EXPECT_EQ(steps.back().status, -2);

    // A broken twelfth frame does not stop the first from being confirmed
    // (ten successors suffice), but a broken eleventh does.
    for (int broken : {11, 10}) {
        bit_sink t;
        for (int i = 0; i < 14; ++i) {
            if (i == broken) {
                t.put(0, 3336);
            } else {
                put_frame(t, h, 3336);
            }
        }
        load(t);
        ring_reader r;
        init_ring_reader(&r, ring, BUF, 0, 8);
        int64_t pos = 0;
        frame_header f{};
        EXPECT_EQ(synch_search(&dec->sync, &r, total_bytes, &f, &pos, -1, 0), broken == 11 ? 0 : 1) << broken;
    }
}

TEST_F(SyncTest, InSyncChanges)
{
    // A change of bit rate keeps sync; a change of layer loses it.
    bit_sink s;
    hdr a;
    hdr b = a;
    b.bitrate = 10;  // 160 kbit/s
    hdr c = a;
    c.layer = 2;
    for (int i = 0; i < 12; ++i) put_frame(s, a, 3336);
    for (int i = 0; i < 3; ++i) put_frame(s, b, 4176);
    for (int i = 0; i < 3; ++i) put_frame(s, c, 3336);
    load(s);
    auto steps = run(0);
    EXPECT_EQ(steps.back().status, -1);
    EXPECT_EQ(count(steps, 0), 14);  // 12 + 3 minus the last before the change
}

// Twelve frames of one stream, then three of another: which changes keep
// sync. The rate counts with its version bits: the same index in MPEG-1,
// MPEG-2 and MPEG 2.5 is three different rates.
TEST_F(SyncTest, ChangesWhileInSync)
{
    struct change {
        const char* what;
        hdr from, to;
        bool keeps;
    };
    hdr mpeg1, mpeg2, mpeg25;
    mpeg2.id = 0;
    mpeg25.id = 0;
    mpeg25.sync12 = 0;
    auto with = [](hdr h, int hdr::*field, int value) {
        h.*field = value;
        return h;
    };
    const change changes[] = {
        {"bit rate", mpeg1, with(mpeg1, &hdr::bitrate, 10), true},
        {"mode", mpeg1, with(mpeg1, &hdr::mode, 3), true},
        {"layer", mpeg1, with(mpeg1, &hdr::layer, 2), false},
        {"sampling index", mpeg1, with(mpeg1, &hdr::sf, 1), false},
        {"MPEG-1 to MPEG-2", mpeg1, mpeg2, false},
        {"MPEG-2 to MPEG-1", mpeg2, mpeg1, false},
        {"MPEG-2 to MPEG 2.5", mpeg2, mpeg25, false},
        {"MPEG 2.5 to MPEG-2", mpeg25, mpeg2, false},
    };
    for (const change& c : changes) {
        bit_sink s;
        for (int i = 0; i < 12; ++i) put_frame(s, c.from, parse(c.from).frame_bits);
        for (int i = 0; i < 3; ++i) put_frame(s, c.to, parse(c.to).frame_bits);
        load(s);
        auto steps = run(0);
        EXPECT_EQ(steps.back().status, c.keeps ? -2 : -1) << c.what;
        EXPECT_EQ(count(steps, 0), c.keeps ? 14 : 11) << c.what;
    }
}

TEST_F(SyncTest, FreeFormat)
{
    bit_sink s;
    hdr h;
    h.bitrate = 0;
    for (int i = 0; i < 13; ++i) put_frame(s, h, 3336);
    load(s);
    auto without = run(0, 5000);
    EXPECT_EQ(count(without, 0), 0);
    auto with = run(1);
    EXPECT_EQ(count(with, 0), 12);
    EXPECT_EQ(with.back().status, -2);
    for (const step& st : with) {
        if (st.status == 0) {
            EXPECT_EQ(st.frame_bits, 3336);
        }
    }
    EXPECT_EQ(dec->sync.sync_ref.free_format_bits, 3336);
    EXPECT_EQ(dec->sync.sync_ref.bitrate_index, 0);
}

// Free format is measured up to 640 kbit/s (and one slot more) at the
// stream's own sampling frequency: frames of that length decode, longer ones
// are never synchronised.
TEST_F(SyncTest, FreeFormatUpTo640kbits)
{
    struct {
        int id, sync12, layer, sf;
        int32_t longest_bits, too_long_bits;
        const char* what;
    } const cases[] = {
        {1, 1, 1, 2, 23040, 23056, "III 32 kHz: 2880 bytes"},
        {1, 1, 1, 0, 16712, 16728, "III 44.1 kHz: 2089 bytes"},
        {1, 1, 1, 1, 15360, 15376, "III 48 kHz"},
        {0, 1, 1, 2, 23040, 23056, "III 16 kHz"},
        {0, 1, 1, 0, 16712, 16728, "III 22.05 kHz"},
        {0, 0, 1, 2, 46080, 46096, "III 8 kHz: 5760 bytes"},
        {0, 0, 1, 0, 33432, 33448, "III 11.025 kHz"},
        {1, 1, 2, 1, 15360, 15376, "II 48 kHz"},
        {0, 1, 2, 1, 30720, 30736, "II 24 kHz"},
        {1, 1, 3, 0, 5568, 5632, "I 44.1 kHz, 32-bit slots"},
    };
    for (const auto& c : cases) {
        for (int too_long = 0; too_long < 2; ++too_long) {
            const int32_t bits = too_long ? c.too_long_bits : c.longest_bits;
            bit_sink s;
            hdr h;
            h.id = c.id;
            h.sync12 = c.sync12;
            h.layer = c.layer;
            h.sf = c.sf;
            h.bitrate = 0;
            const int frames = std::max(1, std::min(4, (BUF * 8 - 200) / bits - 1));
            for (int i = 0; i < frames; ++i) put_frame(s, h, bits);
            put_frame(s, h, 128);  // the successor of the last frame
            load(s);
            auto steps = run(1, 60000);
            // Frames of this stream; its bits one place on may read as
            // another stream, which is not the point here.
            int own = 0;
            for (const step& st : steps) own += st.status == 0 && st.file_bit_pos % bits == 0 && st.frame_bits == bits;
            EXPECT_EQ(own, too_long ? 0 : frames) << c.what << " " << bits;
            if (!too_long) {
                EXPECT_EQ(dec->sync.sync_ref.free_format_bits, bits) << c.what;
            }
        }
    }
}

TEST_F(SyncTest, FreeFormatInFixedRateStream)
{
    bit_sink s;
    hdr h;
    hdr f = h;
    f.bitrate = 0;
    for (int i = 0; i < 9; ++i) put_frame(s, h, 3336);
    for (int i = 0; i < 9; ++i) put_frame(s, f, 3336);
    load(s);
    auto steps = run(1);
    int threes = count(steps, 3);
    EXPECT_EQ(threes, 1);
    // The last fixed-rate frame is taken (its successor header is there); the
    // free-format part is then confirmed afresh.
    EXPECT_EQ(count(steps, 0), 9 + 8);
}

TEST_F(SyncTest, SearchWithoutHeadersEndsAtTheEndOfTheData)
{
    for (uint8_t fill : {0x00, 0x5A, 0xFF}) {
        bit_sink s;
        for (int i = 0; i < 3000; ++i) s.put(fill, 8);
        load(s);
        auto steps = run(0, 100);
        ASSERT_LT(steps.size(), 100u) << int(fill);
        EXPECT_EQ(steps.back().status, -2) << int(fill);
    }
    // Free-format frames without the switch: every candidate is rejected and
    // the search still comes to an end.
    bit_sink t;
    hdr h;
    h.bitrate = 0;
    for (int i = 0; i < 12; ++i) put_frame(t, h, 3336);
    load(t);
    auto steps = run(0, 100000);
    ASSERT_LT(steps.size(), 100000u);
    EXPECT_EQ(steps.back().status, -2);
    EXPECT_EQ(count(steps, 0), 0);
}

// With the gapless switch the last frame counts as confirmed when the input
// ends behind it, a tag follows it or the bytes behind it hold no header;
// a header behind junk still loses sync, and without the switch nothing
// changes.
TEST_F(SyncTest, LastFrameOfTheInputWithGaplessDecoding)
{
    struct tail_case {
        const char* what;
        const char* tail;  // bytes behind the third frame
        size_t length;
        int input_ended;
        int frames_plain;  // frames accepted without the switch
        int frames_gap;    // with it
        int last_status;   // status that ends the search with the switch
    };
    // Twelve frames: the first is confirmed by ten successors, whatever follows.
#define TAIL(text) text, sizeof(text) - 1
    const tail_case cases[] = {
        {"end of input", TAIL(""), 1, 11, 12, 0},
        {"end of input not reached yet", TAIL(""), 0, 11, 11, -2},
        {"a few stray bytes at the end", TAIL("\0\0\0"), 1, 11, 12, 0},
        {"ID3v1 tag", TAIL("TAG title and so on, 128 bytes in all...................................."), 1, 11, 12, 0},
        {"APE tag", TAIL("APETAGEX\xd0\x07\0\0 and the rest of its header...................."), 1, 11, 12, 0},
        {"junk", TAIL("JUNK that is no tag at all, long enough to be searched in............"), 1, 11, 12, 0},
        {"zero padding", TAIL("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 1, 11, 12, 0},
        {"junk before the end of input",
         TAIL("JUNK that is no tag at all, long enough to be searched in...."),
         0,
         11,
         11,
         -1},
        {"junk, then a header",
         TAIL("JUNK that is no tag at all, then\xff\xfb\x90\x64 and more bytes behind it......"),
         1,
         11,
         11,
         -1},
        {"Lyrics3v2 and ID3v1",
         TAIL("LYRICSBEGININD00002"
              "10LYR00011Some words.000040LYRICS200TAG title and so on.................."),
         1,
         11,
         12,
         0},
    };
#undef TAIL
    for (const tail_case& c : cases) {
        for (int gap = 0; gap <= 1; ++gap) {
            SCOPED_TRACE(std::string(c.what) + (gap ? ", -gap" : ""));
            bit_sink s;
            hdr h;
            for (int i = 0; i < 12; ++i) put_frame(s, h, 3336);
            for (size_t i = 0; i < c.length; ++i) s.put(static_cast<uint8_t>(c.tail[i]), 8);
            load(s);
            dec->sync.sync_accept_last = static_cast<uint16_t>(gap);
            dec->sync.sync_input_ended = static_cast<uint16_t>(c.input_ended);
            dec->sync.sync_took_last = 0;
            ring_reader r;
            init_ring_reader(&r, ring, BUF, 0, 8);
            int old = -1;
            int accepted = 0;
            int st = 0;
            int64_t pos = 0;
            frame_header f{};
            for (int i = 0; i < 1000 && !dec->sync.sync_took_last; ++i) {
                st = synch_search(&dec->sync, &r, total_bytes - ring_byte_index(&r), &f, &pos, old, 0);
                if (st == 0) {
                    ++accepted;
                    ring_skipbits(&r, f.frame_bits);
                    pos += f.frame_bits;
                }
                if (st < 0) break;
                old = st;
            }
            EXPECT_EQ(accepted, gap ? c.frames_gap : c.frames_plain);
            EXPECT_EQ(dec->sync.sync_took_last, gap && c.frames_gap == 12 ? 1 : 0);
            if (gap) {
                EXPECT_EQ(st, c.last_status);
            }
            if (dec->sync.sync_took_last) {
                EXPECT_EQ(f.next_main_data_begin, 0);
            }
        }
    }
    dec->sync.sync_accept_last = 0;
    dec->sync.sync_input_ended = 0;
    dec->sync.sync_took_last = 0;
}

// Tags are measured where they start, on a byte boundary: ID3v2 by its
// header (footer included), an APE header by its size, an APE footer or an
// item of a headerless APE tag alone, ID3v1 as 128 bytes.
TEST(TagLength, TagsAtTheReader)
{
    struct tag_case {
        const char* what;
        std::string bytes;
        int bits_left;
        int64_t length;
    };
    const std::string ape_head = std::string("APETAGEX\xd0\x07\0\0\x40\0\0\0\x02\0\0\0\0\0\0\xa0", 24);
    const std::string ape_foot = std::string("APETAGEX\xd0\x07\0\0\x40\0\0\0\x02\0\0\0\0\0\0\x80", 24);
    const tag_case cases[] = {
        {"ID3v2.3", std::string("ID3\x03\0\0\0\0\x02\x01", 10) + std::string(40, 'x'), 8, 10 + 257},
        {"ID3v2.4 with footer", std::string("ID3\x04\0\x10\0\x01\0\0", 10) + std::string(40, 'x'), 8, 10 + 16384 + 10},
        {"ID3v2 of an unknown version", std::string("ID3\x07\0\0\0\0\x02\x01", 10) + std::string(40, 'x'), 8, 0},
        {"ID3v2 size not sync-safe", std::string("ID3\x03\0\0\0\0\x82\x01", 10) + std::string(40, 'x'), 8, 0},
        {"APE header", ape_head + std::string(40, 'x'), 8, 32 + 64},
        {"APE footer", ape_foot + std::string(40, 'x'), 8, 32},
        {"APE item", std::string("\x05\0\0\0\0\0\0\0Title\0Hello", 19) + std::string(40, 'x'), 8, 8 + 6 + 5},
        {"APE item key too short", std::string("\x05\0\0\0\0\0\0\0T\0Hello", 15) + std::string(40, 'x'), 8, 0},
        {"ID3v1", "TAG" + std::string(125, ' '), 8, 128},
        {"Lyrics3v2", "LYRICSBEGININD0000210LYR00005Words000034LYRICS200TAG" + std::string(40, 'x'), 8, 49},
        {"Lyrics3v2 of a wrong size", "LYRICSBEGININD0000210LYR00005Words000035LYRICS200" + std::string(40, 'x'), 8, 0},
        {"Lyrics3v2 with its end out of the data", "LYRICSBEGININD0000210LYR00005Words000034LYRI", 8, 0},
        {"a frame header", std::string("\xff\xfb\x90\x64", 4) + std::string(40, '\0'), 8, 0},
        {"ID3v2 off the byte boundary", std::string("ID3\x03\0\0\0\0\x02\x01", 10) + std::string(40, 'x'), 5, 0},
    };
    for (const tag_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> ring(BUF, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), ring.begin());
        ring_reader r;
        init_ring_reader(&r, ring.data(), BUF, 0, c.bits_left);
        EXPECT_EQ(tag_length(&r, static_cast<int32_t>(8 * c.bytes.size()), 1), c.length);
        // Items of a headerless APE tag only where a tag is known to follow.
        const bool item = std::string(c.what).rfind("APE item", 0) == 0;
        EXPECT_EQ(tag_length(&r, static_cast<int32_t>(8 * c.bytes.size()), 0), item ? 0 : c.length);
    }
}

// Frame numbers grow with the input: a stream of more than 2^31 frames
// (days of 8 kHz audio from a pipe) must not wrap them.
TEST(FrameHeader, FrameNumberHoldsCountsPastThirtyTwoBits)
{
    frame_header h{};
    h.frame_number = int64_t{1} << 33;
    EXPECT_EQ(h.frame_number >> 33, 1);
    static_assert(sizeof(h.frame_number) == 8, "frame numbers are 64-bit");
}
