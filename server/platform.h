// Machine services of the server: text screen, keyboard, speaker, clock,
// directory search, command interpreter and the 18.2 Hz tick. The clock,
// the directory search, the file probe and the command runner go through
// replaceable hooks so that the job logic can run against fixed values.
#ifndef SERVER_PLATFORM_H
#define SERVER_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

// Date and time of day as the clock gives them, plus the same instant in
// milliseconds since the epoch for comparing with file times.
struct clock_reading {
    int year;
    int month;        // 1..12
    int day;          // 1..31
    int day_of_week;  // 0 = Sunday
    int hour;
    int minute;
    int second;
    int hundredths;
    int64_t epoch_ms;
};

// One file of a directory search.
struct found_file {
    std::string name;     // as it is on disk
    uint64_t size;        // bytes
    int64_t modified_ms;  // last modification, ms since the epoch
};

typedef void (*clock_hook)(clock_reading* now);
// Appends the regular files of the current directory whose names end in
// "." + extension (any case) in directory order; returns their number.
typedef int (*search_hook)(const char* extension, std::vector<found_file>* out);
// Fills *out for a regular file; 1 when it exists, 0 otherwise.
typedef int (*probe_hook)(const char* name, found_file* out);
// Runs a command line through the command interpreter and waits;
// returns its exit status, 128 + the signal when a signal ended it, or -1
// when it could not run.
typedef int (*command_hook)(const char* command);
// Starts a command line through the command interpreter without waiting;
// an id for poll, or -1 when it could not start.
typedef int64_t (*start_hook)(const char* command);
// 1 with *status (as the command hook gives it) once the command has ended,
// 0 while it runs.
const int SIGNAL_STATUS = 128;  // statuses above this: killed by signal (status - 128)
typedef int (*poll_hook)(int64_t id, int* status);

struct platform_hooks {
    clock_hook read_clock;
    search_hook search_files;
    probe_hook probe_file;
    command_hook run_command;
    start_hook start_command;
    poll_hook poll_command;
};

// The hooks in force; the defaults use the real machine.
platform_hooks* hooks();
void reset_hooks();

// The real implementations behind the default hooks.
void system_clock(clock_reading* now);
int system_search(const char* extension, std::vector<found_file>* out);
int system_probe(const char* name, found_file* out);
int system_command(const char* command);
int64_t system_start(const char* command);
int system_poll(int64_t id, int* status);
// A start and poll pair over the blocking command hook: the command has
// run to its end when start returns.
int64_t start_by_run_command(const char* command);
int poll_finished(int64_t id, int* status);
// The result file that the next started command writes: system_start hands
// it to the encoder as descriptor RESULT_FD (and says so in TOVIK_OUTPUT_FD),
// so that the encoder writes the file created for it, whatever is put under
// its name meanwhile. -1: none.
const int RESULT_FD = 3;
void set_result_file(int fd);

// Kills the process groups of the commands still running (also done at
// exit). Each started command runs under a keeper that kills its group
// when the server dies in any way.
void end_started_commands();

// Whether a process of this machine holds the file open for writing
// (as far as this process may look into /proc). The answer may be up to
// half a second old; forget_writers makes the next one fresh.
int held_for_writing(const char* name);
void forget_writers();
// The start time of a process in clock ticks since boot, -1 when there is
// no such process.
int64_t process_start_time(long pid);
// This boot of the machine: a process id is only meaningful within it.
std::string boot_identity();
// This machine, whatever its host name (empty where it has no id).
std::string machine_identity();

// Whether the program NAME can be started by name: from a folder of PATH,
// else from the folder of this program, which is then added to the end of
// PATH so that the command interpreter finds it too. 1 when found. PATH
// keeps only its absolute folders.
int locate_program(const char* name);

// Whether a name ends in "." + extension, regardless of case.
int matches_extension(const char* name, const char* extension);

// --- terminal -------------------------------------------------------------
// Puts the keyboard in non-canonical, no-echo mode (when stdin is a
// terminal) and installs the signal handlers. Idempotent.
void terminal_open();
// Gives the terminal its saved mode back. Safe to call at any time,
// also more than once.
void terminal_restore();
// Set by SIGINT, SIGTERM and SIGHUP.
int stop_requested();

// --- text screen ----------------------------------------------------------
// Escape codes only when stdout is a terminal; otherwise plain lines.
// When a capture string is set, all screen output goes there, plain.
void screen_capture(std::string* into);
// 1 when the output is no terminal and no capture: a service or a file,
// which gets one plain line per event instead of the screen.
int event_output();
void clear_screen();
void write_text(const std::string& text);
void new_line();
void goto_xy(int column, int row);  // 1-based
void clear_to_eol();

// --- keyboard -------------------------------------------------------------
int key_available();
int read_key();  // 0..255; function keys as a whole are skipped

// --- speaker and delays ---------------------------------------------------
void sound(int hertz);
void no_sound();
void delay_ms(int ms);                 // returns early when a stop is requested
void set_silent_platform(int silent);  // tests: no bell, no waits

// --- timer tick -----------------------------------------------------------
// The handler returns -1 when the server must end (a log error), else 0.
typedef int (*tick_handler)();
tick_handler get_tick_handler();
void set_tick_handler(tick_handler handler);
// Waits for the next tick or a key, whichever comes first, and runs the
// ticks that fell due through the handler in force. Ticks are not counted
// while no handler is set or while one is running. Returns -1 when the
// handler asked the server to end, else 0.
int wait_for_tick_or_key();
// The time from the start of the count to its n-th tick in ns, exact for
// any count a running server reaches.
int64_t tick_offset_ns(int64_t n);

#endif
