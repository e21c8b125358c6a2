// Internals of the audio file channel module, shared by its source files
// and its unit tests: byte order, file names, the sample converters and the
// file headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "simu/time_sig.h"

#include "base/base.h"

extern const error_message err_mess[];

// Host order to and from big-endian and little-endian; set by every
// open_time_signal (and valid before the first one).
extern int16_t little_endian;
extern int32_t (*swap_long_bigformat)(int32_t);
extern int16_t (*swap_short_bigformat)(int16_t);
extern int32_t (*swap_long_littleformat)(int32_t);
extern int16_t (*swap_short_littleformat)(int16_t);

void set_host_byte_order();

// Notes the system's reason (errno) when the code is that of a failed
// open, read, write or close, else 0.
void note_system_error(int32_t code);

// The next fatal error, once the ending hook has run, calls r(chan) before
// the program ends: the rest of a close that the error came in the middle
// of, as if it had come before it.
void resume_after_ending(void (*r)(int32_t), int32_t chan);

// Raises a fatal error of this module; the handler ends the program.
template <typename... Args>
[[noreturn]] void time_sig_fatal(int32_t code, Args... args)
{
    note_system_error(code);
    error_handler(ERR_FATAL, code, 6, err_mess, args...);
    std::exit(-1);
}

// Byte order.
int is_little_endian();
int32_t return_long(int32_t v);
int16_t return_short(int16_t v);
int32_t swap_long(int32_t v);
int16_t swap_short(int16_t v);

// Writes the name of file `index` of a channel with base name `base` into
// `out` (capacity `out_size`): stem, suffix (if any), then dot and extension.
// Returns 1, or 0 (and an empty `out`) when the name does not fit.
int compose_filename(char* out, const char* base, int32_t index, const char* const* suffixes,
                     size_t out_size = TIME_SIG_NAME_SIZE);

// Converters (source, destination, count, stride, full scale): sample k of
// the channel buffer goes to (or comes from) interleave position k * stride.
void write_short(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_short_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_long(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_long_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_hex24(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
// 24-bit integers in three bytes, clipped as the 16-bit ones; 32-bit floats
// scaled to full scale 1.0, not clipped (NaN writes 0).
void write_int24(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_int24_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_float(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_float_swap(const float* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_s_short(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_s_short_swap(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_s_long(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_s_long_swap(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale);
void write_s_hex24(const int16_t* src, void* dst, int32_t count, int16_t stride, float full_scale);
void read_short(const void* src, float* dst, int32_t count, int16_t stride, float full_scale);
void read_short_swap(const void* src, float* dst, int32_t count, int16_t stride, float full_scale);
void read_long(const void* src, float* dst, int32_t count, int16_t stride, float full_scale);
void read_long_swap(const void* src, float* dst, int32_t count, int16_t stride, float full_scale);
void read_hex24(const void* src, float* dst, int32_t count, int16_t stride, float full_scale);

// Hexadecimal text: count 32-bit words, one every byte_step bytes. Return the
// number of values written or read.
int32_t write_hex24_values(const void* values, int32_t byte_step, int32_t count, FILE* file);
int32_t read_hex24_values(void* values, int32_t byte_step, int32_t count, FILE* file);

// Headers. The writers take the current position as the end of the sample
// data, rewind and write the header over the placeholder; the readers start
// at the beginning of the file and leave it at the first sample.
void write_wav_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                      int32_t sample_format = SF_INTEGER);
void write_snd_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                      int32_t sample_format = SF_INTEGER);
void write_aiff_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                       int32_t sample_format = SF_INTEGER);
void write_aifc_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                       int32_t sample_format = SF_INTEGER);
// The WAV header of a stream that cannot be rewound, written where the file
// stands: the sizes of `frames` sample frames (and the pad byte an odd
// data size takes), or, when frames < 0, both sizes 0xFFFFFFFF ("to the end
// of the stream").
// The same header into h (64 bytes); returns its size.
int32_t wav_stream_header(unsigned char* h, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                          int32_t sample_format, int64_t frames);
void write_wav_stream_header(FILE* file, int32_t sample_rate, int32_t channels, int32_t bytes_per_sample,
                             int32_t sample_format = SF_INTEGER, int64_t frames = -1);
// Bytes of the header (and of its placeholder) of a file type; 0 for none.
int32_t header_bytes(int32_t file_type, int32_t sample_format);
void read_wav_header(FILE* file, int32_t* sample_rate, int32_t* channels, int32_t* num_channels,
                     int32_t* bytes_per_sample, char* compression);
void read_snd_header(FILE* file, int32_t* sample_rate, int32_t* channels, int32_t* num_channels,
                     int32_t* bytes_per_sample, char* compression);
void read_aiff_header(FILE* file, int32_t* sample_rate, int32_t* channels, int32_t* num_channels,
                      int32_t* bytes_per_sample, char* compression);

// 80-bit IEEE extended (AIFF sample rate), most significant byte first.
void Double2Extended(double x, unsigned char* out);
double Dword2Double(uint32_t v);
uint32_t Double2Dword(double x);
