#include "server/jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/params.h"
#include "server/screen.h"
#include "server/timer.h"

const char* const LOG_NAME = "pellitor.log";

namespace {

const char* const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The files of the search under way, in directory order.
std::vector<found_file> current_search;

// The job being logged.
uint64_t job_size = 0;
int32_t job_start_seconds = 0;

char log_error[300] = "";

const int SECONDS_PER_DAY = 86400;
const int MAX_KEEP_SUFFIX = 9999;

void note_log_error(const char* what) {
    snprintf(log_error, sizeof log_error, "%s %s: %s", what, LOG_NAME, strerror(errno ? errno : EIO));
}

// Opens the log for appending; it has to be there already.
FILE* open_log() {
    errno = 0;
    FILE* probe = fopen(LOG_NAME, "r");
    if (!probe) {
        note_log_error("cannot open the log file");
        return nullptr;
    }
    fclose(probe);
    errno = 0;
    FILE* log = fopen(LOG_NAME, "a");
    if (!log) note_log_error("cannot open the log file");
    return log;
}

int write_log(FILE* log, const std::string& text) {
    errno = 0;
    bool bad = fputs(text.c_str(), log) < 0;
    bad = fflush(log) != 0 || bad || ferror(log);
    if (bad) note_log_error("cannot write the log file");
    int closed = fclose(log);
    if (!bad && closed != 0) {
        note_log_error("cannot write the log file");
        bad = true;
    }
    return bad ? -1 : 0;
}

void beep(int hertz) {
    sound(hertz);
    delay_ms(100);
    no_sound();
}

int find_settled(const char* extension) {
    current_search.clear();
    std::vector<found_file> all;
    hooks()->search_files(extension, &all);
    clock_reading now;
    hooks()->read_clock(&now);
    for (const found_file& f : all)
        if (is_settled(f, now.epoch_ms)) current_search.push_back(f);
    return current_search.empty() ? 0 : 1;
}

int run_jobs(int raw) {
    const char* keep_ext = raw ? "rac" : "wac";
    // The list is the search's; a job may remove files further down.
    std::vector<found_file> jobs = current_search;
    for (const found_file& found : jobs) {
        found_file file;
        if (!hooks()->probe_file(found.name.c_str(), &file)) continue;
        clock_reading now;
        hooks()->read_clock(&now);
        if (!is_settled(file, now.epoch_ms)) continue;

        show_server_screen();
        if (param_is_yes(P_AUDIO)) {
            beep(2800);
            beep(3500);
            beep(2800);
        }
        if (!raw) new_line();
        write_text("     Found new job                   : " + printable(file.name));
        new_line();
        std::string output = output_name_of(file.name);
        encoder_command command;
        build_encoder_command(file.name, output, raw, &command);
        if (log_job_start(file) < 0) return -1;
        new_line();
        new_line();
        new_line();
        write_text("     Now executing: " + printable(command.shown));
        new_line();

        int status = hooks()->run_command(command.run.c_str());
        found_file produced;
        bool encoded = status == 0 && hooks()->probe_file(output.c_str(), &produced);
        if (!encoded) {
            // Never lose the only copy of the audio to a failed encode.
            std::string kept = file.name;
            keep_source(file.name, keep_ext, &kept);
            if (log_job_end(&kept) < 0) return -1;
        } else {
            if (log_job_end(nullptr) < 0) return -1;
            if (param_is_yes(P_DELETE)) {
                unlink(file.name.c_str());
            } else {
                std::string kept;
                keep_source(file.name, keep_ext, &kept);
            }
        }
        show_server_screen();
    }
    return 0;
}

int run_search(const char* extension, int raw) {
    if (!find_settled(extension)) return 0;
    set_tick_handler(saved_tick_handler);
    int r = raw ? run_raw_jobs() : run_wav_jobs();
    set_tick_handler(timer_tick);
    return r;
}

}  // namespace

std::string two_digits(int n) {
    std::string s = std::to_string(n);
    if (n >= 0 && n <= 9) s = "0" + s;
    return s;
}

int32_t seconds_of_day(int hour, int minute, int second) {
    return (int32_t)hour * 3600 + (int32_t)minute * 60 + (int32_t)second;
}

std::string clock_text(const clock_reading& t) {
    return two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second) + "." +
           two_digits(t.hundredths);
}

std::string date_text(const clock_reading& t) {
    const char* day = (t.day_of_week >= 0 && t.day_of_week <= 6) ? day_names[t.day_of_week] : "";
    return std::string(day) + ", " + std::to_string(t.month) + "/" + std::to_string(t.day) + "/" +
           std::to_string(t.year);
}

