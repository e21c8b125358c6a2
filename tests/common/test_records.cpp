// Every unit-test program works for one decoder whose messages go to
// standard error, as the program prints them.
#include "tests/common/test_records.h"

#include <cstdio>

namespace {

void to_stderr(void*, int, int, const char* text) { std::fputs(text, stderr); }

decoder_state test_state;

struct bind_at_start {
    bind_at_start()
    {
        link_records(&test_state);
        test_state.records.report.sink = to_stderr;
        bind_records(&test_state.records);
    }
} bind_now;

}  // namespace

test_decoder::test_decoder() : state_(new decoder_state())
{
    link_records(state_.get());
    state_->records.report.sink = to_stderr;
}
