// The tick counter and the handler that starts the job checks.
#ifndef SERVER_TIMER_H
#define SERVER_TIMER_H

#include <cstdint>

#include "server/platform.h"

extern uint16_t tick_count;
// The handler that was in force before the server took the tick over.
extern tick_handler saved_tick_handler;

const uint16_t TICKS_AT_INSTALL = 1050;

int timer_tick();
void install_timer();
void remove_timer();

// The routine timer_tick runs when a check is due; check_for_jobs unless
// replaced (tests count the checks with it).
typedef int (*check_routine)();
void set_check_routine(check_routine routine);

#endif
