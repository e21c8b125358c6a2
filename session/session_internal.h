// Internals of the session, shared by its parts and their unit tests.
#pragma once
#include <cstdint>

#include "session/session.h"

// Input (input.cpp).
// Reads the file behind the store until it holds want bytes or the file
// ends. Fed stores are left as they are.
void read_input(input_store* in, int32_t want);
// Whether want bytes can be taken as a read from a file would take them:
// all of them, or all there are.
bool input_ready(input_store* in, int32_t want);
// Up to n bytes out of the store, as fread takes them: short only at the
// end, which is then remembered.
int32_t take_input(input_store* in, uint8_t* to, int32_t n);
// The bytes a fill of the bitstream buffer takes.
int32_t fill_demand(const bitstream_buffer* b);
// Fills the free part of the bitstream buffer behind its valid bytes.
void fill_bitstream(session* s, int32_t valid);
// After a step: what it consumed leaves the buffer; below 2001 valid bytes
// a fill is due before the next step.
void refill_bitstream(session* s);

// Output (output.cpp).
// Samples still in the frame's PCM buffer move into the queue's own, before
// the next frame overwrites it.
void keep_queued(session* s);
void queue_samples(session* s, const float* const* from, int32_t n);
// The stream record in the first frame (gapless output).
void examine_first_frame(session* s, int32_t length_bytes, int k);
void queue_gapless(session* s, int32_t samples);
// At any end: the held samples go out unless the stream itself ended.
void finish_gapless(session* s);
// One frame's PCM into the queue, as the output wants it.
void queue_frame_output(session* s, int32_t samples);

// Dispatch (dispatch.cpp).
void copy_to_output(const float* source, void* context, int count, int channel, int block, int extra1, int extra2);
// Copies the frame at the reader into the frame buffer; the reader ends on
// the successor's first bit.
void copy_frame(session* s, ring_reader* r, int32_t length_bytes);
// A frame whose channel count differs from the output's.
void match_output_channels(session* s, int channels, int32_t samples);
// The decoding stages as at the start of a stream.
void init_decoder(session* s);
// The frame in the frame buffer (header at bit k) to its layer's decoder.
void dispatch_frame(session* s, int k);

// The ends (end.cpp).
void end_stream(session* s);
void lose_sync(session* s);
void search_again(session* s);

// Console texts (console.cpp).
void say_stream_start(const session* s, const frame_header* h);
void say_frame_count(const session* s);
void say_search_step(const session* s);
void say_statistics(const session* s);
// final: synchronisation is not searched again.
void say_sync_lost(const session* s, int final);
