/*
 * Turns each ended job into counts in one shared figures record, a write of the metrics file and,
 * when a program is set, a hook run. Hooks end later, so look_after_hooks has to be called
 * repeatedly to collect their reports into the log. Retries live in a separate list in memory that
 * counts in check numbers, not in time. None of this state has a lock.
 */
#include "server/job_events.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include "server/hook.h"
#include "server/metrics.h"
#include "server/params.h"
#include "server/screen.h"
#include "server/platform.h"

namespace {

server_metrics figures{};

struct retry_entry {
    retry_key key;
    int tries;
    int64_t next_check;
};
std::vector<retry_entry> retry_list;

bool same_key(const retry_key& a, const retry_key& b)
{
    return a.name == b.name && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns;
}

// The pointer leads into retry_list and holds only until an entry is added or erased.
retry_entry* find_retry(const retry_key& key)
{
    for (retry_entry& e : retry_list)
        if (same_key(e.key, key)) return &e;
    return nullptr;
}

std::string printable_text(const std::string& s)
{
    std::string t = s;
    for (char& c : t)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    return t;
}

}  // namespace

// The name comes back unchanged when it is empty, already absolute, or the current folder cannot
// be read.
std::string absolute_path(const std::string& name)
{
    if (name.empty() || name[0] == '/') return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return name;
    std::string dir = cwd;
    return dir == "/" ? "/" + name : dir + "/" + name;
}

void note_job_end(const job_end& job)
{
    if (job.status == "done") {
        figures.done++;
        figures.bytes += job.bytes;
    } else if (job.status == "retry") {
        figures.retried++;
    } else {
        figures.failed++;
    }
    // Failed and retried jobs add their time too, as long as an encoder ran.
    if (job.encoded) figures.encode_seconds += job.seconds;
    write_metrics_now(true);
    if (onjob_program.empty()) return;
    hook_job h;
    h.source = absolute_path(job.source);
    h.result = job.result.empty() ? std::string() : absolute_path(job.result);
    h.status = job.status;
    h.reason = job.reason;
    h.seconds = job.seconds;
    h.bytes = job.bytes;
    hook_report dropped;
    if (!hook_run(onjob_program, h, HOOK_LIMIT_MS, &dropped) && event_output())
        event_line("Hook not run for " + printable_text(job.source) + ": " + dropped.ended);
}

void note_check(double unix_seconds)
{
    figures.last_check_unix = unix_seconds;
    write_metrics_now(true);
}

// Only stores the figures; they reach the file with the next write, so tell_job_end calls this
// before note_job_end.
void note_load(int running, int queued)
{
    figures.running = running;
    figures.queued = queued;
}

void write_metrics_now(bool up)
{
    if (metrics_file.empty()) return;
    figures.up = up;
    // A metrics file that cannot be written costs no job; the next write
    // tries again.
    write_metrics(metrics_file, figures);
}

int look_after_hooks(log_entry_writer log_entry)
{
    // Reports not yet collected count as pending, so this early return leaves none behind.
    if (hooks_pending() == 0) return 0;
    std::vector<hook_report> ended;
    hook_poll(&ended);
    for (const hook_report& r : ended) {
        if (log_entry(hook_log_text(r)) < 0) return -1;
        if (event_output()) {
            std::string line = "Hook ended: " + printable_text(r.job.source) + ", " + r.ended;
            if (!r.first_line.empty()) line += ": " + r.first_line;
            event_line(line);
        }
    }
    return 0;
}

int hooks_still_running() { return hooks_pending(); }

int tries_made(const retry_key& key)
{
    retry_entry* e = find_retry(key);
    return e ? e->tries : 0;
}

int retry_waiting(const retry_key& key, int64_t check_number)
{
    retry_entry* e = find_retry(key);
    // A first failure at check 5 sets next_check to 6: check 5 still waits, check 6 may try.
    return e && check_number < e->next_check ? 1 : 0;
}

int64_t retry_later(const retry_key& key, int64_t check_number)
{
    retry_entry* e = find_retry(key);
    if (!e) {
        retry_list.push_back({key, 0, 0});
        e = &retry_list.back();
    }
    // Taken before tries goes up: 0 earlier tries give 1 check, 3 give 8. The cap at 30 keeps the
    // shift within range.
    int64_t wait = (int64_t)1 << (e->tries < 30 ? e->tries : 30);
    e->tries++;
    e->next_check = check_number + wait;
    return wait;
}

void retry_forget(const retry_key& key)
{
    // One match is enough, as retry_later adds a key only when it is not listed.
    for (size_t i = 0; i < retry_list.size(); i++) {
        if (!same_key(retry_list[i].key, key)) continue;
        retry_list.erase(retry_list.begin() + (long)i);
        return;
    }
}
