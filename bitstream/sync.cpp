// Circular reader over the bitstream buffer, header parse, frame lengths
// and bit-exact frame synchronisation with look-ahead confirmation.
#include <cstring>

#include "bitstream/bitstream_internal.h"

const int16_t bitrate_table[2][4][16] = {
    {
        // ID 0: lower sampling frequencies
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
    },
    {
        // ID 1
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
    },
};

const int32_t sampling_frequency_table[2][4] = {
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
};

const int16_t samples_per_frame_table[2][4] = {
    {0, 576, 1152, 384},
    {0, 1152, 1152, 384},
};

const int16_t slot_bits_table[4] = {0, 8, 8, 32};

void set_sync_options(sync_record* S, uint16_t accept_mpeg25) { S->mpeg25_accept = accept_mpeg25 ? 1 : 0; }

void reset_sync(sync_record* S)
{
    S->sync_ref = sync_reference{};
    S->sync_input_ended = 0;
    S->sync_took_last = 0;
}

// ---------------------------------------------------------------- ring reader

namespace {

inline int ring_length(const ring_reader* r) { return static_cast<int>(r->end - r->start) + 1; }

// Moves the byte pointer by delta bytes (either sign), wrapping in the ring;
// index arithmetic keeps every pointer inside the ring.
inline void ring_move(ring_reader* r, int32_t delta)
{
    const int32_t len = ring_length(r);
    // Moves of less than a turn, nearly all of them, need no division.
    if (delta >= len || delta <= -len) delta %= len;
    int32_t idx = static_cast<int32_t>(r->ptr - r->start) + delta;
    if (idx < 0)
        idx += len;
    else if (idx >= len)
        idx -= len;
    r->ptr = r->start + idx;
}

inline void ring_reload(ring_reader* r) { r->current = static_cast<uint8_t>(*r->ptr << (8 - r->bits_left)); }

}  // namespace

void init_ring_reader(ring_reader* r, const uint8_t* start, int length, int byte_index, int bits_left)
{
    r->start = start;
    r->end = start + length - 1;
    if (byte_index < 0 || byte_index >= length) byte_index = 0;
    if (bits_left < 1 || bits_left > 8) bits_left = 8;
    r->ptr = start + byte_index;
    r->bits_left = static_cast<uint16_t>(bits_left);
    r->bit_counter = 0;
    ring_reload(r);
}

int ring_byte_index(const ring_reader* r) { return static_cast<int>(r->ptr - r->start); }

int ring_get1bit(ring_reader* r)
{
    r->bit_counter = static_cast<uint16_t>(r->bit_counter + 1);
    int bit = r->current >> 7;
    r->current = static_cast<uint8_t>(r->current << 1);
    if (--r->bits_left == 0) {
        r->ptr = (r->ptr == r->end) ? r->start : r->ptr + 1;
        r->current = *r->ptr;
        r->bits_left = 8;
    }
    return bit;
}

uint16_t ring_getbits(ring_reader* r, int n)
{
    if (n > 0 && n <= 16 && r->end - r->ptr >= 3) {
        // The next three bytes in one piece of the ring: one read.
        const uint32_t k = 8u - r->bits_left;  // bits of *ptr taken
        const uint32_t w =
            (static_cast<uint32_t>(r->current) << 24) |
            (((static_cast<uint32_t>(r->ptr[1]) << 16) | (static_cast<uint32_t>(r->ptr[2]) << 8) | r->ptr[3]) << k);
        const uint32_t at = k + static_cast<uint32_t>(n);
        r->bit_counter = static_cast<uint16_t>(r->bit_counter + n);
        r->ptr += at >> 3;
        r->bits_left = static_cast<uint16_t>(8 - (at & 7));
        ring_reload(r);
        return static_cast<uint16_t>(w >> (32 - n));
    }
    // What ring_get1bit would give n times, up to a byte at a time.
    uint32_t v = 0;
    while (n > 0) {
        const int take = n < r->bits_left ? n : r->bits_left;
        v = (v << take) | static_cast<uint32_t>(r->current >> (8 - take));
        r->bit_counter = static_cast<uint16_t>(r->bit_counter + take);
        n -= take;
        r->bits_left = static_cast<uint16_t>(r->bits_left - take);
        if (r->bits_left == 0) {
            r->ptr = (r->ptr == r->end) ? r->start : r->ptr + 1;
            r->current = *r->ptr;
            r->bits_left = 8;
        } else {
            r->current = static_cast<uint8_t>(r->current << take);
        }
    }
    return static_cast<uint16_t>(v);
}

