// The decoder's frame loop: bitstream buffer, per-frame synchronisation and
// dispatch to the layer decoders, PCM output and the orderly ends.
#pragma once
#include <cstdint>
#include <cstdio>

#include "bitstream/bitstream.h"

enum { BITSTREAM_BUFFER_SIZE = 8000, PCM_BUFFER_SIZE = 1152 };

struct bitstream_buffer {
    uint8_t data[BITSTREAM_BUFFER_SIZE];
    uint16_t read_position;  // byte holding the next unread bit
    uint16_t bits_left;      // unread bits in that byte, 1..8
    uint16_t valid;          // bytes from the read position up to the write position
    uint16_t last_read_position;
    uint16_t write_position;
    FILE* input;
};

// Run-time run_settings, fixed by the program entry before the first frame.
struct decoder_settings {
    int32_t no_output;
    int16_t parse_only;
    int32_t start_frame;
    int32_t frame_count;
    int32_t frame_count_given;  // -fn
    int32_t search_again;       // -sa
    int32_t free_format;        // -ff
    int32_t hush;               // -sh
    int32_t from_stdin;         // -sti
    int32_t ancillary;          // -a
    int32_t gapless;            // -gap
    FILE* ancillary_file;
};
extern decoder_settings run_settings;

extern frame_header decoder_header;
extern int64_t frame_counter;
extern int32_t output_sample_rate;
extern int16_t output_channels;

int init_decoder();
int open_bitstream(bitstream_buffer* b, const char* name);
void refill_bitstream(bitstream_buffer* b);
int decode_frame(bitstream_buffer* b, void* context);
void copy_to_output(const float* source, void* context, int count, int channel, int block, int extra1, int extra2);
void close_output(int32_t rate, int16_t channels);

// Samples per channel of a frame with this header.
int32_t frame_samples(const frame_header* h);

// One frame-loop step after decode_frame: writes the frame's PCM and drains
// the ancillary data.
void write_frame_output(int32_t samples);

// At the end of the run: writes the ancillary data still held back (the
// incomplete last byte of bit-stream mode too) and closes the -a file. A
// failed write ends the program as a failed output write does, unless
// at_exit (the program ends already: then quietly).
void close_ancillary(int at_exit);

// Runs the frame loop until an orderly end.
void run_frame_loop(bitstream_buffer* b, void* context);
