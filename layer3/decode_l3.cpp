#include "layer3/decode_l3.h"
#include <cstdio>
#include "ancillary/ancillary.h"
#include "bitstream/bitstream.h"
#include "base/base.h"
#include "layer3/l3_internal.h"
#include "synthesis/synthesis.h"
#include "vector/vector.h"

int16_t lsf_enabled = 0;
float granule_lines[2][576];

static uint16_t lsf_flag;
static bit_reader main_reader;
static l3_side_info side_info;
static l3_scalefactors scalefactors;
static int16_t total_granule_bits;
// Frames of free format reach 46000 bits: both counts are wider than a field.
static int32_t frame_main_bits;
static int32_t ancillary_bits;

// The frame's main data is assembled here rather than in the caller's frame
// buffer. Readers that run past the data on damaged streams stay inside:
// granule starts lie at most 4 x 4095 bits from the start, the ancillary
// count handed on at most 32767 bits behind them.
enum { MAIN_DATA_WORK_SIZE = 8192 };
static_assert(MAIN_DATA_WORK_SIZE >= DYNPART_SIZE + 1 + 8, "work area below the main-data ring");
static_assert(MAIN_DATA_WORK_SIZE >= 4 * 4095 / 8 + 32767 / 8 + 16, "work area below the readers' reach");
static uint8_t main_data_work[MAIN_DATA_WORK_SIZE];

static const float zero = 0.0f;

const uint8_t* l3_main_data() { return main_data_work; }

static int rate_factor(const frame_header* h)
{
    if (h->sync_bit12 == 0) return 4;
    return h->ID ? 1 : 2;
}

static void clear_lines(float* lines) { fastcpy2(&zero, lines, 576, 0, 4); }

void mute_frame_l3(const frame_header* header, sample_callback output, void* context)
{
    int nch = header->mode == 3 ? 1 : 2;
    int ngr = header->ID ? 2 : 1;
    int rate = rate_factor(header);
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) {
            clear_lines(granule_lines[ch]);
            output(granule_lines[ch], context, 576, ch, gr, nch, rate);
        }
}

int exchange_dynpart(const l3_side_info* si, const uint8_t* start, int k, int room, int32_t main_bits)
{
    int32_t n = main_bits / 8;
    // A frame is never longer than its buffer; guard against a length that
    // says otherwise.
    int available = room - (k > 0 ? 1 : 0);
    if (n > available) n = available > 0 ? available : 0;
    if (n > DYNPART_SIZE) n = DYNPART_SIZE + 1;  // longer than the ring: refused (0x3001)
    write_dynpart_buffer(start, k, static_cast<int16_t>(n));
    uint16_t begin = 0, length = 0;
    if (calc_begin_byte(static_cast<int16_t>(si->main_data_begin), &begin, &length) != 0) return -1;
    // The main data is assembled in the work area, which holds all the ring
    // can give back.
    if (si->main_data_begin + n + 1 > MAIN_DATA_WORK_SIZE) {
        report_error(0x300d);
        return -1;
    }
    if (read_dynpart_buffer(main_data_work, k, begin, length) != 0) report_error(0x3002);
    return 0;
}

// Both channels of granule gr: their scale factors first (each channel's
// data starts part2_3_length bits after the one before), then the two
// Huffman decodes side by side, and the requantisation. Only when neither
// Huffman decode has anything to report, so that every message keeps its
// place; returns whether it ran.
static bool decode_channels_paired(const frame_header* header, int gr)
{
    l3_granule* g0 = &side_info.channel[0].granule[gr];
    l3_granule* g1 = &side_info.channel[1].granule[gr];
    select_sfb_layout(header, g0);
    select_sfb_layout(header, g1);
    if (!huffman_pair_ready(g0) || !huffman_pair_ready(g1)) return false;
    bit_reader at[2];
    int part2[2];
    for (int ch = 0; ch < 2; ++ch) {
        bit_reader saved = main_reader;
        l3_granule* g = &side_info.channel[ch].granule[gr];
        uint16_t* row = scalefactors.value[ch][gr];
        if (gr == 1)
            for (int i = 0; i < 21; ++i) row[i] = scalefactors.value[ch][0][i];
        part2[ch] = lsf_flag ? read_scalefactors_lsf(g, &main_reader, row, header, ch)
                             : read_scalefactors_l3(g, side_info.channel[ch].scfsi, &main_reader, row, gr);
        at[ch] = main_reader;
        main_reader = saved;
        skipbits(&main_reader, g->part2_3_length);
    }
    decode_huffman_pair(g0, &at[0], granule_lines[0], part2[0], g1, &at[1], granule_lines[1], part2[1]);
    requantize_l3_coded(g0, scalefactors.value[0][gr], granule_lines[0], g0->coded_lines);
    requantize_l3_coded(g1, scalefactors.value[1][gr], granule_lines[1], g1->coded_lines);
    return true;
}

