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
// One step over a table's next fast_bits bits (8 to 11; lookup_bits is the
// same). Where the code, its signs and no escape fit: (2y + y's sign) << 11
// | (2x + x's sign) << 6 | length, the length (1..11) counting code and sign
// bits. Otherwise k << 6 | 32: the pair goes on at lookup[k] of the table.
extern const uint16_t huffman_fast[];
// Multi-level lookup behind the one step, one block for each code table and
// linbits value. An entry with bit 15 set is a leaf: x << 4 | y, bits 16..20
// the code bits it takes at its level, bits 21..25 the bits after the code
// that belong to x (linbits when it escapes, then a sign when it is not 0),
// bits 26..30 those of y. Otherwise bits 0..14 are the offset of the next
// level in huffman_lookup and bits 16..20 its index width; the current
// level's bits (fast_bits for a table's first level) are all taken.
extern const uint32_t huffman_lookup[];
// Count1 codes indexed by the next 6 bits: length << 8 | number of sign bits
// << 4 | symbol.
extern const uint16_t count1_lookup[2][64];
// The same by the next 10 bits: the row of count1_signed << 7 | bits taken
// with the signs (f >> 6 counts the row in halves, 8 bytes each).
extern const uint16_t count1_fast[2][1024];
// Each of the 81 quadruples with signs applied once (compact, to be cached).
extern const float count1_signed[81][4];
// [symbol][the 4 bits after the code]: the four values with their signs.
extern const float count1_values[16][16][4];
// Count1 tables A and B; a leaf is 0x8000 plus the symbol 8v + 4w + 2x + y.
extern const int16_t count1_trees[2][30];
extern const uint16_t pair_values[256][2];  // (p >> 4, p & 15)
extern const uint16_t quad_values[16][4];   // (v, w, x, y) of a symbol
extern const float pow43_table[8208];       // v^(4/3), v = 0..8207
