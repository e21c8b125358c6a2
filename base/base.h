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
// The records of one decoder: its reporting and playing-through records,
// and every module's record, which the decoder owns (session/records.h).
// The stages take the one they need, or these when they need several.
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
// A stage found the frame's data impossible (counted always; acted on only
// when playing through).
inline void note_fault(play_record* p) { ++p->faults; }

// Sends "\n\nERROR (%x): " and the message of number to d's sink. Returns 1
// when decoding must stop (errors are not ignored): the caller gives up the
// frame at once, and nothing more is decoded; else 0. While playing through,
// errors that tell of damage are counted in d->play instead.
int report_error(decoder_records* d, uint16_t number);
// For conditions that leave the data intact: sends the message as
// report_error does the first time a number is met in the run, nothing after
// that, and never stops decoding.
void report_once(report_record* rr, uint16_t number);
// Lets every number of report_once be sent again.
void forget_reported(report_record* rr);
void set_error_ignore(report_record* rr, int32_t flag);
int32_t error_ignore(const report_record* rr);
// 1 once an error has stopped decoding.
int decoding_stopped(const report_record* rr);
// The text of a decoder error number.
const char* decoder_error_text(uint16_t number);

// Formats a message and hands it to rr's sink (none: dropped).
void emit_message(const report_record* rr, int kind, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The sample callback every layer decoder delivers its PCM through
// (copy_to_output in the session): source, context, count, channel,
// block, and two integers the receiver ignores.
typedef void (*sample_callback)(const float* source, void* context, int count, int channel, int block, int extra1,
                                int extra2);
