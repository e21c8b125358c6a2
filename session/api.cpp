// The library's C interface over the session.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ancillary/ancillary.h"
#include "include/nadri/nadri.h"
#include "layer3/decode_l3.h"
#include "session/records.h"
#include "session/session.h"
#include "session/session_internal.h"
#include "vector/vector.h"

struct nadri_decoder {
    decoder_state state;
    nadri_options options;
    session s;
    int32_t saw_audio;  // a frame was accepted at some time
    int32_t owns_fd;
    void* block;  // what calloc gave
};

namespace {

void say(const nadri_options* opt, int code, const char* format, const char* path, int error)
{
    if (!opt || !opt->message) return;
    char text[1200];
    snprintf(text, sizeof text, format, path, std::strerror(error));
    opt->message(opt->message_user, NADRI_MSG_ERROR, code, text);
}

nadri_decoder* open_decoder(const nadri_options* opt, int fd, int* error)
{
    nadri_options o;
    if (opt)
        o = *opt;
    else
        nadri_default_options(&o);
    // The one allocation of a decoder, aligned as the synthesis wants it.
    // Zeroed by calloc, whose large blocks are fresh pages: the parts a
    // stream never uses (another layer's record, the frame index) cost no
    // memory.
    void* block = std::calloc(1, sizeof(nadri_decoder) + 64);
    if (!block) {
        if (error) *error = NADRI_ERR_NO_MEMORY;
        return nullptr;
    }
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 64) & ~uintptr_t{63};
    auto* d = reinterpret_cast<nadri_decoder*>(at);
    d->block = block;
    link_records(&d->state);
    d->options = o;
    d->state.records.report.sink = o.message;
    d->state.records.report.user = o.message_user;
    d->state.records.report.ignore_errors = o.ignore_errors;

    session_settings st = {};
    st.parse_only = o.check_only;
    st.start_frame = o.start_frame > 0 ? o.start_frame : 1;
    st.frame_count_given = o.frame_count >= 0 ? 1 : 0;
    st.frame_count =
        o.frame_count >= 0 ? static_cast<int32_t>(o.frame_count > 0x7fffffffL ? 0x7fffffffL : o.frame_count) : 0;
    st.search_again = o.search_again;
    st.free_format = o.free_format;
    st.hush = o.hush;
    st.ancillary = o.ancillary != 0;
    st.gapless = o.gapless;
    st.play_through = o.play_through;
    d->state.records.play.on = o.play_through;

    set_sync_options(&d->state.sync, o.lsf ? 1 : 0);
    set_lsf_enabled(&d->state.l3, o.lsf ? 1 : 0);
    const int16_t mode = o.ancillary == 6 ? ANC_MODE_PACKETS : o.ancillary == 2 ? ANC_MODE_BYTES : ANC_MODE_BITSTREAM;
    init_ancillary(&d->state.ancillary, mode, static_cast<int16_t>(o.ancillary != 0));
    session_open(&d->s, &d->state.records, &st, fd);
    return d;
}

// As the 32-bit float output writes it: full scale 1.0 at 32768.
inline float to_unit(float v)
{
    const float y = v * 0x1p-15f;
    return y == y ? y : 0.0f;
}

template <typename T, T (*convert)(float)>
void interleave(const float* left, const float* right, T* out, int32_t n, int channels)
{
    if (channels == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = convert(left[i]);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = convert(left[i]);
        out[2 * i + 1] = convert(right[i]);
    }
}

long deliver_interleaved(nadri_decoder* d, void* out, long count, bool as_float)
{
    session* s = &d->s;
    const int channels = s->output_channels;
    long done = 0;
    while (done < count) {
        const float* left = nullptr;
        const float* right = nullptr;
        int32_t n = session_peek(s, &left, &right);
        if (n > count - done) n = static_cast<int32_t>(count - done);
        if (n <= 0) break;
        if (as_float)
            interleave<float, to_unit>(left, right, static_cast<float*>(out) + done * channels, n, channels);
        else if (channels == 1)
            pcm16_mono(left, static_cast<int16_t*>(out) + done, n, 1.0f, false);
        else
            pcm16_stereo(left, right, static_cast<int16_t*>(out) + 2 * done, n, 1.0f, false);
        session_consume(s, n);
        done += n;
    }
    return done;
}

