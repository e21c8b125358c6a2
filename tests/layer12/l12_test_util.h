// Test helpers: a small frame splitter over a whole stream and a PCM sink.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layer12/decode_l12.h"
#include "synthesis/synthesis.h"
#include "tests/common/streams.h"
#include "tests/common/test_records.h"

namespace l12test {

using testutil::data_path;
using testutil::read_file;

// The decoder the tests decode with: its records go to every call.
inline test_decoder dec;

// Parses the header at p[0..5] into h. Returns 0 when it is not a header.
inline int parse_header(const uint8_t* p, frame_header* h) { return testutil::parse_header_fields(p, h) ? 1 : 0; }

// Frame length of the header at s[at] in bytes. Free format: the distance
// to the next header of the same stream that is confirmed by a third one,
// measured once per stream (free_bytes, without padding).
inline size_t frame_bytes(const std::vector<uint8_t>& s, size_t at, frame_header* h, size_t* free_bytes)
{
    if (h->bitrate_index != 0) {
        calc_frame_length(dec.records()->sync, h, 0);
        return static_cast<size_t>(h->frame_bits / 8);
    }
    auto same = [&](size_t n) {
        return n + 3 < s.size() && s[n] == s[at] && s[n + 1] == s[at + 1] && (s[n + 2] & 0xFD) == (s[at + 2] & 0xFD);
    };
    for (size_t n = at + 4; *free_bytes == 0 && n + 3 < s.size(); ++n)
        if (same(n) && (same(2 * n - at) || same(2 * n - at + 1))) *free_bytes = n - at - h->padding_bit;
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
    init_polyphase(dec.records()->synthesis, 2);
    init_ungroup_tables();
    out = sink();
    std::vector<uint8_t> frame(1800 + 8);
    size_t at = 0;
    int frames = 0;
    frame_header h;
    size_t free_bytes = 0;
    while (at + 6 <= s.size() && parse_header(&s[at], &h)) {
        size_t len = frame_bytes(s, at, &h, &free_bytes);
        if (len == 0 || len > 1800 || at + len > s.size()) break;
        std::fill(frame.begin(), frame.end(), 0);
        std::memcpy(frame.data(), &s[at], len);
        if (modes) *modes |= 1u << (4 * h.mode + h.mode_extension);
        if (h.layer == 3)
            decode_l1(dec.records(), frame.data(), nullptr, &h, 0, collect);
        else
            decode_l2(dec.records(), frame.data(), nullptr, &h, 0, 0, collect);
        at += len;
        ++frames;
    }
    return frames;
}

inline int16_t to_pcm16(float x)
{
    double v = std::floor(static_cast<double>(x) + 0.5);
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return static_cast<int16_t>(v);
}

}  // namespace l12test
