// The session: one decoder's frame loop as a state machine. Bytes come in
// through the input store (fed by the caller, or read from a file), one
// step at a time the frames are found, decoded and their PCM queued; the
// caller takes the queued PCM out. Everything a stream needs lives in the
// session record; nothing here ends the process or prints.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bitstream/bitstream.h"
#include "base/base.h"
#include "session/play_through.h"

enum {
    BITSTREAM_BUFFER_SIZE = 8000,
    PCM_BUFFER_SIZE = 1152,
    // A file is read in calls of tens of KiB: each costs over a microsecond
    // whatever its size, and in 8 KiB calls they were 1 to 2 % of a decode.
    INPUT_STORE_SIZE = 65536,
    WALK_BUFFER_SIZE = 16384,
    // Frame index: the byte offset of every stride-th frame; the stride
    // doubles whenever the entries run out.
    FRAME_INDEX_SIZE = 4096,
    // The gapless tail (padding less the synthesis delay, below 4096) and
    // one frame.
    OUTPUT_QUEUE_SIZE = 4096 + PCM_BUFFER_SIZE,
};

// The bitstream buffer: a ring over the input, refilled when it runs low.
struct bitstream_buffer {
    uint8_t data[BITSTREAM_BUFFER_SIZE];
    uint16_t read_position;  // byte holding the next unread bit
    uint16_t bits_left;      // unread bits in that byte, 1..8
    uint16_t valid;          // bytes from the read position up to the write position
    uint16_t last_read_position;
    uint16_t write_position;
};

// Bytes on their way into the bitstream buffer.
struct input_store {
    uint8_t data[INPUT_STORE_SIZE];
    int32_t head;        // first byte not yet taken
    int32_t count;       // bytes from head on
    int32_t fd;          // a file the session reads itself, else -1
    int32_t ended;       // no more bytes come than those in the store
    int32_t at_end;      // a take came back short: every byte has been taken
    int32_t read_error;  // errno of a failed read, 0
    int64_t taken;       // bytes taken into the bitstream buffer so far
};

// What the session was told at open.
struct session_settings {
    int32_t parse_only;   // frames are checked, not decoded: no PCM
    int32_t start_frame;  // first frame decoded (1 and on)
    int32_t frame_count;  // with frame_count_given: frames up to start_frame + frame_count - 1
    int32_t frame_count_given;
    int32_t search_again;  // after a loss of synchronisation search again
    int32_t free_format;
    int32_t hush;  // no frame counter
    int32_t ancillary;
    int32_t gapless;
    int32_t play_through;  // damage is played through (play_through.h)
};

// How a stream ended.
enum session_end : int32_t {
    SESSION_RUNNING = 0,
    SESSION_END_OF_STREAM = 1,  // the input ended ("EOF !" and the statistics)
    SESSION_SYNC_LOST = 2,      // synchronisation lost without -sa
    SESSION_FRAMES_DONE = 3,    // the frames asked for are decoded
    SESSION_STOPPED = 4,        // a decoder error stopped decoding
};

// Gapless output: the encoder's delay and padding from the stream record of
// the first frame; output starts at stream sample delay + 529 (the
// synthesis delay) and ends padding - 529 samples before the end of the
// decoded frames, which is known only at the end: that many samples are
// held back until then.
struct gap_state {
    int32_t looked;      // the first frame has been examined
    int64_t tag_frame;   // its number when it is the record (not played), else 0
    int32_t active;      // delay and padding known: output is cut
    int32_t stream_end;  // the decoded frames ended with the stream: the held tail is dropped
    int64_t start;       // first stream sample played
    int32_t tail;        // samples held back
    int32_t delay, padding;
    int32_t tag_frames;  // frames the record counts (0: unknown)
    uint32_t tag_bytes;  // bytes the record counts (0: unknown)
    int32_t vbr;         // the record is a "Xing" one: the bit rate varies
};

