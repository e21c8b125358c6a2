// The decoder the Layer III tests work with, as a program's stages do: its
// records go to every call.
#pragma once
#include "tests/common/test_records.h"

inline test_decoder l3dec;
