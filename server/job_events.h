// What the operator gets from each job besides its result: the hook run,
// the figures of the metrics file, and the bookkeeping of retries.
#ifndef SERVER_JOB_EVENTS_H
#define SERVER_JOB_EVENTS_H

#include <cstdint>
#include <string>

#include <sys/types.h>

// One ended job.
struct job_end {
    std::string source;  // as found, relative to the watched folder
    std::string result;  // empty when it failed
    std::string status;  // "done", "failed" or "retry"
    std::string reason;  // why it failed, or is tried again
    double seconds;
    uint64_t bytes;
    bool encoded;  // an encoder ran
};

// Counts the job, writes the metrics file and starts the hook (never
// waiting for it).
void note_job_end(const job_end& job);
// A check started at unix_seconds.
void note_check(double unix_seconds);
// The encodes running and the sources waiting for a slot, as the metrics
// file shows them.
void note_load(int running, int queued);
// Writes the metrics file (with up set) when one is asked for.
void write_metrics_now(bool up);

// The log entries of hooks that have ended: appended through log_entry,
// which returns -1 on a log error (then so does this).
typedef int (*log_entry_writer)(const std::string& text);
int look_after_hooks(log_entry_writer log_entry);
int hooks_still_running();

// Retries. A source is known by its name and what the file was.
struct retry_key {
    std::string name;
    dev_t device;
    ino_t inode;
    uint64_t size;
    int64_t modified_ns;
};
// Tries made so far of this source (0: none failed yet).
int tries_made(const retry_key& key);
// 1 when the source waits for a later check before its next try.
int retry_waiting(const retry_key& key, int64_t check_number);
// Records a failed try; the next comes 1, 2, 4, ... checks later. Returns
// that number of checks.
int64_t retry_later(const retry_key& key, int64_t check_number);
void retry_forget(const retry_key& key);

// name as an absolute path, for programs that run elsewhere.
std::string absolute_path(const std::string& name);

#endif
