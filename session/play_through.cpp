// Playing through damage (see play_through.h).
#include "session/play_through.h"

#include <cstring>

#include "base/base.h"
#include "layer12/decode_l12.h"
#include "layer3/decode_l3.h"
#include "session/session.h"
#include "session/session_internal.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

namespace {

int32_t slot_bits(const frame_header* h) { return h->layer == LAYER_CODE_I ? 32 : 8; }

// In a variable bit rate stream with the record's table: the frame length
// where the stream stands, from the table's step around that byte.
int64_t table_bits(const play_state& p)
{
    if (!p.has_toc || p.tag_bytes == 0 || p.tag_frames < 100) return 0;
    const int64_t at = (p.start_bit - p.first_bit) / 8;
    const int64_t scaled = at * 256 / p.tag_bytes;  // the table's unit
    int i = 0;
    while (i < 99 && p.toc[i + 1] <= scaled) ++i;
    // The table's steps are 1/256 of the file, about 2.5 per percent: ten
    // percent around the place give the local rate within a few percent.
    const int lo = i - 5 < 0 ? 0 : i - 5;
    const int hi = lo + 10 > 100 ? 100 : lo + 10;
    const int64_t from = p.toc[lo], to = hi < 100 ? p.toc[hi] : 256;
    if (to <= from) return 0;
    return (to - from) * static_cast<int64_t>(p.tag_bytes) * 8 * 100 /
           (256 * static_cast<int64_t>(p.tag_frames) * (hi - lo));
}

// The length of a frame as the stream before the damage had them.
int64_t typical_bits(const session* s)
{
    const play_state& p = s->pt;
    if (p.variable) {
        const int64_t t = table_bits(p);
        if (t > 0) return t;
    }
    if (p.variable && p.average_bits > 0) return p.average_bits;
    if (p.length_count == 0) return p.header.frame_bits;
    const int n = p.length_count < PLAY_LENGTHS ? p.length_count : PLAY_LENGTHS;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += p.lengths[i];
    return sum / n;
}

// Counts a frame of the stream: the counter, its progress message, and
// whether it is one to decode.
void count_frame(session* s)
{
    ++s->frame_counter;
    if (!s->settings.hush && s->frame_counter % 10 == 0)
        emit_message(&s->records->report, MSG_PROGRESS, 0, "%5lld\b\b\b\b\b", static_cast<long long>(s->frame_counter));
    s->frame_decoded = s->frame_counter >= s->settings.start_frame ? 1 : 0;
    s->decoder_header = s->pt.header;
    s->decoder_header.frame_number = s->frame_counter;
}

// Whether bits is the length of a frame of the held one's stream (at a
// fixed rate: of its rate), with or without padding.
bool legal_length(const session* s, const frame_header* h, int64_t bits)
{
    const play_state& p = s->pt;
    if (h->bitrate_index == 0) return false;
    const uint16_t lo = p.variable ? 1 : h->bitrate_index, hi = p.variable ? 14 : h->bitrate_index;
    for (uint16_t i = lo; i <= hi; ++i)
        for (uint16_t pad = 0; pad < 2; ++pad) {
            frame_header g = *h;
            g.bitrate_index = i;
            g.padding_bit = pad;
            if (calc_frame_length(s->records->sync, &g, 0) && g.frame_bits == bits) return true;
        }
    return false;
}

// One frame of a Layer III stream was lost behind the held one, which was
// decoded, and nothing was put in or taken out (rest_bits is the length of
// a frame of the stream): its main data is where it was, and goes into the
// reservoir as its frame would have put it, for the frames behind that
// point into it. Whether it was damaged their own checks tell.
bool bridge_lost_frame(session* s, int64_t rest_bits)
{
    const play_state& p = s->pt;
    const frame_header* h = &p.header;
    if (h->layer != LAYER_CODE_III || h->bitrate_index == 0 || s->settings.parse_only || !s->frame_decoded ||
        rest_bits % 8 != 0 || rest_bits / 8 > p.after_count)
        return false;
    // At a fixed rate only a frame of that rate was lost.
    const bool legal = legal_length(s, h, rest_bits);
    if (!legal) return false;
    const int mono = h->mode == 3;
    const int32_t side = h->ID ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int32_t front = 4 + (h->protection_bit == 0 ? 2 : 0) + side;
    const int32_t main = static_cast<int32_t>(rest_bits / 8) - front;
    if (main <= 0) return false;
    return write_dynpart_buffer(s->records, p.after + front, 0, static_cast<int16_t>(main)) == 0;
}

void conceal(session* s)
{
    if (!s->frame_decoded || s->settings.parse_only) {
        s->frame_decoded = s->settings.parse_only ? 0 : s->frame_decoded;
        return;
    }
    const frame_header* h = &s->decoder_header;
    if (h->layer == LAYER_CODE_III)
        conceal_frame_l3(s->records, h, copy_to_output, s);
    else
        conceal_frame_l12(s->records, h, copy_to_output, s);
    s->frame_channels = h->mode == 3 ? 1 : 2;
    if (s->frame_channels == 1 && s->output_channels == 2) std::memcpy(s->pcm[1], s->pcm[0], sizeof s->pcm[0]);
}

// The held frame, decoded as any frame is (damage found in it is concealed
// by the layer decoders).
void decode_held(session* s)
{
    count_frame(s);
    if (!s->frame_decoded) return;
    frame_header* h = &s->decoder_header;
    const int16_t channels = h->mode == 3 ? 1 : 2;
    if (channels == 2 && s->frame_channels == 1) clear_synthesis_channel(s->records->synthesis, 1);
    s->frame_channels = channels;
    const uint8_t* f = s->pt.frame;
    const int k = s->pt.bit_offset;
    switch (h->layer) {
    case LAYER_CODE_I:
        decode_l1(s->records, f, s, h, k, copy_to_output);
        break;
    case LAYER_CODE_II:
        decode_l2(s->records, f, s, h, k, s->settings.parse_only, copy_to_output);
        break;
    case LAYER_CODE_III:
        s->frame_decoded =
            decode_l3(s->records, f, FRAME_BUFFER_SIZE, s, h, k, s->settings.parse_only, copy_to_output) != 0;
        break;
    default:
        s->frame_decoded = 0;
        break;
    }
    if (s->frame_decoded && channels == 1 && s->output_channels == 2 && !s->settings.parse_only)
        std::memcpy(s->pcm[1], s->pcm[0], sizeof s->pcm[0]);
}

// The decision at the new synchronisation (or at the end of the input, at
// found_bit): the held frame decoded or concealed, the frames lost behind
// it, and whether the main data before it can still be used.
void settle(session* s, int64_t found_bit, bool at_end)
{
    play_state& p = s->pt;
    const frame_header* h = &p.header;
    const int64_t span = found_bit - p.start_bit;  // the held frame and what followed it
    // Runs of zero bytes are never frames: what was put in adds nothing.
    const int64_t counted = span - 8 * p.zero_bytes > 0 ? span - 8 * p.zero_bytes : 0;
    const int64_t length = typical_bits(s);
    const int64_t own = h->frame_bits;
    int64_t lost = 0;
    bool whole = p.held && span >= own;
    bool doubtful = false;
    if (length > 0 && !p.variable) {
        // A fixed bit rate: overwritten frames keep the grid of frame
        // starts, inserted or cut bytes move it.
        const int64_t m = (span + length / 2) / length;
        const int64_t off = span - m * length;
        // Padding keeps any run of frames within a slot of the average.
        const int64_t slack = slot_bits(h) * (2 + m / 16);
        const bool on_grid = m >= 1 && off <= slack && off >= -slack;
        const bool own_length = own - length <= slot_bits(h) && length - own <= slot_bits(h);
        if (on_grid) {
            lost = m - 1;
            whole = whole && own_length;
        } else {
            // Bytes were put in or taken out, inside it or behind it: it is
            // decoded when its bits are all there, and its checks (the CRC,
            // the side information, the main data's, and full scale as the
            // limit of its level) find nothing.
            doubtful = true;
            const int64_t mz = (counted + length / 2) / length;
            const int64_t offz = counted - mz * length;
            // Zeros put in between frames: the rest may still be on the grid.
            if (p.zero_bytes > 0 && mz >= 1 && offz <= slack && offz >= -slack) lost = mz - 1;
        }
    } else if (length > 0) {
        // Frames of a variable rate differ by more than half the average:
        // the held frame's own length is known, only those behind it are
        // estimated (counting it as an average one would take bytes put in
        // behind a long frame for a frame lost).
        const int64_t rest = counted - own;
        lost = rest > 0 ? (rest + length / 2) / length : 0;
        // No damaged header where the successor should be, and the whole
        // stretch is the length of one frame of the stream: the held
        // frame's own bit rate field was damaged (its length with it).
        if (rest > 0 && !p.successor_near && legal_length(s, h, span)) {
            lost = 0;
            whole = false;
        }
        // A short frame behind a long one rounds away: its damaged header,
        // where the successor should begin, still tells it was there.
        if (lost == 0 && rest > 0 && p.successor_near) lost = 1;
    }
    if (lost < 0) lost = 0;
    // Without gapless decoding the input's last frame is not decoded: nor
    // is one that the end takes away.
    if (at_end && !s->settings.gapless && lost > 0) --lost;
    if (span > own) p.bytes_skipped += (span - own) / 8;

    bool bridged = false;
    if (whole) {
        s->records->play.doubtful = doubtful ? 1 : 0;
        decode_held(s);
        s->records->play.doubtful = 0;
        // (Zeros put in make no frame, even of a legal length.)
        bridged = lost == 1 && 16 * p.zero_bytes < span - own && bridge_lost_frame(s, span - own);
        if (bridged) {
            p.bridging = 1;
            p.bridge_reach = 0;
        }
    } else {
        count_frame(s);
        conceal(s);
    }
    if (!bridged && (!whole || lost > 0 || span != own)) {
        // Main data that later frames point back to is gone or suspect.
        init_dynpart(s->records->dynpart);
        // Before the first frame decoded (-fb) the ring was never filled:
        // frames there wait for their main data as at the start.
        if (s->frame_counter >= s->settings.start_frame) s->records->play.conceal_missing = 1;
    }
    p.conceal_left = lost;
    p.pending = 0;
    p.zero_bytes = 0;
}

}  // namespace

