// The headers-only walk: frame by frame over the headers, the main data
// stepped over, with the stream record of the first frame read.
#include <cstring>
#include <initializer_list>

#include "bitstream/bitstream.h"
#include "info/info.h"
#include "layer3/decode_l3.h"

namespace {

// The synthesis delay that gapless decoding adds to the encoder's delay.
enum { SYNTHESIS_DELAY = 529 };

// How many successors a frame found by searching must have (fewer where
// the audio ends or a tag begins behind it).
enum { CONFIRM_FRAMES = 3 };

struct walk_header {
    int id;          // 1 MPEG-1, 0 lower sampling frequencies
    int sync_bit12;  // 0 MPEG 2.5
    int layer;       // as transmitted: 3 I, 2 II, 1 III
    int protection;  // 0: CRC word
    int bitrate_index;
    int sampling_frequency;
    int padding;
    int mode;
    int emphasis;
    int32_t rate;
    int32_t samples;  // per frame
    int32_t kbps;     // 0 free format
};

bool parse_header(const uint8_t* p, walk_header* h)
{
    frame_header fh = {};
    if (!header_from_bytes(p, &fh)) return false;
    h->sync_bit12 = fh.sync_bit12;
    h->id = fh.ID;
    h->layer = fh.layer;
    h->protection = fh.protection_bit;
    h->bitrate_index = fh.bitrate_index;
    h->sampling_frequency = fh.sampling_frequency;
    h->padding = fh.padding_bit;
    h->mode = fh.mode;
    h->emphasis = fh.emphasis;
    if ((h->sync_bit12 == 0 && h->id == 1) || h->layer == 0 || h->bitrate_index == 15 || h->sampling_frequency == 3)
        return false;
    h->rate = header_sampling_frequency(&fh);
    h->samples = samples_per_frame_table[h->id][h->layer];
    h->kbps = bitrate_table[h->id][h->layer][h->bitrate_index];
    return h->kbps >= 0 && h->rate > 0 && h->samples > 0;
}

int32_t slot_bytes(const walk_header& h) { return h.layer == 3 ? 4 : 1; }

// Bytes of a fixed-rate frame.
int32_t frame_bytes(const walk_header& h)
{
    const int32_t slot = slot_bytes(h);
    int32_t bytes = h.kbps * 1000 * h.samples / 8 / h.rate;
    bytes -= bytes % slot;
    return bytes + h.padding * slot;
}

bool same_kind(const walk_header& a, const walk_header& b)
{
    return a.layer == b.layer && a.id == b.id && a.sync_bit12 == b.sync_bit12 &&
           a.sampling_frequency == b.sampling_frequency && (a.kbps == 0) == (b.kbps == 0);
}

struct walker {
    const uint8_t* data;
    int64_t end;
    int32_t free_bytes;  // measured length of a free-format frame without padding
};

// A tag between frames (joined files): its length, 0 when none.
int64_t tag_here(const walker& w, int64_t pos)
{
    const int64_t left = w.end - pos;
    const uint8_t* p = w.data + pos;
    const int64_t id3 = id3v2_length(p, left);
    if (id3 > 0) return id3 < left ? id3 : left;
    if (left >= 32 && !memcmp(p, "APETAGEX", 8)) {
        const int64_t size = static_cast<int64_t>(p[12]) | p[13] << 8 | p[14] << 16 | static_cast<int64_t>(p[15]) << 24;
        const int64_t n = size + 32;  // header, items and footer
        return n < left ? n : left;
    }
    if (left >= 128 && !memcmp(p, "TAG", 3)) return 128;
    return 0;
}

// Length of the frame at pos, 0 when it cannot be known (a free-format
// frame without a successor to measure against).
int32_t length_at(walker* w, int64_t pos, const walk_header& h)
{
    if (h.kbps > 0) return frame_bytes(h);
    if (w->free_bytes > 0) return w->free_bytes + h.padding * slot_bytes(h);
    // Measure: the next header of the same kind within the longest frame.
    const int64_t limit = pos + MAX_FRAME_BYTES + 1;
    for (int64_t q = pos + 4 + 17; q + 4 <= w->end && q <= limit; ++q) {
        walk_header n;
        if (w->data[q] == 0xFF && parse_header(w->data + q, &n) && same_kind(n, h)) {
            w->free_bytes = static_cast<int32_t>(q - pos) - h.padding * slot_bytes(h);
            return static_cast<int32_t>(q - pos);
        }
    }
    return 0;
}

// Whether the frame at pos is followed by `count` frames of its kind (or
// by fewer, where the audio ends or a tag begins behind them).
bool confirmed(walker* w, int64_t pos, const walk_header& h, int count)
{
    const int32_t saved_free = w->free_bytes;
    int64_t at = pos;
    walk_header cur = h;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const int32_t n = length_at(w, at, cur);
        if (n <= 0) {
            ok = false;
            break;
        }
        const int64_t next = at + n;
        if (next == w->end || (next < w->end && tag_here(*w, next) > 0)) break;
        walk_header s;
        if (next + 4 > w->end || !parse_header(w->data + next, &s) || !same_kind(s, h)) {
            ok = false;
            break;
        }
        at = next;
        cur = s;
    }
    if (!ok) w->free_bytes = saved_free;
    return ok;
}

