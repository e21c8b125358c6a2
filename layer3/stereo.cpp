// Layer III stereo processing: middle/side and intensity stereo, MPEG-1 and
// lower sampling frequencies, in place on the two channels' lines.
#include "layer3/l3_internal.h"

#include "vector/vector.h"

#include "simd/lanes.h"

namespace {

// tan(k pi / 12) / (1 + tan(k pi / 12)), k = 0..6
const float intensity_factors[7] = {0.0f, 0.211324865f, 0.366025404f, 0.5f, 0.633974596f, 0.788675135f, 1.0f};
// [intensity_scale][k]: 2^(-k/4) and 2^(-k/2)
const float mpeg2_is_facs[2][16] = {
    {1.0f,
     0.840896415f,
     0.707106781f,
     0.594603558f,
     0.5f,
     0.420448208f,
     0.353553391f,
     0.297301779f,
     0.25f,
     0.210224104f,
     0.176776695f,
     0.148650889f,
     0.125f,
     0.105112052f,
     0.0883883476f,
     0.0743254447f},
    {1.0f,
     0.707106781f,
     0.5f,
     0.353553391f,
     0.25f,
     0.176776695f,
     0.125f,
     0.0883883476f,
     0.0625f,
     0.0441941738f,
     0.03125f,
     0.0220970869f,
     0.015625f,
     0.0110485435f,
     0.0078125f,
     0.00552427173f},
};

const double scale = 0.7071067811865;
const double scale2 = -1.414213562373;
const float scale3 = 0.70710677f;

const int16_t NOT_INTENSITY = 31;
// Bands at or below the intensity bound; kept apart from the illegal
// positions (NOT_INTENSITY) because the last band of an LSF granule treats
// the two differently.
const int16_t BELOW_BOUND = -1;

namespace ms1 {
using namespace ::lanes1;
#include "layer3/ms_lanes.inc"
}  // namespace ms1

#if NADRI_LANES
namespace ms4 {
using namespace ::lanes4;
#include "layer3/ms_lanes.inc"
}  // namespace ms4

LANES_AVX_BEGIN
namespace ms8 {
using namespace ::lanes8;
#include "layer3/ms_lanes.inc"
}  // namespace ms8
LANES_AVX_END

LANES_AVX512_BEGIN
namespace ms16 {
using namespace ::lanes16;
#include "layer3/ms_lanes.inc"
}  // namespace ms16
LANES_AVX512_END
#endif

}  // namespace

void ms_stereo(const report_record* rr, float* ch0, float* ch1, int n)
{
    if (n < 3) {
        // Short bands go through the vector routines for their length reports.
        vec_mul(rr, ch0, &scale3, ch0, 4, 0, 4, n);             // M / sqrt 2
        vec_add_scaled(rr, ch1, ch0, scale, 4, 4, n);           // L = (M + S) / sqrt 2
        vec_scaled_sum(rr, ch0, ch1, ch1, scale2, 4, 4, 4, n);  // R = L - sqrt 2 * S
        return;
    }
    // The same three steps in one pass, rounded to float after each; the
    // one-lane form takes whatever the wider ones leave.
    int i = 0;
#if NADRI_LANES
    const int level = simd_level();
    if (level >= SIMD_AVX512) {
        i = ms16::ms_blocks(ch0, ch1, n);
        i += ms8::ms_blocks(ch0 + i, ch1 + i, n - i);
    } else if (level >= SIMD_AVX)
        i = ms8::ms_blocks(ch0, ch1, n);
    else if (level >= SIMD_SSE2)
        i = ms4::ms_blocks(ch0, ch1, n);
#endif
    ms1::ms_blocks(ch0 + i, ch1 + i, n - i);
}

int find_intensity_bound(const report_record* rr, const float** top_line, int bands, int windows,
                         const uint8_t** top_width, int16_t** top_position, int initial_flag)
{
    int flag[3] = {initial_flag, initial_flag, initial_flag};
    int result = initial_flag;
    for (int b = 0; b < bands; ++b) {
        for (int wi = windows - 1; wi >= 0; --wi) {
            int& f = flag[windows == 3 ? wi : 2];
            const int w = *--*top_width;
            int16_t* pos = --*top_position;
            if (f == -1) {
                if (vec_dot(rr, *top_line - 1, *top_line - 1, w, -4, -4) != 0.0) {
                    f = 1;
                    result = 1;
                    *pos = BELOW_BOUND;
                }
            } else {
                *pos = BELOW_BOUND;
            }
            *top_line -= w;
        }
    }
    return result;
}

