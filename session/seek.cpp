// Seeking: a headers-only walk over a file gives every frame's place, and a
// seek decodes from a few frames before the one sought, so that the bit
// reservoir and the filter history are those of a decode from the start.
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layer12/decode_l12.h"
#include "session/session.h"
#include "synthesis/synthesis.h"

namespace {

// Reads up to n bytes at offset into the walk buffer; returns the count.
int32_t read_at(int fd, int64_t offset, uint8_t* to, int32_t n)
{
    int32_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, to + got, static_cast<size_t>(n - got), static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<int32_t>(r);
    }
    return got;
}

// The header in the four bytes at p, when it is a frame of the stream that
// ref began; its length in bytes (0: no such frame).
int32_t frame_bytes_at(const sync_record* S, const uint8_t* p, const frame_header& ref, uint16_t free_format_bits)
{
    frame_header h = {};
    if (!header_from_bytes(p, &h)) return 0;
    if (!same_stream_kind(h, ref) || h.bitrate_index == 15) return 0;
    if ((h.bitrate_index == 0) != (ref.bitrate_index == 0)) return 0;
    if (h.bitrate_index == 0) {
        if (free_format_bits == 0) return 0;
        const int32_t slot = h.layer == LAYER_CODE_I ? 4 : 1;
        return free_format_bits / 8 + (h.padding_bit ? slot : 0);
    }
    if (!calc_frame_length(S, &h, 0)) return 0;
    return h.frame_bits / 8;
}

void index_frame(frame_index* x, int64_t number, int64_t offset)
{
    // number counts from 0 here.
    if (number % x->stride != 0) return;
    if (x->entries == FRAME_INDEX_SIZE) {
        // Every other entry goes: the stride doubles.
        for (int32_t i = 0; i < FRAME_INDEX_SIZE / 2; ++i) x->offset[i] = x->offset[2 * i];
        x->entries = FRAME_INDEX_SIZE / 2;
        x->stride *= 2;
        if (number % x->stride != 0) return;
    }
    x->offset[x->entries++] = offset;
}

// Samples per channel of the output that frames before `frame` (counted
// from 1) give; negative inside the cut start of gapless output.
int64_t output_before(const session* s, int64_t frame)
{
    const int64_t spf = frame_samples(&s->first_header);
    const gap_state& g = s->gap_found;
    if (s->settings.gapless && g.tag_frame != 0) {
        const int64_t start = g.active ? g.start : 0;
        return (frame - g.tag_frame - 1) * spf - start;
    }
    return (frame - 1) * spf;
}

}  // namespace

int session_walk(session* s)
{
    frame_index* x = &s->index;
    if (x->state != 0) return x->state > 0;
    x->state = -1;
    if (s->input.fd < 0 || s->first_bit_pos < 0 || s->first_bit_pos % 8 != 0) return 0;
    const frame_header ref = s->first_header;
    const uint16_t free_bits = s->records->sync->sync_ref.free_format_bits;
    x->stride = 1;
    x->entries = 0;
    x->frames = 0;
    x->bytes = 0;
    int64_t at = s->first_bit_pos / 8;

    // Mapped, the walk touches one line of each frame and copies nothing:
    // milliseconds for hours of audio. Read a block at a time otherwise.
    struct stat st;
    if (fstat(s->input.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > at) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, s->input.fd, 0);
        if (map != MAP_FAILED) {
            const uint8_t* file = static_cast<const uint8_t*>(map);
            while (at + 4 <= st.st_size) {
                const int32_t n = frame_bytes_at(s->records->sync, file + at, ref, free_bits);
                // A frame counts when all of it is in the file.
                if (n <= 0 || at + n > st.st_size) break;
                index_frame(x, x->frames, at);
                ++x->frames;
                x->bytes += n;
                at += n;
            }
            munmap(map, size);
            x->state = x->frames > 0 ? 1 : -1;
            return x->state > 0;
        }
    }

    int64_t block_start = 0;
    int32_t block_length = 0;
    uint8_t* const block = s->walk_buffer;
    for (;;) {
        if (at + 4 > block_start + block_length) {
            block_start = at;
            block_length = read_at(s->input.fd, at, block, WALK_BUFFER_SIZE);
            if (block_length < 4) break;
        }
        const int32_t n = frame_bytes_at(s->records->sync, block + (at - block_start), ref, free_bits);
        if (n <= 0) break;
        if (at + n > block_start + block_length && read_at(s->input.fd, at + n - 1, block, 1) != 1) {
            block_length = 0;
            break;
        }
        index_frame(x, x->frames, at);
        ++x->frames;
        x->bytes += n;
        at += n;
    }
    x->state = x->frames > 0 ? 1 : -1;
    return x->state > 0;
}

