// Layer I and Layer II frame decoders: the interface for the frame loop.
#pragma once
#include <cstdint>
#include "bitstream/bitstream.h"
#include "base/base.h"

// Builds the ungroup tables of the grouped 3-, 5- and 9-step codes and the
// Layer II requantisation constants of every allocation value, once: the
// first call builds them, safely across threads. decode_l2 calls it.
void init_ungroup_tables();

// Decodes one Layer I frame whose header starts at bit bit_offset of
// frame[0] and delivers its 384 samples per channel through
// output(block, context, 384, channel, 0, nch, 0). The buffer must hold the
// whole frame plus two bytes. Returns 0.
int16_t decode_l1(decoder_records* d, const uint8_t* frame, void* context, const frame_header* header, int bit_offset,
                  sample_callback output);

// Decodes one Layer II frame and delivers three blocks of 384 samples per
// channel through output(block, context, 384, channel, part, nch, 1), then
// hands the ancillary bits to extract_ancillary. With parse_only the frame is
// read up to its CRC check only (a frame muted by a CRC error still delivers
// its silent blocks). Returns 0, or -1 after error 0x2001 (nothing delivered).
int16_t decode_l2(decoder_records* d, const uint8_t* frame, void* context, const frame_header* header, int bit_offset,
                  int parse_only, sample_callback output);

// Playing through damage: the frame decoded as silence through the
// polyphase filterbank (its memory plays out: a fade, never a step).
void conceal_frame_l12(decoder_records* d, const frame_header* header, sample_callback output, void* context);
// After a concealed frame: the channel's first good part fades in.
void fade_in_l12(play_record* play, float* pcm, int ch);
// After the synthesis of n samples of a channel: 1 (and the samples replaced
// by a fade, the channel's filter memory cleared) when their level is beyond
// what a real stream gives; 0 when not playing through.
int guard_block_l12(decoder_records* d, float* pcm, int n, int ch);
