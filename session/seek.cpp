// Seeking: a headers-only walk over a file gives every frame's place, and a
// seek decodes from a few frames before the one sought, so that the bit
// reservoir and the filter history are those of a decode from the start.
// Where the frames break off (damage that decoding plays through), the walk
// vouches only for what comes before; positions behind it are reached by
// decoding on from there.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layer12/decode_l12.h"
#include "layer3/decode_l3.h"
#include "layer3/l3_internal.h"
#include "session/session.h"
#include "synthesis/synthesis.h"

namespace {

// Bytes of a frame the walk looks at: the header, the CRC word and the
// longest side information.
enum { FRAME_HEAD_BYTES = 4 + 2 + 32 };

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

void index_frame(frame_index* x, int64_t number, int64_t offset, const fill_state& fill)
{
    // number counts from 0 here.
    if (number % x->stride != 0) return;
    if (x->entries == FRAME_INDEX_SIZE) {
        // Every other entry goes: the stride doubles.
        for (int32_t i = 0; i < FRAME_INDEX_SIZE / 2; ++i) {
            x->offset[i] = x->offset[2 * i];
            x->fill[i] = x->fill[2 * i];
        }
        x->entries = FRAME_INDEX_SIZE / 2;
        x->stride *= 2;
        if (number % x->stride != 0) return;
    }
    x->fill[x->entries] = fill;
    x->offset[x->entries++] = offset;
}

// The buffer over the step of the frame at offset (n bytes): filled first
// when a fill is due, then below 2001 valid bytes a fill is due again.
void fill_over(fill_state* f, int64_t offset, int32_t n, int64_t size)
{
    if (f->end <= 0) return;
    if (f->pending) {
        const int64_t want = offset + BITSTREAM_BUFFER_SIZE;
        f->end = want > size ? size : want;
        if (want > size) f->at_end = 1;
        f->pending = 0;
    }
    f->pending = f->end - (offset + n) <= 2000;
}

// The walk's view of the Layer III reservoir: as the decoder fills it from
// the stream's start, a frame decodes only when the main data it points
// back to has been put in.
struct reservoir {
    int32_t on;
    int32_t lsf_enabled;
    int32_t valid;
    int32_t decodable_seen;
};

void note_frame(frame_index* x, reservoir* rv, const uint8_t* p, int32_t n, const frame_header& first)
{
    const int64_t number = ++x->frames;
    frame_header h = {};
    header_from_bytes(p, &h);
    if (number > 1 && h.bitrate_index != first.bitrate_index && x->first_rate_change == 0)
        x->first_rate_change = number;
    if (!rv->on) return;
    const bool lsf = rv->lsf_enabled == 1 && h.ID == 0;
    const int32_t head = h.protection_bit == 0 ? 6 : 4;
    const int32_t side = lsf ? (h.mode == 3 ? 9 : 17) : (h.mode == 3 ? 17 : 32);
    const int32_t begin = lsf ? p[head] : (p[head] << 1 | p[head + 1] >> 7);
    const int32_t bytes = n - head - side > 0 ? n - head - side : 0;
    if (rv->valid >= begin)
        rv->decodable_seen = 1;
    else if (!rv->decodable_seen)
        ++x->leading_skip;
    else if (x->cut_frame == 0)
        x->cut_frame = number;
    rv->valid = rv->valid + bytes > DYNPART_SIZE ? DYNPART_SIZE : rv->valid + bytes;
}

// Whether the bytes from `at` to the file's end are tags only (ID3v2, APE
// with its header, ID3v1), as the search steps over them: the frames end
// before them.
bool tags_to_end(int fd, int64_t at, int64_t size)
{
    for (int i = 0; i < 8 && at < size; ++i) {
        uint8_t b[32] = {};
        const int32_t got = read_at(fd, at, b, 32);
        int64_t n = 0;
        if (got >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] >= 2 && b[3] <= 4 && b[4] != 0xFF &&
            (b[5] & 0x0F) == 0 && ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0)
            n = 10 + ((int64_t{b[6]} << 21) | (int64_t{b[7]} << 14) | (int64_t{b[8]} << 7) | b[9]) +
                ((b[5] & 0x10) ? 10 : 0);
        else if (got == 32 && std::memcmp(b, "APETAGEX", 8) == 0 && (b[23] & 0x20) != 0)
            n = 32 + (b[12] | (int64_t{b[13]} << 8) | (int64_t{b[14]} << 16) | (int64_t{b[15]} << 24));
        else if (got >= 3 && b[0] == 'T' && b[1] == 'A' && b[2] == 'G' && size - at == 128)
            n = 128;
        if (n <= 0) return false;
        at += n;
    }
    return at == size;
}

