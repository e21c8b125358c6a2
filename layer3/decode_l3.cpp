#include "layer3/decode_l3.h"
#include <cstdio>
#include <cstring>
#include "ancillary/ancillary.h"
#include "bitstream/bitstream.h"
#include "base/base.h"
#include "layer3/l3_internal.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

static_assert(MAIN_DATA_WORK_SIZE >= DYNPART_SIZE + 1 + 8, "work area below the main-data ring");
static_assert(MAIN_DATA_WORK_SIZE >= 4 * 4095 / 8 + 32767 / 8 + 16, "work area below the readers' reach");

static const float zero = 0.0f;

void set_lsf_enabled(l3_record* L, int16_t enabled) { L->lsf_enabled = enabled; }

const uint8_t* l3_main_data(const l3_record* L) { return L->main_data_work; }

static int rate_factor(const frame_header* h)
{
    if (h->sync_bit12 == 0) return 4;
    return h->ID ? 1 : 2;
}

static void clear_lines(const report_record* rr, float* lines) { fastcpy2(rr, &zero, lines, 576, 0, 4); }

void mute_frame_l3(decoder_records* d, const frame_header* header, sample_callback output, void* context)
{
    l3_record& L = *d->l3;
    int nch = header->mode == 3 ? 1 : 2;
    int ngr = header->ID ? 2 : 1;
    int rate = rate_factor(header);
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) {
            clear_lines(&d->report, L.granule_lines[ch]);
            output(L.granule_lines[ch], context, 576, ch, gr, nch, rate);
        }
}

int exchange_dynpart(decoder_records* d, const l3_side_info* si, const uint8_t* start, int k, int room,
                     int32_t main_bits)
{
    l3_record& L = *d->l3;
    int32_t n = main_bits / 8;
    // A frame is never longer than its buffer; guard against a length that
    // says otherwise.
    int available = room - (k > 0 ? 1 : 0);
    if (n > available) n = available > 0 ? available : 0;
    if (n > DYNPART_SIZE) n = DYNPART_SIZE + 1;  // longer than the ring: refused (0x3001)
    if (write_dynpart_buffer(d, start, k, static_cast<int16_t>(n)) != 0) return -1;
    uint16_t begin = 0, length = 0;
    if (calc_begin_byte(d, static_cast<int16_t>(si->main_data_begin), &begin, &length) != 0) return -1;
    // The main data is assembled in the work area, which holds all the ring
    // can give back.
    if (si->main_data_begin + n + 1 > MAIN_DATA_WORK_SIZE) {
        report_error(d, 0x300d);
        return -1;
    }
    if (read_dynpart_buffer(d->dynpart, L.main_data_work, k, begin, length) != 0 && report_error(d, 0x3002)) return -1;
    return 0;
}

// Both channels of granule gr: their scale factors first (each channel's
// data starts part2_3_length bits after the one before), then the two
// Huffman decodes side by side, and the requantisation. Only when neither
// Huffman decode has anything to report, so that every message keeps its
// place; returns whether it ran.
static bool decode_channels_paired(decoder_records* d, const frame_header* header, int gr)
{
    l3_record& L = *d->l3;
    l3_granule* g0 = &L.side_info.channel[0].granule[gr];
    l3_granule* g1 = &L.side_info.channel[1].granule[gr];
    select_sfb_layout(header, g0);
    select_sfb_layout(header, g1);
    if (!huffman_pair_ready(d, g0) || !huffman_pair_ready(d, g1)) return false;
    bit_reader at[2];
    int part2[2];
    for (int ch = 0; ch < 2; ++ch) {
        bit_reader saved = L.main_reader;
        l3_granule* g = &L.side_info.channel[ch].granule[gr];
        uint16_t* row = L.scalefactors.value[ch][gr];
        if (gr == 1) std::memcpy(row, L.scalefactors.value[ch][0], 21 * sizeof row[0]);
        part2[ch] = L.lsf_flag ? read_scalefactors_lsf(g, &L.main_reader, row, header, ch)
                               : read_scalefactors_l3(g, L.side_info.channel[ch].scfsi, &L.main_reader, row, gr);
        if (part2[ch] > g->part2_3_length) note_fault(&d->play);
        at[ch] = L.main_reader;
        L.main_reader = saved;
        skipbits(&L.main_reader, g->part2_3_length);
    }
    decode_huffman_pair(d, g0, &at[0], L.granule_lines[0], part2[0], g1, &at[1], L.granule_lines[1], part2[1]);
    requantize_l3_coded(g0, L.scalefactors.value[0][gr], L.granule_lines[0], g0->coded_lines);
    requantize_l3_coded(g1, L.scalefactors.value[1][gr], L.granule_lines[1], g1->coded_lines);
    return true;
}

