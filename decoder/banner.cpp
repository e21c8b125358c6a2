// Fixed console texts of the decoder.
#include "decoder/decoder_internal.h"

#include <cstdio>

#include "session/session.h"

// Writes the decoder's fixed texts and the stream description to stderr, leaving stdout untouched;
// the banner takes the program's name from argv[0] through program_name, and hush silences the
// banner alone.
void print_banner(const char* /*version*/, int hush, char** argv)
{
    if (hush) return;
    char name[CMDLINE_TEXT_SIZE];
    // A null argv or argv[0] becomes an empty name, which %8s pads to eight blanks.
    program_name(argv && argv[0] ? argv[0] : "", name, sizeof name);
    fprintf(stderr, "\n*** %8s V2.72 ISO/MPEG Audio Layer III Software Only Decoder ***\n", name);
    for (int i = 0; i < 3; ++i)
        fputs("|                                                                    |\n", stderr);
    fputs("**********************************************************************\n", stderr);
}

void print_version(const char* version, const char* build_date, const char* build_time)
{
    fprintf(stderr, "\n*** Version: %6s  Date:  %12s  Time: %10s", version, build_date, build_time);
}

void print_header_info(const frame_header* h)
{
    char text[128];
    describe_header(h, text, sizeof text);
    fputs(text, stderr);
}