int step(nadri_decoder* d)
{
    session* s = &d->s;
    const int r = session_step(s);
    if (s->frame_counter > 0 && !s->index.ref_set) {
        // The reference a seek's walk and restart follow, and how the
        // first frame left the buffer.
        s->index.ref = d->state.sync.sync_ref;
        s->index.ref_set = 1;
        if (s->frame_counter == 1 && s->input.fd >= 0)
            s->index.second_fill = fill_state{s->input.taken, s->fill_pending, s->input.at_end};
    }
    if (s->frame_counter > 0) d->saw_audio = 1;
    if (r == 0 && s->end == SESSION_END_OF_STREAM && s->seek_frame == 0 && !s->settings.parse_only &&
        !s->index.total_known) {
        // Every sample reading delivers is counted now.
        s->index.total = s->delivered + session_ready(s);
        s->index.total_known = 1;
    }
    if (r == -1) return NADRI_NEED_MORE;
    if (r == -2) return NADRI_ERR_DECODE;
    if (r == 0 && d->s.input.read_error) return NADRI_ERR_READ;
    if (r == 0 && !d->saw_audio && !d->options.allow_no_audio) return NADRI_ERR_NO_AUDIO;
    return r;
}

long read_samples(nadri_decoder* d, void* out, long count, bool as_float)
{
    if (!d || count < 0 || (!out && count > 0)) return NADRI_ERR_ARGUMENT;
    long done = 0;
    char* bytes = static_cast<char*>(out);
    while (done < count) {
        if (session_ready(&d->s) > 0) {
            // The channel count is known from the first frame on, which
            // this very call may have decoded.
            const size_t frame_bytes =
                static_cast<size_t>(d->s.output_channels) * (as_float ? sizeof(float) : sizeof(int16_t));
            done += deliver_interleaved(d, bytes + done * frame_bytes, count - done, as_float);
            continue;
        }
        const int r = step(d);
        if (r == 1) continue;
        if (done > 0) break;
        return r;
    }
    return done;
}

// Behind a break in the frames: a checking pass of the whole file through
// the frame loop of a second, silent decoder finds every frame as decoding
// does (for hours of audio, a fraction of a second). The file's place is
// kept: the pass reads through a duplicate of its descriptor.
void make_pass(nadri_decoder* d)
{
    session* s = &d->s;
    if (!pass_wanted(s)) return;
    const int fd = dup(s->input.fd);
    if (fd < 0) return;
    const off_t was = lseek(s->input.fd, 0, SEEK_CUR);
    nadri_options o = d->options;
    o.check_only = 1;
    o.hush = 1;
    o.message = nullptr;
    o.ancillary = 0;
    if (was < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        close(fd);
        return;
    }
    nadri_decoder* w = open_decoder(&o, fd, nullptr);
    if (!w) {
        close(fd);
        return;
    }
    w->owns_fd = 1;
    {
        pass_begin(s);
        for (;;) {
            pass_before b;
            pass_note(&w->s, &b);
            const int r = session_step(&w->s);
            if (!pass_step(s, &w->s, &b) || r != 1) break;
        }
        pass_end(s, &w->s);
    }
    nadri_close(w);
    lseek(s->input.fd, was, SEEK_SET);
}

}  // namespace

