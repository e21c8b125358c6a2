// Layer III Huffman decoding: big-value pairs and count1 quadruples, stored
// at once as sign(v) * |v|^(4/3).
#include "layer3/l3_internal.h"

#include <cstring>

#include "base/base.h"
#include "layer3/tables/huffman_tables.h"

namespace {

// The eight bytes from base[byte] on when they reach past avail: those at or
// beyond it read as 0.
__attribute__((noinline)) uint64_t load_end(const uint8_t* base, long avail, long byte)
{
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) {
        const long k = byte + i;
        w = (w << 8) | (k < avail ? base[k] : 0u);
    }
    return w;
}

// The reader's bits in a 64-bit buffer, most significant first, for the
// duration of one decoding loop. A refill loads the eight bytes around the
// position again, so it gives at least 57 bits whatever was read before:
// enough for five one-step pairs, or for the longest pair (19 code bits, two
// times 13 linbits and two signs). Bytes at or beyond avail read as 0, so
// garbage side information cannot walk the decoder out of its buffer.
struct bits_at {
    const uint8_t* base;  // the reader's byte at the start
    long avail;           // bytes from base that may be read
    long at;              // bits from base[0]'s first bit to the next one
    uint64_t buf = 0;

    void fill()
    {
        const long byte = at >> 3;
        uint64_t w;
        if (byte < avail - 7) {
            std::memcpy(&w, base + byte, 8);
            w = __builtin_bswap64(w);
        } else
            w = load_end(base, avail, byte);
        buf = w << (at & 7);
    }

    unsigned peek(unsigned k) const { return static_cast<unsigned>(buf >> (64 - k)); }

    void take(unsigned k)
    {
        buf <<= k;
        at += k;
    }
};

// A bits_at over a bit_reader; store writes the position back as if every
// bit had been read one at a time.
struct fast_bits : bits_at {
    int skip;  // bits of base[0] already read before

    fast_bits(const l3_record* L, const bit_reader* r)
        : bits_at{r->ptr, L->read_limit ? static_cast<long>(L->read_limit - r->ptr) : (1L << 30), 8 - r->bits_left},
          skip(8 - r->bits_left)
    {
    }

    int total() const { return static_cast<int>(at) - skip; }