void play_note_frame(session* s, const uint8_t* frame, int32_t length_bytes, int bit_offset)
{
    play_state& p = s->pt;
    const frame_header* h = &s->decoder_header;
    if (!p.looked) {
        p.looked = 1;
        p.bitrate_index = h->bitrate_index;
        info_tag tag;
        if (h->layer == LAYER_CODE_III && parse_info_tag(frame, length_bytes, bit_offset, h, &tag) &&
            (tag.flags & INFO_TAG_FRAMES) && (tag.flags & INFO_TAG_BYTES) && tag.frames > 0) {
            p.average_bits = static_cast<int64_t>(tag.bytes) * 8 / tag.frames;
            p.tag_frames = tag.frames;
            p.tag_bytes = tag.bytes;
            p.first_bit = s->synch_file_pos;
            if (tag.flags & INFO_TAG_TOC) {
                p.has_toc = 1;
                std::memcpy(p.toc, tag.toc, sizeof p.toc);
            }
            // The record's frame has the stream's first bit rate, not its own.
            if (!tag.is_info) p.variable = 1;
        }
    } else if (h->bitrate_index != p.bitrate_index) {
        p.variable = 1;
    }
    p.lengths[p.length_count % PLAY_LENGTHS] = h->frame_bits;
    ++p.length_count;
}