// Whether the first frame's stream record says the bit rate varies, as
// playing through reads it.
int record_variable(const uint8_t* p, int32_t n, const frame_header& first)
{
    if (first.layer != LAYER_CODE_III) return 0;
    info_tag tag;
    if (!parse_info_tag(p, n, 0, &first, &tag)) return 0;
    return (tag.flags & INFO_TAG_FRAMES) && (tag.flags & INFO_TAG_BYTES) && tag.frames > 0 && !tag.is_info;
}

// Samples per channel that frames before `frame` (counted from 1) would
// give if every one gave its all; negative inside the cut start of gapless
// output.
int64_t plain_before(const session* s, int64_t frame)
{
    const int64_t spf = frame_samples(&s->first_header);
    const gap_state& g = s->gap_found;
    if (s->settings.gapless && g.tag_frame != 0) {
        const int64_t start = g.active ? g.start : 0;
        return (frame - g.tag_frame - 1) * spf - start;
    }
    return (frame - 1) * spf;
}

// Samples per channel of the output that frames before `frame` give (the
// first frames without their main data give none).
int64_t output_before(const session* s, int64_t frame)
{
    const int64_t all = plain_before(s, frame);
    const int64_t skip = s->index.leading_skip < frame - 1 ? s->index.leading_skip : frame - 1;
    const int64_t skipped = plain_before(s, skip + 1);
    return (all > 0 ? all : 0) - (skipped > 0 ? skipped : 0);
}

// The walk is the whole stream: its frames reach the end, or a last frame
// that the end cuts short (never decoded: the frame before it is decoded
// with or without gapless decoding), and every one gives its samples.
bool whole_walk(const frame_index* x) { return (x->clean || x->partial_tail) && x->cut_frame == 0; }

// Frames up to which a seek restarts at a frame near the one sought: all
// of a whole stream; else those the checking pass vouches for, or those
// far enough before the break that a decode from a few frames earlier
// meets them as a decode from the start does.
int64_t restart_limit(const frame_index* x)
{
    if (whole_walk(x)) return x->frames;
    int64_t last = x->frames;
    if (x->pass > 0 && x->cut_frame == 0) last = x->pass_limit;
    if (x->cut_frame != 0 && x->cut_frame - 1 < last) last = x->cut_frame - 1;
    return last > 2 ? last - 2 : 0;
}

// The last run of damage that begins at or before frame f (null: none).
const damage_run* run_from(const frame_index* x, int64_t f)
{
    int32_t lo = 0, hi = x->runs;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (x->run[mid].first <= f)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo > 0 ? &x->run[lo - 1] : nullptr;
}

// The frame to decode from for frame `frame`: `preroll` frames before it,
// or earlier, so that it and the frames whose lengths playing through
// keeps are plain successors of the frames before them.
int64_t restart_frame(const frame_index* x, int64_t frame, int64_t preroll)
{
    int64_t from = frame - preroll;
    while (from > 1) {
        const damage_run* r = run_from(x, from);
        if (!r || r->last < from - PLAY_LENGTHS) return from;
        from = r->first - 1;
    }
    return 1;
}

// The byte offset of frame `frame` (at most frames + 1), and the lengths
// in bits of up to `keep` frames before it (oldest first); their count.
bool frame_offset(session* s, int64_t frame, int64_t* offset, int32_t* lengths, int32_t keep, int32_t* kept,
                  fill_state* fill)
{
    frame_index* x = &s->index;
    *kept = 0;
    const int64_t first = frame - keep > 1 ? frame - keep : 1;
    int64_t e = (first - 1) / x->stride;
    if (e >= x->entries) e = x->entries - 1;
    int64_t f = e * x->stride + 1;
    int64_t at = x->offset[e];
    *fill = x->fill[e];
    // Behind a run of damage the plain frames start again where it says.
    const damage_run* r = run_from(x, first);
    if (r && r->last < first && r->last + 1 > f) {
        f = r->last + 1;
        at = r->resume_offset;
        *fill = r->fill;
    }
    if (at < 0) return false;
    struct stat st;
    if (fstat(s->input.fd, &st) != 0) return false;
    const frame_header ref = s->first_header;
    const uint16_t free_bits = x->ref.free_format_bits;
    for (; f < frame; ++f) {
        uint8_t head[4];
        if (read_at(s->input.fd, at, head, 4) != 4) return false;
        const int32_t n = frame_bytes_at(s->records->sync, head, ref, free_bits);
        if (n <= 0) return false;
        if (f >= first) lengths[(*kept)++] = 8 * n;
        fill_over(fill, at, n, st.st_size);
        at += n;
    }
    *offset = at;
    return true;
}

