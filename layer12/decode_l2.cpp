// Layer II frame decoder, and the pieces Layer I shares with it.
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "ancillary/ancillary.h"
#include "decoder/report.h"
#include "layer12/decode_l12.h"
#include "layer12/l12_tables.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

float layer12_block[2][384];

namespace {

// Longest read any allocation can ask for: 48 header bits, offset 7,
// allocation 188, scfsi 120, scale factors 1080, samples 30 x 2 x 36 x 16;
// plus the four bytes a read loads. Layer I stays well below.
constexpr int frame_copy_bytes = 4608;
// Four bytes more than a four-byte read can reach: sample reads load eight.
uint8_t frame_copy[frame_copy_bytes + 4];
int32_t zeroed_end;  // frame_copy is this frame's bytes or zeros up to here
// What the driver's frame buffer can hold at most.
constexpr int32_t max_frame_bytes = 1800;

// Ungroup tables, one per grouped class. Sized for every value the codeword
// width allows: values at or above n^3 decode as value mod n^3.
uint8_t ungroup3[32][4];
uint8_t ungroup5[128][4];
uint8_t ungroup9[1024][4];
// Selected by (width AND 6) >> 1: 10 -> 1, 5 -> 2, 7 -> 3.
uint8_t (*const ungroup_select[4])[4] = {ungroup3, ungroup9, ungroup3, ungroup5};

struct l2_frame_info {
    int16_t bound;
    int16_t sblimit;
    const l2_alloc_table* table;
} frame_info;

// Entries i = sb * nch + ch.
uint16_t allocation[64];
int16_t codeword_bits[64];
uint16_t msb_mask[64];
float c_of[64], d_of[64], finv_of[64];
int16_t scfsi[64];
float multiplier[64][3];

// Read order of one granule's codes: entry, width, and whether channel 1
// takes a copy (shared subbands of joint stereo).
struct read_item {
    int16_t entry;
    int16_t width;
    int16_t shared;
};
read_item read_list[64];
int read_count;

// Entries that carry samples, for requantisation.
int16_t coded_entries[64];
int coded_count;

constexpr int16_t reorder_index[32] = {0,  31, 16, 15, 8,  23, 24, 7,  4,  27, 20,
                                       11, 12, 19, 28, 3,  2,  29, 18, 13, 10, 21,
                                       26, 5,  6,  25, 22, 9,  14, 17, 30, 1};

}  // namespace

int select_table_l2(const frame_header* h, int nch)
{
    if (h->ID == 0)
        return 4;
    int32_t br = bitrate_table[h->ID & 1][h->layer & 3][h->bitrate_index & 15];
    if (br == 0 && h->frame_bits > 0) {
        // Free format: the rate follows from the frame length.
        int32_t fs = header_sampling_frequency(h);
        int32_t bits = h->frame_bits - (h->padding_bit ? 8 : 0);
        br = static_cast<int32_t>((static_cast<int64_t>(bits) * fs + 576000) / 1152000);
    }
    if (nch == 2)
        br >>= 1;
    if (br <= 48)
        return h->sampling_frequency == 2 ? 3 : 2;
    if (br <= 80)
        return 0;
    if (br > 192)
        return -1;
    return h->sampling_frequency == 1 ? 0 : 1;
}