// The record of the first frame: Info/Xing (with the encoder's extension)
// or VBRI.
void read_record(const uint8_t* f, int32_t n, const walk_header& h, stream_walk* s)
{
    if (h.layer != LAYER_CODE_III) return;
    frame_header fh = {};
    fh.ID = static_cast<uint16_t>(h.id);
    fh.sync_bit12 = static_cast<uint16_t>(h.sync_bit12);
    fh.layer = static_cast<uint16_t>(h.layer);
    fh.protection_bit = static_cast<uint16_t>(h.protection);
    fh.mode = static_cast<uint16_t>(h.mode);
    fh.sampling_frequency = static_cast<uint16_t>(h.sampling_frequency);
    info_tag tag;
    if (parse_info_tag(f, n, 0, &fh, &tag)) {
        s->record = tag.is_info ? STREAM_RECORD_INFO : STREAM_RECORD_XING;
        if (tag.flags & INFO_TAG_FRAMES) s->record_frames = tag.frames;
        if (tag.flags & INFO_TAG_BYTES) s->record_bytes = tag.bytes;
        if (tag.has_extension) {
            s->has_extension = 1;
            memcpy(s->encoder, tag.encoder, sizeof s->encoder);
            s->delay = tag.delay;
            s->padding = tag.padding;
            // The extension's gain fields, found where the record puts them.
            const int32_t side = h.id ? (h.mode == 3 ? 17 : 32) : (h.mode == 3 ? 9 : 17);
            for (int32_t at : {4 + side + (h.protection == 0 ? 2 : 0), 4 + side}) {
                if (at + 8 > n || (memcmp(f + at, "Xing", 4) && memcmp(f + at, "Info", 4))) continue;
                int32_t e = at + 8;
                if (tag.flags & INFO_TAG_FRAMES) e += 4;
                if (tag.flags & INFO_TAG_BYTES) e += 4;
                if (tag.flags & INFO_TAG_TOC) e += 100;
                if (tag.flags & INFO_TAG_QUALITY) e += 4;
                if (e + 15 > n) break;
                const uint32_t peak =
                    static_cast<uint32_t>(f[e + 11]) << 24 | f[e + 12] << 16 | f[e + 13] << 8 | f[e + 14];
                // 23 fractional bits; 0 means not measured.
                if (peak != 0) {
                    s->has_track_peak = 1;
                    s->track_peak = static_cast<double>(peak) / 8388608.0;
                }
                if (e + 17 <= n) {
                    const int g = f[e + 15] << 8 | f[e + 16];
                    // Name 1 (track), a set originator, then sign and tenths of a dB.
                    if ((g >> 13) == 1 && ((g >> 10) & 7) != 0) {
                        s->has_track_gain = 1;
                        s->track_gain = ((g & 0x200) ? -1.0 : 1.0) * (g & 0x1FF) / 10.0;
                    }
                }
                break;
            }
        }
        return;
    }
    // VBRI: 32 bytes behind the header.
    if (n >= 4 + 32 + 18 && !memcmp(f + 36, "VBRI", 4)) {
        s->record = STREAM_RECORD_VBRI;
        s->delay = f[42] << 8 | f[43];
        s->record_bytes = static_cast<int64_t>(f[46]) << 24 | f[47] << 16 | f[48] << 8 | f[49];
        s->record_frames = static_cast<int64_t>(f[50]) << 24 | f[51] << 16 | f[52] << 8 | f[53];
    }
}

}  // namespace

