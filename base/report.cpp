// Error numbers and the messages of the decoding stages: formatted here and
// handed to the sink of the decoder's reporting record.
#include "base/base.h"

#include <cstdarg>
#include <cstdio>

namespace {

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

void emit_message(const report_record* rr, int kind, int code, const char* format, ...)
{
    if (!rr || !rr->sink) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    rr->sink(rr->user, kind, code, text);
}

void set_error_ignore(report_record* rr, int32_t flag) { rr->ignore_errors = flag; }

int32_t error_ignore(const report_record* rr) { return rr->ignore_errors; }

int decoding_stopped(const report_record* rr) { return rr->stop_number != 0; }

const char* decoder_error_text(uint16_t number)
{
    for (const numbered_message& m : decoder_messages)
        if (m.number == number) return m.text;
    return "Unknown error number \n";
}

static void send_report(const report_record* rr, uint16_t number)
{
    emit_message(rr, MSG_ERROR, number, "\n\nERROR (%x): %s", number, decoder_error_text(number));
}

namespace {

// Errors that only damaged data causes: the frame they are met in is
// concealed. The length limits (0x300b, 0x300c) are not among them: real
// encoders exceed them, and such frames decode well.
bool tells_of_damage(uint16_t number)
{
    switch (number) {
    case 0x2001:
    case 0x3001:
    case 0x3002:
    case 0x3003:
    case 0x3004:
    case 0x3005:
    case 0x3006:
    case 0x3007:
    case 0x3008:
    case 0x300d:
        return true;
    default:
        return false;
    }
}

}  // namespace

int report_error(decoder_records* d, uint16_t number)
{
    report_record* rr = &d->report;
    // After the error that stopped decoding nothing more is said.
    if (rr->stop_number != 0) return 1;
    if (d->play.on) {
        // Playing through: what tells of damage is concealed and counted,
        // not said; the rest is said, and decoding goes on as with -ign.
        if (tells_of_damage(number)) {
            ++d->play.faults;
            return 0;
        }
        send_report(rr, number);
        return 0;
    }
    send_report(rr, number);
    if (!rr->ignore_errors) {
        rr->stop_number = number;
        return 1;
    }
    ++rr->gone_through;
    return 0;
}

void report_once(report_record* rr, uint16_t number)
{
    if (rr->stop_number != 0) return;
    for (int i = 0; i < rr->reported_count; ++i)
        if (rr->reported[i] == number) return;
    if (rr->reported_count < 8) rr->reported[rr->reported_count++] = number;
    send_report(rr, number);
}

void forget_reported(report_record* rr) { rr->reported_count = 0; }
