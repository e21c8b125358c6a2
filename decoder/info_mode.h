// Information mode (-inf, -jsn, -art): what a stream holds, printed, and
// its cover picture written out; no decoding.
#pragma once
#include <cstdint>

struct info_request {
    const char* input;  // name of the input (for messages)
    int from_stdin;
    int print;             // -inf
    int json;              // -jsn
    const char* art_name;  // -art, or null
};

// Runs the request; returns the exit status (0, or 1 after a message).
int run_info(const info_request* request);

// 1 when a walk over the file finds damage: bytes that are neither frames
// nor tags (a frame cut short among them), or a loss of synchronisation.
int stream_damaged(const char* path);
