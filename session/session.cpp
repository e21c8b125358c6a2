// The frame loop of one decoder, as steps.
#include "session/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "ancillary/ancillary.h"
#include "layer12/decode_l12.h"
#include "layer3/decode_l3.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

namespace {

const char* const layer_names[4] = {"-", "III", "II", "I"};
const char* const mode_names[4] = {"stereo", "joint_stereo", "dual_channel", "single_channel"};

// ------------------------------------------------------------------ input

// Reads the file behind the store until it holds want bytes or the file
// ends. Fed stores are left as they are.
void read_input(input_store* in, int32_t want)
{
    if (in->fd < 0 || in->ended) return;
    if (want > INPUT_STORE_SIZE) want = INPUT_STORE_SIZE;
    if (in->count >= want) return;
    if (in->head > 0) {
        std::memmove(in->data, in->data + in->head, static_cast<size_t>(in->count));
        in->head = 0;
    }
    while (in->count < want) {
        const ssize_t got = read(in->fd, in->data + in->count, static_cast<size_t>(INPUT_STORE_SIZE - in->count));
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
    int32_t got = n < in->count ? n : in->count;
    std::memcpy(to, in->data + in->head, static_cast<size_t>(got));
    in->head += got;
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

// ------------------------------------------------------------------ output

void queue_samples(session* s, const float* const* from, int32_t n)
{
    output_queue* q = &s->out;
    if (n <= 0) return;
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
    if (s->gap.active && (s->gap.stream_end || sync_rec().sync_took_last || s->settings.parse_only)) {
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

// ------------------------------------------------------------------ frames

void copy_to_output(const float* source, void* context, int count, int channel, int block, int /*extra1*/,
                    int /*extra2*/)
{
    session* s = static_cast<session*>(context);
    // A delivery that would not fit the PCM buffers is dropped, not clipped.
    if (channel < 0 || channel > 1 || count <= 0 || block < 0 || (block + 1) * count > PCM_BUFFER_SIZE) return;
    fastcpy2(source, s->pcm[channel] + block * count, count, sizeof(float), sizeof(float));
}

// Copies the frame (8 * L bits from the reader's position) into the frame
// buffer; the reader ends on the successor's first bit.
void copy_frame(session* s, ring_reader* r, int32_t length_bytes)
{
    uint8_t* frame_buffer = s->frame_buffer;
    const int k = 8 - r->bits_left;
    const int idx = ring_byte_index(r);
    const uint8_t* ring = r->start;
    frame_buffer[0] = static_cast<uint8_t>(ring[idx] & (0xFF >> k));
    int src = idx;
    // Bytes idx + 1 on, in at most two pieces around the ring's end.
    for (int32_t i = 1; i < length_bytes;) {
        const int from = (src + 1 == BITSTREAM_BUFFER_SIZE) ? 0 : src + 1;
        int32_t chunk = length_bytes - i;
        if (chunk > BITSTREAM_BUFFER_SIZE - from) chunk = BITSTREAM_BUFFER_SIZE - from;
        std::memcpy(frame_buffer + i, ring + from, static_cast<size_t>(chunk));
        i += chunk;
        src = from + chunk - 1;
    }
    int32_t end = length_bytes;
    if (k > 0) {
        src = (src + 1 == BITSTREAM_BUFFER_SIZE) ? 0 : src + 1;
        frame_buffer[end++] = static_cast<uint8_t>(ring[src] & (0xFF << (8 - k)));
    }
    // Clear what a reader might peek at behind the frame.
    frame_buffer[end] = 0;
    frame_buffer[end + 1] = 0;
    ring_skipbits(r, 8 * length_bytes);
}

// A frame whose channel count differs from the output's: a single channel
// goes to both output channels, two are mixed into one.
void match_output_channels(session* s, int channels, int32_t samples)
{
    if (samples > PCM_BUFFER_SIZE) samples = PCM_BUFFER_SIZE;
    if (channels == 1) {
        std::memcpy(s->pcm[1], s->pcm[0], static_cast<size_t>(samples) * sizeof(float));
    } else {
        for (int32_t i = 0; i < samples; ++i) s->pcm[0][i] = (s->pcm[0][i] + s->pcm[1][i]) * 0.5f;
    }
}

void init_decoder()
{
    init_dynpart();
    init_hybridsyn(2);
    init_ungroup_tables();
}

// The orderly ends.
void end_stream(session* s)
{
    s->gap.stream_end = 1;
    emit_message(MSG_NOTICE, 0, "\nEOF !\n");
    float seconds = 0.0f;
    if (s->output_sample_rate != 0)
        seconds = static_cast<float>(frame_samples(&s->decoder_header)) / static_cast<float>(s->output_sample_rate) *
                  static_cast<float>(s->frame_counter);
    emit_message(MSG_NOTICE,
                 0,
                 "The bitstream had %5lld frames and played approx. %6.2f seconds.\n",
                 static_cast<long long>(s->frame_counter),
                 static_cast<double>(seconds));
    emit_message(MSG_NOTICE, 0, "\nEOF !\n");
    finish_gapless(s);
    s->end = SESSION_END_OF_STREAM;
}

void lose_sync(session* s)
{
    emit_message(MSG_NOTICE, 0, "\nsynch lost !\n");
    finish_gapless(s);
    s->end = SESSION_SYNC_LOST;
}

// Under -sa: what follows is no longer the recorded stream; nothing more
// is cut, and the frames are counted anew.
void search_again(session* s)
{
    emit_message(MSG_NOTICE, 0, "\nsynch lost !");
    finish_gapless(s);
    s->frame_counter = 0;
    init_decoder();
}

// While searching: steps over a tag at the read position (an ID3v2 tag at
// the start, or the tags between joined files), a bufferful at a time, so
// that nothing inside it is taken for a frame. True while it does.
__attribute__((noinline)) bool step_over_tag(session* s)
{
    bitstream_buffer* b = &s->bitstream;
    if (s->tag_bytes_left == 0) {
        ring_reader r;
        init_ring_reader(&r, b->data, BITSTREAM_BUFFER_SIZE, b->read_position, b->bits_left);
        s->tag_bytes_left = tag_length(&r, static_cast<int32_t>(b->valid) * 8, s->old_sync_state == SYNC_TAG_FOLLOWS);
        if (s->tag_bytes_left == 0) return false;
    }
    // Less than the whole buffer, so that the refill sees what was consumed.
    int64_t n = s->tag_bytes_left;
    if (n > b->valid) n = b->valid;
    if (n > BITSTREAM_BUFFER_SIZE - 1) n = BITSTREAM_BUFFER_SIZE - 1;
    if (n == 0) {  // the input ends inside the tag
        s->tag_bytes_left = 0;
        return false;
    }
    s->tag_bytes_left -= n;
    s->synch_file_pos += 8 * n;
    int32_t rp = b->read_position + static_cast<int32_t>(n);
    if (rp >= BITSTREAM_BUFFER_SIZE) rp -= BITSTREAM_BUFFER_SIZE;
    b->read_position = static_cast<uint16_t>(rp);
    return true;
}

// One pass of the frame loop's search and decode. 1: done; 0: the stream
// ended; -1: the buffer needs topping up first (input not there yet).
int decode_frame(session* s)
{
    bitstream_buffer* b = &s->bitstream;
    if (__builtin_expect(s->old_sync_state != 0, 0) && b->bits_left == 8 && step_over_tag(s)) {
        s->frame_decoded = 0;
        return 1;
    }
    if (__builtin_expect(sync_rec().sync_accept_last, 0)) {
        if (sync_rec().sync_took_last) {
            // The frame before was the last: its successor is the end or a tag.
            s->frame_decoded = 0;
            end_stream(s);
            return 0;
        }
        sync_rec().sync_input_ended = s->input.at_end ? 1 : 0;
    }
    ring_reader r;
    init_ring_reader(&r, b->data, BITSTREAM_BUFFER_SIZE, b->read_position, b->bits_left);
    const int status =
        synch_search(&r, b->valid, &s->decoder_header, &s->synch_file_pos, s->old_sync_state, s->settings.free_format);

    bool resumed = false;  // the stream goes on behind a tag
    if (__builtin_expect(s->crossed_tag, 0) && status == 0) {
        s->crossed_tag = 0;
        if (same_stream_kind(s->decoder_header, s->before_tag))
            resumed = true;
        else if (!s->settings.search_again) {
            lose_sync(s);
            return 0;
        } else {
            // As after any loss of synchronisation under -sa.
            search_again(s);
        }
    }
    frame_header* h = &s->decoder_header;
    if (status == 0) {
        ++s->frame_counter;
        if (__builtin_expect(s->first_bit_pos < 0, 0) && s->frame_counter == 1) {
            s->first_header = *h;
            s->first_bit_pos = h->file_bit_pos;
        }
        if (s->old_sync_state != 0 && s->old_sync_state != 3 && !resumed) {
            char text[128];
            describe_header(h, text, sizeof text);
            emit_message(MSG_NOTICE, 0, "\nNow decoding %s%s", text, s->settings.hush ? "" : "\nframe no:");
            s->output_sample_rate = header_sampling_frequency(h);
            // One output has one channel count: that of the first frame,
            // also after a new synchronisation under -sa.
            if (!s->output_channels_set) {
                s->output_channels = h->mode == 3 ? 1 : 2;
                s->output_channels_set = 1;
            }
            ++s->stream_changes;
        }
        if (!s->settings.hush && s->frame_counter % 10 == 0)
            emit_message(MSG_PROGRESS, 0, "%5lld\b\b\b\b\b", static_cast<long long>(s->frame_counter));

        const int k = 8 - r.bits_left;
        const int32_t length_bytes = h->frame_bits / 8;
        s->frame_decoded = s->frame_counter >= s->settings.start_frame ? 1 : 0;
        h->frame_number = s->frame_counter;
        // The copy needs length_bytes bytes, one more for a partial last byte.
        if (length_bytes + (k > 0 ? 1 : 0) > FRAME_BUFFER_SIZE) {
            if (report_error(0x300a)) return 0;
            // Ignored: the frame is stepped over, not copied or decoded.
            ring_skipbits(&r, 8 * length_bytes);
            s->frame_decoded = 0;
        } else {
            copy_frame(s, &r, length_bytes);
            if (__builtin_expect(s->settings.gapless && !s->gap.looked, 0)) examine_first_frame(s, length_bytes, k);
            const int16_t channels = h->mode == 3 ? 1 : 2;
            if (s->frame_decoded) {
                // Channel 1 coming back after mono frames must not go on from
                // the filter history of the last stereo frame.
                if (channels == 2 && s->frame_channels == 1) clear_synthesis_channel(1);
                s->frame_channels = channels;
                switch (h->layer) {
                case LAYER_CODE_I:
                    decode_l1(s->frame_buffer, s, h, k, copy_to_output);
                    break;
                case LAYER_CODE_II:
                    // The result is not consulted: after an ignored 0x2001 the
                    // previous frame's PCM is given again.
                    decode_l2(s->frame_buffer, s, h, k, s->settings.parse_only, copy_to_output);
                    break;
                case LAYER_CODE_III:
                    s->frame_decoded =
                        decode_l3(
                            s->frame_buffer, FRAME_BUFFER_SIZE, s, h, k, s->settings.parse_only, copy_to_output) != 0;
                    break;
                default:
                    break;
                }
                if (decoding_stopped()) return 0;
            }
            if (s->frame_decoded && channels != s->output_channels && !s->settings.parse_only)
                match_output_channels(s, channels, frame_samples(h));
        }
        s->synch_file_pos += h->frame_bits;
    } else {
        s->frame_decoded = 0;
        if (s->first_header_rate == 0 && h->frame_bits > 0) s->first_header_rate = header_sampling_frequency(h);
        switch (status) {
        case -2:
            // Frames longer than the refill threshold (only oversized ones,
            // which are stepped over) can need more than the buffer holds
            // between refills: top it up before taking this as the end.
            if (!s->input.at_end && !s->input.read_error && b->valid < BITSTREAM_BUFFER_SIZE) {
                s->fill_pending = 1;
                return 1;
            }
            end_stream(s);
            return 0;
        case -1:
            if (s->settings.search_again)
                search_again(s);
            else {
                lose_sync(s);
                return 0;
            }
            break;
        case SYNC_TAG_FOLLOWS:
            // The last frame before a tag is not decoded, as the last frame
            // of the input is not; the tag is stepped over next.
            ring_skipbits(&r, h->frame_bits);
            s->synch_file_pos += h->frame_bits;
            if (s->frame_counter > 0) {
                s->before_tag = *h;
                s->crossed_tag = 1;
            }
            break;
        case 1:
        case 2:
            if (s->old_sync_state == -1 || s->old_sync_state == 0)
                emit_message(MSG_PROGRESS, 0, "\nsynch_search:  .");
            else
                emit_message(MSG_PROGRESS, 0, ".");
            break;
        default:
            break;
        }
    }

    s->old_sync_state = static_cast<int16_t>(status);
    b->read_position = static_cast<uint16_t>(ring_byte_index(&r));
    b->bits_left = r.bits_left;
    return 1;
}

}  // namespace

int32_t frame_samples(const frame_header* h)
{
    // The header a rejected candidate left behind (reserved layer code, at
    // the end of the input) counts as 1152.
    const int32_t n = samples_per_frame_table[h->ID & 1][h->layer & 3];
    return n ? n : 1152;
}

void describe_header(const frame_header* h, char* out, size_t size)
{
    const int id = h->ID & 1;
    const int layer = h->layer & 3;
    const int32_t rate = header_sampling_frequency(h);
    char bitrate[48];
    if (h->bitrate_index != 0) {
        snprintf(bitrate,
                 sizeof bitrate,
                 " %u kbit/s,",
                 static_cast<unsigned>(bitrate_table[id][layer][h->bitrate_index & 15]));
    } else {
        const int64_t spf = samples_per_frame_table[id][layer];
        uint16_t estimate = 0;
        if (spf > 0) estimate = static_cast<uint16_t>(static_cast<int64_t>(rate) * h->frame_bits / (spf * 1000));
        snprintf(bitrate, sizeof bitrate, " free ca. %u kbit/s,", static_cast<unsigned>(estimate));
    }
    snprintf(
        out, size, "layer %s, %4.1f kHz,%s %s", layer_names[layer], rate * 0.001, bitrate, mode_names[h->mode & 3]);
}

void session_open(session* s, const session_settings* settings, int fd)
{
    s->settings = *settings;
    if (s->settings.start_frame == 0) s->settings.start_frame = 1;
    s->input.fd = fd;
    s->bitstream.bits_left = 8;
    s->old_sync_state = -1;
    s->first_bit_pos = -1;
    s->output_channels = 2;
    sync_rec().sync_accept_last = settings->gapless ? 1 : 0;  // the last frame is decoded too
    reset_sync();
    init_decoder();
}

size_t session_feed(session* s, const uint8_t* bytes, size_t n)
{
    input_store* in = &s->input;
    if (in->ended) return 0;
    if (in->head > 0 && in->head + in->count + n > INPUT_STORE_SIZE) {
        std::memmove(in->data, in->data + in->head, static_cast<size_t>(in->count));
        in->head = 0;
    }
    size_t room = static_cast<size_t>(INPUT_STORE_SIZE - in->head - in->count);
    if (n > room) n = room;
    std::memcpy(in->data + in->head + in->count, bytes, n);
    in->count += static_cast<int32_t>(n);
    return n;
}

void session_end_input(session* s) { s->input.ended = 1; }

int session_step(session* s)
{
    if (s->end == SESSION_STOPPED) return -2;
    if (s->end != SESSION_RUNNING) return 0;
    if (!s->primed) {
        if (!input_ready(&s->input, BITSTREAM_BUFFER_SIZE)) return -1;
        s->bitstream.valid = static_cast<uint16_t>(take_input(&s->input, s->bitstream.data, BITSTREAM_BUFFER_SIZE));
        s->primed = 1;
    }
    if (s->fill_pending) {
        if (!input_ready(&s->input, fill_demand(&s->bitstream))) return -1;
        fill_bitstream(s, s->bitstream.valid);
        s->fill_pending = 0;
    }
    const int went_on = decode_frame(s);
    if (decoding_stopped()) {
        s->stop_number = bound_report()->stop_number;
        s->end = SESSION_STOPPED;
        return -2;
    }
    if (!went_on) return 0;
    refill_bitstream(s);
    queue_frame_output(s, frame_samples(&s->decoder_header));
    if (s->settings.frame_count_given &&
        s->frame_counter >= static_cast<int64_t>(s->settings.start_frame) + s->settings.frame_count - 1) {
        finish_gapless(s);
        s->end = SESSION_FRAMES_DONE;
        return 0;
    }
    return 1;
}

int32_t session_take(session* s, float* left, float* right, int32_t n)
{
    output_queue* q = &s->out;
    const int32_t ready = q->count - q->held;
    if (n > ready) n = ready;
    if (n <= 0) return 0;
    if (left) std::memcpy(left, q->queued[0] + q->first, static_cast<size_t>(n) * sizeof(float));
    if (right) std::memcpy(right, q->queued[1] + q->first, static_cast<size_t>(n) * sizeof(float));
    q->first += n;
    q->count -= n;
    if (q->count == 0) q->first = 0;
    s->delivered += n;
    return n;
}
