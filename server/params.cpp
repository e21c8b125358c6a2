/*
 * Turns the command line into the global settings, in two independent passes over the same tables.
 * parse_parameters is lenient: it resets the settings, takes what it can use and falls back to
 * defaults for the rest. check_parameters is strict: it changes no setting and reports the first
 * argument it cannot accept, so it has to run if bad input is to be refused and not replaced by a
 * default. Both find a parameter by its first four characters, in param_table for the texts in
 * server_params and in extra_table for the separate globals.
 */
#include "server/params.h"

#include <cstdlib>
#include <cstring>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

server_params_t server_params;
uint16_t timer_count = DEFAULT_TIMER_COUNT;
// The starting values from here on are set again at the top of parse_parameters, so a changed
// default has to be changed in both places.
int parallel_jobs = 1;
std::string log_file_name = "pellitor.log";
bool jobs_given = false;
bool log_given = false;
std::string out_folder;
std::string failed_folder;
bool recurse_folders = false;
int retries = 0;
std::string onjob_program;
std::string metrics_file;
int quiet_seconds = DEFAULT_QUIET_SECONDS;
bool quiet_given = false;
int vbr_quality = -1;

namespace {

// One parameter the server knows. Keys must differ within their four characters across both
// tables, since nothing more is compared to find the row.
struct param_row {
    const char* key;  // the first four characters of the parameter
    int setting;
    // For "/-sr:44100" this is 6: five characters of spelling, then the value.
    int value_from;     // 1-based position of the value; 0: fixed value
    const char* fixed;  // value when value_from is 0
    const char* fallback;
};

// "/nod" and "/sil" switch something off, so giving them stores "No" and leaving them out means
// "Yes", the reverse of "/-crc" and "/-hq".
const param_row param_table[] = {
    {"/tim", P_TIMER, 13, nullptr, "1091 (Default for 1 / min.)"},
    {"/-sr", P_SOURCE_RATE, 6, nullptr, "44100"},
    {"/-br", P_BITRATE, 6, nullptr, "128000"},
    {"/-cr", P_CRC, 0, "Yes", "No"},
    {"/-hq", P_HIGH_QUALITY, 0, "Yes", "No"},
    {"/nod", P_DELETE, 0, "No", "Yes"},
    {"/sil", P_AUDIO, 0, "No", "Yes"},
};

// Settings outside server_params.
enum { X_JOBS = PARAM_COUNT, X_LOG, X_OUT, X_FAILED, X_RECURSE, X_RETRIES, X_ONJOB, X_METRICS, X_QUIET, X_VBR };
// These setting numbers start at PARAM_COUNT, so they never coincide with an index into
// server_params.text. Each row needs its own case in the switch of parse_parameters.
const param_row extra_table[] = {
    {"/job", X_JOBS, 7, nullptr, "1"},
    {"/log", X_LOG, 6, nullptr, "pellitor.log"},
    {"/out", X_OUT, 6, nullptr, ""},
    {"/fai", X_FAILED, 9, nullptr, ""},
    {"/rec", X_RECURSE, 0, "Yes", "No"},
    {"/ret", X_RETRIES, 10, nullptr, "0"},
    {"/onj", X_ONJOB, 8, nullptr, ""},
    {"/met", X_METRICS, 10, nullptr, ""},
    {"/qui", X_QUIET, 8, nullptr, "10"},
    {"/vbr", X_VBR, 6, nullptr, ""},
};

// A plain decimal number of up to 9 digits without leading zeros; -1
// otherwise. Tovik's shell arithmetic would read "0128000" as octal.
int64_t whole_number(const std::string& text)
{
    // "0" passes, "007" and an empty text give -1. Nine digits reach 999999999 at most, so the sum
    // below cannot overflow.
    if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return -1;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool is_program_file(const std::string& path)
{
    // The regular-file test is needed because X_OK on a folder means that it may be searched, not
    // run.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program a hook names: a name without "/" from an absolute folder of
// PATH, else the path itself, made absolute. Empty when there is none.
std::string program_path(const std::string& name)
{
    // Both passes call this: check_parameters to see whether a program is found, parse_parameters
    // to store the path.
    if (name.empty()) return std::string();
    if (name.find('/') == std::string::npos) {
        const char* path = getenv("PATH");
        std::string dirs = path ? path : "";
        size_t start = 0;
        for (;;) {
            size_t end = dirs.find(':', start);
            // Cuts out one PATH entry; the last one has no colon and runs to the end.
            // "/bin::/usr/bin" yields "/bin", an empty entry that is skipped, and "/usr/bin".
            // Relative entries are skipped too, as the result has to be absolute.
            std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty() && dir[0] == '/' && is_program_file(dir + "/" + name)) return dir + "/" + name;
            if (end == std::string::npos) return std::string();
            start = end + 1;
        }
    }
    std::string full = name;
    // A name with a slash is taken from the working directory, not PATH: "./hook" in /srv becomes
    // "/srv/./hook". A working directory too long for the buffer makes getcwd fail, which counts
    // as no program.
    if (name[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return std::string();
        full = std::string(cwd) + "/" + name;
    }
    return is_program_file(full) ? full : std::string();
}

bool is_folder(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

// The folder a file name lies in, "." for a bare name.
std::string folder_of_file(const std::string& name)
{
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/m.prom" needs its own case: cutting before the slash would leave an empty text, which
    // is_folder refuses. "/a/m.prom" gives "/a".
    return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

uint16_t timer_count_of(const std::string& text)
{
    // Five digits keep the value at 99999 or less, well inside 32 bits. Unlike whole_number this
    // accepts leading zeros: "00200" gives 200.
    if (text.empty() || text.size() > 5) return DEFAULT_TIMER_COUNT;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return DEFAULT_TIMER_COUNT;
        value = value * 10 + (uint32_t)(c - '0');
    }
    if (value > 65535) return DEFAULT_TIMER_COUNT;
    return (uint16_t)value;
}

// Starts from the defaults on each call, so nothing of an earlier command line survives. Arguments
// are applied from left to right, and a later usable value replaces an earlier one.
void parse_parameters(int argc, const char* const* argv)
{
    for (int i = 0; i < PARAM_COUNT; i++) server_params.text[i].clear();
    parallel_jobs = 1;
    log_file_name = "pellitor.log";
    jobs_given = false;
    log_given = false;
    out_folder.clear();
    failed_folder.clear();
    recurse_folders = false;
    retries = 0;
    onjob_program.clear();
    metrics_file.clear();
    quiet_seconds = DEFAULT_QUIET_SECONDS;
    quiet_given = false;
    vbr_quality = -1;
    for (int a = 1; a < argc; a++) {
        const char* arg = argv[a];
        if (!arg || strncmp(arg, "/", 1) != 0) continue;
        for (const param_row& row : extra_table) {
            if (strncmp(arg, row.key, 4) != 0) continue;
            std::string value;
            if (row.value_from == 0)
                value = row.fixed;
            else if (strlen(arg) >= (size_t)row.value_from)
                value = arg + row.value_from - 1;
            // Worked out for texts too, where it is usually -1; only the cases that expect a
            // number look at it.
            int64_t number = whole_number(value);
            switch (row.setting) {
            case X_JOBS: {
                uint16_t n = timer_count_of(value);
                // Text that is not a number comes back from timer_count_of as 1091, which is above
                // MAX_JOBS and so ends as 1: "/jobs:abc" means one job. jobs_given is set even
                // then.
                parallel_jobs = n >= 1 && n <= MAX_JOBS && value != "" ? n : 1;
                jobs_given = true;
                break;
            }
            case X_LOG:
                // "/log:" without a name leaves the log file name and log_given as they were.
                if (!value.empty()) {
                    log_file_name = value;
                    log_given = true;
                }
                break;
            case X_OUT:
                out_folder = value;
                break;
            case X_FAILED:
                failed_folder = value;
                break;
            case X_RECURSE:
                recurse_folders = true;
                break;
            case X_RETRIES:
                // A value out of range, or -1 for no number, leaves the setting as it was; /quiet
                // and /vbr work the same way.
                if (number >= 0 && number <= MAX_RETRIES) retries = (int)number;
                break;
            case X_ONJOB:
                onjob_program = program_path(value);
                break;
            case X_METRICS:
                metrics_file = value;
                break;
            case X_QUIET:
                if (number >= 0 && number <= MAX_QUIET_SECONDS) {
                    quiet_seconds = (int)number;
                    quiet_given = true;
                }
                break;
            case X_VBR:
                if (number >= 0 && number <= 9) vbr_quality = (int)number;
                break;
            }
        }
        for (const param_row& row : param_table) {
            if (strncmp(arg, row.key, 4) != 0) continue;
            std::string value;
            if (row.value_from == 0) {
                value = row.fixed;
            } else {
                size_t len = strlen(arg);
                // The length test keeps the pointer inside the argument: "/-sr" has 4 characters
                // and its value would start at the 6th, so the value stays empty and the fallback
                // applies later.
                if (len >= (size_t)row.value_from) value.assign(arg + row.value_from - 1);
            }
            if (value.size() > (size_t)MAX_PARAM_TEXT) value.resize(MAX_PARAM_TEXT);
            server_params.text[row.setting] = value;
            // Keeps the number in step with the text just stored, which stays as typed even when
            // it is unusable and the count becomes the default.
            if (row.setting == P_TIMER) timer_count = timer_count_of(value);
            break;
        }
    }
    for (const param_row& row : param_table) {
        // An empty text means that the parameter was left out or had no value, so "/-br:" also
        // ends as 128000.
        if (!server_params.text[row.setting].empty()) continue;
        server_params.text[row.setting] = row.fallback;
        // The fallback text for the timer carries words for the screen, so the number is set from
        // the constant.
        if (row.setting == P_TIMER) timer_count = DEFAULT_TIMER_COUNT;
    }
}

// Meant for the settings that hold "Yes" or "No", and valid once parse_parameters has filled them.
// The argument indexes the array directly, so it must be one of the P_ values below PARAM_COUNT.
int param_is_yes(int which) { return server_params.text[which] == "Yes" ? 1 : 0; }

// Ranges and defaults are written out here, so a change to MAX_JOBS, MAX_RETRIES or a default has
// to be repeated in this text.
const char* const USAGE_TEXT =
    "usage: pellitor [/timercount:N] [/-sr:RATE] [/-br:BITS] [/-crc] [/-hq] [/nod] [/sil] [/jobs:N] [/log:NAME]\n"
    "                [/out:DIR] [/failed:DIR] [/recurse] [/retries:N] [/onjob:PROGRAM] [/metrics:FILE]\n"
    "                [/quiet:S] [/vbr:Q]\n"
    "  /timercount:N  check every N ticks of 1/18.2 s, 1..65535 (default 1091, about a minute)\n"
    "  /-sr:RATE      sampling rate in Hz of *.RAW sources, 8000..192000 (default 44100)\n"
    "  /-br:BITS      output bit rate in bit/s, e.g. 128000 (default 128000)\n"
    "  /-crc          CRC protection in the MP3 frames\n"
    "  /-hq           highest encoder quality\n"
    "  /nod           keep the sources, renamed to NAME.wac / NAME.rac\n"
    "  /sil           no beeps after the start-up beep\n"
    "  /jobs:N        run up to N encodes at once, 1..64 (default 1)\n"
    "  /log:NAME      the log file (default pellitor.log)\n"
    "  /out:DIR       results (and, with /nod, the kept sources) go to DIR\n"
    "  /failed:DIR    sources of failed jobs go to DIR, each with NAME.reason.txt\n"
    "  /recurse       the folders below too, their layout kept under /out and /failed\n"
    "  /retries:N     try a job that may pass again up to N times, 0..20 (default 0)\n"
    "  /onjob:PROGRAM run PROGRAM after every job, the job in PELLITOR_* variables\n"
    "  /metrics:FILE  write the server's figures to FILE (Prometheus text format)\n"
    "  /quiet:S       a source is taken once unchanged for S seconds, 0..86400 (default 10)\n"
    "  /vbr:Q         variable bit rate at quality Q, 0 (best) to 9, instead of /-br\n"
    "  -h, /?         this text\n";

namespace {

// How far a valued parameter has to be spelled out before its value starts,
// so that "/tim:200" cannot silently mean the default.
struct value_form {
    int setting;
    // Must be one character shorter than the row's value_from, or the two passes would read
    // different values: "/jobs:" has 6 characters and its value starts at 7.
    const char* spelled;
};
const value_form value_forms[] = {
    {P_TIMER, "/timercount:"},
    {P_SOURCE_RATE, "/-sr:"},
    {P_BITRATE, "/-br:"},
    {X_JOBS, "/jobs:"},
    {X_LOG, "/log:"},
    {X_OUT, "/out:"},
    {X_FAILED, "/failed:"},
    {X_RETRIES, "/retries:"},
    {X_ONJOB, "/onjob:"},
    {X_METRICS, "/metrics:"},
    {X_QUIET, "/quiet:"},
    {X_VBR, "/vbr:"},
};

// The rates of MPEG-1 and of the lower sampling rates together, so a match does not show that a
// rate suits a given sampling rate: 144 belongs only to the lower ones, 320 only to MPEG-1.
const int layer3_kbits[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};

bool matches_job_name(const std::string& name)
{
    static const char* const ends[] = {".wav", ".raw", ".mp3"};
    // Guards the subtraction below, which would wrap around for a shorter name. Case is ignored,
    // so "A.WAV" matches as well.
    if (name.size() < 4) return false;
    for (const char* e : ends)
        if (strcasecmp(name.c_str() + name.size() - 4, e) == 0) return true;
    return false;
}

}  // namespace

int is_layer3_bitrate(const std::string& text)
{
    int64_t bits = whole_number(text);
    // Also catches the -1 of whole_number. "128500" stops here, while "136000" passes and then
    // fails to match the table.
    if (bits <= 0 || bits % 1000 != 0) return 0;
    for (int k : layer3_kbits)
        if (bits == (int64_t)k * 1000) return 1;
    return 0;
}

int asks_for_usage(int argc, const char* const* argv)
{
    // To be asked before check_parameters, which knows neither "-h" nor "/?" and would report them
    // as unknown.
    for (int a = 1; a < argc; a++)
        if (argv[a] && (strcmp(argv[a], "-h") == 0 || strcmp(argv[a], "/?") == 0)) return 1;
    return 0;
}

int check_parameters(int argc, const char* const* argv, std::string* message)
{
    for (int a = 1; a < argc; a++) {
        // A null argument becomes an empty text, matches no row and is refused as unknown.
        const char* arg = argv[a] ? argv[a] : "";
        const param_row* found = nullptr;
        for (const param_row& row : param_table)
            if (strncmp(arg, row.key, 4) == 0) found = &row;
        for (const param_row& row : extra_table)
            if (strncmp(arg, row.key, 4) == 0) found = &row;
        if (!found) {
            *message = std::string("unknown parameter: ") + arg;
            return -1;
        }
        // A flag is done once its key matches, so "/rec" passes as well as "/recurse".
        if (found->value_from == 0) continue;
        const char* spelled = "";
        for (const value_form& f : value_forms)
            if (f.setting == found->setting) spelled = f.spelled;
        size_t n = strlen(spelled);
        // "/tim:200" finds the timer row but stops here; parse_parameters would look for the value
        // at the 13th character and take the default. A valued row without an entry in value_forms
        // would pass with the whole argument as its value.
        if (strncmp(arg, spelled, n) != 0) {
            *message = std::string("parameter not written as ") + spelled + "VALUE: " + arg;
            return -1;
        }
        std::string value = arg + n;
        // -1 lies outside each range below, so text that is no number needs no test of its own.
        int64_t v = whole_number(value);
        bool ok = true;
        const char* want = "";
        if (found->setting == P_TIMER) {
            ok = v >= 1 && v <= 65535;
            want = "a whole number from 1 to 65535";
        } else if (found->setting == X_JOBS) {
            ok = v >= 1 && v <= MAX_JOBS;
            want = "a whole number from 1 to 64";
        } else if (found->setting == X_LOG) {
            // Not a name that a search for jobs would find.
            ok = !value.empty() && value.size() <= (size_t)MAX_PARAM_TEXT && !matches_job_name(value);
            want = "a file name that does not end in .WAV, .RAW or .MP3";
        } else if (found->setting == X_OUT || found->setting == X_FAILED) {
            ok = is_folder(value);
            want = "a folder that exists and can be written to";
        } else if (found->setting == X_RETRIES) {
            ok = v >= 0 && v <= MAX_RETRIES;
            want = "a whole number from 0 to 20";
        } else if (found->setting == X_ONJOB) {
            ok = !program_path(value).empty();
            want = "a program that exists and may be run";
        } else if (found->setting == X_METRICS) {
            // The file itself need not exist, but its folder must, since the temporary file is
            // created there. A closing slash would leave no file name.
            ok = !value.empty() && value.size() <= (size_t)MAX_PARAM_TEXT && !matches_job_name(value) &&
                 value.back() != '/' && is_folder(folder_of_file(value));
            want = "a file name in a folder that can be written to, not ending in .WAV, .RAW or .MP3";
        } else if (found->setting == X_QUIET) {
            ok = v >= 0 && v <= MAX_QUIET_SECONDS;
            want = "a whole number of seconds from 0 to 86400";
        } else if (found->setting == X_VBR) {
            ok = value.size() == 1 && v >= 0 && v <= 9;
            want = "a VBR quality from 0 (best) to 9";
        } else if (found->setting == P_SOURCE_RATE) {
            ok = v >= 8000 && v <= 192000;
            want = "a sampling rate in Hz from 8000 to 192000";
        } else {
            // Reached by P_BITRATE alone, the one valued setting without a branch above. A new
            // valued setting needs its own branch, or it would be checked as a bit rate.
            ok = is_layer3_bitrate(value) != 0;
            want = "a Layer III bit rate in bit/s (8000..320000, e.g. 128000)";
        }
        if (!ok) {
            *message = std::string("bad value in ") + arg + ": needs " + want;
            return -1;
        }
    }
    return 0;
}