namespace {

void set_entry(int i, uint16_t a, const l2_alloc_row* row)
{
    allocation[i] = a;
    codeword_bits[i] = row->codeword_bits[a];
    if (a != 0) {
        const l2_quant_class& q = l2_quant_classes[row->quant_class[a]];
        msb_mask[i] = q.mask;
        c_of[i] = q.c;
        d_of[i] = q.d;
        finv_of[i] = q.finv;
    }
}

void copy_entry(int to, int from)
{
    allocation[to] = allocation[from];
    codeword_bits[to] = codeword_bits[from];
    msb_mask[to] = msb_mask[from];
    c_of[to] = c_of[from];
    d_of[to] = d_of[from];
    finv_of[to] = finv_of[from];
}

void read_allocation_l2(const uint8_t* buf, uint32_t* pos, int nch)
{
    const l2_alloc_table* t = frame_info.table;
    std::memset(msb_mask, 0, sizeof msb_mask);
    read_count = 0;
    for (int sb = 0; sb < frame_info.sblimit; ++sb) {
        const l2_alloc_row* row = t->row[sb];
        int nbal = t->nbal[sb];
        if (nch == 2 && sb >= frame_info.bound) {
            int i = sb * 2;
            set_entry(i, static_cast<uint16_t>(l12_bits(buf, pos, nbal)), row);
            copy_entry(i + 1, i);
            if (codeword_bits[i] != 0)
                read_list[read_count++] = {static_cast<int16_t>(i), codeword_bits[i], 1};
        } else {
            for (int ch = 0; ch < nch; ++ch) {
                int i = sb * nch + ch;
                set_entry(i, static_cast<uint16_t>(l12_bits(buf, pos, nbal)), row);
                if (codeword_bits[i] != 0)
                    read_list[read_count++] = {static_cast<int16_t>(i), codeword_bits[i], 0};
            }
        }
    }
    coded_count = 0;
    for (int i = 0; i < nch * frame_info.sblimit; ++i)
        if (allocation[i] != 0)
            coded_entries[coded_count++] = static_cast<int16_t>(i);
}

void read_scfsi_l2(const uint8_t* buf, uint32_t* pos, int nch)
{
    for (int i = 0; i < nch * frame_info.sblimit; ++i)
        scfsi[i] = allocation[i] ? static_cast<int16_t>(l12_bits(buf, pos, 2)) : -1;
}

// Bits of scale factors and samples the allocation and scfsi ask for.
uint32_t demand_bits(int nch)
{
    static const uint8_t scf_bits[4] = {18, 12, 6, 12};
    uint32_t bits = 0;
    for (int i = 0; i < nch * frame_info.sblimit; ++i)
        if (scfsi[i] >= 0)
            bits += scf_bits[scfsi[i]];
    for (int r = 0; r < read_count; ++r)
        bits += read_list[r].width > 0 ? 36u * read_list[r].width : 12u * -read_list[r].width;
    return bits;
}

void read_scalefactors_l2(const uint8_t* buf, uint32_t* pos, int nch)
{
    for (int i = 0; i < nch * frame_info.sblimit; ++i) {
        float* m = multiplier[i];
        switch (scfsi[i]) {
        case 0:
            m[0] = scalefactor_table[l12_bits(buf, pos, 6)];
            m[1] = scalefactor_table[l12_bits(buf, pos, 6)];
            m[2] = scalefactor_table[l12_bits(buf, pos, 6)];
            break;
        case 1:
            m[0] = m[1] = scalefactor_table[l12_bits(buf, pos, 6)];
            m[2] = scalefactor_table[l12_bits(buf, pos, 6)];
            break;
        case 2:
            m[0] = m[1] = m[2] = scalefactor_table[l12_bits(buf, pos, 6)];
            break;
        case 3:
            m[0] = scalefactor_table[l12_bits(buf, pos, 6)];
            m[1] = m[2] = scalefactor_table[l12_bits(buf, pos, 6)];
            break;
        default:
            m[0] = m[1] = m[2] = 0.0f;
            break;
        }
    }
}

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
    for (int j = 0; j < 32; ++j)
        s.of[reorder_index[j]] = {static_cast<int8_t>(j), static_cast<int8_t>(j >= 16)};
    return s;
}
constexpr transform_slots slots = make_slots();

// Per entry and part: where its samples go in part_columns and the
// constants that requantise them.
struct requant_entry {
    float* dst;        // the entry's column: its channel, its transform position
    double offset[2];  // d - c for a clear top bit, d for a set one
    double finv;
    double m;          // the part's scale factor, negated where the order wants it
    uint16_t mask;
    uint32_t top4[4], low4[4];  // mask and mask - 1 for vector lanes
};
requant_entry requant[64];

