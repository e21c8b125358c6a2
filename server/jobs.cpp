#include "server/jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "server/folders.h"
#include "server/job_events.h"
#include "server/media.h"
#include "server/params.h"
#include "server/screen.h"
#include "server/timer.h"
#include "server/wav_tags.h"
#include "server/watch.h"

const char* const LOG_NAME = "pellitor.log";

static int rename_no_replace(const char* from, const char* to);
bool more_work_due();

namespace {

const char* const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The files of the search under way, in directory order.
std::vector<found_file> current_search;

// The job being logged.
uint64_t job_size = 0;
int32_t job_start_seconds = 0;
// Parallel jobs write their entries whole, at the end: the first half waits here.
std::string pending_start;

char log_error[300] = "";
// The last job entry written, for the failure folder's reason file.
std::string last_entry;

// Checks since the start, which the waits between retries count.
int64_t checks_done = 0;
// When the folder was last searched (ms since the epoch).
int64_t last_search_ms = 0;
// Sources found and not yet started: of the list under way, and behind it.
int queued_now = 0;
int queued_behind = 0;

const int SECONDS_PER_DAY = 86400;
const int MAX_KEEP_SUFFIX = 9999;

void note_log_error(const char* what)
{
    snprintf(log_error, sizeof log_error, "%s %s: %s", what, log_file_name.c_str(), strerror(errno ? errno : EIO));
}

// Opens the log for appending; it has to be there already, and a link in
// its place is not followed.
FILE* open_log()
{
    errno = 0;
    int fd = open(log_file_name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    FILE* log = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!log) {
        note_log_error("cannot open the log file");
        if (fd >= 0) close(fd);
    }
    return log;
}

// The logs of earlier runs move up one place; the oldest falls off.
// Only plain files move: anything else under the name is left alone, and
// so is the log below it, which would otherwise replace the one that
// could not move.
void rotate_logs()
{
    for (int n = KEPT_LOGS - 1; n >= 0; n--) {
        std::string from = n == 0 ? log_file_name : log_file_name + "." + std::to_string(n);
        std::string to = log_file_name + "." + std::to_string(n + 1);
        struct stat st;
        if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (n < KEPT_LOGS - 1) {
            rename_no_replace(from.c_str(), to.c_str());
            continue;
        }
        if (lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
        rename(from.c_str(), to.c_str());
    }
}

int write_log(FILE* log, const std::string& text)
{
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

void beep(int hertz)
{
    sound(hertz);
    delay_ms(100);
    no_sound();
}

// Sources started in the check under way: a search repeated while jobs
// run does not take them again, whatever became of them.
std::vector<std::string> started_in_check;

bool started_already(const std::string& name)
{
    for (const std::string& n : started_in_check)
        if (n == name) return true;
    return false;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int find_settled(const char* extension)
{
    current_search.clear();
    std::vector<found_file> all;
    hooks()->search_files(extension, &all);
    clock_reading now;
    hooks()->read_clock(&now);
    for (const found_file& f : all)
        if (is_settled(f, now.epoch_ms) && !started_already(f.name)) current_search.push_back(f);
    return current_search.empty() ? 0 : 1;
}

// Sources given up on in this run: they could not be renamed or deleted, so
// taking them again would only repeat the job at every check. A new file
// under the same name is a new source.
struct given_up_file {
    std::string name;
    source_state state;
};
std::vector<given_up_file> given_up;

source_state state_from(const struct stat& st)
{
    source_state s{};
    if (!S_ISREG(st.st_mode)) return s;
    s.present = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = (uint64_t)st.st_size;
    s.modified_ns = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace

source_state state_of(const std::string& name)
{
    struct stat st;
    return lstat(name.c_str(), &st) == 0 ? state_from(st) : source_state{};
}

bool same_state(const source_state& a, const source_state& b)
{
    return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns;
}

namespace {

retry_key key_of(const std::string& name, const source_state& s)
{
    return retry_key{name, s.device, s.inode, s.size, s.modified_ns};
}

bool is_given_up(const std::string& name, const source_state& s)
{
    for (const given_up_file& g : given_up)
        if (g.name == name && same_state(g.state, s)) return true;
    return false;
}

void give_up(const std::string& name, job_outcome* outcome, const char* what)
{
    source_state s = state_of(name);
    if (s.present) given_up.push_back({name, s});
    outcome->note = std::string(what) + " " + printable(name) + ": " + strerror(errno ? errno : EIO) +
                    "; it stays and is skipped until the next start";
}

// A failed job: the source is renamed out of the way, or moved into the
// failure folder, where its log entry goes beside it.
void keep_failed_source(const std::string& name, const char* keep_ext, job_outcome* outcome)
{
    std::string kept;
    errno = 0;
    if (!failed_folder.empty()) {
        std::string place = placed_in(failed_folder, name);
        if (make_parent_folders(place) == 0 && move_to_free_name_of(name, place, &kept) == 0) {
            outcome->result += ", source moved to " + printable(kept);
            outcome->reason_file = kept + ".reason.txt";
            return;
        }
        outcome->result += ", source kept as " + printable(name);
        give_up(name, outcome, "cannot move");
        return;
    }
    if (!out_folder.empty()) {
        std::string place = placed_in(out_folder, renamed_name_of(name, keep_ext));
        if (make_parent_folders(place) == 0 && move_to_free_name_of(name, place, &kept) == 0) {
            outcome->result += ", source kept as " + printable(kept);
            return;
        }
    } else if (keep_source(name, keep_ext, &kept)) {
        outcome->result += ", source kept as " + printable(kept);
        return;
    }
    outcome->result += ", source kept as " + printable(name);
    give_up(name, outcome, "cannot rename");
}

// The result's name: the first of NAME.MP3, NAME.1.MP3, ... that does not
// exist, created here exclusively, so that nothing is overwritten and no
// link is followed. *fd stays open: the encoder writes through it, so that a
// link put under the name later leads nowhere.
int reserve_output(const std::string& input, std::string* output, source_state* made, int* fd_out)
{
    std::string base = placed_in(out_folder, output_name_of(input));
    if (!out_folder.empty() && make_parent_folders(base) != 0) return 0;
    base.resize(base.size() - 3);
    for (int n = 0; n <= MAX_KEEP_SUFFIX; n++) {
        std::string candidate = n == 0 ? base + "MP3" : base + std::to_string(n) + ".MP3";
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *fd_out = fd;
            *output = candidate;
            // The file just created, not whatever its name may lead to by now.
            struct stat st;
            *made = fstat(fd, &st) == 0 ? state_from(st) : source_state{};
            return 1;
        }
        if (errno != EEXIST) return 0;
    }
    errno = EEXIST;
    return 0;
}

uint32_t raw_rate()
{
    const std::string& text = server_params.text[P_SOURCE_RATE];
    unsigned long v = strtoul(text.c_str(), nullptr, 10);
    return v > 0 && v <= 1000000 ? (uint32_t)v : 0;
}

void announce_job(const found_file& file, int raw)
{
    if (event_output()) return;
    show_server_screen();
    if (param_is_yes(P_AUDIO)) {
        beep(2800);
        beep(3500);
        beep(2800);
    }
    if (!raw) new_line();
    write_text("     Found new job                   : " + printable(file.name));
    new_line();
}

// --- claims -------------------------------------------------------------
// Before a job starts, its source is claimed by a file created exclusively
// in the folder, which holds on shared network folders too: a second server
// (or a second job) that finds the claim leaves the source alone. A running
// job touches its claim every CLAIM_REFRESH_MS; one untouched for
// CLAIM_STALE_MS was left by a server that died and is taken over.

std::string host_and_pid()
{
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    host[sizeof host - 1] = '\0';
    return std::string(host) + "." + std::to_string((long)getpid());
}

bool claim_is_fresh(const std::string& claim, int64_t now_ms)
{
    struct stat st;
    if (lstat(claim.c_str(), &st) != 0) return false;
    int64_t modified = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000L;
    return now_ms - modified < CLAIM_STALE_MS;
}

int create_claim(const std::string& claim, const std::string& name, const std::string& owner)
{
    int f = open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f >= 0) {
        std::string text = owner + " " + printable(name) + "\n";
        if (write(f, text.data(), text.size()) < 0) {
            // The claim is its existence; its text is for the operator.
        }
    }
    return f;
}

// 1 with the claim taken (*fd open, or -1 where the folder takes no claim
// file at all), 0 when another job holds it.
int take_claim(const std::string& name, std::string* claim, int* fd)
{
    *claim = claim_name_of(name);
    *fd = -1;
    std::string owner = host_and_pid();
    int f = create_claim(*claim, name, owner);
    if (f >= 0) {
        *fd = f;
        return 1;
    }
    if (errno != EEXIST) {
        // A folder we cannot write: no second server can work here
        // either, and the job reports what it can.
        claim->clear();
        return 1;
    }
    clock_reading now;
    hooks()->read_clock(&now);
    if (claim_is_fresh(*claim, now.epoch_ms)) return 0;
    // Stale. Only the server that holds the breaker file may remove it, so
    // that a claim made anew by another server is never the one removed,
    // however many servers find the stale one at once. The others try
    // again at a later check.
    std::string breaker = *claim + ".break";
    int b = open(breaker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (b < 0) {
        // A breaker is held for a moment; an old one was left by a server
        // that died holding it, and is moved aside (one server wins).
        if (errno == EEXIST && !claim_is_fresh(breaker, now.epoch_ms)) {
            std::string aside = breaker + "." + owner;
            if (rename(breaker.c_str(), aside.c_str()) == 0) unlink(aside.c_str());
        }
        return 0;
    }
    close(b);
    // Looked at again under the breaker: the claim may have been given back
    // (then any server may create it anew, and it is not removed here) or
    // renewed meanwhile.
    struct stat st;
    bool there = lstat(claim->c_str(), &st) == 0;
    if (!there || !claim_is_fresh(*claim, now.epoch_ms)) {
        if (there) unlink(claim->c_str());
        f = create_claim(*claim, name, owner);
        if (f >= 0) *fd = f;
    }
    unlink(breaker.c_str());
    return *fd >= 0 ? 1 : 0;
}

// --- running jobs -------------------------------------------------------
struct job_slot {
    bool busy;
    int raw;
    found_file file;
    source_facts facts;
    source_state before;
    std::string output;
    source_state made;
    int output_fd;
    std::string claim;
    int claim_fd;
    int64_t command_id;
    clock_reading started;
    int64_t refreshed_ms;
    uint64_t size;
    int32_t start_seconds;
    std::string start_text;
    int tries;  // failed tries before this one
};
job_slot slots[MAX_JOBS];
int running_jobs = 0;
bool stop_starting = false;  // ESC during parallel jobs

void release_claim(job_slot* slot)
{
    if (slot->claim_fd >= 0) {
        // Only our own claim goes: after a long stop of this process another
        // server may have broken it and made its own under the name.
        struct stat held;
        struct stat named;
        bool ours = fstat(slot->claim_fd, &held) == 0 && lstat(slot->claim.c_str(), &named) == 0 &&
                    held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (ours) unlink(slot->claim.c_str());
        close(slot->claim_fd);
    }
    slot->claim_fd = -1;
    slot->claim.clear();
}

// Back to the log's record of the job that ends now.
void restore_entry(const job_slot& slot)
{
    job_size = slot.size;
    job_start_seconds = slot.start_seconds;
    pending_start = slot.start_text;
}

void show_running()
{
    if (event_output() || parallel_jobs <= 1) return;
    show_server_screen();
    new_line();
    for (const job_slot& s : slots) {
        if (!s.busy) continue;
        write_text("     Running since " + clock_text(s.started) + "        : " + printable(s.file.name));
        new_line();
    }
}

// The job's end: the log entry written whole, the claim given back.
int end_job(job_slot* slot, const job_outcome& outcome)
{
    if (slot->output_fd >= 0) close(slot->output_fd);
    slot->output_fd = -1;
    restore_entry(*slot);
    int r = log_job_finish(slot->file, outcome);
    // The failure folder keeps the job's entry beside its source.
    if (r == 0 && !outcome.reason_file.empty()) {
        std::string written;
        write_beside(outcome.reason_file, last_entry, &written);
    }
    release_claim(slot);
    bool encoded = slot->busy;
    if (slot->busy) running_jobs--;
    slot->busy = false;
    clock_reading now;
    hooks()->read_clock(&now);
    job_end ended;
    ended.source = slot->file.name;
    ended.result = outcome.output;
    ended.status = !outcome.output.empty() ? "done" : outcome.source_stays ? "retry" : "failed";
    ended.reason = outcome.output.empty() ? outcome.result : std::string();
    ended.seconds = (double)(now.epoch_ms - slot->started.epoch_ms) / 1000.0;
    if (ended.seconds < 0) ended.seconds = 0;
    ended.bytes = slot->file.size;
    ended.encoded = encoded;
    note_load(running_jobs, queued_now);
    note_job_end(ended);
    if (r < 0) return -1;
    if (parallel_jobs > 1)
        show_running();
    else
        show_server_screen();
    return 0;
}

// Judges what the encoder left and disposes of the source.
void judge(job_slot* slot, int status, job_outcome* outcome)
{
    const found_file& file = slot->file;
    const char* keep_ext = slot->raw ? "rac" : "wac";
    const std::string& output = slot->output;
    source_state after = state_of(file.name);
    source_state result = state_of(output);
    // The reserved file must still be the one made here; anything else at
    // that name is someone else's and stays untouched.
    bool ours = result.present && result.device == slot->made.device && result.inode == slot->made.inode;
    if (after.present && !same_state(slot->before, after)) {
        if (ours) unlink(output.c_str());
        outcome->result = "source changed during the encode, result discarded; it waits for a later check";
        outcome->source_stays = true;
        return;
    }
    mp3_facts mp3{};
    bool holds = ours && inspect_mp3(output.c_str(), &mp3);
    if (status != 0 || !holds) {
        struct stat st;
        bool taken = !ours && lstat(output.c_str(), &st) == 0;  // a link or file of someone else's
        outcome->result = taken ? "result replaced during the encode" : "encoder failed";
    } else if (!holds_all_audio(slot->facts, mp3)) {
        char text[160];
        snprintf(text,
                 sizeof text,
                 "encoder failed: result holds %.2f s of %.2f s",
                 (double)mp3.samples / mp3.rate,
                 (double)slot->facts.frames / slot->facts.rate);
        outcome->result = text;
    } else {
        outcome->output = output;
        outcome->out_rate = mp3.rate;
        outcome->out_bitrate = mp3.bitrate;
        // The first frame of a VBR stream tells nothing of the rest.
        if (vbr_quality >= 0 && mp3.samples > 0) {
            double seconds = (double)mp3.samples / mp3.rate;
            outcome->out_bitrate = (uint32_t)((double)result.size * 8.0 / seconds / 1000.0 + 0.5) * 1000;
            outcome->variable_rate = true;
        }
        if (slot->tries > 0) {
            retry_forget(key_of(file.name, slot->before));
            outcome->note = "try " + std::to_string(slot->tries + 1) + " of " + std::to_string(retries + 1);
        }
        if (!after.present) {
            outcome->note = "source removed during the encode";
            return;
        }
        errno = 0;
        bool remove = param_is_yes(P_DELETE);
        std::string kept;
        int r = dispose_source(file.name, slot->before, remove ? nullptr : keep_ext, &kept);
        if (r == 0) give_up(file.name, outcome, remove ? "cannot delete" : "cannot rename");
        if (r < 0) {
            outcome->note = "a new file arrived as " + printable(file.name) + " at the end of the job";
            outcome->note += kept == file.name ? "; it waits for a later check" : "; it is kept as " + printable(kept);
        }
        return;
    }
    if (ours) unlink(output.c_str());
    if (!after.present) {
        outcome->note = "source removed during the encode";
        return;
    }
    // A failure that may pass: tried again, a check later, then two, four...
    std::string passing;
    if (status < 0)
        passing = "encoder killed";
    else if (no_space_left(output))
        passing = "no space left in " + printable(folder_of(output));
    if (!passing.empty() && retries > 0) {
        retry_key key = key_of(file.name, slot->before);
        int made = slot->tries + 1;
        if (made <= retries) {
            int64_t wait = retry_later(key, checks_done);
            outcome->result = passing + ", try " + std::to_string(made) + " of " + std::to_string(retries + 1) +
                              ", tried again after " + std::to_string(wait) + (wait == 1 ? " check" : " checks");
            outcome->source_stays = true;
            return;
        }
        retry_forget(key);
        outcome->result = passing + ", try " + std::to_string(made) + " of " + std::to_string(retries + 1);
    }
    keep_failed_source(file.name, keep_ext, outcome);
}

void refresh_claims(int64_t now_ms)
{
    for (job_slot& s : slots) {
        if (!s.busy || s.claim_fd < 0 || now_ms - s.refreshed_ms < CLAIM_REFRESH_MS) continue;
        futimens(s.claim_fd, nullptr);
        s.refreshed_ms = now_ms;
    }
}

// Ends every job whose encoder has ended; with wait set, waits for at least
// one first. -1 on a log error.
int reap(bool wait, bool or_more_work = false)
{
    for (;;) {
        int ended = 0;
        for (job_slot& s : slots) {
            int status = 0;
            if (!s.busy || !hooks()->poll_command(s.command_id, &status)) continue;
            job_outcome outcome;
            judge(&s, status, &outcome);
            if (end_job(&s, outcome) < 0) return -1;
            ended++;
        }
        if (ended > 0 || !wait || running_jobs == 0) return 0;
        if (look_after_hooks(log_entry) < 0) return -1;
        if (or_more_work && more_work_due()) return 0;
        clock_reading now;
        hooks()->read_clock(&now);
        refresh_claims(now.epoch_ms);
        // Parallel jobs are watched from here, so ESC is read here too.
        if (parallel_jobs > 1)
            while (key_available())
                if (read_key() == 27) stop_starting = true;
        struct timespec pause = {0, 20000000L};
        nanosleep(&pause, nullptr);
    }
}

job_slot* free_slot()
{
    for (int i = 0; i < parallel_jobs && i < MAX_JOBS; i++)
        if (!slots[i].busy) return &slots[i];
    return nullptr;
}

// Starts the job of one file, or finishes it at once when there is nothing
// to encode. 0 when done with the file (or it is no job yet), -1 on a log
// error.
int begin_job(const found_file& found, int raw, job_slot* slot)
{
    found_file file;
    if (!hooks()->probe_file(found.name.c_str(), &file)) return 0;
    source_state before = state_of(file.name);
    if (!before.present || is_given_up(file.name, before)) return 0;
    if (retry_waiting(key_of(file.name, before), checks_done)) return 0;
    clock_reading now;
    hooks()->read_clock(&now);
    if (!is_settled(file, now.epoch_ms)) return 0;

    source_facts facts;
    int kind = raw ? inspect_raw(file.size, raw_rate(), &facts) : inspect_wav(file.name.c_str(), &facts);
    // The system's own reason for a source that cannot be read.
    static std::string unreadable;
    if (kind != SOURCE_BAD || strcmp(facts.why, "cannot open the file") == 0) {
        int fd = open(file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        } else {
            unreadable = std::string("cannot open the file: ") + strerror(errno);
            facts.why = unreadable.c_str();
            kind = SOURCE_BAD;
        }
    }
    // A copy that pauses: its own header says that more is to come.
    if (kind == SOURCE_ARRIVING && now.epoch_ms - file.modified_ms < STALL_MS) return 0;

    std::string claim;
    int claim_fd = -1;
    if (!take_claim(file.name, &claim, &claim_fd)) return 0;
    slot->claim = claim;
    slot->claim_fd = claim_fd;
    // Another server may have finished it between the search and the claim.
    if (!same_state(before, state_of(file.name))) {
        release_claim(slot);
        return 0;
    }
    slot->raw = raw;
    slot->file = file;
    slot->facts = facts;
    slot->before = before;
    slot->output.clear();
    slot->output_fd = -1;
    slot->refreshed_ms = now.epoch_ms;
    slot->tries = tries_made(key_of(file.name, before));
    started_in_check.push_back(file.name);

    announce_job(file, raw);
    if (log_job_start(file) < 0) {
        release_claim(slot);
        return -1;
    }
    hooks()->read_clock(&slot->started);
    slot->size = job_size;
    slot->start_seconds = job_start_seconds;
    slot->start_text = pending_start;

    job_outcome outcome;
    if (kind != SOURCE_OK) {
        outcome.result = kind == SOURCE_ARRIVING ? "incomplete for 10 minutes" : facts.why;
        keep_failed_source(file.name, raw ? "rac" : "wac", &outcome);
        return end_job(slot, outcome);
    }
    errno = 0;
    if (!reserve_output(file.name, &slot->output, &slot->made, &slot->output_fd)) {
        outcome.result = std::string("cannot create the result: ") + strerror(errno ? errno : EIO);
        keep_failed_source(file.name, raw ? "rac" : "wac", &outcome);
        return end_job(slot, outcome);
    }
    encoder_command command;
    build_encoder_command(file.name, slot->output, raw, &command);
    if (event_output()) {
        event_line("Now executing: " + printable(command.shown));
    } else if (parallel_jobs <= 1) {
        new_line();
        new_line();
        new_line();
        write_text("     Now executing: " + printable(command.shown));
        new_line();
    }
    set_result_file(slot->output_fd);
    slot->command_id = hooks()->start_command(command.run.c_str());
    set_result_file(-1);
    if (slot->command_id < 0) {
        judge(slot, -1, &outcome);
        return end_job(slot, outcome);
    }
    slot->busy = true;
    running_jobs++;
    show_running();
    return 0;
}

int run_jobs(const std::vector<found_file>& jobs, int raw)
{
    // The list is the search's; a job may remove files further down.
    for (size_t i = 0; i < jobs.size(); i++) {
        // A stop lets the running jobs end but starts no new one.
        if (stop_requested() || stop_starting) break;
        job_slot* slot = free_slot();
        while (!slot) {
            if (reap(true) < 0) return -1;
            slot = free_slot();
        }
        if (stop_requested() || stop_starting) break;
        queued_now = (int)(jobs.size() - i - 1) + queued_behind;
        if (begin_job(jobs[i], raw, slot) < 0) return -1;
        note_load(running_jobs, queued_now);
        // One job at a time: it ends before the next one is looked at.
        if (parallel_jobs <= 1 && reap(true) < 0) return -1;
    }
    queued_now = queued_behind;
    return 0;
}

int finish_running_jobs()
{
    while (running_jobs > 0)
        if (reap(true) < 0) return -1;
    return 0;
}

// Files named like sources that are no regular file: logged once each.
int log_skipped()
{
    std::vector<skipped_entry> skipped;
    take_skipped(&skipped);
    for (const skipped_entry& e : skipped) {
        if (log_entry("Skip: " + printable(e.name) + "\n      Reason    : " + e.why + ", not a regular file\n\n") < 0)
            return -1;
        if (event_output()) event_line("Skipped: " + printable(e.name) + ", " + e.why);
    }
    return 0;
}

int64_t check_interval_ms() { return tick_offset_ns(timer_count) / 1000000; }

}  // namespace

// Whether a free job slot should look for sources now: a watched file has
// come due, or a check interval has passed since the last search.
bool more_work_due()
{
    if (!free_slot() || stop_requested() || stop_starting) return false;
    clock_reading now;
    hooks()->read_clock(&now);
    watch_read(now.epoch_ms);
    if (watch_due(now.epoch_ms, (int64_t)quiet_seconds * 1000)) return true;
    return now.epoch_ms - last_search_ms >= check_interval_ms();
}

std::string claim_name_of(const std::string& name)
{
    uint64_t h = 14695981039346656037ULL;  // 64-bit FNV-1a: short names at any source length
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char text[64];
    snprintf(text, sizeof text, ".pellitor-claim.%016llx", (unsigned long long)h);
    return text;
}

std::string two_digits(int n)
{
    std::string s = std::to_string(n);
    if (n >= 0 && n <= 9) s = "0" + s;
    return s;
}

int32_t seconds_of_day(int hour, int minute, int second)
{
    return (int32_t)hour * 3600 + (int32_t)minute * 60 + (int32_t)second;
}

std::string clock_text(const clock_reading& t)
{
    return two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second) + "." +
           two_digits(t.hundredths);
}

std::string date_text(const clock_reading& t)
{
    const char* day = (t.day_of_week >= 0 && t.day_of_week <= 6) ? day_names[t.day_of_week] : "";
    return std::string(day) + ", " + std::to_string(t.month) + "/" + std::to_string(t.day) + "/" +
           std::to_string(t.year);
}

std::string printable(const std::string& name)
{
    std::string s = name;
    for (char& c : s)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    return s;
}

std::string shell_quote(const std::string& text)
{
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

std::string output_name_of(const std::string& input)
{
    std::string base = input.size() >= 3 ? input.substr(0, input.size() - 3) : std::string();
    return base + "MP3";
}

std::string renamed_name_of(const std::string& input, const char* ext)
{
    std::string base = input.size() >= 3 ? input.substr(0, input.size() - 3) : std::string();
    return base + ext;
}

void build_encoder_command(const std::string& input, const std::string& output, int raw, encoder_command* command)
{
    std::string shown = "Tovik " + input;
    std::string run = "Tovik " + shell_quote(input);
    if (raw) {
        shown += " -sr " + server_params.text[P_SOURCE_RATE];
        run += " -sr " + shell_quote(server_params.text[P_SOURCE_RATE]);
    }
    if (vbr_quality >= 0) {
        shown += " " + output + " -vbr " + std::to_string(vbr_quality);
        run += " " + shell_quote(output) + " -vbr " + std::to_string(vbr_quality);
    } else {
        shown += " " + output + " -br " + server_params.text[P_BITRATE];
        run += " " + shell_quote(output) + " -br " + shell_quote(server_params.text[P_BITRATE]);
    }
    std::string options;
    if (param_is_yes(P_CRC)) options += " -crc";
    if (param_is_yes(P_HIGH_QUALITY)) options += " -hq";
    // The WAV's own texts for the tag, each one quoted word.
    wav_tags tags;
    if (!raw && read_wav_tags(input.c_str(), &tags)) {
        std::vector<tag_switch> switches;
        tag_switches(tags, &switches);
        for (const tag_switch& t : switches) options += std::string(" ") + t.name + " " + shell_quote(t.value);
    }
    command->shown = shown + options;
    command->run = run + options;
}

int is_settled(const found_file& file, int64_t now_ms)
{
    // A time stamp in the future counts as fresh as well.
    return now_ms - file.modified_ms >= (int64_t)quiet_seconds * 1000 ? 1 : 0;
}

// Renames without ever replacing an existing file.
static int rename_no_replace(const char* from, const char* to)
{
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

// Moves from to the first free name of base, base.1, base.2, ...
static bool move_to_free_name(const std::string& from, const std::string& base, std::string* to)
{
    for (int n = 0; n <= MAX_KEEP_SUFFIX; n++) {
        std::string candidate = n == 0 ? base : base + "." + std::to_string(n);
        if (rename_no_replace(from.c_str(), candidate.c_str()) == 0) {
            *to = candidate;
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) return false;
    }
    return false;
}

// The encoded source goes (deleted, or kept under ext), but only while the
// file under its name is still the one that was encoded: it is first moved
// to a name of our own, so that a new upload renamed into its place in the
// meantime is neither deleted nor kept as the old one. 1 done (*kept set
// when kept), 0 not (errno set; the source is back), -1 another file was
// there: it is back under its name, or in *kept when that has been taken.
int dispose_source(const std::string& name, const source_state& before, const char* ext, std::string* kept)
{
    // A free one: what a server that died here left stays.
    std::string own;
    size_t slash = name.rfind('/');
    std::string beside = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    if (!move_to_free_name(name, beside + claim_name_of(name) + ".done", &own)) return 0;
    const bool same = before.present && same_state(before, state_of(own));
    if (same && !ext && unlink(own.c_str()) == 0) return 1;
    if (same && ext && out_folder.empty() && move_to_free_name(own, renamed_name_of(name, ext), kept)) return 1;
    if (same && ext && !out_folder.empty()) {
        std::string place = placed_in(out_folder, renamed_name_of(name, ext));
        if (make_parent_folders(place) == 0 && move_to_free_name_of(own, place, kept) == 0) return 1;
    }
    int e = errno;
    if (rename_no_replace(own.c_str(), name.c_str()) == 0) {
        *kept = name;
    } else if (!move_to_free_name(own, renamed_name_of(name, "new"), kept)) {
        *kept = own;
    }
    errno = e;
    return same ? 0 : -1;
}

int keep_source(const std::string& name, const char* ext, std::string* new_name)
{
    return move_to_free_name(name, renamed_name_of(name, ext), new_name) ? 1 : 0;
}

int log_server_start(const std::string& pickup)
{
    rotate_logs();
    errno = 0;
    // Appended to: a log that could not move up is the last run's.
    int fd = open(log_file_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* log = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!log) {
        note_log_error("cannot create the log file");
        if (fd >= 0) close(fd);
        return -1;
    }
    clock_reading now;
    hooks()->read_clock(&now);
    std::string text = "Server started : " + date_text(now) + " At  " + clock_text(now) + "\n";
    if (!pickup.empty()) text += "Pickup         : " + pickup + "\n";
    return write_log(log, text + "\n");
}

int log_job_start(const found_file& file)
{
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
    if (parallel_jobs > 1) {
        pending_start = text;
        fclose(log);
    } else if (write_log(log, text) < 0) {
        return -1;
    }
    if (event_output()) {
        event_line("Job started: " + printable(file.name) + ", " + std::to_string(file.size) + " bytes");
        return 0;
    }
    write_text("     Started Job                     : " + clock_text(now));
    new_line();
    return 0;
}

int log_job_end(const std::string* kept_as)
{
    found_file file{"", job_size, 0};
    job_outcome outcome;
    if (kept_as) outcome.result = "encoder failed, source kept as " + *kept_as;
    return log_job_finish(file, outcome);
}

std::string outcome_text(const found_file& file, const job_outcome& outcome)
{
    std::string text = printable(file.name) + ": ";
    if (!outcome.output.empty()) return text + "ok, " + printable(outcome.output);
    return text + outcome.result;
}

int log_job_finish(const found_file& file, const job_outcome& outcome)
{
    FILE* log = open_log();
    if (!log) return -1;
    clock_reading now;
    hooks()->read_clock(&now);
    int32_t end = seconds_of_day(now.hour, now.minute, now.second);
    // A job that runs past midnight ends on the next day.
    if (end < job_start_seconds) end += SECONDS_PER_DAY;
    int32_t total = end - job_start_seconds;
    std::string text = parallel_jobs > 1 ? pending_start : std::string();
    pending_start.clear();
    text += "      End       : " + clock_text(now) + "\n";
    text += "      Total time: " + std::to_string(total) + " sec.\n";
    if (total != 0) {
        char rate[64];
        snprintf(rate, sizeof rate, "%4.2f", (double)job_size / (double)total);
        text += std::string("      Bytes/sec.: ") + rate + "\n";
    }
    std::string output;
    if (!outcome.output.empty()) {
        output = printable(outcome.output) + ", " + std::to_string(outcome.out_rate) + " Hz, " +
                 std::to_string(outcome.out_bitrate) + " bit/s";
        if (outcome.variable_rate) output += " on average (VBR)";
        text += "      Output    : " + output + "\n";
    }
    if (!outcome.result.empty()) text += "      Result    : " + printable(outcome.result) + "\n";
    if (!outcome.note.empty()) text += "      Note      : " + printable(outcome.note) + "\n";
    text += "\n";
    last_entry = text;
    if (write_log(log, text) < 0) return -1;
    if (file.name.empty()) return 0;
    set_last_result(outcome_text(file, outcome));
    if (event_output()) {
        std::string line = "Job ended: " + printable(file.name) + ", " +
                           (outcome.output.empty() ? "failed: " + printable(outcome.result) : "ok, " + output) + ", " +
                           std::to_string(total) + " sec.";
        if (!outcome.note.empty()) line += "; " + printable(outcome.note);
        event_line(line);
    }
    return 0;
}

const char* log_error_text() { return log_error; }

int stop_asked_during_check() { return stop_starting ? 1 : 0; }

int run_wav_jobs() { return run_jobs(current_search, 0); }
int run_raw_jobs() { return run_jobs(current_search, 1); }

int log_entry(const std::string& text)
{
    FILE* log = open_log();
    if (!log) return -1;
    return write_log(log, text);
}

int check_for_jobs()
{
    if (param_is_yes(P_AUDIO)) beep(2300);
    current_search.clear();
    started_in_check.clear();
    checks_done++;
    clock_reading now;
    hooks()->read_clock(&now);
    set_last_check(clock_text(now));
    note_check((double)now.epoch_ms / 1000.0);
    // Under inotify the checks at the interval mostly find nothing; their
    // line is written only when one finds work.
    bool told = false;
    if (!event_output()) {
        goto_xy(LAST_CHECK_COLUMN, LAST_CHECK_ROW);
        clear_to_eol();
        write_text(clock_text(now));
        new_line();
    } else if (watch_mode() != WATCH_INOTIFY) {
        event_line("Check");
        told = true;
    }
    // One queue: the folder is searched again whenever a slot is free and
    // new work may be there, so that no file waits for jobs that run on.
    bool handler_out = false;
    int r = 0;
    for (;;) {
        find_settled("WAV");
        std::vector<found_file> wavs = current_search;
        find_settled("RAW");
        std::vector<found_file> raws = current_search;
        hooks()->read_clock(&now);
        last_search_ms = now.epoch_ms;
        if (log_skipped() < 0) {
            r = -1;
            break;
        }
        if (wavs.empty() && raws.empty() && running_jobs == 0) break;
        if (!told && !(wavs.empty() && raws.empty())) {
            event_line("Check");
            told = true;
        }
        if (!handler_out) {
            set_tick_handler(saved_tick_handler);
            handler_out = true;
        }
        size_t started_before = started_in_check.size();
        queued_behind = (int)raws.size();
        r = run_jobs(wavs, 0);
        queued_behind = 0;
        // Parallel WAV jobs go on running while the RAW files start.
        if (r == 0) r = run_jobs(raws, 1);
        if (r < 0) break;
        if (stop_requested() || stop_starting || (started_in_check.size() == started_before && running_jobs == 0)) {
            r = finish_running_jobs();
            break;
        }
        if (running_jobs > 0 && reap(true, true) < 0) {
            r = -1;
            break;
        }
    }
    if (handler_out) set_tick_handler(timer_tick);
    note_load(running_jobs, 0);
    write_metrics_now(true);
    return r;
}
