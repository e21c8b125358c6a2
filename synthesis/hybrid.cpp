// Layer III hybrid synthesis: alias reduction, IMDCT (one fast 36-point or
// three windowed 12-point transforms per subband), block window and
// overlap-add, then the polyphase filterbank.
#include <cstring>

#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

namespace {

hybrid_state hybrid[2];

// 36-point IMDCT of 18 lines: two 9x9 products on the folded halves.
inline void long_transform(const float* __restrict x, float* __restrict y) {
    float t[18], u[9], v[9], uu[9], vv[9], s[18];
    for (int i = 0; i < 18; ++i) t[i] = x[i] * imdct_a[i];
    for (int i = 0; i < 9; ++i) {
        u[i] = t[i] + t[17 - i];
        v[i] = (t[i] - t[17 - i]) * imdct_b[i];
    }
    // Column by column, so that outputs 0..7 form one contiguous loop.
    for (int j = 0; j < 8; ++j) {
        uu[j] = imdct_ct[0][j] * u[0];
        vv[j] = imdct_ct[0][j] * v[0];
    }
    for (int k = 1; k < 9; ++k)
        for (int j = 0; j < 8; ++j) {
            uu[j] += imdct_ct[k][j] * u[k];
            vv[j] += imdct_ct[k][j] * v[k];
        }
    float su = 0.0f, sv = 0.0f;
    for (int k = 0; k < 9; ++k) {
        su += imdct_ct[k][8] * u[k];
        sv += imdct_ct[k][8] * v[k];
    }
    uu[8] = su;
    vv[8] = sv;
    for (int i = 0; i < 9; ++i) s[2 * i] = uu[i];
    for (int i = 0; i < 8; ++i) s[2 * i + 1] = vv[i] + vv[i + 1];
    s[17] = vv[8];
    for (int i = 0; i < 8; ++i) {
        const float a = s[9 + i] + s[10 + i];
        y[i] = a;
        y[17 - i] = -a;
        const float b = -(s[i] + s[i + 1]);
        y[26 - i] = b;
        y[27 + i] = b;
    }
    y[8] = s[17];
    y[9] = -s[17];
    y[18] = y[35] = -(s[8] + s[9]);
}

// Three windowed 12-point IMDCTs, added at offsets 6, 12 and 18; window w's
// lines are x[3k + w].
inline void short_transform(const float* __restrict x, float* __restrict y) {
    const float* const p = short_imdct;
    const float* const q = short_imdct + 36;
    float w0[6], w1[6], w2[6];
    for (int k = 0; k < 6; ++k) {
        w0[k] = x[3 * k];
        w1[k] = x[3 * k + 1];
        w2[k] = x[3 * k + 2];
    }
    for (int i = 0; i < 6; ++i) {
        float q0 = 0.0f, p0 = 0.0f, q1 = 0.0f, p1 = 0.0f, q2 = 0.0f, p2 = 0.0f;
        for (int k = 0; k < 6; ++k) {
            q0 += q[6 * i + k] * w0[k];
            p0 += p[6 * i + k] * w0[k];
            q1 += q[6 * i + k] * w1[k];
            p1 += p[6 * i + k] * w1[k];
            q2 += q[6 * i + k] * w2[k];
            p2 += p[6 * i + k] * w2[k];
        }
        y[i] = 0.0f;
        y[6 + i] = q0;
        y[12 + i] = p0 + q1;
        y[18 + i] = p1 + q2;
        y[24 + i] = p2;
        y[30 + i] = 0.0f;
    }
}

}  // namespace

int mdct_synthesis(float* lines, hybrid_state* state, int block_type, int long_subbands,
                   int subband_count) {
    // Out-of-range counts would run past the 576 lines or the state.
    if (subband_count > 32) subband_count = 32;
    if (subband_count < 0) subband_count = 0;
    if (long_subbands > subband_count) long_subbands = subband_count;
    if (long_subbands < 0) long_subbands = 0;

    if (block_type != 2 || long_subbands != 0) {
        const int bands = block_type == 2 ? long_subbands : subband_count;
        for (int sb = 0; sb + 1 < bands; ++sb) {
            float* const lo = lines + 18 * sb + 17;
            float* const hi = lines + 18 * sb + 18;
            for (int i = 0; i < 8; ++i) {
                const float a = lo[-i], b = hi[i];
                lo[-i] = a * alias_cs[i] - b * alias_ca[i];
                hi[i] = b * alias_cs[i] + a * alias_ca[i];
            }
        }
    }

    for (int sb = 0; sb < subband_count; ++sb) {
        const int bt = sb < long_subbands ? 0 : block_type;
        float* const st = state->sb[sb];
        const float* const x = lines + 18 * sb;
        // Silent subbands (everything above the coded bandwidth) only pass
        // their overlap on.
        int nz = 0;
        while (nz < 18 && x[nz] == 0.0f) ++nz;
        if (nz == 18) {
            for (int i = 0; i < 18; ++i) {
                st[i] = st[18 + i];
                st[18 + i] = 0.0f;
            }
            continue;
        }
        float y[36];
        if (bt == 2) {
            short_transform(x, y);
        } else {
            long_transform(x, y);
            if (bt == 1) {
                for (int i = 0; i < 36; ++i) y[i] *= window_start[i];
            } else if (bt == 3) {
                for (int i = 0; i < 36; ++i) y[i] *= window_start[35 - i];
            } else {
                for (int i = 0; i < 36; ++i) y[i] *= window_normal[i];
            }
        }
        for (int i = 0; i < 18; ++i) {
            st[i] = st[18 + i] + y[i];
            st[18 + i] = y[18 + i];
        }
    }
    return 1;
}

int hybrid_synthesis(float* lines, float* output, int block_type, int long_subbands,
                     int channel) {
    if (channel < 0 || channel > 1) return 0;
    mdct_synthesis(lines, &hybrid[channel], block_type, long_subbands, 32);
    poly_synthesis(&hybrid[channel], output, channel, 1);
    return 1;
}

int init_hybridsyn(int channels) {
    if (channels > 2) return 0;
    init_polyphase(channels);
    for (int ch = 0; ch < channels; ++ch) std::memset(&hybrid[ch], 0, sizeof hybrid[ch]);
    return 1;
}
