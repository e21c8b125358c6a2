// The base module, below all others: error numbers and reporting
// (report_error for the decoding stages, error_handler for the audio file
// channels) and the sample callback the layer decoders deliver through.
#pragma once
#include <cstdint>

// One row of a module's message table; a table ends with code 0xFF.
struct error_message {
    int32_t code;
    const char* format;
};

enum error_class : int { ERR_FATAL = 1, ERR_NEW_SYNC = 2, ERR_RECOVERABLE = 3, ERR_MESSAGE = 4 };

// Prints "\n\nERROR (%x): " and the message of number; ends the program with
// status 1 unless errors are ignored, in which case it returns.
void report_error(uint16_t number);
// For conditions that leave the data intact: prints the message as
// report_error does the first time a number is met in the run, nothing after
// that, and never ends the program.
void report_once(uint16_t number);
// Lets every number of report_once be printed again.
void forget_reported();
void set_error_ignore(int32_t flag);
int32_t error_ignore();
// Decoder errors that were reported and gone through (errors ignored).
int64_t errors_gone_through();

// Called just before report_error (module 0) or error_handler (the
// module given) ends the program, with the status it ends with; returns
// the status to end with. Null: none.
typedef int (*ending_hook)(int status, int32_t code, int module);
void set_ending_hook(ending_hook hook);

// Prints the class header, the code's message filled with the further
// arguments, and acts as the class says (fatal: exit -1).
void error_handler(int error_class, int32_t code, int module, const error_message* table, ...);
const char* error_message_lookup(int32_t code, const error_message* table);

// The error memory of recoverable errors (last 100 codes).
extern int32_t err_mem[100][2];
extern int32_t error_cntr;

// The sample callback every layer decoder delivers its PCM through
// (copy_to_output in the frame loop): source, context, count, channel,
// block, and two integers the receiver ignores.
typedef void (*sample_callback)(const float* source, void* context, int count, int channel, int block, int extra1,
                                int extra2);