// One part's requantised samples by channel and transform position, slot t
// at [t]; the four slots behind the twelve take the spill of vector stores.
float part_columns[2][32][16];

// Once per frame: the columns cleared (a coded one is written in full by
// every part, the others stay zero) and the constants of the coded entries.
void requantize_setup(int nch)
{
    for (int ch = 0; ch < nch; ++ch)
        std::memset(part_columns[ch], 0, sizeof part_columns[ch]);
    for (int e = 0; e < coded_count; ++e) {
        int i = coded_entries[e];
        int ch = nch == 2 ? (i & 1) : 0;
        int sb = nch == 2 ? (i >> 1) : i;
        requant_entry& q = requant[i];
        q.dst = part_columns[ch][slots.of[sb].position];
        // d - c is exact in double, so this rounds as x = d; x -= c; x += ...
        q.offset[0] = static_cast<double>(d_of[i]) - c_of[i];
        q.offset[1] = d_of[i];
        q.finv = finv_of[i];
        q.mask = msb_mask[i];
        for (int l = 0; l < 4; ++l) {
            q.top4[l] = q.mask;
            q.low4[l] = q.mask - 1u;
        }
    }
}

// The scale factors of one part.
void requantize_part(int part, int nch)
{
    for (int e = 0; e < coded_count; ++e) {
        int i = coded_entries[e];
        int sb = nch == 2 ? (i >> 1) : i;
        requant[i].m = slots.of[sb].negate ? -multiplier[i][part] : multiplier[i][part];
    }
}

// Time slots t..t+2 of entry q from sample codes c0..c2, each stored as a
// 32-bit float: x = offset + finv * low bits, then x * m.
inline void requantize_l2(const requant_entry& q, int t, uint32_t c0, uint32_t c1, uint32_t c2)
{
    const double o0 = q.offset[0], o1 = q.offset[1], f = q.finv, m = q.m;
    const uint32_t top = q.mask, low = q.mask - 1u;
    float* const d = q.dst + t;
    const double x0 = ((c0 & top) ? o1 : o0) + f * static_cast<double>(static_cast<int32_t>(c0 & low));
    const double x1 = ((c1 & top) ? o1 : o0) + f * static_cast<double>(static_cast<int32_t>(c1 & low));
    const double x2 = ((c2 & top) ? o1 : o0) + f * static_cast<double>(static_cast<int32_t>(c2 & low));
    d[0] = static_cast<float>(x0 * m);
    d[1] = static_cast<float>(x1 * m);
    d[2] = static_cast<float>(x2 * m);
}

// The 64 bits from byte p of a frame copy, first bit most significant.
inline uint64_t load_bits64(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}


// The three codes of the entry at bit p (at most 48 bits: one load).
__attribute__((always_inline)) inline void next_codes(const uint8_t* buf, uint32_t& p, int width,
                                                      uint32_t* c)
{
    const uint64_t v = load_bits64(buf + (p >> 3)) << (p & 7);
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
}

// One part: four granules of three codes per entry, requantised as read
// straight into part_columns.
void read_samples_plain(const uint8_t* buf, uint32_t* pos)
{
    uint32_t p = *pos;
    for (int g = 0; g < 4; ++g)
        for (int r = 0; r < read_count; ++r) {
            const read_item it = read_list[r];
            uint32_t c[3];
            next_codes(buf, p, it.width, c);
            requantize_l2(requant[it.entry], 3 * g, c[0], c[1], c[2]);
            if (it.shared)
                requantize_l2(requant[it.entry + 1], 3 * g, c[0], c[1], c[2]);
        }
    *pos = p;
}

