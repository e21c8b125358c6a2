// Layer III frame decoder: the interface for the frame loop.
#pragma once
#include <cstdint>
#include "bitstream/bitstream.h"
#include "base/sample_callback.h"
#include "layer3/side_info.h"

// 1: frames with ID 0 are decoded as lower-sampling-frequency frames. The
// frame loop sets it before the first frame.
extern int16_t lsf_enabled;

// Per channel: the spectral lines of the granule being decoded, which
// become its 576 PCM samples.
extern float granule_lines[2][576];

// Decodes one frame whose header begins at bit bit_offset of frame[0];
// frame holds size bytes. Delivers 576 samples per granule and channel
// through output (samples, context, 576, channel, granule, nch, rate factor).
// 1: decoded (or parse_only); 0: main data not available yet, nothing
// delivered; -1: CRC mismatch, a frame of silence delivered.
int16_t decode_l3(const uint8_t* frame, int size, void* context, const frame_header* header,
                  int bit_offset, int parse_only, sample_callback output);

// Delivers silence for every granule and channel of the frame; the
// synthesis state is left as it is.
void mute_frame_l3(const frame_header* header, sample_callback output, void* context);

// Stores the frame's main-data part (frame main bits, starting at bit k of
// start[0]) in the main-data ring and fetches the frame's main data back
// contiguously into the decoder's work buffer. room: bytes of the frame
// buffer from start on. 0: main data ready, -1: not available.
int exchange_dynpart(const l3_side_info* si, const uint8_t* start, int k, int room,
                     int32_t frame_main_bits);
// The work buffer exchange_dynpart fills; the main data begins at bit k of
// its first byte.
const uint8_t* l3_main_data();
