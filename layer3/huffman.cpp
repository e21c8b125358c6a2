// Layer III Huffman decoding: big-value pairs and count1 quadruples, stored
// at once as sign(v) * |v|^(4/3).
#include "layer3/l3_internal.h"

#include <cstring>

#include "decoder/report.h"
#include "layer3/tables/huffman_tables.h"

namespace {

const uint8_t* read_limit = nullptr;

// The reader's bits in a 64-bit buffer, most significant first, for the
// duration of one decoding loop. One refill gives at least 57 bits, enough
// for the longest pair (19 code bits, two times 13 linbits and a sign).
// Bytes at or beyond read_limit read as 0, so garbage side information
// cannot walk the decoder out of its buffer; the reader's position is
// written back as if every bit had been read one at a time.
struct fast_bits {
    const uint8_t* base;  // the reader's current byte
    long avail;           // bytes from base that may be read
    long pos = 0;         // next byte to load
    uint64_t buf = 0;
    int n = 0;            // valid bits in buf
    int skip;             // bits of base[0] already read before

    explicit fast_bits(const bit_reader* r) : base(r->ptr), skip(8 - r->bits_left)
    {
        avail = read_limit ? static_cast<long>(read_limit - base) : (1L << 30);
        fill();
        buf <<= skip;
        n -= skip;
    }

    void fill()
    {
        if (n > 56)
            return;
        if (pos + 8 <= avail) {
            uint64_t w;
            std::memcpy(&w, base + pos, 8);
            w = __builtin_bswap64(w);
            // Bits beyond the whole bytes counted are the true next bits,
            // so the next refill ORs in the same values.
            buf |= w >> n;
            const int k = (64 - n) >> 3;
            pos += k;
            n += 8 * k;
            return;
        }
        while (n <= 56) {
            const uint64_t byte = pos < avail ? base[pos] : 0;
            ++pos;
            buf |= byte << (56 - n);
            n += 8;
        }
    }

    unsigned peek(int k) const { return static_cast<unsigned>(buf >> (64 - k)); }

    void take(int k)
    {
        buf <<= k;
        n -= k;
    }

    // Bits taken since load: every byte loaded counts 8, less what was
    // read of base[0] before and what is still in buf.
    int total() const { return static_cast<int>(8 * pos) - skip - n; }

    // A float's sign flipped when the next bit is 1; the bit is read only
    // when read_sign is 1.
    float signed_value(float v, unsigned read_sign)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u ^= static_cast<uint32_t>((buf >> 63) & read_sign) << 31;
        take(static_cast<int>(read_sign));
        std::memcpy(&v, &u, 4);
        return v;
    }

    void store(bit_reader* r) const
    {
        const int total = this->total();
        const long off = skip + total;
        const long byte = off >> 3;
        const int left = 8 - static_cast<int>(off & 7);
        const unsigned b0 = byte < avail ? base[byte] : 0;
        const unsigned b1 = byte + 1 < avail ? base[byte + 1] : 0;
        long at = byte;
        if (at + 2 > avail)
            at = avail >= 2 ? avail - 2 : 0;  // past the data: stay inside it
        r->ptr = base + at;
        r->window = static_cast<uint16_t>(((b0 << 8) | b1) << (8 - left));
        r->bits_left = static_cast<int16_t>(left);
        r->bit_counter = static_cast<uint16_t>(r->bit_counter + total);
    }
};

// |v|^(4/3) of the values below 16 with either sign: [2v + sign bit]; 0
// has no sign bit and is +0 either way.
struct signed_values {
    float of[32];
};

signed_values make_small_signed()
{
    signed_values t;
    for (int v = 0; v < 16; ++v) {
        t.of[2 * v] = pow43_table[v];
        t.of[2 * v + 1] = v ? -pow43_table[v] : pow43_table[v];
    }
    return t;
}

const signed_values small_values = make_small_signed();

// Both values of a one-step pair entry at once: [e & 1023] = (of[e & 31],
// of[(e >> 5) & 31]).
struct signed_pairs {
    float of[1024][2];
};

signed_pairs make_small_pairs()
{
    signed_pairs t;
    for (int i = 0; i < 1024; ++i) {
        t.of[i][0] = small_values.of[i & 31];
        t.of[i][1] = small_values.of[i >> 5];
    }
    return t;
}

const signed_pairs small_pairs = make_small_pairs();

}  // namespace

void set_huffman_read_limit(const uint8_t* end) { read_limit = end; }

void split_regions(l3_granule* gr)
{
    if (gr->big_values > 288) {
        report_error(0x3007);
        gr->big_values = 288;
    }
    const int bv = gr->big_values;
    const int count = gr->sfb_count;
    const uint8_t* w = gr->sfb_widths;

    int e = 0;
    for (int sum = 0; e < count && sum < 2 * bv; ++e)
        sum += w[e];

    int r0 = gr->region0_count + 1;
    int r1 = gr->region1_count + 1;
    if (e <= 1)
        r1 = 0;
    if (e == 0)
        r0 = 0;
    if (r0 + r1 > e)
        r1 = e - r0;
    if (r0 > count)  // only with an empty (reserved) layout
        r0 = count;

    int i = 0, sum = 0;
    for (; i < r0; ++i)
        sum += w[i];
    int p0 = sum / 2;
    if (p0 > bv)
        p0 = bv;
    sum = 0;
    for (int k = 0; k < r1; ++k, ++i)
        sum += w[i];
    int p1 = sum / 2;
    if (p1 > bv - p0)
        p1 = bv - p0;
    gr->region_pairs[0] = static_cast<uint16_t>(p0);
    gr->region_pairs[1] = static_cast<uint16_t>(p1);
    gr->region_pairs[2] = static_cast<uint16_t>(bv - p0 - p1);
}

