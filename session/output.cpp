// The session's output: the queue of decoded PCM, and gapless output's cut
// start and held-back tail.
#include <cstring>

#include "layer3/decode_l3.h"
#include "session/session.h"
#include "session/session_internal.h"

void keep_queued(session* s)
{
    output_queue* q = &s->out;
    if (!q->borrowed) return;
    for (int c = 0; c < 2; ++c)
        std::memcpy(q->queued[c], s->pcm[c] + q->first, static_cast<size_t>(q->count) * sizeof(float));
    q->first = 0;
    q->borrowed = 0;
}

void queue_samples(session* s, const float* const* from, int32_t n)
{
    output_queue* q = &s->out;
    if (n <= 0) return;
    if (q->count == 0 && from[0] >= s->pcm[0] && from[0] < s->pcm[0] + PCM_BUFFER_SIZE &&
        from[1] == s->pcm[1] + (from[0] - s->pcm[0])) {
        // An empty queue takes the frame's PCM where it is: most frames are
        // taken whole before the next one is decoded, and are never copied.
        q->borrowed = 1;
        q->first = static_cast<int32_t>(from[0] - s->pcm[0]);
        q->count = n;
        return;
    }
    keep_queued(s);
    if (q->first + q->count + n > OUTPUT_QUEUE_SIZE) {
        for (int c = 0; c < 2; ++c)
            std::memmove(q->queued[c], q->queued[c] + q->first, static_cast<size_t>(q->count) * sizeof(float));
        q->first = 0;
    }
    // Never more than the queue holds: the caller takes all that is ready
    // before the next step, and what is held back stays below 4096.
    if (q->count + n > OUTPUT_QUEUE_SIZE) n = OUTPUT_QUEUE_SIZE - q->count;
    for (int c = 0; c < 2; ++c)
        std::memcpy(q->queued[c] + q->first + q->count, from[c], static_cast<size_t>(n) * sizeof(float));
    q->count += n;
}

void examine_first_frame(session* s, int32_t length_bytes, int k)
{
    gap_state* gap = &s->gap;
    gap->looked = 1;
    info_tag tag;
    if (!parse_info_tag(s->frame_buffer, length_bytes, k, &s->decoder_header, &tag)) return;
    gap->tag_frame = s->frame_counter;
    if (tag.flags & INFO_TAG_FRAMES) gap->tag_frames = static_cast<int32_t>(tag.frames);
    if (tag.flags & INFO_TAG_BYTES) gap->tag_bytes = tag.bytes;
    gap->vbr = tag.is_info ? 0 : 1;
    s->gap_found = *gap;
    if (!tag.has_extension) return;
    enum { SYNTHESIS_DELAY = 529 };
    gap->active = 1;
    gap->delay = tag.delay;
    gap->padding = tag.padding;
    gap->start = static_cast<int64_t>(tag.delay) + SYNTHESIS_DELAY;
    // A padding below the synthesis delay leaves nothing to cut at the end
    // (the encoder's last samples are not decoded at all then).
    gap->tail = tag.padding > SYNTHESIS_DELAY ? tag.padding - SYNTHESIS_DELAY : 0;
    s->gap_found = *gap;
}

// One frame's samples: those before the start are dropped, the newest
// `tail` ones are held back.
void queue_gapless(session* s, int32_t samples)
{
    gap_state* gap = &s->gap;
    const int64_t first_sample = (s->frame_counter - gap->tag_frame - 1) * samples;
    int32_t skip = 0;
    if (first_sample < gap->start)
        skip = gap->start - first_sample >= samples ? samples : static_cast<int32_t>(gap->start - first_sample);
    const int32_t take = samples - skip;
    if (take <= 0) return;
    const float* from[2] = {s->pcm[0] + skip, s->pcm[1] + skip};
    queue_samples(s, from, take);
    s->out.held = s->out.count < gap->tail ? s->out.count : gap->tail;
}

// At any end: the held samples go out unless the stream itself ended.
// Frame numbers start again after a loss of synchronisation: the record's
// number must not take the new stream's first frame for it.
void finish_gapless(session* s)
{
    if (s->gap.active && (s->gap.stream_end || s->records->sync->sync_took_last || s->settings.parse_only)) {
        s->out.count -= s->out.held;
    }
    s->out.held = 0;
    s->gap.active = 0;
    s->gap.tag_frame = 0;
}

void queue_frame_output(session* s, int32_t samples)
{
    if (!s->frame_decoded || s->settings.parse_only) return;
    if (__builtin_expect(s->seek_frame != 0, 0)) {
        // Frames before the one sought only fill the decoder's history.
        if (s->frame_counter < s->seek_frame) return;
        s->seek_frame = 0;
        const int32_t before = s->out.count;
        queue_frame_output(s, samples);
        int32_t drop = s->seek_drop;
        if (drop > s->out.count - before) drop = s->out.count - before;
        s->out.first += drop;
        s->out.count -= drop;
        if (s->out.held > s->out.count) s->out.held = s->out.count;
        return;
    }
    const float* from[2] = {s->pcm[0], s->pcm[1]};
    if (__builtin_expect(s->gap.tag_frame == 0, 1))
        queue_samples(s, from, samples);
    else if (s->gap.tag_frame == s->frame_counter) {
        // The stream record is not audio: not played.
    } else if (s->gap.active)
        queue_gapless(s, samples);
    else
        queue_samples(s, from, samples);
}

int32_t session_take(session* s, float* left, float* right, int32_t n)
{
    output_queue* q = &s->out;
    const int32_t ready = q->count - q->held;
    if (n > ready) n = ready;
    if (n <= 0) return 0;
    const float* l = nullptr;
    const float* r = nullptr;
    session_peek(s, &l, &r);
    if (left) std::memcpy(left, l, static_cast<size_t>(n) * sizeof(float));
    if (right) std::memcpy(right, r, static_cast<size_t>(n) * sizeof(float));
    session_consume(s, n);
    return n;
}

int32_t session_peek(const session* s, const float** left, const float** right)
{
    const output_queue* q = &s->out;
    *left = (q->borrowed ? s->pcm[0] : q->queued[0]) + q->first;
    *right = (q->borrowed ? s->pcm[1] : q->queued[1]) + q->first;
    return q->count - q->held;
}

void session_consume(session* s, int32_t n)
{
    output_queue* q = &s->out;
    const int32_t ready = q->count - q->held;
    if (n > ready) n = ready;
    if (n <= 0) return;
    q->first += n;
    q->count -= n;
    if (q->count == 0) {
        q->first = 0;
        q->borrowed = 0;
    }
    s->delivered += n;
}
