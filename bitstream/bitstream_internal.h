// Internals of the bitstream module, shared by its source files and its
// unit tests.
#pragma once
#include <cstdint>
#include "bitstream/bitstream.h"

// The table walk shared by the linear and the ring reader: get(reader, width)
// reads one value.
template <class Reader, class Get>
void read_field_table(Reader* r, const field_entry* table, int first, int number, Get get)
{
    for (int e = first; e < first + number; ++e) {
        const field_entry& f = table[e];
        uint16_t c = *f.condition;
        if (f.invert) c = c ? 0 : 1;
        if (!c) continue;
        for (int i = 0; i < f.repeat; ++i) f.destination[i] = get(r, f.width);
        if (f.action) f.action();
    }
}

uint16_t ring_getbits(ring_reader* r, int n);
int ring_get1bit(ring_reader* r);
void ring_ungetbits(ring_reader* r, int32_t n);
void ring_read_fields(ring_reader* r, const field_entry* table, int first, int number);

// Sampling frequency in Hz [ID][sampling_frequency]; 0 for the reserved code.
extern const int32_t sampling_frequency_table[2][4];
extern const int16_t slot_bits_table[4];  // [layer]

// Longest free-format distance (without padding) measured for a stream of
// this header: 640 kbit/s at its sampling frequency and one slot of slack,
// at most what MAX_FRAME_BYTES leaves room for. 0 when not computable.
int32_t longest_free_format_bits(const frame_header* h);

// Status bits of seek_header.
enum { SEEK_NOT_FOUND = 1, SEEK_SKIPPED = 2, SEEK_NO_LENGTH = 4 };
int seek_header(sync_record* S, ring_reader* r, uint16_t pattern, int length, int32_t available, int32_t* skipped,
                frame_header* h, int free_format);
