// Stream record of the first frame.
#include "layer3/decode_l3.h"

#include <cstring>

#include "layer3/l3_internal.h"

namespace {

// Byte i of a frame that starts k bits into its first byte.
struct frame_bytes_view {
    const uint8_t* p;
    int32_t size;
    int k;
    uint8_t at(int32_t i) const
    {
        if (k == 0) return p[i];
        return static_cast<uint8_t>((p[i] << k) | (p[i + 1] >> (8 - k)));
    }
    uint32_t be32(int32_t i) const
    {
        return static_cast<uint32_t>(at(i)) << 24 | static_cast<uint32_t>(at(i + 1)) << 16 |
               static_cast<uint32_t>(at(i + 2)) << 8 | at(i + 3);
    }
};

bool is_id(const frame_bytes_view& v, int32_t at, const char* id)
{
    for (int i = 0; i < 4; ++i)
        if (v.at(at + i) != static_cast<uint8_t>(id[i])) return false;
    return true;
}

// The record at byte `at`, if it is there and fits the frame.
int parse_at(const frame_bytes_view& v, int32_t at, info_tag* tag)
{
    if (at < 0 || at + 8 > v.size) return 0;
    const bool info = is_id(v, at, "Info");
    if (!info && !is_id(v, at, "Xing")) return 0;
    info_tag t = {};
    t.is_info = info ? 1 : 0;
    t.flags = v.be32(at + 4);
    t.delay = -1;
    t.padding = -1;
    int32_t pos = at + 8;
    // Each field is there only with its flag; one that runs past the frame
    // makes the whole record void.
    if (t.flags & INFO_TAG_FRAMES) {
        if (pos + 4 > v.size) return 0;
        t.frames = v.be32(pos);
        pos += 4;
    }
    if (t.flags & INFO_TAG_BYTES) {
        if (pos + 4 > v.size) return 0;
        t.bytes = v.be32(pos);
        pos += 4;
    }
    if (t.flags & INFO_TAG_TOC) {
        if (pos + 100 > v.size) return 0;
        for (int i = 0; i < 100; ++i) t.toc[i] = v.at(pos + i);
        pos += 100;
    }
    if (t.flags & INFO_TAG_QUALITY) {
        if (pos + 4 > v.size) return 0;
        t.quality = v.be32(pos);
        pos += 4;
    }
    // Extension: version string (9), revision and method, low-pass, peak
    // (4), two gains (2 each), flags, bit rate, then delay and padding in
    // three bytes. A version string of letters and digits tells it from
    // the zeros of a frame without one.
    if (pos + 24 <= v.size) {
        bool named = true;
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = v.at(pos + i);
            named = named && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        }
        if (named) {
            t.has_extension = 1;
            for (int i = 0; i < 9; ++i) {
                const uint8_t c = v.at(pos + i);
                t.encoder[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
            }
            t.encoder[9] = '\0';
            const uint32_t dp = static_cast<uint32_t>(v.at(pos + 21)) << 16 |
                                static_cast<uint32_t>(v.at(pos + 22)) << 8 | v.at(pos + 23);
            t.delay = static_cast<int32_t>(dp >> 12);
            t.padding = static_cast<int32_t>(dp & 0xFFF);
        }
    }
    *tag = t;
    return 1;
}

}  // namespace

int parse_info_tag(const uint8_t* frame, int32_t frame_bytes, int bit_offset, const frame_header* h, info_tag* tag)
{
    if (!frame || !h || !tag || h->layer != LAYER_CODE_III || bit_offset < 0 || bit_offset > 7 || frame_bytes <= 4)
        return 0;
    const frame_bytes_view v = {frame, frame_bytes, bit_offset};
    const int32_t at = 4 + side_info_bytes(h);
    // Behind the CRC word when there is one; some encoders put it where it
    // would be without.
    if (h->protection_bit == 0 && parse_at(v, at + 2, tag)) return 1;
    return parse_at(v, at, tag);
}
