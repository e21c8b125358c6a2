// What a source or a result says of itself: the header of a WAV file and
// the frames of an MP3 file, read without trusting either.
#ifndef SERVER_MEDIA_H
#define SERVER_MEDIA_H

#include <cstdint>

enum {
    SOURCE_OK = 0,
    SOURCE_ARRIVING,  // its header promises more bytes than it holds yet
    SOURCE_BAD        // not audio that the encoder can take
};

struct source_facts {
    uint32_t rate;    // sampling rate, Hz
    uint64_t frames;  // sample frames (one sample per channel)
    const char* why;  // for SOURCE_BAD and SOURCE_ARRIVING
};

// A *.WAV source: a RIFF/WAVE file with a PCM format chunk and a data chunk.
int inspect_wav(const char* name, source_facts* out);
// A *.RAW source of 16-bit stereo samples at the given rate.
int inspect_raw(uint64_t size, uint32_t rate, source_facts* out);

struct mp3_facts {
    uint32_t rate;     // of the first frame, Hz
    uint32_t bitrate;  // of the first frame, bit/s
    uint64_t frames;   // Layer III frames in one unbroken run
    uint64_t samples;  // sample frames that they carry
};

// 1 when the file holds at least one Layer III frame, else 0.
int inspect_mp3(const char* name, mp3_facts* out);

// Whether a result carries at least as much time as its source.
int holds_all_audio(const source_facts& source, const mp3_facts& result);

#endif