void ring_skipbits(ring_reader* r, int32_t n)
{
    if (n <= 0) return;
    r->bit_counter = static_cast<uint16_t>(r->bit_counter + n);
    int32_t bytes = n / 8;
    int bl = r->bits_left - static_cast<int>(n % 8);
    if (bl <= 0) {
        bl += 8;
        ++bytes;
    }
    r->bits_left = static_cast<uint16_t>(bl);
    ring_move(r, bytes);
    ring_reload(r);
}

void ring_ungetbits(ring_reader* r, int32_t n)
{
    if (n <= 0) return;
    r->bit_counter = static_cast<uint16_t>(r->bit_counter - n);
    int32_t bytes = n / 8;
    int bl = r->bits_left + static_cast<int>(n % 8);
    if (bl > 8) {
        bl -= 8;
        ++bytes;
    }
    r->bits_left = static_cast<uint16_t>(bl);
    ring_move(r, -bytes);
    ring_reload(r);
}

namespace {

// The next bits of a ring reader in a 64-bit word, while they lie in one
// piece of the ring; the reader is moved on past what was taken at the end.
struct ring_word {
    ring_reader* r;
    uint64_t w = 0;
    int avail = 0;  // bits in w
    int used = 0;   // of them taken

    void load()
    {
        ring_skipbits(r, used);
        used = 0;
        avail = 0;
        if (r->end - r->ptr >= 7) {
            uint64_t v;
            std::memcpy(&v, r->ptr, 8);
            w = __builtin_bswap64(v) << (8 - r->bits_left);
            avail = 56 + r->bits_left;
        }
    }

    uint16_t get(int n)
    {
        if (n <= 0) return 0;
        if (n > 16) {  // more than a field holds: the reader itself, in step
            ring_skipbits(r, used);
            used = avail = 0;
            return ring_getbits(r, n);
        }
        if (used + n > avail) load();
        if (n > avail)  // near the end of the ring (load left the reader in step)
            return ring_getbits(r, n);
        const uint16_t v = static_cast<uint16_t>((w << used) >> (64 - n));
        used += n;
        return v;
    }
};

}  // namespace

void ring_read_fields(ring_reader* r, const field_entry* table, int first, int number)
{
    ring_word word{r};
    word.load();
    read_field_table(&word, table, first, number, [](ring_word* q, int n) { return q->get(n); });
    ring_skipbits(r, word.used);
}

// --------------------------------------------------------------- header parse

namespace {

// The header table, pointing into the record that it fills.
void build_header_fields(sync_record* S)
{
    uint16_t* const m = &S->mpeg25_accept;
    frame_header& p = S->parsed;
    const field_entry fields[19] = {
        {12, 1, m, 1, &p.syncword, nullptr},
        {11, 1, m, 0, &p.syncword, nullptr},
        {1, 1, m, 0, &p.sync_bit12, nullptr},
        {1, 1, &ever, 0, &p.ID, nullptr},
        {2, 1, &ever, 0, &p.layer, nullptr},
        {1, 1, &ever, 0, &p.protection_bit, nullptr},
        {4, 1, &ever, 0, &p.bitrate_index, nullptr},
        {2, 1, &ever, 0, &p.sampling_frequency, nullptr},
        {1, 1, &ever, 0, &p.padding_bit, nullptr},
        {1, 1, &ever, 0, &p.private_bit, nullptr},
        {2, 1, &ever, 0, &p.mode, nullptr},
        {2, 1, &ever, 0, &p.mode_extension, nullptr},
        {1, 1, &ever, 0, &p.copyright_flag, nullptr},
        {1, 1, &ever, 0, &p.original_flag, nullptr},
        {2, 1, &ever, 0, &p.emphasis, nullptr},
        {16, 1, &p.protection_bit, 1, &p.crc_check, nullptr},
        {9, 1, &p.ID, 0, &p.next_main_data_begin, nullptr},
        {8, 1, &p.ID, 1, &p.next_main_data_begin, nullptr},
        {5, 1, &ever, 0, &p.private_bits, nullptr},
    };
    for (int i = 0; i < 19; ++i) S->header_fields[i] = fields[i];
    S->header_fields_built = 1;
}

// Bits that a header with CRC word, main-data pointer and private bits
// spans; seek_header never searches closer than this to the end of the data.
constexpr int32_t HEADER_RESERVE = 63;

}  // namespace

