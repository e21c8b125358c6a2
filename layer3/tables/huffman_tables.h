// Constant tables of the Layer III Huffman decoder.
#pragma once
#include <cstdint>
#include "layer3/l3_internal.h"

// Node pairs of all big-value trees; huffman_table_info[t].tree points at
// table t's root. A child >= 0 is a node index within the same tree; a
// negative child is a leaf: bit 14 x is an escape, bit 13 y is an escape,
// bits 12..0 the pair index 16x + y.
extern const int16_t huffman_trees[];
extern const huffman_table huffman_table_info[32];
// Multi-level lookup, same codes as the trees. An entry with bit 15 set is a
// leaf: bits 0..7 the pair index, bit 8 x is an escape, bit 9 y is an
// escape, bits 16..20 the code bits it takes at its level. Otherwise bits
// 0..14 are the offset of the next level in huffman_lookup and bits 16..20
// its index width; the current level's bits are all taken.
extern const uint32_t huffman_lookup[];
// The common pairs in one step: indexed by a table's next fast_bits bits,
// an entry is length << 10 | (2y + y's sign) << 5 | (2x + x's sign), the
// length counting code and sign bits; 0 where the code, its signs or an
// escape do not fit (then the multi-level lookup decides).
extern const uint16_t huffman_fast[];
// Count1 codes indexed by the next 6 bits: length << 8 | number of sign bits
// << 4 | symbol.
extern const uint16_t count1_lookup[2][64];
// The same by the next 10 bits: bits taken with the signs << 8 | symbol << 4
// | the 4 bits after the code (the two indexes of count1_values).
extern const uint16_t count1_fast[2][1024];
// [symbol][the 4 bits after the code]: the four values with their signs.
extern const float count1_values[16][16][4];
// Count1 tables A and B; a leaf is 0x8000 plus the symbol 8v + 4w + 2x + y.
extern const int16_t count1_trees[2][30];
extern const uint16_t pair_values[256][2];   // (p >> 4, p & 15)
extern const uint16_t quad_values[16][4];    // (v, w, x, y) of a symbol
extern const float pow43_table[8208];        // v^(4/3), v = 0..8207
