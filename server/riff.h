// Reading RIFF files without trusting their sizes: the byte reads and the
// chunk walk that the WAV checks and the WAV tag reader share.
#ifndef SERVER_RIFF_H
#define SERVER_RIFF_H

#include <cstddef>
#include <cstdint>

uint32_t le32(const unsigned char* p);

// Exactly n bytes at pos, or false.
bool read_at(int fd, uint64_t pos, unsigned char* into, size_t n);

// A chunk's head: its id, the size word as written and where its body starts.
struct riff_chunk {
    unsigned char id[4];
    uint32_t length;
    uint64_t body;
};

// The head of the chunk at pos, or false when it cannot be read.
bool read_chunk(int fd, uint64_t pos, riff_chunk* c);

// Where the chunk behind one of this length starts (bodies are padded to even).
inline uint64_t chunk_after(uint64_t body, uint32_t length) { return body + length + (length & 1u); }

#endif