int16_t decode_l3(decoder_records* d, const uint8_t* frame, int size, void* context, const frame_header* header,
                  int bit_offset, int parse_only, sample_callback output)
{
    l3_record& L = *d->l3;
    L.lsf_flag = static_cast<uint16_t>(L.lsf_enabled == 1 && header->ID == 0);
    // Without MPEG 2.5 the twelfth sync bit belongs to the syncword: the
    // frame is read as one with the bit set, the caller's header untouched.
    frame_header as_read;
    if (!d->sync->mpeg25_accept && header->sync_bit12 == 0) {
        as_read = *header;
        as_read.sync_bit12 = 1;
        header = &as_read;
    }

    init_bit_reader(&L.main_reader, frame);
    skipbits(&L.main_reader, bit_offset);
    const int32_t faults_at_start = d->play.faults;
    int crc_failed = check_crc_l3(d, header, L.main_reader);
    if (decoding_stopped(&d->report)) return 0;
    if (parse_only) return 1;

    skipbits(&L.main_reader, header->header_bits);
    int nch = 0, ngr = 0;
    read_side_info_l3(&L, &L.main_reader, header, L.lsf_flag, &L.side_info, &nch, &ngr);
    check_length_limits_l3(&d->report, &L.side_info, nch, ngr);

    // The reader's counter wraps at 16 bits; the side information is far
    // shorter than that.
    L.frame_main_bits = header->frame_bits - static_cast<uint16_t>(L.main_reader.bit_counter - bit_offset);
    int32_t granule_sum = 0;
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) granule_sum += L.side_info.channel[ch].granule[gr].part2_3_length;
    L.total_granule_bits = static_cast<int16_t>(granule_sum);
    L.ancillary_bits =
        L.frame_main_bits - L.total_granule_bits - 8 * (header->next_main_data_begin - L.side_info.main_data_begin);
    if (L.ancillary_bits < 0) emit_message(&d->report, MSG_WARNING, 0, "\nWARNING: negative ancillary data length!\n");

    int byte_index = L.main_reader.bit_counter / 8;
    int k = L.main_reader.bit_counter % 8;
    int fetched = exchange_dynpart(d, &L.side_info, frame + byte_index, k, size - byte_index, L.frame_main_bits);
    if (decoding_stopped(&d->report)) return 0;
    play_record& P = d->play;
    if (__builtin_expect(P.on, 0)) {
        // Damage found in the header, the side information or the main data
        // it points to: concealed (the frame's own part is kept in the ring).
        const bool missing = fetched != 0 && P.conceal_missing;
        if (crc_failed || missing || P.faults != faults_at_start ||
            !side_info_sane_l3(&L.side_info, nch, ngr, L.frame_main_bits)) {
            if (fetched != 0 && !missing) return 0;
            conceal_frame_l3(d, header, output, context);
            return 1;
        }
    }
    if (crc_failed) {
        mute_frame_l3(d, header, output, context);
        return -1;
    }
    if (fetched != 0) return 0;

    init_bit_reader(&L.main_reader, L.main_data_work);
    skipbits(&L.main_reader, k);
    set_huffman_read_limit(&L, L.main_data_work + MAIN_DATA_WORK_SIZE);

    int rate = rate_factor(header);
    int mpeg25_8k = header->sync_bit12 == 0 && header->sampling_frequency == 2;
    bool concealed = false;
    const float last_before[2] = {P.last[0], P.last[1]};
    for (int gr = 0; gr < ngr; ++gr) {
        const int32_t faults_before = P.faults;
        if (nch != 2 || !decode_channels_paired(d, header, gr))
            for (int ch = 0; ch < nch; ++ch) {
                bit_reader saved = L.main_reader;
                l3_granule* g = &L.side_info.channel[ch].granule[gr];
                uint16_t* row = L.scalefactors.value[ch][gr];
                if (gr == 1) std::memcpy(row, L.scalefactors.value[ch][0], 21 * sizeof row[0]);
                select_sfb_layout(header, g);
                int part2 = L.lsf_flag
                                ? read_scalefactors_lsf(g, &L.main_reader, row, header, ch)
                                : read_scalefactors_l3(g, L.side_info.channel[ch].scfsi, &L.main_reader, row, gr);
                if (part2 > g->part2_3_length) note_fault(&d->play);
                decode_huffman(d, g, &L.main_reader, L.granule_lines[ch], part2);
                if (decoding_stopped(&d->report)) return 0;
                requantize_l3_coded(g, row, L.granule_lines[ch], g->coded_lines);
                L.main_reader = saved;
                skipbits(&L.main_reader, g->part2_3_length);
            }
        if (__builtin_expect(P.on && P.faults != faults_before, 0)) {
            // The granule's main data is damaged: silence through the synthesis.
            // The damage may have begun in the granule before, when that one
            // was louder than full scale.
            if (gr == 1 && !concealed && (P.peak[0] > 32768.0f || (nch == 2 && P.peak[1] > 32768.0f)))
                withdraw_granule_l3(d, 0, nch, last_before, header, output, context);
            conceal_granule_l3(d, gr, nch, header, output, context);
            concealed = true;
            continue;
        }
        // Lines from zero_from on are +0 (the Huffman decoder clears them,
        // requantisation leaves them, and so does the stereo processing).
        int zero_from[2] = {L.side_info.channel[0].granule[gr].coded_lines,
                            L.side_info.channel[1].granule[gr].coded_lines};
        if (nch == 2 && header->mode == 1 && header->mode_extension != 0) {
            // Either channel's lines may end up in both.
            if (zero_from[1] > zero_from[0]) zero_from[0] = zero_from[1];
            zero_from[1] = zero_from[0];
            if (header->mode_extension == 2) {
                // Above both channels' coded lines all is 0 and stays so.
                const l3_granule* g0 = &L.side_info.channel[0].granule[gr];
                const l3_granule* g1 = &L.side_info.channel[1].granule[gr];
                const int coded = g0->coded_lines > g1->coded_lines ? g0->coded_lines : g1->coded_lines;
                const int n = coded <= 32 ? 32 : coded >= 544 ? 576 : (coded + 31) & ~31;
                ms_stereo(&d->report, L.granule_lines[0], L.granule_lines[1], n);
            } else
                intensity_stereo(&d->report,
                                 header,
                                 &L.side_info.channel[1].granule[gr],
                                 L.granule_lines[0],
                                 L.granule_lines[1],
                                 L.scalefactors.value[1][gr]);
        }
        float* lines[2] = {L.granule_lines[0], L.granule_lines[1]};
        float* pcms[2] = {L.granule_lines[0], L.granule_lines[1]};
        int block_types[2] = {0, 0}, long_subbands[2] = {0, 0};
        for (int ch = 0; ch < nch; ++ch) {
            const l3_granule* g = &L.side_info.channel[ch].granule[gr];
            if (g->block_class != 0) {
                resorting_bounded(
                    d, g->sfb_widths, g->sfb_short_count, g->sfb_count, L.granule_lines[ch], zero_from[ch]);
                zero_from[ch] = resorted_zero_from(g->sfb_widths, g->sfb_short_count, g->sfb_count, zero_from[ch]);
            }
            block_types[ch] = g->block_type;
            long_subbands[ch] = g->mixed_block_flag ? (mpeg25_8k ? 4 : 2) : 0;
            if (d->pcm[ch] && (gr + 1) * 576 <= d->pcm_size) pcms[ch] = d->pcm[ch] + 576 * gr;
        }
        // Both channels at once, where their last time slots share vectors.
        if (nch == 2)
            hybrid_synthesis_pair(d->synthesis, lines, pcms, block_types, long_subbands, zero_from);
        else
            hybrid_synthesis_bounded(
                d->synthesis, lines[0], pcms[0], block_types[0], long_subbands[0], 0, zero_from[0]);
        for (int ch = 0; ch < nch; ++ch) {
            float* const pcm = pcms[ch];
            if (__builtin_expect(P.on, 0)) {
                if (guard_granule_l3(d, pcm, ch))
                    concealed = true;
                else
                    fade_in_l3(&d->play, pcm, ch);
            }
            output(pcm, context, 576, ch, gr, nch, rate);
        }
    }
    if (concealed) ++P.concealed;
    // More than a count field holds is refused by the extractor as too long.
    const int32_t handed = L.ancillary_bits > 32767 ? 32767 : L.ancillary_bits < -32768 ? -32768 : L.ancillary_bits;
    extract_ancillary(d, &L.main_reader, static_cast<int16_t>(handed), LAYER_CODE_III, L.granule_lines[0]);
    return 1;
}
