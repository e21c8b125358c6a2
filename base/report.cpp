// Error numbers and reporting. Decoding stages go through report_error; the
// audio file channels go through the general error_handler.
#include "base/base.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int32_t err_mem[100][2];
int32_t error_cntr = 0;

namespace {

int32_t ignore_errors = 0;

struct numbered_message {
    uint16_t number;
    const char* text;
};

const numbered_message decoder_messages[] = {
    {0x0001, "Layer 1 not implemented."},
    {0x0002, "Layer 2 not implemented."},
    {0x0003, "Layer 3 not implemented."},
    {0x0004, "invalid Layer-number"},
    {0x0005, "MPEG2 not implemented\n"},
    {0x2001, "(decode_l2) illegal bitrate/mode combination\n"},
    {0x3001, "(write_dynpart_buffer) dyn-part buffer too small to write all data"},
    {0x3002, "(read_dynpart_buffer) not enough valid bytes in dynamic-part-buffer"},
    {0x3003, "(decode_huffman) not a valid number of count1 bits"},
    {0x3004, "(calc...crc) transmission error (crcs not equal)"},
    {0x3005, "(resorting) wrong subblock splitting"},
    {0x3006, "(calc...begin_byte) dynpart too big for dynpart buffer"},
    {0x3007, "(decode_huffman) nr of bigvalues > 288\n"},
    {0x3008, "(decode_huffman) illegal huffman table (4 or 14)\n"},
    {0x3009, "negativ ancillary data length\n"},
    {0x300a, "frame too long\n"},
    {0x300b, "Granule exceeds maximum length\n"},
    {0x300c, "Granule exceeds maximum dynamic part length\n"},
    {0x300d, "(exchange_dynpart) frame buffer overflow"},
    {0x5001, "(mccalc...crc) transmission error (mc_crcs not equal)"},
    {0x5002, "(mc_read_dynpart_buffer) not enough valid bytes in mc_dynamic-part-buffer"},
    {0x5003, "(map_ch_to_tc) segment length overflow"},
    {0x5004, "(map_ch_to_tc) TC overflow"},
    {0x5005, "(mc_dematrix) too many channels to dematrix"},
    {0x5007, "(exchange_mc_dynpart) destination buffer overflow\n"},
    {0x5008, "(mc_scan_seg_lists) illegal tc number\n"},
    {0x5009, "(mc_scan_seg_lists) illegal seg_length\n"},
    {0x500a, "(mc_decode_chans) illegal seg_length\n"},
    {0x500b, "(mc_dematrix) illegal subband number detected\n"},
    {0x500c, "(get_multi) no extension synchword found\n"},
    {0x500d, "(get_multi) extension CRC check failed\n"},
    {0x500e, "(get_multi) Buffer overflow extension frame\n"},
    {0x500f, "(get_multi) Can't read extension frame\n"},
    {0x5010, "(get_multi) Not enough bits available\n"},
    {0x6001, "Format not allowed for this \nbitrate/sampling frequency combination\n"},
};

}  // namespace

void set_error_ignore(int32_t flag) { ignore_errors = flag; }

int32_t error_ignore() { return ignore_errors; }

static void print_report(uint16_t number)
{
    fprintf(stderr, "\n\nERROR (%x): ", number);
    const char* text = "Unknown error number \n";
    for (const numbered_message& m : decoder_messages) {
        if (m.number == number) {
            text = m.text;
            break;
        }
    }
    fputs(text, stderr);
    fflush(stderr);
}

namespace {
int64_t gone_through = 0;
ending_hook ending = nullptr;

[[noreturn]] void end_program(int status, int32_t code, int module)
{
    if (ending) status = ending(status, code, module);
    exit(status);
}
}  // namespace

int64_t errors_gone_through() { return gone_through; }

void set_ending_hook(ending_hook hook) { ending = hook; }

void report_error(uint16_t number)
{
    print_report(number);
    if (!ignore_errors) end_program(1, number, 0);
    ++gone_through;
}

namespace {
// Numbers report_once has printed; few are ever passed to it.
uint16_t reported[8];
int reported_count = 0;
}  // namespace

void report_once(uint16_t number)
{
    for (int i = 0; i < reported_count; ++i)
        if (reported[i] == number) return;
    if (reported_count < 8) reported[reported_count++] = number;
    print_report(number);
}

void forget_reported() { reported_count = 0; }

const char* error_message_lookup(int32_t code, const error_message* table)
{
    if (table) {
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
        end_program(-1, code, module);
    case ERR_NEW_SYNC:
        fflush(stderr);
        end_program(-1, code, module);
    case ERR_RECOVERABLE:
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