int32_t header_sampling_frequency(const frame_header* h)
{
    int32_t rate = sampling_frequency_table[h->ID & 1][h->sampling_frequency & 3];
    if (h->sync_bit12 == 0) rate /= 2;
    return rate;
}

int32_t longest_free_format_bits(const frame_header* h)
{
    const int layer = h->layer & 3;
    const int32_t rate = header_sampling_frequency(h);
    if (layer == 0 || rate <= 0) return 0;
    const int32_t slot = slot_bits_table[layer];
    const int64_t bits = int64_t{640000} * samples_per_frame_table[h->ID & 1][layer] / rate + slot;
    const int64_t cap = 8 * int64_t{MAX_FRAME_BYTES} - 2 * slot;
    return static_cast<int32_t>(bits < cap ? bits : cap);
}

int calc_frame_length(const sync_record* S, frame_header* h, int free_format)
{
    const int id = h->ID & 1;
    const int layer = h->layer & 3;
    int32_t rate = sampling_frequency_table[id][h->sampling_frequency & 3];
    const int32_t kbps = bitrate_table[id][layer][h->bitrate_index & 15];

    if (S->mpeg25_accept && h->sync_bit12 == 0) {
        if (id == 1) {
            h->frame_bits = 0;
            return 0;
        }
        rate /= 2;
    } else {
        h->sync_bit12 = 1;
    }

    if ((kbps > 0 || (kbps == 0 && free_format)) && h->sampling_frequency != 3 && layer != 0 && rate > 0) {
        const int32_t slot = slot_bits_table[layer];
        int32_t bits = kbps * 1000 * samples_per_frame_table[id][layer] / rate;
        bits &= -slot;  // whole slots: a slot is 8 or 32 bits, and bits is not negative
        if (h->padding_bit) bits += slot;
        h->frame_bits = bits;
        return 1;
    }
    h->frame_bits = 0;
    return 0;
}

int seek_header(sync_record* S, ring_reader* r, uint16_t pattern, int length, int32_t available, int32_t* skipped,
                frame_header* h, int free_format)
{
    if (available < HEADER_RESERVE) {
        *skipped = 0;
        return SEEK_NOT_FOUND;
    }
    const int32_t limit = available - HEADER_RESERVE;
    const uint32_t mask = (1u << length) - 1;
    uint32_t window = ring_getbits(r, length);
    int32_t i = 0;
    for (;;) {
        if (window == pattern) {
            // Eleven sync bits followed by eight ones is a run of 0xFF
            // padding, not a header.
            uint16_t peek = ring_getbits(r, 8);
            ring_ungetbits(r, 8);
            if (peek != 0xFF) break;
        }
        // The limit holds for false syncs too, so a ring full of 0xFF cannot
        // keep the search going past the data.
        if (i >= limit) {
            *skipped = i;
            ring_ungetbits(r, length);
            return SEEK_NOT_FOUND;
        }
        window = ((window << 1) | static_cast<uint32_t>(ring_get1bit(r))) & mask;
        ++i;
    }

    *skipped = i;
    int status = i ? SEEK_SKIPPED : 0;
    ring_ungetbits(r, length);

    const uint16_t noted = r->bit_counter;
    if (__builtin_expect(!S->header_fields_built, 0)) build_header_fields(S);
    ring_read_fields(r, S->header_fields, 0, 19);
    // The main-data pointer and private bits belong to the frame body.
    ring_ungetbits(r, S->parsed.ID ? 14 : 13);

    const int64_t frame_number = h->frame_number;
    const int64_t file_bit_pos = h->file_bit_pos;
    *h = S->parsed;
    h->frame_number = frame_number;
    h->file_bit_pos = file_bit_pos;
    if (!S->mpeg25_accept) h->sync_bit12 = 1;
    if (calc_frame_length(S, h, free_format) == 0) status |= SEEK_NO_LENGTH;

    h->header_bits = static_cast<uint16_t>(r->bit_counter - noted);
    ring_ungetbits(r, h->header_bits);
    r->bit_counter = 0;
    return status;
}

