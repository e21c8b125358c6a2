// Internals of the Layer III decoder, shared by its source files and its
// unit tests: side information, band layouts and scale factors; the
// spectrum stages decode_l3 runs (Huffman decoding with the power law
// applied on the spot, requantisation, stereo processing, short-block
// reordering); the main-data exchange.
#pragma once
#include <cstdint>
#include "bitstream/bitstream.h"
#include "base/base.h"

struct l3_record;

// One granule of one channel. Stream fields first, in transmission order,
// then the fields derived by select_sfb_layout, the Huffman split and the
// scale factor readers.
struct l3_granule {
    uint16_t part2_3_length;
    uint16_t big_values;
    uint16_t global_gain;
    uint16_t scalefac_compress;
    uint16_t window_switching_flag;
    uint16_t block_type;  // 0 normal, 1 start, 2 short, 3 stop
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
    uint16_t coded_lines;  // set by the Huffman decoder: lines 0..coded_lines-1 may be non-zero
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
void read_side_info_l3(l3_record* l3, bit_reader* r, const frame_header* header, int lsf, l3_side_info* si, int* nch,
                       int* ngr);
// Both length limits; reports 0x300b / 0x300c once per run each. Returns 1
// when a limit was exceeded, else 0; decoding goes on either way.
int check_length_limits_l3(report_record* rr, const l3_side_info* si, int nch, int ngr);
// Derived fields of one granule: block class, region counts, band layout.
void select_sfb_layout(const frame_header* header, l3_granule* gr);
// 0: unprotected or CRC matches; 1: mismatch (0x3004 reported). header_start
// is a reader on the first header bit; the caller's reader is not moved.
// Side information bytes of a Layer III frame: MPEG-1 32 (one channel 17),
// the lower sampling frequencies 17 (one channel 9).
int32_t side_info_bytes(const frame_header* h);
int check_crc_l3(decoder_records* d, const frame_header* header, bit_reader header_start);

// Scale factor readers; both return the bits read (the part2 length).
int read_scalefactors_l3(l3_granule* gr, const uint16_t scfsi[4], bit_reader* r, uint16_t* row, int granule);
int read_scalefactors_lsf(l3_granule* gr, bit_reader* r, uint16_t* row, const frame_header* header, int channel);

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
void set_huffman_read_limit(l3_record* L, const uint8_t* end);

// Region lengths in value pairs (gr->region_pairs); lowers big_values to 288
// after reporting 0x3007.
void split_regions(decoder_records* d, l3_granule* gr);

// Decodes the granule's Huffman data into lines[0..575] as sign(v) *
// |v|^(4/3), every line written (0 beyond the coded ones). The reader stands on the first Huffman
// bit; part2_length is the number of scale factor bits already read.
void decode_huffman(decoder_records* d, l3_granule* gr, bit_reader* r, float* lines, int part2_length);
// Whether decode_huffman on gr would report nothing, so that it may run
// beside another granule's (splits the regions).
bool huffman_pair_ready(decoder_records* d, l3_granule* gr);
// decode_huffman on two granules whose data lie apart (the two channels of
// one granule), as two independent readers in turn; both must have been
// found ready (which splits their regions) since their side information was
// last set.
void decode_huffman_pair(decoder_records* d, l3_granule* g0, bit_reader* r0, float* lines0, int part2_0, l3_granule* g1,
                         bit_reader* r1, float* lines1, int part2_1);

// pairs value pairs with table t from *out on; advances *out by two lines per
// pair. Returns the bits read.
int decode_pairs(const l3_record* L, bit_reader* r, float** out, const huffman_table* t, int pairs);

// count1 quadruples with count1 table A (table 0) or B (1) from *out up to
// end, while bits are left. 0, or -1 when the last quadruple ran past
// bits_left.
int decode_quads(const l3_record* L, bit_reader* r, float** out, int table, int bits_left, const float* end);

// Multiplies every width-list entry of the granule by its gain.
void requantize_l3(const l3_granule* gr, const uint16_t* scalefactors, float* lines);
// The same where lines coded..575 are +0: the bands wholly above them, and
// the last band's lines above them but for the rest of a vector of eight,
// are left as they are (0 times a gain is 0).
void requantize_l3_coded(const l3_granule* gr, const uint16_t* scalefactors, float* lines, int coded);

// Middle/side to left/right over n lines, in place.
void ms_stereo(const report_record* rr, float* ch0, float* ch1, int n);

// Intensity stereo of one granule (with middle/side for the bands that are
// not intensity coded when mode_extension is 3). gr1 and scalefactors1 are
// channel 1's; in MPEG-1 frames gr1's slen[0..1] are set to 3.
void intensity_stereo(const report_record* rr, const frame_header* header, l3_granule* gr1, float* ch0, float* ch1,
                      const uint16_t* scalefactors1);

// Scans bands from the top down (windows 2, 1, 0 within a short band) and
// sets the position of every band at or below the highest nonzero band of
// channel 1 to -1 (below the bound; an illegal position becomes 31). The
// three cursors stand just above the top line, the top width entry and the
// top position entry (one past them, so that no cursor ever points below its
// array) and are moved down past the bands scanned.
// Returns 1 when a nonzero band was found, else initial_flag.
int find_intensity_bound(const report_record* rr, const float** top_line, int bands, int windows,
                         const uint8_t** top_width, int16_t** top_position, int initial_flag);

// Positions equal to 2^slen[g] - 1 in scale factor group g become 31.
void mark_illegal_positions(const l3_granule* gr, int16_t* positions);

// One intensity-coded band of width lines; id is the header's ID.
void intensity_band(const report_record* rr, float* ch0, float* ch1, int position, int width, int id,
                    int intensity_scale);

// Interleaves the three windows of every short band, in place.
void resorting(decoder_records* d, const uint8_t* widths, int short_count, int count, float* lines);
// The same where lines zero_from..575 are +0: the bands wholly among them
// stay as they are.
void resorting_bounded(decoder_records* d, const uint8_t* widths, int short_count, int count, float* lines,
                       int zero_from);
// Where lines zero_from..575 are +0 before resorting, lines from the result
// on are +0 after it.
int resorted_zero_from(const uint8_t* widths, int short_count, int count, int zero_from);

// The frame's main data is assembled here rather than in the caller's frame
// buffer. Readers that run past the data on damaged streams stay inside:
// granule starts lie at most 4 x 4095 bits from the start, the ancillary
// count handed on at most 32767 bits behind them.
enum { MAIN_DATA_WORK_SIZE = 8192 };

// The Layer III decoder's record.
struct l3_record {
    // Per channel: the spectral lines of the granule being decoded, which
    // become its 576 PCM samples.
    // Aligned as the vector code wants its rows (no load across a cache line).
    alignas(64) float granule_lines[2][576];
    int16_t lsf_enabled;
    uint16_t lsf_flag;
    bit_reader main_reader;
    l3_side_info side_info;
    l3_scalefactors scalefactors;
    int16_t total_granule_bits;
    // Frames of free format reach 46000 bits: both counts are wider than a field.
    int32_t frame_main_bits;
    int32_t ancillary_bits;
    alignas(64) uint8_t main_data_work[MAIN_DATA_WORK_SIZE];
    const uint8_t* read_limit;  // of the Huffman decoder's reads
    // Every granule field read goes here too, and a field a granule does
    // not carry is taken from here: it keeps the previous granule's value.
    l3_granule scratch;
    alignas(64) float resorting_scratch[576];
};

// Delivers silence for every granule and channel of the frame; the
// synthesis state is left as it is.
void mute_frame_l3(decoder_records* d, const frame_header* header, sample_callback output, void* context);

// Stores the frame's main-data part (frame main bits, starting at bit k of
// start[0]) in the main-data ring and fetches the frame's main data back
// contiguously into the decoder's work buffer. room: bytes of the frame
// buffer from start on. 0: main data ready, -1: not available.
int exchange_dynpart(decoder_records* d, const l3_side_info* si, const uint8_t* start, int k, int room,
                     int32_t frame_main_bits);
// The work buffer exchange_dynpart fills; the main data begins at bit k of
// its first byte.
const uint8_t* l3_main_data(const l3_record* L);