// The state a decode from the start has when it reaches frame `from` of
// the unbroken stretch: the decoding stages fresh, the stream's record and
// reference kept, and playing through as its frames left it.
void restart_at(session* s, int64_t from, const int32_t* lengths, int32_t kept)
{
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
    const frame_index* x = &s->index;
    sync_record& sr = *s->records->sync;
    const damage_run* r = run_from(x, from);
    if (r && r->last < from)
        sr.sync_ref = r->ref;
    else if (x->ref_set)
        sr.sync_ref = x->ref;
    sr.sync_took_last = 0;
    sr.sync_input_ended = 0;
    sr.confirm_frames = 0;
    init_dynpart(s->records->dynpart);
    init_hybridsyn(s->records->synthesis, 2);
    s->records->report.stop_number = 0;
    forget_reported(&s->records->report);

    // Before the break nothing was lost: nothing is held or due, and the
    // estimate of lost frames sees the lengths of the frames before.
    play_state& p = s->pt;
    p.pending = 0;
    p.resuming = 0;
    p.conceal_left = 0;
    p.held = 0;
    p.zero_bytes = 0;
    p.sync_losses = 0;
    p.bytes_skipped = 0;
    p.length_count = static_cast<int32_t>(from - 1 < 0x40000000 ? from - 1 : 0x40000000);
    p.length_count -= p.length_count % PLAY_LENGTHS;
    for (int32_t i = 0; i < kept; ++i) p.lengths[(p.length_count + i) % PLAY_LENGTHS] = lengths[i];
    p.length_count += kept;
    const int64_t changed = x->pass > 0 ? x->first_variable : x->first_rate_change;
    p.variable = x->record_variable || (changed != 0 && changed < from);
    play_record& pr = s->records->play;
    pr.conceal_missing = x->first_settle != 0 && x->first_settle < from;
    pr.faded[0] = pr.faded[1] = 0;
    pr.last[0] = pr.last[1] = 0.0f;
    pr.peak[0] = pr.peak[1] = 0.0f;
}

}  // namespace

int session_walk(session* s)
{
    frame_index* x = &s->index;
    if (x->state != 0) return x->state > 0;
    x->state = -1;
    if (s->input.fd < 0 || s->first_bit_pos < 0 || s->first_bit_pos % 8 != 0) return 0;
    const frame_header ref = s->first_header;
    if (!x->ref_set) {
        x->ref = s->records->sync->sync_ref;
        x->ref_set = 1;
    }
    const uint16_t free_bits = x->ref.free_format_bits;
    x->stride = 1;
    x->entries = 0;
    x->frames = 0;
    x->bytes = 0;
    x->clean = 0;
    x->leading_skip = 0;
    x->cut_frame = 0;
    x->first_rate_change = 0;
    x->record_variable = 0;
    reservoir rv = {};
    rv.on = ref.layer == LAYER_CODE_III;
    rv.lsf_enabled = s->records->l3->lsf_enabled;
    int64_t at = s->first_bit_pos / 8;

    struct stat st;
    const bool regular = fstat(s->input.fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || st.st_size <= at) return 0;
    const int64_t size = st.st_size;
    fill_state fill = {};

    // Mapped, the walk touches one line of each frame and copies nothing:
    // milliseconds for hours of audio. Read a block at a time otherwise.
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, s->input.fd, 0);
    if (map != MAP_FAILED) {
        const uint8_t* file = static_cast<const uint8_t*>(map);
        while (at + 4 <= size) {
            const int32_t n = frame_bytes_at(s->records->sync, file + at, ref, free_bits);
            // A frame counts when all of it is in the file.
            if (n <= 0 || at + n > size || n < FRAME_HEAD_BYTES) break;
            if (x->frames == 0) x->record_variable = record_variable(file + at, n, ref);
            if (x->frames == 1) fill = x->second_fill;
            index_frame(x, x->frames, at, fill);
            fill_over(&fill, at, n, size);
            note_frame(x, &rv, file + at, n, ref);
            x->bytes += n;
            at += n;
        }
        x->clean = at == size || (size - at == 128 && std::memcmp(file + at, "TAG", 3) == 0);
        munmap(map, static_cast<size_t>(size));
    } else {
        int64_t block_start = 0;
        int32_t block_length = 0;
        uint8_t* const block = s->walk_buffer;
        for (;;) {
            if (at + MAX_FRAME_BYTES > block_start + block_length && block_start + block_length < size) {
                block_start = at;
                block_length = read_at(s->input.fd, at, block, WALK_BUFFER_SIZE);
                if (block_length < 4) break;
            }
            if (at + 4 > block_start + block_length) break;
            const int32_t n = frame_bytes_at(s->records->sync, block + (at - block_start), ref, free_bits);
            if (n <= 0 || at + n > block_start + block_length || n < FRAME_HEAD_BYTES) break;
            const uint8_t* p = block + (at - block_start);
            if (x->frames == 0) x->record_variable = record_variable(p, n, ref);
            if (x->frames == 1) fill = x->second_fill;
            index_frame(x, x->frames, at, fill);
            fill_over(&fill, at, n, size);
            note_frame(x, &rv, p, n, ref);
            x->bytes += n;
            at += n;
        }
        uint8_t tail[3] = {0, 0, 0};
        x->clean = at == size ||
                   (size - at == 128 && read_at(s->input.fd, at, tail, 3) == 3 && std::memcmp(tail, "TAG", 3) == 0);
    }
    if (!x->clean && x->frames > 0) x->clean = tags_to_end(s->input.fd, at, size);
    x->partial_tail = 0;
    uint8_t head[4];
    if (!x->clean && x->frames > 0 && at + 4 <= size && read_at(s->input.fd, at, head, 4) == 4) {
        const int32_t n = frame_bytes_at(s->records->sync, head, ref, free_bits);
        x->partial_tail = n > 0 && at + n > size;
    }
    x->state = x->frames > 0 ? 1 : -1;
    return x->state > 0;
}

