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
// Count1 tables A and B; a leaf is 0x8000 plus the symbol 8v + 4w + 2x + y.
extern const int16_t count1_trees[2][30];
extern const uint16_t pair_values[256][2];   // (p >> 4, p & 15)
extern const uint16_t quad_values[16][4];    // (v, w, x, y) of a symbol
extern const float pow43_table[8208];        // v^(4/3), v = 0..8207
