// Internals of the decoder module, shared by its source files (the program
// entry among them) and its unit tests: the command-line parser and the
// fixed console texts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bitstream/bitstream.h"

// Table-driven command-line parser: switches ("-name [argument]") and
// positional arguments, each described by a table row with its help text.
enum { CMDLINE_TEXT_SIZE = 1024 };  // text destinations: 1023 characters and NUL

struct switch_entry {
    char name[4];        // as typed after the "-"
    int32_t* flag;       // set to 1 when given (with its argument)
    void* destination;   // null: the switch takes no argument
    const char* format;  // "%u" or "%s"
    const char* help;    // empty: hidden from the usage text
};

struct argument_entry {
    void* destination;
    const char* format;
    const char* help;
};

// Error bits of parse_command_line.
enum {
    CMDLINE_MISSING_ARGUMENT = 1,
    CMDLINE_UNKNOWN_SWITCH = 2,
    CMDLINE_TOO_MANY_ARGUMENTS = 4,
};

// Append the rows of a table (size in bytes); 0, or 1 when memory runs out.
int add_switches(const switch_entry* table, size_t size);
int add_arguments(const argument_entry* table, size_t size);

// Sets every switch flag to 0, then scans the words. "-h" and "-?" print the
// usage and end the program with status 1; so does an argument longer than
// a text destination holds (it is refused, never cut short), and a "%u"
// argument that is negative or above 2147483647 (never wrapped).
int parse_command_line(int argc, char** argv, int* positional_count, int* switch_count, int verbose);

void print_usage(char** argv);

// The part of path after its last '\\', '/' or ':' up to its first '.'.
void program_name(const char* path, char* out, size_t out_size);

// Drops every registered row (for tests).
void clear_command_line_tables();

// Fixed console texts: banner, version line, stream information line.
void print_banner(const char* version, int hush, char** argv);
void print_version(const char* version, const char* build_date, const char* build_time);
// The description of the stream that follows "\nNow decoding ".
void print_header_info(const frame_header* h);