// How far the bitstream buffer reaches into the file before a frame's
// step, as a decode from the start fills it: decisions at the input's end
// depend on it, so a restart fills it alike.
struct fill_state {
    int64_t end;      // bytes of the file taken into the buffer (0: not known)
    int32_t pending;  // a fill is due before the step
    int32_t at_end;   // a fill came back short
};

// Frames that a decode from the start meets other than as the plain
// successor of the frame before (held, concealed, found again), in runs;
// and where the plain frames behind a run start.
enum { DAMAGE_RUNS = 1024 };
struct damage_run {
    int64_t first, last;    // frame numbers
    int64_t resume_offset;  // of frame last + 1 (-1: none yet)
    sync_reference ref;     // the search's reference from frame last + 1 on
    fill_state fill;        // before frame last + 1
};

// What a headers-only walk over a file found: where frames are, and how
// many there are.
struct frame_index {
    int32_t state;   // 0 not walked, 1 walked, -1 the file cannot be walked
    int64_t frames;  // frames from the first one on
    int64_t bytes;   // of those frames
    int64_t stride;  // frames between entries
    int32_t entries;
    // The frames reach the file's end (or its closing 128-byte tag): the
    // walk is the whole stream. Else decoding plays through what follows,
    // and only `frames` before the break are known.
    int32_t clean;
    int32_t partial_tail;  // what follows the frames is a last one that the file's end cuts short
    // Layer III: the first frames whose main data lies before the stream
    // give no output; a later one cut off ends what the walk vouches for.
    int64_t leading_skip;
    int64_t cut_frame;          // 0: none
    int64_t first_rate_change;  // first frame whose bit rate index differs from the first's (0: none)
    int32_t record_variable;    // the first frame's stream record says the rate varies
    sync_reference ref;         // the search's reference as the first frame left it
    int32_t ref_set;
    int32_t total_known;  // decoding reached the stream's end:
    int64_t total;        // the samples reading delivers
    // Beyond a break: a checking pass of the whole stream through the frame
    // loop, which finds the frames as decoding does (then the offsets are
    // those of its frames by number, -1 for those in runs).
    int32_t pass;          // 0 not made, 1 made, -1 cannot be made
    int64_t pass_frames;   // frames it counted
    int64_t pass_limit;    // frames up to which it vouches for a restart
    int32_t pass_ended;    // it reached the stream's end: 1 the input's, 2 a loss of synchronisation
    int64_t first_settle;  // frame whose damage first made lost main data concealed (0: none)
    int64_t first_variable;
    int32_t runs;
    damage_run run[DAMAGE_RUNS];
    fill_state second_fill;             // before the second frame, as the first left it
    int64_t offset[FRAME_INDEX_SIZE];   // of frames 1, 1 + stride, 1 + 2 stride, ...
    fill_state fill[FRAME_INDEX_SIZE];  // before those frames
};

// Decoded PCM waiting for the caller: queued[c][first .. first + count),
// of which the newest `held` wait for the gapless end.
struct output_queue {
    alignas(64) float queued[2][OUTPUT_QUEUE_SIZE];
    int32_t first;
    int32_t count;
    int32_t held;
    int32_t borrowed;  // the samples are still in the session's pcm, not in queued
};

struct session {
    decoder_records* records;  // of the decoder the session works for
    session_settings settings;
    input_store input;
    bitstream_buffer bitstream;
    int32_t primed;        // the first bufferful has been taken
    int32_t fill_pending;  // a fill of the bitstream buffer waits for input
    int32_t end;           // session_end
    uint16_t stop_number;  // the error that stopped decoding

    frame_header decoder_header;
    int64_t frame_counter;  // frames accepted; grows with the input
    int32_t output_sample_rate;
    int16_t output_channels;
    int32_t output_channels_set;
    int32_t stream_changes;     // times "Now decoding" was said
    int32_t first_header_rate;  // of the first header read, taken or not

    int64_t synch_file_pos;  // bits of the input before the reader
    int16_t old_sync_state;
    int16_t frame_decoded;
    int16_t frame_channels;  // of the last frame handed to a layer decoder