#if defined(__SSE2__)
// The same for all three codes in one vector of four doubles, where the
// processor has them: per lane exactly the operations of requantize_l2.
__attribute__((target("avx2,bmi2"), always_inline)) inline void requantize_l2_avx2(
    const requant_entry& q, int t, __m128i c)
{
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.top4));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.low4));
    const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(c, top), _mm_setzero_si128());
    const __m256d pick0 = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(clear));
    const __m256d offset = _mm256_or_pd(_mm256_and_pd(pick0, _mm256_broadcast_sd(&q.offset[0])),
                                        _mm256_andnot_pd(pick0, _mm256_broadcast_sd(&q.offset[1])));
    const __m256d x = _mm256_add_pd(offset, _mm256_mul_pd(_mm256_broadcast_sd(&q.finv),
                                                          _mm256_cvtepi32_pd(_mm_and_si128(c, low))));
    const __m128 y = _mm256_cvtpd_ps(_mm256_mul_pd(x, _mm256_broadcast_sd(&q.m)));
    // The fourth value lands on the next granule's first slot, which that
    // granule writes later, or behind the part's twelve.
    _mm_storeu_ps(q.dst + t, y);
}

// Per codeword width: the right shifts that bring codes 0, 1, 2 (and 2
// again) of a 3w-bit group down, and the w-bit mask.
struct code_lanes {
    int64_t shift[4];
    int64_t mask[4];
};
struct code_lane_table {
    code_lanes of[17];
};
constexpr code_lane_table make_code_lanes()
{
    code_lane_table t{};
    for (int w = 1; w <= 16; ++w)
        for (int l = 0; l < 4; ++l) {
            t.of[w].shift[l] = l < 2 ? (2 - l) * w : 0;
            t.of[w].mask[l] = (int64_t{1} << w) - 1;
        }
    return t;
}
constexpr code_lane_table code_lane = make_code_lanes();

__attribute__((target("avx2,bmi2"))) void read_samples_avx2(const uint8_t* buf, uint32_t* pos)
{
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    uint32_t p = *pos;
    for (int g = 0; g < 4; ++g)
        for (int r = 0; r < read_count; ++r) {
            const read_item it = read_list[r];
            const uint64_t v = load_bits64(buf + (p >> 3)) << (p & 7);
            __m128i c;
            if (it.width > 0) {
                const int w = it.width;
                const code_lanes& k = code_lane.of[w];
                const __m256i group = _mm256_set1_epi64x(static_cast<long long>(v >> (64 - 3 * w)));
                const __m256i codes = _mm256_and_si256(
                    _mm256_srlv_epi64(group, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.shift))),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.mask)));
                c = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(codes, low_halves));
                p += static_cast<uint32_t>(3 * w);
            } else {
                const int w = -it.width;
                const uint8_t* u = ungroup_select[(w & 6) >> 1][v >> (64 - w)];
                int32_t four;
                std::memcpy(&four, u, 4);
                c = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
                p += static_cast<uint32_t>(w);
            }
            requantize_l2_avx2(requant[it.entry], 3 * g, c);
            if (it.shared)
                requantize_l2_avx2(requant[it.entry + 1], 3 * g, c);
        }
    *pos = p;
}

void (*pick_read_samples())(const uint8_t*, uint32_t*)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") ? read_samples_avx2
                                                                            : read_samples_plain;
}

void (*const read_samples_l2)(const uint8_t*, uint32_t*) = pick_read_samples();
#else
void (*const read_samples_l2)(const uint8_t*, uint32_t*) = read_samples_plain;
#endif

// Twelve time slots of one part through the channel's filterbank.
void synthesize_part(const float* input, int ch)
{
    for (int t = 0; t < 12; ++t)
        reorder_subbands(input + 32 * t, layer12_block[ch] + 32 * t);
    polyphase_steps(layer12_block[ch], 12, ch);
}

}  // namespace

const uint8_t* l12_frame_copy(const uint8_t* frame, int bit_offset, int32_t frame_bits)
{
    int32_t n = frame_bits > 0 ? (bit_offset + frame_bits + 7) / 8 : 2;
    if (n > max_frame_bytes)
        n = max_frame_bytes;
    std::memcpy(frame_copy, frame, static_cast<size_t>(n));
    // Enough zeros behind the frame for any header, allocation and scfsi;
    // l12_frame_reserve extends them when the rest asks for more.
    zeroed_end = n + 64;
    std::memset(frame_copy + n, 0, 64);
    return frame_copy;
}

