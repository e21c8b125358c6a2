// The bitstream module: the linear bit reader over the frame buffer, CRC-16,
// the table-driven field reader and small array routines; the frame header
// record, the circular reader over the bitstream buffer and frame
// synchronisation; the main-data ring of Layer III.
#pragma once
#include <cstdint>

#include "base/base.h"

// Linear bit reader over the frame buffer.
struct bit_reader {
    const uint8_t* ptr;    // byte holding the next unread bit
    uint16_t window;       // unread bits of *ptr, then all of ptr[1]
    int16_t bits_left;     // 1..8 between calls
    uint16_t bit_counter;  // bits consumed, modulo 65536
};

// One row of a bitstream layout table.
struct field_entry {
    uint16_t width;
    int16_t repeat;
    const uint16_t* condition;
    uint16_t invert;
    uint16_t* destination;
    void (*action)();
};

extern const uint16_t ever;  // always 1: condition of entries read every time

void init_bit_reader(bit_reader* r, const uint8_t* buffer);
uint16_t getbits(bit_reader* r, int n);
int get1bit(bit_reader* r);
void skipbits(bit_reader* r, int n);
// n bits (0..57) at once, the first in the highest place, for a reader
// whose window holds the bytes at ptr (as init_bit_reader and skipbits
// leave it); it ends as n calls of get1bit would leave it. It reads only
// bytes the reader has read or would read.
uint64_t getbits_long(bit_reader* r, int n);
uint16_t update_crc(bit_reader* r, uint16_t crc, int16_t count);
void read_fields(bit_reader* r, const field_entry* table, int first, int number);

void read_values(bit_reader* r, uint16_t* destination, int width, int count);
void read_bytes_strided(bit_reader* r, uint8_t* destination, int width, int count, int stride);
int merge_bits(bit_reader* r, uint8_t* target, int filled, int wanted);
void copy_bytes(uint8_t* destination, const uint8_t* source, int16_t count);
uint8_t copy_bytes_sum(uint8_t* destination, const uint8_t* source, int count, uint8_t start_sum);
// Strides in bytes, truncated to even; a source stride of 0 broadcasts.
void copy_shorts_strided(const int16_t* source, int16_t* destination, int count, int source_stride,
                         int destination_stride);
// destination[3j + k] = source[k * count + j]; the two do not overlap.
void interleave3(const float* source, float* destination, int count);
// Multiplies group g's length[g] values by 2^((index[g] - 150) / 4).
void scale_groups(float* values, const int16_t* index, const uint8_t* length, int groups);

// The layer field as transmitted counts down: 3 is Layer I, 1 is Layer III.
enum layer_code : uint16_t { LAYER_CODE_III = 1, LAYER_CODE_II = 2, LAYER_CODE_I = 3 };

struct frame_header {
    uint16_t syncword;
    uint16_t sync_bit12;      // 0 for MPEG 2.5
    uint16_t ID;              // 1 MPEG-1, 0 lower sampling frequencies
    uint16_t layer;           // as transmitted: 3 = I, 2 = II, 1 = III
    uint16_t protection_bit;  // 0: a CRC word follows
    uint16_t bitrate_index;
    uint16_t sampling_frequency;
    uint16_t padding_bit;
    uint16_t private_bit;
    uint16_t mode;  // 0 stereo, 1 joint, 2 dual, 3 single
    uint16_t mode_extension;
    uint16_t copyright_flag;
    uint16_t original_flag;
    uint16_t emphasis;
    uint16_t crc_check;
    uint16_t next_main_data_begin;  // successor's Layer III main-data pointer
    uint16_t private_bits;
    uint16_t header_bits;  // 32, or 48 with the CRC word
    int32_t frame_bits;
    int64_t frame_number;  // grows with the input
    int64_t file_bit_pos;  // of the header in the input; grows past 2^32 bits
};

// The fields of the four header bytes at p, as the bitstream carries them
// (nothing else of h is touched); false when they hold no sync word.
inline bool header_from_bytes(const uint8_t* p, frame_header* h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    h->sync_bit12 = static_cast<uint16_t>((p[1] >> 4) & 1);
    h->ID = static_cast<uint16_t>((p[1] >> 3) & 1);
    h->layer = static_cast<uint16_t>((p[1] >> 1) & 3);
    h->protection_bit = static_cast<uint16_t>(p[1] & 1);
    h->bitrate_index = static_cast<uint16_t>(p[2] >> 4);
    h->sampling_frequency = static_cast<uint16_t>((p[2] >> 2) & 3);
    h->padding_bit = static_cast<uint16_t>((p[2] >> 1) & 1);
    h->private_bit = static_cast<uint16_t>(p[2] & 1);
    h->mode = static_cast<uint16_t>(p[3] >> 6);
    h->mode_extension = static_cast<uint16_t>((p[3] >> 4) & 3);
    h->copyright_flag = static_cast<uint16_t>((p[3] >> 3) & 1);
    h->original_flag = static_cast<uint16_t>((p[3] >> 2) & 1);
    h->emphasis = static_cast<uint16_t>(p[3] & 3);
    return true;
}

// Whether a header is a frame of the stream that ref (a header, or the
// search's reference) describes: the same layer and the same real sampling
// rate (index and version bits).
template <typename Ref>
inline bool same_stream_kind(const frame_header& a, const Ref& b)
{
    return a.layer == b.layer && a.sampling_frequency == b.sampling_frequency && a.ID == b.ID &&
           a.sync_bit12 == b.sync_bit12;
}