// ---------------------------------------------------------------- the search

namespace {

inline bool same_stream(const sync_record* S, const frame_header& h) { return same_stream_kind(h, S->sync_ref); }

inline int reject(ring_reader* r, int64_t* synch_file_pos)
{
    ring_skipbits(r, 1);
    *synch_file_pos += 1;
    return 1;
}

// Free-format confirmation: measures the distance to the next matching
// header and checks up to 10 further successors at that distance.
int confirm_free_format(sync_record* S, const ring_reader* r, int32_t available, frame_header* h, int free_format)
{
    ring_reader look = *r;
    frame_header cand;
    cand.frame_number = 0;
    cand.file_bit_pos = 0;
    int32_t skipped = 0;
    const int ref_layer = S->sync_ref.layer & 3;
    const int32_t longest = longest_free_format_bits(h);

    ring_skipbits(&look, 384);
    available -= 384;
    int32_t ff_bits = 384;

    for (;;) {
        int st = seek_header(S, &look, 0x7FF, 11, available, &skipped, &cand, free_format);
        available -= skipped;
        ff_bits += skipped;
        if (st & SEEK_NOT_FOUND) return 0;
        if (ff_bits > longest) return 0;

        const int32_t slot = slot_bits_table[ref_layer];
        if (!(st & SEEK_NO_LENGTH) && slot > 0 && ff_bits % slot == 0 && same_stream(S, cand) &&
            cand.bitrate_index == 0) {
            h->next_main_data_begin = cand.next_main_data_begin;
            const int32_t base = ff_bits - h->frame_bits;  // without this frame's padding
            ring_reader follow = look;
            frame_header succ = cand;
            int32_t rem = available;
            int count = 10;
            bool ok = true;
            int32_t len = base + succ.frame_bits;
            while (rem >= len + HEADER_RESERVE) {
                ring_skipbits(&follow, len);
                rem -= len;
                int32_t sk = 0;
                int st2 = seek_header(S, &follow, 0x7FF, 11, rem, &sk, &succ, free_format);
                if (st2 != 0 || !same_stream(S, succ) || succ.bitrate_index != 0) {
                    ok = false;
                    break;
                }
                --count;
                len = base + succ.frame_bits;
                if (count == 0) break;
            }
            if (ok) {
                S->sync_ref.free_format_bits = static_cast<uint16_t>(base);
                h->frame_bits += base;
                return 1;
            }
        }

        ring_skipbits(&look, 1);
        available -= 1;
        ff_bits += 1;
    }
}

// The last frame: no successor's main data follows.
int take_as_last(sync_record* S, frame_header* h)
{
    h->next_main_data_begin = 0;
    S->sync_took_last = 1;
    return 0;
}

// An item of an APE tag that has no header (the items come first, the
// footer last): value size, flags below 8, a printable key of 2 to 47
// characters and its terminating zero. Its length, 0 when it is none.
int64_t ape_item_at(const uint8_t* b, int n, ring_reader r, int32_t available)
{
    if (n < 16 || b[4] >= 8 || b[5] || b[6] || b[7]) return 0;
    const int64_t value = b[0] | (int64_t{b[1]} << 8) | (int64_t{b[2]} << 16) | (int64_t{b[3]} << 24);
    // The key from byte 8 on: the first 8 bytes are in b, the rest still to read.
    for (int i = 8; i < 56; ++i) {
        uint8_t c;
        if (i < 16) {
            c = b[i];
        } else {
            if (available < 8) return 0;
            c = static_cast<uint8_t>(ring_getbits(&r, 8));
            available -= 8;
        }
        if (c == 0) return i < 10 ? 0 : i + 1 + value;
        if (c < 0x20 || c > 0x7E) return 0;
    }
    return 0;
}

// A Lyrics3v2 block at the reader ("LYRICSBEGIN", fields of a 3-letter id,
// a 5-digit size and the text, then the 6-digit size of all that and
// "LYRICS200"): its length, 0 when it is none or its end is not in the data.
int64_t lyrics3_at(ring_reader r, int32_t available)
{
    const int64_t bytes = available / 8;
    int64_t pos = 11;  // behind "LYRICSBEGIN"
    while (pos + 15 <= bytes) {
        ring_reader at = r;
        ring_skipbits(&at, static_cast<int32_t>(8 * pos));
        uint8_t f[15];
        for (uint8_t& c : f) c = static_cast<uint8_t>(ring_getbits(&at, 8));
        int64_t size = 0;
        int digits = 0;
        for (; digits < 6 && f[digits] >= '0' && f[digits] <= '9'; ++digits) size = 10 * size + (f[digits] - '0');
        if (digits == 6 && std::memcmp(f + 6, "LYRICS200", 9) == 0) return size == pos ? pos + 15 : 0;
        size = 0;
        for (int i = 0; i < 8; ++i) {
            const bool ok = i < 3 ? f[i] >= 'A' && f[i] <= 'Z' : f[i] >= '0' && f[i] <= '9';
            if (!ok) return 0;
            if (i >= 3) size = 10 * size + (f[i] - '0');
        }
        pos += 8 + size;
    }
    return 0;
}

// Bytes of the tag that starts at the reader (byte aligned), 0 when none:
// ID3v2 (its header gives the size), APE (a header gives the size of what
// follows it; a footer is stepped over alone), Lyrics3v2 or ID3v1 (128
// bytes).
int64_t tag_at(ring_reader r, int32_t available, bool items)
{
    const ring_reader start = r;
    const int32_t start_available = available;
    uint8_t b[16];
    int n = 0;
    for (; n < 16 && available >= 8; ++n, available -= 8) b[n] = static_cast<uint8_t>(ring_getbits(&r, 8));
    if (n >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] >= 2 && b[3] <= 4 && b[4] != 0xFF &&
        (b[5] & 0x0F) == 0 && ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0) {
        const int64_t size = (int64_t{b[6]} << 21) | (int64_t{b[7]} << 14) | (int64_t{b[8]} << 7) | b[9];
        return 10 + size + ((b[5] & 0x10) ? 10 : 0);
    }
    if (n == 16 && std::memcmp(b, "APETAGEX", 8) == 0) {
        // item count and flags behind the size; bit 29 of the flags marks a header
        uint8_t more[8] = {};
        for (int i = 0; i < 8 && available >= 8; ++i, available -= 8)
            more[i] = static_cast<uint8_t>(ring_getbits(&r, 8));
        const int64_t size = b[12] | (int64_t{b[13]} << 8) | (int64_t{b[14]} << 16) | (int64_t{b[15]} << 24);
        const bool is_header = (more[7] & 0x20) != 0;
        return is_header ? 32 + size : 32;
    }
    if (n >= 3 && b[0] == 'T' && b[1] == 'A' && b[2] == 'G') return 128;
    if (n == 16 && std::memcmp(b, "LYRICSBEGIN", 11) == 0) return lyrics3_at(start, start_available);
    return items ? ape_item_at(b, n, r, available) : 0;
}

