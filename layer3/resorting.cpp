// Layer III short-block reordering: the three windows of every short band
// interleaved line by line, as the hybrid synthesis reads them.
#include "layer3/l3_internal.h"

#include "vector/vector.h"

void resorting(decoder_records* d, const uint8_t* widths, int short_count, int count, float* lines)
{
    float* const scratch = d->l3->resorting_scratch;
    const int l = count - 3 * short_count;
    if (l < 0 || count > 40) return;
    int b = 0;
    for (int i = 0; i < l; ++i) b += widths[i];
    if (b > 576) return;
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