void l12_frame_reserve(uint32_t end_bit)
{
    int32_t need = static_cast<int32_t>(end_bit / 8) + 4;
    if (need > frame_copy_bytes)
        need = frame_copy_bytes;
    if (need > zeroed_end) {
        std::memset(frame_copy + zeroed_end, 0, static_cast<size_t>(need - zeroed_end));
        zeroed_end = need;
    }
}

void init_ungroup_tables()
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
        for (; v < s.size; ++v)
            std::memcpy(s.table[v], s.table[v % (s.n * s.n * s.n)], 4);
    }
}

void reorder_subbands(const float* in, float* out)
{
    for (int k = 0; k < 16; ++k)
        out[k] = in[reorder_index[k]];
    for (int k = 16; k < 32; ++k)
        out[k] = -in[reorder_index[k]];
}

int check_frame_crc(const frame_header* header, bit_reader* r, int n)
{
    if (n < 0)
        n = 0;
    if (n > 32767)
        n = 32767;
    skipbits(r, 16);
    uint16_t crc = update_crc(r, 0xFFFF, 16);
    skipbits(r, 16);
    crc = update_crc(r, crc, static_cast<int16_t>(n));
    if (crc == header->crc_check)
        return 0;
    report_error(0x3004);
    return 1;
}

int16_t decode_l2(const uint8_t* frame, void* context, const frame_header* header,
                  int bit_offset, int parse_only, sample_callback output)
{
    const int nch = header->mode == 3 ? 1 : 2;
    int table = select_table_l2(header, nch);
    if (table < 0) {
        report_error(0x2001);
        return -1;
    }
    frame_info.table = &l2_alloc_tables[table];
    frame_info.sblimit = frame_info.table->sblimit;
    frame_info.bound = frame_info.sblimit;
    if (header->mode == 1)
        frame_info.bound = static_cast<int16_t>(4 * header->mode_extension + 4);

    const uint8_t* buf = l12_frame_copy(frame, bit_offset, header->frame_bits);
    uint32_t pos = static_cast<uint32_t>(bit_offset + header->header_bits);
    read_allocation_l2(buf, &pos, nch);
    read_scfsi_l2(buf, &pos, nch);

    l12_frame_reserve(pos + demand_bits(nch));

    if (header->protection_bit == 0) {
        bit_reader crc_reader;
        init_bit_reader(&crc_reader, buf);
        skipbits(&crc_reader, bit_offset);
        int n = static_cast<int>(pos) - header->header_bits - bit_offset;
        if (check_frame_crc(header, &crc_reader, n) != 0) {
            // Muted: zero input keeps the filter memory playing out.
            static float zeros[384];
            const float zero = 0.0f;
            fastcpy2(&zero, zeros, 384, 0, 4);
            for (int k = 0; k < 3; ++k)
                for (int ch = 0; ch < nch; ++ch) {
                    synthesize_part(zeros, ch);
                    output(layer12_block[ch], context, 384, ch, k, nch, 1);
                }
            return 0;
        }
    }
    if (parse_only)
        return 0;

    read_scalefactors_l2(buf, &pos, nch);
    requantize_setup(nch);
    for (int k = 0; k < 3; ++k) {
        requantize_part(k, nch);
        read_samples_l2(buf, &pos);
        for (int ch = 0; ch < nch; ++ch)
            polyphase_columns(part_columns[ch][0], 16, 12, ch, layer12_block[ch]);
        output(layer12_block[0], context, 384, 0, k, nch, 1);
        if (nch == 2)
            output(layer12_block[1], context, 384, 1, k, 2, 1);
    }

    bit_reader r;
    init_bit_reader(&r, buf);
    skipbits(&r, static_cast<int>(pos));
    int32_t left = header->frame_bits - (static_cast<int32_t>(pos) - bit_offset);
    extract_ancillary(&r, static_cast<int16_t>(left), 2, layer12_block[0]);
    return 0;
}
