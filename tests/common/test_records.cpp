// The records a unit test gives the decoding stages: its messages go to
// standard error, as the program prints them.
#include "tests/common/test_records.h"

#include <cstdio>

namespace {

void to_stderr(void*, int, int, const char* text) { std::fputs(text, stderr); }

}  // namespace

test_decoder::test_decoder() : state_(new decoder_state())
{
    link_records(state_.get());
    state_->records.report.sink = to_stderr;
}
