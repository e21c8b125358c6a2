#include "server/jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cctype>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
static bool move_to_free_name(const std::string& from, const std::string& base, std::string* to);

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
// The whole entry of the job that ended last, for the failure folder's
// reason file, and the first half of the one under way.
std::string last_entry;
std::string entry_head;
// Entries of their own that come while a job's entry is half written
// (one job at a time writes its first half at the start): written after it.
bool entry_open = false;
std::vector<std::string> deferred_entries;

// Checks since the start, which the waits between retries count.
int64_t checks_done = 0;
// When the folder was last searched (ms since the epoch).
int64_t last_search_ms = 0;
// Sources found and not yet started: of the list under way, and behind it.
int queued_now = 0;
int queued_behind = 0;
std::string folder_sync_note;

void block_on_log();
int log_record(const std::string& text);
int log_note(const std::string& name, const std::string& note);

const int SECONDS_PER_DAY = 86400;
const int MAX_KEEP_SUFFIX = 9999;

void note_log_error(const char* what)
{
    snprintf(log_error, sizeof log_error, "%s %s: %s", what, log_file_name.c_str(), strerror(errno ? errno : EIO));
}

// Appends one entry to the log, whole or not at all: a write that stops
// short (a full disk) is cut back off. With sync set the entry is on the
// disk before this returns. The log has to be there already, and a link
// in its place is not followed. 0, or -1 with log_error set.
int append_entry(const std::string& text, bool sync, int extra_flags = 0)
{
    errno = 0;
    int fd = open(log_file_name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | extra_flags, 0644);
    if (fd < 0) {
        note_log_error(extra_flags ? "cannot create the log file" : "cannot open the log file");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (errno == 0) errno = EISDIR;
        note_log_error("cannot write the log file");
        close(fd);
        return -1;
    }
    size_t done = 0;
    bool bad = false;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            bad = true;
            break;
        }
        done += (size_t)n;
    }
    if (!bad && sync && fdatasync(fd) != 0) bad = true;
    if (bad) {
        note_log_error("cannot write the log file");
        int e = errno;
        if (ftruncate(fd, st.st_size) == 0 && sync) fdatasync(fd);
        errno = e;
    }
    if (close(fd) != 0 && !bad) {
        note_log_error("cannot write the log file");
        bad = true;
    }
    return bad ? -1 : 0;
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

// Whether the log has grown past its size or age. Its age is its birth
// time, where the file system keeps one.
bool log_is_due(int64_t now_ms)
{
    struct statx sx;
    if (statx(AT_FDCWD, log_file_name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_BTIME, &sx) != 0) return false;
    if (!S_ISREG(sx.stx_mode)) return false;
    if (sx.stx_size >= LOG_ROTATE_BYTES) return true;
    return (sx.stx_mask & STATX_BTIME) && now_ms / 1000 - (int64_t)sx.stx_btime.tv_sec >= LOG_ROTATE_AGE_S;
}

// Moves a log that is due to LOG_NAME.1 and begins a new one, between two
// entries.
void rotate_if_due()
{
    clock_reading now;
    hooks()->read_clock(&now);
    if (!log_is_due(now.epoch_ms)) return;
    rotate_logs();
    append_entry("Log continued  : " + date_text(now) + " At  " + clock_text(now) + "\n\n", false, O_CREAT);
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
    s.changed_ns = (int64_t)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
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
    // The change time too: a rewrite in place that puts the old
    // modification time back cannot set it.
    return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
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

// The folder by its full name, for messages.
std::string folder_name()
{
    char here[4096];
    return getcwd(here, sizeof here) ? std::string(here) : std::string(".");
}

// Makes the folder's entries (names created, renamed, removed) durable.
// A file system that cannot sync a folder says so once, and the server
// goes on without it.
bool folder_sync_refused = false;
void sync_folder()
{
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0 && (errno == EINVAL || errno == ENOTSUP || errno == EROFS) && !folder_sync_refused) {
        folder_sync_refused = true;
        folder_sync_note = "the file system of " + folder_name() + " cannot sync a folder (" + strerror(errno) +
                           "); names are made durable as far as it allows";
    }
    close(fd);
}

// --- who we are -----------------------------------------------------------
// A claim names its maker by host, boot, process id and process start
// time, so that a server on the same host can tell at once whether the
// maker is still running: a process id alone may have been reused.
struct owner_id {
    std::string host;
    std::string machine;
    std::string boot;
    long pid = 0;
    int64_t start = -1;
};

const owner_id& me()
{
    static owner_id id;
    static long made_for = 0;
    if (made_for != (long)getpid()) {
        char host[256] = "";
        if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        host[sizeof host - 1] = '\0';
        id.host = host;
        for (char& c : id.host)
            if ((unsigned char)c <= ' ') c = '_';
        id.machine = machine_identity();
        id.boot = boot_identity();
        id.pid = (long)getpid();
        id.start = process_start_time(id.pid);
        made_for = id.pid;
    }
    return id;
}

// A name in a claim: bytes that could break its lines are written as %XX.
std::string escape_name(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c <= ' ' || c == '%' || c == 0x7F) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