extern "C" {

void nadri_default_options(nadri_options* opt)
{
    if (!opt) return;
    std::memset(opt, 0, sizeof *opt);
    opt->gapless = 1;
    opt->free_format = 1;
    opt->lsf = 1;
    opt->play_through = 1;
    opt->ignore_errors = 1;
    opt->search_again = 1;
    opt->start_frame = 1;
    opt->frame_count = -1;
}

nadri_decoder* nadri_open_file(const char* path, const nadri_options* opt, int* error)
{
    if (!path) {
        if (error) *error = NADRI_ERR_ARGUMENT;
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        say(opt, NADRI_ERR_OPEN, "cannot open %s: %s", path, e);
        if (error) *error = NADRI_ERR_OPEN;
        errno = e;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        say(opt, NADRI_ERR_READ, "cannot read %s: %s", path, EISDIR);
        close(fd);
        if (error) *error = NADRI_ERR_READ;
        errno = EISDIR;
        return nullptr;
    }
    nadri_decoder* d = open_decoder(opt, fd, error);
    if (!d) {
        close(fd);
        return nullptr;
    }
    d->owns_fd = 1;
    // The first bufferful now: an input that cannot be read says so here.
    read_input(&d->s.input, BITSTREAM_BUFFER_SIZE);
    if (d->s.input.read_error) {
        const int e = d->s.input.read_error;
        say(opt, NADRI_ERR_READ, "cannot read %s: %s", path, e);
        nadri_close(d);
        if (error) *error = NADRI_ERR_READ;
        errno = e;
        return nullptr;
    }
    if (!d->options.allow_no_audio) {
        // The first frame is looked for now, so that an input without any
        // says so here; its samples wait for the first read.
        int r = 1;
        while (r == 1 && !d->saw_audio) r = step(d);
        if (r < 0) {
            if (r == NADRI_ERR_READ) say(opt, r, "cannot read %s: %s", path, d->s.input.read_error);
            nadri_close(d);
            if (error) *error = r;
            return nullptr;
        }
    }
    if (error) *error = NADRI_OK;
    return d;
}

nadri_decoder* nadri_open_feed(const nadri_options* opt, int* error)
{
    nadri_decoder* d = open_decoder(opt, -1, error);
    if (d && error) *error = NADRI_OK;
    return d;
}

int nadri_feed(nadri_decoder* d, const void* bytes, size_t n)
{
    if (!d || d->s.input.fd >= 0 || (!bytes && n > 0)) return NADRI_ERR_ARGUMENT;
    if (d->s.input.ended) return n == 0 ? NADRI_OK : NADRI_ERR_STATE;
    if (n == 0) {
        session_end_input(&d->s);
        return NADRI_OK;
    }
    if (n > 0x7fffffff) n = 0x7fffffff;
    return static_cast<int>(session_feed(&d->s, static_cast<const uint8_t*>(bytes), n));
}

long nadri_read_s16(nadri_decoder* d, int16_t* out, long count) { return read_samples(d, out, count, false); }

long nadri_read_float(nadri_decoder* d, float* out, long count) { return read_samples(d, out, count, true); }

int nadri_step(nadri_decoder* d)
{
    if (!d) return NADRI_ERR_ARGUMENT;
    return step(d);
}

long nadri_take_planar(nadri_decoder* d, float* left, float* right, long count)
{
    if (!d || count < 0) return NADRI_ERR_ARGUMENT;
    if (count > 0x7fffffffL) count = 0x7fffffffL;
    return session_take(&d->s, left, right, static_cast<int32_t>(count));
}

long nadri_peek_planar(nadri_decoder* d, const float** left, const float** right)
{
    if (!d || !left || !right) return NADRI_ERR_ARGUMENT;
    return session_peek(&d->s, left, right);
}

int nadri_consume(nadri_decoder* d, long count)
{
    if (!d || count < 0) return NADRI_ERR_ARGUMENT;
    session_consume(&d->s, count > 0x7fffffffL ? 0x7fffffff : static_cast<int32_t>(count));
    return NADRI_OK;
}

long nadri_read_ancillary(nadri_decoder* d, void* out, long size, int at_end)
{
    if (!d || size < 0 || (!out && size > 0)) return NADRI_ERR_ARGUMENT;
    if (at_end) release_ancillary_carry(&d->state.records);
    anc_buffer* a = &d->state.ancillary;
    long done = 0;
    uint8_t* to = static_cast<uint8_t*>(out);
    while (done < size && a->read_pos != a->write_pos) {
        if (a->read_pos < 0 || a->read_pos >= ANC_RING_SIZE || a->write_pos < 0 || a->write_pos >= ANC_RING_SIZE) break;
        const int32_t end = a->read_pos <= a->write_pos ? a->write_pos : ANC_RING_SIZE;
        long n = end - a->read_pos;
        if (n > size - done) n = size - done;
        std::memcpy(to + done, a->ring + a->read_pos, static_cast<size_t>(n));
        done += n;
        a->read_pos += static_cast<int32_t>(n);
        if (a->read_pos == ANC_RING_SIZE) a->read_pos = 0;
    }
    return done;
}

int nadri_get_state(nadri_decoder* d, nadri_state* state)
{
    if (!d || !state) return NADRI_ERR_ARGUMENT;
    const session* s = &d->s;
    state->frames = s->frame_counter;
    state->end = s->end == SESSION_END_OF_STREAM ? NADRI_END_STREAM
                 : s->end == SESSION_SYNC_LOST   ? NADRI_END_SYNC_LOST
                 : s->end == SESSION_FRAMES_DONE ? NADRI_END_FRAMES
                 : s->end == SESSION_STOPPED     ? NADRI_END_ERROR
                                                 : 0;
    state->stream_starts = s->stream_changes;
    state->rate = s->output_sample_rate;
    state->channels = s->output_channels;
    state->error_number = s->stop_number;
    state->first_header_rate = s->first_header_rate;
    state->read_error = s->input.read_error;
    state->frames_total = s->frames_total;
    state->seconds_total = s->seconds_total;
    state->sync_losses = s->sync_losses;
    state->concealed = s->concealed;
    state->errors_ignored = d->state.records.report.gone_through;
    return NADRI_OK;
}

int nadri_get_damage(nadri_decoder* d, nadri_damage* damage)
{
    if (!d || !damage) return NADRI_ERR_ARGUMENT;
    damage->sync_losses = d->s.pt.sync_losses;
    damage->bytes_skipped = d->s.pt.bytes_skipped;
    damage->frames_concealed = d->state.records.play.concealed;
    return NADRI_OK;
}

int nadri_get_info(nadri_decoder* d, nadri_info* info)
{
    if (!d || !info) return NADRI_ERR_ARGUMENT;
    // The first frame tells the format: look for it when no read has yet.
    while (!d->saw_audio && d->s.end == SESSION_RUNNING) {
        const int r = step(d);
        if (r != 1) {
            if (r < 0 && r != NADRI_NEED_MORE) return r;
            break;
        }
    }
    // The walk tells the length exactly, or that decoding must find it
    // (behind a break, known once a seek there or reading met the end).
    if (d->s.input.fd >= 0 && d->s.index.state == 0 && !d->s.settings.parse_only) session_walk(&d->s);
    const session* s = &d->s;
    const frame_header* h = &s->decoder_header;
    std::memset(info, 0, sizeof *info);
    info->samples = -1;
    if (!d->saw_audio) return d->s.end == SESSION_RUNNING ? NADRI_NEED_MORE : NADRI_ERR_NO_AUDIO;
    info->rate = s->output_sample_rate;
    info->channels = s->output_channels;
    info->layer = 4 - (h->layer & 3);
    info->version = h->ID ? 1 : h->sync_bit12 ? 2 : 25;
    info->bitrate = bitrate_table[h->ID & 1][h->layer & 3][h->bitrate_index & 15];
    const gap_state& g = s->gap_found;
    if (g.active) {
        info->delay = g.delay;
        info->padding = g.padding;
    }
    info->samples = session_total_samples(s);
    // The average of a stream whose rate varies, where its length is known.
    const int64_t spf = frame_samples(h);
    if (g.vbr && info->rate > 0) {
        int64_t frames = 0, bytes = 0;
        if (s->index.state > 0) {
            frames = s->index.frames - (g.tag_frame != 0 ? 1 : 0);
            bytes = s->index.bytes;
        } else if (g.tag_frames > 0 && g.tag_bytes > 0) {
            frames = g.tag_frames;
            bytes = g.tag_bytes;
        }
        if (frames > 0) info->bitrate = static_cast<int>((bytes * 8 * info->rate / (frames * spf) + 500) / 1000);
    }
    return NADRI_OK;
}

int nadri_seek(nadri_decoder* d, int64_t sample)
{
    if (!d) return NADRI_ERR_ARGUMENT;
    if (sample < 0 || d->s.input.fd < 0) return NADRI_ERR_SEEK;
    // The first frame tells the stream that the walk follows.
    while (!d->saw_audio && d->s.end == SESSION_RUNNING) {
        const int r = step(d);
        if (r < 0) return r;
    }
    session* s = &d->s;
    int r = session_seek(s, sample);
    if (r == 2 && pass_wanted(s)) {
        // Behind a break: once the pass has found the frames there, a seek
        // restarts near the sample.
        make_pass(d);
        r = session_seek(s, sample);
    }
    if (r == 0) return NADRI_ERR_SEEK;
    if (r == 2) {
        // Damage lies between: decoding plays through it as reading from the
        // start does, and drops what comes before the sample (its messages
        // go out as those of the frames a seek decodes before the sample do).
        int st = 1;
        while (s->delivered < sample) {
            // What the end releases (the gapless tail) is taken too.
            const int32_t ready = session_ready(s);
            if (ready > 0) {
                const int64_t want = sample - s->delivered;
                session_consume(s, want < ready ? static_cast<int32_t>(want) : ready);
                continue;
            }
            if (st != 1) break;
            st = step(d);
        }
        if (st < 0 && st != NADRI_NEED_MORE) return st;
    }
    return NADRI_OK;
}

int64_t nadri_tell(nadri_decoder* d)
{
    if (!d) return NADRI_ERR_ARGUMENT;
    return d->s.delivered;
}

const char* nadri_strerror(int code)
{
    switch (code) {
    case NADRI_OK:
        return "success";
    case NADRI_NEED_MORE:
        return "more input is needed";
    case NADRI_ERR_ARGUMENT:
        return "invalid argument";
    case NADRI_ERR_OPEN:
        return "the file cannot be opened";
    case NADRI_ERR_READ:
        return "the input cannot be read";
    case NADRI_ERR_NO_AUDIO:
        return "no MPEG audio in the input";
    case NADRI_ERR_NO_MEMORY:
        return "out of memory";
    case NADRI_ERR_DECODE:
        return "a decoder error stopped decoding";
    case NADRI_ERR_SEEK:
        return "the position cannot be reached";
    case NADRI_ERR_STATE:
        return "the call does not fit the decoder's state";
    case NADRI_ERR_OUTPUT:
        return "output failed";
    default:
        return "unknown status";
    }
}

const char* nadri_version(void) { return NADRI_VERSION_TEXT; }

void nadri_close(nadri_decoder* d)
{
    if (!d) return;
    if (d->owns_fd && d->s.input.fd >= 0) close(d->s.input.fd);
    std::free(d->block);
}

}  // extern "C"