void play_check_rate(session* s, const ring_reader* r, frame_header* h)
{
    const play_state& p = s->pt;
    if (!p.looked || p.variable || p.length_count < 2 || h->bitrate_index == p.bitrate_index || h->bitrate_index == 0 ||
        p.bitrate_index == 0 || r->bits_left != 8)
        return;
    const bitstream_buffer* b = &s->bitstream;
    const int ring_size = static_cast<int>(r->end - r->start) + 1;
    const int idx = ring_byte_index(r);
    int ahead = idx - b->read_position;
    if (ahead < 0) ahead += ring_size;
    for (uint16_t pad = 0; pad < 2; ++pad) {
        frame_header g = *h;
        g.bitrate_index = p.bitrate_index;
        g.padding_bit = pad;
        if (!calc_frame_length(s->records->sync, &g, 0) || g.frame_bits % 8 != 0) continue;
        const int n = g.frame_bits / 8;
        if (ahead + n + 8 > b->valid) continue;
        uint8_t q[8];
        for (int i = 0; i < 8; ++i) q[i] = r->start[(idx + n + i) % ring_size];
        frame_header next = g;
        if (!header_from_bytes(q, &next) || !same_stream_kind(next, *h) || next.bitrate_index != p.bitrate_index)
            continue;
        // The frame is the stream's length; its successor's main-data
        // pointer is the one behind it.
        h->bitrate_index = g.bitrate_index;
        h->padding_bit = pad;
        h->frame_bits = g.frame_bits;
        if (h->layer == LAYER_CODE_III) {
            const uint8_t* side = q + (next.protection_bit == 0 ? 6 : 4);
            h->next_main_data_begin =
                h->ID ? static_cast<uint16_t>((side[0] << 1) | (side[1] >> 7)) : static_cast<uint16_t>(side[0]);
        }
        return;
    }
}