    void store(bit_reader* r) const
    {
        const int total = this->total();
        const long byte = at >> 3;
        const int left = 8 - static_cast<int>(at & 7);
        const unsigned b0 = byte < avail ? base[byte] : 0;
        const unsigned b1 = byte + 1 < avail ? base[byte + 1] : 0;
        long p = byte;
        if (p + 2 > avail) p = avail >= 2 ? avail - 2 : 0;  // past the data: stay inside it
        r->ptr = base + p;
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

// Both values of a one-step pair entry at once: [e >> 6] = (of[(e >> 6) &
// 31], of[e >> 11]).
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

void set_huffman_read_limit(l3_record* L, const uint8_t* end) { L->read_limit = end; }

void split_regions(decoder_records* d, l3_granule* gr)
{
    if (gr->big_values > 288) {
        if (report_error(d, 0x3007)) return;
        gr->big_values = 288;
    }
    const int bv = gr->big_values;
    const int count = gr->sfb_count;
    const uint8_t* w = gr->sfb_widths;
    const int target = 2 * bv;
    if (target == 0 || count == 0) {
        gr->region_pairs[0] = 0;
        gr->region_pairs[1] = 0;
        gr->region_pairs[2] = static_cast<uint16_t>(bv);
        return;
    }
    // One pass over the bands of regions 0 and 1: the lines up to the end of
    // region 0 (at most every band), and e, the bands up to the one that
    // holds the last big-value line, as far as it bounds region 1.
    const int r0 = gr->region0_count + 1 < count ? gr->region0_count + 1 : count;
    const int lim =
        gr->region0_count + gr->region1_count + 2 < count ? gr->region0_count + gr->region1_count + 2 : count;
    int sum = 0, sum0 = 0, e = 0, sum_e = 0;
    for (int i = 0; i < lim; ++i) {
        if (i == r0) sum0 = sum;
        sum += w[i];
        if (e == 0 && sum >= target) {
            e = i + 1;
            sum_e = sum;
        }
    }
    if (r0 == lim) sum0 = sum;
    if (e == 0) {
        // Past the bands looked at (or all of them): region 1 runs to lim.
        e = lim == count ? count : lim + 1;
        sum_e = sum;
    }
    int p0 = sum0 / 2;
    if (p0 > bv) p0 = bv;
    int p1 = 0;
    if (e > 1 && e > r0) {
        p1 = (sum_e - sum0) / 2;
        if (p1 > bv - p0) p1 = bv - p0;
    }
    gr->region_pairs[0] = static_cast<uint16_t>(p0);
    gr->region_pairs[1] = static_cast<uint16_t>(p1);
    gr->region_pairs[2] = static_cast<uint16_t>(bv - p0 - p1);
}

namespace {

// A float whose sign is flipped when sign is 1.
inline float with_sign(float v, uint64_t sign)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u ^= static_cast<uint32_t>(sign) << 31;
    std::memcpy(&v, &u, 4);
    return v;
}

// A pair the one-step entry f does not complete; buf holds at least 47 of
// its bits from bit at on. Returns the position after it.
template <int width>
__attribute__((always_inline)) inline long slow_pair(uint64_t buf, long at, float* o, const huffman_table* t,
                                                     unsigned f)
{
    unsigned e = t->lookup[f >> 6];
    if (!(e & 0x8000)) {
        // A code longer than the one step.
        unsigned bits = width;
        do {
            buf <<= bits;
            at += bits;
            bits = (e >> 16) & 31;
            e = huffman_lookup[(e & 0x7FFF) + static_cast<unsigned>(buf >> (64 - bits))];
        } while (!(e & 0x8000));
    }
    // Without branches: the kx bits after the code are x's linbits, if any,
    // and its sign, if any (a shift by 63 - 0 reads none); then y's ky.
    const unsigned len = (e >> 16) & 31, kx = (e >> 21) & 31, ky = e >> 26;
    uint64_t v = buf << len;
    const uint64_t qx = (v >> 1) >> (63 - kx);
    v <<= kx;
    const uint64_t qy = (v >> 1) >> (63 - ky);
    const unsigned x = ((e >> 4) & 15) + static_cast<unsigned>(qx >> 1);
    const unsigned y = (e & 15) + static_cast<unsigned>(qy >> 1);
    o[0] = with_sign(pow43_table[x], qx & 1);
    o[1] = with_sign(pow43_table[y], qy & 1);
    return at + len + kx + ky;
}

// One step of a run of value pairs with t (a coded table whose one step is
// width bits wide) into o on: five pairs from one refill where they are
// short, else one. left (above 0) counts the pairs still to decode.
template <int width>
__attribute__((always_inline)) inline void pair_step(bits_at& b, float*& o, const huffman_table* t, int& left)
{
    constexpr int shift = 64 - width;
    const uint16_t* fast = t->fast;
    unsigned f;
    if (left >= 5) {
        // Most pairs: code and signs in one step of at most 11 bits;
        // five of them from one refill. A 1 below the bits counts what
        // is taken: it ends up where the lowest 1 of buf is.
        b.fill();
        uint64_t buf = b.buf | 1;
        int k = 0;
        f = 0;
#pragma GCC unroll 5
        for (; k < 5; ++k) {
            f = fast[buf >> shift];
            if (f & 32) break;
            buf <<= f & 63;
            std::memcpy(o, small_pairs.of[f >> 6], 2 * sizeof(float));
            o += 2;
        }
        b.at += static_cast<unsigned>(__builtin_ctzll(buf));
        left -= k;
        if (k == 5) return;
        // The entry that stopped the run leads on at once, while the bits
        // are refilled for the rest of the pair.
        b.fill();
    } else {
        b.fill();
        f = fast[b.buf >> shift];
        if (!(f & 32)) {
            b.at += f & 63;
            std::memcpy(o, small_pairs.of[f >> 6], 2 * sizeof(float));
            o += 2;
            --left;
            return;
        }
    }
    b.at = slow_pair<width>(b.buf, b.at, o, t, f);
    o += 2;
    --left;
}

// The one-step table is mostly not cached yet, and its lines are read in
// the order of the data: ask for all of them at once.
template <int width>
__attribute__((always_inline)) inline void prefetch_fast(const huffman_table* t, int pairs)
{
    if (pairs >= 32) {
#pragma GCC unroll 64
        for (int i = 0; i < (1 << width); i += 32) __builtin_prefetch(t->fast + i);
    }
}

// pairs value pairs with t into o on, from s->at on; returns the end of
// the values and advances s->at.
template <int width>
__attribute__((noinline)) float* pair_run(bits_at* s, float* o, const huffman_table* t, int pairs)
{
    bits_at b = *s;
    prefetch_fast<width>(t, pairs);
    int left = pairs;
    while (left > 0) pair_step<width>(b, o, t, left);
    s->at = b.at;
    return o;
}

// Two such runs of the same length, from two independent readers, step by
// step in turn: neither waits for the other's table reads.
template <int w0, int w1>
__attribute__((noinline)) void pair_run2(bits_at* s0, float** o0, const huffman_table* t0, bits_at* s1, float** o1,
                                         const huffman_table* t1, int pairs)
{
    bits_at b0 = *s0, b1 = *s1;
    float *p0 = *o0, *p1 = *o1;
    prefetch_fast<w0>(t0, pairs);
    prefetch_fast<w1>(t1, pairs);
    int left0 = pairs, left1 = pairs;
    while (left0 > 0 && left1 > 0) {
        pair_step<w0>(b0, p0, t0, left0);
        pair_step<w1>(b1, p1, t1, left1);
    }
    while (left0 > 0) pair_step<w0>(b0, p0, t0, left0);
    while (left1 > 0) pair_step<w1>(b1, p1, t1, left1);
    s0->at = b0.at;
    s1->at = b1.at;
    *o0 = p0;
    *o1 = p1;
}

template <int w0>
void pairs_run2_with(bits_at* s0, float** o0, const huffman_table* t0, bits_at* s1, float** o1, const huffman_table* t1,
                     int pairs)
{
    switch (t1->fast_bits) {
    case 8:
        return pair_run2<w0, 8>(s0, o0, t0, s1, o1, t1, pairs);
    case 9:
        return pair_run2<w0, 9>(s0, o0, t0, s1, o1, t1, pairs);
    case 10:
        return pair_run2<w0, 10>(s0, o0, t0, s1, o1, t1, pairs);
    default:
        return pair_run2<w0, 11>(s0, o0, t0, s1, o1, t1, pairs);
    }
}

// Every pairing of widths side by side: two channels' chains of lookups
// interleaved are a few per cent of a 320 kbit/s decode faster than one
// after the other, for some 65 KiB of program.
void pairs_run2(bits_at* s0, float** o0, const huffman_table* t0, bits_at* s1, float** o1, const huffman_table* t1,
                int pairs)
{
    switch (t0->fast_bits) {
    case 8:
        return pairs_run2_with<8>(s0, o0, t0, s1, o1, t1, pairs);
    case 9:
        return pairs_run2_with<9>(s0, o0, t0, s1, o1, t1, pairs);
    case 10:
        return pairs_run2_with<10>(s0, o0, t0, s1, o1, t1, pairs);
    default:
        return pairs_run2_with<11>(s0, o0, t0, s1, o1, t1, pairs);
    }
}

float* pairs_run(bits_at* s, float* o, const huffman_table* t, int pairs)
{
    // Narrow tables for the short codes: fewer cache lines to fetch.
    switch (t->fast_bits) {
    case 8:
        return pair_run<8>(s, o, t, pairs);
    case 9:
        return pair_run<9>(s, o, t, pairs);
    case 10:
        return pair_run<10>(s, o, t, pairs);
    default:
        return pair_run<11>(s, o, t, pairs);
    }
}

// Five quadruples from the bits filled in b; when Bounded, fewer once no
// bit of below is left in the buffer (the bits left run out).
template <bool Bounded>
__attribute__((always_inline)) inline void quads_five(bits_at& b, float*& o, const uint16_t* fast, uint64_t below)
{
    const unsigned char* values = reinterpret_cast<const unsigned char*>(count1_signed);
    uint64_t buf = b.buf | 1;  // counts the bits taken, as in decode_pairs
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
        const uint64_t f = fast[buf >> 54];
        buf <<= f & 63;
        std::memcpy(o, values + 8 * (f >> 6), 4 * sizeof(float));
        o += 4;
        if constexpr (Bounded) {
            if (!(buf & below)) break;
        }
    }
    b.at += static_cast<unsigned>(__builtin_ctzll(buf));
}

// The fast part of quads_run: five quadruples from one refill, while the
// bits read stay 50 below stop and the values 20 below end.
__attribute__((always_inline)) inline void quads_block(bits_at& b, float*& o, const uint16_t* fast)
{
    b.fill();
    quads_five<false>(b, o, fast, 0);
}

// count1 quadruples as decode_quads (bits_left >= 0) from s->at on.
int quads_run(bits_at* s, float** out, int table, int bits_left, const float* end)
{
    float* o = *out;
    bits_at b = *s;
    const uint16_t* lookup = count1_lookup[table & 1];
    const uint16_t* fast = count1_fast[table & 1];
    // Rows of count1_signed by their offset in 8-byte steps (f >> 6).
    const unsigned char* values = reinterpret_cast<const unsigned char*>(count1_signed);
    // Quadruples while the bits read stay below stop. A quadruple takes at
    // most 10 bits (code and four signs): five from one refill, and while
    // 50 bits are left without looking at them.
    const long stop = b.at + bits_left;
    const long stop50 = stop - 50;
    const uintptr_t end20 = reinterpret_cast<uintptr_t>(end) - 20 * sizeof(float);
    while (b.at <= stop50 && reinterpret_cast<uintptr_t>(o) <= end20) quads_block(b, o, fast);
    while (b.at < stop) {
        b.fill();
        if (end - o >= 20) {
            // Once the 1 below the bits reaches the bits left, nothing below
            // it is set.
            const long left = stop - b.at;
            const uint64_t below = left < 64 ? (uint64_t{1} << left) - 1 : ~uint64_t{0};
            quads_five<true>(b, o, fast, below);
        } else if (end - o >= 4) {
            const uint64_t f = fast[b.buf >> 54];
            std::memcpy(o, values + 8 * (f >> 6), 4 * sizeof(float));
            o += 4;
            b.at += f & 63;
        } else {
            const unsigned e = lookup[b.peek(6)];
            const unsigned length = e >> 8;
            const unsigned quad = e & 15;
            const float* v = count1_values[quad][static_cast<unsigned>((b.buf << length) >> 60)];
            // At the end of the buffer: only the values that fit, and only
            // their sign bits.
            const int n = static_cast<int>(end - o);
            unsigned signs = 0;
            for (int k = 0; k < n; ++k) {
                *o++ = v[k];
                signs += quad_values[quad][k];
            }
            b.take(length + signs);
            break;
        }
    }
    *out = o;
    s->at = b.at;
    return b.at > stop ? -1 : 0;
}

// quads_run on two readers (granules at lines0 and lines1): while both are
// far from their ends, five quadruples of each in turn; then each on its
// own. The results are quads_run's.
void quads_run2(bits_at* s0, float** out0, int table0, int bits_left0, const float* end0, bits_at* s1, float** out1,
                int table1, int bits_left1, const float* end1, int* result0, int* result1)
{
    bits_at b0 = *s0, b1 = *s1;
    float *o0 = *out0, *o1 = *out1;
    const uint16_t* fast0 = count1_fast[table0 & 1];
    const uint16_t* fast1 = count1_fast[table1 & 1];
    const long stop0 = b0.at + bits_left0 - 50, stop1 = b1.at + bits_left1 - 50;
    const uintptr_t last0 = reinterpret_cast<uintptr_t>(end0) - 20 * sizeof(float);
    const uintptr_t last1 = reinterpret_cast<uintptr_t>(end1) - 20 * sizeof(float);
    while (b0.at <= stop0 && reinterpret_cast<uintptr_t>(o0) <= last0 && b1.at <= stop1 &&
           reinterpret_cast<uintptr_t>(o1) <= last1) {
        quads_block(b0, o0, fast0);
        quads_block(b1, o1, fast1);
    }
    *result0 = quads_run(&b0, &o0, table0, static_cast<int>(stop0 + 50 - b0.at), end0);
    *result1 = quads_run(&b1, &o1, table1, static_cast<int>(stop1 + 50 - b1.at), end1);
    s0->at = b0.at;
    s1->at = b1.at;
    *out0 = o0;
    *out1 = o1;
}

}  // namespace

