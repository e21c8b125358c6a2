// The job check: find waiting WAV and RAW files, encode each one, log it,
// and delete or rename the source.
#ifndef SERVER_JOBS_H
#define SERVER_JOBS_H

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "server/platform.h"

// A file modified less than this long before a check may still be copied
// in; it waits for a later check. /quiet:S sets another time.
const int64_t SETTLE_MS = 10000;

// A WAV whose header still promises more bytes after this long without a
// change is a failed upload, not one that is still arriving.
const int64_t STALL_MS = 600000;

// A running job touches its claim every CLAIM_REFRESH_MS. A claim of
// another host that has missed three refreshes was left by a server that
// died, and is taken over; one of this host is taken over as soon as its
// maker is gone.
const int64_t CLAIM_REFRESH_MS = 60000;
const int64_t CLAIM_STALE_MS = 3 * CLAIM_REFRESH_MS + CLAIM_REFRESH_MS / 2;
// A breaker holds its ticket for a moment only.
const int64_t TICKET_STALE_MS = 60000;

// Free space that a result needs beyond its own size.
const uint64_t ROOM_MARGIN = 1 << 20;

// The log moves to LOG_NAME.1 once it has grown past this size or age;
// a start never moves it.
const uint64_t LOG_ROTATE_BYTES = 1 << 20;
const int64_t LOG_ROTATE_AGE_S = 7 * 86400;

// Earlier logs are kept as LOG_NAME.1 (the last run) to LOG_NAME.9.
const int KEPT_LOGS = 9;

extern const char* const LOG_NAME;  // "pellitor.log"

std::string two_digits(int n);
int32_t seconds_of_day(int hour, int minute, int second);
std::string clock_text(const clock_reading& t);  // hh:mm:ss.cc
std::string date_text(const clock_reading& t);   // "Monday, 3/7/2024"
// Control characters of a file name as '?', so that a name can neither
// break a log line nor drive the terminal.
std::string printable(const std::string& name);

// The name quoted for the POSIX shell: no character of it keeps a meaning.
std::string shell_quote(const std::string& text);
std::string output_name_of(const std::string& input);                    // FOO.WAV -> FOO.MP3
std::string renamed_name_of(const std::string& input, const char* ext);  // FOO.WAV -> FOO.wac

struct encoder_command {
    std::string shown;  // as the operator reads it on screen and in the log
    std::string run;    // the same with every name and value quoted
};
void build_encoder_command(const std::string& input, const std::string& output, int raw, encoder_command* command);

int is_settled(const found_file& file, int64_t now_ms);

// The claim file of a source while a job has it: a hidden name of fixed
// length in the folder, whatever the source's length.
std::string claim_name_of(const std::string& name);

// Renames a source out of the way without overwriting anything: the first
// free name of NAME.ext, NAME.ext.1, NAME.ext.2, ... 1 with *new_name set,
// 0 when it could not be renamed.
int keep_source(const std::string& name, const char* ext, std::string* new_name);

// What a file under a name was when it was looked at: whether it is a
// regular file, which one, and the size and time that change while it is
// written.
struct source_state {
    bool present;
    dev_t device;
    ino_t inode;
    uint64_t size;
    int64_t modified_ns;
    int64_t changed_ns;  // status change: set by any write, also one that restores the modification time
};
source_state state_of(const std::string& name);  // without following a link
bool same_state(const source_state& a, const source_state& b);
// Deletes an encoded source (ext null) or renames it as keep_source does,
// but only while the file under its name is still the one described by
// before; a new upload renamed into its place stays. 1 done (*kept: the
// new name), 0 not (errno set, the source stays), -1 another file was
// there: it stays under its name, or in *kept if that was taken meanwhile.
int dispose_source(const std::string& name, const source_state& before, const char* ext, std::string* kept);

// Log records. Each returns 0, or -1 on an input or output error of the
// log, after which the server has to end (log_error_text says why).
// pickup: how new sources are noticed, for a line of its own.
int log_server_start(const std::string& pickup = std::string());
int log_job_start(const found_file& file);
int log_job_end(const std::string* kept_as);  // kept_as: the encoder failed
// Appends one entry of its own (a hook's end, a skipped file).
int log_entry(const std::string& text);

// How a job ended. A result name means success; otherwise result says why
// the job failed and what became of the source.
struct job_outcome {
    std::string output;
    uint32_t out_rate = 0;     // Hz
    uint32_t out_bitrate = 0;  // bit/s, the average of a VBR result
    bool variable_rate = false;
    std::string result;
    std::string note;           // anything else the operator has to know
    bool source_stays = false;  // left for a later check
    std::string reason_file;    // where the entry goes beside a source moved to the failure folder
    bool retry = false;         // failed for a reason that may pass: killed, no space, an I/O error
};
int log_job_finish(const found_file& file, const job_outcome& outcome);
// The job's result in a few words, as the screen shows it.
std::string outcome_text(const found_file& file, const job_outcome& outcome);
const char* log_error_text();
// 1 after ESC while parallel jobs ran: the server ends after this check.
int stop_asked_during_check();

// One check. 0, or -1 when the server must end.
int check_for_jobs();
int run_wav_jobs();
int run_raw_jobs();

#endif
