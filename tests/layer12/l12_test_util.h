// Test helpers: a small frame splitter over a whole stream and a PCM sink.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layer12/decode_l12.h"
#include "synthesis/synthesis.h"

namespace l12test {

inline std::vector<uint8_t> read_file(const std::string& name)
{
    std::vector<uint8_t> v;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
        return v;
    uint8_t b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0)
        v.insert(v.end(), b, b + n);
    std::fclose(f);
    return v;
}

inline std::string data_path(const std::string& name)
{
    return std::string(NADRI_TEST_DATA) + "/" + name;
}

// Parses the header at p[0..5] into h. Returns 0 when it is not a header.
inline int parse_header(const uint8_t* p, frame_header* h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    std::memset(h, 0, sizeof *h);
    h->syncword = 0xFFF;
    h->sync_bit12 = (p[1] >> 4) & 1;
    h->ID = (p[1] >> 3) & 1;
    h->layer = (p[1] >> 1) & 3;
    h->protection_bit = p[1] & 1;
    h->bitrate_index = p[2] >> 4;
    h->sampling_frequency = (p[2] >> 2) & 3;
    h->padding_bit = (p[2] >> 1) & 1;
    h->mode = p[3] >> 6;
    h->mode_extension = (p[3] >> 4) & 3;
    h->header_bits = h->protection_bit ? 32 : 48;
    h->crc_check = static_cast<uint16_t>((p[4] << 8) | p[5]);
    return 1;
}

// Frame length of the header at s[at] in bytes. Free format: the distance
// to the next header of the same stream that is confirmed by a third one,
// measured once per stream (free_bytes, without padding).
inline size_t frame_bytes(const std::vector<uint8_t>& s, size_t at, frame_header* h,
                          size_t* free_bytes)
{
    if (h->bitrate_index != 0) {
        calc_frame_length(h, 0);
        return static_cast<size_t>(h->frame_bits / 8);
    }
    auto same = [&](size_t n) {
        return n + 3 < s.size() && s[n] == s[at] && s[n + 1] == s[at + 1] &&
               (s[n + 2] & 0xFD) == (s[at + 2] & 0xFD);
    };
    for (size_t n = at + 4; *free_bytes == 0 && n + 3 < s.size(); ++n)
        if (same(n) && (same(2 * n - at) || same(2 * n - at + 1)))
            *free_bytes = n - at - h->padding_bit;
    size_t len = *free_bytes + h->padding_bit;
    h->frame_bits = static_cast<int32_t>(8 * len);
    return *free_bytes ? len : 0;
}

struct sink {
    std::vector<float> pcm[2];
    int calls = 0;
};
inline sink out;

inline void collect(const float* s, void*, int count, int ch, int, int, int)
{
    out.pcm[ch & 1].insert(out.pcm[ch & 1].end(), s, s + count);
    ++out.calls;
}

// Decodes every complete frame of a stream. Returns the number of frames;
// modes seen (bit 4 * mode + mode_extension) go to *modes.
inline int decode_stream(const std::vector<uint8_t>& s, unsigned* modes = nullptr)
{
    init_polyphase(2);
    init_ungroup_tables();
    out = sink();
    std::vector<uint8_t> frame(1800 + 8);
    size_t at = 0;
    int frames = 0;
    frame_header h;
    size_t free_bytes = 0;
    while (at + 6 <= s.size() && parse_header(&s[at], &h)) {
        size_t len = frame_bytes(s, at, &h, &free_bytes);
        if (len == 0 || len > 1800 || at + len > s.size())
            break;
        std::fill(frame.begin(), frame.end(), 0);
        std::memcpy(frame.data(), &s[at], len);
        if (modes)
            *modes |= 1u << (4 * h.mode + h.mode_extension);
        if (h.layer == 3)
            decode_l1(frame.data(), nullptr, &h, 0, collect);
        else
            decode_l2(frame.data(), nullptr, &h, 0, 0, collect);
        at += len;
        ++frames;
    }
    return frames;
}

inline int16_t to_pcm16(float x)
{
    double v = std::floor(static_cast<double>(x) + 0.5);
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return static_cast<int16_t>(v);
}

}  // namespace l12test
