/*
 * Unpacks the Layer III side information, checks its length limits and CRC, and derives the band
 * layout of each granule. read_side_info_l3 fills the granules in stream order through
 * read_granule_fields, with the scratch record supplying fields a granule does not transmit. Those
 * leftovers are not all meaningful, so select_sfb_layout must follow before block type, region
 * counts or band widths are used. check_crc_l3 works on its own copy of the reader and does not
 * depend on the parsed fields.
 */
#include "layer3/l3_internal.h"
#include "base/base.h"

#include <cstddef>
#include <cstring>

namespace {

// A granule's side information in two reads: up to the window switching
// flag, then the rest. Every field read goes to both g and carry; a field
// the granule does not carry is taken from carry, which keeps it from the
// granules before. Field by field: a copy of the whole record just after
// the narrow stores would wait for them.
void read_granule_fields(l3_granule* g, l3_granule* carry, bit_reader* r, int lsf)
{
    auto put = [g, carry](uint16_t l3_granule::*field, uint64_t v) {
        const uint16_t x = static_cast<uint16_t>(v);
        g->*field = x;
        carry->*field = x;
    };
    // The first read holds 12 + 9 + 8 + 4 + 1 = 34 bits, or 39 in LSF, where scalefac_compress has
    // 9 bits. The second holds 22 bits common to both window switching branches plus the trailing
    // flags.
    const int head = lsf ? 39 : 34;
    const uint64_t a = getbits_long(r, head);
    put(&l3_granule::part2_3_length, a >> (head - 12));
    put(&l3_granule::big_values, (a >> (head - 21)) & 0x1FF);
    put(&l3_granule::global_gain, (a >> (head - 29)) & 0xFF);
    put(&l3_granule::scalefac_compress, (a >> 1) & (lsf ? 0x1FF : 0xF));
    put(&l3_granule::window_switching_flag, a & 1);
    const int tail = lsf ? 24 : 25;
    const uint64_t b = getbits_long(r, tail);
    if (a & 1) {
        put(&l3_granule::block_type, b >> (tail - 2));
        put(&l3_granule::mixed_block_flag, (b >> (tail - 3)) & 1);
        for (int i = 0; i < 2; ++i) {
            g->table_select[i] = carry->table_select[i] = static_cast<uint16_t>((b >> (tail - 8 - 5 * i)) & 31);
        }
        g->table_select[2] = carry->table_select[2];
        for (int i = 0; i < 3; ++i)
            g->subblock_gain[i] = carry->subblock_gain[i] = static_cast<uint16_t>((b >> (tail - 16 - 3 * i)) & 7);
        g->region0_count = carry->region0_count;
        g->region1_count = carry->region1_count;
    } else {
        g->block_type = carry->block_type;
        g->mixed_block_flag = carry->mixed_block_flag;
        for (int i = 0; i < 3; ++i)
            g->table_select[i] = carry->table_select[i] = static_cast<uint16_t>((b >> (tail - 5 - 5 * i)) & 31);
        for (int i = 0; i < 3; ++i) g->subblock_gain[i] = carry->subblock_gain[i];
        put(&l3_granule::region0_count, (b >> (tail - 19)) & 15);
        put(&l3_granule::region1_count, (b >> (tail - 22)) & 7);
    }
    if (!lsf)
        put(&l3_granule::preflag, (b >> 2) & 1);
    else
        g->preflag = carry->preflag;
    put(&l3_granule::scalefac_scale, (b >> 1) & 1);
    put(&l3_granule::count1table_select, b & 1);
}

}  // namespace

