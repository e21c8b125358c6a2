// Layer III side information, scale factor band layouts and scale factors.
#pragma once
#include <cstdint>
#include "bitstream/bitstream.h"

// One granule of one channel. Stream fields first, in transmission order,
// then the fields derived by select_sfb_layout, the Huffman split and the
// scale factor readers.
struct l3_granule {
    uint16_t part2_3_length;
    uint16_t big_values;
    uint16_t global_gain;
    uint16_t scalefac_compress;
    uint16_t window_switching_flag;
    uint16_t block_type;        // 0 normal, 1 start, 2 short, 3 stop
    uint16_t mixed_block_flag;
    uint16_t table_select[3];
    uint16_t subblock_gain[3];
    uint16_t region0_count;
    uint16_t region1_count;
    uint16_t preflag;
    uint16_t scalefac_scale;
    uint16_t count1table_select;

    uint16_t block_class;       // 0 long, 1 short, 2 mixed
    uint16_t region_pairs[3];   // big-value region lengths in value pairs
    const uint8_t* sfb_widths;  // band width list in lines, sums to 576
    uint16_t sfb_count;         // entries of sfb_widths
    uint16_t sfb_short_count;   // short bands in it, three entries each
    uint16_t slen[4];
    uint16_t nr_of_sfb[4];
    uint16_t intensity_scale;
};

struct l3_channel_side {
    uint16_t scfsi[4];
    l3_granule granule[2];
};

struct l3_side_info {
    uint16_t main_data_begin;
    uint16_t private_bits;
    l3_channel_side channel[2];
};

// Scale factors of one frame: [channel][granule][width-list entry]. Entry i
// belongs to width-list entry i; intensity positions in channel 1 of an
// intensity-stereo frame.
enum { L3_SCALEFACTOR_ENTRIES = 39 };
struct l3_scalefactors {
    uint16_t value[2][2][L3_SCALEFACTOR_ENTRIES];
};

// Band layouts: [version][sampling frequency index][block class], version
// 0 MPEG 2.5, 1 LSF, 2 MPEG-1. Index 3 is empty (count 0).
enum { SFB_VERSION_MPEG25 = 0, SFB_VERSION_LSF = 1, SFB_VERSION_MPEG1 = 2 };
struct sfb_layout {
    uint16_t count;
    uint16_t short_count;
    uint8_t widths[40];
};
extern const sfb_layout sfb_width_tables[3][4][3];

// Reads the side information behind the header (and CRC word) into *si;
// sets *nch and *ngr. lsf is the decoder's LSF flag for this frame.
void read_side_info_l3(bit_reader* r, const frame_header* header, int lsf, l3_side_info* si,
                       int* nch, int* ngr);
// Both length limits; reports 0x300b / 0x300c once per run each. Returns 1
// when a limit was exceeded, else 0; decoding goes on either way.
int check_length_limits_l3(const l3_side_info* si, int nch, int ngr);
// Derived fields of one granule: block class, region counts, band layout.
void select_sfb_layout(const frame_header* header, l3_granule* gr);
// 0: unprotected or CRC matches; 1: mismatch (0x3004 reported). header_start
// is a reader on the first header bit; the caller's reader is not moved.
int check_crc_l3(const frame_header* header, bit_reader header_start);

// Scale factor readers; both return the bits read (the part2 length).
int read_scalefactors_l3(l3_granule* gr, const uint16_t scfsi[4], bit_reader* r,
                         uint16_t* row, int granule);
int read_scalefactors_lsf(l3_granule* gr, bit_reader* r, uint16_t* row,
                          const frame_header* header, int channel);
