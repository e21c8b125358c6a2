// Layer II frame decoder, and the pieces Layer I shares with it.
#include <cmath>
#include <cstring>

#include "simd/lanes.h"

#include "ancillary/ancillary.h"
#include "base/base.h"
#include "layer12/decode_l12.h"
#include "layer12/l12_internal.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

// What one allocation value of one row sends: built once for every pair of
// class and codeword width the tables hold.
struct alignas(32) l2_kind {
    // Time slot t of an entry's twelve (lane l of vector k at t = dwidth k
    // + l) is code t mod 3 of granule t / 3: the right shifts that bring it
    // down from its group in the top bits of a word.
    int64_t right[12];
    int64_t code_mask[4];          // 2 mask - 1: the code up to its top bit
    double o0[4], o1[4], finv[4];  // d - c for a clear top bit, d for a set one; 2 / steps
    int32_t group_shift;           // 64 - group bits
    const double (*xs)[4];         // grouped, and plain codes of few bits: per group the x of its three codes
    int16_t width;                 // codeword bits: > 0 three codes, < 0 one grouped codeword, 0 none
    int16_t bits;                  // bits of one granule's group
    uint16_t mask;                 // top bit of a sample code
    int16_t vector_ok;             // the mask is one bit inside the field
};

namespace {

// Ungroup tables, one per grouped class. Sized for every value the codeword
// width allows: values at or above n^3 decode as value mod n^3.
uint8_t ungroup3[32][4];
uint8_t ungroup5[128][4];
uint8_t ungroup9[1024][4];
// Selected by (width AND 6) >> 1: 10 -> 1, 5 -> 2, 7 -> 3.
uint8_t (*const ungroup_select[4])[4] = {ungroup3, ungroup9, ungroup3, ungroup5};

}  // namespace

int select_table_l2(const frame_header* h, int nch)
{
    if (h->ID == 0) return 4;
    // Free format has tables of its own whatever its rate: those of the high
    // rates (the 48 kHz one at 48 kHz), as encoders write it. Choosing by the
    // measured rate turns a low-rate free-format stream into noise.
    if (h->bitrate_index == 0) return h->sampling_frequency == 1 ? 0 : 1;
    int32_t br = bitrate_table[h->ID & 1][h->layer & 3][h->bitrate_index & 15];
    if (nch == 2) br >>= 1;
    if (br <= 48) return h->sampling_frequency == 2 ? 3 : 2;
    if (br <= 80) return 0;
    if (br > 192) return -1;
    return h->sampling_frequency == 1 ? 0 : 1;
}

