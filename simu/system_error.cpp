// The system's reason behind a fatal error of the audio file channels.
#include <cerrno>

#include "simu/time_sig_internal.h"

namespace {
int last_system_error = 0;
}  // namespace

void note_system_error(int32_t code)
{
    const int e = errno;
    switch (code) {
    case 0xa201:  // open
    case 0xa204:  // read
    case 0xa205:  // close
    case 0xa100:  // header writes
    case 0xa110:
    case 0xa120:
    case 0xa121:  // sample writes
        last_system_error = e;
        break;
    default:
        last_system_error = 0;
        break;
    }
}

int time_sig_system_error() { return last_system_error; }
