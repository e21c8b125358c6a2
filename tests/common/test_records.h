// The records of one decoder, as a test owns them: zeroed and linked, its
// messages going to standard error as the program prints them.
#pragma once
#include <memory>

#include "session/records.h"

class test_decoder {
public:
    test_decoder();
    decoder_records* records() { return &state_->records; }
    decoder_state* operator->() { return state_.get(); }

private:
    std::unique_ptr<decoder_state> state_;
};
