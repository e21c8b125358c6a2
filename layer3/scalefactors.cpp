/*
 * Reads the scale factors of one granule into a row that follows the band width list, with one
 * reader for MPEG-1 and one for LSF. Both turn scalefac_compress into bit widths and group sizes,
 * read the groups back to back and zero the entries behind them. Widths and sizes stay in the
 * granule, where the intensity stereo code derives illegal positions from them. select_sfb_layout
 * has to run first, since it settles the block class and block type used here.
 */
#include "layer3/l3_internal.h"

static const uint8_t slen_table[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};
// Values read with slen1, then slen2, by block class.
static const uint8_t scale_info[3][2] = {{11, 10}, {18, 18}, {17, 18}};
// scfsi groups: first entry, size, which slen.
static const uint8_t scfsi_info[4][3] = {{0, 6, 0}, {6, 5, 0}, {11, 5, 1}, {16, 5, 1}};

// Indexed by the row scalefac_compress selects, then long, short or mixed, then group. In every
// row the sizes add up to 21, 36 and 33.
static const uint8_t lsf_sfb_partitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// The last band has no transmitted scale factor, and in short layouts it takes three entries, one
// per window. After 36 short values the zeros fill entries 36 to 38, the end of the row.
static void append_zeros(uint16_t* row, int at)
{
    for (int i = 0; i < 3; ++i) row[at + i] = 0;
}

int read_scalefactors_l3(l3_granule* gr, const uint16_t scfsi[4], bit_reader* r, uint16_t* row, int granule)
{
    uint16_t start = r->bit_counter;
    int c = gr->scalefac_compress & 15;
    int slen[2] = {slen_table[0][c], slen_table[1][c]};
    int block_class = gr->block_class <= 2 ? gr->block_class : 0;
    int k1 = scale_info[block_class][0], k2 = scale_info[block_class][1];
    if (block_class == 0 && granule == 1) {
        // A group with its scfsi flag set is not read and its entries stay untouched, so row must
        // come in holding the values to be reused.
        for (int g = 0; g < 4; ++g)
            if (!scfsi[g]) read_values(r, row + scfsi_info[g][0], slen[scfsi_info[g][2]], scfsi_info[g][1]);
        append_zeros(row, 21);
    } else {
        read_values(r, row, slen[0], k1);
        read_values(r, row + k1, slen[1], k2);
        append_zeros(row, k1 + k2);
    }
    gr->slen[0] = static_cast<uint16_t>(slen[0]);
    gr->slen[1] = static_cast<uint16_t>(slen[1]);
    gr->slen[2] = gr->slen[3] = 0;
    gr->nr_of_sfb[0] = static_cast<uint16_t>(k1);
    gr->nr_of_sfb[1] = static_cast<uint16_t>(k2);
    gr->nr_of_sfb[2] = gr->nr_of_sfb[3] = 0;
    // The cast keeps the difference right when the counter passes 16 bits: from 65530 to 20 gives
    // 26.
    return static_cast<uint16_t>(r->bit_counter - start);
}

int read_scalefactors_lsf(l3_granule* gr, bit_reader* r, uint16_t* row, const frame_header* header, int channel)
{
    uint16_t start = r->bit_counter;
    int c = gr->scalefac_compress & 511;
    int s[4] = {0, 0, 0, 0};
    int table_row;
    gr->preflag = 0;
    if ((header->mode_extension & 1) && channel == 1) {
        gr->intensity_scale = static_cast<uint16_t>(c & 1);
        c >>= 1;
        if (c < 180) {
            s[0] = c / 36;
            s[1] = (c % 36) / 6;
            s[2] = c % 6;
            table_row = 3;
        } else if (c < 244) {
            c -= 180;
            s[0] = (c & 63) >> 4;
            s[1] = (c & 15) >> 2;
            s[2] = c & 3;
            table_row = 4;
        } else {
            c -= 244;
            s[0] = c / 3;
            s[1] = c % 3;
            table_row = 5;
        }
    } else {
        gr->intensity_scale = 0;
        // The widths are packed as mixed-radix digits. For c = 237, c >> 4 is 14, giving 2 and 4,
        // and the low four bits are 13, giving 3 and 1.
        if (c < 400) {
            s[0] = (c >> 4) / 5;
            s[1] = (c >> 4) % 5;
            s[2] = (c & 15) >> 2;
            s[3] = c & 3;
            table_row = 0;
        } else if (c < 500) {
            c -= 400;
            s[0] = (c >> 2) / 5;
            s[1] = (c >> 2) % 5;
            s[2] = c & 3;
            table_row = 1;
        } else {
            c -= 500;
            s[0] = c / 3;
            s[1] = c % 3;
            gr->preflag = 1;
            table_row = 2;
        }
    }
    // block_type can be left over from an earlier granule until select_sfb_layout clears it for
    // granules without window switching.
    int column = gr->block_type == 2 ? (gr->mixed_block_flag ? 2 : 1) : 0;
    int at = 0;
    for (int i = 0; i < 4; ++i) {
        int n = lsf_sfb_partitions[table_row][column][i];
        read_values(r, row + at, s[i], n);
        at += n;
        gr->slen[i] = static_cast<uint16_t>(s[i]);
        gr->nr_of_sfb[i] = static_cast<uint16_t>(n);
    }
    append_zeros(row, at);
    return static_cast<uint16_t>(r->bit_counter - start);
}