bool pass_wanted(const session* s)
{
    const frame_index* x = &s->index;
    if (x->state <= 0 || x->pass != 0 || whole_walk(x)) return false;
    // Frames left out (-fb, -fn) are not frames to seek by.
    const session_settings& st = s->settings;
    return !st.parse_only && st.start_frame <= 1 && !st.frame_count_given;
}

void pass_begin(session* s)
{
    frame_index* x = &s->index;
    x->pass = -1;
    x->stride = 1;
    x->entries = 0;
    x->pass_frames = 0;
    x->pass_limit = INT64_MAX;
    x->pass_ended = 0;
    x->first_settle = 0;
    x->first_variable = 0;
    x->runs = 0;
}

void pass_note(const session* pass, pass_before* b)
{
    b->frames = pass->frame_counter;
    b->sync_state = pass->old_sync_state;
    b->pending = pass->pt.pending;
    b->resuming = pass->pt.resuming;
    b->conceal_left = pass->pt.conceal_left;
    b->fill = fill_state{pass->input.taken, pass->fill_pending, pass->input.at_end};
}

bool pass_step(session* s, const session* pass, const pass_before* b)
{
    frame_index* x = &s->index;
    const int64_t f = pass->frame_counter;
    if (f == b->frames) return true;
    // Counted anew, or another stream: a restart would not find it so.
    if (pass->stream_changes > 1 || f != b->frames + 1) {
        if (b->frames < x->pass_limit) x->pass_limit = b->frames;
        return false;
    }
    if (x->first_settle == 0 && pass->records->play.conceal_missing) x->first_settle = f;
    if (x->first_variable == 0 && pass->pt.variable) x->first_variable = f;
    const int64_t bit = pass->decoder_header.file_bit_pos;
    const bool plain = f == 1 || (b->sync_state == 0 && !b->pending && b->conceal_left == 0 && !b->resuming);
    const int64_t offset = plain && bit % 8 == 0 ? bit / 8 : -1;
    damage_run* last = x->runs > 0 ? &x->run[x->runs - 1] : nullptr;
    if (offset < 0) {
        if (last && last->last == f - 1)
            last->last = f;
        else if (x->runs == DAMAGE_RUNS) {
            x->pass_limit = f - 1;
            return false;
        } else {
            damage_run& r = x->run[x->runs++];
            r.first = r.last = f;
            r.resume_offset = -1;
            r.ref = sync_reference{};
            r.fill = fill_state{};
        }
    } else if (last && last->last == f - 1) {
        last->resume_offset = offset;
        last->ref = pass->records->sync->sync_ref;
        last->fill = b->fill;
    }
    index_frame(x, f - 1, offset, b->fill);
    x->pass_frames = f;
    return true;
}

void pass_end(session* s, const session* pass)
{
    frame_index* x = &s->index;
    // Where synchronisation is lost for good the stream ends there too.
    x->pass_ended = pass->end == SESSION_END_OF_STREAM ? 1 : pass->end == SESSION_SYNC_LOST ? 2 : 0;
    if (x->pass_limit < x->pass_frames) x->pass_ended = 0;
    if (x->pass_limit > x->pass_frames) x->pass_limit = x->pass_frames;
    x->pass = x->pass_frames > 0 ? 1 : -1;
}