    // Tags: bytes of the tag being stepped over, and the stream a tag in the
    // middle of the input interrupted (a file joined behind a tagged one).
    int64_t tag_bytes_left;
    int32_t crossed_tag;
    frame_header before_tag;

    alignas(64) float pcm[2][PCM_BUFFER_SIZE];
    // The frame's bits, header first at bit k of byte 0. Two spare bytes
    // behind the buffer keep the linear reader's one-byte look-ahead inside.
    alignas(64) uint8_t frame_buffer[FRAME_BUFFER_SIZE + 2];

    gap_state gap;
    gap_state gap_found;  // as the first frame set it (the end clears gap)
    play_state pt;
    output_queue out;
    int64_t delivered;  // samples per channel the caller has taken

    // The first frame, where a walk starts from.
    frame_header first_header;
    int64_t first_bit_pos;
    frame_index index;
    uint8_t walk_buffer[WALK_BUFFER_SIZE];
    // After a seek: frames before seek_frame give no output, and the first
    // seek_drop samples of its own are dropped.
    int64_t seek_frame;
    int32_t seek_drop;

    // Over the whole input, every segment: for the caller's summaries.
    int64_t frames_total;
    double seconds_total;
    int64_t sync_losses;
    int64_t concealed;  // Layer III frames given as silence in place of damaged ones
};

// Samples per channel of a frame with this header.
int32_t frame_samples(const frame_header* h);

// The description of a stream that follows "\nNow decoding ".
void describe_header(const frame_header* h, char* out, size_t size);

// Sets up a session (zeroed beforehand) for a file descriptor (fd >= 0,
// read by the session) or for fed bytes (fd < 0), working on the records of
// its decoder.
void session_open(session* s, decoder_records* records, const session_settings* settings, int fd);

// Takes up to n bytes into the input store; returns the count taken.
size_t session_feed(session* s, const uint8_t* bytes, size_t n);
void session_end_input(session* s);

// One step of the frame loop: a frame decoded (its PCM queued), or a step
// of the search. 1: the stream goes on; 0: it has ended (s->end says how);
// -1: more input is needed first; -2: a decoder error stopped decoding
// (s->stop_number).
int session_step(session* s);

// Walks the frame headers of a file decoder from the first frame on (once).
// 1: walked; 0: the file cannot be walked (fed input, free format, frames
// off the byte grid).
int session_walk(session* s);

// The checking pass (made by the caller with a second decoder over the same
// file): what a step of it did. pass_note before each step, pass_step after
// it, pass_end at its end.
struct pass_before {
    int64_t frames;
    int32_t sync_state, pending, resuming;
    int64_t conceal_left;
    fill_state fill;
};
// Whether a seek or the length needs the pass.
bool pass_wanted(const session* s);
void pass_begin(session* s);
void pass_note(const session* pass, pass_before* b);
// False: the pass need not go on.
bool pass_step(session* s, const session* pass, const pass_before* b);
void pass_end(session* s, const session* pass);

// Samples per channel reading the whole stream delivers, -1 when unknown:
// from the stream record, else from a walk.
int64_t session_total_samples(const session* s);

// Positions a file decoder so that the next sample taken is sample `sample`
// of the whole stream's output. 1 done; 0 not possible; 2 positioned
// before it, on a frame that a decode from the start meets the same way:
// the caller decodes and drops up to it (damage that decoding played
// through lies between).
int session_seek(session* s, int64_t sample);

// PCM the caller may take now.
inline int32_t session_ready(const session* s) { return s->out.count - s->out.held; }
// Takes up to n samples per channel into left and right (either may be
// null); returns the count taken.
int32_t session_take(session* s, float* left, float* right, int32_t n);
// The ready samples where they are (valid until the next step or take);
// returns their count.
int32_t session_peek(const session* s, const float** left, const float** right);
void session_consume(session* s, int32_t n);
