#include "server/timer.h"

#include "server/job_events.h"
#include "server/jobs.h"
#include "server/params.h"
#include "server/watch.h"

uint16_t tick_count = 0;
tick_handler saved_tick_handler = nullptr;

namespace {
check_routine due_check = check_for_jobs;
}

void set_check_routine(check_routine routine) { due_check = routine ? routine : check_for_jobs; }

int timer_tick()
{
    tick_count = (uint16_t)(tick_count + 1);
    int result = 0;
    if (look_after_hooks(log_entry) < 0) return -1;
    bool due = tick_count >= timer_count;
    // A watched file that has been quiet long enough starts a check at once.
    if (!due && watch_mode() == WATCH_INOTIFY) {
        clock_reading now;
        hooks()->read_clock(&now);
        watch_read(now.epoch_ms);
        due = watch_due(now.epoch_ms, (int64_t)quiet_seconds * 1000) != 0;
    }
    if (due) result = due_check();
    // Tested again: the check itself may take a while, but the counter
    // restarts only once it is over.
    if (tick_count >= timer_count) tick_count = 0;
    return result;
}

void install_timer()
{
    tick_count = TICKS_AT_INSTALL;
    saved_tick_handler = get_tick_handler();
    set_tick_handler(timer_tick);
}

void remove_timer() { set_tick_handler(saved_tick_handler); }
