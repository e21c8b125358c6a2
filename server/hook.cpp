#include "server/hook.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const size_t MAX_FIRST_LINE = 200;

struct waiting_hook {
    std::string program;
    hook_job job;
    int64_t limit_ms;
};

struct running_hook {
    pid_t pid;
    int out_fd;
    int64_t deadline_ns;
    int64_t limit_ms;
    hook_report report;
    bool line_done;
    bool killed;
};

std::deque<waiting_hook> waiting;
std::vector<running_hook> running;
// Reports of hooks that ended while a new one was started.
std::vector<hook_report> ready;

void look_after(std::vector<hook_report>* ended);

int64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string number_text(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Starts one hook. Everything the child needs is made here, before the
// fork, so that the child only calls what is safe there.
bool start(const waiting_hook& w)
{
    std::vector<std::string> env = hook_environment(environ, w.job);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = w.program;
    char* argv[] = {&program[0], nullptr};
    std::string cannot = "pellitor: cannot run " + program + ": ";

    running_hook r;
    r.report.job = w.job;
    r.report.exit_status = -1;
    r.line_done = false;
    r.killed = false;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        r.report.ended = std::string("not started: ") + strerror(errno);
        return false;
    }
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that the time limit ends whatever it started.
        setpgid(0, 0);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (null_in >= 0) dup2(null_in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execve(argv[0], argv, envp.data());
        cannot += strerror(errno);
        cannot += "\n";
        if (write(STDOUT_FILENO, cannot.data(), cannot.size()) < 0) {
            // Nothing more to be done in the child.
        }
        _exit(127);
    }
    close(out[1]);
    if (null_in >= 0) close(null_in);
    if (pid < 0) {
        close(out[0]);
        return false;
    }
    // Also from this side: the group exists before a kill can be needed.
    setpgid(pid, pid);
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
    r.pid = pid;
    r.out_fd = out[0];
    r.deadline_ns = monotonic_ns() + w.limit_ms * 1000000LL;
    r.limit_ms = w.limit_ms;
    running.push_back(r);
    return true;
}

// Takes what the hook wrote: the first line is kept, the rest read and
// dropped, so that a hook that writes a lot never blocks on its output.
void drain(running_hook* r)
{
    char buffer[65536];
    for (int rounds = 0; rounds < 16 && r->out_fd >= 0; rounds++) {
        ssize_t n = read(r->out_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            close(r->out_fd);
            r->out_fd = -1;
            return;
        }
        for (ssize_t i = 0; i < n && !r->line_done; i++) {
            unsigned char c = (unsigned char)buffer[i];
            if (c == '\n') {
                r->line_done = true;
            } else if (r->report.first_line.size() < MAX_FIRST_LINE) {
                r->report.first_line.push_back(c < 0x20 || c == 0x7F ? '?' : (char)c);
            }
        }
    }
}

std::string signal_name(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

}  // namespace

std::vector<std::string> hook_environment(const char* const* base, const hook_job& job)
{
    std::vector<std::string> env;
    for (const char* const* e = base; e && *e; e++)
        if (strncmp(*e, "PELLITOR_", 9) != 0) env.push_back(*e);
    env.push_back("PELLITOR_SOURCE=" + job.source);
    env.push_back("PELLITOR_RESULT=" + job.result);
    env.push_back("PELLITOR_STATUS=" + job.status);
    env.push_back("PELLITOR_REASON=" + job.reason);
    env.push_back("PELLITOR_SECONDS=" + number_text(job.seconds));
    env.push_back("PELLITOR_BYTES=" + std::to_string(job.bytes));
    return env;
}

int hook_run(const std::string& program, const hook_job& job, int64_t limit_ms, hook_report* report)
{
    if ((int)waiting.size() >= MAX_WAITING_HOOKS) {
        report->job = job;
        report->ended = "not run: " + std::to_string(MAX_WAITING_HOOKS) + " hooks were waiting already";
        report->first_line.clear();
        report->exit_status = -1;
        return 0;
    }
    waiting.push_back({program, job, limit_ms});
    look_after(&ready);
    return 1;
}

int hook_poll(std::vector<hook_report>* ended)
{
    ended->insert(ended->end(), ready.begin(), ready.end());
    ready.clear();
    look_after(ended);
    return hooks_pending();
}

int hooks_pending() { return (int)(running.size() + waiting.size() + ready.size()); }

namespace {

void look_after(std::vector<hook_report>* ended)
{
    int64_t now = monotonic_ns();
    for (size_t i = 0; i < running.size();) {
        running_hook& r = running[i];
        if (r.out_fd >= 0) drain(&r);
        if (!r.killed && now >= r.deadline_ns) {
            kill(-r.pid, SIGKILL);
            r.killed = true;
        }
        // Looked at without reaping: while it is a zombie its number
        // cannot pass to another process, so its group can still be killed.
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, (id_t)r.pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
            i++;
            continue;
        }
        // Anything it left behind in its group goes with it.
        kill(-r.pid, SIGKILL);
        int status = 0;
        pid_t w;
        do {
            w = waitpid(r.pid, &status, 0);
        } while (w < 0 && errno == EINTR);
        // Whatever it left in the pipe is read; a child of it that still
        // holds the pipe open is not waited for.
        if (r.out_fd >= 0) {
            drain(&r);
            if (r.out_fd >= 0) close(r.out_fd);
        }
        if (w > 0 && WIFEXITED(status)) {
            r.report.exit_status = WEXITSTATUS(status);
            r.report.ended = "exit " + std::to_string(r.report.exit_status);
        } else if (w > 0 && WIFSIGNALED(status) && r.killed) {
            r.report.ended = "killed after the time limit of " + std::to_string(r.limit_ms / 1000) + " s";
        } else if (w > 0 && WIFSIGNALED(status)) {
            r.report.ended = "killed by " + signal_name(WTERMSIG(status));
        } else {
            r.report.ended = "lost";
        }
        ended->push_back(r.report);
        running.erase(running.begin() + (long)i);
    }
    while (!waiting.empty() && (int)running.size() < MAX_RUNNING_HOOKS) {
        waiting_hook w = waiting.front();
        waiting.pop_front();
        if (!start(w)) {
            hook_report r;
            r.job = w.job;
            r.exit_status = -1;
            r.ended = std::string("not started: ") + strerror(errno ? errno : EAGAIN);
            ended->push_back(r);
        }
    }
}

}  // namespace

std::string hook_log_text(const hook_report& report)
{
    std::string source = report.job.source;
    for (char& c : source)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    std::string text = "Hook: " + source + "\n";
    text += "      Job       : " + report.job.status + "\n";
    text += "      Hook      : " + report.ended + "\n";
    if (!report.first_line.empty()) text += "      First line: " + report.first_line + "\n";
    return text + "\n";
}