void play_before_frame(session* s, int k)
{
    play_state& p = s->pt;
    s->records->play.doubtful = 0;
    if (!p.bridging) return;
    const frame_header* h = &s->decoder_header;
    if (h->layer != LAYER_CODE_III || k != 0) {
        p.bridging = 0;
        return;
    }
    // The frames whose main-data pointer reaches back past what was written
    // since the bridge take its bytes, which may be damaged.
    const uint8_t* f = s->frame_buffer;
    const int at = 4 + (h->protection_bit == 0 ? 2 : 0);
    const int32_t begin = h->ID ? (f[at] << 1) | (f[at + 1] >> 7) : f[at];
    s->records->play.doubtful = begin > p.bridge_reach ? 1 : 0;
    const int mono = h->mode == 3;
    const int32_t side = h->ID ? (mono ? 17 : 32) : (mono ? 9 : 17);
    p.bridge_reach += h->frame_bits / 8 - at - side;
    if (p.bridge_reach > 511) p.bridging = 0;  // no pointer reaches further
}

void play_lost(session* s, ring_reader* r)
{
    play_state& p = s->pt;
    const frame_header* h = &s->decoder_header;
    ++p.sync_losses;
    p.pending = 1;
    p.header = *h;
    p.start_bit = s->synch_file_pos;
    p.bit_offset = 8 - r->bits_left;
    const int32_t length_bytes = h->frame_bits / 8;
    p.held = length_bytes > 0 && length_bytes + (p.bit_offset > 0 ? 1 : 0) <= FRAME_BUFFER_SIZE;
    if (p.held) {
        // The frame's bits as the frame loop copies them, header at bit k.
        ring_reader c = *r;
        const int k = p.bit_offset;
        const int idx = ring_byte_index(&c);
        p.frame[0] = static_cast<uint8_t>(c.start[idx] & (0xFF >> k));
        const int ring_size = static_cast<int>(c.end - c.start) + 1;
        int at = idx;
        int32_t end = length_bytes + (k > 0 ? 1 : 0);
        for (int32_t i = 1; i < end; ++i) {
            at = at + 1 == ring_size ? 0 : at + 1;
            p.frame[i] = c.start[at];
        }
        if (k > 0) p.frame[end - 1] = static_cast<uint8_t>(p.frame[end - 1] & (0xFF << (8 - k)));
        p.frame[end] = 0;
        p.frame[end + 1] = 0;
        // Where the successor should begin: a header a few bit errors from
        // this one (in the fields every frame of the stream shares) is a
        // damaged one; bytes put in come that close by chance once in a
        // thousand.
        p.successor_near = 0;
        p.after_count = 0;
        const bitstream_buffer* b = &s->bitstream;
        int ahead = idx - b->read_position;
        if (ahead < 0) ahead += ring_size;
        if (k == 0) {
            // The bytes behind it, for a lost successor's main data (bridge).
            int32_t n = b->valid - ahead - length_bytes;
            if (n > FRAME_BUFFER_SIZE) n = FRAME_BUFFER_SIZE;
            for (int32_t i = 0; i < n; ++i) p.after[i] = c.start[(idx + length_bytes + i) % ring_size];
            p.after_count = n > 0 ? n : 0;
        }
        if (k == 0 && ahead + length_bytes + 4 <= b->valid) {
            static const uint8_t shared[4] = {0xFF, 0xFF, 0x0C, 0xCF};
            int differ = 0;
            for (int i = 0; i < 4; ++i) {
                const uint8_t x = c.start[(idx + length_bytes + i) % ring_size];
                differ += __builtin_popcount(static_cast<unsigned>((x ^ p.frame[i]) & shared[i]));
            }
            p.successor_near = differ <= 4 ? 1 : 0;
        }
    }
    // A frame of the held one's kind with its successor at the right
    // distance is the stream again: more would take in the next damaged
    // header and lose the good frames before it. Another kind must show
    // itself with three (play_found).
    s->records->sync->confirm_frames = 1;
    // Search on from the next byte: the frame's length may be what was damaged.
    ring_skipbits(r, 8);
    s->synch_file_pos += 8;
    s->frame_decoded = 0;
}

