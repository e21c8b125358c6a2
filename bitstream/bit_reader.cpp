// Linear bit reader over the frame buffer, CRC-16, the table-driven field
// reader and the small array routines that live with them.
#include "bitstream/bitstream_internal.h"

#include <cmath>
#include <cstring>

#include "simd/lanes.h"

const uint16_t ever = 1;

void init_bit_reader(bit_reader* r, const uint8_t* buffer)
{
    r->ptr = buffer;
    r->window = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
    r->bits_left = 8;
    r->bit_counter = 0;
}

// Eager refill: as soon as the current byte is used up, the byte behind the
// new current byte moves into the low half of the window.
static inline void refill_if_empty(bit_reader* r)
{
    if (r->bits_left == 0) {
        ++r->ptr;
        r->window = static_cast<uint16_t>(r->window | r->ptr[1]);
        r->bits_left = 8;
    }
}

// getbits' body, inlined into the loops of this file.
__attribute__((always_inline)) static inline uint16_t read_bits(bit_reader* r, int n)
{
    if (n <= 0) return 0;
    r->bit_counter = static_cast<uint16_t>(r->bit_counter + n);
    const int bl = r->bits_left;
    if (n <= 16 && bl >= 1 && bl <= 8) {
        // All at once, with the bytes the bit loop below would move into
        // the window (the next one after bl bits, another after 8 more)
        // and nothing beyond them.
        uint64_t s = static_cast<uint64_t>(r->window) << 48;
        if (n >= bl) s |= static_cast<uint64_t>(r->ptr[2]) << (48 - bl);
        if (n >= bl + 8) s |= static_cast<uint64_t>(r->ptr[3]) << (40 - bl);
        const int off = 8 - bl + n;
        r->ptr += off >> 3;
        r->bits_left = static_cast<int16_t>(8 - (off & 7));
        r->window = static_cast<uint16_t>((s << n) >> 48);
        return static_cast<uint16_t>(s >> (64 - n));
    }
    uint32_t result = 0;
    for (int i = 0; i < n; ++i) {
        result = (result << 1) | (r->window >> 15);
        r->window = static_cast<uint16_t>(r->window << 1);
        --r->bits_left;
        refill_if_empty(r);
    }
    return static_cast<uint16_t>(result);
}

uint16_t getbits(bit_reader* r, int n) { return read_bits(r, n); }

int get1bit(bit_reader* r)
{
    r->bit_counter = static_cast<uint16_t>(r->bit_counter + 1);
    int bit = r->window >> 15;
    r->window = static_cast<uint16_t>(r->window << 1);
    --r->bits_left;
    refill_if_empty(r);
    return bit;
}

void skipbits(bit_reader* r, int n)
{
    if (n < 0) n = 0;
    r->bit_counter = static_cast<uint16_t>(r->bit_counter + n);
    int b = r->bits_left - n;
    if (b <= 0) {
        int bytes = (-b) / 8 + 1;
        r->ptr += bytes;
        b += 8 * bytes;
    }
    r->window = static_cast<uint16_t>(((r->ptr[0] << 8) | r->ptr[1]) << (8 - b));
    r->bits_left = static_cast<int16_t>(b);
}

// Bits consumed since init_bit_reader come before ptr in the same buffer
// (the counter can only understate them), and the reader reads ptr[1]
// before it is done: eight bytes that end at the last byte the bits touch
// or at the one after them lie within what it reads or has read.
__attribute__((always_inline)) static inline uint64_t read_long(bit_reader* r, int n)
{
    if (n <= 0) return 0;
    const int o = 8 - r->bits_left;
    const int last = ((o + n) >> 3) + 1;  // the byte skipbits ends on reads
    uint64_t w;
    int s;
    if (last >= 7 || (r->bit_counter >> 3) >= 7 - last) {
        const uint8_t* const q = last >= 7 ? r->ptr : r->ptr + last - 7;
        std::memcpy(&w, q, 8);
        w = __builtin_bswap64(w);
        s = static_cast<int>(r->ptr - q) * 8 + o;
    } else {
        w = 0;
        for (int i = 0; i <= last; ++i) w |= static_cast<uint64_t>(r->ptr[i]) << (56 - 8 * i);
        s = o;
    }
    // As skipbits leaves it.
    const int p = o + n;
    r->bit_counter = static_cast<uint16_t>(r->bit_counter + n);
    r->ptr += p >> 3;
    r->bits_left = static_cast<int16_t>(8 - (p & 7));
    r->window = static_cast<uint16_t>(((r->ptr[0] << 8) | r->ptr[1]) << (p & 7));
    return (w << s) >> (64 - n);
}

uint64_t getbits_long(bit_reader* r, int n) { return read_long(r, n); }

uint16_t update_crc(bit_reader* r, uint16_t crc, int16_t count)
{
    for (int i = 0; i < count; ++i) {
        int t = (crc & 0x8000) ? 1 : 0;
        int b = get1bit(r);
        crc = static_cast<uint16_t>(crc << 1);
        if (t != b) crc ^= 0x8005;
    }
    return crc;
}

void read_fields(bit_reader* r, const field_entry* table, int first, int number)
{
    // On a local copy: the destinations could alias the reader's fields,
    // which would keep them out of registers.
    bit_reader b = *r;
    read_field_table(&b, table, first, number, [](bit_reader* q, int n) { return read_bits(q, n); });
    *r = b;
}

