#include "server/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

platform_hooks active_hooks = {system_clock, system_search, system_probe, system_command, system_start, system_poll};

// Terminal state. The saved mode is taken once; raw mode is re-entered
// after every child process.
bool terminal_opened = false;
bool keyboard_is_tty = false;
bool screen_is_tty = false;
bool have_saved_mode = false;
bool raw_mode_on = false;
struct termios saved_mode;
volatile sig_atomic_t stop_flag = 0;

std::string* capture = nullptr;
int plain_column = 0;  // characters written since the last new line
int silent_platform = 0;

// Keyboard bytes read but not yet handed out.
unsigned char key_bytes[64];
int key_len = 0;
int key_pos = 0;
int ready_key = -1;

tick_handler current_handler = nullptr;
bool handler_running = false;
int64_t tick_base_ns = 0;
int64_t ticks_since_base = 0;
int64_t next_tick_ns = 0;

void on_stop_signal(int) { stop_flag = 1; }

int64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int64_t tick_deadline(int64_t n) { return tick_base_ns + tick_offset_ns(n); }

void restart_ticks(int64_t now)
{
    tick_base_ns = now;
    ticks_since_base = 1;
    next_tick_ns = tick_deadline(1);
}

void enter_raw_mode()
{
    if (!keyboard_is_tty || !have_saved_mode || raw_mode_on) return;
    struct termios raw = saved_mode;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_mode_on = true;
}

void leave_raw_mode()
{
    if (!raw_mode_on) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    raw_mode_on = false;
}

void emit(const char* text, size_t length)
{
    if (capture) {
        capture->append(text, length);
        return;
    }
    fwrite(text, 1, length, stdout);
    fflush(stdout);
}

void emit_code(const char* code)
{
    if (capture || !screen_is_tty) return;
    emit(code, strlen(code));
}

bool plain_screen() { return capture != nullptr || !screen_is_tty; }

// Waits until stdin has input or the timeout passes; 1 when input is there.
int wait_input(int64_t timeout_ns)
{
    if (!keyboard_is_tty) {
        if (timeout_ns > 0) {
            struct timespec ts;
            ts.tv_sec = (time_t)(timeout_ns / 1000000000LL);
            ts.tv_nsec = (long)(timeout_ns % 1000000000LL);
            nanosleep(&ts, nullptr);
        }
        return 0;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    struct timeval tv;
    if (timeout_ns < 0) timeout_ns = 0;
    tv.tv_sec = (time_t)(timeout_ns / 1000000000LL);
    tv.tv_usec = (suseconds_t)((timeout_ns % 1000000000LL) / 1000);
    int r = select(STDIN_FILENO + 1, &set, nullptr, nullptr, &tv);
    return r > 0 ? 1 : 0;
}

// Takes the next key out of the byte buffer. Escape sequences of cursor and
// function keys arrive in one piece and are dropped whole, so that only a
// lone ESC counts as ESC.
int next_buffered_key()
{
    while (key_pos < key_len) {
        int c = key_bytes[key_pos++];
        if (c == 27 && key_pos < key_len && (key_bytes[key_pos] == '[' || key_bytes[key_pos] == 'O')) {
            int introducer = key_bytes[key_pos++];
            if (introducer == '[') {
                while (key_pos < key_len && key_bytes[key_pos] >= 0x20 && key_bytes[key_pos] <= 0x3F) key_pos++;
            }
            if (key_pos < key_len) key_pos++;  // final byte
            continue;
        }
        return c;
    }
    return -1;
}

}  // namespace

platform_hooks* hooks() { return &active_hooks; }

void reset_hooks()
{
    active_hooks.read_clock = system_clock;
    active_hooks.search_files = system_search;
    active_hooks.probe_file = system_probe;
    active_hooks.run_command = system_command;
    active_hooks.start_command = system_start;
    active_hooks.poll_command = system_poll;
}

