// The general error handler of the audio file channels: a class header, the
// code's message filled with its arguments, and the class's action.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "simu/time_sig.h"

// Prints an error's header and formatted message, then acts on its class. Fatal and new-sync
// errors end the process, recoverable ones are recorded in this table and return, and plain
// messages just return. The ending runs an optional hook that may replace the exit status, then a
// one-shot callback, then exit, so both must be set before the error is raised.
int32_t err_mem[100][2];
int32_t error_cntr = 0;

namespace {
ending_hook ending = nullptr;
void (*resume)(int32_t) = nullptr;
int32_t resume_chan = 0;

[[noreturn]] void end_program(int status, int32_t code, int module)
{
    if (ending) status = ending(status, code, module);
    if (resume) {
        void (*r)(int32_t) = resume;
        // Cleared before the call, so a fatal error raised inside the callback reaches exit
        // instead of calling it again.
        resume = nullptr;
        r(resume_chan);
    }
    exit(status);
}
}  // namespace

void resume_after_ending(void (*r)(int32_t), int32_t chan)
{
    resume = r;
    resume_chan = chan;
}

void set_ending_hook(ending_hook hook) { ending = hook; }

const char* error_message_lookup(int32_t code, const error_message* table)
{
    if (table) {
        // The table must end with code 0xFF, or an unknown code would run past it.
        for (; table->code != 0xFF; ++table) {
            if (table->code == code) return table->format;
        }
    }
    return "NO_MESSAGE_AVAILABLE";
}

void error_handler(int error_class, int32_t code, int module, const error_message* table, ...)
{
    const char* format = error_message_lookup(code, table);
    switch (error_class) {
    case ERR_FATAL:
        fprintf(stderr, "\n\nFatal Error 0x%x  Module %d  \n\n", static_cast<unsigned>(code), module);
        break;
    case ERR_NEW_SYNC:
        fprintf(stderr, "\n\nNew-Sync Error 0x%x  Module %d\n", static_cast<unsigned>(code), module);
        break;
    case ERR_RECOVERABLE:
        fprintf(stderr, "\n\nRecoverable Error 0x%x  Module %d  \n", static_cast<unsigned>(code), module);
        break;
    case ERR_MESSAGE:
        fputs("\n", stderr);
        break;
    default:
        fflush(stderr);
        fprintf(stdout, "\nUnknown error type Error 0x%x Module %d  \n", static_cast<unsigned>(code), module);
        fflush(stdout);
        exit(-1);
    }

    va_list args;
    va_start(args, table);
    vfprintf(stderr, format, args);
    va_end(args);

    switch (error_class) {
    case ERR_FATAL:
        fputs("\n\nbetter luck next time, bye\n\n", stderr);
        fflush(stderr);
        // Does not return, so control cannot fall into the next case.
        end_program(-1, code, module);
    case ERR_NEW_SYNC:
        fflush(stderr);
        end_program(-1, code, module);
    case ERR_RECOVERABLE:
        // Slots run 0 to 99: the 101st error finds the counter at 100, resets it and overwrites
        // slot 0.
        if (error_cntr > 99) {
            fputs("\n\nerror_memory full: wrap around !!!", stderr);
            error_cntr = 0;
        }
        err_mem[error_cntr][0] = 0;
        err_mem[error_cntr][1] = code;
        ++error_cntr;
        break;
    default:  // message class
        fputs("\n", stderr);
        break;
    }
    fflush(stderr);
}