int play_found(session* s, const frame_header* h)
{
    // Frames are whole bytes: the lost stream goes on at the held frame's
    // bit within the byte. Elsewhere, headers with runs of ones in them
    // read a bit or two on make a stream of their own.
    if ((s->synch_file_pos - s->pt.start_bit) % 8 != 0) return -1;
    if (s->records->sync->confirm_frames != 1 || same_stream_kind(*h, s->pt.header)) return 1;
    // Two frames in a row are found by chance in junk now and then; three
    // at the right distances are not.
    s->records->sync->confirm_frames = 3;
    return 0;
}

void play_resolve(session* s)
{
    settle(s, s->synch_file_pos, false);
    s->pt.resuming = 1;
}

bool play_at_end(session* s)
{
    const bitstream_buffer* b = &s->bitstream;
    const int64_t end_bit = s->synch_file_pos + static_cast<int64_t>(b->valid) * 8 - (8 - b->bits_left);
    settle(s, end_bit, true);
    return true;
}

bool play_conceal_step(session* s)
{
    play_state& p = s->pt;
    if (p.conceal_left <= 0) return false;
    --p.conceal_left;
    count_frame(s);
    conceal(s);
    return true;
}

void play_searched(session* s, int from, int to)
{
    const uint8_t* d = s->bitstream.data;
    int64_t zeros = 0;
    for (int i = from; i != to; i = i + 1 == BITSTREAM_BUFFER_SIZE ? 0 : i + 1) zeros += d[i] == 0;
    s->pt.zero_bytes += zeros;
}

bool play_resumes(session* s, const frame_header* h)
{
    s->pt.resuming = 0;
    s->records->sync->confirm_frames = 0;
    return same_stream_kind(*h, s->pt.header);
}

void play_report(session* s)
{
    const play_state& p = s->pt;
    const int64_t concealed = s->records->play.concealed;
    if (p.sync_losses == 0 && p.bytes_skipped == 0 && concealed == 0) return;
    emit_message(&s->records->report,
                 MSG_WARNING,
                 0,
                 "\ndamage: %lld sync losses, %lld bytes skipped, %lld frames concealed\n",
                 static_cast<long long>(p.sync_losses),
                 static_cast<long long>(p.bytes_skipped),
                 static_cast<long long>(concealed));
}
