// The frame header record, the circular reader over the bitstream buffer
// and frame synchronisation.
#pragma once
#include <cstdint>
#include "bitstream/bit_reader.h"

// The layer field as transmitted counts down: 3 is Layer I, 1 is Layer III.
enum layer_code : uint16_t { LAYER_CODE_III = 1, LAYER_CODE_II = 2, LAYER_CODE_I = 3 };

struct frame_header {
    uint16_t syncword;
    uint16_t sync_bit12;         // 0 for MPEG 2.5
    uint16_t ID;                 // 1 MPEG-1, 0 lower sampling frequencies
    uint16_t layer;              // as transmitted: 3 = I, 2 = II, 1 = III
    uint16_t protection_bit;     // 0: a CRC word follows
    uint16_t bitrate_index;
    uint16_t sampling_frequency;
    uint16_t padding_bit;
    uint16_t private_bit;
    uint16_t mode;               // 0 stereo, 1 joint, 2 dual, 3 single
    uint16_t mode_extension;
    uint16_t copyright_flag;
    uint16_t original_flag;
    uint16_t emphasis;
    uint16_t crc_check;
    uint16_t next_main_data_begin;  // successor's Layer III main-data pointer
    uint16_t private_bits;
    uint16_t header_bits;        // 32, or 48 with the CRC word
    int32_t frame_bits;
    int64_t frame_number;        // grows with the input
    int64_t file_bit_pos;        // of the header in the input; grows past 2^32 bits
};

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
uint16_t ring_getbits(ring_reader* r, int n);
int ring_get1bit(ring_reader* r);
void ring_skipbits(ring_reader* r, int32_t n);
void ring_ungetbits(ring_reader* r, int32_t n);
void ring_read_fields(ring_reader* r, const field_entry* table, int first, int number);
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
extern sync_reference sync_ref;

// Search settings, set once before the first frame.
extern uint16_t mpeg25_accept;  // 1: 11 sync bits, the 12th tells MPEG 2.5
void set_sync_options(uint16_t accept_mpeg25);
// Gapless decoding: with sync_accept_last a frame counts as confirmed when
// the input ends right behind it (sync_input_ended: every byte of the input
// is in the buffer) or an ID3v1 or APE tag follows it; sync_took_last is
// then set, and the frame is the stream's last.
extern uint16_t sync_accept_last;
extern uint16_t sync_input_ended;
extern uint16_t sync_took_last;

// Tables indexed by the transmitted codes.
// Bit rate in kbit/s [ID][layer][bitrate_index]; 0 free format, -1 forbidden.
extern const int16_t bitrate_table[2][4][16];
// Sampling frequency in Hz [ID][sampling_frequency]; 0 for the reserved code.
extern const int32_t sampling_frequency_table[2][4];
// PCM samples per channel in one frame [ID][layer].
extern const int16_t samples_per_frame_table[2][4];
extern const int16_t slot_bits_table[4];          // [layer]

// Longest frame that synchronisation accepts: free format at 640 kbit/s at
// 8 kHz (5760 bytes), with room for one padding slot.
enum { MAX_FRAME_BYTES = 5764 };
// The frame buffer the layer decoders read: the longest frame and the byte
// its bit offset may add.
enum { FRAME_BUFFER_SIZE = MAX_FRAME_BYTES + 1 };
// Longest free-format distance (without padding) measured for a stream of
// this header: 640 kbit/s at its sampling frequency and one slot of slack,
// at most what MAX_FRAME_BYTES leaves room for. 0 when not computable.
int32_t longest_free_format_bits(const frame_header* h);

// Sampling frequency in Hz of a header, with the MPEG 2.5 halving.
int32_t header_sampling_frequency(const frame_header* h);

// Sets frame_bits; 1 when the length can be computed, else 0 (frame_bits 0).
int calc_frame_length(frame_header* h, int free_format);

// Status bits of seek_header.
enum { SEEK_NOT_FOUND = 1, SEEK_SKIPPED = 2, SEEK_NO_LENGTH = 4 };
int seek_header(ring_reader* r, uint16_t pattern, int length, int32_t available,
                int32_t* skipped, frame_header* h, int free_format);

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

int synch_search(ring_reader* r, int32_t valid_bytes, frame_header* h, int64_t* synch_file_pos,
                 int old_sync_state, int free_format);
