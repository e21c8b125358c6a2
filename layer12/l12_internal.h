// Internals of the Layer I and II decoders, shared by their source files
// and their unit tests: the constant tables (generated into tables/), the
// CRC check, the subband order and the frame copy.
#pragma once
#include <cstdint>

#include "bitstream/bitstream.h"
#include "layer12/decode_l12.h"

// Scale factor multipliers times 32768: entry i is 2^(16 - i/3); entry 63,
// which no valid stream carries, is 1.0e-20.
extern const float scalefactor_table[64];

// Allocation value -> quantisation class and codeword width: nb bits per
// sample, 0 nothing sent, -5/-7/-10 one grouped codeword for three samples.
struct l2_alloc_row {
    int8_t quant_class[16];
    int8_t codeword_bits[16];
};

struct l2_alloc_table {
    int16_t sblimit;
    uint8_t nbal[32];  // allocation field width; 0 from sblimit on
    const l2_alloc_row* row[32];
};

// The MPEG-1 tables by subband limit, 0: 27, 1: 30, 2: 8, 3: 12 (the
// higher rates, then the lower ones); 4: the lower-sampling-frequency table.
extern const l2_alloc_table l2_alloc_tables[5];

struct l2_quant_class {
    uint16_t mask;  // most significant bit of a sample code
    float c;        // 2^nb / steps
    float d;        // C * D of the class table
    float finv;     // 2 / steps
};
extern const l2_quant_class l2_quant_classes[17];

// Layer I, by allocation value (15 decodes as 0.0).
extern const float l1_step_table[16];

// Allocation table of a Layer II frame with nch channels: 0..4, or -1 when
// the rate per channel is above 192 kbit/s. Free format takes its rate from
// the frame length.
int select_table_l2(const frame_header* h, int nch);

// What one allocation value of one row sends (a constant table).
struct l2_kind;

// One allocated subband of one channel, or of both where joint stereo shares
// it, in read order. Per granule it sends one group of codes.
struct l2_item {
    const l2_kind* kind;
    int32_t offset;  // first bit of the group within its granule
    int16_t copies;  // 2 where channel 1 takes a copy
    int16_t negate;  // the transform order wants the samples negated
    float* dst[2];   // the copies' columns
    double m[3][2];  // by part and copy: the scale factor, negated where the order wants it
};

// Longest read any allocation can ask for: 48 header bits, offset 7,
// allocation 188, scfsi 120, scale factors 1080, samples 30 x 2 x 36 x 16;
// plus the four bytes a read loads. Layer I stays well below.
// Frames fill the frame buffer, with 64 zero bytes behind them.
constexpr int frame_copy_bytes = FRAME_BUFFER_SIZE + 64 > 4608 ? FRAME_BUFFER_SIZE + 64 : 4608;
// A frame's requantised samples by channel and transform position, slot t
// of part k at [12 k + t], so that the filterbank takes all 36 slots in one
// go; the spare fourth value of a vector store may land behind the 36.
enum { L12_COLUMN_STRIDE = 40 };

// The Layer I and II decoders' record.
struct l12_record {
    // The PCM of a frame per channel (Layer II: three parts of 384, Layer I:
    // one) where the buffers the deliveries fill are not known, and for
    // concealed or muted frames; shared by both layers (its contents never
    // outlive the frame's deliveries).
    alignas(64) float layer12_block[2][1152];
    // Four bytes more than a four-byte read can reach: sample reads load eight.
    alignas(64) uint8_t frame_copy[frame_copy_bytes + 4];
    int32_t zeroed_end;  // frame_copy is this frame's bytes or zeros up to here
    alignas(64) float part_columns[2][32][L12_COLUMN_STRIDE];
    // Columns (bit 32 ch + position) that may hold samples of an earlier frame.
    uint64_t stale_columns;
    l2_item items[64];
    int item_count;
    int copy_count;  // items counted once per copy
    // Items that send codes, by list: plain, or read through a table of x
    // (+1: grouped codes, and plain ones of few bits), one or two copies
    // (+2). And the bits of one granule.
    l2_item* code_lists[4][64];
    int code_count[4];
    int32_t granule_bits;
    // Columns this frame's samples fill.
    uint64_t frame_columns;
};

// Copies the frame into a zero-padded buffer of its own, so that no
// allocation pattern can lead a read past the end. Returns the copy; bit
// positions are the same as in frame.
const uint8_t* l12_frame_copy(l12_record* l12, const uint8_t* frame, int bit_offset, int32_t frame_bits);

// Makes sure a frame copy reads as zeros, not stale bytes, up to end_bit.
void l12_frame_reserve(l12_record* l12, uint32_t end_bit);

// Where channel ch's n samples of a frame are built: straight in the buffer
// the deliveries fill, where one of that size is known (the callback then
// has nothing to copy), else in layer12_block.
inline float* l12_pcm_target(decoder_records* d, int ch, int n)
{
    return d->pcm[ch] && d->pcm_size >= n ? d->pcm[ch] : d->l12->layer12_block[ch];
}

// Reads n (1..16) bits at bit position *pos of a frame copy.
static inline uint32_t l12_bits(const uint8_t* buf, uint32_t* pos, int n)
{
    const uint8_t* p = buf + (*pos >> 3);
    uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                 (static_cast<uint32_t>(p[2]) << 8) | p[3];
    v = (v << (*pos & 7)) >> (32 - n);
    *pos += static_cast<uint32_t>(n);
    return v;
}

// r stands at the frame's first header bit. Runs the CRC over the last 16
// header bits and the n bits behind the CRC word. 0 when it matches
// crc_check; otherwise reports error 0x3004 and returns 1.
int check_frame_crc(decoder_records* d, const frame_header* header, bit_reader* r, int n);

// One time slot of 32 subband samples into the transform order that
// polyphase_step expects.
void reorder_subbands(const float* in, float* out);
