// Layer I frame decoder.
#include <cstring>

#include "base/base.h"
#include "layer12/decode_l12.h"
#include "layer12/l12_internal.h"
#include "synthesis/synthesis.h"

namespace {

// Position of each subband in the transform order polyphase_steps takes;
// positions 16 on are fed negated.
struct l1_positions {
    int8_t of[32];
};
constexpr l1_positions make_positions()
{
    l1_positions p{};
    for (int j = 0; j < 32; ++j) p.of[transform_order[j]] = static_cast<int8_t>(j);
    return p;
}
constexpr l1_positions positions = make_positions();

// One code a frame sends per time slot, in read order: a + 1 bits,
// requantised as (code - 2^a + 1) * scale factor * 2/(2^(a+1) - 1) into
// its position of one channel's slot, or of both where joint stereo
// shares it. Allocation 15 reads 16 bits and yields silence (its step is 0).
struct l1_code {
    int32_t bits;
    int32_t bias;  // 2^a - 1
    double step;
    double sf[2];
    int32_t at;  // transform position
    int32_t copies;
    int32_t channel;
    bool negate;  // positions 16 on
};

inline uint32_t read_code(const uint8_t* buf, uint32_t* pos, int n)
{
    uint32_t v;
    std::memcpy(&v, buf + (*pos >> 3), 4);
    v = (__builtin_bswap32(v) << (*pos & 7)) >> (32 - n);
    *pos += static_cast<uint32_t>(n);
    return v;
}

// The twelve time slots of every code, straight into the transform order
// of each channel's block; positions of subbands without bits hold the
// zero the reordering gave them.
void read_slots(const uint8_t* buf, uint32_t* pos, const l1_code* codes, int n, float* block0, float* block1)
{
    static constexpr float zeros[32] = {0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
                                        0,     0,     0,     0,     0,     -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f,
                                        -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f};
    float* const blocks[2] = {block0, block1};
    for (int t = 0; t < 12; ++t) {
        std::memcpy(block0 + 32 * t, zeros, sizeof zeros);
        std::memcpy(block1 + 32 * t, zeros, sizeof zeros);
    }
    uint32_t p = *pos;
    for (int t = 0; t < 12; ++t)
        for (int e = 0; e < n; ++e) {
            const l1_code& c = codes[e];
            const int32_t code = static_cast<int32_t>(read_code(buf, &p, c.bits));
            const double v = static_cast<double>(code - c.bias);
            if (c.copies == 1) {
                const float y = static_cast<float>(v * c.sf[0] * c.step);
                blocks[c.channel][32 * t + c.at] = c.negate ? -y : y;
                continue;
            }
            for (int ch = 0; ch < 2; ++ch) {
                const float y = static_cast<float>(v * c.sf[ch] * c.step);
                blocks[ch][32 * t + c.at] = c.negate ? -y : y;
            }
        }
    *pos = p;
}

}  // namespace

int16_t decode_l1(decoder_records* d, const uint8_t* frame, void* context, const frame_header* header, int bit_offset,
                  sample_callback output)
{
    l12_record& R = *d->l12;
    const int nch = header->mode == 3 ? 1 : 2;
    int bound = 32;
    if (header->mode == 1) bound = 4 * header->mode_extension + 4;
    if (bound > 32) bound = 32;

    uint16_t allocation[2][32] = {};
    uint16_t scale_index[2][32];
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) scale_index[ch][sb] = 63;

    const int32_t faults_at_start = d->play.faults;
    const uint8_t* buf = l12_frame_copy(&R, frame, bit_offset, header->frame_bits);
    uint32_t pos = static_cast<uint32_t>(bit_offset + header->header_bits);
    if (nch == 2) {
        for (int sb = 0; sb < bound; ++sb) {
            allocation[0][sb] = static_cast<uint16_t>(l12_bits(buf, &pos, 4));
            allocation[1][sb] = static_cast<uint16_t>(l12_bits(buf, &pos, 4));
        }
        for (int sb = bound; sb < 32; ++sb)
            allocation[0][sb] = allocation[1][sb] = static_cast<uint16_t>(l12_bits(buf, &pos, 4));
    } else {
        for (int sb = 0; sb < 32; ++sb) allocation[0][sb] = static_cast<uint16_t>(l12_bits(buf, &pos, 4));
    }

    uint32_t demand = 0;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (allocation[ch][sb] != 0) demand += 6 + (sb < bound || ch == 0 ? 12u * (allocation[ch][sb] + 1) : 0u);
    l12_frame_reserve(&R, pos + demand);
    // An allocation that asks for more bits than the frame has is damaged.
    if (pos + demand > static_cast<uint32_t>(bit_offset + header->frame_bits)) note_fault(&d->play);

    if (header->protection_bit == 0) {
        // A bad CRC is reported, but the frame still plays.
        bit_reader crc_reader;
        init_bit_reader(&crc_reader, buf);
        skipbits(&crc_reader, bit_offset);
        if (check_frame_crc(d, header, &crc_reader, (4 * nch - 4) * bound + 128) < 0) return 0;
    }

    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (allocation[ch][sb] != 0) scale_index[ch][sb] = static_cast<uint16_t>(l12_bits(buf, &pos, 6));
    if (__builtin_expect(d->play.on, 0)) {
        // Allocation 15 is forbidden: damage. (Scale factor index 63 is
        // not: encoders write it for subbands that are all but silent.)
        bool forbidden = false;
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch) forbidden |= allocation[ch][sb] == 15;
        if (forbidden || d->play.faults != faults_at_start) {
            conceal_frame_l12(d, header, output, context);
            return 0;
        }
    }

    // The codes of a slot in read order: below the bound each channel's,
    // then one for both.
    l1_code codes[64];
    int n = 0;
    for (int sb = 0; sb < 32; ++sb) {
        const int shared = sb >= bound;
        for (int ch = 0; ch < (shared ? 1 : nch); ++ch) {
            const int a = allocation[ch][sb];
            if (a == 0) continue;
            l1_code& c = codes[n++];
            c.bits = a + 1;
            c.bias = (1 << a) - 1;
            c.step = l1_step_table[a];
            c.copies = shared ? 2 : 1;
            c.channel = ch;
            c.at = positions.of[sb];
            c.negate = c.at >= 16;
            for (int k = 0; k < c.copies; ++k) c.sf[k] = scalefactor_table[scale_index[shared ? k : ch][sb]];
        }
    }
    float* pcm[2] = {R.layer12_block[0], R.layer12_block[1]};
    for (int ch = 0; ch < nch; ++ch) pcm[ch] = l12_pcm_target(d, ch, 384);
    read_slots(buf, &pos, codes, n, pcm[0], pcm[1]);
    bool guarded = false;
    for (int ch = 0; ch < nch; ++ch) {
        polyphase_steps(d->synthesis, pcm[ch], 12, ch);
        fade_in_l12(&d->play, pcm[ch], ch);
        guarded |= guard_block_l12(d, pcm[ch], 384, ch) != 0;
    }
    if (guarded) ++d->play.concealed;
    output(pcm[0], context, 384, 0, 0, nch, 0);
    if (nch != 1) output(pcm[1], context, 384, 1, 0, nch, 0);
    return 0;
}
