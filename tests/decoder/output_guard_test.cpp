// Times of -ss/-du, their rounding to samples, and the exit statuses of -es.
#include "decoder/output_guard.h"

#include <gtest/gtest.h>

namespace {

// Only the leading part of a time may be large: "90:00" is 5400 s, but "1:60" is refused. Decimals
// belong to the seconds and need a digit on both sides of the point. Nine digits of seconds still
// fit int64_t as nanoseconds, about 10^18; the same number of hours would need 3.6 * 10^21 and is
// refused.
TEST(Time, Forms)
{
    const struct {
        const char* text;
        int ok;
        int64_t ns;
    } cases[] = {
        {"90", 1, 90000000000},
        {"90.25", 1, 90250000000},
        {"0", 1, 0},
        {"0.000000001", 1, 1},
        {"1:30", 1, 90000000000},
        {"1:30.5", 1, 90500000000},
        {"01:02:03.250", 1, 3723250000000},
        {"90:00", 1, 5400000000000},  // minutes alone may pass 59
        {"999999999", 1, 999999999000000000},
        {"-1", 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"1:60", 0, 0},
        {"1:60:00", 0, 0},
        {"1.5:30", 0, 0},
        {"1:2:3:4", 0, 0},
        {"1.", 0, 0},
        {".5", 0, 0},
        {"1e3", 0, 0},
        {"1:", 0, 0},
        {" 1", 0, 0},
        {"0.0000000001", 0, 0},  // more than 9 decimals
        {"9999999999", 0, 0},
        {"999999999:00:00", 0, 0},
    };
    for (const auto& c : cases) {
        int64_t ns = -7;
        EXPECT_EQ(parse_time(c.text, &ns), c.ok) << c.text;
        // The value is compared only on success; what a refused text leaves in ns is not fixed
        // here.
        if (c.ok) {
            EXPECT_EQ(ns, c.ns) << c.text;
        }
    }
}

TEST(Time, RoundedToSamplesHalvesUp)
{
    EXPECT_EQ(time_to_samples(12345000000, 44100), 544415);  // 544414.5
    EXPECT_EQ(time_to_samples(50000000, 22050), 1103);       // 1102.5
    EXPECT_EQ(time_to_samples(90000000000, 48000), 4320000);
    EXPECT_EQ(time_to_samples(1, 44100), 0);
    // The plain product of nanoseconds and rate, about 4.8 * 10^22, does not fit 64 bits, so this
    // row fails if it is formed in one int64_t.
    EXPECT_EQ(time_to_samples(999999999000000000, 48000), 47999999952000);
}

TEST(Status, StrictOnlyWithEs)
{
    // outcome is shared by the whole program, so it is reset before and after the test.
    outcome = run_outcome();
    outcome.frames_total = 10;
    EXPECT_EQ(orderly_status(true), 0);
    outcome.strict = 1;
    EXPECT_EQ(orderly_status(false), 0);
    EXPECT_EQ(orderly_status(true), 2);
    outcome.concealed = 1;
    EXPECT_EQ(orderly_status(false), 2);
    // Cleared so that only the missing frames can explain the status below.
    outcome.concealed = 0;
    outcome.frames_total = 0;
    EXPECT_EQ(orderly_status(false), 1);  // no MPEG audio at all
    outcome = run_outcome();
}

}  // namespace
