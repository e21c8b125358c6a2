// Linear bit reader over the frame buffer, CRC-16, table-driven field
// reader and the small array routines that go with them.
#pragma once
#include <cstdint>

struct bit_reader {
    const uint8_t* ptr;    // byte holding the next unread bit
    uint16_t window;       // unread bits of *ptr, then all of ptr[1]
    int16_t bits_left;     // 1..8 between calls
    uint16_t bit_counter;  // bits consumed, modulo 65536
};

// One row of a bitstream layout table.
struct field_entry {
    uint16_t width;
    int16_t repeat;
    const uint16_t* condition;
    uint16_t invert;
    uint16_t* destination;
    void (*action)();
};

extern const uint16_t ever;  // always 1: condition of entries read every time

void init_bit_reader(bit_reader* r, const uint8_t* buffer);
uint16_t getbits(bit_reader* r, int n);
int get1bit(bit_reader* r);
void skipbits(bit_reader* r, int n);
uint16_t update_crc(bit_reader* r, uint16_t crc, int16_t count);
void read_fields(bit_reader* r, const field_entry* table, int first, int number);

// The table walk shared by the linear and the ring reader: get(reader, width)
// reads one value.
template <class Reader, class Get>
void read_field_table(Reader* r, const field_entry* table, int first, int number, Get get)
{
    for (int e = first; e < first + number; ++e) {
        const field_entry& f = table[e];
        uint16_t c = *f.condition;
        if (f.invert)
            c = c ? 0 : 1;
        if (!c)
            continue;
        for (int i = 0; i < f.repeat; ++i)
            f.destination[i] = get(r, f.width);
        if (f.action)
            f.action();
    }
}
void read_values(bit_reader* r, uint16_t* destination, int width, int count);
void read_bytes_strided(bit_reader* r, uint8_t* destination, int width, int count, int stride);
int merge_bits(bit_reader* r, uint8_t* target, int filled, int wanted);
void copy_bytes(uint8_t* destination, const uint8_t* source, int16_t count);
uint8_t copy_bytes_sum(uint8_t* destination, const uint8_t* source, int count, uint8_t start_sum);
// Strides in bytes, truncated to even; a source stride of 0 broadcasts.
void copy_shorts_strided(const int16_t* source, int16_t* destination, int count,
                         int source_stride, int destination_stride);
// destination[3j + k] = source[k * count + j]
void interleave3(const float* source, float* destination, int count);
// Multiplies group g's length[g] values by 2^((index[g] - 150) / 4).
void scale_groups(float* values, const int16_t* index, const uint8_t* length, int groups);