int decode_pairs(const l3_record* L, bit_reader* r, float** out, const huffman_table* t, int pairs)
{
    if (!t->tree) {
        *out += 2 * pairs;
        return 0;
    }
    fast_bits b(L, r);
    *out = pairs_run(&b, *out, t, pairs);
    b.store(r);
    return b.total();
}

int decode_quads(const l3_record* L, bit_reader* r, float** out, int table, int bits_left, const float* end)
{
    if (bits_left < 0) return 0;
    fast_bits b(L, r);
    const int result = quads_run(&b, out, table, bits_left, end);
    b.store(r);
    return result;
}

namespace {

// A granule's big-value regions from region i on (left pairs still to go
// in region i) with the reader b; returns the end of the values.
float* finish_regions(const l3_granule* gr, bits_at* b, float* o, int i, int left)
{
    for (; i < 3; ++i) {
        const huffman_table* h = &huffman_table_info[gr->table_select[i] & 31];
        if (h->longest_code == 0) {
            std::memset(o, 0, 2 * sizeof(float) * left);
            o += 2 * left;
        } else
            o = pairs_run(b, o, h, left);
        if (i < 2) left = gr->region_pairs[i + 1];
    }
    return o;
}

// The reader back, and the zeros behind the values, which end at o; quads
// is quads_run's result.
void end_granule(l3_granule* gr, const fast_bits* b, bit_reader* r, float* lines, float* o, int quads)
{
    const float* end = lines + 576;
    b->store(r);
    if (quads == -1) {
        // The last quadruple ran past the granule's bits: drop it.
        o -= 4;
    }
    gr->coded_lines = static_cast<uint16_t>(o - lines);
    // The rest of the granule is 0 (here rather than cleared beforehand).
    if (o < end) std::memset(o, 0, sizeof(float) * static_cast<size_t>(end - o));
}

// The count1 part and the zeros behind it, once the big values end at o.
void finish_granule(play_record* play, l3_granule* gr, fast_bits* b, bit_reader* r, float* lines, float* o,
                    int part2_length)
{
    int bits_left = static_cast<int16_t>(gr->part2_3_length - part2_length);
    bits_left -= b->total();
    // The pairs took more bits than the granule has: its data is damaged.
    if (bits_left < 0) note_fault(play);
    const float* end = lines + 576;
    const int quads = bits_left < 0 ? 0 : quads_run(b, &o, gr->count1table_select & 1, bits_left, end);
    end_granule(gr, b, r, lines, o, quads);
}

}  // namespace

