/*
 * Reads RIFF chunk heads at absolute positions with pread, so the descriptor's own offset never
 * moves and calls need no order.
 */
#include "server/riff.h"

#include <cstring>

#include <unistd.h>

uint32_t le32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool read_at(int fd, uint64_t pos, unsigned char* into, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, into + got, n - got, (off_t)(pos + got));
        // End of file fails just like an error, though bytes already read stay in the buffer.
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

bool read_chunk(int fd, uint64_t pos, riff_chunk* c)
{
    unsigned char head[8];
    if (!read_at(fd, pos, head, 8)) return false;
    memcpy(c->id, head, 4);
    c->length = le32(head + 4);
    c->body = pos + 8;
    return true;
}
