// Fixed console texts: banner, version line, stream information line.
#pragma once
#include "bitstream/bitstream.h"

void print_banner(const char* version, int hush, char** argv);
void print_version(const char* version, const char* build_date, const char* build_time);
// The description of the stream that follows "\nNow decoding ".
void print_header_info(const frame_header* h);
