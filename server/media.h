// What a source or a result says of itself: the header of a WAV file and
// the frames of an MP3 file, read without trusting either.
#ifndef SERVER_MEDIA_H
#define SERVER_MEDIA_H

#include <cstdint>

enum {
    SOURCE_OK = 0,
    SOURCE_ARRIVING,  // its header promises more bytes than it holds, or holds placeholder sizes
    SOURCE_BAD        // not audio that the encoder can take
};

struct source_facts {
    uint32_t rate;      // sampling rate, Hz
    uint64_t frames;    // sample frames (one sample per channel) that the data holds
    const char* why;    // for SOURCE_BAD and SOURCE_ARRIVING
    bool placeholders;  // a RIFF or data size of 0, 0xFFFFFFFF or past the end
};

// A *.WAV source: a RIFF/WAVE file with a PCM format chunk and a data chunk.
// A header with placeholder sizes is SOURCE_ARRIVING, with frames counted
// as far as the data goes (0 when no data chunk has begun).
int inspect_wav(const char* name, source_facts* out);
// A *.RAW source of 16-bit stereo samples at the given rate.
int inspect_raw(uint64_t size, uint32_t rate, source_facts* out);

struct mp3_facts {
    uint32_t rate;     // of the first frame, Hz
    uint32_t bitrate;  // of the first frame, bit/s
    uint64_t frames;   // audio frames (an Info frame is not one)
    uint64_t samples;  // sample frames that they carry
    bool tagged;       // an Info frame gave the encoder's delay and padding
    uint32_t delay;    // samples
    uint32_t padding;  // samples
    uint32_t frame_samples;
    const char* why;  // when the stream is refused
};

// 1 when the file is an unbroken Layer III stream from its first frame to
// its last (an ID3v2 tag before, an ID3v1 tag after), whose Info frame, if
// it has one, agrees with it; else 0 with why.
int inspect_mp3(const char* name, mp3_facts* out);
int inspect_mp3_fd(int fd, mp3_facts* out);

// Whether a result carries the source's time: its audio, less the encoder's
// delay and padding, within one frame of the source's length. Without an
// Info frame the encoder's usual delay is assumed.
int holds_all_audio(const source_facts& source, const mp3_facts& result);

#endif