void read_values(bit_reader* r, uint16_t* destination, int width, int count)
{
    if (width <= 0) {
        for (int i = 0; i < count; ++i) destination[i] = 0;  // nothing read
        return;
    }
    if (width > 16) {
        bit_reader b = *r;  // see read_fields
        for (int i = 0; i < count; ++i) destination[i] = read_bits(&b, width);
        *r = b;
        return;
    }
    // As many values at a time as 57 bits hold, taken from the top.
    static const uint8_t values_in_57[17] = {0, 57, 28, 19, 14, 11, 9, 8, 7, 6, 5, 5, 4, 4, 4, 3, 3};
    const int per = values_in_57[width];
    while (count > 0) {
        const int k = count < per ? count : per;
        uint64_t v = read_long(r, k * width) << (64 - k * width);
        for (int i = 0; i < k; ++i) {
            destination[i] = static_cast<uint16_t>(v >> (64 - width));
            v <<= width;
        }
        destination += k;
        count -= k;
    }
}

void read_bytes_strided(bit_reader* r, uint8_t* destination, int width, int count, int stride)
{
    if (width > 8) width = 8;
    for (int i = 0; i < count; ++i) {
        *destination = static_cast<uint8_t>(read_bits(r, width));
        destination += stride;
    }
}

int merge_bits(bit_reader* r, uint8_t* target, int filled, int wanted)
{
    int free_bits = 8 - filled;
    int k = free_bits < wanted ? free_bits : wanted;
    if (k < 0) k = 0;
    uint8_t v = static_cast<uint8_t>(getbits(r, k));
    uint8_t keep = static_cast<uint8_t>(0xFF << free_bits);
    *target = static_cast<uint8_t>((*target & keep) | (v << (free_bits - k)));
    return filled + k;
}

void copy_bytes(uint8_t* destination, const uint8_t* source, int16_t count)
{
    for (int i = 0; i < count; ++i) destination[i] = source[i];
}

uint8_t copy_bytes_sum(uint8_t* destination, const uint8_t* source, int count, uint8_t start_sum)
{
    unsigned sum = start_sum;
    for (int i = 0; i < count; ++i) {
        destination[i] = source[i];
        sum += source[i];
    }
    return static_cast<uint8_t>(sum);
}

void copy_shorts_strided(const int16_t* source, int16_t* destination, int count, int source_stride,
                         int destination_stride)
{
    // Strides are byte counts; only whole 16-bit steps make sense.
    const int si = (source_stride & ~1) / 2;
    const int di = (destination_stride & ~1) / 2;
    for (int i = 0; i < count; ++i) {
        *destination = *source;
        source += si;
        destination += di;
    }
}

namespace {

namespace il1 {
using namespace ::lanes1;
#include "bitstream/interleave_lanes.inc"
}  // namespace il1

#if NADRI_LANES
namespace il4 {
using namespace ::lanes4;
#include "bitstream/interleave_lanes.inc"
}  // namespace il4
#endif

}  // namespace

void interleave3(const float* source, float* destination, int count)
{
    int j = 0;
#if NADRI_LANES
    if (simd_level() >= SIMD_SSE2) j = il4::interleave3_lanes(source, destination, 0, count);
#endif
    il1::interleave3_lanes(source, destination, j, count);
}

namespace {

// The powers 2^(k/4), k = 0..3, correctly rounded: scaled exactly by powers
// of two they give every 2^(n/4), with no maths library.
constexpr double quarter_powers[4] = {1.0, 1.18920711500272106672, 1.41421356237309504880, 1.68179283050742908606};

// Entry i is 2^(15 + i/4); combined with 2^-52.5 it gives 2^((i - 150) / 4).
struct gain_table {
    float v[256];
    gain_table()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<float>(quarter_powers[i & 3] * 32768.0 * static_cast<double>(uint64_t{1} << (i / 4)));
    }
};

const gain_table& gains()
{
    static const gain_table t;
    return t;
}

}  // namespace

namespace {

namespace sg1 {
using namespace ::lanes1;
inline void finish(float*, int, double) {}  // dwidth is 1: only empty groups
#include "bitstream/scale_lanes.inc"
}  // namespace sg1

#if NADRI_LANES
namespace sg4 {
using namespace ::lanes4;
inline void finish(float* values, int len, double factor)
{
    if (len) sg1::scale_lanes(values, factor);
}
#include "bitstream/scale_lanes.inc"
}  // namespace sg4

LANES_AVX_BEGIN
namespace sg8 {
using namespace ::lanes8;
inline void finish(float* values, int len, double factor) { sg4::scale_group(values, len, factor); }
#include "bitstream/scale_lanes.inc"
}  // namespace sg8
LANES_AVX_END

LANES_AVX512_BEGIN
namespace sg16 {
using namespace ::lanes16;
inline void finish(float* values, int len, double factor) { sg8::scale_group(values, len, factor); }
#include "bitstream/scale_lanes.inc"
}  // namespace sg16
LANES_AVX512_END
#endif

}  // namespace

void scale_groups(float* values, const int16_t* index, const uint8_t* length, int groups)
{
    static const double base = static_cast<float>(quarter_powers[2] / 9007199254740992.0);  // 2^-52.5
    const float* const gain = gains().v;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_AVX512) {
        sg16::scale_groups_lanes(values, index, length, groups, gain, base);
        return;
    }
    if (level >= SIMD_AVX) {
        sg8::scale_groups_lanes(values, index, length, groups, gain, base);
        return;
    }
    if (level >= SIMD_SSE2) {
        sg4::scale_groups_lanes(values, index, length, groups, gain, base);
        return;
    }
#endif
    sg1::scale_groups_lanes(values, index, length, groups, gain, base);
}
