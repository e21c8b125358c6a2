// The frame loop of one decoder, as steps: the search and its states, and
// the step that drives the other parts (input, dispatch, output, the ends).
#include "session/session.h"

#include "session/session_internal.h"

namespace {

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
    if (__builtin_expect(s->pt.conceal_left > 0, 0) && play_conceal_step(s)) return 1;
    if (__builtin_expect(s->records->sync->sync_accept_last, 0)) {
        if (s->records->sync->sync_took_last) {
            // The frame before was the last: its successor is the end or a tag.
            s->frame_decoded = 0;
            end_stream(s);
            return 0;
        }
        s->records->sync->sync_input_ended = s->input.at_end ? 1 : 0;
    }
    ring_reader r;
    init_ring_reader(&r, b->data, BITSTREAM_BUFFER_SIZE, b->read_position, b->bits_left);
    const int status = synch_search(s->records->sync,
                                    &r,
                                    b->valid,
                                    &s->decoder_header,
                                    &s->synch_file_pos,
                                    s->old_sync_state,
                                    s->settings.free_format);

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
    if (__builtin_expect(s->pt.pending, 0) && status == 0) {
        // Found again: the held frame and the lost ones come first; the
        // search confirms this frame again in the next step.
        const int found = play_found(s, &s->decoder_header);
        if (found > 0) play_resolve(s);
        if (found < 0) {
            ring_skipbits(&r, 1);
            s->synch_file_pos += 1;
        }
        s->old_sync_state = 2;
        b->read_position = static_cast<uint16_t>(ring_byte_index(&r));
        b->bits_left = r.bits_left;
        return 1;
    }
    if (__builtin_expect(s->pt.resuming, 0) && status == 0) resumed = play_resumes(s, &s->decoder_header) || resumed;
    frame_header* h = &s->decoder_header;
    if (status == 0) {
        ++s->frame_counter;
        ++s->frames_total;
        if (__builtin_expect(s->first_bit_pos < 0, 0) && s->frame_counter == 1) {
            s->first_header = *h;
            s->first_bit_pos = h->file_bit_pos;
        }
        if (s->old_sync_state != 0 && s->old_sync_state != 3 && !resumed) {
            say_stream_start(s, h);
            s->output_sample_rate = header_sampling_frequency(h);
            // One output has one channel count: that of the first frame,
            // also after a new synchronisation under -sa.
            if (!s->output_channels_set) {
                s->output_channels = h->mode == 3 ? 1 : 2;
                s->output_channels_set = 1;
            }
            ++s->stream_changes;
        }
        if (s->output_sample_rate > 0)
            s->seconds_total += static_cast<double>(frame_samples(h)) / s->output_sample_rate;
        if (!s->settings.hush && s->frame_counter % 10 == 0) say_frame_count(s);

        if (__builtin_expect(s->settings.play_through, 0)) play_check_rate(s, &r, h);
        const int k = 8 - r.bits_left;
        const int32_t length_bytes = h->frame_bits / 8;
        s->frame_decoded = s->frame_counter >= s->settings.start_frame ? 1 : 0;
        h->frame_number = s->frame_counter;
        // The copy needs length_bytes bytes, one more for a partial last byte.
        if (length_bytes + (k > 0 ? 1 : 0) > FRAME_BUFFER_SIZE) {
            if (report_error(s->records, 0x300a)) return 0;
            // Ignored: the frame is stepped over, not copied or decoded.
            ring_skipbits(&r, 8 * length_bytes);
            s->frame_decoded = 0;
        } else {
            copy_frame(s, &r, length_bytes);
            if (s->settings.play_through) play_note_frame(s, s->frame_buffer, length_bytes, k);
            if (__builtin_expect(s->settings.gapless && !s->gap.looked, 0)) examine_first_frame(s, length_bytes, k);
            const int16_t channels = h->mode == 3 ? 1 : 2;
            // A frame taken as the input's last with no frame before it had
            // nothing confirm it: there is no stream to play through, and it
            // decodes as without.
            if (__builtin_expect(s->settings.play_through, 0)) {
                s->records->play.on = !(s->records->sync->sync_took_last && s->old_sync_state != 0 && !resumed);
                play_before_frame(s, k);
            }
            if (s->frame_decoded) {
                dispatch_frame(s, k);
                if (decoding_stopped(&s->records->report)) return 0;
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
            if (s->pt.pending && play_at_end(s)) break;
            end_stream(s);
            return 0;
        case -1:
            if (s->settings.play_through)
                play_lost(s, &r);
            else if (s->settings.search_again)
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
            // Playing through, the search for a lost stream is not shown.
            if (s->pt.pending) play_searched(s, b->read_position, ring_byte_index(&r));
            if (!s->settings.play_through || s->frame_counter == 0) say_search_step(s);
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

void session_open(session* s, decoder_records* records, const session_settings* settings, int fd)
{
    s->records = records;
    s->settings = *settings;
    if (s->settings.start_frame == 0) s->settings.start_frame = 1;
    s->input.fd = fd;
    s->bitstream.bits_left = 8;
    s->old_sync_state = -1;
    s->first_bit_pos = -1;
    s->output_channels = 2;
    s->records->sync->sync_accept_last = settings->gapless ? 1 : 0;  // the last frame is decoded too
    reset_sync(s->records->sync);
    init_decoder(s);
}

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
    keep_queued(s);
    const int went_on = decode_frame(s);
    if (decoding_stopped(&s->records->report)) {
        s->stop_number = s->records->report.stop_number;
        s->end = SESSION_STOPPED;
        return -2;
    }
    if (!went_on) return 0;
    refill_bitstream(s);
    queue_frame_output(s, frame_samples(&s->decoder_header));
    if (s->settings.frame_count_given &&
        s->frame_counter >= static_cast<int64_t>(s->settings.start_frame) + s->settings.frame_count - 1) {
        if (s->settings.play_through) play_report(s);
        finish_gapless(s);
        s->end = SESSION_FRAMES_DONE;
        return 0;
    }
    return 1;
}
