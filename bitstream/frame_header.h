// The frame header record, the circular reader over the bitstream buffer
// and frame synchronisation.
#pragma once
#include <cstdint>
#include "bitstream/bit_reader.h"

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
    int32_t frame_number;
    int32_t file_bit_pos;
};

// Ring reader, synch_search and the tables are declared below this line by
// the bitstream module.