namespace {

int walk(const uint8_t* data, int64_t begin, int64_t end, stream_walk* s, int64_t stop_after)
{
    if (!s) return 0;
    memset(s, 0, sizeof *s);
    s->delay = -1;
    s->padding = -1;
    s->record_frames = -1;
    s->record_bytes = -1;
    s->stop_offset = -1;
    if (!data || begin < 0 || end <= begin) return 0;
    int64_t counted = 0;  // frames, the record among them
    walker w = {data, end, 0};
    walk_header ref = {};
    bool synced = false;
    bool record_looked = false;
    bool record_frame = false;  // the frame just counted was the record
    int64_t pos = begin;
    int64_t search_from = begin;
    int64_t bits = 0;  // of the audio frames
    while (pos + 4 <= end) {
        walk_header h;
        if (!synced) {
            const int64_t t = tag_here(w, pos);
            if (t > 0) {
                s->bytes_skipped += pos - search_from;
                pos += t;
                search_from = pos;
                continue;
            }
            if (data[pos] != 0xFF || !parse_header(data + pos, &h) || !confirmed(&w, pos, h, CONFIRM_FRAMES)) {
                ++pos;
                continue;
            }
            s->bytes_skipped += pos - search_from;
            synced = true;
            ref = h;
        } else if (!parse_header(data + pos, &h) || !same_kind(h, ref)) {
            // Lost: the search starts again on the next byte.
            ++s->sync_losses;
            synced = false;
            search_from = pos;
            continue;
        }
        const int32_t n = length_at(&w, pos, h);
        if (n <= 0 || pos + n > end) {
            // A frame cut short by the end of the file (or unmeasurable).
            synced = false;
            search_from = pos;
            ++pos;
            continue;
        }
        const int64_t next = pos + n;
        walk_header succ;
        const bool last = next == end || end - next < 4 || tag_here(w, next) > 0;
        if (!last && !(parse_header(data + next, &succ) && same_kind(succ, ref))) {
            // No successor where the length says: this frame does not count.
            ++s->sync_losses;
            synced = false;
            search_from = pos;
            ++pos;
            continue;
        }
        if (!s->found) {
            s->found = 1;
            s->layer = 4 - h.layer;
            s->version = h.id ? 1 : h.sync_bit12 ? 2 : 25;
            s->rate = h.rate;
            s->channels = h.mode == 3 ? 1 : 2;
            s->mode = h.mode;
            s->crc = h.protection == 0;
            s->emphasis = h.emphasis;
            s->free_format = h.kbps == 0;
            s->samples_per_frame = h.samples;
            s->first_frame_offset = pos;
        }
        record_frame = false;
        if (!record_looked) {
            record_looked = true;
            read_record(data + pos, n, h, s);
            record_frame = s->record == STREAM_RECORD_INFO || s->record == STREAM_RECORD_XING;
        }
        if (!record_frame) {
            ++s->frames;
            bits += 8 * static_cast<int64_t>(n);
            const int32_t kbps = h.kbps > 0 ? h.kbps : static_cast<int32_t>(8LL * n * h.rate / h.samples / 1000);
            if (s->bitrate_min == 0 || kbps < s->bitrate_min) s->bitrate_min = kbps;
            if (kbps > s->bitrate_max) s->bitrate_max = kbps;
        }
        pos = next;
        if (last) {
            synced = false;
            search_from = pos;
        }
        // Two more frames behind it, so that the frame there is one that
        // decoding takes (the last frame of all may not be).
        if (++counted == stop_after) s->stop_offset = next;
        if (stop_after > 0 && counted >= stop_after + 2) break;
    }
    if (stop_after > 0 && counted < stop_after + 2) s->stop_offset = -1;
    if (!synced && end > search_from && s->stop_offset < 0) s->bytes_skipped += end - search_from;
    if (!s->found) return 0;
    s->vbr = s->bitrate_min != s->bitrate_max;
    int64_t samples = s->frames * s->samples_per_frame;
    if (s->has_extension && s->record != STREAM_RECORD_VBRI) {
        // As gapless decoding delivers them.
        const int64_t tail = s->padding > SYNTHESIS_DELAY ? s->padding - SYNTHESIS_DELAY : 0;
        samples -= static_cast<int64_t>(s->delay) + SYNTHESIS_DELAY + tail;
        if (samples < 0) samples = 0;
    }
    s->samples = samples;
    if (s->frames > 0)
        s->bitrate = static_cast<int32_t>(
            (static_cast<double>(bits) * s->rate / (static_cast<double>(s->frames) * s->samples_per_frame)) / 1000.0 +
            0.5);
    const bool clean = s->sync_losses == 0 && s->bytes_skipped == 0;
    s->exact = clean || (s->record_frames >= 0 && s->record_frames == s->frames);
    return 1;
}

}  // namespace

int walk_stream(const uint8_t* data, int64_t begin, int64_t end, stream_walk* s)
{
    return walk(data, begin, end, s, 0);
}

int64_t walk_to_frame(const uint8_t* data, int64_t begin, int64_t end, int64_t n, stream_walk* s)
{
    if (n <= 0 || !walk(data, begin, end, s, n)) return -1;
    return s->stop_offset;
}

int starts_with_mpeg(const uint8_t* data, int64_t size)
{
    if (!data || size < 4) return 0;
    if (id3v2_length(data, size) > 0) return 1;
    walk_header h;
    if (!parse_header(data, &h)) return 0;
    walker w = {data, size, 0};
    const int32_t n = length_at(&w, 0, h);
    walk_header s;
    return n > 0 && n + 4 <= size && parse_header(data + n, &s) && same_kind(s, h) ? 1 : 0;
}
