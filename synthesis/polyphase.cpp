// Polyphase synthesis filterbank: a fast 32-point transform on the permuted
// input, folded into a 16-slot history whose halves alternate, then the
// 512-tap window. Each channel keeps its own ring across frames and layers.
//
// The transform and the fold are written for L time slots side by side
// (value i of lane l at x[L * i + l]): Layer I/II steps run them with one
// lane, the Layer III granule with four, which the compiler turns into
// vector operations. The window runs slot by slot, as each slot depends on
// the ring left by the one before.
#include <cstring>

#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

constexpr uint8_t transform_order[32] = {0,  31, 16, 15, 8,  23, 24, 7,  4,  27, 20,
                                     11, 12, 19, 28, 3,  2,  29, 18, 13, 10, 21,
                                     26, 5,  6,  25, 22, 9,  14, 17, 30, 1};

namespace {

synthesis_ring rings[2];

constexpr int lanes = 4;

// Sign of transform position j for four consecutive slots starting at an
// even slot: the upper half is fed negated, and with frequency inversion odd
// subbands flip again in odd slots.
struct lane_signs {
    float s[32][lanes];
};

constexpr lane_signs make_signs(bool invert) {
    lane_signs r{};
    for (int j = 0; j < 32; ++j)
        for (int l = 0; l < lanes; ++l) {
            const float base = j < 16 ? 1.0f : -1.0f;
            r.s[j][l] = (invert && (l & 1) && (transform_order[j] & 1)) ? -base : base;
        }
    return r;
}

constexpr lane_signs plain_signs = make_signs(false);
constexpr lane_signs inverted_signs = make_signs(true);

// One butterfly stage of half-width M: groups of 4M values.
template <int L, int M>
inline void stage(float* __restrict x) {
    constexpr int h = 2 * M;
    constexpr int groups = 16 / h;
    for (int g = 0; g < groups; ++g) {
        float* const y = x + L * 2 * h * g;
        for (int l = 0; l < L; ++l) {
            const float a = y[l], b = y[L * h + l];
            y[l] = a + b;
            y[L * h + l] = a - b;
            y[L * (h + M) + l] = -y[L * (h + M) + l];
        }
        for (int k = 1; k < M; ++k) {
            const float c = butterfly_cos[groups * k], s = butterfly_sin[groups * k];
            for (int l = 0; l < L; ++l) {
                const float p = y[L * (2 * h - k) + l], q = y[L * (h + k) + l];
                const float r = y[L * (h - k) + l], o = y[L * k + l];
                const float t1 = s * p + c * q;
                const float t2 = c * p - s * q;
                y[L * (2 * h - k) + l] = r + t2;
                y[L * (h + k) + l] = t2 - r;
                y[L * (h - k) + l] = o - t1;
                y[L * k + l] = o + t1;
            }
        }
    }
}

// The 5-stage butterfly transform, in place.
template <int L>
inline void transform(float* __restrict x) {
    for (int c = 0; c < 16; ++c)
        for (int l = 0; l < L; ++l) {
            const float a = x[L * 2 * c + l], b = x[L * (2 * c + 1) + l];
            x[L * 2 * c + l] = a + b;
            x[L * (2 * c + 1) + l] = a - b;
        }
    stage<L, 1>(x);
    stage<L, 2>(x);
    stage<L, 4>(x);
    stage<L, 8>(x);
}

// Folds the 32 transform values into the halves A and B (17 values each).
template <int L>
inline void fold(const float* __restrict x, float* __restrict a, float* __restrict b) {
    for (int l = 0; l < L; ++l) {
        a[l] = x[l] * fold_cos[16];
        b[l] = -x[l] * fold_cos[16];
    }
    for (int i = 1; i < 16; ++i)
        for (int l = 0; l < L; ++l) {
            const float lo = x[L * i + l], hi = x[L * (32 - i) + l];
            a[L * i + l] = lo * fold_cos[16 + i] + hi * fold_cos[16 - i];
            b[L * i + l] = hi * fold_cos[16 + i] - lo * fold_cos[16 - i];
        }
    for (int l = 0; l < L; ++l) {
        a[L * 16 + l] = 0.0f;
        b[L * 16 + l] = -x[L * 16 + l];
    }
}

// Window and sum over the ring, whose current slot is already written; the
// 32 samples go to out. Then the ring advances.
void window_slot(synthesis_ring& ring, float* __restrict out) {
    // Every tap reads the same positions, which fall in the A half of this
    // slot and alternately in B and A of the older ones. Outputs 16..31 read
    // positions 16..1: the table holds their coefficients in that order, so
    // both halves are forward loops. Four taps per pass keep the
    // accumulator traffic low.
    const int base = ring.toggle ? 17 : 0;
    const int wp = ring.write_position;
    float acc[32];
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
    for (int j = 0; j < 16; ++j) out[j] = acc[j];
    for (int j = 16; j < 32; ++j) out[j] = acc[47 - j];

    ring.write_position = static_cast<int16_t>((ring.write_position + 1) & 15);
    ring.toggle = static_cast<int16_t>(ring.toggle ^ 1);
}

}  // namespace

void polyphase_step(float* x, int channel) {
    if (channel < 0 || channel > 1) return;
    synthesis_ring& ring = rings[channel];
    transform<1>(x);
    float* const slot = ring.slots[ring.write_position];
    const int base = ring.toggle ? 17 : 0;
    fold<1>(x, slot + base, slot + (17 - base));
    window_slot(ring, x);
}

int poly_synthesis(const hybrid_state* state, float* output, int channel, int invert) {
    if (channel < 0 || channel > 1) return 0;
    synthesis_ring& ring = rings[channel];
    const lane_signs& signs = invert ? inverted_signs : plain_signs;
    for (int t0 = 0; t0 < 18; t0 += lanes) {
        // The last group has two slots; its spare lanes read overlap values
        // (still inside each subband's 36) and are thrown away.
        float x[32 * lanes];
        for (int j = 0; j < 32; ++j) {
            const float* const src = state->sb[transform_order[j]] + t0;
            for (int l = 0; l < lanes; ++l) x[lanes * j + l] = signs.s[j][l] * src[l];
        }
        transform<lanes>(x);
        float a[17 * lanes], b[17 * lanes];
        fold<lanes>(x, a, b);
        const int n = t0 + lanes <= 18 ? lanes : 18 - t0;
        for (int l = 0; l < n; ++l) {
            float* const slot = ring.slots[ring.write_position];
            float* const sa = slot + (ring.toggle ? 17 : 0);
            float* const sb = slot + (ring.toggle ? 0 : 17);
            for (int i = 0; i < 17; ++i) {
                sa[i] = a[lanes * i + l];
                sb[i] = b[lanes * i + l];
            }
            window_slot(ring, output + 32 * (t0 + l));
        }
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
