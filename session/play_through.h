// Playing through damage: when a frame's successor is missing, the frame is
// held and the stream searched for again; from where it is found the frames
// lost in between are estimated and concealed, so that every later sample
// stays where a clean decode puts it. Counts what happened for the end.
#pragma once
#include <cstdint>

#include "bitstream/bitstream.h"

enum { PLAY_LENGTHS = 16 };

struct play_state {
    int32_t pending;       // a frame lost its successor and is held
    int32_t resuming;      // the next frame accepted goes on with the held one's stream
    int64_t conceal_left;  // lost frames still to conceal
    frame_header header;   // the held frame
    int32_t bit_offset;
    int32_t held;       // its bytes are in frame
    int64_t start_bit;  // where it began in the input
    uint8_t frame[FRAME_BUFFER_SIZE + 2];
    uint8_t after[FRAME_BUFFER_SIZE];  // the bytes behind it, as far as they were read
    int32_t after_count;
    int32_t bridging;      // a frame was bridged; the frames behind may take its bytes
    int32_t bridge_reach;  // main-data bytes written since

    // The lengths of the last frames, for the estimate of frames lost.
    int32_t lengths[PLAY_LENGTHS];
    int32_t length_count;
    int32_t variable;  // the bit rate index changed: no fixed grid of frames
    uint16_t bitrate_index;
    int32_t looked;        // the first frame was examined for the stream record
    int64_t average_bits;  // of a frame, from the stream record (0: unknown)
    int64_t first_bit;     // where the stream record's frame began
    uint32_t tag_frames, tag_bytes;
    int32_t has_toc;
    uint8_t toc[100];  // the record's table: byte position (of 256) at each percent

    int64_t zero_bytes;      // zero bytes the search for the lost stream passed
    int32_t successor_near;  // a damaged header stands where the successor should

    int64_t sync_losses;
    int64_t bytes_skipped;
};

struct session;
struct ring_reader;

// A frame accepted in the normal way (its length, for the estimate).
void play_note_frame(session* s, const uint8_t* frame, int32_t length_bytes, int bit_offset);
// At a fixed bit rate, a frame (at the reader) whose bit rate field differs
// while a header of the stream stands where the stream's rate ends it: the
// field is damaged, and the frame takes the stream's length.
void play_check_rate(session* s, const ring_reader* r, frame_header* h);
// Before a frame (its header at bit k of the frame buffer) is decoded:
// whether it takes main data from a bridged frame (then full scale is the
// limit of its level).
void play_before_frame(session* s, int k);
// The successor of the frame at the reader is missing: hold the frame and
// search on from just behind its start.
void play_lost(session* s, ring_reader* r);
// A frame is found while one is held: 1 when it is the stream again; 0 when
// it is to be confirmed further first (search again from it); -1 when it
// is not the stream (search on behind it).
int play_found(session* s, const frame_header* h);
// The stream is found again at the reader (not yet accepted): decides the
// held frame (decoded or concealed) and the frames lost in between.
void play_resolve(session* s);
// The input ended while a frame is held. True when frames are still to come
// (the held one, lost ones) before the end.
bool play_at_end(session* s);
// A step that conceals one lost frame, when some are due. True when it did.
bool play_conceal_step(session* s);
// The search passed the bitstream buffer's bytes from..to (exclusive).
void play_searched(session* s, int from, int to);
// Whether the frame just accepted goes on with the stream before the damage.
bool play_resumes(session* s, const frame_header* h);
// The end line, when anything was damaged.
void play_report(session* s);
