// Shared by the sources of the audio file channel module only.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "base/report.h"

extern const error_message err_mess[];

// Host order to and from big-endian and little-endian; set by every
// open_time_signal (and valid before the first one).
extern int16_t little_endian;
extern int32_t (*swap_long_bigformat)(int32_t);
extern int16_t (*swap_short_bigformat)(int16_t);
extern int32_t (*swap_long_littleformat)(int32_t);
extern int16_t (*swap_short_littleformat)(int16_t);

void set_host_byte_order();

// Raises a fatal error of this module; the handler ends the program.
template <typename... Args>
[[noreturn]] void time_sig_fatal(int32_t code, Args... args)
{
    error_handler(ERR_FATAL, code, 6, err_mess, args...);
    std::exit(-1);
}
