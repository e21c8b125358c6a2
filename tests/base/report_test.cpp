/*
 * Checks the text that report_error prints and when an error stops decoding. With errors ignored,
 * each one is printed and decoding goes on; otherwise the first one sets stop_number and later
 * reports stay silent until it is cleared. Output is observed by capturing stderr around the
 * calls.
 */
#include "base/base.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/test_records.h"

namespace {

std::string reported(decoder_records* d, uint16_t number)
{
    // Ignoring is on just for this call. Without it the first error would stop decoding, and the
    // following cases on the same decoder would print nothing.
    set_error_ignore(&d->report, 1);
    testing::internal::CaptureStderr();
    report_error(d, number);
    std::string s = testing::internal::GetCapturedStderr();
    set_error_ignore(&d->report, 0);
    return s;
}

}  // namespace

TEST(ReportError, IgnoredErrorsPrintAndReturn)
{
    test_decoder dec;
    struct {
        uint16_t number;
        const char* text;
    } cases[] = {
        {0x300a, "\n\nERROR (300a): frame too long\n"},
        {0x3004, "\n\nERROR (3004): (calc...crc) transmission error (crcs not equal)"},
        {0x0001, "\n\nERROR (1): Layer 1 not implemented."},
        {0x2001, "\n\nERROR (2001): (decode_l2) illegal bitrate/mode combination\n"},
        {0x6001, "\n\nERROR (6001): Format not allowed for this \nbitrate/sampling frequency combination\n"},
        {0x1234, "\n\nERROR (1234): Unknown error number \n"},
        {0x5006, "\n\nERROR (5006): Unknown error number \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(reported(dec.records(), c.number), c.text) << std::hex << c.number;
    EXPECT_EQ(error_ignore(&dec->records.report), 0);
}

TEST(ReportError, StopsDecodingUnlessIgnored)
{
    test_decoder dec;
    report_record* rr = &dec->records.report;
    set_error_ignore(rr, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(report_error(dec.records(), 0x300a), 1);
    EXPECT_TRUE(decoding_stopped(rr));
    // Nothing more is said after the error that stopped decoding.
    EXPECT_EQ(report_error(dec.records(), 0x3004), 1);
    report_once(rr, 0x300b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\nERROR (300a): frame too long\n");
    // stop_number is the whole stop state: zero means decoding may run.
    rr->stop_number = 0;
    EXPECT_FALSE(decoding_stopped(rr));
}

TEST(ReportError, SilentWithoutSink)
{
    // Zero-initialised records have no sink and do not ignore errors, so the error number is still
    // recorded although nothing is printed.
    decoder_records quiet{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(report_error(&quiet, 0x3004), 1);
    EXPECT_EQ(quiet.report.stop_number, 0x3004);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
