// Time per granule (576 samples of one channel) of the hybrid synthesis
// (alias reduction, IMDCT, windows, overlap-add) and of the polyphase
// filterbank, on random lines with changing block types, both channels.
// Usage: synthesis_bench [level], level 0..4 as in simd/lanes.h to run a
// lower vector level than the machine's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "simd/lanes.h"
#include "simd/test_hook.h"
#include "synthesis/synthesis.h"

namespace {

constexpr int granules = 4000;
constexpr int rounds = 60;  // best of many short runs, against a busy machine

float lines[2][64][576];
hybrid_state state[2];
synthesis_record synth;
float pcm[576];
volatile float sink;

template <typename F>
double ns_per_granule(F&& run)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int g = 0; g < granules; ++g) run(g);
        const auto stop = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(stop - start).count() / granules;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) simd_force_level(std::atoi(argv[1]));
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
    for (auto& ch : lines)
        for (auto& g : ch)
            for (float& v : g) v = u(rng);
    const int types[8][2] = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0}, {2, 0}, {3, 0}, {2, 2}};
    init_hybridsyn(&synth, 2);

    float work[576];
    const double hybrid = ns_per_granule([&](int g) {
        const int ch = g & 1;
        const int* t = types[(g >> 1) & 7];
        for (int i = 0; i < 576; ++i) work[i] = lines[ch][(g >> 1) & 63][i];
        mdct_synthesis(work, &state[ch], t[0], t[1], 32);
        sink = state[ch].sb[7][3];
    });
    const double copy = ns_per_granule([&](int g) {
        const int ch = g & 1;
        for (int i = 0; i < 576; ++i) work[i] = lines[ch][(g >> 1) & 63][i];
        sink = work[(g * 7) % 576];
    });
    const double poly = ns_per_granule([&](int g) {
        const int ch = g & 1;
        poly_synthesis(&synth, &state[ch], pcm, ch, 1);
        sink = pcm[5];
    });
    const double both = ns_per_granule([&](int g) {
        const int ch = g & 1;
        const int* t = types[(g >> 1) & 7];
        for (int i = 0; i < 576; ++i) work[i] = lines[ch][(g >> 1) & 63][i];
        hybrid_synthesis(&synth, work, work, t[0], t[1], ch);
        sink = work[5];
    });
    std::printf(
        "best of %d runs of %d granules (576 samples of one channel each), level %d\n", rounds, granules, simd_level());
    std::printf("hybrid synthesis    %8.1f ns/granule\n", hybrid - copy);
    std::printf("polyphase synthesis %8.1f ns/granule\n", poly);
    std::printf("hybrid_synthesis    %8.1f ns/granule (both filterbanks)\n", both - copy);
    // 44.1 kHz stereo: two granules per 576 sample periods.
    const double budget = 576.0 / 44100.0 * 1e9 / 2.0;
    std::printf("real-time factor of both filterbanks, 44.1 kHz stereo: %.0fx\n", budget / (both - copy));
    return 0;
}
