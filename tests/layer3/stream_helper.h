// Walks a byte-aligned Layer III file frame by frame, the way the frame loop
// hands frames to decode_l3, and collects the delivered PCM.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "bitstream/bitstream.h"
#include "tests/common/streams.h"

struct l3_stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;  // frame starts
    std::vector<frame_header> headers;
};

inline bool load_file(const std::string& path, std::vector<uint8_t>* out) { return testutil::read_file(path, out); }

inline bool parse_l3_header(const uint8_t* p, frame_header* h)
{
    static const int rates[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int freqs[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
    if (!testutil::parse_header_fields(p, h)) return false;
    // Layer III at a fixed bit rate only; the length from the bit rate.
    if (h->layer != 1 || h->sampling_frequency == 3 || h->bitrate_index == 0 || h->bitrate_index == 15 ||
        (!h->sync_bit12 && h->ID))
        return false;
    int fs = freqs[h->ID][h->sampling_frequency] >> (h->sync_bit12 ? 0 : 1);
    int bytes = (h->ID ? 144000 : 72000) * rates[h->ID][h->bitrate_index] / fs + h->padding_bit;
    h->frame_bits = bytes * 8;
    return true;
}

inline uint16_t main_data_begin_of(const uint8_t* p, const frame_header& h)
{
    const uint8_t* s = p + h.header_bits / 8;
    return h.ID ? static_cast<uint16_t>((s[0] << 1) | (s[1] >> 7)) : s[0];
}

inline bool split_stream(l3_stream* s)
{
    size_t pos = 0;
    frame_header h;
    while (pos + 6 < s->bytes.size() && parse_l3_header(&s->bytes[pos], &h)) {
        s->starts.push_back(pos);
        s->headers.push_back(h);
        pos += h.frame_bits / 8;
    }
    // The frame loop knows each frame's successor pointer.
    for (size_t i = 0; i + 1 < s->headers.size(); ++i)
        s->headers[i].next_main_data_begin = main_data_begin_of(&s->bytes[s->starts[i + 1]], s->headers[i + 1]);
    return !s->starts.empty();
}

// PCM collected from the output routine, per channel, rounded like the
// output channel does.
struct pcm_sink {
    std::vector<int16_t> channel[2];
    int calls = 0;
    int last_rate = 0;
    int last_nch = 0;
};

inline void collect_pcm(const float* source, void* context, int count, int channel, int, int nch, int rate)
{
    pcm_sink* sink = static_cast<pcm_sink*>(context);
    ++sink->calls;
    sink->last_rate = rate;
    sink->last_nch = nch;
    for (int i = 0; i < count; ++i) {
        double v = std::floor(source[i] + 0.5);
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        sink->channel[channel].push_back(static_cast<int16_t>(v));
    }
}
