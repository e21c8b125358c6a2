// Table-driven command-line parser.
#include "decoder/decoder_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Parses the command line against two linked lists of rows, one for switches and one for
// positional arguments. The lists are shared by the whole file, so rows must be added before
// parsing or printing the usage, and they last until cleared. A word starting with '-' is looked
// up by name, while other words use up the argument rows in order. Values are written through the
// pointers in the rows, so their targets must still exist when parsing runs. Usage errors are
// gathered as bits and returned, but a value that does not fit ends the program.
struct switch_node {
    switch_entry row;
    switch_node* next;
};

struct argument_node {
    argument_entry row;
    argument_node* next;
};

// Fixed empty heads; the rows follow in the order they were added.
switch_node switch_head = {{"", nullptr, nullptr, nullptr, ""}, nullptr};
argument_node argument_head = {{nullptr, nullptr, ""}, nullptr};

// A number word as "%u" reads it (leading blanks, a sign, digits; what
// follows the digits is ignored). 0 when it holds no digits; -1 when it is
// negative or above INT32_MAX, which a 32-bit value cannot hold.
int scan_number(const char* word, int32_t* value)
{
    const char* p = word;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // The target is left untouched here, so a word without digits keeps the value set earlier.
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    int64_t v = 0;
    bool too_big = false;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        // Clamping keeps the next step at 2147483647 * 10 + 9 or less, which int64_t holds however
        // many digits follow.
        if (v > INT32_MAX) {
            too_big = true;
            v = INT32_MAX;  // keeps the sum in range; the digits still run on
        }
    }
    // "-0" passes as 0, while "-5" is refused.
    if (too_big || (negative && v != 0)) return -1;
    *value = static_cast<int32_t>(v);
    return 1;
}

// Scans word into destination with format. Text destinations hold
// CMDLINE_TEXT_SIZE bytes; a longer word is refused and ends the program
// rather than being cut short silently. So is a number that does not fit,
// which would otherwise wrap into some other value.
void scan_value(const char* word, const char* format, void* destination, const char* switch_name)
{
    if (!destination || !format) return;
    if (strcmp(format, "%s") == 0) {
        size_t n = strlen(word);
        // A length equal to the buffer size is refused too, since the terminating zero needs the
        // last byte.
        if (n >= CMDLINE_TEXT_SIZE) {
            fprintf(stderr,
                    "\n*** Error in command line: argument of %u characters is too long"
                    " (at most %d allowed)\n",
                    static_cast<unsigned>(n),
                    CMDLINE_TEXT_SIZE - 1);
            exit(1);
        }
        memcpy(destination, word, n + 1);
    } else if (strcmp(format, "%u") == 0) {
        if (scan_number(word, static_cast<int32_t*>(destination)) < 0) {
            fprintf(stderr,
                    "\n*** Error in command line: argument %s of switch -%s is out of range"
                    " (0 to %d allowed)\n",
                    word,
                    switch_name ? switch_name : "",
                    static_cast<int>(INT32_MAX));
            exit(1);
        }
    }
}

}  // namespace

// The size is in bytes, not rows. When memory runs out, the rows added so far stay in the list.
int add_switches(const switch_entry* table, size_t size)
{
    switch_node* last = &switch_head;
    while (last->next) last = last->next;
    for (size_t i = 0; i < size / sizeof(switch_entry); ++i) {
        switch_node* n = new (std::nothrow) switch_node;
        if (!n) {
            fputs("\nNo memory to add cmdline switches !", stderr);
            return 1;
        }
        n->row = table[i];
        // Cuts the node's own copy to three characters and guarantees the terminator that strcmp
        // relies on; the caller's table is not changed.
        n->row.name[3] = '\0';
        n->next = nullptr;
        last->next = n;
        last = n;
    }
    return 0;
}

// The order of adding is the order in which positional words are assigned, across calls as well.
int add_arguments(const argument_entry* table, size_t size)
{
    argument_node* last = &argument_head;
    while (last->next) last = last->next;
    for (size_t i = 0; i < size / sizeof(argument_entry); ++i) {
        argument_node* n = new (std::nothrow) argument_node;
        if (!n) {
            fputs("\nNo memory to add cmdline args !", stderr);
            return 1;
        }
        n->row = table[i];
        n->next = nullptr;
        last->next = n;
        last = n;
    }
    return 0;
}