void mark_illegal_positions(const l3_granule* gr, int16_t* positions)
{
    int first = 0;
    for (int g = 0; g < 4; ++g) {
        const int n = gr->nr_of_sfb[g];
        const int slen = gr->slen[g];
        if (slen != 0 && slen < 16) {
            const int illegal = (1 << slen) - 1;
            for (int i = first; i < first + n && i < L3_SCALEFACTOR_ENTRIES; ++i)
                if (positions[i] == illegal) positions[i] = NOT_INTENSITY;
        }
        first += n;
    }
}

void intensity_band(const report_record* rr, float* ch0, float* ch1, int position, int width, int id,
                    int intensity_scale)
{
    float kl, kr;
    if (id) {
        if (position < 0 || position > 6) return;
        kl = intensity_factors[position];
        kr = intensity_factors[6 - position];
    } else {
        // Positions up to 2^5 - 2; (position + 1) / 2 stays within the row.
        if (position < 0 || position > 30) return;
        const float f = mpeg2_is_facs[intensity_scale & 1][(position + 1) / 2];
        kl = (position & 1) ? f : 1.0f;
        kr = (position & 1) ? 1.0f : f;
    }
    // Right first: both come from the left channel's lines.
    vec_mul(rr, ch0, &kr, ch1, 4, 0, 4, width);
    vec_mul(rr, ch0, &kl, ch0, 4, 0, 4, width);
}

void intensity_stereo(const report_record* rr, const frame_header* header, l3_granule* gr1, float* ch0, float* ch1,
                      const uint16_t* scalefactors1)
{
    int16_t positions[L3_SCALEFACTOR_ENTRIES];
    for (int i = 0; i < L3_SCALEFACTOR_ENTRIES; ++i) positions[i] = static_cast<int16_t>(scalefactors1[i]);

    const int n = gr1->sfb_count;
    const int s = gr1->sfb_short_count;
    const int l = n - 3 * s;
    if (n > L3_SCALEFACTOR_ENTRIES || l < 0 || n < 2 || (s != 0 && n < 6))
        return;  // no such layout; a reserved sampling frequency has none
    const uint8_t* widths = gr1->sfb_widths;

    const float* line = ch1 + 576;
    const uint8_t* width = widths + n;
    int16_t* position = positions + n;
    const int r = find_intensity_bound(rr, &line, s, 3, &width, &position, -1);
    find_intensity_bound(rr, &line, l, 1, &width, &position, r);

    if (header->ID == 1) {
        gr1->slen[0] = 3;  // so that 7 counts as illegal
        gr1->slen[1] = 3;
    }
    mark_illegal_positions(gr1, positions);

    // The last band carries no position of its own and takes the one of the
    // band below, window by window. In LSF frames a last band above the
    // bound whose band below lies at or below it is intensity coded at
    // position 0 (both factors 1).
    const bool lsf = header->ID == 0;
    const int windows = s != 0 ? 3 : 1;
    for (int wi = 1; wi <= windows; ++wi) {
        int16_t& last = positions[n - wi];
        const int16_t below = positions[n - wi - windows];
        last = (lsf && below == BELOW_BOUND && last != BELOW_BOUND) ? 0 : below;
    }

    const int ms = header->mode_extension == 3;
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const int w = widths[i];
        int k = positions[i];
        // MPEG-1 has ratios for positions 0 to 6 only; a larger one (possible
        // with 4-bit scale factors) is treated like the illegal position 7.
        if (header->ID == 1 && k > 6) k = NOT_INTENSITY;
        if (k == NOT_INTENSITY || k == BELOW_BOUND) {
            if (ms) ms_stereo(rr, ch0 + start, ch1 + start, w);
        } else {
            intensity_band(rr, ch0 + start, ch1 + start, k, w, header->ID, gr1->intensity_scale);
        }
        start += w;
    }
}