void read_side_info_l3(l3_record* l3, bit_reader* r, const frame_header* header, int lsf, l3_side_info* si, int* nch,
                       int* ngr)
{
    l3_record& L = *l3;
    L.lsf_flag = static_cast<uint16_t>(lsf ? 1 : 0);
    int channels = header->mode == 3 ? 1 : 2;
    si->main_data_begin = getbits(r, lsf ? 8 : 9);
    int private_width = lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3);
    si->private_bits = getbits(r, private_width);
    int granules = 1;
    if (!lsf) {
        for (int ch = 0; ch < channels; ++ch) read_values(r, si->channel[ch].scfsi, 1, 4);
        granules = 2;
    }
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            // One scratch record serves both channels, so an absent field comes from the granule
            // read just before, which in stereo belongs to the other channel.
            l3_granule& g = si->channel[ch].granule[gr];
            // What follows the transmitted fields is never written in the
            // scratch record.
            std::memcpy(&g.block_class, &L.scratch.block_class, sizeof(l3_granule) - offsetof(l3_granule, block_class));
            read_granule_fields(&g, &L.scratch, r, lsf);
        }
    *nch = channels;
    *ngr = granules;
}

// Lengths are 12-bit fields, so a single channel reaches at most 4095 per granule and can exceed
// neither limit. Two granules of 6000 bits each pass the granule limit, but their sum of 12000
// exceeds the frame limit.
int check_length_limits_l3(report_record* rr, const l3_side_info* si, int nch, int ngr)
{
    int exceeded = 0;
    int32_t frame_total = 0;
    for (int gr = ngr - 1; gr >= 0; --gr) {
        int32_t granule_total = 0;
        for (int ch = 0; ch < nch; ++ch) granule_total += si->channel[ch].granule[gr].part2_3_length;
        // Encoders overstep both limits on loud transients while the data
        // stays intact: said once, never a reason to stop.
        if (granule_total > 7680) {
            report_once(rr, 0x300b);
            exceeded = 1;
        }
        frame_total += granule_total;
    }
    if (frame_total > 11352) {
        report_once(rr, 0x300c);
        exceeded = 1;
    }
    return exceeded;
}

void select_sfb_layout(const frame_header* header, l3_granule* gr)
{
    if (gr->window_switching_flag) {
        if (gr->block_type == 2) {
            gr->block_class = gr->mixed_block_flag ? 2 : 1;
            gr->region0_count = gr->mixed_block_flag ? 7 : 8;
        } else {
            gr->block_class = 0;
            gr->region0_count = 7;
        }
        // Region counts are not transmitted with window switching. 63 is more than the 40 widths a
        // layout can hold.
        gr->region1_count = 63;
    } else {
        // The stream has no block type here, so the values carried over from an earlier granule
        // are cleared.
        gr->block_type = 0;
        gr->mixed_block_flag = 0;
        gr->block_class = 0;
    }
    // MPEG 2.5 headers also have ID 0, so the sync bit must be tested before ID.
    int version = header->sync_bit12 == 0 ? SFB_VERSION_MPEG25 : header->ID == 0 ? SFB_VERSION_LSF : SFB_VERSION_MPEG1;
    const sfb_layout& layout = sfb_width_tables[version][header->sampling_frequency & 3][gr->block_class];
    gr->sfb_widths = layout.widths;
    gr->sfb_count = layout.count;
    gr->sfb_short_count = layout.short_count;
}

// The sizes follow from the fields read_side_info_l3 takes. MPEG-1 stereo has 9 + 3 + 8 + 4 * 59 =
// 256 bits, or 32 bytes; LSF mono has 8 + 1 + 63 = 72 bits, or 9 bytes.
int32_t side_info_bytes(const frame_header* h)
{
    const bool mono = h->mode == 3;
    if (h->ID == 1) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

// The CRC covers the second half of the header and the side information, but not the CRC word
// between them. For MPEG-1 stereo that is 16 + 256 bits.
int check_crc_l3(decoder_records* d, const frame_header* header, bit_reader r)
{
    if (header->protection_bit) return 0;
    const int16_t side_bits = static_cast<int16_t>(8 * side_info_bytes(header));
    skipbits(&r, 16);
    uint16_t crc = update_crc(&r, 0xFFFF, 16);
    skipbits(&r, 16);
    crc = update_crc(&r, crc, side_bits);
    if (crc != header->crc_check) {
        report_error(d, 0x3004);
        return 1;
    }
    return 0;
}