namespace {

// The pair loop of decode_pairs; tables without linbits never escape.
template <bool escapes>
__attribute__((always_inline)) inline int pair_loop(bit_reader* r, float** out, const huffman_table* t,
                                                    int pairs)
{
    float* o = *out;
    fast_bits b(r);
    const uint32_t* root = t->lookup;
    const int root_bits = t->lookup_bits;
    const int root_shift = 64 - root_bits;
    const int linbits = t->linbits;
    const uint16_t* fast = t->fast;
    const int fast_shift = 64 - t->fast_bits;
    for (int i = 0; i < pairs; ++i) {
        // Most pairs: code and signs in one step, from the next fast_bits
        // (at most 11) bits.
        if (b.n < 11)
            b.fill();
        const unsigned f = fast[b.buf >> fast_shift];
        if (f) {
            std::memcpy(o, small_pairs.of[f & 1023], 2 * sizeof(float));
            b.take(static_cast<int>(f >> 10));
            o += 2;
            continue;
        }
        // Any pair takes at most 47 bits (see fast_bits).
        if (b.n < 47)
            b.fill();
        int bits = root_bits;
        uint32_t e = root[b.buf >> root_shift];
        while (!(e & 0x8000)) {
            b.take(bits);
            bits = static_cast<int>(e >> 16);
            e = huffman_lookup[(e & 0x7FFF) + b.peek(bits)];
        }
        b.take(static_cast<int>(e >> 16));
        unsigned x = (e >> 4) & 15;
        unsigned y = e & 15;
        if (escapes && (e & 0x300)) {
            if (e & 0x100) {
                x += b.peek(linbits);
                b.take(linbits);
            }
            o[0] = b.signed_value(pow43_table[x], x != 0);
            if (e & 0x200) {
                y += b.peek(linbits);
                b.take(linbits);
            }
            o[1] = b.signed_value(pow43_table[y], y != 0);
        } else {
            // No escape: both sign bits (where the value is not 0) follow
            // the code directly. A value of 0 reads +0 for either bit.
            const unsigned nx = x != 0, ny = y != 0;
            o[0] = small_values.of[2 * x + static_cast<unsigned>(b.buf >> 63)];
            o[1] = small_values.of[2 * y + static_cast<unsigned>((b.buf << nx) >> 63)];
            b.take(static_cast<int>(nx + ny));
        }
        o += 2;
    }
    *out = o;
    b.store(r);
    return b.total();
}

}  // namespace

int decode_pairs(bit_reader* r, float** out, const huffman_table* t, int pairs)
{
    if (!t->tree) {
        *out += 2 * pairs;
        return 0;
    }
    return t->linbits ? pair_loop<true>(r, out, t, pairs) : pair_loop<false>(r, out, t, pairs);
}

int decode_quads(bit_reader* r, float** out, int table, int bits_left, const float* end)
{
    if (bits_left < 0)
        return 0;
    float* o = *out;
    fast_bits b(r);
    const uint16_t* lookup = count1_lookup[table & 1];
    const uint16_t* fast = count1_fast[table & 1];
    while (bits_left > 0) {
        // A quadruple takes at most 10 bits: code and four signs.
        if (b.n < 10)
            b.fill();
        if (end - o >= 4) {
            const unsigned f = fast[b.peek(10)];
            std::memcpy(o, count1_values[(f >> 4) & 15][f & 15], 4 * sizeof(float));
            o += 4;
            const int used = static_cast<int>(f >> 8);
            b.take(used);
            bits_left -= used;
        } else {
            const unsigned e = lookup[b.peek(6)];
            const int length = static_cast<int>(e >> 8);
            const unsigned s = e & 15;
            const float* v = count1_values[s][static_cast<unsigned>((b.buf << length) >> 60)];
            // At the end of the buffer: only the values that fit, and only
            // their sign bits.
            const int n = static_cast<int>(end - o);
            int signs = 0;
            for (int k = 0; k < n; ++k) {
                *o++ = v[k];
                signs += static_cast<int>(quad_values[s][k]);
            }
            b.take(length + signs);
            bits_left -= length + signs;
            break;
        }
    }
    *out = o;
    b.store(r);
    return bits_left < 0 ? -1 : 0;
}

void decode_huffman(l3_granule* gr, bit_reader* r, float* lines, int part2_length)
{
    split_regions(gr);
    int bits_left = static_cast<int16_t>(gr->part2_3_length - part2_length);
    float* o = lines;
    for (int i = 0; i < 3; ++i) {
        const int t = gr->table_select[i] & 31;
        if (t == 4 || t == 14)
            report_error(0x3008);  // under -ign: decoded with the stored copy
        const huffman_table* h = &huffman_table_info[t];
        if (h->longest_code == 0) {
            std::memset(o, 0, 2 * sizeof(float) * gr->region_pairs[i]);
            o += 2 * gr->region_pairs[i];
        } else
            bits_left -= decode_pairs(r, &o, h, gr->region_pairs[i]);
    }
    const float* end = lines + 576;
    if (decode_quads(r, &o, gr->count1table_select & 1, bits_left, end) == -1) {
        // The last quadruple ran past the granule's bits: drop it.
        o -= 4;
    }
    // The rest of the granule is 0 (here rather than cleared beforehand).
    if (o < end)
        std::memset(o, 0, sizeof(float) * static_cast<size_t>(end - o));
}
