// Synthesis filterbanks: the Layer III hybrid synthesis (alias reduction,
// IMDCT, windows, overlap-add) and the polyphase filterbank shared by all
// layers. State for 2 channels lives in the synthesis record; it runs on from granule
// to granule and across layers until init_hybridsyn / init_polyphase.
#pragma once
#include <cstdint>

#include "base/base.h"

// Hybrid state of one channel: per subband, values 0..17 are this granule's
// 18 time samples (18..23 are spare, read by the polyphase's last group of
// slots and thrown away); the overlap kept for the next granule is held
// value by value, the 32 subbands side by side, as the transforms keep one
// subband per vector lane.
enum { HYBRID_ROW = 24 };
struct hybrid_state {
    float sb[32][HYBRID_ROW];
    float overlap[18][32];
};

// Polyphase history of one channel: the folded transforms of the time slots,
// each two halves of 17 values; the half used as "A" alternates. Slots are
// written one after another and the window reads the 16 up to the newest
// one; when the buffer is full the last 15 move back to its start. So a
// whole group of slots can be written before their windows run, and every
// tap sits at a fixed distance from the current slot. A half holds values
// 0..15 and then 1..16, the two runs the window reads, each on whole cache
// lines. 128 slots make the move rare: once in 113 slots.
enum { SYNTHESIS_RING_SLOTS = 128, SYNTHESIS_SLOT_SIZE = 64, SYNTHESIS_HALF_OFFSET = 32 };
struct alignas(64) synthesis_ring {
    float slots[SYNTHESIS_RING_SLOTS][SYNTHESIS_SLOT_SIZE];
    int16_t write_position;  // slot the next time slot writes, 15..SYNTHESIS_RING_SLOTS
    int16_t toggle;          // 0 or 1, flips every time slot
};

// The synthesis record: the state of both channels.
struct synthesis_record {
    synthesis_ring rings[2];
    alignas(64) hybrid_state hybrid[2];
};

// Clears the hybrid and polyphase state of channels 0..channels-1.
// Returns 0 (and does nothing) for more than 2 channels, else nonzero.
int init_hybridsyn(synthesis_record* S, int channels);

// One granule of one channel: 576 lines in, 576 PCM samples out (lines and
// output may be the same buffer). long_subbands: lowest subbands of a mixed
// block that use long blocks (0, 2 or 4). Returns 0 for a channel other than
// 0 or 1 (nothing done), else nonzero.
int hybrid_synthesis(synthesis_record* S, float* lines, float* output, int block_type, int long_subbands, int channel);
// The same where lines zero_from..575 are known to be +0, so that the
// stages that would only carry those zeros on can stop short.
int hybrid_synthesis_bounded(synthesis_record* S, float* lines, float* output, int block_type, int long_subbands,
                             int channel, int zero_from);
// hybrid_synthesis_bounded for channels 0 and 1 at once, element [ch] of
// each array for channel ch; the same samples. Returns 1.
int hybrid_synthesis_pair(synthesis_record* S, float* const lines[2], float* const output[2], const int block_type[2],
                          const int long_subbands[2], const int zero_from[2]);

// Alias reduction (in place on lines), IMDCT, window and overlap-add of the
// first subband_count subbands into state. Returns 1.
int mdct_synthesis(float* lines, hybrid_state* state, int block_type, int long_subbands, int subband_count);
// The same where lines zero_from..575 are known to be +0.
int mdct_synthesis_bounded(float* lines, hybrid_state* state, int block_type, int long_subbands, int subband_count,
                           int zero_from);

// 18 time slots from state through the channel's polyphase filterbank into
// output[0..575]. invert: negate odd subbands in odd slots. Returns 0.
int poly_synthesis(synthesis_record* S, const hybrid_state* state, float* output, int channel, int invert);
// The same for both channels at once from state[0] and state[1] (the
// channels' last slots share vectors; each ring runs as it would alone).
int poly_synthesis_pair(synthesis_record* S, const hybrid_state* state, float* const output[2], int invert);

// One time slot: x[0..31] holds the 32 subband samples in transform order
// (subband transform_order[j] at position j, positions 16..31 negated); on
// return it holds the 32 PCM samples in time order. Channels other than 0
// and 1 are left untouched.
void polyphase_step(synthesis_record* S, float* x, int channel);

// polyphase_step on `slots` consecutive time slots of 32 values at x.
void polyphase_steps(synthesis_record* S, float* x, int slots, int channel);

// The same with the input by position: value j of slot t at
// columns[j * stride + t] (stride at least slots rounded up to a multiple
// of 4; the values up to there may be read). The PCM samples of slot t go to
// out[32 t .. 32 t + 31]; columns and out must not overlap.
void polyphase_columns(synthesis_record* S, const float* columns, int stride, int slots, int channel, float* out);

// Clears the polyphase rings of channels 0..channels-1. Returns 0 for more
// than 2 channels, else nonzero.
int init_polyphase(synthesis_record* S, int channels);

// Clears the hybrid and polyphase state of one channel (0 or 1), so that a
// channel that a stream drops and takes up again starts from silence.
// Returns 0 (nothing done) for another channel, else nonzero.
int clear_synthesis_channel(synthesis_record* S, int channel);
// The polyphase ring of one channel alone, likewise.
int clear_polyphase_channel(synthesis_record* S, int channel);

// Subband feeding transform position j.
inline constexpr uint8_t transform_order[32] = {0, 31, 16, 15, 8,  23, 24, 7, 4, 27, 20, 11, 12, 19, 28, 3,
                                                2, 29, 18, 13, 10, 21, 26, 5, 6, 25, 22, 9,  14, 17, 30, 1};