// Circular bit reader over the bitstream buffer. A value type: the search
// looks ahead on copies, so a rejected candidate costs nothing to undo.
struct ring_reader {
    const uint8_t* ptr;    // byte holding the next unread bit
    const uint8_t* start;  // first byte of the ring
    const uint8_t* end;    // last byte of the ring
    uint8_t current;       // unread bits of *ptr, left-aligned
    uint16_t bits_left;    // 1..8 between calls
    uint16_t bit_counter;  // bits consumed, modulo 65536
};

void init_ring_reader(ring_reader* r, const uint8_t* start, int length, int byte_index, int bits_left);
void ring_skipbits(ring_reader* r, int32_t n);
// Index of the byte the reader stands on, counted from the ring start.
int ring_byte_index(const ring_reader* r);

// What the last confirmation of a stream established.
struct sync_reference {
    uint16_t layer;
    uint16_t sampling_frequency;
    uint16_t bitrate_index;     // 0: confirmed as free format
    uint16_t free_format_bits;  // measured header distance without padding
    // The version bits: with the index they give the real sampling rate (the
    // same index is another rate in MPEG-1, MPEG-2 and MPEG 2.5).
    uint16_t ID;
    uint16_t sync_bit12;
};

// The search's record: its settings, the stream it knows, and the header
// table with its destination.
struct sync_record {
    sync_reference sync_ref;
    uint16_t mpeg25_accept;  // 1: 11 sync bits, the 12th tells MPEG 2.5
    // Gapless decoding: with sync_accept_last a frame counts as confirmed
    // when the input ends right behind it (sync_input_ended: every byte of
    // the input is in the buffer) or an ID3v1 or APE tag follows it;
    // sync_took_last is then set, and the frame is the stream's last.
    uint16_t sync_accept_last;
    uint16_t sync_input_ended;
    uint16_t sync_took_last;
    // Successors that confirm a new synchronisation: 0 means 10.
    uint16_t confirm_frames;
    frame_header parsed;  // destination of the header table
    field_entry header_fields[19];
    int32_t header_fields_built;
};

// Search settings, set once before the first frame.
void set_sync_options(sync_record* S, uint16_t accept_mpeg25);
// Forgets the stream the search knew (a new stream begins).
void reset_sync(sync_record* S);

// Tables indexed by the transmitted codes.
// Bit rate in kbit/s [ID][layer][bitrate_index]; 0 free format, -1 forbidden.
extern const int16_t bitrate_table[2][4][16];
// PCM samples per channel in one frame [ID][layer].
extern const int16_t samples_per_frame_table[2][4];

// Longest frame that synchronisation accepts: free format at 640 kbit/s at
// 8 kHz (5760 bytes), with room for one padding slot.
enum { MAX_FRAME_BYTES = 5764 };
// The frame buffer the layer decoders read: the longest frame and the byte
// its bit offset may add.
enum { FRAME_BUFFER_SIZE = MAX_FRAME_BYTES + 1 };

// Sampling frequency in Hz of a header, with the MPEG 2.5 halving.
int32_t header_sampling_frequency(const frame_header* h);

// Sets frame_bits; 1 when the length can be computed, else 0 (frame_bits 0).
int calc_frame_length(const sync_record* S, frame_header* h, int free_format);

// One search step: 0 frame accepted, 1 candidate rejected (one bit further),
// 2 no header here (moved to next candidate), 3 free-format frame in a
// fixed-rate stream, SYNC_TAG_FOLLOWS the frame here is the last before a
// tag (stepped over, not decoded), -1 synchronisation lost, -2 end of data.
enum { SYNC_TAG_FOLLOWS = 4 };
// Bytes of an ID3v2, APE or ID3v1 tag that starts at the reader, 0 when
// none starts there (or the reader is not on a byte boundary). With items,
// also an item of an APE tag without header: only where a tag is known to
// follow, since such an item has no mark of its own.
int64_t tag_length(const ring_reader* r, int32_t available, int items);

int synch_search(sync_record* S, ring_reader* r, int32_t valid_bytes, frame_header* h, int64_t* synch_file_pos,
                 int old_sync_state, int free_format);

// Main-data ring: the dynamic parts of successive Layer III frames joined
// into one bit string, so that a frame's main data may begin in earlier
// frames.

// The largest legal case: the longest frame (MAX_FRAME_BYTES; 8 kHz at
// 640 kbit/s) less the shortest header and side information (13 bytes),
// plus the longest main-data pointer of such a frame (255); a 32 kHz frame
// at 640 kbit/s needs 2860 + 511.
enum { DYNPART_SIZE = 6016 };

struct dynpart_buffer {
    uint8_t data[DYNPART_SIZE];
    uint8_t* write;         // where the next part begins (partial byte when k > 0)
    uint16_t valid;         // bytes written since the reset, at most DYNPART_SIZE
    uint16_t last_written;  // byte count of the latest write
};

void init_dynpart(dynpart_buffer* d);
// Appends n bytes of main data whose first bit is bit k of source[0]; with
// k > 0 source holds n + 1 bytes. Returns 0.
int write_dynpart_buffer(decoder_records* recs, const uint8_t* source, int k, int16_t n);
// Span of the main data that begins m bytes before the latest part:
// 0 with *begin and *length set, -1 while the ring does not hold it yet.
int calc_begin_byte(decoder_records* recs, int16_t m, uint16_t* begin, uint16_t* length);
// Copies c bytes ending at the write pointer (one more with k > 0) to
// destination, starting b + 1 bytes back. 0, or -1 when refused.
int read_dynpart_buffer(dynpart_buffer* d, uint8_t* destination, int k, uint16_t b, uint16_t c);
