// Frame loop of the decoder.
#include "decoder/frame_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitstream/bitstream.h"
#include "decoder/decoder_internal.h"
#include "decoder/output_guard.h"
#include "ancillary/ancillary.h"
#include "base/base.h"
#include "layer12/decode_l12.h"
#include "layer3/decode_l3.h"
#include "simu/time_sig.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

decoder_settings run_settings;
frame_header decoder_header;
int64_t frame_counter = 0;  // frames accepted; grows with the input
int32_t output_sample_rate = 0;
int16_t output_channels = 2;

namespace {

int64_t synch_file_pos = 0;  // bits of the input before the reader
int16_t old_sync_state = -1;
int16_t frame_decoded = 0;
bool output_channels_set = false;
int16_t frame_channels = 0;     // of the last frame handed to a layer decoder
int32_t first_header_rate = 0;  // of the first header read, taken or not

// Tags: bytes of the tag being stepped over, and the stream a tag in the
// middle of the input interrupted (a file joined behind a tagged one).
int64_t tag_bytes_left = 0;
bool crossed_tag = false;
frame_header before_tag;

float pcm[2][PCM_BUFFER_SIZE];

// The frame's bits, header first at bit k of byte 0. Two spare bytes behind
// the buffer keep the linear reader's one-byte look-ahead inside the array.
uint8_t frame_buffer[FRAME_BUFFER_SIZE + 2];

void set_output_params()
{
    if (!run_settings.no_output) set_time_signal_params(0, -1, output_sample_rate, output_channels);
}

// Copies the frame (8 * L bits from the reader's position) into the frame
// buffer; the reader ends on the successor's first bit.
void copy_frame(ring_reader* r, int32_t length_bytes)
{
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
void match_output_channels(int channels, int32_t samples)
{
    if (samples > PCM_BUFFER_SIZE) samples = PCM_BUFFER_SIZE;
    if (channels == 1) {
        std::memcpy(pcm[1], pcm[0], static_cast<size_t>(samples) * sizeof(float));
    } else {
        for (int32_t i = 0; i < samples; ++i) pcm[0][i] = (pcm[0][i] + pcm[1][i]) * 0.5f;
    }
}

// Writes what the extractor released since the last frame to the -a file;
// false when the file took fewer bytes.
bool drain_ancillary(FILE* f)
{
    anc_buffer* a = get_ancillary_buffer();
    const int32_t size = ANC_RING_SIZE;
    int32_t rp = a->read_pos;
    const int32_t wp = a->write_pos;
    if (rp < 0 || rp >= size || wp < 0 || wp >= size) return true;
    a->read_pos = wp;
    const size_t first = static_cast<size_t>(rp <= wp ? wp - rp : size - rp);
    const size_t second = static_cast<size_t>(rp <= wp ? 0 : wp);
    return fwrite(a->ring + rp, 1, first, f) == first && fwrite(a->ring, 1, second, f) == second;
}

// The -a file fails as the output file does: a fatal error, status 255.
enum { ANCILLARY_FILE_MODULE = 7 };
const error_message ancillary_file_messages[] = {
    {0xa122, "Can't write ancillary data file"},
    {0xFF, ""},
};

[[noreturn]] void ancillary_write_failed()
{
    FILE* f = run_settings.ancillary_file;
    run_settings.ancillary_file = nullptr;  // nothing more for it at exit
    if (f) fclose(f);
    error_handler(ERR_FATAL, 0xa122, ANCILLARY_FILE_MODULE, ancillary_file_messages);
    exit(-1);
}

// Gapless output (-gap). The stream record of the first frame gives the
// encoder's delay and padding; output starts at stream sample delay + 529
// (the synthesis delay) and ends padding - 529 samples before the end of
// the decoded frames, which is known only at the end: that many samples are
// held back until then.
enum { SYNTHESIS_DELAY = 529, GAP_HOLD_SIZE = 8192 };

// Samples to the output, through the time range when one is given.
inline void output_write(const float* const* buffers, int32_t n)
{
    if (__builtin_expect(output_range.active, 0))
        range_write(buffers, n);
    else
        write_time_signal(0, buffers, n);
}
struct gap_state {
    int32_t looked;      // the first frame has been examined
    int64_t tag_frame;   // its number when it is the record (not played), else 0
    int32_t active;      // delay and padding known: output is cut
    int32_t stream_end;  // the decoded frames ended with the stream: the held tail is dropped
    int64_t start;       // first stream sample played
    int32_t tail;        // samples held back
    int32_t held;        // samples in the hold buffers
};
gap_state gap;
float gap_hold[2][GAP_HOLD_SIZE];

// Out of line: the frame loop without -gap stays as it was.
__attribute__((noinline)) void examine_first_frame(int32_t length_bytes, int k)
{
    gap.looked = 1;
    info_tag tag;
    if (!parse_info_tag(frame_buffer, length_bytes, k, &decoder_header, &tag)) return;
    gap.tag_frame = frame_counter;
    if (!tag.has_extension) return;
    gap.active = 1;
    gap.start = static_cast<int64_t>(tag.delay) + SYNTHESIS_DELAY;
    // A padding below the synthesis delay leaves nothing to cut at the end
    // (the encoder's last samples are not decoded at all then).
    gap.tail = tag.padding > SYNTHESIS_DELAY ? tag.padding - SYNTHESIS_DELAY : 0;
}

void write_held(int32_t n)
{
    if (n <= 0) return;
    const float* buffers[2] = {gap_hold[0], gap_hold[1]};
    output_write(buffers, n);
    gap.held -= n;
    for (int c = 0; c < 2; ++c)
        std::memmove(gap_hold[c], gap_hold[c] + n, static_cast<size_t>(gap.held) * sizeof(float));
}

// One frame's samples: those before the start are dropped, the newest
// `tail` ones wait in the hold buffers.
__attribute__((noinline)) void write_gapless(int32_t samples)
{
    const int64_t first_sample = (frame_counter - gap.tag_frame - 1) * samples;
    int32_t skip = 0;
    if (first_sample < gap.start)
        skip = gap.start - first_sample >= samples ? samples : static_cast<int32_t>(gap.start - first_sample);
    const int32_t take = samples - skip;
    if (take <= 0) return;
    if (gap.held + take > GAP_HOLD_SIZE) write_held(gap.held + take - GAP_HOLD_SIZE);
    for (int c = 0; c < 2; ++c)
        std::memcpy(gap_hold[c] + gap.held, pcm[c] + skip, static_cast<size_t>(take) * sizeof(float));
    gap.held += take;
    write_held(gap.held - gap.tail);
}

// At any end: the held samples go out unless the stream itself ended.
// Frame numbers start again after a loss of synchronisation: the record's
// number must not take the new stream's first frame for it.
void finish_gapless()
{
    if (gap.active && !gap.stream_end && !sync_took_last && !run_settings.no_output) write_held(gap.held);
    gap.held = 0;
    gap.active = 0;
    gap.tag_frame = 0;
}

const char* input_label = "";  // the input's name for messages
int input_error = 0;           // errno of a failed read

// A read error is no end of the input: it is reported with the system's
// reason, as an input that cannot be opened is.
void report_read_error(int error)
{
    if (run_settings.from_stdin)
        fprintf(stderr, "\nstandard input cannot be read: %s\n", strerror(error));
    else
        fprintf(stderr, "\nfile %s cannot be read: %s\n", input_label, strerror(error));
}

void print_statistics_and_end()
{
    gap.stream_end = 1;
    if (!quiet) {
        fputs("\nEOF !\n", stderr);
        float seconds = 0.0f;
        if (output_sample_rate != 0)
            seconds = static_cast<float>(frame_samples(&decoder_header)) / static_cast<float>(output_sample_rate) *
                      static_cast<float>(frame_counter);
        fprintf(stderr,
                "The bitstream had %5lld frames and played approx. %6.2f seconds.\n",
                static_cast<long long>(frame_counter),
                static_cast<double>(seconds));
        fputs("\nEOF !\n", stderr);
    }
    outcome.output_open = 0;
    close_output(output_sample_rate, output_channels);
    close_ancillary(0);
    if (run_settings.search_again) print_grand_total();
    exit(outcome.strict && outcome.input_failed ? 1 : end_of_stream_status());
}

}  // namespace

int32_t frame_samples(const frame_header* h)
{
    // The header a rejected candidate left behind (reserved layer code, at
    // the end of the input) counts as 1152.
    const int32_t n = samples_per_frame_table[h->ID & 1][h->layer & 3];
    return n ? n : 1152;
}

int init_decoder()
{
    init_dynpart();
    if (!init_hybridsyn(2)) {
        fputs("\nError: init_hybridsyn\n", stderr);
        exit(1);
    }
    init_ungroup_tables();
    return 1;
}

int open_bitstream(bitstream_buffer* b, const char* name)
{
    input_label = name;
    if (run_settings.from_stdin) {
        b->input = stdin;
    } else {
        b->input = fopen(name, "rb");
        if (!b->input) {
            const int e = errno;
            fprintf(stderr, "\nfile %s not found\n", name);
            print_system_reason(e);
            return 1;
        }
        static char input_buffer[1 << 16];
        setvbuf(b->input, input_buffer, _IOFBF, sizeof input_buffer);  // fewer read calls
    }
    b->read_position = 0;
    b->bits_left = 8;
    b->last_read_position = 0;
    b->write_position = 0;
    b->valid = static_cast<uint16_t>(fread(b->data, 1, BITSTREAM_BUFFER_SIZE, b->input));
    if (ferror(b->input)) {
        report_read_error(errno);
        return 1;
    }
    return 0;
}

namespace {

// Fills the free part of the store behind the valid bytes, up to the read
// position. The free part is taken from the valid count, so an empty store
// (write position equal to read position) is filled whole, not skipped.
void fill_bitstream(bitstream_buffer* b, int32_t valid)
{
    if (valid < 0) valid = 0;
    if (valid > BITSTREAM_BUFFER_SIZE) valid = BITSTREAM_BUFFER_SIZE;
    const int32_t rp = b->read_position;
    int32_t wp = rp + valid;
    if (wp >= BITSTREAM_BUFFER_SIZE) wp -= BITSTREAM_BUFFER_SIZE;
    int32_t free_bytes = BITSTREAM_BUFFER_SIZE - valid;
    while (free_bytes > 0) {
        const int32_t chunk = wp + free_bytes > BITSTREAM_BUFFER_SIZE ? BITSTREAM_BUFFER_SIZE - wp : free_bytes;
        const size_t got = fread(b->data + wp, 1, static_cast<size_t>(chunk), b->input);
        valid += static_cast<int32_t>(got);
        // The end of the input; after a read error what was read is
        // decoded, and the error reported at the end.
        if (got < static_cast<size_t>(chunk) && ferror(b->input) && input_error == 0) input_error = errno;
        if (got < static_cast<size_t>(chunk)) break;  // end of the input
        free_bytes -= chunk;
        wp += chunk;
        if (wp == BITSTREAM_BUFFER_SIZE) wp = 0;
    }
    b->valid = static_cast<uint16_t>(valid);
    b->write_position = static_cast<uint16_t>(rp);
}

}  // namespace

void refill_bitstream(bitstream_buffer* b)
{
    int32_t consumed = static_cast<int32_t>(b->read_position) - b->last_read_position;
    if (consumed < 0) consumed += BITSTREAM_BUFFER_SIZE;
    int32_t valid = static_cast<int32_t>(b->valid) - consumed;
    if (valid < 0) valid = 0;
    b->last_read_position = b->read_position;
    if (valid > 2000) {
        b->valid = static_cast<uint16_t>(valid);
        return;
    }
    fill_bitstream(b, valid);
}

void copy_to_output(const float* source, void* /*context*/, int count, int channel, int block, int /*extra1*/,
                    int /*extra2*/)
{
    // A delivery that would not fit the PCM buffers is dropped, not clipped.
    if (channel < 0 || channel > 1 || count <= 0 || block < 0 || (block + 1) * count > PCM_BUFFER_SIZE) return;
    fastcpy2(source, pcm[channel] + block * count, count, sizeof(float), sizeof(float));
}

void close_output(int32_t rate, int16_t channels)
{
    // Every orderly end comes here.
    if (input_error) report_read_error(input_error);
    input_error = 0;
    finish_gapless();
    if (!run_settings.no_output) {
        // No frame decoded: readers refuse a header of rate 0.
        if (rate <= 0) rate = first_header_rate > 0 ? first_header_rate : 44100;
        set_time_signal_params(0, -1, rate, channels);
        close_time_signal(0);
    }
}

namespace {

// While searching: steps over a tag at the read position (an ID3v2 tag at
// the start, or the tags between joined files), a bufferful at a time, so
// that nothing inside it is taken for a frame. True while it does.
__attribute__((noinline)) bool step_over_tag(bitstream_buffer* b)
{
    if (tag_bytes_left == 0) {
        ring_reader r;
        init_ring_reader(&r, b->data, BITSTREAM_BUFFER_SIZE, b->read_position, b->bits_left);
        tag_bytes_left = tag_length(&r, static_cast<int32_t>(b->valid) * 8, old_sync_state == SYNC_TAG_FOLLOWS);
        if (tag_bytes_left == 0) return false;
    }
    // Less than the whole store, so that the refill sees what was consumed.
    int64_t n = tag_bytes_left;
    if (n > b->valid) n = b->valid;
    if (n > BITSTREAM_BUFFER_SIZE - 1) n = BITSTREAM_BUFFER_SIZE - 1;
    if (n == 0) {  // the input ends inside the tag
        tag_bytes_left = 0;
        return false;
    }
    tag_bytes_left -= n;
    synch_file_pos += 8 * n;
    int32_t rp = b->read_position + static_cast<int32_t>(n);
    if (rp >= BITSTREAM_BUFFER_SIZE) rp -= BITSTREAM_BUFFER_SIZE;
    b->read_position = static_cast<uint16_t>(rp);
    return true;
}

// A stream behind a tag in the middle of the input goes on as one with the
// stream before it; another layer or rate ends decoding as a loss of
// synchronisation does (under -sa it is decoded on).
}  // namespace

int decode_frame(bitstream_buffer* b, void* context)
{
    if (__builtin_expect(old_sync_state != 0, 0) && b->bits_left == 8 && step_over_tag(b)) {
        frame_decoded = 0;
        return 1;
    }
    if (__builtin_expect(sync_accept_last, 0)) {
        if (sync_took_last) {
            // The frame before was the last: its successor is the end or a tag.
            frame_decoded = 0;
            print_statistics_and_end();
        }
        sync_input_ended = b->input && (feof(b->input) || ferror(b->input)) ? 1 : 0;
    }
    ring_reader r;
    init_ring_reader(&r, b->data, BITSTREAM_BUFFER_SIZE, b->read_position, b->bits_left);
    const int status =
        synch_search(&r, b->valid, &decoder_header, &synch_file_pos, old_sync_state, run_settings.free_format);

    bool resumed = false;  // the stream goes on behind a tag
    if (__builtin_expect(crossed_tag, 0) && status == 0) {
        crossed_tag = false;
        if (same_stream_kind(decoder_header, before_tag))
            resumed = true;
        else if (!run_settings.search_again) {
            ++outcome.sync_losses;
            fputs("\nsynch lost !\n", stderr);
            outcome.output_open = 0;
            close_output(output_sample_rate, output_channels);
            close_ancillary(0);
            exit(orderly_status(true));
        } else {
            ++outcome.sync_losses;
            // As after any loss of synchronisation under -sa.
            fputs("\nsynch lost !", stderr);
            finish_gapless();
            frame_counter = 0;
            init_decoder();
        }
    }
    if (status == 0) {
        ++frame_counter;
        ++outcome.frames_total;
        if (old_sync_state != 0 && old_sync_state != 3 && !resumed) {
            ++outcome.syncs;
            if (!quiet) {
                fputs("\nNow decoding ", stderr);
                print_header_info(&decoder_header);
            }
            if (!run_settings.hush) fputs("\nframe no:", stderr);
            output_sample_rate = header_sampling_frequency(&decoder_header);
            // One output file has one channel count: that of the run's first
            // frame, also after a new synchronisation under -sa.
            if (!output_channels_set) {
                output_channels = decoder_header.mode == 3 ? 1 : 2;
                output_channels_set = true;
            }
            set_output_params();
        }
        if (output_sample_rate > 0)
            outcome.seconds_total += static_cast<double>(frame_samples(&decoder_header)) / output_sample_rate;
        if (!run_settings.hush && frame_counter % 10 == 0)
            fprintf(stderr, "%5lld\b\b\b\b\b", static_cast<long long>(frame_counter));

        const int k = 8 - r.bits_left;
        const int32_t length_bytes = decoder_header.frame_bits / 8;
        frame_decoded = frame_counter >= run_settings.start_frame ? 1 : 0;
        decoder_header.frame_number = frame_counter;
        // The copy needs length_bytes bytes, one more for a partial last byte.
        if (length_bytes + (k > 0 ? 1 : 0) > FRAME_BUFFER_SIZE) {
            report_error(0x300a);
            // Ignored: the frame is stepped over, not copied or decoded.
            ring_skipbits(&r, 8 * length_bytes);
            frame_decoded = 0;
        } else {
            copy_frame(&r, length_bytes);
            if (__builtin_expect(run_settings.gapless && !gap.looked, 0)) examine_first_frame(length_bytes, k);
            const int16_t channels = decoder_header.mode == 3 ? 1 : 2;
            const int role = __builtin_expect(output_range.may_skip, 0)
                                 ? range_frame_role(frame_counter, frame_samples(&decoder_header))
                                 : 0;
            if (role == 1) frame_channels = channels;  // counted, not decoded: stale samples stand in
            if (frame_decoded && role != 1) {
                // Channel 1 coming back after mono frames must not go on from
                // the filter history of the last stereo frame.
                if (channels == 2 && frame_channels == 1) clear_synthesis_channel(1);
                frame_channels = channels;
                switch (decoder_header.layer) {
                case LAYER_CODE_I:
                    decode_l1(frame_buffer, context, &decoder_header, k, copy_to_output);
                    break;
                case LAYER_CODE_II:
                    // The result is not consulted: after an ignored 0x2001 the
                    // previous frame's PCM is written again.
                    decode_l2(frame_buffer, context, &decoder_header, k, run_settings.parse_only, copy_to_output);
                    break;
                case LAYER_CODE_III: {
                    const int got = decode_l3(frame_buffer,
                                              FRAME_BUFFER_SIZE,
                                              context,
                                              &decoder_header,
                                              k,
                                              run_settings.parse_only,
                                              copy_to_output);
                    if (got < 0) ++outcome.concealed;  // a silent frame in place of a damaged one
                    frame_decoded = got != 0;
                    break;
                }
                default:
                    break;
                }
                if (role == 2) frame_decoded = 1;  // before the range: delivered, main data or not
            }
            if (frame_decoded && channels != output_channels && !run_settings.no_output)
                match_output_channels(channels, frame_samples(&decoder_header));
        }
        synch_file_pos += decoder_header.frame_bits;
    } else {
        frame_decoded = 0;
        if (first_header_rate == 0 && decoder_header.frame_bits > 0)
            first_header_rate = header_sampling_frequency(&decoder_header);
        switch (status) {
        case -2:
            // Frames longer than the refill threshold (only oversized ones,
            // which are stepped over) can need more than the store holds
            // between refills: top it up before taking this as the end.
            if (b->input && !feof(b->input) && !ferror(b->input) && b->valid < BITSTREAM_BUFFER_SIZE) {
                fill_bitstream(b, b->valid);
                return 1;
            }
            if (b->input && ferror(b->input)) outcome.input_failed = 1;
            print_statistics_and_end();
            break;
        case -1:
            if (run_settings.search_again) {
                ++outcome.sync_losses;
                fputs("\nsynch lost !", stderr);
                // What follows is no longer the recorded stream: nothing more is cut.
                finish_gapless();
                frame_counter = 0;
                init_decoder();
            } else {
                ++outcome.sync_losses;
                fputs("\nsynch lost !\n", stderr);
                outcome.output_open = 0;
                close_output(output_sample_rate, output_channels);
                close_ancillary(0);
                exit(orderly_status(true));
            }
            break;
        case SYNC_TAG_FOLLOWS:
            // The last frame before a tag is not decoded, as the last frame
            // of the input is not; the tag is stepped over next.
            ring_skipbits(&r, decoder_header.frame_bits);
            synch_file_pos += decoder_header.frame_bits;
            if (frame_counter > 0) {
                before_tag = decoder_header;
                crossed_tag = true;
            }
            break;
        case 1:
        case 2:
            if (!quiet) {
                if (old_sync_state == -1 || old_sync_state == 0) fputs("\nsynch_search:  ", stderr);
                fputs(".", stderr);
            }
            break;
        default:
            break;
        }
    }

    old_sync_state = static_cast<int16_t>(status);
    b->read_position = static_cast<uint16_t>(ring_byte_index(&r));
    b->bits_left = r.bits_left;
    return 1;
}

void write_frame_output(int32_t samples)
{
    if (frame_decoded && !run_settings.no_output) {
        if (__builtin_expect(gap.tag_frame == 0, 1)) {
            const float* buffers[2] = {pcm[0], pcm[1]};
            output_write(buffers, samples);
        } else if (gap.tag_frame == frame_counter) {
            // The stream record is not audio: not played.
        } else if (gap.active) {
            write_gapless(samples);
        } else {
            const float* buffers[2] = {pcm[0], pcm[1]};
            output_write(buffers, samples);
        }
    }
    if (run_settings.ancillary && run_settings.ancillary_file && !drain_ancillary(run_settings.ancillary_file))
        ancillary_write_failed();
}

void close_ancillary(int at_exit)
{
    FILE* f = run_settings.ancillary_file;
    if (!f) return;
    bool written = drain_ancillary(f);
    if (written && release_ancillary_carry()) written = drain_ancillary(f);
    run_settings.ancillary_file = nullptr;
    // Buffered bytes meet a full disk only here.
    written = fclose(f) == 0 && written;
    if (!written && !at_exit) ancillary_write_failed();
}

namespace {

// Reading goes on at frame jump_frame, at byte jump_offset of the file;
// the frames between are counted as decoded (the range drops their
// samples), and the main data of the frames before is forgotten, so that
// none of it is taken for that of the frames behind the jump.
__attribute__((noinline)) void jump_ahead(bitstream_buffer* b)
{
    time_range& r = output_range;
    const int64_t skipped = r.jump_frame - 1 - frame_counter;
    r.jump_frame = 0;
    if (skipped <= 0 || old_sync_state != 0 || fseeko(b->input, r.jump_offset, SEEK_SET) != 0) return;
    const int32_t spf = frame_samples(&decoder_header);
    range_skip_samples(skipped * spf);
    outcome.frames_total += skipped;
    if (output_sample_rate > 0) outcome.seconds_total += static_cast<double>(skipped) * spf / output_sample_rate;
    frame_counter += skipped;
    synch_file_pos = 8 * r.jump_offset;
    b->read_position = 0;
    b->bits_left = 8;
    b->last_read_position = 0;
    b->write_position = 0;
    b->valid = 0;
    fill_bitstream(b, 0);
    init_dynpart();
}

}  // namespace

void run_frame_loop(bitstream_buffer* b, void* context)
{
    do {
        decode_frame(b, context);
        refill_bitstream(b);
        write_frame_output(frame_samples(&decoder_header));
        if (__builtin_expect(output_range.jump_frame > 0, 0) && frame_counter == RANGE_WARM_UP_FRAMES) jump_ahead(b);
    } while ((!run_settings.frame_count_given ||
              frame_counter < static_cast<int64_t>(run_settings.start_frame) + run_settings.frame_count - 1) &&
             !output_range.done);
}