void system_clock(clock_reading* now)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    now->year = local.tm_year + 1900;
    now->month = local.tm_mon + 1;
    now->day = local.tm_mday;
    now->day_of_week = local.tm_wday;
    now->hour = local.tm_hour;
    now->minute = local.tm_min;
    now->second = local.tm_sec;
    now->hundredths = (int)(ts.tv_nsec / 10000000L);
    now->epoch_ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000L;
}

static bool is_program(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int locate_program(const char* name)
{
    // Relative entries ("", ".", "bin") would be looked up in the watched
    // folder, where anyone who can upload could put a program of that name;
    // they are dropped from PATH for the encoder too.
    const char* path = getenv("PATH");
    const std::string given = path ? path : "";
    std::string dirs;
    bool found = false;
    size_t start = 0;
    for (;;) {
        size_t end = given.find(':', start);
        std::string dir = given.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && dir[0] == '/') {
            dirs += (dirs.empty() ? "" : ":") + dir;
            found = found || is_program(dir + "/" + name);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (dirs != given && setenv("PATH", dirs.c_str(), 1) != 0) return 0;
    if (found) return 1;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    self[n] = '\0';
    std::string here(self);
    size_t slash = here.rfind('/');
    if (slash == std::string::npos) return 0;
    here.resize(slash);
    if (!is_program(here + "/" + name)) return 0;
    std::string grown = dirs.empty() ? here : dirs + ":" + here;
    return setenv("PATH", grown.c_str(), 1) == 0 ? 1 : 0;
}

int matches_extension(const char* name, const char* extension)
{
    size_t n = strlen(name);
    size_t e = strlen(extension);
    if (n < e + 1) return 0;
    if (name[n - e - 1] != '.') return 0;
    return strcasecmp(name + n - e, extension) == 0 ? 1 : 0;
}

static void fill_found(const char* name, const struct stat& st, found_file* out)
{
    out->name = name;
    out->size = (uint64_t)st.st_size;
    out->modified_ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000L;
}

int system_probe(const char* name, found_file* out)
{
    // A link is no job: it could point anywhere, at anything.
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    fill_found(name, st, out);
    return 1;
}

int system_search(const char* extension, std::vector<found_file>* out)
{
    DIR* dir = opendir(".");
    if (!dir) return 0;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (!matches_extension(entry->d_name, extension)) continue;
        found_file f;
        if (!system_probe(entry->d_name, &f)) continue;
        out->push_back(f);
        count++;
    }
    closedir(dir);
    return count;
}

int system_command(const char* command)
{
    const char* shell = getenv("COMSPEC");
    if (!shell || !*shell) shell = "/bin/sh";
    fflush(stdout);
    fflush(stderr);
    // The child gets the terminal in its ordinary mode.
    bool was_raw = raw_mode_on;
    leave_raw_mode();
    pid_t pid = fork();
    if (pid < 0) {
        if (was_raw) enter_raw_mode();
        return -1;
    }
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        // An ignored signal stays ignored across exec: the server's own
        // SIGPIPE setting is not the encoder's.
        signal(SIGPIPE, SIG_DFL);
        execl(shell, shell, "-c", command, (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (was_raw) enter_raw_mode();
    if (r < 0) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// The results of commands run through the blocking hook, for poll.
const int MAX_FINISHED = 64;
struct finished_command {
    int64_t id;
    int status;
};
finished_command finished[MAX_FINISHED];
int finished_count = 0;
int64_t next_finished_id = 1;
}  // namespace

namespace {
int result_file = -1;
}

void set_result_file(int fd) { result_file = fd; }

namespace {
// The process groups of the encoders still running: they go when the
// server goes, on every way out.
const int MAX_STARTED = 128;
pid_t started_groups[MAX_STARTED];
int started_count = 0;

void forget_group(pid_t pid)
{
    for (int i = 0; i < started_count; i++)
        if (started_groups[i] == pid) started_groups[i] = started_groups[--started_count];
}

void end_started_groups()
{
    for (int i = 0; i < started_count; i++) kill(-started_groups[i], SIGKILL);
    started_count = 0;
}

// In the keeper, when the server has died: the whole group goes, the
// keeper with it.
void on_server_gone(int) { kill(0, SIGKILL); }

// The keeper sits between the server and the command interpreter. The
// kernel tells it when the server dies, however that happens, and it then
// kills its process group, so that no encoder finishes a result after
// its server has gone. It hands on the interpreter's exit status, or
// 128 + the signal that ended it.
[[noreturn]] void run_keeper(pid_t server, const char* shell, const char* command, int result)
{
    setpgid(0, 0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    // An ignored signal stays ignored across exec: the server's own
    // SIGPIPE setting is not the encoder's.
    signal(SIGPIPE, SIG_DFL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_server_gone;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (getppid() != server) kill(0, SIGKILL);  // gone before the request took hold
    pid_t child = fork();
    if (child < 0) _exit(127);
    if (child == 0) {
        signal(SIGUSR1, SIG_DFL);
        if (result >= 0) {
            // dup2 leaves the copy open across exec; the same number would
            // keep its close-on-exec flag.
            if (result == RESULT_FD) {
                fcntl(RESULT_FD, F_SETFD, 0);
            } else if (dup2(result, RESULT_FD) < 0) {
                _exit(127);
            }
        }
        execl(shell, shell, "-c", command, (char*)nullptr);
        _exit(127);
    }
    if (result >= 0) close(result);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) _exit(127);
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}
}  // namespace

void end_started_commands() { end_started_groups(); }

int64_t system_start(const char* command)
{
    int result = result_file;
    result_file = -1;
    const char* shell = getenv("COMSPEC");
    if (!shell || !*shell) shell = "/bin/sh";
    fflush(stdout);
    fflush(stderr);
    static bool exit_hooked = false;
    if (!exit_hooked) {
        atexit(end_started_groups);
        exit_hooked = true;
    }
    if (started_count == MAX_STARTED) return -1;
    // Set here, not in the child, where only async-signal-safe calls belong.
    if (result >= 0)
        setenv("TOVIK_OUTPUT_FD", "3", 1);
    else
        unsetenv("TOVIK_OUTPUT_FD");
    // The keyboard stays in its mode: these children run in a group of
    // their own and never read the terminal, and ESC has to come through
    // while they run. A group of its own also means that Ctrl-C at the
    // terminal stops the server from starting jobs but lets the running
    // encodes finish.
    pid_t server = getpid();
    pid_t pid = fork();
    if (result >= 0 && pid != 0) unsetenv("TOVIK_OUTPUT_FD");
    if (pid < 0) return -1;
    if (pid == 0) run_keeper(server, shell, command, result);
    setpgid(pid, pid);  // also here, so that the group exists before any kill
    started_groups[started_count++] = pid;
    return (int64_t)pid;
}

int system_poll(int64_t id, int* status)
{
    int raw_status = 0;
    pid_t r;
    do {
        r = waitpid((pid_t)id, &raw_status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    forget_group((pid_t)id);
    // What is left of the group (an encoder that its interpreter left
    // behind) goes with it.
    if (r > 0) kill(-(pid_t)id, SIGKILL);
    if (r < 0)
        *status = -1;
    else if (WIFSIGNALED(raw_status))
        *status = 128 + WTERMSIG(raw_status);
    else
        *status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
    return 1;
}

namespace {
// The files open for writing anywhere on the machine, as (device, inode),
// from one pass over /proc; a pass serves the calls of half a second, so
// that a check over many waiting files reads /proc once.
struct open_file {
    dev_t device;
    ino_t inode;
};
std::vector<open_file> writers;
int64_t writers_taken_ns = -1;
const int64_t WRITERS_FRESH_NS = 500000000LL;

void scan_writers()
{
    writers.clear();
    DIR* procs = opendir("/proc");
    if (!procs) return;
    struct dirent* p;
    while ((p = readdir(procs)) != nullptr) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds) continue;
        struct dirent* f;
        while ((f = readdir(fds)) != nullptr) {
            if (f->d_name[0] < '0' || f->d_name[0] > '9') continue;
            struct stat st;
            if (stat((base + "/fd/" + f->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Open for writing: the access mode in the descriptor's flags.
            FILE* info = fopen((base + "/fdinfo/" + f->d_name).c_str(), "r");
            if (!info) continue;
            char line[128];
            while (fgets(line, sizeof line, info)) {
                unsigned long flags = 0;
                if (sscanf(line, "flags: %lo", &flags) == 1) {
                    if ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR)
                        writers.push_back({st.st_dev, st.st_ino});
                    break;
                }
            }
            fclose(info);
        }
        closedir(fds);
    }
    closedir(procs);
}
}  // namespace

int held_for_writing(const char* name)
{
    struct stat target;
    if (lstat(name, &target) != 0 || !S_ISREG(target.st_mode)) return 0;
    int64_t now = monotonic_ns();
    if (writers_taken_ns < 0 || now - writers_taken_ns > WRITERS_FRESH_NS) {
        scan_writers();
        writers_taken_ns = monotonic_ns();
    }
    for (const open_file& w : writers)
        if (w.device == target.st_dev && w.inode == target.st_ino) return 1;
    return 0;
}

void forget_writers() { writers_taken_ns = -1; }

int64_t process_start_time(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // The name in parentheses may hold anything; the fields follow its last ')'.
    char* p = strrchr(text, ')');
    if (!p) return -1;
    p++;
    for (int field = 3; field < 22 && p; field++) {
        p = strchr(p + 1, ' ');
    }
    if (!p) return -1;
    return strtoll(p + 1, nullptr, 10);
}

std::string machine_identity()
{
    FILE* f = fopen("/etc/machine-id", "r");
    if (!f) return "";
    char text[64] = "";
    if (!fgets(text, sizeof text, f)) text[0] = '\0';
    fclose(f);
    std::string id = text;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

std::string boot_identity()
{
    FILE* f = fopen("/proc/sys/kernel/random/boot_id", "r");
    if (!f) return "";
    char text[64] = "";
    if (!fgets(text, sizeof text, f)) text[0] = '\0';
    fclose(f);
    std::string id = text;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

int64_t start_by_run_command(const char* command)
{
    int status = hooks()->run_command(command);
    if (finished_count == MAX_FINISHED) return -1;
    finished[finished_count++] = {next_finished_id, status};
    return next_finished_id++;
}

int poll_finished(int64_t id, int* status)
{
    for (int i = 0; i < finished_count; i++) {
        if (finished[i].id != id) continue;
        *status = finished[i].status;
        finished[i] = finished[--finished_count];
        return 1;
    }
    *status = -1;
    return 1;
}

void terminal_open()
{
    if (terminal_opened) return;
    terminal_opened = true;
    keyboard_is_tty = isatty(STDIN_FILENO) != 0;
    screen_is_tty = isatty(STDOUT_FILENO) != 0;
    if (keyboard_is_tty && tcgetattr(STDIN_FILENO, &saved_mode) == 0) have_saved_mode = true;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: waits wake up at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    atexit(terminal_restore);
    enter_raw_mode();
}

void terminal_restore()
{
    leave_raw_mode();
    if (!plain_screen()) fflush(stdout);
}

int stop_requested() { return stop_flag ? 1 : 0; }

void screen_capture(std::string* into)
{
    capture = into;
    plain_column = 0;
}

int event_output() { return capture == nullptr && !screen_is_tty ? 1 : 0; }

void clear_screen()
{
    if (plain_screen()) {
        if (plain_column > 0) new_line();
        return;
    }
    emit_code("\x1b[2J\x1b[H");
}

void write_text(const std::string& text)
{
    if (text.empty()) return;
    emit(text.data(), text.size());
    size_t nl = text.rfind('\n');
    if (nl == std::string::npos)
        plain_column += (int)text.size();
    else
        plain_column = (int)(text.size() - nl - 1);
}

void new_line()
{
    emit("\n", 1);
    plain_column = 0;
}

void goto_xy(int column, int row)
{
    if (column < 1) column = 1;
    if (row < 1) row = 1;
    if (plain_screen()) {
        // Without a cursor the nearest thing is a fresh line, indented.
        if (plain_column > 0) new_line();
        write_text(std::string((size_t)(column - 1), ' '));
        return;
    }
    char code[32];
    snprintf(code, sizeof code, "\x1b[%d;%dH", row, column);
    emit_code(code);
}

void clear_to_eol() { emit_code("\x1b[K"); }

int key_available()
{
    if (ready_key >= 0) return 1;
    if (!keyboard_is_tty) return 0;
    for (;;) {
        int c = next_buffered_key();
        if (c >= 0) {
            ready_key = c;
            return 1;
        }
        if (!wait_input(0)) return 0;
        ssize_t n = read(STDIN_FILENO, key_bytes, sizeof key_bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        if (n <= 0) {
            // The terminal is gone: no more keys, and no busy polling.
            keyboard_is_tty = false;
            return 0;
        }
        key_len = (int)n;
        key_pos = 0;
    }
}

int read_key()
{
    if (!key_available()) return -1;
    int c = ready_key;
    ready_key = -1;
    return c;
}

void sound(int hertz)
{
    (void)hertz;
    if (silent_platform || capture || !screen_is_tty) return;
    emit("\a", 1);
}

void no_sound() {}

void delay_ms(int ms)
{
    if (silent_platform) return;
    int64_t end = monotonic_ns() + (int64_t)ms * 1000000LL;
    for (;;) {
        if (stop_flag) return;
        int64_t left = end - monotonic_ns();
        if (left <= 0) return;
        struct timespec ts;
        ts.tv_sec = (time_t)(left / 1000000000LL);
        ts.tv_nsec = (long)(left % 1000000000LL);
        nanosleep(&ts, nullptr);
    }
}

void set_silent_platform(int silent) { silent_platform = silent; }

tick_handler get_tick_handler() { return current_handler; }

void set_tick_handler(tick_handler handler)
{
    // Counting starts afresh whenever a handler takes over; ticks that pass
    // while none is in force are not the server's.
    if (handler && !current_handler && !handler_running) restart_ticks(monotonic_ns());
    current_handler = handler;
}

int wait_for_tick_or_key()
{
    int64_t now = monotonic_ns();
    if (!current_handler) {
        wait_input(tick_deadline(1) - tick_base_ns);
        return 0;
    }
    if (now < next_tick_ns) {
        if (wait_input(next_tick_ns - now)) return 0;
        now = monotonic_ns();
        if (now < next_tick_ns) return 0;  // a signal woke us
    }
    // Far behind (a long check, a stopped process): those ticks are lost,
    // as they would be while the handler was out or still running.
    if (now - next_tick_ns >= 2 * (tick_deadline(1) - tick_base_ns))
        restart_ticks(now);
    else
        next_tick_ns = tick_deadline(++ticks_since_base);
    tick_handler handler = current_handler;
    handler_running = true;
    int r = handler ? handler() : 0;
    handler_running = false;
    if (r < 0) return -1;
    now = monotonic_ns();
    if (now >= next_tick_ns) restart_ticks(now);
    return 0;
}

// The PC timer runs at 1193182 / 65536 Hz, about 18.2 ticks a second. The
// period is split into whole ns and the rest, since n * 65536e9 would
// overflow after about two hours of ticks.
int64_t tick_offset_ns(int64_t n)
{
    const int64_t per_tick = 65536LL * 1000000000LL / 1193182LL;
    const int64_t rest = 65536LL * 1000000000LL % 1193182LL;
    return n * per_tick + n * rest / 1193182LL;
}