void clear_command_line_tables()
{
    for (switch_node* n = switch_head.next; n;) {
        switch_node* next = n->next;
        delete n;
        n = next;
    }
    // Without this reset the head would point at freed nodes; with it, the tables can be filled
    // again.
    switch_head.next = nullptr;
    for (argument_node* n = argument_head.next; n;) {
        argument_node* next = n->next;
        delete n;
        n = next;
    }
    argument_head.next = nullptr;
}

// Keeps what lies between the last separator and the next dot: "C:\bin\dec.v2.exe" gives "dec". A
// longer name is cut to fit, terminator included.
void program_name(const char* path, char* out, size_t out_size)
{
    if (out_size == 0) return;
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    size_t n = 0;
    while (base[n] && base[n] != '.' && n + 1 < out_size) {
        out[n] = base[n];
        ++n;
    }
    out[n] = '\0';
}

void print_usage(char** argv)
{
    char name[CMDLINE_TEXT_SIZE];
    program_name(argv && argv[0] ? argv[0] : "", name, sizeof name);
    fprintf(stderr, "\nusage:    %s ", name);
    for (argument_node* n = argument_head.next; n; n = n->next) fprintf(stderr, "%s ", n->row.help);
    fputs("-switches ", stderr);
    fprintf(stderr, "\nswitches:  %-10s display this help message", "-h");
    for (switch_node* n = switch_head.next; n; n = n->next) {
        // Rows without help text still work as switches but are not listed.
        if (!n->row.help || !n->row.help[0]) continue;
        char typed[16];
        snprintf(typed, sizeof typed, "-%s%s", n->row.name, n->row.destination ? " xxx" : "");
        fputs("\n           ", stderr);
        fprintf(stderr, "%-10s %s", typed, n->row.help);
    }
    fputs("\n", stderr);
}

int parse_command_line(int argc, char** argv, int* positional_count, int* switch_count, int verbose)
{
    int errors = 0;
    *positional_count = 0;
    *switch_count = 0;
    // Only the flags are cleared; destinations keep their contents, so defaults set beforehand
    // survive when a switch is absent.
    for (switch_node* n = switch_head.next; n; n = n->next)
        if (n->row.flag) *n->row.flag = 0;

    argument_node* next_argument = argument_head.next;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] == '-') {
            const char* name = word + 1;
            if (strcmp(name, "h") == 0 || strcmp(name, "?") == 0) {
                print_usage(argv);
                // Asking for help ends the program with status 1, before later words are looked
                // at.
                exit(1);
            }
            // The first row with exactly this name wins, so a later duplicate is never reached.
            switch_node* n = switch_head.next;
            for (; n; n = n->next)
                if (strcmp(name, n->row.name) == 0) break;
            if (!n) {
                errors |= CMDLINE_UNKNOWN_SWITCH;
                if (verbose) fprintf(stderr, "\n*** Error in command line: switch %s doesn't exist", word);
                continue;
            }
            if (n->row.destination) {
                if (i + 1 >= argc) {
                    errors |= CMDLINE_MISSING_ARGUMENT;
                    if (verbose)
                        fprintf(stderr, "\n*** Error in command line: argument of switch -%s not found", n->row.name);
                    // The flag stays 0 and the switch is not counted.
                    continue;
                }
                // The next word is taken as the value even if it starts with '-', and the loop
                // then passes over it.
                ++i;
                scan_value(argv[i], n->row.format, n->row.destination, n->row.name);
            }
            if (n->row.flag) *n->row.flag = 1;
            // Counts occurrences, so a repeated switch counts twice and its last value stands.
            ++*switch_count;
        } else {
            if (next_argument) {
                scan_value(word, next_argument->row.format, next_argument->row.destination, nullptr);
                next_argument = next_argument->next;
                ++*positional_count;
            } else {
                errors |= CMDLINE_TOO_MANY_ARGUMENTS;
                if (verbose) fputs("\n*** Error in command line: too many arguments ", stderr);
            }
        }
    }
    return errors;
}
