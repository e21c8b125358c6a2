// Layer III Huffman decoding: big-value pairs and count1 quadruples, stored
// at once as sign(v) * |v|^(4/3).
#include "layer3/l3_internal.h"

#include "decoder/report.h"
#include "layer3/tables/huffman_tables.h"

namespace {

const uint8_t* read_limit = nullptr;

// The reader's fields in registers for the duration of one decoding loop.
// Reads bit by bit from the 16-bit window exactly as get1bit does, except
// that a refill never touches the byte at or beyond read_limit: the window
// is then filled with zeros and the pointer stays, so garbage side
// information cannot walk the decoder out of its buffer.
struct local_bits {
    const uint8_t* ptr;
    uint32_t window;  // low 16 bits used
    int left;
    int count;  // bits taken since load

    explicit local_bits(const bit_reader* r)
        : ptr(r->ptr), window(r->window), left(r->bits_left), count(0) {}

    void store(bit_reader* r) const
    {
        r->ptr = ptr;
        r->window = static_cast<uint16_t>(window);
        r->bits_left = static_cast<int16_t>(left);
        r->bit_counter = static_cast<uint16_t>(r->bit_counter + count);
    }

    int bit()
    {
        int b = (window >> 15) & 1;
        window = (window << 1) & 0xFFFF;
        ++count;
        if (--left == 0) {
            if (!read_limit || read_limit - ptr > 2) {
                ++ptr;
                window |= ptr[1];
            }
            left = 8;
        }
        return b;
    }

    unsigned bits(int n)
    {
        unsigned v = 0;
        while (n-- > 0)
            v = (v << 1) | static_cast<unsigned>(bit());
        return v;
    }

    // Walks a tree from its root to a leaf; returns the leaf's low 15 bits.
    unsigned leaf(const int16_t* tree)
    {
        int16_t c = 0;
        do
            c = tree[2 * c + bit()];
        while (c >= 0);
        return static_cast<uint16_t>(c) & 0x7FFF;
    }
};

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

int decode_pairs(bit_reader* r, float** out, const huffman_table* t, int pairs)
{
    float* o = *out;
    if (!t->tree) {
        *out = o + 2 * pairs;
        return 0;
    }
    local_bits b(r);
    const int16_t* tree = t->tree;
    const int linbits = t->linbits;
    for (int i = 0; i < pairs; ++i) {
        const unsigned leaf = b.leaf(tree);
        const unsigned p = leaf & 0xFF;
        unsigned x = pair_values[p][0];
        unsigned y = pair_values[p][1];
        if (leaf & 0x4000)
            x += b.bits(linbits);
        float v = pow43_table[x];
        if (x && b.bit())
            v = -v;
        o[0] = v;
        if (leaf & 0x2000)
            y += b.bits(linbits);
        v = pow43_table[y];
        if (y && b.bit())
            v = -v;
        o[1] = v;
        o += 2;
    }
    *out = o;
    b.store(r);
    return b.count;
}

int decode_quads(bit_reader* r, float** out, const int16_t* tree, int bits_left,
                 const float* end)
{
    if (bits_left < 0)
        return 0;
    float* o = *out;
    local_bits b(r);
    bool whole = true;
    while (bits_left > 0 && whole) {
        const int start = b.count;
        const unsigned s = b.leaf(tree) & 15;
        int n = 4;
        if (end - o < n) {
            n = static_cast<int>(end - o);
            whole = false;
        }
        for (int k = 0; k < n; ++k) {
            float v = 0.0f;
            if (quad_values[s][k])
                v = b.bit() ? -1.0f : 1.0f;
            *o++ = v;
        }
        bits_left -= b.count - start;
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
        if (h->longest_code == 0)
            o += 2 * gr->region_pairs[i];
        else
            bits_left -= decode_pairs(r, &o, h, gr->region_pairs[i]);
    }
    const float* end = lines + 576;
    if (decode_quads(r, &o, count1_trees[gr->count1table_select & 1], bits_left, end) == -1) {
        // The last quadruple ran past the granule's bits: drop it.
        o -= 4;
        for (int k = 0; k < 4; ++k)
            o[k] = 0.0f;
    }
}
