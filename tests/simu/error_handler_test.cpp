/*
 * Drives the error handler through message lookup, formatting, the error memory and process exit.
 * A code selects a printf-style text from a table, the extra arguments fill it in, and the result
 * is captured from stderr. Recoverable errors are also stored in err_mem at error_cntr, global
 * state that outlives a call, so tests that check it reset the counter first.
 */
#include "simu/time_sig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The table is passed without a length, so the last row has to mark its end.
const error_message table[] = {
    {0x10, "cannot open %s (%d)"},
    {0x11, "plain"},
    {0xFF, nullptr},
};

}  // namespace

TEST(ErrorHandler, Lookup)
{
    EXPECT_STREQ(error_message_lookup(0x11, table), "plain");
    EXPECT_STREQ(error_message_lookup(0x12, table), "NO_MESSAGE_AVAILABLE");
}

TEST(ErrorHandler, MessageAndRecoverableClassesReturn)
{
    testing::internal::CaptureStderr();
    error_handler(ERR_MESSAGE, 0x10, 6, table, "x.wav", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\ncannot open x.wav (3)\n");

    error_cntr = 0;
    testing::internal::CaptureStderr();
    error_handler(ERR_RECOVERABLE, 0x12, 2, table);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\nRecoverable Error 0x12  Module 2  \nNO_MESSAGE_AVAILABLE");
    EXPECT_EQ(error_cntr, 1);
    EXPECT_EQ(err_mem[0][1], 0x12);
}

TEST(ErrorHandler, ErrorMemoryWrapsAfterHundred)
{
    error_cntr = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) error_handler(ERR_RECOVERABLE, 0x11, 1, table);
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.find("wrap around"), std::string::npos);
    EXPECT_EQ(error_cntr, 100);
    testing::internal::CaptureStderr();
    error_handler(ERR_RECOVERABLE, 0x10, 1, table, "f", 1);
    std::string s = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s,
              "\n\nRecoverable Error 0x10  Module 1  \ncannot open f (1)"
              "\n\nerror_memory full: wrap around !!!");
    // The 101st error went to slot 0 and replaced the oldest entry, while slot 1 still holds its
    // earlier code.
    EXPECT_EQ(error_cntr, 1);
    EXPECT_EQ(err_mem[0][1], 0x10);
    EXPECT_EQ(err_mem[1][1], 0x11);
}

TEST(ErrorHandlerDeathTest, FatalAndNewSyncEndWithMinusOne)
{
    // A status of -1 is seen as 255 because the parent receives the low eight bits.
    EXPECT_EXIT(error_handler(ERR_FATAL, 0x10, 6, table, "a.wav", 2),
                testing::ExitedWithCode(255),
                "\n\nFatal Error 0x10  Module 6  \n\ncannot open a.wav \\(2\\)\n\nbetter luck next time, bye\n\n");
    EXPECT_EXIT(error_handler(ERR_NEW_SYNC, 0x11, 6, table),
                testing::ExitedWithCode(255),
                "New-Sync Error 0x11  Module 6\nplain");
    EXPECT_EXIT(error_handler(9, 0x11, 6, table), testing::ExitedWithCode(255), "");
}
