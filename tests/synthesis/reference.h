// Plain, slow implementations of the textbook filterbank formulas, used as
// the oracle for the fast routines.
#pragma once
#include <cmath>
#include <cstring>
#include <random>

#include "synthesis/synthesis.h"
#include "synthesis/tables/synthesis_tables.h"

namespace ref {

constexpr double pi = 3.14159265358979323846;

// The window D[0..511], recovered from the generated table (whose layout
// and signs are checked separately against published entries).
inline double window_d(int i)
{
    const int j = i % 32, tap = i / 32;
    const double w = synthesis_window[32 * tap + (j < 16 ? j : 47 - j)];
    return (j >= 17 && tap % 2 == 0) ? -w : w;
}

// Matrixing into the 1024-value V buffer, windowing with D and summation.
struct polyphase {
    double v[1024] = {};
    void step(const double* subband, double* pcm)
    {
        std::memmove(v + 64, v, 960 * sizeof(double));
        for (int i = 0; i < 64; ++i) {
            double s = 0.0;
            for (int k = 0; k < 32; ++k) s += std::cos((16 + i) * (2 * k + 1) * pi / 64) * subband[k];
            v[i] = s;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[64 * i + j] = v[128 * i + j];
                u[64 * i + 32 + j] = v[128 * i + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double s = 0.0;
            for (int i = 0; i < 16; ++i) s += u[j + 32 * i] * window_d(j + 32 * i);
            pcm[j] = s;
        }
    }
};

// Alias reduction, 36-point IMDCT of every subband, block windows and
// overlap-add, as the textbook writes them.
struct hybrid {
    double overlap[32][18] = {};
    // lines: 576 values, short blocks reordered (window w, line k at 3k + w).
    void granule(const float* in, int block_type, int long_subbands, double out[32][18])
    {
        static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        double x[576];
        for (int i = 0; i < 576; ++i) x[i] = in[i];
        const int n = block_type == 2 ? long_subbands : 32;
        for (int sb = 0; sb + 1 < n; ++sb)
            for (int i = 0; i < 8; ++i) {
                const double cs = 1 / std::sqrt(1 + c[i] * c[i]), ca = c[i] * cs;
                const double a = x[18 * sb + 17 - i], b = x[18 * sb + 18 + i];
                x[18 * sb + 17 - i] = a * cs - b * ca;
                x[18 * sb + 18 + i] = b * cs + a * ca;
            }
        for (int sb = 0; sb < 32; ++sb) {
            const int bt = sb < long_subbands ? 0 : block_type;
            const double* X = x + 18 * sb;
            double y[36] = {};
            if (bt == 2) {
                for (int w = 0; w < 3; ++w)
                    for (int i = 0; i < 12; ++i) {
                        double s = 0.0;
                        for (int k = 0; k < 6; ++k)
                            s += X[3 * k + w] * std::cos(pi / 24 * (2 * i + 1 + 6) * (2 * k + 1));
                        y[6 + 6 * w + i] += s * std::sin(pi / 12 * (i + 0.5));
                    }
            } else {
                for (int i = 0; i < 36; ++i) {
                    double s = 0.0;
                    for (int k = 0; k < 18; ++k) s += X[k] * std::cos(pi / 72 * (2 * i + 1 + 18) * (2 * k + 1));
                    y[i] = s * window(bt, i);
                }
            }
            for (int i = 0; i < 18; ++i) {
                out[sb][i] = y[i] + overlap[sb][i];
                overlap[sb][i] = y[18 + i];
            }
        }
    }
    static double window(int bt, int i)
    {
        if (bt == 3) return window(1, 35 - i);
        if (bt == 0 || i < 18) return std::sin(pi / 36 * (i + 0.5));
        if (i < 24) return 1.0;
        if (i < 30) return std::sin(pi / 12 * (i - 18 + 0.5));
        return 0.0;
    }
};

// Feeds one time slot of 32 subband samples through polyphase_step.
inline void fast_step(synthesis_record* S, const double* subband, float* pcm, int channel)
{
    for (int j = 0; j < 32; ++j) {
        const float v = static_cast<float>(subband[transform_order[j]]);
        pcm[j] = j < 16 ? v : -v;
    }
    polyphase_step(S, pcm, channel);
}

}  // namespace ref
