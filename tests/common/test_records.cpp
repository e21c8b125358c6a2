// Every unit-test program works for one decoder whose messages go to
// standard error, as the program prints them.
#include <cstdio>

#include "base/base.h"

namespace {

void to_stderr(void*, int, int, const char* text) { std::fputs(text, stderr); }

decoder_records test_records;

struct bind_at_start {
    bind_at_start()
    {
        test_records.report.sink = to_stderr;
        bind_records(&test_records);
    }
} bind_now;

}  // namespace