int64_t session_total_samples(const session* s)
{
    const frame_index& x = s->index;
    if (x.total_known) return x.total;
    const gap_state& g = s->gap_found;
    int64_t frames = -1;
    if (x.state > 0 && whole_walk(&x)) {
        // Without gapless decoding the last frame is not decoded.
        frames = x.frames + (s->settings.gapless || x.partial_tail ? 1 : 0);
    } else if (x.state > 0) {
        // Every frame the pass counted gives its samples: found, or concealed.
        if (x.pass <= 0 || !x.pass_ended || x.cut_frame != 0) return -1;
        // After a loss of synchronisation the samples held back go out.
        if (x.pass_ended == 2) return output_before(s, x.pass_frames + 1);
        frames = x.pass_frames + 1;
    } else if (g.tag_frames > 0 && s->settings.gapless)
        frames = static_cast<int64_t>(g.tag_frames) + g.tag_frame + 1;  // the record does not count itself
    if (frames < 0 || s->first_bit_pos < 0) return -1;
    int64_t total = output_before(s, frames);
    if (s->settings.gapless && g.active) total -= g.tail;
    return total > 0 ? total : 0;
}

int session_seek(session* s, int64_t sample)
{
    if (s->input.fd < 0 || s->first_bit_pos < 0 || s->settings.parse_only) return 0;
    if (!session_walk(s)) return 0;
    frame_index* x = &s->index;
    const int64_t total = session_total_samples(s);
    const int64_t spf = frame_samples(&s->first_header);
    const int64_t limit = restart_limit(x);
    const bool whole = whole_walk(x);
    // Samples before the frames a seek cannot restart near.
    const int64_t limit_end = whole ? total : output_before(s, limit);

    bool at_end = total >= 0 && sample >= total;
    int result = 1;
    int64_t target = sample;
    if (!at_end && sample >= limit_end) {
        // Behind the break: decoding on finds it. From where the decoder
        // stands when that is on the way, else from the last frames vouched for.
        if (s->end == SESSION_RUNNING && s->seek_frame == 0 && s->delivered >= limit_end && s->delivered <= sample)
            return 2;
        target = limit_end;
        result = 2;
    }

    // The frame that holds the sample, and where it starts.
    int64_t frame = 1;
    if (!at_end) {
        frame = target / spf + 1;
        while (frame > 1 && output_before(s, frame) > target) --frame;
        while (output_before(s, frame + 1) <= target) ++frame;
    }

    // Layer III: the reservoir reaches back 511 bytes, which the shortest
    // frames spread over a dozen frames; one more for the overlap, and the
    // frame before for the filterbank. Layers I and II: the filterbank only.
    const int64_t preroll = s->first_header.layer == LAYER_CODE_III ? 16 : 3;
    int64_t from = restart_frame(x, frame, preroll);
    if (at_end) from = frame = x->frames + 1;

    int64_t offset = 0;
    int32_t lengths[PLAY_LENGTHS];
    int32_t kept = 0;
    fill_state fill = {};
    if (!at_end && !frame_offset(s, from, &offset, lengths, PLAY_LENGTHS, &kept, &fill)) return 0;

    restart_at(s, from, lengths, kept);
    if (at_end) {
        // At the end: nothing more to read.
        s->end = SESSION_END_OF_STREAM;
        s->delivered = total;
        s->seek_frame = 0;
        return 1;
    }
    // The buffer as a decode from the start has it there (from the second
    // frame on), else a first fill from the frame.
    const int64_t ahead = fill.end - offset;
    if (from > 1 && fill.end > 0 && ahead > 0 && ahead <= BITSTREAM_BUFFER_SIZE) {
        bitstream_buffer* b = &s->bitstream;
        if (read_at(s->input.fd, offset, b->data, static_cast<int32_t>(ahead)) != ahead) return 0;
        b->valid = static_cast<uint16_t>(ahead);
        s->primed = 1;
        s->fill_pending = fill.pending;
        s->input.at_end = fill.at_end;
        s->input.taken = fill.end;
        if (lseek(s->input.fd, static_cast<off_t>(fill.end), SEEK_SET) < 0) return 0;
    } else if (lseek(s->input.fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return 0;
    s->end = SESSION_RUNNING;
    s->old_sync_state = 0;
    s->synch_file_pos = offset * 8;
    s->frame_counter = from - 1;
    s->seek_frame = frame;
    const int64_t first_out = output_before(s, frame);
    s->seek_drop = static_cast<int32_t>(target - first_out);
    s->delivered = target;
    return result;
}
