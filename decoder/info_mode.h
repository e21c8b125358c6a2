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

// For a time range that starts late in a file: the byte offset of frame k,
// warm_up frames before the frame that holds the range's first sample
// (*frame = k), when every frame up to it follows on from the one before;
// else -1.
// 1 when a walk over the file finds damage: bytes that are neither frames
// nor tags (a frame cut short among them), or a loss of synchronisation.
int stream_damaged(const char* path);

int64_t plan_jump(const char* path, int64_t start_ns, int64_t warm_up, int64_t* frame);
