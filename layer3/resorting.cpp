// Layer III short-block reordering: the three windows of every short band
// interleaved line by line, as the hybrid synthesis reads them.
#include "layer3/l3_internal.h"

#include <cstring>

#include "vector/vector.h"

void resorting(decoder_records* d, const uint8_t* widths, int short_count, int count, float* lines)
{
    resorting_bounded(d, widths, short_count, count, lines, 576);
}

void resorting_bounded(decoder_records* d, const uint8_t* widths, int short_count, int count, float* lines,
                       int zero_from)
{
    float* const scratch = d->l3->resorting_scratch;
    const int l = count - 3 * short_count;
    if (l < 0 || count > 40) return;
    int b = 0;
    for (int i = 0; i < l; ++i) b += widths[i];
    if (b > 576) return;
    if (short_count > 0 && (b == 0 || b >= 3)) {
        // The short bands alone, through the scratch area and back; the
        // copies below would have said nothing about their lengths (a short
        // band is at least 6 lines).
        const int first = b;
        for (int i = l; i + 2 < count && b < zero_from; i += 3) {
            const int w = widths[i];
            if (b + 3 * w > 576) break;
            interleave3(lines + b, scratch + b, w);
            b += 3 * w;
        }
        std::memcpy(lines + first, scratch + first, static_cast<size_t>(b - first) * sizeof(float));
        return;
    }
    if (b > 0) fastcpy2(&d->report, lines, scratch, b, 4, 4);  // the long part stays in place
    for (int i = l; i + 2 < count; i += 3) {
        const int w = widths[i];
        if (b + 3 * w > 576) break;
        interleave3(lines + b, scratch + b, w);
        b += 3 * w;
    }
    fastcpy2(&d->report, scratch, lines, b, 4, 4);
}

int resorted_zero_from(const uint8_t* widths, int short_count, int count, int zero_from)
{
    // The steps of resorting: lines it does not move keep their zeros, and
    // a short band's three windows stay within its 3 w lines.
    const int l = count - 3 * short_count;
    if (l < 0 || count > 40) return zero_from;
    int b = 0;
    for (int i = 0; i < l; ++i) b += widths[i];
    if (b > 576 || zero_from <= b) return zero_from;
    for (int i = l; i + 2 < count; i += 3) {
        const int w = widths[i];
        if (b + 3 * w > 576) break;
        b += 3 * w;
        if (zero_from <= b) return b;
    }
    return zero_from;
}
