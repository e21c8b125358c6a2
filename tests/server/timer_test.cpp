/*
 * Drives the tick handler by hand, without waiting for real time, and records at which ticks the
 * check routine runs; also checks that the previous handler is saved and restored.
 */
#include "server/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/params.h"

namespace {

int checks = 0;
int count_check()
{
    checks++;
    return 0;
}

// The ticks (1-based, counted from the install) at which the first checks run.
std::vector<int> check_ticks(uint16_t count, int ticks)
{
    timer_count = count;
    set_check_routine(count_check);
    install_timer();
    std::vector<int> at;
    for (int t = 1; t <= ticks; t++) {
        int before = checks;
        timer_tick();
        if (checks != before) at.push_back(t);
    }
    remove_timer();
    set_check_routine(nullptr);
    return at;
}

// The counter starts part of the way up, so the first check comes at tick count - 1050, or at tick
// 1 if that is smaller: 1091 gives 41, then 41 + 1091 = 1132. A count of 0 acts like 1.
TEST(Timer, TickArithmetic)
{
    const struct {
        uint16_t count;
        int ticks;
        std::vector<int> expect;
    } cases[] = {
        {1091, 3000, {41, 1132, 2223}},
        {1051, 2200, {1, 1052, 2103}},
        {1052, 2200, {2, 1054, 2106}},
        {200, 450, {1, 201, 401}},
        {1, 3, {1, 2, 3}},
        {0, 3, {1, 2, 3}},
        {65535, 64486, {64485}},
    };
    for (const auto& c : cases) EXPECT_EQ(check_ticks(c.count, c.ticks), c.expect) << c.count;
}

TEST(Timer, InstallSavesAndRemoveRestores)
{
    set_tick_handler(nullptr);
    install_timer();
    EXPECT_EQ(tick_count, TICKS_AT_INSTALL);
    EXPECT_EQ(get_tick_handler(), &timer_tick);
    EXPECT_EQ(saved_tick_handler, nullptr);
    remove_timer();
    EXPECT_EQ(get_tick_handler(), nullptr);
}

}  // namespace
