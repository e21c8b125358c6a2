// The session's input: bytes on their way into the bitstream buffer, taken
// as a read from a file takes them, however they were fed.
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "session/session.h"
#include "session/session_internal.h"

// The store is a ring: head is its first byte, count bytes follow (around
// the end), so that neither feeding nor taking ever moves what it holds.
namespace {

// The free stretch behind the held bytes, up to the ring's end or the head.
int32_t free_run(const input_store* in, int32_t* at)
{
    int32_t tail = in->head + in->count;
    if (tail >= INPUT_STORE_SIZE) tail -= INPUT_STORE_SIZE;
    *at = tail;
    const int32_t to_end = INPUT_STORE_SIZE - tail;
    const int32_t room = INPUT_STORE_SIZE - in->count;
    return room < to_end ? room : to_end;
}

}  // namespace

// Reads the file behind the store until it holds want bytes or the file
// ends. Fed stores are left as they are.
void read_input(input_store* in, int32_t want)
{
    if (in->fd < 0 || in->ended) return;
    if (want > INPUT_STORE_SIZE) want = INPUT_STORE_SIZE;
    while (in->count < want) {
        int32_t at = 0;
        const int32_t run = free_run(in, &at);
        const ssize_t got = read(in->fd, in->data + at, static_cast<size_t>(run));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) in->read_error = errno;
            in->ended = 1;
            return;
        }
        in->count += static_cast<int32_t>(got);
    }
}

// Whether want bytes can be taken as a read from a file would take them:
// all of them, or all there are.
bool input_ready(input_store* in, int32_t want)
{
    read_input(in, want);
    return in->ended || in->count >= want;
}

// Up to n bytes out of the store, as fread takes them: short only at the
// end, which is then remembered.
int32_t take_input(input_store* in, uint8_t* to, int32_t n)
{
    const int32_t got = n < in->count ? n : in->count;
    const int32_t first = got < INPUT_STORE_SIZE - in->head ? got : INPUT_STORE_SIZE - in->head;
    std::memcpy(to, in->data + in->head, static_cast<size_t>(first));
    std::memcpy(to + first, in->data, static_cast<size_t>(got - first));
    in->head += got;
    if (in->head >= INPUT_STORE_SIZE) in->head -= INPUT_STORE_SIZE;
    in->count -= got;
    in->taken += got;
    if (in->count == 0) in->head = 0;
    if (got < n) in->at_end = 1;
    return got;
}

// The bytes a fill of the bitstream buffer takes.
int32_t fill_demand(const bitstream_buffer* b) { return BITSTREAM_BUFFER_SIZE - b->valid; }

// Fills the free part of the buffer behind the valid bytes, up to the read
// position. The free part is taken from the valid count, so an empty buffer
// (write position equal to read position) is filled whole, not skipped.
void fill_bitstream(session* s, int32_t valid)
{
    bitstream_buffer* b = &s->bitstream;
    if (valid < 0) valid = 0;
    if (valid > BITSTREAM_BUFFER_SIZE) valid = BITSTREAM_BUFFER_SIZE;
    const int32_t rp = b->read_position;
    int32_t wp = rp + valid;
    if (wp >= BITSTREAM_BUFFER_SIZE) wp -= BITSTREAM_BUFFER_SIZE;
    int32_t free_bytes = BITSTREAM_BUFFER_SIZE - valid;
    while (free_bytes > 0) {
        const int32_t chunk = wp + free_bytes > BITSTREAM_BUFFER_SIZE ? BITSTREAM_BUFFER_SIZE - wp : free_bytes;
        const int32_t got = take_input(&s->input, b->data + wp, chunk);
        valid += got;
        if (got < chunk) break;  // end of the input
        free_bytes -= chunk;
        wp += chunk;
        if (wp == BITSTREAM_BUFFER_SIZE) wp = 0;
    }
    b->valid = static_cast<uint16_t>(valid);
    b->write_position = static_cast<uint16_t>(rp);
}

// After a step: what the step consumed leaves the buffer; below 2001 valid
// bytes it is filled (when the input allows, at once, else before the next
// step).
void refill_bitstream(session* s)
{
    bitstream_buffer* b = &s->bitstream;
    int32_t consumed = static_cast<int32_t>(b->read_position) - b->last_read_position;
    if (consumed < 0) consumed += BITSTREAM_BUFFER_SIZE;
    int32_t valid = static_cast<int32_t>(b->valid) - consumed;
    if (valid < 0) valid = 0;
    b->last_read_position = b->read_position;
    b->valid = static_cast<uint16_t>(valid);
    if (valid > 2000) return;
    s->fill_pending = 1;
}

size_t session_feed(session* s, const uint8_t* bytes, size_t n)
{
    input_store* in = &s->input;
    if (in->ended) return 0;
    size_t done = 0;
    while (done < n && in->count < INPUT_STORE_SIZE) {
        int32_t at = 0;
        size_t run = static_cast<size_t>(free_run(in, &at));
        if (run > n - done) run = n - done;
        std::memcpy(in->data + at, bytes + done, run);
        in->count += static_cast<int32_t>(run);
        done += run;
    }
    return done;
}

void session_end_input(session* s) { s->input.ended = 1; }
