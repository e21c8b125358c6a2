// The server's settings, taken from the command line.
#ifndef SERVER_PARAMS_H
#define SERVER_PARAMS_H

#include <cstdint>
#include <string>

enum { P_TIMER = 0, P_SOURCE_RATE, P_BITRATE, P_CRC, P_HIGH_QUALITY, P_DELETE, P_AUDIO, PARAM_COUNT };

// Each setting is a text of up to 255 characters, as shown on the screen.
struct server_params_t {
    std::string text[PARAM_COUNT];
};

extern server_params_t server_params;
extern uint16_t timer_count;

// Settings beyond the seven of the screen, shown only when given.
const int MAX_JOBS = 64;
extern int parallel_jobs;          // /jobs:N, encodes at once (default 1)
extern std::string log_file_name;  // /log:NAME (default pellitor.log)
extern bool jobs_given;
extern bool log_given;

// Operators' settings; each one left out keeps the server as it was.
extern std::string out_folder;     // /out:DIR, results and kept sources ("": beside the source)
extern std::string failed_folder;  // /failed:DIR, sources of failed jobs ("": renamed in place)
extern bool recurse_folders;       // /recurse, the folders below too
extern int retries;                // /retries:N, tries after the first of a job that may pass
extern std::string onjob_program;  // /onjob:PROGRAM, as an absolute path ("": none)
extern std::string metrics_file;   // /metrics:FILE ("": none)
extern int quiet_seconds;          // /quiet:S, how long a source must stand unchanged
extern bool quiet_given;
extern int vbr_quality;  // /vbr:Q, 0..9; -1: the fixed bit rate
const int DEFAULT_QUIET_SECONDS = 10;
const int MAX_QUIET_SECONDS = 86400;
const int MAX_RETRIES = 20;

const int MAX_PARAM_TEXT = 255;
const uint16_t DEFAULT_TIMER_COUNT = 1091;  // about one minute of 18.2 Hz ticks

// Fills server_params and timer_count from argv[1..argc-1].
void parse_parameters(int argc, const char* const* argv);
// The tick count of a timer text: its decimal value when it is a plain
// decimal number up to 65535, else the default.
uint16_t timer_count_of(const std::string& text);

int param_is_yes(int which);

// Every parameter as typed, before anything else happens: 0 when all are
// known and usable, else -1 with *message naming the first one that is not.
// Stricter than parse_parameters, which takes what it can from anything.
int check_parameters(int argc, const char* const* argv, std::string* message);
// Whether the command line asks for the usage text (-h or /? alone).
int asks_for_usage(int argc, const char* const* argv);
extern const char* const USAGE_TEXT;

// The bit rates in bit/s that some Layer III sampling rate allows.
int is_layer3_bitrate(const std::string& text);

#endif
