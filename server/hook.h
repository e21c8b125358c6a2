// The operator's program run after every job (/onjob:PROGRAM): started
// directly, never through a command interpreter, with the job's facts in
// its environment, watched without ever holding up the server.
#ifndef SERVER_HOOK_H
#define SERVER_HOOK_H

#include <cstdint>
#include <string>
#include <vector>

// A hook that runs longer is killed, with everything it started.
const int64_t HOOK_LIMIT_MS = 60000;
// Hooks running at once; the ones behind them wait their turn.
const int MAX_RUNNING_HOOKS = 16;
const int MAX_WAITING_HOOKS = 1000;

// What the hook is told of one job.
struct hook_job {
    std::string source;  // PELLITOR_SOURCE
    std::string result;  // PELLITOR_RESULT, empty when the job failed
    std::string status;  // PELLITOR_STATUS: "done", "failed" or "retry"
    std::string reason;  // PELLITOR_REASON
    double seconds;      // PELLITOR_SECONDS
    uint64_t bytes;      // PELLITOR_BYTES
};

// How one run of the hook ended, for the log.
struct hook_report {
    hook_job job;
    std::string ended;       // "exit 0", "killed by SIGSEGV", "killed after the 60 s time limit", ...
    std::string first_line;  // of what it wrote to its output, control characters as '?'
    int exit_status;         // -1 when it did not exit by itself
};

// Runs program for the job as soon as a place is free. limit_ms is
// HOOK_LIMIT_MS but for tests. 1 started or waiting, 0 dropped because too
// many wait (*report says so).
int hook_run(const std::string& program, const hook_job& job, int64_t limit_ms, hook_report* report);
// Reads the output of the running hooks, ends the ones past their limit,
// starts waiting ones, and appends a report for each that ended. Never
// waits. The number of hooks still running or waiting.
int hook_poll(std::vector<hook_report>* ended);
int hooks_pending();

// The environment of a hook: the server's own without any PELLITOR_
// variable, then the job's.
std::vector<std::string> hook_environment(const char* const* base, const hook_job& job);

// The log entry of one ended hook.
std::string hook_log_text(const hook_report& report);

#endif
