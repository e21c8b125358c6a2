// Polyphase synthesis filterbank: a fast 32-point transform on the permuted
// input, folded into a 16-slot history whose halves alternate, then the
// 512-tap window. Each channel keeps its own ring across frames and layers.
#include <cstring>

#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

const uint8_t transform_order[32] = {0,  31, 16, 15, 8,  23, 24, 7,  4,  27, 20,
                                     11, 12, 19, 28, 3,  2,  29, 18, 13, 10, 21,
                                     26, 5,  6,  25, 22, 9,  14, 17, 30, 1};

namespace {

synthesis_ring rings[2];

// Sign of transform position j: the upper half is fed negated, and with
// frequency inversion odd subbands flip again in odd time slots.
struct slot_signs {
    float even[32];
    float odd[32];
};

constexpr slot_signs make_signs(bool invert) {
    slot_signs s{};
    for (int j = 0; j < 32; ++j) {
        const float base = j < 16 ? 1.0f : -1.0f;
        s.even[j] = base;
        s.odd[j] = (invert && (transform_order[j] & 1)) ? -base : base;
    }
    return s;
}

constexpr slot_signs plain_signs = make_signs(false);
constexpr slot_signs inverted_signs = make_signs(true);

// One butterfly stage of half-width M: groups of 4M values. Compile-time
// sizes let the compiler unroll the short loops.
template <int M>
inline void stage(float* __restrict x) {
    constexpr int h = 2 * M;
    constexpr int groups = 16 / h;
    for (int g = 0; g < groups; ++g) {
        float* const y = x + 2 * h * g;
        const float a = y[0], b = y[h];
        y[0] = a + b;
        y[h] = a - b;
        y[h + M] = -y[h + M];
        for (int k = 1; k < M; ++k) {
            const float c = butterfly_cos[groups * k], s = butterfly_sin[groups * k];
            const float p = y[2 * h - k], q = y[h + k], r = y[h - k], l = y[k];
            const float t1 = s * p + c * q;
            const float t2 = c * p - s * q;
            y[2 * h - k] = r + t2;
            y[h + k] = t2 - r;
            y[h - k] = l - t1;
            y[k] = l + t1;
        }
    }
}

// The 5-stage butterfly transform, in place.
inline void transform(float* __restrict x) {
    for (int c = 0; c < 16; ++c) {
        const float a = x[2 * c], b = x[2 * c + 1];
        x[2 * c] = a + b;
        x[2 * c + 1] = a - b;
    }
    stage<1>(x);
    stage<2>(x);
    stage<4>(x);
    stage<8>(x);
}

}  // namespace

void polyphase_step(float* x, int channel) {
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = rings[channel];
    transform(x);

    // Fold the 32 transform values into the two halves of the current slot.
    const int base = ring.toggle ? 17 : 0;
    float* const slot = ring.slots[ring.write_position];
    float* const a = slot + base;
    float* const b = slot + (17 - base);
    a[0] = x[0] * fold_cos[16];
    b[0] = -x[0] * fold_cos[16];
    for (int i = 1; i < 16; ++i) {
        a[i] = x[i] * fold_cos[16 + i] + x[32 - i] * fold_cos[16 - i];
        b[i] = x[32 - i] * fold_cos[16 + i] - x[i] * fold_cos[16 - i];
    }
    a[16] = 0.0f;
    b[16] = -x[16];

    // Window and sum: every tap reads the same positions, which fall in the
    // A half of this slot and alternately in B and A of the older ones.
    // Outputs 16..31 read positions 16..1: the table holds their
    // coefficients in that order, so both halves are forward loops. Four
    // taps per pass keep the accumulator traffic low.
    float acc[32];
    const int wp = ring.write_position;
    for (int tap = 0; tap < 16; tap += 4) {
        const float* __restrict p0 = ring.slots[(wp - tap) & 15] + base;
        const float* __restrict p1 = ring.slots[(wp - tap - 1) & 15] + base;
        const float* __restrict p2 = ring.slots[(wp - tap - 2) & 15] + base;
        const float* __restrict p3 = ring.slots[(wp - tap - 3) & 15] + base;
        const float* __restrict w0 = synthesis_window + 32 * tap;
        const float* __restrict w1 = w0 + 32;
        const float* __restrict w2 = w0 + 64;
        const float* __restrict w3 = w0 + 96;
        if (tap == 0) {
            for (int j = 0; j < 16; ++j)
                acc[j] = (w0[j] * p0[j] + w1[j] * p1[j]) + (w2[j] * p2[j] + w3[j] * p3[j]);
            for (int j = 16; j < 32; ++j)
                acc[j] = (w0[j] * p0[j - 15] + w1[j] * p1[j - 15]) +
                         (w2[j] * p2[j - 15] + w3[j] * p3[j - 15]);
        } else {
            for (int j = 0; j < 16; ++j)
                acc[j] += (w0[j] * p0[j] + w1[j] * p1[j]) + (w2[j] * p2[j] + w3[j] * p3[j]);
            for (int j = 16; j < 32; ++j)
                acc[j] += (w0[j] * p0[j - 15] + w1[j] * p1[j - 15]) +
                          (w2[j] * p2[j - 15] + w3[j] * p3[j - 15]);
        }
    }
    for (int j = 0; j < 16; ++j) x[j] = acc[j];
    for (int j = 16; j < 32; ++j) x[j] = acc[47 - j];

    ring.write_position = static_cast<int16_t>((ring.write_position + 1) & 15);
    ring.toggle = static_cast<int16_t>(ring.toggle ^ 1);
}

int poly_synthesis(const hybrid_state* state, float* output, int channel, int invert) {
    if (channel < 0 || channel > 1) return 0;
    const slot_signs& signs = invert ? inverted_signs : plain_signs;
    for (int t = 0; t < 18; ++t) {
        float* const x = output + 32 * t;
        const float* const sign = (t & 1) ? signs.odd : signs.even;
        for (int j = 0; j < 32; ++j) x[j] = sign[j] * state->sb[transform_order[j]][t];
        polyphase_step(x, channel);
    }
    return 0;
}

int init_polyphase(int channels) {
    if (channels > 2) return 0;
    for (int ch = 0; ch < channels; ++ch) {
        std::memset(rings[ch].slots, 0, sizeof rings[ch].slots);
        rings[ch].write_position = 0;
        rings[ch].toggle = 0;
    }
    return 1;
}
