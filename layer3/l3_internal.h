// Layer III spectrum stages used by decode_l3: Huffman decoding with the
// power law applied on the spot, requantisation, stereo processing and
// short-block reordering.
#pragma once
#include <cstdint>
#include "bitstream/bitstream.h"
#include "layer3/side_info.h"

// A big-value table: its decoding tree, linbits, longest code (0 for a
// table that codes nothing) and the same codes as a one-step lookup with a
// multi-level block behind it for what the step leaves (see
// huffman_tables.h).
struct huffman_table {
    const int16_t* tree;
    const uint32_t* lookup;  // the block behind the one step
    uint16_t lookup_bits;    // equal to fast_bits
    uint16_t linbits;
    uint16_t longest_code;
    const uint16_t* fast;  // one-step lookup of fast_bits bits (huffman_fast)
    uint16_t fast_bits;
};

// The Huffman decoders never read at or beyond end: once the data is used
// up they see 0 bits. decode_l3 sets it to the end of the buffer its main
// data lives in; nullptr (the default) means unchecked.
void set_huffman_read_limit(const uint8_t* end);

// Region lengths in value pairs (gr->region_pairs); lowers big_values to 288
// after reporting 0x3007.
void split_regions(l3_granule* gr);

// Decodes the granule's Huffman data into lines[0..575] as sign(v) *
// |v|^(4/3), every line written (0 beyond the coded ones). The reader stands on the first Huffman
// bit; part2_length is the number of scale factor bits already read.
void decode_huffman(l3_granule* gr, bit_reader* r, float* lines, int part2_length);

// pairs value pairs with table t from *out on; advances *out by two lines per
// pair. Returns the bits read.
int decode_pairs(bit_reader* r, float** out, const huffman_table* t, int pairs);

// count1 quadruples with count1 table A (table 0) or B (1) from *out up to
// end, while bits are left. 0, or -1 when the last quadruple ran past
// bits_left.
int decode_quads(bit_reader* r, float** out, int table, int bits_left, const float* end);

// Multiplies every width-list entry of the granule by its gain.
void requantize_l3(const l3_granule* gr, const uint16_t* scalefactors, float* lines);

// Middle/side to left/right over n lines, in place.
void ms_stereo(float* ch0, float* ch1, int n);

// Intensity stereo of one granule (with middle/side for the bands that are
// not intensity coded when mode_extension is 3). gr1 and scalefactors1 are
// channel 1's; in MPEG-1 frames gr1's slen[0..1] are set to 3.
void intensity_stereo(const frame_header* header, l3_granule* gr1, float* ch0, float* ch1,
                      const uint16_t* scalefactors1);

// Scans bands from the top down (windows 2, 1, 0 within a short band) and
// sets the position of every band at or below the highest nonzero band of
// channel 1 to -1 (below the bound; an illegal position becomes 31). The
// three cursors stand just above the top line, the top width entry and the
// top position entry (one past them, so that no cursor ever points below its
// array) and are moved down past the bands scanned.
// Returns 1 when a nonzero band was found, else initial_flag.
int find_intensity_bound(const float** top_line, int bands, int windows,
                         const uint8_t** top_width, int16_t** top_position, int initial_flag);

// Positions equal to 2^slen[g] - 1 in scale factor group g become 31.
void mark_illegal_positions(const l3_granule* gr, int16_t* positions);

// One intensity-coded band of width lines; id is the header's ID.
void intensity_band(float* ch0, float* ch1, int position, int width, int id,
                    int intensity_scale);

// Interleaves the three windows of every short band, in place.
void resorting(const uint8_t* widths, int short_count, int count, float* lines);