std::string unescape_name(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += (char)strtol(text.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// --- claims -------------------------------------------------------------
// Before a job starts, its source is claimed by a file created exclusively
// in the folder, which holds on shared network folders too: a second server
// (or a second job) that finds the claim leaves the source alone. The claim
// says who made it, which source it is for, which temporary result it
// writes and, once the result is about to get its name, which file that is.
// A claim of this host whose maker has gone is released at the next check;
// one of another host counts as abandoned once its maker has missed three
// refreshes.

struct claim_info {
    bool parsed = false;
    owner_id owner;
    std::string source;
    std::string part;
    bool committed = false;
    uint64_t commit_device = 0;
    uint64_t commit_inode = 0;
    uint64_t commit_size = 0;
};

std::string claim_text(const std::string& name, const std::string& part)
{
    const owner_id& id = me();
    return "pellitor claim\nhost " + id.host + "\nmachine " + id.machine + "\nboot " + id.boot + "\npid " +
           std::to_string(id.pid) + "\nstart " + std::to_string((long long)id.start) + "\nsource " + escape_name(name) +
           "\npart " + part + "\n";
}

claim_info parse_claim(const std::string& text)
{
    claim_info c;
    if (text.compare(0, 14, "pellitor claim") != 0) {
        // An earlier release wrote "HOST.PID NAME": the name is all it tells.
        size_t sp = text.find(' ');
        size_t nl = text.find('\n');
        if (sp != std::string::npos && nl != std::string::npos && sp < nl) c.source = text.substr(sp + 1, nl - sp - 1);
        return c;
    }
    size_t pos = 0;
    bool have_pid = false;
    bool have_source = false;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;  // a line still being written
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "host") c.owner.host = value;
        if (key == "machine") c.owner.machine = value;
        if (key == "boot") c.owner.boot = value;
        if (key == "pid") {
            c.owner.pid = strtol(value.c_str(), nullptr, 10);
            have_pid = true;
        }
        if (key == "start") c.owner.start = strtoll(value.c_str(), nullptr, 10);
        if (key == "source") {
            c.source = unescape_name(value);
            have_source = true;
        }
        if (key == "part") c.part = value;
        if (key == "commit") {
            unsigned long long d = 0, i = 0, s = 0;
            if (sscanf(value.c_str(), "%llu %llu %llu", &d, &i, &s) == 3) {
                c.committed = true;
                c.commit_device = d;
                c.commit_inode = i;
                c.commit_size = s;
            }
        }
    }
    c.parsed = have_pid && have_source && !c.part.empty();
    return c;
}

bool read_small_file(const std::string& name, std::string* text, struct stat* st)
{
    int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fstat(fd, st) == 0 && S_ISREG(st->st_mode);
    char buf[4096];
    ssize_t n = ok ? read(fd, buf, sizeof buf) : -1;
    close(fd);
    if (n < 0) return false;
    text->assign(buf, (size_t)n);
    return true;
}

