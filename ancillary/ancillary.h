// Ancillary data: the bits behind the audio data of Layer II and Layer III
// frames, gathered into a 512-byte ring that the frame loop drains into the
// -a file after every frame.
#pragma once
#include <cstdint>

#include "bitstream/bitstream.h"

enum : int16_t {
    ANC_MODE_BITSTREAM = 1,  // default: one bit stream cut into bytes
    ANC_MODE_BYTES = 2,      // -aba: the last whole bytes of each frame
    ANC_MODE_PACKETS = 6,    // -avk: 0xA5, length, payload, checksum
};

enum : uint16_t {
    ANC_ERR_LENGTH = 1,     // n out of range, or packet length byte below 3
    ANC_ERR_OVERFLOW = 8,   // ring cannot take the frame's bytes
    ANC_ERR_CHECKSUM = 16,  // packet checksum mismatch
    ANC_ERR_MODE = 32,      // mode other than 1, 2, 6
};

enum : int32_t { ANC_RING_SIZE = 512 };

struct anc_buffer {
    uint8_t ring[ANC_RING_SIZE];
    int32_t size;       // ANC_RING_SIZE
    int16_t enabled;    // 1 with -a; 0 extracts nothing
    int16_t mode;       // ANC_MODE_*
    int32_t read_pos;   // next byte for the frame loop to write
    int32_t write_pos;  // end of the released bytes
    int32_t fill_pos;   // next stored byte; ahead of write_pos while a packet is open
    uint16_t last_error;
    uint8_t carry_byte;       // bit stream mode: incomplete last byte, left-aligned
    uint8_t carry_bits;       // bits of carry_byte filled, 0..7
    uint8_t checksum;         // running sum of the current packet
    int16_t packet_open;      // a packet continues into the next frame
    int16_t packet_length;    // payload length of the open packet
    int16_t packet_received;  // payload bytes of the open packet stored so far
};

// Called once before the first frame: mode 6 with -avk, else 2 with -aba,
// else 1; enabled is the -a flag.
void init_ancillary(anc_buffer* b, int16_t mode, int16_t enabled);

// The ring is d->ancillary; the caller takes read_pos..write_pos (wrapping
// at size) to the file after every frame and then sets read_pos = write_pos.
// r stands at the frame's first ancillary bit; n is the number of ancillary
// bits; layer is the header's code (LAYER_CODE_II, whose whole bytes come
// last first, or LAYER_CODE_III). scratch must hold at least 512 bytes; callers pass a
// PCM buffer whose samples have been delivered. Returns the bytes stored, or 0.
int16_t extract_ancillary(decoder_records* d, bit_reader* r, int16_t n, int16_t layer, void* scratch);

// Bit stream mode, at the end of the run: releases the incomplete last byte
// (the carry, which would wait for a next frame's bits) with its unused low
// bits 0. 1 when a byte was released, else 0.
int16_t release_ancillary_carry(decoder_records* d);

// Records code as last_error and sends its message to the decoder's sink.
void ancillary_error(decoder_records* d, uint16_t code);