int64_t session_total_samples(const session* s)
{
    const gap_state& g = s->gap_found;
    int64_t frames = -1;
    if (s->index.state > 0)
        frames = s->index.frames;
    else if (g.tag_frames > 0 && s->settings.gapless)
        frames = static_cast<int64_t>(g.tag_frames) + g.tag_frame;  // the record does not count itself
    if (frames < 0 || s->first_bit_pos < 0) return -1;
    // Without gapless decoding the last frame is not decoded.
    int64_t total = output_before(s, frames + (s->settings.gapless ? 1 : 0));
    if (s->settings.gapless && g.active) total -= g.tail;
    return total > 0 ? total : 0;
}

int session_seek(session* s, int64_t sample)
{
    if (s->input.fd < 0 || s->first_bit_pos < 0 || s->settings.parse_only) return 0;
    if (!session_walk(s)) return 0;
    const int64_t total = session_total_samples(s);
    if (total < 0) return 0;
    const int64_t spf = frame_samples(&s->first_header);

    // The frame that holds the sample, and where it starts.
    int64_t frame = 1;
    if (sample < total) {
        frame = (sample - output_before(s, 1)) / spf + 1;
        if (frame < 1) frame = 1;
        while (frame > 1 && output_before(s, frame) > sample) --frame;
        while (output_before(s, frame + 1) <= sample) ++frame;
    }

    // Layer III: the reservoir reaches back 511 bytes, which the shortest
    // frames spread over a dozen frames; one more for the overlap, and the
    // frame before for the filterbank. Layers I and II: the filterbank only.
    const int64_t preroll = s->first_header.layer == LAYER_CODE_III ? 16 : 3;
    int64_t from = frame - preroll;
    if (from < 1) from = 1;
    if (sample >= total) from = frame = s->index.frames + 1;

    // The byte offset of frame `from`: from the index entry before it, on
    // over the headers.
    frame_index* x = &s->index;
    int64_t offset = 0;
    if (from <= x->frames) {
        const int64_t e = (from - 1) / x->stride;
        offset = x->offset[e];
        const frame_header ref = s->first_header;
        const uint16_t free_bits = s->records->sync->sync_ref.free_format_bits;
        for (int64_t f = e * x->stride + 1; f < from; ++f) {
            uint8_t head[4];
            if (read_at(s->input.fd, offset, head, 4) != 4) return 0;
            const int32_t n = frame_bytes_at(s->records->sync, head, ref, free_bits);
            if (n <= 0) return 0;
            offset += n;
        }
    }

    // A fresh start at that frame: the decoding stages as at the open, the
    // stream's record and reference kept.
    input_store* in = &s->input;
    in->head = in->count = 0;
    in->ended = in->at_end = in->read_error = 0;
    s->bitstream = bitstream_buffer{};
    s->bitstream.bits_left = 8;
    s->primed = 0;
    s->fill_pending = 0;
    s->out.first = s->out.count = s->out.held = s->out.borrowed = 0;
    s->crossed_tag = 0;
    s->tag_bytes_left = 0;
    s->frame_decoded = 0;
    s->frame_channels = s->first_header.mode == 3 ? 1 : 2;
    s->gap = s->gap_found;
    s->gap.looked = s->settings.gapless;
    s->records->sync->sync_took_last = 0;
    s->records->sync->sync_input_ended = 0;
    init_dynpart(s->records->dynpart);
    init_hybridsyn(s->records->synthesis, 2);
    s->records->report.stop_number = 0;
    forget_reported(&s->records->report);

    if (sample >= total) {
        // At the end: nothing more to read.
        s->end = SESSION_END_OF_STREAM;
        s->delivered = total;
        return 1;
    }
    if (lseek(in->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return 0;
    s->end = SESSION_RUNNING;
    s->old_sync_state = 0;
    s->synch_file_pos = offset * 8;
    s->frame_counter = from - 1;
    s->seek_frame = frame;
    const int64_t first_out = output_before(s, frame);
    s->seek_drop = static_cast<int32_t>(sample - (first_out > 0 ? first_out : 0));
    s->delivered = sample;
    return 1;
}
