// Layer I frame decoder.
#include "base/base.h"
#include "layer12/decode_l12.h"
#include "layer12/l12_internal.h"
#include "synthesis/synthesis.h"

namespace {

// Reads one time slot: a code of a + 1 bits for every allocated subband,
// requantised as (code - 2^a + 1) * scale factor * 2/(2^(a+1) - 1).
// Allocation 15 reads 16 bits and yields silence (its step is 0).
void get_sample(const uint8_t* buf, uint32_t* pos, const uint16_t allocation[2][32], const uint16_t scale_index[2][32],
                int nch, int bound, float out[2][32])
{
    for (int sb = 0; sb < bound; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            int a = allocation[ch][sb];
            if (a == 0) {
                out[ch][sb] = 0.0f;
                continue;
            }
            int32_t code = static_cast<int32_t>(l12_bits(buf, pos, a + 1));
            double x = static_cast<double>(code - (1 << a) + 1);
            x *= scalefactor_table[scale_index[ch][sb]];
            out[ch][sb] = static_cast<float>(x * l1_step_table[a]);
        }
    for (int sb = bound; sb < 32; ++sb) {
        int a = allocation[0][sb];
        if (a == 0) {
            out[0][sb] = out[1][sb] = 0.0f;
            continue;
        }
        int32_t code = static_cast<int32_t>(l12_bits(buf, pos, a + 1));
        double v = static_cast<double>(code - (1 << a) + 1);
        for (int ch = 0; ch < 2; ++ch) {
            double x = v * scalefactor_table[scale_index[ch][sb]];
            out[ch][sb] = static_cast<float>(x * l1_step_table[a]);
        }
    }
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

    float slot[2][32];
    for (int t = 0; t < 12; ++t) {
        get_sample(buf, &pos, allocation, scale_index, nch, bound, slot);
        for (int ch = 0; ch < nch; ++ch) reorder_subbands(slot[ch], R.layer12_block[ch] + 32 * t);
    }
    bool guarded = false;
    for (int ch = 0; ch < nch; ++ch) {
        polyphase_steps(d->synthesis, R.layer12_block[ch], 12, ch);
        fade_in_l12(&d->play, R.layer12_block[ch], ch);
        guarded |= guard_block_l12(d, R.layer12_block[ch], 384, ch) != 0;
    }
    if (guarded) ++d->play.concealed;
    output(R.layer12_block[0], context, 384, 0, 0, nch, 0);
    if (nch != 1) output(R.layer12_block[1], context, 384, 1, 0, nch, 0);
    return 0;
}
