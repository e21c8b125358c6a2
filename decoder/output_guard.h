// Checks and messages of the program for people and scripts: the system's
// reason after a failure, outputs that must not be written, time ranges,
// exit statuses that tell how the decode went.
#pragma once
#include <cstdint>

// One line with the system's words for errno value err.
void print_system_reason(int err);

// Ends the run (status 1) when the file called name exists and holds MPEG
// audio: an output there would destroy a stream.
void refuse_mpeg_output(const char* name);

// One warning line when name ends as an audio file does but the output is
// raw PCM (no type switch).
void warn_raw_audio_name(const char* name);

// TIME: seconds ("90", "90.25") or [hh:]mm:ss[.fff], at most 9 decimals.
// 1 with *nanoseconds set, 0 when malformed or negative.
int parse_time(const char* text, int64_t* nanoseconds);

// round(time x rate), halves up, exact for every TIME.
int64_t time_to_samples(int64_t nanoseconds, int32_t rate);

// Time range (-ss, -du) over the samples that the output receives.
struct time_range {
    int32_t active;
    int64_t start_ns;
    int64_t duration_ns;  // < 0: to the end
    int64_t start;        // first sample, once the rate is known
    int64_t end;          // one past the last; -1 to the end
    int64_t position;     // samples delivered so far (before the cut)
    int32_t resolved;
    int32_t done;  // the range has been written whole
};
extern time_range output_range;

// Writes the part of n samples that lies in the range to output channel 0;
// rate: the output's, which the times count in once the first samples come.
void range_write(const float* const* buffers, int32_t n, int32_t rate);

// How the run went, for -es.
struct run_outcome {
    int32_t strict;        // -es
    int64_t frames_total;  // over all segments
    double seconds_total;  // over all segments
    int64_t resyncs;       // synchronisations found again after a loss
    int64_t sync_losses;
    int64_t decoder_errors;   // reported and gone through (-ign)
    int64_t concealed;        // frames replaced by silence
    int64_t bytes_skipped;    // stepped over between frames while playing through
    int64_t syncs;            // synchronisations found (the first one too)
    int32_t output_open;      // the output channel is open
    int32_t input_failed;     // reading the input failed
    const char* input_path;   // the input file (null: standard input)
    void (*finish_output)();  // writes the output's header and closes it
};
extern run_outcome outcome;

// -q: nothing but error messages and warnings.
extern int32_t quiet;

// The ending hook of the program (set_ending_hook): after a fatal error of
// the output channel the system's reason; the output's header finalised
// for the samples written; under -es the statuses mapped.
int program_ending(int status, int32_t code, int module);

// -sa: the line with the frames and seconds over all segments.
void print_grand_total();

// The exit status of an orderly end: ended early (sync lost without -sa)
// or not. Under -es 0, 1 (no MPEG audio at all) or 2 (damage, early end).
int orderly_status(bool ended_early);

// Under -es at the end of the stream: 2 when a walk over the input file
// finds damage the decode did not report (a frame cut short at the end,
// bytes between frames), else as orderly_status.
int end_of_stream_status();
