// Audio file channels: numbered channels that write (and read) sampled audio
// as raw PCM, WAV, AIFF, AIFC, SND or 24-bit hexadecimal text.
//
// Every failure is a fatal error of module 6 (error_handler), which ends the
// program with status -1; no operation returns after raising one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/base.h"

enum error_class : int { ERR_FATAL = 1, ERR_NEW_SYNC = 2, ERR_RECOVERABLE = 3, ERR_MESSAGE = 4 };

// Prints the class header, the code's message filled with the further
// arguments, and acts as the class says (fatal: exit -1).
void error_handler(int error_class, int32_t code, int module, const error_message* table, ...);
const char* error_message_lookup(int32_t code, const error_message* table);

// Called just before error_handler ends the program, with the status it
// ends with and the error's code and module; returns the status to end
// with. Null: none.
typedef int (*ending_hook)(int status, int32_t code, int module);
void set_ending_hook(ending_hook hook);

// The error memory of recoverable errors (last 100 codes).
extern int32_t err_mem[100][2];
extern int32_t error_cntr;

// File type codes.
enum : int32_t {
    FT_AUTO = 0,  // writing only: decided by the file name's extension
    FT_PCM = 1,   // raw interleaved samples
    FT_WAVE = 2,
    FT_SND = 3,
    FT_DEVICE = 4,  // real-time audio device: refused
    FT_AIFF = 5,
    FT_AIFC = 6,
    FT_HEX24 = 7,  // 24-bit samples as hexadecimal text
};

// Sample formats of binary output: integers of bytes_per_sample bytes (2
// or 4), 24-bit integers in 3 bytes, or 32-bit floats of full scale 1.0.
enum : int32_t {
    SF_INTEGER = 0,
    SF_INT24 = 1,
    SF_FLOAT = 2,
};

// File mode codes.
enum : int32_t {
    FM_WRITE = 0,
    FM_READ = 1,
    FM_STDIN = 2,  // refused
    FM_STDOUT = 3,
    FM_STDOUT_WAVE = 4,  // a WAV file on standard output (any file type given)
};

enum : int32_t {
    TIME_SIG_CHANNELS = 8,      // channels in the table
    TIME_SIG_MAX_FILES = 8,     // files per channel
    TIME_SIG_NAME_SIZE = 1024,  // composed file names, terminator included
    TIME_SIG_MODULE = 6,        // module number in error reports
};

struct time_signal_info {
    int32_t sample_rate;  // Hz; -1 until known
    int32_t channels;     // audio channels per file as last set
    char compression[5];  // 4-character id and NUL
    float full_scale;     // float value that maps to the integer full scale
};

struct io_chan {
    int32_t file_type;
    int32_t file_mode;
    int32_t num_files;
    int32_t num_channels;    // working channel count of transfers and headers
    int32_t channel_select;  // -1 all channels; 0 or more means mono
    int32_t bytes_per_sample;
    int32_t swap_bytes;  // nonzero: file byte order opposite to the host's
    FILE* files[TIME_SIG_MAX_FILES];
    int32_t rate_factor;    // only 1 is supported
    int32_t sample_format;  // SF_INTEGER or SF_FLOAT
    time_signal_info signal_info;
};

time_signal_info* open_time_signal(int32_t chan, int32_t file_mode, int32_t file_type, int32_t num_files,
                                   int32_t channels, int32_t bytes_per_sample, int32_t swap_bytes, const char* name,
                                   const char* const* suffixes, int32_t channel_select, float full_scale,
                                   int32_t rate_factor, int32_t sample_format = SF_INTEGER);
void set_time_signal_params(int32_t chan, int32_t channel_select, int32_t sample_rate, int16_t channels);
void close_time_signal(int32_t chan);
io_chan* get_io_chan_inf();
// The sample frames a WAV stream on standard output will hold, when known
// before its first samples: a pipe's header then carries the true sizes.
void set_time_signal_length(int32_t chan, int64_t frames);
// The errno value of the system call whose failure raised the last fatal
// error, 0 when the error was none of the system's.
int time_sig_system_error();

// Transfers: buffers[i] holds n samples of audio channel i (file 0 channel 0,
// file 0 channel 1, ..., file 1 channel 0, ...). Return n; read_time_signal
// returns 0 when any file came short.
int32_t write_time_signal(int32_t chan, const float* const* buffers, int32_t n);
int32_t write_s_time_signal(int32_t chan, const int16_t* const* buffers, int32_t n);
int32_t read_time_signal(int32_t chan, float* const* buffers, int32_t n);
void wait_for_trigger(int32_t chan, int32_t trigger, int32_t delay);