void decode_huffman(decoder_records* d, l3_granule* gr, bit_reader* r, float* lines, int part2_length)
{
    split_regions(d, gr);
    if (decoding_stopped(&d->report)) return;
    // One reader over all regions and the quadruples; the bit_reader is
    // written once at the end.
    fast_bits b(d->l3, r);
    for (int i = 0; i < 3; ++i) {
        const int t = gr->table_select[i] & 31;
        // A table that no pair uses is harmless (encoders name any table
        // for an empty region).
        // Under -ign: decoded with the stored copy.
        if ((t == 4 || t == 14) && gr->region_pairs[i] > 0 && report_error(d, 0x3008)) {
            b.store(r);
            return;
        }
    }
    float* o = finish_regions(gr, &b, lines, 0, gr->region_pairs[0]);
    finish_granule(&d->play, gr, &b, r, lines, o, part2_length);
}

bool huffman_pair_ready(decoder_records* d, l3_granule* gr)
{
    if (gr->big_values > 288) return false;
    split_regions(d, gr);
    for (int i = 0; i < 3; ++i) {
        const int t = gr->table_select[i] & 31;
        if ((t == 4 || t == 14) && gr->region_pairs[i] > 0) return false;
    }
    return true;
}

void decode_huffman_pair(decoder_records* d, l3_granule* g0, bit_reader* r0, float* lines0, int part2_0, l3_granule* g1,
                         bit_reader* r1, float* lines1, int part2_1)
{
    // huffman_pair_ready has split both granules' regions.
    fast_bits b0(d->l3, r0), b1(d->l3, r1);
    float *o0 = lines0, *o1 = lines1;
    int i0 = 0, i1 = 0;
    int left0 = g0->region_pairs[0], left1 = g1->region_pairs[0];
    // Both granules' regions cut where either changes its table, each
    // piece decoded on the two readers in turn.
    for (;;) {
        while (i0 < 3 && left0 == 0)
            if (++i0 < 3) left0 = g0->region_pairs[i0];
        while (i1 < 3 && left1 == 0)
            if (++i1 < 3) left1 = g1->region_pairs[i1];
        if (i0 == 3 || i1 == 3) break;
        const huffman_table* h0 = &huffman_table_info[g0->table_select[i0] & 31];
        const huffman_table* h1 = &huffman_table_info[g1->table_select[i1] & 31];
        if (h0->longest_code == 0) {
            std::memset(o0, 0, 2 * sizeof(float) * left0);
            o0 += 2 * left0;
            left0 = 0;
            continue;
        }
        if (h1->longest_code == 0) {
            std::memset(o1, 0, 2 * sizeof(float) * left1);
            o1 += 2 * left1;
            left1 = 0;
            continue;
        }
        const int n = left0 < left1 ? left0 : left1;
        pairs_run2(&b0, &o0, h0, &b1, &o1, h1, n);
        left0 -= n;
        left1 -= n;
    }
    if (i0 < 3) o0 = finish_regions(g0, &b0, o0, i0, left0);
    if (i1 < 3) o1 = finish_regions(g1, &b1, o1, i1, left1);
    const int bits_left0 = static_cast<int16_t>(g0->part2_3_length - part2_0) - b0.total();
    const int bits_left1 = static_cast<int16_t>(g1->part2_3_length - part2_1) - b1.total();
    if (bits_left0 < 0 || bits_left1 < 0) note_fault(&d->play);  // as in finish_granule
    if (bits_left0 < 0 || bits_left1 < 0) {
        finish_granule(&d->play, g0, &b0, r0, lines0, o0, part2_0);
        finish_granule(&d->play, g1, &b1, r1, lines1, o1, part2_1);
        return;
    }
    int quads0 = 0, quads1 = 0;
    quads_run2(&b0,
               &o0,
               g0->count1table_select & 1,
               bits_left0,
               lines0 + 576,
               &b1,
               &o1,
               g1->count1table_select & 1,
               bits_left1,
               lines1 + 576,
               &quads0,
               &quads1);
    end_granule(g0, &b0, r0, lines0, o0, quads0);
    end_granule(g1, &b1, r1, lines1, o1, quads1);
}
