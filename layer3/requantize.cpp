// Layer III requantisation: one gain per width-list entry on top of the
// power law that the Huffman decoder has already applied.
#include "layer3/l3_internal.h"

#include <cmath>
#include <cstring>

namespace {

// Per width-list entry; long layouts have 22, the rest are 0.
const uint8_t pretab[L3_SCALEFACTOR_ENTRIES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
const uint8_t no_pretab[L3_SCALEFACTOR_ENTRIES] = {};

// The gain table of scale_groups starts at index 0; a small global_gain with
// large scale factors or subblock gains goes below it (down to -116). Such an
// entry gets its exact factor 2^((g - 150) / 4), which leaves it practically
// silent.
void scale_below_table(float* lines, int g, int width)
{
    static const double quarter[4] = {1.0, 1.18920711500272106672, 1.41421356237309504880, 1.68179283050742908606};
    const int e = g - 150;          // negative
    const int q = -((-e + 3) / 4);  // floor(e / 4)
    double factor = quarter[e - 4 * q];
    for (int k = q; k < 0; ++k) factor *= 0.5;  // exact: 2^q stays far above the subnormals
    for (int n = 0; n < width; ++n) lines[n] = static_cast<float>(lines[n] * factor);
}

}  // namespace

void requantize_l3(const l3_granule* gr, const uint16_t* scalefactors, float* lines)
{
    requantize_l3_coded(gr, scalefactors, lines, 576);
}

void requantize_l3_coded(const l3_granule* gr, const uint16_t* scalefactors, float* lines, int coded)
{
    const int entries = L3_SCALEFACTOR_ENTRIES;
    const uint8_t* widths = gr->sfb_widths;
    const int all = gr->sfb_count <= entries ? gr->sfb_count : entries;
    const int m = gr->scalefac_scale ? 4 : 2;
    const int gain = gr->global_gain;
    int16_t index[L3_SCALEFACTOR_ENTRIES];

    // Only the entries that start below the coded lines; the long part of a
    // mixed block is counted from all of them.
    int count = 0, below = 0, start = 0;
    if (gr->block_class == 0) {
        const uint8_t* const pre = gr->preflag ? pretab : no_pretab;
        for (; count < all && start < coded; start += widths[count++]) {
            index[count] = static_cast<int16_t>(gain - m * (scalefactors[count] + pre[count]));
            below |= index[count];
        }
    } else {
        int l = all - 3 * gr->sfb_short_count;
        if (l < 0) l = 0;
        for (; count < l && start < coded; start += widths[count++]) {
            index[count] = static_cast<int16_t>(gain - m * scalefactors[count]);
            below |= index[count];
        }
        for (int w = 0; count < all && start < coded; start += widths[count++], w = w == 2 ? 0 : w + 1) {
            index[count] = static_cast<int16_t>(gain - m * scalefactors[count] - 8 * (gr->subblock_gain[w] & 7));
            below |= index[count];
        }
    }

    // The last entry only up to the coded lines (in whole vectors of eight):
    // the lines above are +0 and stay so.
    uint8_t length[L3_SCALEFACTOR_ENTRIES];
    if (count > 0 && start > coded) {
        std::memcpy(length, widths, static_cast<size_t>(count));
        const int first = start - widths[count - 1];
        const int used = (coded - first + 7) & ~7;
        if (used < length[count - 1]) length[count - 1] = static_cast<uint8_t>(used);
        widths = length;
    }

    // Mostly every index is in the table: one call for all.
    if (below >= 0) {
        scale_groups(lines, index, widths, count);
        return;
    }
    // Else runs of table indices go to scale_groups in one call each.
    int i = 0;
    while (i < count) {
        int j = i;
        int lines_in_run = 0;
        while (j < count && index[j] >= 0) lines_in_run += widths[j++];
        if (j > i) scale_groups(lines, index + i, widths + i, j - i);
        lines += lines_in_run;
        for (; j < count && index[j] < 0; ++j) {
            scale_below_table(lines, index[j], widths[j]);
            lines += widths[j];
        }
        i = j;
    }
}
