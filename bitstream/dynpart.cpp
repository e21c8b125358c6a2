/*
 * Joins byte runs that may start in mid-byte into one ring, and copies spans back out across its
 * end. Writing moves the write pointer and records the part's size, from which calc_begin_byte
 * derives the offset and length that read_dynpart_buffer takes. The ring must be initialised
 * first, and a span read before the next write.
 */
#include "bitstream/bitstream.h"

#include <cstring>

#include "base/base.h"

// Bits before / of a part that starts at bit k of its first byte.
static const uint8_t dynmask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
static const uint8_t bitmask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

void init_dynpart(dynpart_buffer* d)
{
    d->write = d->data;
    d->valid = 0;
    d->last_written = 0;
}

static uint8_t* ring_end(dynpart_buffer* d) { return d->data + DYNPART_SIZE; }

// Landing exactly on the end wraps to the start, so the write pointer stays inside the ring and
// each copy has room for at least one byte.
static void step_forward(dynpart_buffer* d, uint8_t** p, int n)
{
    *p += n;
    while (*p >= ring_end(d)) *p -= DYNPART_SIZE;
}

int write_dynpart_buffer(decoder_records* recs, const uint8_t* source, int k, int16_t n)
{
    dynpart_buffer* d = recs->dynpart;
    if (n > DYNPART_SIZE) {
        if (report_error(recs, 0x3001)) return -1;
        // Ignored: keep only what the ring can hold.
        n = DYNPART_SIZE;
    }
    if (n < 0) n = 0;
    k &= 7;
    // With k = 3 the top three bits stay from the previous part and the low five come from
    // source[0]. Parts join without a gap only if k is the same for both.
    if (k > 0) {
        *d->write = static_cast<uint8_t>((*d->write & dynmask[k]) | (source[0] & bitmask[k]));
        step_forward(d, &d->write, 1);
        ++source;
    }
    int left = n;
    while (left > 0) {
        int room = static_cast<int>(ring_end(d) - d->write);
        int chunk = left < room ? left : room;
        std::memcpy(d->write, source, static_cast<size_t>(chunk));
        source += chunk;
        left -= chunk;
        step_forward(d, &d->write, chunk);
    }
    if (k > 0) {
        // The last byte holds only the part's last k bits: the next part
        // merges into it.
        if (d->write == d->data) d->write = ring_end(d);
        --d->write;
    }
    // The shared partial byte is not counted, so the pointer and the count both advance by n.
    int valid = d->valid + n;
    d->valid = static_cast<uint16_t>(valid > DYNPART_SIZE ? DYNPART_SIZE : valid);
    d->last_written = static_cast<uint16_t>(n);
    return 0;
}

int calc_begin_byte(decoder_records* recs, int16_t m, uint16_t* begin, uint16_t* length)
{
    const dynpart_buffer* d = recs->dynpart;
    int total = m + d->last_written;
    if (total > DYNPART_SIZE && report_error(recs, 0x3006)) return -1;
    // With m = 100 and 400 bytes last written, 500 must be valid; begin becomes 499 and length
    // 500.
    if (m < 0 || d->valid < total) {
        *begin = 0;
        *length = 0;
        return -1;
    }
    *length = static_cast<uint16_t>(total);
    *begin = static_cast<uint16_t>(total - 1);
    return 0;
}

int read_dynpart_buffer(dynpart_buffer* d, uint8_t* destination, int k, uint16_t b, uint16_t c)
{
    if (d->valid == 0 || b > d->valid - 1 || c > b + 1) return -1;
    // The extra byte is the partial one at the write pointer, holding the last k bits when c is b
    // + 1.
    int count = c + (k > 0 ? 1 : 0);
    // b + 1 <= DYNPART_SIZE, so one wrap at most.
    uint8_t* p = d->write - (b + 1);
    if (p < d->data) p += DYNPART_SIZE;
    while (count > 0) {
        int chunk = static_cast<int>(ring_end(d) - p);
        if (chunk > count) chunk = count;
        std::memcpy(destination, p, static_cast<size_t>(chunk));
        destination += chunk;
        count -= chunk;
        p = d->data;
    }
    return 0;
}