int64_t modified_ms(const struct stat& st) { return (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000L; }

// Whether the maker of a claim (or of a breaker's ticket) is gone. On this
// host that is known at once; elsewhere only from the missed refreshes.
bool maker_is_gone(const claim_info& c, const struct stat& st, int64_t now_ms, int64_t stale_ms)
{
    const owner_id& id = me();
    const bool same_boot = !id.boot.empty() && c.owner.boot == id.boot;
    // Rebooted since: only when the machine is known to be this one, not
    // another of the same host name.
    const bool rebooted = !same_boot && !id.machine.empty() && c.owner.machine == id.machine;
    if (c.parsed && !c.owner.host.empty() && c.owner.host == id.host && (same_boot || rebooted)) {
        if (rebooted) return true;
        int64_t start = process_start_time(c.owner.pid);
        if (start < 0) return true;
        return c.owner.start >= 0 && start != c.owner.start;
    }
    return now_ms - modified_ms(st) >= stale_ms;
}

// Creates a file under a name that must not exist yet, with its text in
// it from the first moment: an anonymous file, written, then linked under
// the name, so that a server killed in between leaves no empty claim that
// only its age could judge. Where the file system has no anonymous files,
// the file is created exclusively and then written. The descriptor, or -1
// (errno EEXIST when the name is taken).
int create_with_text(const std::string& name, const std::string& text)
{
    int t = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (t >= 0) {
        if (write(t, text.data(), text.size()) == (ssize_t)text.size()) {
            char path[64];
            snprintf(path, sizeof path, "/proc/self/fd/%d", t);
            if (linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return t;
            if (errno == EEXIST) {
                close(t);
                errno = EEXIST;
                return -1;
            }
        }
        close(t);
    }
    int f = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f >= 0 && write(f, text.data(), text.size()) != (ssize_t)text.size()) {
        // A claim is its existence; a short text makes it judged by its
        // age, as those of other hosts are.
    }
    return f;
}

int create_claim(const std::string& claim, const std::string& name, const std::string& part)
{
    return create_with_text(claim, claim_text(name, part));
}

// The temporary result of a source: hidden, of no pattern that a search
// takes, and of this server and this job alone.
std::string part_name_of(const std::string& name)
{
    static unsigned serial = 0;
    std::string claim = claim_name_of(name);
    return ".pellitor-part." + claim.substr(strlen(".pellitor-claim.")) + "." + std::to_string(me().pid) + "." +
           std::to_string(++serial);
}

// 1 with the claim taken (*fd open, or -1 where the folder takes no claim
// file at all), 0 when another job holds it. An abandoned claim is left to
// the recovery at the start of each check.
int take_claim(const std::string& name, const std::string& part, std::string* claim, int* fd)
{
    *claim = claim_name_of(name);
    *fd = -1;
    int f = create_claim(*claim, name, part);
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
    return 0;
}

// Breaks an abandoned claim so that exactly one server does it, however
// many find it at once. The right to break this very claim file (known by
// its inode and times) is a ticket made exclusively under a name of its
// own; the holder looks again, and only if the claim is still that file
// moves it aside with one rename. A ticket left by a breaker that died is
// itself broken the same way, one level up. Returns the aside name, or
// empty when another server has it or the claim changed.
std::string break_claim(const std::string& claim, const struct stat& seen, int64_t now_ms)
{
    char id[96];
    snprintf(id,
             sizeof id,
             ".break.%llx.%llx.%llx",
             (unsigned long long)seen.st_ino,
             (unsigned long long)seen.st_mtim.tv_sec * 1000000000ULL + (unsigned long long)seen.st_mtim.tv_nsec,
             (unsigned long long)seen.st_ctim.tv_sec * 1000000000ULL + (unsigned long long)seen.st_ctim.tv_nsec);
    std::string ticket = claim + id;
    std::vector<std::string> held;
    std::vector<std::string> dead;  // tickets of breakers that died
    bool won = false;
    for (int level = 0; level < 4 && !won; level++) {
        int t = create_with_text(ticket, claim_text("-", "-"));
        if (t >= 0) {
            close(t);
            held.push_back(ticket);
            won = true;
            break;
        }
        if (errno != EEXIST) break;
        std::string text;
        struct stat tst;
        if (!read_small_file(ticket, &text, &tst)) break;
        if (!maker_is_gone(parse_claim(text), tst, now_ms, TICKET_STALE_MS)) break;
        dead.push_back(ticket);
        char next[40];
        snprintf(next, sizeof next, ".%llx", (unsigned long long)tst.st_ino);
        ticket += next;
    }
    std::string aside;
    if (won) {
        struct stat now;
        bool same = lstat(claim.c_str(), &now) == 0 && now.st_ino == seen.st_ino && now.st_dev == seen.st_dev &&
                    now.st_mtim.tv_sec == seen.st_mtim.tv_sec && now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec &&
                    now.st_ctim.tv_sec == seen.st_ctim.tv_sec && now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
        std::string to = claim + ".broken." + std::to_string(me().pid);
        if (same && rename(claim.c_str(), to.c_str()) == 0) aside = to;
    }
    // The tickets of this claim file stay until it has been moved: a late
    // breaker then finds its ticket taken, or the claim gone. Those of
    // breakers that died name a claim file that is gone once it has moved.
    for (const std::string& t : held) unlink(t.c_str());
    if (!aside.empty())
        for (const std::string& t : dead) unlink(t.c_str());
    return aside;
}

// --- running jobs -------------------------------------------------------
struct job_slot {
    bool busy;
    int raw;
    found_file file;
    source_facts facts;
    source_state before;
    std::string part;    // the temporary result
    int part_fd;         // the encoder writes through it
    source_state made;   // what the part file is
    std::string output;  // the final name, once it has one
    std::string claim;
    int claim_fd;
    int64_t command_id;
    clock_reading started;
    int64_t refreshed_ms;
    uint64_t size;
    int32_t start_seconds;
    std::string start_text;
    int tries;     // failed tries before this one
    bool dispose;  // the result has its name: the source goes once logged
    std::string note;
};
job_slot slots[MAX_JOBS];
int running_jobs = 0;
bool stop_starting = false;  // ESC during parallel jobs

// Jobs whose result has its name but whose log entry could not be written:
// their sources wait, claimed, until the log takes the entry.
struct unlogged_job {
    job_slot slot;
    job_outcome outcome;
};
std::vector<unlogged_job> unlogged;
bool log_blocked = false;

// After a result could not be written for want of space: what has to be
// free again before jobs start.
uint64_t space_wanted = 0;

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

bool holds_claim_file(const struct stat& st)
{
    for (const job_slot& s : slots) {
        struct stat held;
        if (s.claim_fd >= 0 && fstat(s.claim_fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino)
            return true;
    }
    for (const unlogged_job& u : unlogged) {
        struct stat held;
        if (u.slot.claim_fd >= 0 && fstat(u.slot.claim_fd, &held) == 0 && held.st_dev == st.st_dev &&
            held.st_ino == st.st_ino)
            return true;
    }
    return false;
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

// Whether the claim under the source's claim name is still the one this
// job made.
bool claim_still_ours(const job_slot& slot)
{
    if (slot.claim_fd < 0) return true;  // a folder that takes no claims
    struct stat held;
    struct stat named;
    return fstat(slot.claim_fd, &held) == 0 && lstat(slot.claim.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Whether the part file under its name is still the one made for the job.
bool part_is_ours(const job_slot& slot)
{
    source_state now = state_of(slot.part);
    return now.present && slot.made.present && now.device == slot.made.device && now.inode == slot.made.inode;
}

void drop_part(job_slot* slot)
{
    if (!slot->part.empty() && part_is_ours(*slot)) unlink(slot->part.c_str());
    if (slot->part_fd >= 0) close(slot->part_fd);
    slot->part_fd = -1;
}

uint64_t free_bytes()
{
    struct statvfs vs;
    if (statvfs(".", &vs) != 0) return UINT64_MAX;
    return (uint64_t)vs.f_bavail * (uint64_t)vs.f_frsize;
}

// Room for a result of this source: its time at the output bit rate, and
// a margin for the file system.
uint64_t room_for(const job_slot& slot)
{
    uint64_t bits = strtoull(server_params.text[P_BITRATE].c_str(), nullptr, 10);
    uint64_t seconds = slot.facts.rate ? slot.facts.frames / slot.facts.rate + 1 : 1;
    return seconds * (bits ? bits : 320000) / 8 + ROOM_MARGIN;
}

bool is_space_error(int e) { return e == ENOSPC || e == EDQUOT; }

std::string signal_name(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// The result gets its name, durably: the file is synced, the claim says
// which file is about to become the result (so that a restart after a
// crash finds it made), then it is renamed to the first free name of
// NAME.MP3, NAME.1.MP3, ... without replacing anything, and the folder is
// synced. 0, or an errno.
int commit_result(job_slot* slot)
{
    if (fsync(slot->part_fd) != 0) return errno ? errno : EIO;
    struct stat st;
    if (fstat(slot->part_fd, &st) != 0) return errno ? errno : EIO;
    if (slot->claim_fd >= 0) {
        std::string intent = "commit " + std::to_string((unsigned long long)st.st_dev) + " " +
                             std::to_string((unsigned long long)st.st_ino) + " " +
                             std::to_string((unsigned long long)st.st_size) + "\n";
        if (lseek(slot->claim_fd, 0, SEEK_END) < 0 ||
            write(slot->claim_fd, intent.data(), intent.size()) != (ssize_t)intent.size() || fsync(slot->claim_fd) != 0)
            return errno ? errno : EIO;
    }
    // In the result folder, or beside a source in a subfolder: there the
    // name is made durable too, and a result folder on another file system
    // gets a synced copy.
    std::string base = placed_in(out_folder, output_name_of(slot->file.name));
    const bool elsewhere = base.find('/') != std::string::npos;
    if (elsewhere && make_parent_folders(base) != 0) return errno ? errno : EIO;
    base.resize(base.size() - 3);
    for (int n = 0; n <= MAX_KEEP_SUFFIX; n++) {
        std::string candidate = n == 0 ? base + "MP3" : base + std::to_string(n) + ".MP3";
        int moved = elsewhere ? move_no_replace(slot->part, candidate)
                              : rename_no_replace(slot->part.c_str(), candidate.c_str());
        if (moved == 0) {
            slot->output = candidate;
            sync_folder();
            return 0;
        }
        if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR) return errno ? errno : EIO;
    }
    return EEXIST;
}

// The source of a job whose result has its name and whose entry is in the
// log: deleted or renamed. Problems go into the log as a note of their own.
int finish_source(job_slot* slot)
{
    const found_file& file = slot->file;
    job_outcome after;
    source_state now = state_of(file.name);
    if (now.present) {
        errno = 0;
        bool remove = param_is_yes(P_DELETE);
        std::string kept;
        int r = dispose_source(file.name, slot->before, remove ? nullptr : (slot->raw ? "rac" : "wac"), &kept);
        if (r == 0) give_up(file.name, &after, remove ? "cannot delete" : "cannot rename");
        if (r < 0) {
            after.note = "a new file arrived as " + printable(file.name) + " at the end of the job";
            after.note += kept == file.name ? "; it waits for a later check" : "; it is kept as " + printable(kept);
        }
        sync_folder();
    }
    if (after.note.empty()) return 0;
    return log_note(file.name, after.note);
}

// With /retries, a job that failed for a reason that may pass is tried
// again after 1, 2, 4, ... checks, and fails for good after the last try.
void limit_tries(job_slot* slot, job_outcome* outcome)
{
    if (!outcome->retry || retries <= 0 || outcome->result.compare(0, 14, "source changed") == 0) return;
    retry_key key = key_of(slot->file.name, slot->before);
    int made = slot->tries + 1;
    std::string of = "try " + std::to_string(made) + " of " + std::to_string(retries + 1);
    if (made <= retries) {
        int64_t wait = retry_later(key, checks_done);
        outcome->note = of + ", tried again after " + std::to_string(wait) + (wait == 1 ? " check" : " checks");
        return;
    }
    retry_forget(key);
    outcome->retry = false;
    outcome->source_stays = false;
    size_t waits = outcome->result.find("; it waits");
    if (waits != std::string::npos) outcome->result.resize(waits);
    outcome->note = of + ", the last";
    keep_failed_source(slot->file.name, slot->raw ? "rac" : "wac", outcome);
}

// What the operator's hook and metrics learn of an ended job.
void tell_job_end(const job_slot& slot, const job_outcome& outcome, bool encoded)
{
    clock_reading now;
    hooks()->read_clock(&now);
    job_end ended;
    ended.source = slot.file.name;
    ended.result = outcome.output;
    ended.status = !outcome.output.empty() ? "done" : outcome.source_stays ? "retry" : "failed";
    ended.reason = outcome.output.empty() ? outcome.result : std::string();
    ended.seconds = (double)(now.epoch_ms - slot.started.epoch_ms) / 1000.0;
    if (ended.seconds < 0) ended.seconds = 0;
    ended.bytes = slot.file.size;
    ended.encoded = encoded;
    note_load(running_jobs, queued_now);
    note_job_end(ended);
}

// The job's end: the log entry written whole and synced, then the source
// dealt with, then the claim given back. When the log takes no entry, the
// job waits, claimed, with its source untouched.
int end_job(job_slot* slot, const job_outcome& judged)
{
    job_outcome outcome = judged;
    limit_tries(slot, &outcome);
    if (slot->part_fd >= 0) close(slot->part_fd);
    slot->part_fd = -1;
    restore_entry(*slot);
    bool encoded = slot->busy;
    if (slot->busy) running_jobs--;
    slot->busy = false;
    if (log_job_finish(slot->file, outcome) < 0) {
        if (slot->dispose) {
            unlogged.push_back({*slot, outcome});
            slot->claim_fd = -1;
            slot->claim.clear();
        } else {
            release_claim(slot);
        }
        block_on_log();
        tell_job_end(*slot, outcome, encoded);
        return 0;
    }
    // The failure folder keeps the job's entry beside its source.
    if (!outcome.reason_file.empty()) {
        std::string written;
        write_beside(outcome.reason_file, last_entry, &written);
    }
    if (slot->dispose && finish_source(slot) < 0) block_on_log();
    slot->dispose = false;
    release_claim(slot);
    tell_job_end(*slot, outcome, encoded);
    if (parallel_jobs > 1)
        show_running();
    else
        show_server_screen();
    // A job that waits to be tried again says why in full: the screen's
    // row would cut the folder's name.
    if (outcome.retry && !event_output()) {
        new_line();
        write_text("     " + printable(slot->file.name + ": " + outcome.result));
        new_line();
    }
    return 0;
}

// Judges what the encoder left and, when it is a whole result, gives it
// its name.
void judge(job_slot* slot, int status, job_outcome* outcome)
{
    const found_file& file = slot->file;
    const char* keep_ext = slot->raw ? "rac" : "wac";
    source_state after = state_of(file.name);
    const bool ours = part_is_ours(*slot);
    if (after.present && !same_state(slot->before, after)) {
        drop_part(slot);
        outcome->result = "source changed during the encode, result discarded; it waits for a later check";
        outcome->source_stays = true;
        outcome->retry = true;
        return;
    }
    if (status > SIGNAL_STATUS && status <= SIGNAL_STATUS + 64) {
        // Killed, not refused: a reason to try again.
        drop_part(slot);
        outcome->result = "encoder killed by " + signal_name(status - SIGNAL_STATUS) + "; it waits for a new encode";
        outcome->source_stays = true;
        outcome->retry = true;
        return;
    }
    mp3_facts mp3{};
    bool parsed = ours && slot->part_fd >= 0 && inspect_mp3_fd(slot->part_fd, &mp3);
    bool holds = parsed && holds_all_audio(slot->facts, mp3);
    int error = 0;
    if (status == 0 && holds && !claim_still_ours(*slot)) {
        // A server that took the claim over (this one stood still for
        // longer than a claim lasts) encodes the source itself: one result.
        drop_part(slot);
        outcome->result = "claim taken over by another server during the encode, result discarded";
        outcome->source_stays = true;
        return;
    }
    if (status == 0 && holds) {
        error = commit_result(slot);
        if (error == 0) {
            outcome->output = slot->output;
            outcome->out_rate = mp3.rate;
            outcome->out_bitrate = mp3.bitrate;
            // The first frame of a VBR stream tells nothing of the rest.
            struct stat st;
            if (vbr_quality >= 0 && mp3.samples > 0 && fstat(slot->part_fd, &st) == 0) {
                double seconds = (double)mp3.samples / mp3.rate;
                outcome->out_bitrate = (uint32_t)((double)st.st_size * 8.0 / seconds / 1000.0 + 0.5) * 1000;
                outcome->variable_rate = true;
            }
            if (!slot->note.empty()) outcome->note = slot->note;
            if (slot->tries > 0) {
                retry_forget(key_of(file.name, slot->before));
                outcome->note = "try " + std::to_string(slot->tries + 1) + " of " + std::to_string(retries + 1);
            }
            if (!after.present)
                outcome->note = "source removed during the encode";
            else
                slot->dispose = true;
            return;
        }
    }
    drop_part(slot);
    if (is_space_error(error) || (error == 0 && free_bytes() < room_for(*slot))) {
        space_wanted = room_for(*slot);
        outcome->result = "no space left in " + folder_name() + "; it waits until there is room";
        outcome->source_stays = true;
        outcome->retry = true;
        return;
    }
    if (error != 0) {
        outcome->result =
            "cannot write the result in " + folder_name() + ": " + strerror(error) + "; it waits for a new encode";
        outcome->source_stays = true;
        outcome->retry = true;
        return;
    }
    if (!ours) {
        struct stat st;
        outcome->result = lstat(slot->part.c_str(), &st) == 0 ? "result replaced during the encode"
                                                              : "result removed during the encode";
    } else if (status != 0) {
        outcome->result = "encoder failed";
    } else if (!parsed) {
        outcome->result = std::string("encoder failed: ") + mp3.why;
    } else {
        char text[160];
        double carried = (double)(mp3.samples - (mp3.tagged ? mp3.delay + mp3.padding : 0)) / mp3.rate;
        snprintf(text,
                 sizeof text,
                 "encoder failed: result holds %.2f s of %.2f s",
                 carried,
                 (double)slot->facts.frames / slot->facts.rate);
        outcome->result = text;
    }
    if (!after.present) {
        outcome->note = "source removed during the encode";
        return;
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
    for (unlogged_job& u : unlogged) {
        if (u.slot.claim_fd < 0 || now_ms - u.slot.refreshed_ms < CLAIM_REFRESH_MS) continue;
        futimens(u.slot.claim_fd, nullptr);
        u.slot.refreshed_ms = now_ms;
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
    // A file that a process of this machine still writes is no job yet,
    // whatever its header says.
    if (held_for_writing(file.name.c_str())) return 0;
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
    // A copy that pauses, or a recorder that has not yet written its sizes:
    // taken only once it has stood unchanged for the stall time.
    if (kind == SOURCE_ARRIVING && now.epoch_ms - file.modified_ms < STALL_MS) return 0;
    std::string placeholder_note;
    if (kind == SOURCE_ARRIVING && facts.placeholders && facts.frames > 0) {
        kind = SOURCE_OK;
        placeholder_note = "the header held placeholder sizes; encoded as far as its data goes";
    }

    std::string part = part_name_of(file.name);
    std::string claim;
    int claim_fd = -1;
    if (!take_claim(file.name, part, &claim, &claim_fd)) return 0;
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
    slot->part = part;
    slot->part_fd = -1;
    slot->made = source_state{};
    slot->output.clear();
    slot->dispose = false;
    slot->note = placeholder_note;
    slot->refreshed_ms = now.epoch_ms;
    slot->tries = tries_made(key_of(file.name, before));
    started_in_check.push_back(file.name);

    announce_job(file, raw);
    if (log_job_start(file) < 0) {
        release_claim(slot);
        block_on_log();
        return 0;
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
    slot->part_fd = open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (slot->part_fd < 0 && errno == EEXIST) {
        // Only a job that holds the claim writes under this name, and we
        // hold it: what is there was left by a job that died.
        unlink(part.c_str());
        slot->part_fd = open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (slot->part_fd < 0) {
        int e = errno ? errno : EIO;
        if (is_space_error(e) || e == EIO) {
            space_wanted = room_for(*slot);
            outcome.result = "no space left in " + folder_name() + "; it waits until there is room";
            outcome.source_stays = true;
            outcome.retry = true;
            return end_job(slot, outcome);
        }
        outcome.result = std::string("cannot create the result: ") + strerror(e);
        keep_failed_source(file.name, raw ? "rac" : "wac", &outcome);
        return end_job(slot, outcome);
    }
    {
        // The file just created, not whatever its name may lead to by now.
        struct stat st;
        slot->made = fstat(slot->part_fd, &st) == 0 ? state_from(st) : source_state{};
    }
    encoder_command command;
    build_encoder_command(file.name, part, raw, &command);
    if (event_output()) {
        event_line("Now executing: " + printable(command.shown));
    } else if (parallel_jobs <= 1) {
        new_line();
        new_line();
        new_line();
        write_text("     Now executing: " + printable(command.shown));
        new_line();
    }
    set_result_file(slot->part_fd);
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

bool may_start_jobs() { return !stop_requested() && !stop_starting && !log_blocked; }

int run_jobs(const std::vector<found_file>& jobs, int raw)
{
    // The list is the search's; a job may remove files further down.
    for (size_t i = 0; i < jobs.size(); i++) {
        // A stop lets the running jobs end but starts no new one.
        if (!may_start_jobs()) break;
        job_slot* slot = free_slot();
        while (!slot) {
            if (reap(true) < 0) return -1;
            slot = free_slot();
        }
        if (!may_start_jobs()) break;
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

// --- recovery -------------------------------------------------------------
// What a server that ended in the middle of a job left: its claim, its
// temporary result, the source hidden under the claim's name. The claim
// says which of these belong together, and whether the result had been
// given its name.

bool is_claim_base(const std::string& n)
{
    const size_t prefix = strlen(".pellitor-claim.");
    if (n.size() != prefix + 16 || n.compare(0, prefix, ".pellitor-claim.") != 0) return false;
    for (size_t i = prefix; i < n.size(); i++)
        if (!isxdigit((unsigned char)n[i])) return false;
    return true;
}

std::vector<std::string> folder_names()
{
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    if (!dir) return names;
    struct dirent* e;
    while ((e = readdir(dir)) != nullptr) names.push_back(e->d_name);
    closedir(dir);
    return names;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Sets the dead job straight. Returns the log record of what was found and done.
std::string recover_job(const std::string& claim, const claim_info& given, const std::vector<std::string>& names)
{
    claim_info c = given;
    // The source's name is trusted only when it is the claim's own.
    const bool named = !c.source.empty() && claim_name_of(c.source) == claim;
    const bool known_owner = c.parsed;
    c.parsed = named;  // also a claim of an earlier release, which gives the name alone

    std::string found = "claim of " + (known_owner ? c.owner.host + " process " + std::to_string(c.owner.pid)
                                                   : std::string("an unknown server"));
    std::string done;
    const std::string hash = claim.substr(strlen(".pellitor-claim."));
    // The result, if it had been given its name.
    std::string result;
    if (c.committed) {
        for (const std::string& n : names) {
            struct stat st;
            if (n.empty() || n[0] == '.' || lstat(n.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if ((uint64_t)st.st_dev == c.commit_device && (uint64_t)st.st_ino == c.commit_inode &&
                (uint64_t)st.st_size == c.commit_size)
                result = n;
        }
        // A result in the result folder, or beside a source in a subfolder,
        // has one of the names its job would have given it.
        std::string base = c.parsed ? placed_in(out_folder, output_name_of(c.source)) : std::string();
        if (result.empty() && base.find('/') != std::string::npos) {
            base.resize(base.size() - 3);
            for (int n = 0, missing = 0; n <= MAX_KEEP_SUFFIX && missing < 20 && result.empty(); n++) {
                std::string candidate = n == 0 ? base + "MP3" : base + std::to_string(n) + ".MP3";
                struct stat st;
                if (lstat(candidate.c_str(), &st) != 0) {
                    missing++;
                    continue;
                }
                missing = 0;
                if (S_ISREG(st.st_mode) && (uint64_t)st.st_dev == c.commit_device &&
                    (uint64_t)st.st_ino == c.commit_inode && (uint64_t)st.st_size == c.commit_size)
                    result = candidate;
            }
        }
    }
    // Temporary results of the job: of no use, whatever they hold.
    for (const std::string& n : names) {
        if (!starts_with(n, ".pellitor-part." + hash + ".")) continue;
        if (unlink(n.c_str()) == 0) {
            found += ", temporary result " + printable(n);
            done += (done.empty() ? "" : "; ") + std::string("removed ") + printable(n);
        }
    }
    // A source hidden at its disposal.
    std::vector<std::string> hidden;
    for (const std::string& n : names)
        if (starts_with(n, claim + ".done")) hidden.push_back(n);
    if (!result.empty()) {
        found += ", result " + printable(result) + " complete";
        for (const std::string& h : hidden) {
            found += ", source hidden as " + printable(h);
            if (param_is_yes(P_DELETE)) {
                if (unlink(h.c_str()) == 0) done += (done.empty() ? "" : "; ") + std::string("source deleted");
            } else {
                std::string kept;
                const char* ext = matches_extension(c.source.c_str(), "RAW") ? "rac" : "wac";
                if (move_to_free_name(h, renamed_name_of(c.source, ext), &kept))
                    done += (done.empty() ? "" : "; ") + std::string("source kept as ") + printable(kept);
            }
        }
        if (hidden.empty() && c.parsed) {
            // The source is still under its name: it was encoded, and goes
            // as after any job.
            struct stat st;
            if (lstat(c.source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                found += ", source " + printable(c.source);
                if (param_is_yes(P_DELETE)) {
                    if (unlink(c.source.c_str()) == 0)
                        done += (done.empty() ? "" : "; ") + std::string("source deleted");
                } else {
                    std::string kept;
                    const char* ext = matches_extension(c.source.c_str(), "RAW") ? "rac" : "wac";
                    if (keep_source(c.source, ext, &kept))
                        done += (done.empty() ? "" : "; ") + std::string("source kept as ") + printable(kept);
                }
            }
        }
    } else {
        for (const std::string& h : hidden) {
            found += ", source hidden as " + printable(h);
            if (!c.parsed) continue;
            std::string back;
            if (rename_no_replace(h.c_str(), c.source.c_str()) == 0)
                back = c.source;
            else if (!move_to_free_name(h, renamed_name_of(c.source, "new"), &back))
                continue;
            done += (done.empty() ? "" : "; ") + std::string("source put back as ") + printable(back);
        }
        if (c.parsed) done += (done.empty() ? "" : "; ") + std::string("the source waits for a new encode");
    }
    sync_folder();
    std::string text = "Recovered: " + printable(c.parsed ? c.source : claim) + "\n";
    text += "      Found     : " + printable(found) + "\n";
    if (!done.empty()) text += "      Done      : " + printable(done) + "\n";
    return text + "\n";
}

// Looks for what servers that ended in the middle of a job left, and
// sets it straight. Claims of this host's dead servers go at once.
int recover_leftovers()
{
    std::vector<std::string> names = folder_names();
    clock_reading now;
    hooks()->read_clock(&now);
    int r = 0;
    for (const std::string& n : names) {
        if (!is_claim_base(n)) continue;
        std::string text;
        struct stat st;
        if (!read_small_file(n, &text, &st) || holds_claim_file(st)) continue;
        claim_info c = parse_claim(text);
        if (!maker_is_gone(c, st, now.epoch_ms, CLAIM_STALE_MS)) continue;
        std::string aside = break_claim(n, st, now.epoch_ms);
        if (aside.empty()) continue;
        // What was there before the break: a job that claims the source anew
        // once the claim has moved keeps its own files.
        std::string record = recover_job(n, c, names);
        unlink(aside.c_str());
        sync_folder();
        if (log_record(record) < 0) r = -1;
        if (event_output()) event_line("Recovered: " + printable(c.parsed ? c.source : n));
    }
    // Temporary results whose claim is gone: a server ended between the two.
    for (const std::string& n : names) {
        if (!starts_with(n, ".pellitor-part.")) continue;
        std::string hash = n.substr(strlen(".pellitor-part."), 16);
        struct stat st;
        if (lstat((".pellitor-claim." + hash).c_str(), &st) == 0) continue;
        bool mine = false;
        for (const job_slot& s : slots)
            if (s.busy && s.part == n) mine = true;
        if (mine || lstat(n.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unlink(n.c_str()) != 0) continue;
        sync_folder();
        if (log_record("Recovered: " + printable(n) +
                       "\n      Found     : temporary result without a claim\n      Done      : removed\n\n") < 0)
            r = -1;
    }
    return r;
}

// The log took no entry: no new job starts until it does, and the
// operator is told.
void block_on_log()
{
    if (log_blocked) return;
    log_blocked = true;
    std::string text = std::string(log_error_text()) + "; no new jobs until it can be written";
    set_last_result(text);
    if (event_output()) {
        event_line(text);
    } else {
        show_server_screen();
        new_line();
        write_text("     " + printable(text));
        new_line();
    }
}

// Writes what waited for the log; 1 when nothing waits any more.
int retry_log()
{
    if (!log_blocked) return 1;
    while (!unlogged.empty()) {
        unlogged_job& u = unlogged.front();
        restore_entry(u.slot);
        if (log_job_finish(u.slot.file, u.outcome) < 0) return 0;
        job_slot s = u.slot;
        unlogged.erase(unlogged.begin());
        if (finish_source(&s) < 0) {
            release_claim(&s);
            return 0;
        }
        release_claim(&s);
    }
    // Whether it takes entries again.
    if (log_record("") < 0) return 0;
    log_blocked = false;
    std::string text = "the log can be written again; jobs go on";
    set_last_result(text);
    if (event_output()) event_line(text);
    return 1;
}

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
    if (!same_state(before, state_of(name))) {
        *kept = name;
        errno = 0;
        return -1;
    }
    if (!move_to_free_name(name, claim_name_of(name) + ".done", &own)) return 0;
    // The move itself sets the change time; the rest has to be as before.
    source_state moved = state_of(own);
    moved.changed_ns = before.changed_ns;
    const bool same = before.present && same_state(before, moved);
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
    // Appended to: the log moves up only once it is due, between entries
    // of a server that is running, so that failed starts cost no history.
    clock_reading now;
    hooks()->read_clock(&now);
    sync_folder();
    std::string text = "Server started : " + date_text(now) + " At  " + clock_text(now) + "\n";
    if (!pickup.empty()) text += "Pickup         : " + pickup + "\n";
    if (!folder_sync_note.empty()) text += "      Note      : " + printable(folder_sync_note) + "\n";
    return append_entry(text + "\n", true, O_CREAT);
}

int log_job_start(const found_file& file)
{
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
        // The log has to take entries before a job starts.
        if (append_entry("", false) < 0) return -1;
    } else {
        rotate_if_due();
        if (append_entry(text, false) < 0) return -1;
        entry_open = true;
    }
    entry_head = text;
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
    clock_reading now;
    hooks()->read_clock(&now);
    int32_t end = seconds_of_day(now.hour, now.minute, now.second);
    // A job that runs past midnight ends on the next day.
    if (end < job_start_seconds) end += SECONDS_PER_DAY;
    int32_t total = end - job_start_seconds;
    std::string text = parallel_jobs > 1 ? pending_start : std::string();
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
    last_entry = parallel_jobs > 1 ? text : entry_head + text;
    // Synced: the source is touched only once its entry is on the disk.
    if (parallel_jobs > 1) rotate_if_due();
    if (append_entry(text, true) < 0) return -1;
    pending_start.clear();
    entry_open = false;
    std::vector<std::string> waiting;
    waiting.swap(deferred_entries);
    for (const std::string& entry : waiting) log_entry(entry);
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

namespace {

int log_record(const std::string& text)
{
    if (text.empty()) return append_entry(text, false);
    rotate_if_due();
    return append_entry(text, true);
}

int log_note(const std::string& name, const std::string& note)
{
    if (event_output()) event_line("Note: " + printable(name) + ": " + printable(note));
    return log_record("Note: " + printable(name) + "\n      Note      : " + printable(note) + "\n\n");
}

}  // namespace

const char* log_error_text() { return log_error; }

int stop_asked_during_check() { return stop_starting ? 1 : 0; }

int run_wav_jobs() { return run_jobs(current_search, 0); }
int run_raw_jobs() { return run_jobs(current_search, 1); }

int log_entry(const std::string& text)
{
    if (entry_open) {
        deferred_entries.push_back(text);
        return 0;
    }
    // A log that takes nothing stops new jobs, never the server.
    if (log_record(text) < 0) block_on_log();
    return 0;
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
    // One look at the machine's writers per check.
    forget_writers();
    // What waits for the log goes first; while the log takes nothing, no
    // job starts.
    if (!retry_log()) return 0;
    if (recover_leftovers() < 0) block_on_log();
    if (log_blocked) return 0;
    // After a full disk, jobs start again once there is room.
    if (space_wanted > 0) {
        if (free_bytes() < space_wanted) return 0;
        space_wanted = 0;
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
        if (!may_start_jobs() || (started_in_check.size() == started_before && running_jobs == 0)) {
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