int16_t decode_l3(const uint8_t* frame, int size, void* context, const frame_header* header, int bit_offset,
                  int parse_only, sample_callback output)
{
    lsf_flag = static_cast<uint16_t>(lsf_enabled == 1 && header->ID == 0);
    // Without MPEG 2.5 the twelfth sync bit belongs to the syncword: the
    // frame is read as one with the bit set, the caller's header untouched.
    frame_header as_read;
    if (!mpeg25_accept && header->sync_bit12 == 0) {
        as_read = *header;
        as_read.sync_bit12 = 1;
        header = &as_read;
    }

    init_bit_reader(&main_reader, frame);
    skipbits(&main_reader, bit_offset);
    int crc_failed = check_crc_l3(header, main_reader);
    if (parse_only) return 1;

    skipbits(&main_reader, header->header_bits);
    int nch = 0, ngr = 0;
    read_side_info_l3(&main_reader, header, lsf_flag, &side_info, &nch, &ngr);
    check_length_limits_l3(&side_info, nch, ngr);

    // The reader's counter wraps at 16 bits; the side information is far
    // shorter than that.
    frame_main_bits = header->frame_bits - static_cast<uint16_t>(main_reader.bit_counter - bit_offset);
    int32_t granule_sum = 0;
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) granule_sum += side_info.channel[ch].granule[gr].part2_3_length;
    total_granule_bits = static_cast<int16_t>(granule_sum);
    ancillary_bits =
        frame_main_bits - total_granule_bits - 8 * (header->next_main_data_begin - side_info.main_data_begin);
    if (ancillary_bits < 0) fprintf(stderr, "\nWARNING: negative ancillary data length!\n");

    int byte_index = main_reader.bit_counter / 8;
    int k = main_reader.bit_counter % 8;
    int fetched = exchange_dynpart(&side_info, frame + byte_index, k, size - byte_index, frame_main_bits);
    if (crc_failed) {
        mute_frame_l3(header, output, context);
        return -1;
    }
    if (fetched != 0) return 0;

    init_bit_reader(&main_reader, main_data_work);
    skipbits(&main_reader, k);
    set_huffman_read_limit(main_data_work + MAIN_DATA_WORK_SIZE);

    int rate = rate_factor(header);
    int mpeg25_8k = header->sync_bit12 == 0 && header->sampling_frequency == 2;
    for (int gr = 0; gr < ngr; ++gr) {
        if (nch != 2 || !decode_channels_paired(header, gr))
            for (int ch = 0; ch < nch; ++ch) {
                bit_reader saved = main_reader;
                l3_granule* g = &side_info.channel[ch].granule[gr];
                uint16_t* row = scalefactors.value[ch][gr];
                if (gr == 1)
                    for (int i = 0; i < 21; ++i) row[i] = scalefactors.value[ch][0][i];
                select_sfb_layout(header, g);
                int part2 = lsf_flag ? read_scalefactors_lsf(g, &main_reader, row, header, ch)
                                     : read_scalefactors_l3(g, side_info.channel[ch].scfsi, &main_reader, row, gr);
                decode_huffman(g, &main_reader, granule_lines[ch], part2);
                requantize_l3_coded(g, row, granule_lines[ch], g->coded_lines);
                main_reader = saved;
                skipbits(&main_reader, g->part2_3_length);
            }
        if (nch == 2 && header->mode == 1 && header->mode_extension != 0) {
            if (header->mode_extension == 2) {
                // Above both channels' coded lines all is 0 and stays so.
                const l3_granule* g0 = &side_info.channel[0].granule[gr];
                const l3_granule* g1 = &side_info.channel[1].granule[gr];
                const int coded = g0->coded_lines > g1->coded_lines ? g0->coded_lines : g1->coded_lines;
                const int n = coded <= 32 ? 32 : coded >= 544 ? 576 : (coded + 31) & ~31;
                ms_stereo(granule_lines[0], granule_lines[1], n);
            } else
                intensity_stereo(header,
                                 &side_info.channel[1].granule[gr],
                                 granule_lines[0],
                                 granule_lines[1],
                                 scalefactors.value[1][gr]);
        }
        for (int ch = 0; ch < nch; ++ch) {
            const l3_granule* g = &side_info.channel[ch].granule[gr];
            if (g->block_class != 0) resorting(g->sfb_widths, g->sfb_short_count, g->sfb_count, granule_lines[ch]);
            int long_subbands = g->mixed_block_flag ? (mpeg25_8k ? 4 : 2) : 0;
            hybrid_synthesis(granule_lines[ch], granule_lines[ch], g->block_type, long_subbands, ch);
            output(granule_lines[ch], context, 576, ch, gr, nch, rate);
        }
    }
    // More than a count field holds is refused by the extractor as too long.
    const int32_t handed = ancillary_bits > 32767 ? 32767 : ancillary_bits < -32768 ? -32768 : ancillary_bits;
    extract_ancillary(&main_reader, static_cast<int16_t>(handed), LAYER_CODE_III, granule_lines[0]);
    return 1;
}
