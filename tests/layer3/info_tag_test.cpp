// The stream record of the first frame: found behind the side information
// (and the CRC word, or where it would be without it), at every bit offset,
// with only the fields its flags name, never read past the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "layer3/decode_l3.h"

namespace {

using bytes = std::vector<uint8_t>;

// Appends the value most significant byte first, so 0x01020304 becomes 01 02 03 04.
void put32(bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// One record to be written into a frame, and also the expected result. Without an extension, delay
// and padding are -1, the values the parser must report for them.
struct record {
    const char* id;
    uint32_t flags;
    bool extension;
    int delay, padding;
};

// A frame of `size` bytes: header, CRC word if any, zero side information,
// then the record at `at`.
bytes make_frame(const frame_header& h, int at, const record& r, int size)
{
    bytes b = {0xFF, 0xFB, 0x90, 0x64};
    // The offset counts from the first header byte, so it covers the header, a CRC word if present
    // and the side information, all zero after the four header bytes.
    b.resize(static_cast<size_t>(at), 0);
    b.insert(b.end(), r.id, r.id + 4);
    put32(b, r.flags);
    // Fields have no fixed place: an unflagged one takes no space and those behind it move up. The
    // order is frames, bytes, table of contents, quality, then the extension.
    if (r.flags & INFO_TAG_FRAMES) put32(b, 1234567);
    if (r.flags & INFO_TAG_BYTES) put32(b, 0x01020304);
    if (r.flags & INFO_TAG_TOC)
        for (int i = 0; i < 100; ++i) b.push_back(static_cast<uint8_t>(i * 2));
    if (r.flags & INFO_TAG_QUALITY) put32(b, 57);
    if (r.extension) {
        const char* version = "LAME3.100";
        b.insert(b.end(), version, version + 9);
        b.resize(b.size() + 12, 0x11);  // revision to bit rate
        // Delay and padding are 12 bits each, packed into three bytes that start 21 bytes into the
        // extension. A delay of 576 (0x240) and padding of 1234 (0x4D2) give 24 04 D2.
        b.push_back(static_cast<uint8_t>(r.delay >> 4));
        b.push_back(static_cast<uint8_t>((r.delay & 0xF) << 4 | r.padding >> 8));
        b.push_back(static_cast<uint8_t>(r.padding));
        b.resize(b.size() + 12, 0);
    }
    (void)h;
    b.resize(static_cast<size_t>(size), 0);
    return b;
}

// The frame moved k bits into its first byte, with the partial last byte.
bytes shifted(const bytes& frame, int k)
{
    // One byte longer than the frame, since for k > 0 the low k bits of the last byte spill over.
    // Each step assigns the next byte and the following step ORs its own high part into it.
    bytes out(frame.size() + 1, 0);
    for (size_t i = 0; i < frame.size(); ++i) {
        out[i] |= static_cast<uint8_t>(frame[i] >> k);
        if (k) out[i + 1] = static_cast<uint8_t>(frame[i] << (8 - k));
    }
    // Puts nonzero bits in front of the header, so a parser that does not drop them reads wrong
    // bytes. For k = 3 the first byte gains 0xA0.
    if (k) out[0] |= 0xA5 & static_cast<uint8_t>(0xFF << (8 - k));  // bits before the header
    return out;
}

// Sets just these four fields and leaves the rest zero. A protection bit of 0 means that a CRC
// word follows the header.
frame_header header(uint16_t id, uint16_t mode, uint16_t protection, uint16_t layer = LAYER_CODE_III)
{
    frame_header h = {};
    h.ID = id;
    h.mode = mode;
    h.protection_bit = protection;
    h.layer = layer;
    return h;
}

TEST(InfoTag, FoundWhereTheSideInformationEnds)
{
    struct place_case {
        const char* what;
        frame_header h;
        int at;
    };
    // The offsets are 4 header bytes plus 32, 17 or 9 bytes of side information. The CRC word adds
    // 2 for MPEG-1, giving 38, whereas the last case expects the record at 4 + 17 = 21 in spite of
    // the CRC.
    const place_case places[] = {
        {"MPEG-1 stereo", header(1, 1, 1), 36},
        {"MPEG-1 mono", header(1, 3, 1), 21},
        {"MPEG-2 stereo", header(0, 0, 1), 21},
        {"MPEG-2 mono", header(0, 3, 1), 13},
        {"MPEG-1 stereo, CRC", header(1, 0, 0), 38},
        {"MPEG-2 stereo, CRC word not counted", header(0, 2, 0), 21},
    };
    const record full = {"Info", 15, true, 576, 1234};
    for (const place_case& p : places) {
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(std::string(p.what) + ", bit offset " + std::to_string(k));
            const bytes frame = make_frame(p.h, p.at, full, 417);
            const bytes buffer = shifted(frame, k);
            info_tag t;
            ASSERT_EQ(parse_info_tag(buffer.data(), 417, k, &p.h, &t), 1);
            EXPECT_EQ(t.is_info, 1);
            EXPECT_EQ(t.flags, 15u);
            EXPECT_EQ(t.frames, 1234567u);
            EXPECT_EQ(t.bytes, 0x01020304u);
            EXPECT_EQ(t.toc[0], 0);
            EXPECT_EQ(t.toc[99], 198);
            EXPECT_EQ(t.quality, 57u);
            EXPECT_EQ(t.has_extension, 1);
            EXPECT_STREQ(t.encoder, "LAME3.100");
            EXPECT_EQ(t.delay, 576);
            EXPECT_EQ(t.padding, 1234);
            // One byte off is no record.
            const bytes early = make_frame(p.h, p.at - 1, full, 417);
            EXPECT_EQ(parse_info_tag(shifted(early, k).data(), 417, k, &p.h, &t), 0);
        }
    }
}

// Fields without a flag must come back as 0 even though other data stands where they could have
// been. With flags 0 the extension starts directly after the 8 bytes of id and flags; 4095 is the
// largest value 12 bits can hold.
TEST(InfoTag, OnlyTheFlaggedFields)
{
    const frame_header h = header(1, 1, 1);
    const record cases[] = {
        {"Xing", 0, true, 0, 0},
        {"Xing", INFO_TAG_FRAMES, true, 4095, 4095},
        {"Xing", INFO_TAG_BYTES | INFO_TAG_QUALITY, true, 1105, 1},
        {"Info", INFO_TAG_TOC, true, 0, 2000},
        {"Xing", 15, false, -1, -1},
    };
    for (const record& r : cases) {
        SCOPED_TRACE(std::string(r.id) + " flags " + std::to_string(r.flags));
        const bytes frame = make_frame(h, 36, r, 417);
        info_tag t;
        ASSERT_EQ(parse_info_tag(frame.data(), 417, 0, &h, &t), 1);
        EXPECT_EQ(t.is_info, r.id[0] == 'I');
        EXPECT_EQ(t.frames, (r.flags & INFO_TAG_FRAMES) ? 1234567u : 0u);
        EXPECT_EQ(t.bytes, (r.flags & INFO_TAG_BYTES) ? 0x01020304u : 0u);
        EXPECT_EQ(t.quality, (r.flags & INFO_TAG_QUALITY) ? 57u : 0u);
        EXPECT_EQ(t.has_extension, r.extension ? 1 : 0);
        EXPECT_EQ(t.delay, r.delay);
        EXPECT_EQ(t.padding, r.padding);
    }
}

TEST(InfoTag, RefusedWhenItDoesNotFitOrIsNoRecord)
{
    const frame_header h = header(1, 1, 1);
    const record full = {"Info", 15, true, 576, 1234};
    const bytes frame = make_frame(h, 36, full, 417);
    // Cut frames: a copy of exactly the frame's bytes, so that a read past
    // them is caught by the sanitizer.
    const int record_end = 36 + 8 + 4 + 4 + 100 + 4;
    // The record ends at byte 156, so smaller sizes are refused. From 156 to 179 it is accepted
    // without its extension, because delay and padding end 24 bytes into that; from 180 on the
    // extension counts, although its last 12 bytes may be cut off.
    for (int size = 0; size <= record_end + 36; ++size) {
        const bytes cut(frame.begin(), frame.begin() + size);
        info_tag t;
        const int found = parse_info_tag(cut.empty() ? nullptr : cut.data(), size, 0, &h, &t);
        EXPECT_EQ(found, size >= record_end ? 1 : 0) << size;
        if (found) {
            EXPECT_EQ(t.has_extension, size >= record_end + 24 ? 1 : 0) << size;
        }
    }
    info_tag t;
    const frame_header layer2 = header(1, 1, 1, LAYER_CODE_II);
    EXPECT_EQ(parse_info_tag(frame.data(), 417, 0, &layer2, &t), 0);
    const record other = {"Xinf", 15, true, 576, 1234};
    EXPECT_EQ(parse_info_tag(make_frame(h, 36, other, 417).data(), 417, 0, &h, &t), 0);
    // A bit offset lies within one byte, so 8 is out of range and refused.
    EXPECT_EQ(parse_info_tag(frame.data(), 417, 8, &h, &t), 0);
}

}  // namespace