std::string printable(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    return s;
}

std::string shell_quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    q += "'";
    return q;
}

std::string output_name_of(const std::string& input) {
    std::string base = input.size() >= 3 ? input.substr(0, input.size() - 3) : std::string();
    return base + "MP3";
}

std::string renamed_name_of(const std::string& input, const char* ext) {
    std::string base = input.size() >= 3 ? input.substr(0, input.size() - 3) : std::string();
    return base + ext;
}

void build_encoder_command(const std::string& input, const std::string& output, int raw,
                           encoder_command* command) {
    std::string shown = "Tovik " + input;
    std::string run = "Tovik " + shell_quote(input);
    if (raw) {
        shown += " -sr " + server_params.text[P_SOURCE_RATE];
        run += " -sr " + shell_quote(server_params.text[P_SOURCE_RATE]);
    }
    shown += " " + output + " -br " + server_params.text[P_BITRATE];
    run += " " + shell_quote(output) + " -br " + shell_quote(server_params.text[P_BITRATE]);
    std::string options;
    if (param_is_yes(P_CRC)) options += " -crc";
    if (param_is_yes(P_HIGH_QUALITY)) options += " -hq";
    command->shown = shown + options;
    command->run = run + options;
}

int is_settled(const found_file& file, int64_t now_ms) {
    // A time stamp in the future counts as fresh as well.
    return now_ms - file.modified_ms >= SETTLE_MS ? 1 : 0;
}

// Renames without ever replacing an existing file.
static int rename_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without that flag: a hard link cannot replace either.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno == EEXIST) return -1;
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

int keep_source(const std::string& name, const char* ext, std::string* new_name) {
    std::string base = renamed_name_of(name, ext);
    for (int n = 0; n <= MAX_KEEP_SUFFIX; n++) {
        std::string candidate = n == 0 ? base : base + "." + std::to_string(n);
        if (rename_no_replace(name.c_str(), candidate.c_str()) == 0) {
            *new_name = candidate;
            return 1;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) return 0;
    }
    return 0;
}

int log_server_start() {
    errno = 0;
    FILE* log = fopen(LOG_NAME, "w");
    if (!log) {
        note_log_error("cannot create the log file");
        return -1;
    }
    clock_reading now;
    hooks()->read_clock(&now);
    return write_log(log, "Server started : " + date_text(now) + " At  " + clock_text(now) + "\n\n");
}

int log_job_start(const found_file& file) {
    FILE* log = open_log();
    if (!log) return -1;
    clock_reading now;
    hooks()->read_clock(&now);
    job_start_seconds = seconds_of_day(now.hour, now.minute, now.second);
    job_size = file.size;
    std::string text = "Job:  " + printable(file.name) + "\n";
    text += "      Date      : " + date_text(now) + "\n";
    text += "      Size      : " + std::to_string(file.size) + "\n";
    text += "      Start     : " + clock_text(now) + "\n";
    if (write_log(log, text) < 0) return -1;
    write_text("     Started Job                     : " + clock_text(now));
    new_line();
    return 0;
}

int log_job_end(const std::string* kept_as) {
    FILE* log = open_log();
    if (!log) return -1;
    clock_reading now;
    hooks()->read_clock(&now);
    int32_t end = seconds_of_day(now.hour, now.minute, now.second);
    // A job that runs past midnight ends on the next day.
    if (end < job_start_seconds) end += SECONDS_PER_DAY;
    int32_t total = end - job_start_seconds;
    std::string text = "      End       : " + clock_text(now) + "\n";
    text += "      Total time: " + std::to_string(total) + " sec.\n";
    if (total != 0) {
        char rate[64];
        snprintf(rate, sizeof rate, "%4.2f", (double)job_size / (double)total);
        text += std::string("      Bytes/sec.: ") + rate + "\n";
    }
    if (kept_as) text += "      Result    : encoder failed, source kept as " + printable(*kept_as) + "\n";
    text += "\n";
    return write_log(log, text);
}

const char* log_error_text() { return log_error; }

int run_wav_jobs() { return run_jobs(0); }
int run_raw_jobs() { return run_jobs(1); }

int check_for_jobs() {
    if (param_is_yes(P_AUDIO)) beep(2300);
    current_search.clear();
    clock_reading now;
    hooks()->read_clock(&now);
    goto_xy(LAST_CHECK_COLUMN, LAST_CHECK_ROW);
    clear_to_eol();
    write_text(clock_text(now));
    new_line();
    if (run_search("WAV", 0) < 0) return -1;
    if (run_search("RAW", 1) < 0) return -1;
    return 0;
}
