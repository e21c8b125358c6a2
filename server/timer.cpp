#include "server/timer.h"

#include "server/jobs.h"
#include "server/params.h"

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
    if (tick_count >= timer_count) result = due_check();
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