// A tag block where the successor's header would be.
bool tag_follows(ring_reader r, int32_t available) { return tag_at(r, available, true) != 0; }

}  // namespace

int64_t tag_length(const ring_reader* r, int32_t available, int items)
{
    return r->bits_left == 8 ? tag_at(*r, available, items != 0) : 0;
}

int synch_search(sync_record* S, ring_reader* r, int32_t valid_bytes, frame_header* h, int64_t* synch_file_pos,
                 int old_sync_state, int free_format)
{
    int32_t available = valid_bytes * 8 + r->bits_left - 16;
    if (available <= 62) return -2;

    int32_t skipped = 0;
    int st = seek_header(S, r, 0x7FF, 11, available, &skipped, h, free_format);
    h->next_main_data_begin = 0;
    *synch_file_pos += skipped;
    h->file_bit_pos = *synch_file_pos;
    available -= skipped;
    ring_reader look = *r;

    if (st == SEEK_NO_LENGTH) return reject(r, synch_file_pos);
    // A search that could not move on has met the last bits that might
    // start a header: nothing is left to find.
    if ((st & SEEK_NOT_FOUND) && skipped == 0) return -2;
    if (st != 0) return 2;

    frame_header succ;
    succ.frame_number = 0;
    succ.file_bit_pos = 0;

    if (old_sync_state == 0) {
        if (!same_stream(S, *h)) return -1;
        if (h->bitrate_index == 0) {
            if (S->sync_ref.bitrate_index != 0) return 3;
            h->frame_bits += S->sync_ref.free_format_bits;
        }
        if (available < h->frame_bits + HEADER_RESERVE) {
            // The input ends behind this frame (its bits all there).
            if (S->sync_accept_last && S->sync_input_ended && available + 8 >= h->frame_bits) return take_as_last(S, h);
            return -2;
        }
        ring_skipbits(&look, h->frame_bits);
        int st2 = seek_header(S, &look, 0x7FF, 11, available - h->frame_bits, &skipped, &succ, free_format);
        if (st2 != 0 || !same_stream(S, succ)) {
            ring_reader behind = *r;
            ring_skipbits(&behind, h->frame_bits);
            if (tag_follows(behind, available - h->frame_bits))
                return S->sync_accept_last ? take_as_last(S, h) : SYNC_TAG_FOLLOWS;
            // Bytes without a header behind the input's last frame (padding,
            // an unknown tag) do not cost it.
            if (S->sync_accept_last && S->sync_input_ended && (st2 & SEEK_NOT_FOUND)) return take_as_last(S, h);
            return -1;
        }
        h->next_main_data_begin = succ.next_main_data_begin;
        return 0;
    }

    S->sync_ref.layer = h->layer;
    S->sync_ref.sampling_frequency = h->sampling_frequency;
    S->sync_ref.ID = h->ID;
    S->sync_ref.sync_bit12 = h->sync_bit12;
    S->sync_ref.bitrate_index = h->bitrate_index;

    if (h->bitrate_index != 0) {
        if (available < h->frame_bits + HEADER_RESERVE) {
            // A stream of one frame, with -gap.
            if (S->sync_accept_last && S->sync_input_ended && available + 8 >= h->frame_bits) return take_as_last(S, h);
            return reject(r, synch_file_pos);
        }
        int count = 10;
        // Fewer successors when a stream lost to damage is looked for again.
        const int confirm = S->confirm_frames;
        const int stop = confirm > 0 && confirm < 10 ? 10 - confirm : 0;
        int32_t len = h->frame_bits;
        for (;;) {
            ring_skipbits(&look, len);
            available -= len;
            const ring_reader at = look;
            int st2 = seek_header(S, &look, 0x7FF, 11, available, &skipped, &succ, free_format);
            if (st2 != 0 || !same_stream(S, succ)) {
                // A short stream that a tag ends: confirmed by the successors
                // up to the tag.
                if (!tag_follows(at, available)) {
                    // A short stream that bytes without a header end, with -gap.
                    if (S->sync_accept_last && S->sync_input_ended && (st2 & SEEK_NOT_FOUND) && count < 10) return 0;
                    return reject(r, synch_file_pos);
                }
                if (count < 10) return 0;
                return S->sync_accept_last ? take_as_last(S, h) : SYNC_TAG_FOLLOWS;
            }
            if (count == 10) h->next_main_data_begin = succ.next_main_data_begin;
            --count;
            if (available < succ.frame_bits + HEADER_RESERVE || count == stop) return 0;
            len = succ.frame_bits;
        }
    }

    if (confirm_free_format(S, r, available, h, free_format)) return 0;
    return reject(r, synch_file_pos);
}