namespace {

// Position of each subband in the transform order polyphase_step takes, and
// the sign it carries there.
struct transform_slot {
    int8_t position;
    int8_t negate;
};
struct transform_slots {
    transform_slot of[32];
};
constexpr transform_slots make_slots()
{
    transform_slots s{};
    for (int j = 0; j < 32; ++j) s.of[transform_order[j]] = {static_cast<int8_t>(j), static_cast<int8_t>(j >= 16)};
    return s;
}
constexpr transform_slots slots = make_slots();

constexpr int column_stride = L12_COLUMN_STRIDE;

constexpr int max_kinds = 64;
l2_kind kinds[max_kinds];
// Plain codes of up to this many bits are read as groups through a table of
// their x, as grouped ones are: cheaper than the lanes for so many rows.
constexpr int tabled_code_bits = 3;
// Room for the x tables of two grouped kinds of each width, and of two
// tabled plain kinds.
constexpr int x_rows = 2 * (32 + 128 + 1024 + (1 << (3 * tabled_code_bits)));
alignas(32) double x_pool[x_rows][4];
int x_rows_used;
// Per distinct allocation row, the kind of every allocation value; per
// allocation table and subband, its row's entry.
constexpr int max_rows = 16;
const l2_kind* row_kinds[max_rows][16];
// Per allocation table and subband: what reading its allocation needs.
struct l2_subband {
    const l2_kind* const* kinds;  // by allocation value
    int8_t nbal;                  // allocation bits
    int8_t position;              // transform position
    int8_t negate;
};
l2_subband subbands[5][32];
// The scale factors as doubles, and negated.
double scalefactors[2][64];

// The 64 bits from byte p of a frame copy, first bit most significant.
inline uint64_t load_bits64(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

// n (1..32) bits at bit p of a frame copy, which holds eight readable bytes
// from every byte of its side information.
inline uint32_t peek_bits(const uint8_t* buf, uint32_t p, int n)
{
    return static_cast<uint32_t>((load_bits64(buf + (p >> 3)) << (p & 7)) >> (64 - n));
}

// One allocated subband of channel ch (of both with copies 2).
template <int copies>
__attribute__((always_inline)) inline void add_item(l12_record& R, const l2_subband& s, uint32_t a, int ch, l2_item*& q,
                                                    int32_t& bits, uint64_t& columns, l2_item**& plain,
                                                    l2_item**& grouped)
{
    const l2_kind* k = s.kinds[a];
    q->kind = k;
    q->copies = copies;
    q->negate = s.negate;
    q->dst[0] = R.part_columns[ch][s.position];
    q->dst[1] = R.part_columns[1][s.position];
    if (k->bits != 0) {
        q->offset = bits;
        bits += k->bits;
        const bool g = k->xs != nullptr;
        *(g ? grouped : plain) = q;
        grouped += g;
        plain += !g;
        columns |= (copies == 2 ? uint64_t{0x100000001} : uint64_t{1}) << (32 * ch + s.position);
    }
    ++q;
}

// bound: the first subband joint stereo shares.
void read_allocation_l2(l12_record* l12, const uint8_t* buf, uint32_t* pos, int table, int nch, int bound)
{
    l12_record& R = *l12;
    const l2_subband* s = subbands[table];
    const int sblimit = l2_alloc_tables[table].sblimit;
    uint32_t p = *pos;
    l2_item* q = R.items;
    int32_t bits = 0;
    uint64_t columns = 0;
    l2_item** plain = R.code_lists[0];
    l2_item** grouped = R.code_lists[1];
    l2_item* shared_from;  // the first item both channels share
    if (nch == 1) {
        for (int sb = 0; sb < sblimit; ++sb) {
            const int nbal = s[sb].nbal;
            const uint32_t a = peek_bits(buf, p, nbal);
            p += static_cast<uint32_t>(nbal);
            if (a != 0) add_item<1>(R, s[sb], a, 0, q, bits, columns, plain, grouped);
        }
        shared_from = q;
    } else {
        if (bound > sblimit) bound = sblimit;
        for (int sb = 0; sb < bound; ++sb) {
            // Both channels' fields in one read.
            const int nbal = s[sb].nbal;
            const uint32_t both = peek_bits(buf, p, 2 * nbal);
            p += static_cast<uint32_t>(2 * nbal);
            const uint32_t a0 = both >> nbal, a1 = both & ((1u << nbal) - 1);
            if (a0 != 0) add_item<1>(R, s[sb], a0, 0, q, bits, columns, plain, grouped);
            if (a1 != 0) add_item<1>(R, s[sb], a1, 1, q, bits, columns, plain, grouped);
        }
        R.code_count[0] = static_cast<int>(plain - R.code_lists[0]);
        R.code_count[1] = static_cast<int>(grouped - R.code_lists[1]);
        plain = R.code_lists[2];
        grouped = R.code_lists[3];
        shared_from = q;
        for (int sb = bound; sb < sblimit; ++sb) {
            const int nbal = s[sb].nbal;
            const uint32_t a = peek_bits(buf, p, nbal);
            p += static_cast<uint32_t>(nbal);
            if (a != 0) add_item<2>(R, s[sb], a, 0, q, bits, columns, plain, grouped);
        }
        R.code_count[2] = static_cast<int>(plain - R.code_lists[2]);
        R.code_count[3] = static_cast<int>(grouped - R.code_lists[3]);
    }
    if (nch == 1) {
        R.code_count[0] = static_cast<int>(plain - R.code_lists[0]);
        R.code_count[1] = static_cast<int>(grouped - R.code_lists[1]);
        R.code_count[2] = R.code_count[3] = 0;
    }
    *pos = p;
    R.item_count = static_cast<int>(q - R.items);
    R.copy_count = R.item_count + static_cast<int>(q - shared_from);
    R.granule_bits = bits;
    R.frame_columns = columns;
}

// By scfsi: where in the 18 bits behind p each part's index sits, and the
// bits the scale factors take. A table, not a switch: the scfsi of
// neighbouring subbands vary with the signal, and so would the branch.
struct scf_layout {
    uint8_t shift[3];
    uint8_t bits;
};
constexpr scf_layout scf_layouts[4] = {{{12, 6, 0}, 18}, {{12, 12, 6}, 12}, {{12, 12, 12}, 6}, {{12, 6, 6}, 12}};

// Reads the scfsi of every allocated subband and channel, and with them the
// scale factors behind (the scfsi say where each one's begin). *pos ends
// behind the scfsi, *scf_end behind the scale factors; returns the bits of
// scale factors and samples the frame asks for. The frame copy must read
// as zeros up to the longest scale factors the items may have.
uint32_t read_scale_side_l2(l12_record* l12, const uint8_t* buf, uint32_t* pos, uint32_t* scf_end)
{
    l12_record& R = *l12;
    uint32_t p = *pos;
    const uint32_t start = p + 2u * static_cast<uint32_t>(R.copy_count);
    uint32_t f = start;
    // The scfsi are consecutive: one load serves 28 of them.
    uint64_t window = 0;
    int left = 0;
    for (int e = 0; e < R.item_count; ++e) {
        l2_item& q = R.items[e];
        const double* const table = scalefactors[q.negate];
        for (int k = 0; k < q.copies; ++k) {
            if (left == 0) {
                window = load_bits64(buf + (p >> 3)) << (p & 7);
                left = 28;
            }
            const scf_layout& l = scf_layouts[window >> 62];
            window <<= 2;
            --left;
            p += 2;
            // Up to three 6-bit indices, first in the top bits.
            const uint32_t v = peek_bits(buf, f, 18);
            q.m[0][k] = table[(v >> l.shift[0]) & 63];
            q.m[1][k] = table[(v >> l.shift[1]) & 63];
            q.m[2][k] = table[(v >> l.shift[2]) & 63];
            f += l.bits;
        }
    }
    *pos = p;
    *scf_end = f;
    return (f - start) + 12u * static_cast<uint32_t>(R.granule_bits);
}

// A column to zeros in stores written out one by one: as a loop (or a
// memset) it becomes a string store, which takes longer to start.
template <int i>
LANES_INLINE void zero_column(float* column)
{
#if NADRI_LANES
    using namespace lanes4;
#else
    using namespace lanes1;
#endif
    vstore(column + i, vzero());
    if constexpr (i + width < column_stride) zero_column<i + width>(column);
}

// Before the first part: columns filled by an earlier frame and not by this
// one go back to zero (the others are written in full by every part).
void clear_stale_columns(l12_record* l12)
{
    l12_record& R = *l12;
    for (uint64_t left = R.stale_columns & ~R.frame_columns; left != 0; left &= left - 1) {
        const int b = __builtin_ctzll(left);
        zero_column<0>(R.part_columns[b >> 5][b & 31]);
    }
    R.stale_columns = R.frame_columns;
}

// The requantised value of sample code c before its scale factor:
// offset + finv * low bits.
inline double requantize_code(const l2_kind& k, uint32_t c)
{
    const uint32_t top = k.mask, low = k.mask - 1u;
    return ((c & top) ? k.o1[0] : k.o0[0]) + k.finv[0] * static_cast<double>(static_cast<int32_t>(c & low));
}

// Time slots t..t+2 of item q from sample codes c0..c2, each stored as a
// 32-bit float: x * m.
inline void requantize_l2(const l2_item& q, int part, int t, const uint32_t* c)
{
    const double x[3] = {
        requantize_code(*q.kind, c[0]), requantize_code(*q.kind, c[1]), requantize_code(*q.kind, c[2])};
    for (int copy = 0; copy < q.copies; ++copy) {
        const double m = q.m[part][copy];
        float* const d = q.dst[copy] + 12 * part + t;
        d[0] = static_cast<float>(x[0] * m);
        d[1] = static_cast<float>(x[1] * m);
        d[2] = static_cast<float>(x[2] * m);
    }
}

// One part: four granules of one code group per item, requantised as read
// straight into part_columns. Only for kinds the lanes cannot take, of
// which the tables have none.
__attribute__((cold)) void read_samples_plain(l12_record* l12, const uint8_t* buf, uint32_t* pos, int part)
{
    l12_record& R = *l12;
    uint32_t p = *pos;
    for (int g = 0; g < 4; ++g)
        for (int e = 0; e < R.item_count; ++e) {
            const l2_item& q = R.items[e];
            const int width = q.kind->width;
            if (width == 0) continue;
            const uint64_t v = load_bits64(buf + (p >> 3)) << (p & 7);
            uint32_t c[3];
            if (width > 0) {
                c[0] = static_cast<uint32_t>(v >> (64 - width));
                c[1] = static_cast<uint32_t>((v << width) >> (64 - width));
                c[2] = static_cast<uint32_t>((v << (2 * width)) >> (64 - width));
                p += static_cast<uint32_t>(3 * width);
            } else {
                const int w = -width;
                const uint8_t* u = ungroup_select[(w & 6) >> 1][v >> (64 - w)];
                c[0] = u[0];
                c[1] = u[1];
                c[2] = u[2];
                p += static_cast<uint32_t>(w);
            }
            requantize_l2(q, part, 3 * g, c);
        }
    *pos = p;
}

// Every kind fits the lanes (true of all the tables hold).
bool vector_kinds = true;

// The reading of requantize_lanes.inc one time slot at a time, and four at
// a time in double lanes where the processor shifts 64-bit lanes each by its
// own count.
namespace rq1 {
using namespace ::lanes1;
#include "layer12/requantize_lanes.inc"
}  // namespace rq1

#if NADRI_LANES
LANES_AVX2_BEGIN
namespace rq8 {
using namespace ::lanes8;
#include "layer12/requantize_lanes.inc"
}  // namespace rq8
LANES_AVX2_END
#endif

// The three parts' samples.
void read_samples_l2(l12_record* l12, const uint8_t* buf, uint32_t* pos)
{
    if (!vector_kinds) {
        for (int k = 0; k < 3; ++k) read_samples_plain(l12, buf, pos, k);
        return;
    }
#if NADRI_LANES
    if (simd_level() >= SIMD_AVX2) {
        rq8::read_samples(l12, buf, pos);
        return;
    }
#endif
    rq1::read_samples(l12, buf, pos);
}

// The kind of codes allocation value a of row sends (kinds[0] sends none).
int find_kind(int* count, const l2_alloc_row* row, int a)
{
    const int width = row->codeword_bits[a];
    const l2_quant_class& q = l2_quant_classes[row->quant_class[a]];
    for (int i = 0; i < *count; ++i)
        if (kinds[i].width == width && kinds[i].mask == q.mask && kinds[i].o1[0] == q.d && kinds[i].finv[0] == q.finv &&
            kinds[i].o0[0] == static_cast<double>(q.d) - q.c)
            return i;
    if (*count == max_kinds) return 0;  // cannot happen: the tables hold about twenty
    l2_kind& k = kinds[(*count)++];
    k.width = static_cast<int16_t>(width);
    k.mask = q.mask;
    k.bits = static_cast<int16_t>(width > 0 ? 3 * width : -width);
    const int field = width > 0 ? width : 0;
    const int top = 31 - __builtin_clz(q.mask | 1u);
    // The lanes take the top bit as part of the code: finv times it must be c.
    k.vector_ok = width < 0 || (q.mask == 1u << top && top < field && static_cast<double>(q.finv) * q.mask == q.c);
    for (int t = 0; t < 12; ++t) k.right[t] = (2 - t % 3) * field + 64 - 3 * field;
    for (int l = 0; l < 4; ++l) {
        k.code_mask[l] = 2 * q.mask - 1;
        // d - c is exact in double, so this rounds as x = d; x -= c; x += ...
        k.o0[l] = static_cast<double>(q.d) - q.c;
        k.o1[l] = q.d;
        k.finv[l] = q.finv;
    }
    k.group_shift = 64 - k.bits;
    k.xs = nullptr;
    if (width < 0) {
        const int rows = 1 << -width;
        if (x_rows_used + rows <= x_rows) {
            double(*xs)[4] = x_pool + x_rows_used;
            x_rows_used += rows;
            // Selected by (width AND 6) >> 1: 10 -> 1, 5 -> 2, 7 -> 3.
            const uint8_t(*u)[4] = ungroup_select[(-width & 6) >> 1];
            for (int v = 0; v < rows; ++v) {
                for (int j = 0; j < 3; ++j) xs[v][j] = requantize_code(k, u[v][j]);
                xs[v][3] = 0.0;
            }
            k.xs = xs;
        } else {
            k.vector_ok = 0;
        }
    } else if (width > 0 && width <= tabled_code_bits) {
        const int rows = 1 << (3 * width);
        if (x_rows_used + rows <= x_rows) {
            double(*xs)[4] = x_pool + x_rows_used;
            x_rows_used += rows;
            // The first code in the top bits.
            for (int v = 0; v < rows; ++v) {
                for (int j = 0; j < 3; ++j)
                    xs[v][j] = requantize_code(k, static_cast<uint32_t>(v >> ((2 - j) * width)) & ((1u << width) - 1));
                xs[v][3] = 0.0;
            }
            k.xs = xs;
        }
    }
    if (width != 0 && !k.vector_ok) vector_kinds = false;
    return *count - 1;
}

void init_kinds()
{
    int count = 1;  // kinds[0]: nothing sent
    x_rows_used = 0;
    kinds[0] = l2_kind{};
    vector_kinds = true;
    const l2_alloc_row* rows[max_rows];
    int row_count = 0;
    for (int t = 0; t < 5; ++t) {
        const l2_alloc_table& table = l2_alloc_tables[t];
        for (int sb = 0; sb < 32; ++sb) {
            subbands[t][sb].nbal = static_cast<int8_t>(table.nbal[sb]);
            subbands[t][sb].position = slots.of[sb].position;
            subbands[t][sb].negate = slots.of[sb].negate;
            const l2_alloc_row* row = table.row[sb];
            int r = 0;
            while (r < row_count && rows[r] != row) ++r;
            if (r == row_count) {
                if (row_count == max_rows) {
                    subbands[t][sb].kinds = row_kinds[0];  // cannot happen: the tables hold nine
                    continue;
                }
                rows[row_count++] = row;
                for (int a = 0; a < 16; ++a)
                    row_kinds[r][a] = &kinds[a > 0 && row->codeword_bits[a] != 0 ? find_kind(&count, row, a) : 0];
            }
            subbands[t][sb].kinds = row_kinds[r];
        }
    }
    for (int i = 0; i < 64; ++i) {
        scalefactors[0][i] = scalefactor_table[i];
        scalefactors[1][i] = -scalefactor_table[i];
    }
}

// Twelve time slots of one part through the channel's filterbank.
void synthesize_part(decoder_records* d, const float* input, int ch)
{
    l12_record& R = *d->l12;
    for (int t = 0; t < 12; ++t) reorder_subbands(input + 32 * t, R.layer12_block[ch] + 32 * t);
    polyphase_steps(d->synthesis, R.layer12_block[ch], 12, ch);
}

}  // namespace

void conceal_frame_l12(decoder_records* d, const frame_header* header, sample_callback output, void* context)
{
    // Zero input: the filter memory plays out, a fade to silence.
    static const float zeros[384] = {};
    l12_record& R = *d->l12;
    const int nch = header->mode == 3 ? 1 : 2;
    const int parts = header->layer == LAYER_CODE_I ? 1 : 3;
    play_record& P = d->play;
    for (int k = 0; k < parts; ++k)
        for (int ch = 0; ch < nch; ++ch) {
            synthesize_part(d, zeros, ch);
            if (!P.faded[ch]) {
                // The history plays out, faded to nothing across the part;
                // then it is cleared, so that nothing of it comes back.
                float* b = R.layer12_block[ch];
                float peak = 0.0f;
                for (int i = 0; i < 384; ++i) {
                    const float x = (static_cast<float>(i) + 0.5f) / 384.0f;
                    b[i] *= 1.0f - x * x * (3.0f - 2.0f * x);
                    peak = std::fabs(b[i]) > peak ? std::fabs(b[i]) : peak;
                }
                // Never louder than the lower peak of the last two frames:
                // the damage may have begun in the last, and its garbage is
                // in the history. Then the last sample delivered fades to
                // silence instead (from no further out than that peak: a
                // small step from garbage rather than more of it).
                const float bound = P.peak[ch] < P.peak_before[ch] ? P.peak[ch] : P.peak_before[ch];
                if (peak > bound) {
                    const float from = P.last[ch] > bound ? bound : P.last[ch] < -bound ? -bound : P.last[ch];
                    for (int i = 0; i < 384; ++i) {
                        const float x = static_cast<float>(i + 1) / 384.0f;
                        b[i] = from * (1.0f - x) * (1.0f - x);
                    }
                }
                clear_polyphase_channel(d->synthesis, ch);
                P.faded[ch] = 1;
            }
            output(R.layer12_block[ch], context, 384, ch, k, nch, parts == 1 ? 0 : 1);
        }
    ++P.concealed;
}

int guard_block_l12(decoder_records* d, float* pcm, int n, int ch)
{
    play_record& P = d->play;
    if (!P.on) return 0;
    // Real streams stay below 1.5 times full scale; garbage with valid
    // codes reaches many times that.
    const float peak = block_peak(pcm, n);
    // A frame that bytes may have been put into is held to full scale.
    if (!(peak > (P.doubtful ? 32768.0f : 65536.0f))) {
        if (n > 0) P.last[ch] = pcm[n - 1];
        P.peak_before[ch] = P.peak[ch];
        P.peak[ch] = peak;
        return 0;
    }
    // The filter memory holds the garbage too: start it afresh, and fade
    // from the last good sample to silence instead.
    clear_polyphase_channel(d->synthesis, ch);
    const float from = P.last[ch];
    for (int i = 0; i < n; ++i) {
        const float x = i < 384 ? static_cast<float>(i + 1) / 384.0f : 1.0f;
        pcm[i] = from * (1.0f - x) * (1.0f - x);
    }
    P.last[ch] = 0.0f;
    P.faded[ch] = 1;
    note_fault(&d->play);
    return 1;
}

void fade_in_l12(play_record* play, float* pcm, int ch)
{
    play_record& P = *play;
    if (!P.on || !P.faded[ch]) return;
    P.faded[ch] = 0;
    for (int i = 0; i < 384; ++i) {
        const float x = static_cast<float>(i) / 384.0f;
        pcm[i] *= x * x * (3.0f - 2.0f * x);
    }
}

const uint8_t* l12_frame_copy(l12_record* l12, const uint8_t* frame, int bit_offset, int32_t frame_bits)
{
    l12_record& R = *l12;
    int32_t n = frame_bits > 0 ? (bit_offset + frame_bits + 7) / 8 : 2;
    if (n > FRAME_BUFFER_SIZE) n = FRAME_BUFFER_SIZE;
    std::memcpy(R.frame_copy, frame, static_cast<size_t>(n));
    // Enough zeros behind the frame for any header, allocation and scfsi;
    // l12_frame_reserve extends them when the rest asks for more.
    R.zeroed_end = n + 64;
    std::memset(R.frame_copy + n, 0, 64);
    return R.frame_copy;
}

void l12_frame_reserve(l12_record* l12, uint32_t end_bit)
{
    l12_record& R = *l12;
    int32_t need = static_cast<int32_t>(end_bit / 8) + 4;
    if (need > frame_copy_bytes) need = frame_copy_bytes;
    if (need > R.zeroed_end) {
        std::memset(R.frame_copy + R.zeroed_end, 0, static_cast<size_t>(need - R.zeroed_end));
        R.zeroed_end = need;
    }
}

namespace {

// The ungroup tables and the kinds, built once for every decoder.
void build_ungroup_tables()
{
    struct {
        uint8_t (*table)[4];
        int n;
        int size;
    } const sets[3] = {{ungroup3, 3, 32}, {ungroup5, 5, 128}, {ungroup9, 9, 1024}};
    for (const auto& s : sets) {
        int v = 0;
        for (int i = 0; i < s.n; ++i)
            for (int j = 0; j < s.n; ++j)
                for (int k = 0; k < s.n; ++k, ++v) {
                    s.table[v][0] = static_cast<uint8_t>(k);
                    s.table[v][1] = static_cast<uint8_t>(j);
                    s.table[v][2] = static_cast<uint8_t>(i);
                    s.table[v][3] = 0;
                }
        // Codewords no encoder sends: reduce them modulo n^3.
        for (; v < s.size; ++v) std::memcpy(s.table[v], s.table[v % (s.n * s.n * s.n)], 4);
    }
    init_kinds();
}

}  // namespace

void init_ungroup_tables()
{
    // Constant once built: the first decoder builds them, safely across threads.
    static const bool built = (build_ungroup_tables(), true);
    (void)built;
}

void reorder_subbands(const float* in, float* out)
{
    for (int k = 0; k < 16; ++k) out[k] = in[transform_order[k]];
    for (int k = 16; k < 32; ++k) out[k] = -in[transform_order[k]];
}

int check_frame_crc(decoder_records* d, const frame_header* header, bit_reader* r, int n)
{
    if (n < 0) n = 0;
    if (n > 32767) n = 32767;
    skipbits(r, 16);
    uint16_t crc = update_crc(r, 0xFFFF, 16);
    skipbits(r, 16);
    crc = update_crc(r, crc, static_cast<int16_t>(n));
    if (crc == header->crc_check) return 0;
    report_error(d, 0x3004);
    return decoding_stopped(&d->report) ? -1 : 1;
}

int16_t decode_l2(decoder_records* d, const uint8_t* frame, void* context, const frame_header* header, int bit_offset,
                  int parse_only, sample_callback output)
{
    // Built by the first Layer II frame: other streams never touch their pages.
    init_ungroup_tables();
    l12_record& R = *d->l12;
    const int nch = header->mode == 3 ? 1 : 2;
    int table = select_table_l2(header, nch);
    if (table < 0) {
        report_error(d, 0x2001);
        if (d->play.on) {
            conceal_frame_l12(d, header, output, context);
            return 0;
        }
        return -1;
    }
    const int32_t faults_at_start = d->play.faults;
    const int bound = header->mode == 1 ? 4 * header->mode_extension + 4 : 32;

    const uint8_t* buf = l12_frame_copy(&R, frame, bit_offset, header->frame_bits);
    uint32_t pos = static_cast<uint32_t>(bit_offset + header->header_bits);
    read_allocation_l2(&R, buf, &pos, table, nch, bound);
    // The longest scfsi and scale factors the allocation allows read as
    // zeros behind the frame.
    l12_frame_reserve(&R, pos + 20u * static_cast<uint32_t>(R.copy_count));
    uint32_t scf_end = 0;
    const uint32_t demand = read_scale_side_l2(&R, buf, &pos, &scf_end);

    l12_frame_reserve(&R, pos + demand);
    // An allocation that asks for more bits than the frame has is damaged.
    if (pos + demand > static_cast<uint32_t>(bit_offset + header->frame_bits)) note_fault(&d->play);

    if (header->protection_bit == 0) {
        bit_reader crc_reader;
        init_bit_reader(&crc_reader, buf);
        skipbits(&crc_reader, bit_offset);
        int n = static_cast<int>(pos) - header->header_bits - bit_offset;
        const int crc_failed = check_frame_crc(d, header, &crc_reader, n);
        if (crc_failed < 0) return -1;
        if (crc_failed != 0 && d->play.on) {
            conceal_frame_l12(d, header, output, context);
            return 0;
        }
        if (crc_failed != 0) {
            // Muted: zero input keeps the filter memory playing out.
            static const float zeros[384] = {};
            for (int k = 0; k < 3; ++k)
                for (int ch = 0; ch < nch; ++ch) {
                    synthesize_part(d, zeros, ch);
                    output(R.layer12_block[ch], context, 384, ch, k, nch, 1);
                }
            return 0;
        }
    }
    if (parse_only) return 0;

    pos = scf_end;
    if (__builtin_expect(d->play.on && d->play.faults != faults_at_start, 0)) {
        conceal_frame_l12(d, header, output, context);
        return 0;
    }
    clear_stale_columns(&R);
    read_samples_l2(&R, buf, &pos);
    float* pcm[2];
    for (int ch = 0; ch < nch; ++ch) {
        pcm[ch] = l12_pcm_target(d, ch, 1152);
        polyphase_columns(d->synthesis, R.part_columns[ch][0], column_stride, 36, ch, pcm[ch]);
    }
    bool guarded = false;
    for (int ch = 0; ch < nch; ++ch) {
        fade_in_l12(&d->play, pcm[ch], ch);
        guarded |= guard_block_l12(d, pcm[ch], 1152, ch) != 0;
    }
    if (guarded) ++d->play.concealed;
    for (int k = 0; k < 3; ++k) {
        output(pcm[0] + 384 * k, context, 384, 0, k, nch, 1);
        if (nch == 2) output(pcm[1] + 384 * k, context, 384, 1, k, 2, 1);
    }

    bit_reader r;
    init_bit_reader(&r, buf);
    skipbits(&r, static_cast<int>(pos));
    int32_t left = header->frame_bits - (static_cast<int32_t>(pos) - bit_offset);
    extract_ancillary(d, &r, static_cast<int16_t>(left > 32767 ? 32767 : left), LAYER_CODE_II, R.layer12_block[0]);
    return 0;
}
