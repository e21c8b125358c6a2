// Internals of the stream-information module, shared by its sources and
// its unit tests.
#pragma once
#include <cstdint>

// Decodes one UTF-8 character at s[*i] (advancing *i); -1 for a byte that
// starts no valid character (overlong forms and surrogates included).
int32_t utf8_decode(const uint8_t* s, int64_t n, int64_t* i);

// ID3v1 genre names, 0 to GENRE_COUNT - 1.
enum { GENRE_COUNT = 148 };
extern const char* const genre_names[GENRE_COUNT];
