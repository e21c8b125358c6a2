// Main-data ring: the dynamic parts of successive Layer III frames joined
// into one bit string, so that a frame's main data may begin in earlier
// frames.
#pragma once
#include <cstdint>

// The largest legal case: the longest frame (MAX_FRAME_BYTES; 8 kHz at
// 640 kbit/s) less the shortest header and side information (13 bytes),
// plus the longest main-data pointer of such a frame (255); a 32 kHz frame
// at 640 kbit/s needs 2860 + 511.
enum { DYNPART_SIZE = 6016 };

struct dynpart_buffer {
    uint8_t data[DYNPART_SIZE];
    uint8_t* write;          // where the next part begins (partial byte when k > 0)
    uint16_t valid;          // bytes written since the reset, at most DYNPART_SIZE
    uint16_t last_written;   // byte count of the latest write
};

extern dynpart_buffer* udyn_ptr;

void init_dynpart();
// Appends n bytes of main data whose first bit is bit k of source[0]; with
// k > 0 source holds n + 1 bytes. Returns 0.
int write_dynpart_buffer(const uint8_t* source, int k, int16_t n);
// Span of the main data that begins m bytes before the latest part:
// 0 with *begin and *length set, -1 while the ring does not hold it yet.
int calc_begin_byte(int16_t m, uint16_t* begin, uint16_t* length);
// Copies c bytes ending at the write pointer (one more with k > 0) to
// destination, starting b + 1 bytes back. 0, or -1 when refused.
int read_dynpart_buffer(uint8_t* destination, int k, uint16_t b, uint16_t c);
