// The base module, below all others: error numbers and the messages of the
// decoding stages (report_error, report_once, emit_message), the record
// that says where they go, and the sample callback the layer decoders
// deliver through.
#pragma once
#include <cstdint>

// One row of a module's message table; a table ends with code 0xFF.
struct error_message {
    int32_t code;
    const char* format;
};

// Kinds of message (as the library's callback receives them).
enum message_kind : int { MSG_ERROR = 1, MSG_WARNING = 2, MSG_NOTICE = 3, MSG_PROGRESS = 4 };

// Receives a finished message: kind, code (the error number, else 0) and
// the text exactly as the console shows it.
typedef void (*message_sink)(void* user, int kind, int code, const char* text);

// The reporting record of one decoder: where its messages go, whether
// errors stop decoding, the numbers report_once has printed, and the error
// that stopped decoding (0: none).
struct report_record {
    message_sink sink;  // null: messages are dropped
    void* user;
    int32_t ignore_errors;
    uint16_t reported[8];
    int32_t reported_count;
    uint16_t stop_number;
    int64_t gone_through;  // errors reported and decoded through (errors ignored)
};

// The records of the decoder the calling thread works for: set by the
// session around every call into the decoding stages, so that any number of
// decoders can run, in one thread or in many.
// Playing through damage: whether it is on, and the faults the decoding
// stages found in the frame being decoded (errors that tell of damage, and
// checks of their own), which make the session conceal what they spoiled.
struct play_record {
    int32_t on;
    int32_t faults;           // counted up; a stage compares before and after
    int32_t conceal_missing;  // main data lost with damage is concealed, not left out
    int32_t concealed;        // frames the stages concealed (in part or whole)
    float last[2];            // the last sample delivered per channel
    int32_t faded[2];         // per channel: the last granule or part was concealed
    float peak[2];            // per channel: the largest sample of the last granule
    float peak_before[2];     // and of the one before it (damage may begin in the last)
    int32_t doubtful;         // the frame may hold bytes put in: full scale is its limit
};

struct sync_record;
struct dynpart_buffer;
struct synthesis_record;
struct anc_buffer;
struct l3_record;
struct l12_record;
struct decoder_records {
    report_record report;
    play_record play;
    sync_record* sync;
    dynpart_buffer* dynpart;
    synthesis_record* synthesis;
    anc_buffer* ancillary;
    l3_record* l3;
    l12_record* l12;
};
// Initial-exec: one load from the thread pointer, in the program and in
// the shared library alike (a general-dynamic access is a call each time).
extern __thread decoder_records* current_records __attribute__((tls_model("initial-exec")));
inline decoder_records* bound_records() { return current_records; }
void bind_records(decoder_records* r);
report_record* bound_report();
inline play_record& play_rec() { return bound_records()->play; }
// A stage found the frame's data impossible (counted always; acted on only
// when playing through).
inline void note_fault() { ++bound_records()->play.faults; }

// Sends "\n\nERROR (%x): " and the message of number. Returns 1 when
// decoding must stop (errors are not ignored): the caller gives up the
// frame at once, and nothing more is decoded; else 0.
int report_error(uint16_t number);
// For conditions that leave the data intact: sends the message as
// report_error does the first time a number is met in the run, nothing after
// that, and never stops decoding.
void report_once(uint16_t number);
// Lets every number of report_once be sent again.
void forget_reported();
void set_error_ignore(int32_t flag);
int32_t error_ignore();
// 1 once an error has stopped decoding.
int decoding_stopped();
// The text of a decoder error number.
const char* decoder_error_text(uint16_t number);

// Formats a message and hands it to the bound sink.
void emit_message(int kind, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The sample callback every layer decoder delivers its PCM through
// (copy_to_output in the session): source, context, count, channel,
// block, and two integers the receiver ignores.
typedef void (*sample_callback)(const float* source, void* context, int count, int channel, int block, int extra1,
                                int extra2);
